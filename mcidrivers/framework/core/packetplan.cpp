// Packet and buffer planning of the streaming player (see packetplan.h).
#include "packetplan.h"

#include <algorithm>

namespace mcifw {

// Derives the player's sizes in a fixed order, as later ones are computed from earlier ones:
// packet, decoded packet, wave buffer, source buffer, buffer count. planPlayer refuses the whole
// plan if the clip is unusable or a packet, decoded or wave buffer size fails its test. For planar
// clips the packet is built here from whole blocks: a block of 4 at 88200 bytes per second grows
// to 560, then to 1460, as 1464 is no longer below the limit.
std::uint32_t planPacketBytes(std::uint32_t blockAlign, std::uint32_t avgBytesPerSec,
                              bool stopAtOneSecond)
{
    if (blockAlign == 0 || avgBytesPerSec == 0)
        return 0;
    const std::uint64_t block = blockAlign;
    std::uint64_t size = block;
    // With stopAtOneSecond, 1-byte blocks at 300 bytes per second stop at 300 instead of 560.
    while (size < kMinPacketBytes && !(stopAtOneSecond && size >= avgBytesPerSec))
        size += block;
    while (size + block < kPacketGrowthLimitBytes && 2 * (size + block) < avgBytesPerSec)
        size += block;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, UINT32_MAX));
}

std::uint32_t waveBufferCount(std::uint32_t avgBytesPerSec, std::uint32_t latencySeconds,
                              std::uint32_t packetBytes)
{
    if (packetBytes == 0)
        return kMinWaveBuffers;
    // At 8000 bytes per second, 2 seconds in packets of 1000 bytes make 16 buffers.
    const std::uint64_t count = std::uint64_t{avgBytesPerSec} * latencySeconds / packetBytes;
    if (count < 6)
        return kMinWaveBuffers;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, kMaxWaveBuffers));
}

std::uint32_t lossTolerancePercent(int setting)
{
    switch (setting) {
    case 1:
        return 8;
    case 2:
        return 2;
    default:
        return 20;
    }
}

std::uint32_t resampledBufferBytes(std::uint32_t decodedBytes, std::uint32_t sourceRate,
                                   std::uint32_t outputBlockAlign)
{
    if (sourceRate == 0 || outputBlockAlign == 0)
        return 0;
    // Both divisions round to nearest: 1000 bytes at 8000 Hz with 2-byte frames become 1378 bytes,
    // or 689 frames.
    const std::uint64_t bytes =
        (std::uint64_t{decodedBytes} * kFallbackOutputRate + sourceRate / 2) / sourceRate;
    const std::uint64_t frames = (bytes + outputBlockAlign / 2) / outputBlockAlign;
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(frames, 1) * outputBlockAlign);
}

bool isPcm16(const WaveFormatFields& source)
{
    return source.formatTag == kFormatTagPcm && source.bitsPerSample == 16;
}

std::uint32_t playerPacketBytes(const WaveFormatFields& source, const ClipParameters& clip)
{
    if (clip.planar())
        return planPacketBytes(source.blockAlign, source.avgBytesPerSec, true);
    return clip.avgPacketBytes;
}

std::optional<PlayerPlan> planPlayer(const PlanInputs& in)
{
    if (!clipParametersUsable(in.clip, in.source))
        return std::nullopt;
    PlayerPlan plan;
    plan.resampling = in.resampling;
    plan.packetBytes = playerPacketBytes(in.source, in.clip);
    if (plan.packetBytes == 0)
        return std::nullopt;
    plan.totalPackets = in.totalBytes / plan.packetBytes;

    std::uint64_t decoded;
    // PCM comes first because its packet needs no decoding, planar or not; only other planar clips
    // rely on the codec's answer, and a 0 there is refused below.
    if (isPcm16(in.source))
        decoded = plan.packetBytes;
    else if (in.clip.planar())
        decoded = in.codecDecodedBytes;
    else
        decoded = std::uint64_t{in.clip.samplesPerPacket} * in.source.channels * 2;
    if (decoded == 0 || decoded > kMaxDecodedPacketBytes)
        return std::nullopt;
    plan.decodedBytes = static_cast<std::uint32_t>(decoded);

    const std::uint32_t outputBlock = in.source.channels * 2u;
    plan.waveBufferBytes =
        in.resampling ? resampledBufferBytes(plan.decodedBytes, in.source.samplesPerSec, outputBlock)
                      : plan.decodedBytes;
    if (plan.waveBufferBytes == 0 || plan.waveBufferBytes > kMaxDecodedPacketBytes)
        return std::nullopt;

    // Sized for the largest packet, not the average one, because packetIn turns away whatever
    // exceeds it.
    plan.sourceBufferBytes =
        std::min(in.clip.planar() ? plan.packetBytes : in.clip.maxPacketBytes, kMaxSourceBufferBytes);
    // Byte rate and packet size are both those of the source, so the count holds whatever the
    // decoded size is.
    plan.bufferCount = waveBufferCount(in.source.avgBytesPerSec, in.latencySeconds, plan.packetBytes);
    return plan;
}

}  // namespace mcifw
