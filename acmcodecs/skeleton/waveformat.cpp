// Bounded reading and writing of the 18-byte wave format layout.
#include "waveformat.h"

#include "littleendian.h"

#include <cstring>
#include <iterator>

namespace acmfmt {

// Fields are read at fixed offsets through get16 and get32, so the bytes need neither alignment
// nor a matching structure. Null or fewer than 16 bytes gives no format.
std::optional<WaveFormat> readWaveFormat(const void* bytes, size_t size)
{
    if (bytes == nullptr || size < kPcmFormatBytes)
        return std::nullopt;
    const auto* p = static_cast<const uint8_t*>(bytes);
    WaveFormat f;
    f.tag = get16(p);
    f.channels = get16(p + 2);
    f.samplesPerSec = get32(p + 4);
    f.avgBytesPerSec = get32(p + 8);
    f.blockAlign = get16(p + 12);
    f.bitsPerSample = get16(p + 14);
    // The caller's size decides, not the tag: with 16 or 17 bytes cbSize is taken as 0 and the
    // bytes beyond the size are not read.
    f.cbSize = size >= kFormatBytes ? get16(p + 16) : 0;
    return f;
}

bool writeWaveFormat(void* bytes, size_t size, const WaveFormat& f)
{
    // PCM may leave out cbSize; any other tag is refused unless all 18 bytes fit.
    const size_t needed = f.tag == kTagPcm ? kPcmFormatBytes : kFormatBytes;
    if (bytes == nullptr || size < needed)
        return false;
    // The full layout is built locally first, so the single copy below can be cut to the caller's
    // size and a refused call writes nothing.
    uint8_t out[kFormatBytes];
    put16(out, f.tag);
    put16(out + 2, f.channels);
    put32(out + 4, f.samplesPerSec);
    put32(out + 8, f.avgBytesPerSec);
    put16(out + 12, f.blockAlign);
    put16(out + 14, f.bitsPerSample);
    put16(out + 16, f.cbSize);
    std::memcpy(bytes, out, size < kFormatBytes ? size : kFormatBytes);
    return true;
}

bool isLinearPcm(const WaveFormat& f)
{
    // The byte rate is compared in 64 bits. In 32 bits a block of 4 at 2^30 Hz would wrap to 0 and
    // match a stored 0.
    return f.tag == kTagPcm && (f.channels == 1 || f.channels == 2) && (f.bitsPerSample == 8 || f.bitsPerSample == 16) &&
           f.blockAlign == f.bitsPerSample / 8 * f.channels && f.avgBytesPerSec == uint64_t{f.blockAlign} * f.samplesPerSec;
}

std::optional<WaveFormat> standardPcmFormat(uint32_t index)
{
    constexpr uint32_t kRates[] = {8000, 11025, 22050, 32000, 44100};
    static_assert(std::size(kRates) * 2 * 2 == kStandardPcmFormats);
    if (index >= kStandardPcmFormats)
        return std::nullopt;
    // The index counts channels fastest, then bits, then rate. Index 7 gives 1 + 1 = 2 channels, 7
    // / 2 = 3 is odd so 16 bits, and 7 / 4 = 1 selects 11025 Hz.
    const auto channels = static_cast<uint16_t>(1 + index % 2);
    const auto bits = static_cast<uint16_t>(index / 2 % 2 == 0 ? 8 : 16);
    const uint32_t rate = kRates[index / 4];
    const auto block = static_cast<uint16_t>(bits / 8 * channels);
    return WaveFormat{kTagPcm, channels, rate, block * rate, block, bits, 0};
}

bool meetsRestrictions(const SuggestRestrictions& r, const WaveFormat& wanted, const WaveFormat& p)
{
    // A flag that is not set makes its own term true, so without restrictions any proposal passes.
    return (!r.tag || wanted.tag == p.tag) && (!r.channels || wanted.channels == p.channels) &&
           (!r.samplesPerSec || wanted.samplesPerSec == p.samplesPerSec) &&
           (!r.bitsPerSample || wanted.bitsPerSample == p.bitsPerSample);
}

SuggestOutcome suggestFormat(const SuggestRequest& r, std::optional<WaveFormat> (*suggest)(const WaveFormat&))
{
    const auto source = readWaveFormat(r.source, r.sourceSize);
    // The destination is input as well as output: the wanted values must be read before the
    // proposal overwrites them. It needs a readable 16 bytes even when nothing is restricted.
    const auto wanted = readWaveFormat(r.destination, r.destinationSize);
    if (!source || !wanted)
        return SuggestOutcome::badArgument;
    const auto proposal = suggest(*source);
    if (!proposal || !meetsRestrictions(r.restrictions, *wanted, *proposal))
        return SuggestOutcome::notPossible;
    // Reached with too little room when the destination has 16 or 17 bytes and the proposal is not
    // PCM; the destination then stays as it was.
    if (!writeWaveFormat(r.destination, r.destinationSize, *proposal))
        return SuggestOutcome::badArgument;
    return SuggestOutcome::written;
}

bool usableBuffers(const ConversionBuffers& b)
{
    return (b.source != nullptr || b.sourceBytes == 0) && (b.destination != nullptr || b.destinationBytes == 0);
}

std::optional<uint32_t> checkedProduct(uint64_t a, uint64_t b)
{
    // Dividing avoids forming a product that could wrap. For a = 65536 the limit is 65535, so b =
    // 65536 is refused. The test for 0 keeps the division defined.
    if (a != 0 && b > UINT32_MAX / a)
        return std::nullopt;
    return static_cast<uint32_t>(a * b);
}

}  // namespace acmfmt
