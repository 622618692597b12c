// Checks of outside wave formats and clip parameters (see audioformat.h).
#include "audioformat.h"

#include "bytereader.h"

namespace mcifw {

// Converts wave formats and clip records between little-endian bytes and structs, and refuses
// values that later sizes and divisions could not bear. Parsing goes through a ByteReader whose
// failure sticks, so a run of reads needs one ok() check before its values count. A SourceFormat
// comes out of parse with its divisors and extra bytes checked, while a parsed clip record has
// only its size checked and still has to pass clipParametersUsable together with its source.
std::array<std::uint8_t, kWaveFormatBytes> serializeWaveFormat(const WaveFormatFields& f)
{
    std::array<std::uint8_t, kWaveFormatBytes> out{};
    storeLe16(&out[0], f.formatTag);
    storeLe16(&out[2], f.channels);
    storeLe32(&out[4], f.samplesPerSec);
    storeLe32(&out[8], f.avgBytesPerSec);
    storeLe16(&out[12], f.blockAlign);
    storeLe16(&out[14], f.bitsPerSample);
    storeLe16(&out[16], f.cbSize);
    return out;
}

WaveFormatFields decodeFormatFor(const WaveFormatFields& source)
{
    WaveFormatFields d;
    d.formatTag = kFormatTagPcm;
    d.channels = source.channels;
    d.samplesPerSec = source.samplesPerSec;
    // Two bytes per channel: stereo at 22050 Hz gives a block of 4 and 88200 bytes per second.
    d.blockAlign = static_cast<std::uint16_t>(source.channels * 2);
    d.avgBytesPerSec = d.blockAlign * source.samplesPerSec;
    d.bitsPerSample = 16;
    return d;
}

std::optional<SourceFormat> SourceFormat::parse(std::span<const std::uint8_t> bytes)
{
    ByteReader r(bytes);
    WaveFormatFields f;
    f.formatTag = r.u16();
    f.channels = r.u16();
    f.samplesPerSec = r.u32();
    f.avgBytesPerSec = r.u32();
    f.blockAlign = r.u16();
    f.bitsPerSample = r.u16();
    if (!r.ok())
        return std::nullopt;
    // Sixteen bytes of PCM leave nothing here and cbSize stays 0; a lone 17th byte, or another tag
    // without cbSize, is refused.
    if (r.remaining() >= 2)
        f.cbSize = r.u16();
    else if (f.formatTag != kFormatTagPcm || r.remaining() != 0)
        return std::nullopt;
    std::span<const std::uint8_t> extra = r.bytes(f.cbSize);
    if (!r.ok())
        return std::nullopt;
    if (f.channels == 0 || f.channels > kMaxChannels || f.samplesPerSec == 0 ||
        f.samplesPerSec > kMaxSampleRate || f.avgBytesPerSec == 0 || f.blockAlign == 0)
        return std::nullopt;

    SourceFormat format;
    format.fields_ = f;
    // Rebuilt from the fields, so the 16-byte form also becomes an 18-byte image; input after the
    // extra bytes is left out.
    auto head = serializeWaveFormat(f);
    format.bytes_.assign(head.begin(), head.end());
    format.bytes_.insert(format.bytes_.end(), extra.begin(), extra.end());
    return format;
}

bool ClipParameters::planar() const { return (flags & kClipFlagPlanar) != 0; }

std::optional<ClipParameters> parseClipParameters(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() != kClipParametersBytes)
        return std::nullopt;
    ByteReader r(bytes);
    ClipParameters p;
    p.size = r.u32();
    p.flags = r.u32();
    p.samplesPerPacket = r.u32();
    p.maxPacketBytes = r.u32();
    p.avgPacketBytes = r.u32();
    p.packetCount = r.u32();
    if (p.size != kClipParametersBytes)
        return std::nullopt;
    return p;
}

std::array<std::uint8_t, kClipParametersBytes> serializeClipParameters(const ClipParameters& p)
{
    std::array<std::uint8_t, kClipParametersBytes> out{};
    const std::uint32_t words[] = {p.size, p.flags, p.samplesPerPacket, p.maxPacketBytes,
                                   p.avgPacketBytes, p.packetCount};
    for (std::size_t i = 0; i < 6; ++i)
        storeLe32(&out[i * 4], words[i]);
    return out;
}

bool clipParametersUsable(const ClipParameters& p, const WaveFormatFields& source)
{
    if (p.size != kClipParametersBytes || p.avgPacketBytes == 0 || p.avgPacketBytes > kMaxPacketBytes)
        return false;
    // Planar packets are sized from block align and byte rate, so the packet fields below do not
    // matter.
    if (p.planar())
        return true;
    if (p.maxPacketBytes == 0 || p.maxPacketBytes > kMaxPacketBytes || p.samplesPerPacket == 0 ||
        p.avgPacketBytes > p.maxPacketBytes)
        return false;
    // Widened first, as the product can pass 32 bits; 1024 stereo samples give 4096 bytes. Zero
    // channels would give 0 and pass the bound, hence the separate test.
    const std::uint64_t decoded = std::uint64_t{p.samplesPerPacket} * source.channels * 2;
    return source.channels != 0 && decoded <= kMaxDecodedPacketBytes;
}

}  // namespace mcifw
