// Numbers and texts that the player shares with the clip controller, the
// codec drivers and the sound device: window messages, MCI modes, format
// tags, and the status texts shown in the client's status window.
#pragma once

#include <cstddef>
#include <cstdint>

// WAVE_FORMAT_TMC and the music-codec driver's private messages.
#include "cvtmcmsg.h"

namespace mcifw {

// Messages of the controller window (posted or sent by the player).
inline constexpr unsigned MSG_STATUS_TEXT = 1158;
inline constexpr unsigned MSG_STOP_CLIP = 1547;
inline constexpr unsigned MSG_LOSS_TOO_HIGH = 1548;
inline constexpr unsigned MSG_PAUSE_READING = 1549;
inline constexpr unsigned MSG_RESUME_READING = 1550;
// Messages of the player window.
inline constexpr unsigned MSG_PLAYER_START = 1848;
inline constexpr unsigned MSG_TCP_PACKET = 14270;

// MCI modes the player reports.
inline constexpr std::uint32_t kModeStop = 525;
inline constexpr std::uint32_t kModePlay = 526;
inline constexpr std::uint32_t kModeSeek = 528;

// The speech coder's format, whose ACM driver is outside the system.
inline constexpr std::uint16_t WAVE_FORMAT_KV62 = 0x1C07;
// The speech coder takes this one-byte packet as an erased frame.
inline constexpr std::uint8_t kSpeechErasureByte = 0x70;
// One music-codec frame: 1024 samples, 2048 bytes of PCM per channel.
inline constexpr std::uint32_t kMusicFrameSamples = 1024;
inline constexpr std::uint32_t kMusicFrameBytesPerChannel = 2048;

// Progress values besides positions.
inline constexpr std::int32_t kProgressStarted = -2;
inline constexpr std::int32_t kProgressEndOfData = -1;

// Flow control of the reading of the server connection.
inline constexpr std::size_t kPauseReadingAbove = 10;
inline constexpr std::size_t kResumeReadingBelow = 3;
// The loss ratio is looked at once per this many packets.
inline constexpr std::uint32_t kLossCheckPackets = 32;

namespace text {
inline constexpr char kBuffering[] = "Buffering...";
inline constexpr char kBufferingPercent[] = "Buffering %d%%";
inline constexpr char kPlaying[] = "Playing...";
inline constexpr char kLostDetected[] = "Lost packet detected";
inline constexpr char kLostRecovered[] = "Lost packet recovered";
inline constexpr char kLargePacket[] = "Error: unexpectedly large packet...";
inline constexpr char kAcmError[] = "ACM: Error #%u. Press OK to continue.";
inline constexpr char kSoundDeviceError[] =
    "Error opening sound device: Error code #%u. Make sure you have sound card and the driver "
    "installed. Press OK to continue.";
}  // namespace text

}  // namespace mcifw
