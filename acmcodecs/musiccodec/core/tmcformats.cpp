// The music codec's format table and the rules built on it.
#include "tmcformats.h"

#include <algorithm>
#include <array>

namespace tmc {
namespace {

using acmfmt::WaveFormat;

// The codec's formats say 1 bit per sample, listed and suggested alike.
constexpr uint16_t kCodecBits = 1;

// The position of a row is its index in formatAt. Block align is the bytes of 1024 samples at the
// row's bit rate, rounded down: 8000 / 8 * 1024 / 22050 = 46.4, so 46.
constexpr std::array<FormatRow, 14> kCodecRows{{
    {kTagTmc, kCodecBits, 22050, 1, 8000, 46, "22 kHz, mono,    8 kbaud"},
    {kTagTmc, kCodecBits, 22050, 1, 12000, 69, "22 kHz, mono,   12 kbaud"},
    {kTagTmc, kCodecBits, 22050, 1, 18000, 104, "22 kHz, mono,   18 kbaud"},
    {kTagTmc, kCodecBits, 22050, 2, 18000, 104, "22 kHz, stereo, 18 kbaud"},
    {kTagTmc, kCodecBits, 22050, 1, 20000, 116, "22 kHz, mono,   20 kbaud"},
    {kTagTmc, kCodecBits, 22050, 2, 20000, 116, "22 kHz, stereo, 20 kbaud"},
    {kTagTmc, kCodecBits, 22050, 1, 24000, 139, "22 kHz, mono,   24 kbaud"},
    {kTagTmc, kCodecBits, 22050, 2, 24000, 139, "22 kHz, stereo, 24 kbaud"},
    {kTagTmc, kCodecBits, 32000, 1, 24000, 96, "32 kHz, mono,   24 kbaud"},
    {kTagTmc, kCodecBits, 32000, 2, 24000, 96, "32 kHz, stereo, 24 kbaud"},
    {kTagTmc, kCodecBits, 32000, 1, 56000, 224, "32 kHz, mono,   56 kbaud"},
    {kTagTmc, kCodecBits, 32000, 2, 56000, 224, "32 kHz, stereo, 56 kbaud"},
    {kTagTmc, kCodecBits, 44100, 1, 56000, 162, "44 kHz, mono,   56 kbaud"},
    {kTagTmc, kCodecBits, 44100, 2, 56000, 162, "44 kHz, stereo, 56 kbaud"},
}};

// Bytes per second suggested for PCM of each rate the codec is offered at.
struct SuggestedRate {
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;
};
// Each pair matches a mono and a stereo row of kCodecRows (3000 bytes are 24000 bits), so
// formatName finds a name for what suggest returns.
constexpr std::array<SuggestedRate, 3> kSuggestedRates{{{22050, 3000}, {32000, 3000}, {44100, 7000}}};

// Must equal the constant of the same name in tmcstream.h, as checkStream holds the block align
// against that one.
constexpr uint32_t kFrameSamples = 1024;

// A PCM row carries no extra bytes, so its cbSize is 0 like every PCM format.
WaveFormat toFormat(const FormatRow& r)
{
    return {r.tag, r.channels, r.samplesPerSec, r.bitsPerSecond / 8, r.blockAlign, r.bitsPerSample, 0};
}

bool validChannels(uint16_t channels) { return channels == 1 || channels == 2; }

}  // namespace

std::span<const FormatRow> codecRows() { return kCodecRows; }

bool isValidPcmFormat(const WaveFormat& f)
{
    // The product is taken in 64 bits because 4 * 1073741825 would wrap to 4 in 32 and let a false
    // byte rate pass.
    return f.tag == acmfmt::kTagPcm && f.bitsPerSample == 16 && validChannels(f.channels) &&
           f.blockAlign == 2 * f.channels && f.avgBytesPerSec == uint64_t{f.blockAlign} * f.samplesPerSec;
}

// A block align of 0 would divide by zero in the stream sizes and concealment.
bool isValidCodecFormat(const WaveFormat& f)
{
    // Sample rate, byte rate and bits per sample are not tested here; checkStream compares the
    // block with the bit rate.
    return f.tag == kTagTmc && validChannels(f.channels) && f.cbSize == 0 && f.blockAlign != 0;
}

std::optional<WaveFormat> formatAt(uint16_t tag, uint32_t index)
{
    if (tag == acmfmt::kTagPcm)
        return acmfmt::standardPcmFormat(index);
    // An index past the last row gives nothing, which tells a caller counting upwards where the
    // list ends.
    if (tag != kTagTmc || index >= kCodecRows.size())
        return std::nullopt;
    return toFormat(kCodecRows[index]);
}

const char* formatName(const WaveFormat& f)
{
    if (f.tag != kTagTmc)
        return nullptr;
    const auto it = std::find_if(kCodecRows.begin(), kCodecRows.end(), [&f](const FormatRow& r) {
        // The byte rate is divided down as in toFormat, so a format from formatAt finds its own
        // row. Bits per sample play no part.
        return r.channels == f.channels && r.samplesPerSec == f.samplesPerSec &&
               r.bitsPerSecond / 8 == f.avgBytesPerSec && r.blockAlign == f.blockAlign;
    });
    return it == kCodecRows.end() ? nullptr : it->name;
}

std::optional<WaveFormat> suggest(const WaveFormat& s)
{
    if (isValidPcmFormat(s)) {
        const auto it = std::find_if(kSuggestedRates.begin(), kSuggestedRates.end(),
                                     [&s](const SuggestedRate& r) { return r.samplesPerSec == s.samplesPerSec; });
        // PCM at a rate outside the table, such as 48000, is valid but gets no suggestion.
        if (it == kSuggestedRates.end())
            return std::nullopt;
        // Rounds down like the table: 7000 * 1024 / 44100 gives 162. The largest product, 7168000,
        // fits 32 bits.
        const auto block = static_cast<uint16_t>(it->avgBytesPerSec * kFrameSamples / s.samplesPerSec);
        return WaveFormat{kTagTmc, s.channels, s.samplesPerSec, it->avgBytesPerSec, block, kCodecBits, 0};
    }
    if (isValidCodecFormat(s)) {
        const auto block = static_cast<uint16_t>(2 * s.channels);
        // The rate of a codec format is unchecked, and at 4 bytes per block a rate of 1073741824
        // already exceeds a 32-bit byte rate.
        const auto bytes = acmfmt::checkedProduct(block, s.samplesPerSec);
        if (!bytes)
            return std::nullopt;
        return WaveFormat{acmfmt::kTagPcm, s.channels, s.samplesPerSec, *bytes, block, 16, 0};
    }
    return std::nullopt;
}

}  // namespace tmc
