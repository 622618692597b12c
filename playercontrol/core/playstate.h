// The control's view of the MCI modes: what the buttons show in each mode,
// which notification a mode change sends, time texts, seek-bar scaling and
// the volume steps. No window is touched here.
#pragma once

#include <cstdint>
#include <string>

namespace tqctl {

// MCI modes as the device reports them.
inline constexpr std::uint32_t kModeNotReady = 524;
inline constexpr std::uint32_t kModeStopped = 525;
inline constexpr std::uint32_t kModePlaying = 526;
inline constexpr std::uint32_t kModeSeeking = 528;
inline constexpr std::uint32_t kModePaused = 529;
inline constexpr std::uint32_t kModeOpen = 530;

// The seek bar's range: positions are scaled to 0 ... 30000.
inline constexpr std::uint32_t kSeekRange = 30000;
inline constexpr std::uint32_t kSeekLine = 3000;
// Beyond this the next Play starts from the beginning.
inline constexpr std::uint32_t kSeekAtEnd = 29989;

enum class PlayImage { Keep, Play, Pause };
enum class StatusAction { Keep, Clear, Seeking };
enum class Switch { Keep, On, Off };

struct ButtonState {
    Switch play = Switch::Keep;
    PlayImage image = PlayImage::Keep;
    Switch stop = Switch::Keep;
    StatusAction status = StatusAction::Keep;
    bool endBusy = false;           // busyCountdown back to 0
    std::uint32_t mode = 0;         // the mode the control keeps afterwards
};

// The buttons for a mode; `metafileKnown` enables Play where it may be.
ButtonState buttonsForMode(std::uint32_t mode, bool metafileKnown);

// The notification (a TQACN_ value) for a new mode, or 0.
std::uint32_t notificationForMode(std::uint32_t mode);

// With the loop style: a stop at the end while playing starts the clip again.
bool restartsLoop(std::uint32_t mode, std::uint32_t newMode, std::uint32_t devicePosition, std::uint32_t length);

// "%ld min %ld sec" from a minute on, else "%ld sec".
std::string formatTimeText(std::uint32_t ms);

std::uint32_t seekValueOf(std::uint32_t positionMs, std::uint32_t lengthMs);
std::uint32_t positionOfSeekValue(std::uint32_t value, std::uint32_t lengthMs);

// The trackbar's notification codes.
enum class SeekCode { LineUp, LineDown, PageUp, PageDown, ThumbPosition, ThumbTrack, Top, Bottom, EndTrack };
struct SeekBar {
    std::int32_t minimum, maximum, position, line, page;
};
// The new seek-bar value of a scroll notification, clamped to the range.
std::int32_t seekValueFor(SeekCode code, const SeekBar& bar, std::int32_t carried);

// Wave-out volumes: left channel in the low, right in the high 16 bits.
inline constexpr std::uint32_t kVolumeStep = 2047;
inline constexpr std::uint32_t kVolumeRest = 16;
// Percent (clamped to 0 ... 100) on both channels.
std::uint32_t volumeOfPercent(std::int64_t percent);
std::uint32_t volumeStepped(std::uint32_t volume, bool up);
// "Wave Volume %ld%%" of the right channel.
std::string volumeText(std::uint32_t volume);
// Shown instead when the system's volume cannot be read.
inline constexpr char kVolumeUnreadable[] = "Wave Volume cannot be read";

}  // namespace tqctl
