// The file player's sizes (see fileplan.h).
#include "fileplan.h"

#include <algorithm>
#include <limits>

#include "packetplan.h"

namespace mcipack {
namespace {

// Turns a source format and clip parameters into a player's step, packet count and buffer sizes,
// and maps byte ranges onto packets and milliseconds onto bytes. planFilePlayer calls usable
// first, because later divisions and 32-bit products rely on what it has ruled out. Planar clips
// are read in steps chosen here, other clips in the packets their parameters describe.
constexpr std::uint64_t kMaxTotalBytes = std::numeric_limits<std::int32_t>::max();

// Decoded bytes of `unitBytes` of the source.
std::uint64_t decodedOf(std::uint64_t unitBytes, const mcifw::WaveFormatFields& source,
                        const mcifw::ClipParameters& clip)
{
    if (mcifw::isPcm16(source))
        return unitBytes;
    // Multiplying first keeps the share of a partial packet. 417 bytes in 417-byte packets of 1152
    // stereo samples give 4608.
    return unitBytes * clip.samplesPerPacket * source.channels * 2 / clip.avgPacketBytes;
}

bool usable(const mcifw::WaveFormatFields& source, const mcifw::ClipParameters& clip)
{
    if (clip.size != mcifw::kClipParametersBytes || clip.avgPacketBytes == 0 || clip.packetCount == 0 ||
        source.channels == 0 || source.blockAlign == 0 || source.avgBytesPerSec == 0 || source.samplesPerSec == 0)
        return false;
    // Only planar 16-bit PCM may leave samplesPerPacket at 0, as decodedOf then does not use it.
    if (clip.samplesPerPacket == 0 && !(clip.planar() && mcifw::isPcm16(source)))
        return false;
    // Compared in 64 bits, so the 32-bit product for totalBytes cannot wrap later.
    if (std::uint64_t{clip.packetCount} * clip.avgPacketBytes > kMaxTotalBytes)
        return false;
    if (clip.planar())
        return clip.avgPacketBytes <= kMaxFilePacketBytes;
    return clip.maxPacketBytes != 0 && clip.maxPacketBytes <= kMaxFilePacketBytes &&
           clip.avgPacketBytes <= clip.maxPacketBytes;
}

// Planar streams whose packets are a block or less are read in units of
// whole blocks, grown while a unit stays under half a second and its
// decoded size under 32767 bytes.
std::uint32_t planarUnit(const mcifw::WaveFormatFields& source, const mcifw::ClipParameters& clip)
{
    const std::uint64_t block = source.blockAlign;
    std::uint64_t unit = block;
    // A block lasting a quarter second or more stays a unit alone. At 16000 bytes per second,
    // 2-byte PCM blocks grow to 7998 bytes, just under half a second, unless the packet limit
    // stops them sooner.
    if (4 * block < source.avgBytesPerSec) {
        while (decodedOf(unit + block, source, clip) < kMaxPlanarDecodedBytes &&
               2 * (unit + block) < source.avgBytesPerSec && unit + block <= kMaxFilePacketBytes)
            unit += block;
    }
    return static_cast<std::uint32_t>(unit);
}

}  // namespace

std::optional<FilePlan> planFilePlayer(const mcifw::WaveFormatFields& source, const mcifw::ClipParameters& clip,
                                       bool resampling)
{
    if (!usable(source, clip))
        return std::nullopt;
    FilePlan plan;
    plan.planar = clip.planar();
    plan.resampling = resampling;
    plan.totalBytes = clip.packetCount * clip.avgPacketBytes;
    std::uint64_t decoded;
    if (!plan.planar) {
        plan.stepBytes = clip.avgPacketBytes;
        plan.readBytes = plan.sourceBufferBytes = clip.maxPacketBytes;
        plan.packetCount = clip.packetCount;
        decoded = mcifw::isPcm16(source) ? clip.maxPacketBytes
                                         : std::uint64_t{clip.samplesPerPacket} * source.channels * 2;
    } else {
        plan.stepBytes = source.blockAlign < clip.avgPacketBytes ? clip.avgPacketBytes : planarUnit(source, clip);
        plan.readBytes = plan.sourceBufferBytes = plan.stepBytes;
        // A short last unit still plays.
        plan.packetCount = (plan.totalBytes + plan.stepBytes - 1) / plan.stepBytes;
        decoded = decodedOf(plan.stepBytes, source, clip);
    }
    // Tested before narrowing to 32 bits; the division in decodedOf can round down to 0.
    if (decoded == 0 || decoded > mcifw::kMaxDecodedPacketBytes)
        return std::nullopt;
    plan.decodedBytes = static_cast<std::uint32_t>(decoded);
    plan.destinationBytes = std::max(plan.decodedBytes, kMinDestinationBytes);
    plan.waveBufferBytes =
        resampling ? mcifw::resampledBufferBytes(plan.decodedBytes, source.samplesPerSec, source.channels * 2u)
                   : plan.decodedBytes;
    if (plan.waveBufferBytes == 0 || plan.waveBufferBytes > mcifw::kMaxDecodedPacketBytes)
        return std::nullopt;
    return plan;
}

// The start is rounded down to a packet and the end to the nearest one. With 1000-byte steps and
// 10 packets, start 2500 and length 3000 give first 2 and last 6, so 4 packets; start 100 and
// length 300 round to no packet and give nothing.
std::optional<PacketRange> packetRange(const FilePlan& plan, std::uint32_t startBytes, std::uint32_t lengthBytes)
{
    if (plan.stepBytes == 0 || startBytes >= plan.totalBytes)
        return std::nullopt;
    const std::uint64_t step = plan.stepBytes;
    const std::uint64_t length = lengthBytes == 0 ? plan.totalBytes - startBytes : lengthBytes;
    const std::uint64_t first = startBytes / step;
    const std::uint64_t last = std::min<std::uint64_t>((startBytes + length + step / 2) / step, plan.packetCount);
    if (last <= first)
        return std::nullopt;
    return PacketRange{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last - first)};
}

// 49152 bytes in stereo give 49152 / 8192 / 3 = 2; smaller stereo buffers give 1.
std::uint32_t emptyPrimingConversions(std::uint32_t destinationBytes, std::uint16_t channels)
{
    if (channels == 0)
        return 1;
    return std::max<std::uint32_t>(destinationBytes / (channels * 4096u) / 3, 1);
}

std::uint32_t startBytesFor(std::uint32_t ms, std::uint32_t keptBytes, std::uint32_t rate)
{
    // Keeps an exact byte position that reads as the same millisecond: at 176400 bytes per second,
    // 1000 bytes read as 6 ms, which would convert back to 1058.
    if (scaleRounded(keptBytes, 1000, rate) == ms)
        return keptBytes;
    return scaleRounded(ms, rate, 1000);
}

std::uint32_t scaleRounded(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    if (c == 0)
        return 0;
    // Half of c is added to round to nearest; the 64-bit product of two 32-bit values leaves room
    // for it.
    const std::uint64_t r = (std::uint64_t{a} * b + c / 2) / c;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(r, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace mcipack
