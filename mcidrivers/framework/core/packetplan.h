// Sizes of the streaming player, derived once at its open from the checked
// source format and clip parameters: packet, decoded packet, wave buffer,
// source buffer, and how many wave buffers make the latency.
#pragma once

#include <cstdint>
#include <optional>

#include "audioformat.h"

namespace mcifw {

inline constexpr std::uint32_t kMinPacketBytes = 560;
inline constexpr std::uint32_t kPacketGrowthLimitBytes = 1464;
inline constexpr std::uint32_t kMaxWaveBuffers = 64;
inline constexpr std::uint32_t kMinWaveBuffers = 5;
inline constexpr std::uint32_t kMaxSourceBufferBytes = kMaxPacketBytes;
inline constexpr std::uint32_t kFallbackOutputRate = 11025;

// Whole blocks, at least 560 bytes, then grown by blocks while under 1464
// bytes and under half a second. With stopAtOneSecond the growth to 560
// bytes also stops at one second of audio. 0 for an unusable format.
std::uint32_t planPacketBytes(std::uint32_t blockAlign, std::uint32_t avgBytesPerSec,
                              bool stopAtOneSecond);

// Wave buffers for `latencySeconds` of audio: at most 64, and 5 when fewer
// than 6 would do.
std::uint32_t waveBufferCount(std::uint32_t avgBytesPerSec, std::uint32_t latencySeconds,
                              std::uint32_t packetBytes);

// The WIN.INI "Loss Tolerance" setting as a percentage of lost packets.
std::uint32_t lossTolerancePercent(int setting);

// The same duration as `decodedBytes` at 11025 Hz, in whole output frames.
std::uint32_t resampledBufferBytes(std::uint32_t decodedBytes, std::uint32_t sourceRate,
                                   std::uint32_t outputBlockAlign);

struct PlanInputs {
    WaveFormatFields source;
    ClipParameters clip;
    std::uint32_t latencySeconds = 0;
    std::uint32_t totalBytes = 0;
    bool resampling = false;
    // Destination size the codec gives for one planar packet (planar
    // compressed clips only; the codec manager is asked for it).
    std::uint32_t codecDecodedBytes = 0;
};

struct PlayerPlan {
    std::uint32_t packetBytes = 0;
    std::uint32_t decodedBytes = 0;  // the codec's destination block
    std::uint32_t waveBufferBytes = 0;
    std::uint32_t sourceBufferBytes = 0;
    std::uint32_t bufferCount = 0;
    std::uint32_t totalPackets = 0;
    bool resampling = false;
};

// Whether one packet of this source is already 16-bit PCM.
bool isPcm16(const WaveFormatFields& source);

// The packet size the player uses before it knows the codec's sizes.
std::uint32_t playerPacketBytes(const WaveFormatFields& source, const ClipParameters& clip);

// Every size of the player, or nothing when one of them comes out 0 or too large.
std::optional<PlayerPlan> planPlayer(const PlanInputs& in);

}  // namespace mcifw
