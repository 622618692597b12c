// Format checks, suggestion and stream arithmetic of the mu-law driver.
#include "mulawformats.h"

#include <algorithm>

#include "g711.h"

namespace g711 {
namespace {

using acmfmt::Verdict;
using acmfmt::WaveFormat;

constexpr WaveFormat kStandardMulaw{kTagMulaw, 1, 8000, 8000, 1, 8, 0};

bool validChannels(uint16_t channels) { return channels == 1 || channels == 2; }

// Derives both block fields from the others, which must already be set: 16-bit stereo at 44100 Hz
// gives 4 and 176400.
WaveFormat withBlockSizes(WaveFormat f)
{
    f.blockAlign = static_cast<uint16_t>(f.bitsPerSample / 8 * f.channels);
    f.avgBytesPerSec = f.blockAlign * f.samplesPerSec;
    return f;
}

}  // namespace

bool isValidPcmFormat(const WaveFormat& f) { return acmfmt::isLinearPcm(f); }

// One byte per sample: the stream sizes count blocks while the conversion
// counts bytes, so any other block align would make them disagree.
bool isValidMulawFormat(const WaveFormat& f)
{
    return f.tag == kTagMulaw && validChannels(f.channels) && f.cbSize == 0 && f.blockAlign == f.channels;
}

// Only PCM uses the index; mu-law has a single format here, returned whatever the index.
std::optional<WaveFormat> standardFormat(uint16_t tag, uint32_t index)
{
    if (tag == acmfmt::kTagPcm)
        return acmfmt::standardPcmFormat(index);
    if (tag == kTagMulaw)
        return kStandardMulaw;
    return std::nullopt;
}

std::optional<WaveFormat> suggest(const WaveFormat& s)
{
    // The widest suggestion is 16-bit stereo, 4 bytes a block, so this bound keeps the byte rate
    // in withBlockSizes from wrapping. The product is taken in 64 bits for the same reason.
    if (uint64_t{s.samplesPerSec} * 4 > UINT32_MAX)
        return std::nullopt;
    if (isValidPcmFormat(s))
        return withBlockSizes({kTagMulaw, s.channels, s.samplesPerSec, 0, 0, 8, 0});
    if (isValidMulawFormat(s))
        return withBlockSizes({acmfmt::kTagPcm, s.channels, s.samplesPerSec, 0, 0, 16, 0});
    return std::nullopt;
}

// Sorts the pair into its PCM and mu-law sides, so one set of checks serves both directions. Two
// PCM formats fail as well, since the destination is then tested as mu-law.
Verdict checkStream(const WaveFormat& source, const WaveFormat& destination)
{
    const WaveFormat* pcm;
    const WaveFormat* mulaw;
    if (source.tag == acmfmt::kTagPcm) {
        pcm = &source;
        mulaw = &destination;
    } else if (source.tag == kTagMulaw) {
        pcm = &destination;
        mulaw = &source;
    } else {
        return Verdict::notPossible;
    }
    if (!isValidMulawFormat(*mulaw) || !isValidPcmFormat(*pcm) || pcm->bitsPerSample != 16)
        return Verdict::notPossible;
    // Both formats are valid by now, but the coder neither resamples nor mixes channels.
    if (pcm->channels != mulaw->channels || pcm->samplesPerSec != mulaw->samplesPerSec)
        return Verdict::notSupported;
    return Verdict::accepted;
}

acmfmt::SizeAnswer destinationSize(const WaveFormat& source, const WaveFormat& destination, uint32_t sourceBytes)
{
    if (source.tag != kTagMulaw && source.tag != acmfmt::kTagPcm)
        return {Verdict::notSupported, 0};
    if (source.blockAlign == 0 || sourceBytes < source.blockAlign)
        return {Verdict::notPossible, 0};
    uint32_t blocks = sourceBytes / source.blockAlign;
    // A partial mu-law block counts as a whole one, a partial PCM block is dropped: 5 bytes of
    // stereo mu-law make 3 blocks, 10 bytes of 16-bit stereo PCM make 2.
    if (source.tag == kTagMulaw && sourceBytes % source.blockAlign != 0)
        ++blocks;
    const auto bytes = acmfmt::checkedProduct(blocks, destination.blockAlign);
    if (!bytes)
        return {Verdict::notPossible, 0};
    return {Verdict::accepted, *bytes};
}

// Converts as many whole steps as both buffers hold and returns the bytes read and written; the
// rest stays with the caller. Any tag but PCM is decoded as mu-law.
acmfmt::Used convert(uint16_t sourceTag, const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
                     uint32_t destinationBytes, uint16_t samplesPerStep)
{
    // A step of 0 would divide by zero below.
    const uint32_t step = std::max<uint16_t>(samplesPerStep, 1);
    if (sourceTag == acmfmt::kTagPcm) {
        // With 11 source bytes, ample room and a step of 2, 5 samples round down to 4: 8 bytes
        // read, 4 written.
        const uint32_t n = std::min(sourceBytes / 2, destinationBytes) / step * step;
        encodeMulaw(source, destination, n);
        return {2 * n, n};
    }
    const uint32_t n = std::min(sourceBytes, destinationBytes / 2) / step * step;
    decodeMulaw(source, destination, n);
    return {n, 2 * n};
}

}  // namespace g711
