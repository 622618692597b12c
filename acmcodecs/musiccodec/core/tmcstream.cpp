// Stream checks, sizes and frame loops of the music-codec driver. Nothing the
// source or the codec says is trusted beyond the buffers it was given.
#include "tmcstream.h"

#include <algorithm>
#include <cstring>

#include "tmcformats.h"

namespace tmc {
namespace {

using acmfmt::Verdict;
using acmfmt::WaveFormat;

// Decoded PCM per frame, as the stream-size estimate counts it: room for
// three frames' worth per source frame.
constexpr uint32_t kDecodedEstimateBytes = 3 * kChannelFrameBytes;
constexpr uint32_t kEncodedBlocksPerFrame = 4;

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// A frame is the bytes of kFrameSamples at the format's bit rate, rounded
// either way; a block that says otherwise holds frames no codec writes.
bool blockAgreesWithBitRate(const WaveFormat& codec)
{
    if (codec.samplesPerSec == 0)
        return false;
    const uint64_t scaled = uint64_t{codec.avgBytesPerSec} * kFrameSamples;
    const uint64_t floor = scaled / codec.samplesPerSec;
    const uint64_t ceil = floor + (scaled % codec.samplesPerSec != 0);
    return codec.blockAlign == floor || codec.blockAlign == ceil;
}

}  // namespace

Verdict checkStream(const WaveFormat& source, const WaveFormat& destination)
{
    const bool encoding = isValidPcmFormat(source) && isValidCodecFormat(destination);
    const bool decoding = isValidCodecFormat(source) && isValidPcmFormat(destination);
    if (!encoding && !decoding)
        return Verdict::notPossible;
    // An encoded frame fills one block align behind its count.
    if (encoding && destination.blockAlign <= kFramePrefixBytes)
        return Verdict::notPossible;
    if (!blockAgreesWithBitRate(encoding ? destination : source))
        return Verdict::notPossible;
    if (source.channels != destination.channels || source.samplesPerSec != destination.samplesPerSec)
        return Verdict::notSupported;
    return Verdict::accepted;
}

acmfmt::SizeAnswer destinationSize(const WaveFormat& source, const WaveFormat& destination, uint32_t sourceBytes)
{
    std::optional<uint32_t> bytes;
    if (source.tag == kTagTmc) {
        if (source.blockAlign == 0 || sourceBytes < source.blockAlign)
            return {Verdict::notPossible, 0};
        const uint32_t frames = sourceBytes / source.blockAlign + (sourceBytes % source.blockAlign != 0);
        bytes = acmfmt::checkedProduct(frames, uint64_t{source.channels} * kDecodedEstimateBytes);
    } else if (source.tag == acmfmt::kTagPcm) {
        if (source.channels == 0)
            return {Verdict::notPossible, 0};
        const uint32_t frames = sourceBytes / source.channels / kChannelFrameBytes;
        if (frames == 0)
            return {Verdict::notPossible, 0};
        bytes = acmfmt::checkedProduct(frames, uint64_t{destination.blockAlign} * kEncodedBlocksPerFrame);
    } else {
        return {Verdict::notSupported, 0};
    }
    if (!bytes)
        return {Verdict::notPossible, 0};
    return {Verdict::accepted, *bytes};
}

TmcInitBlock initBlock(const WaveFormat& pcm, uint32_t bitRate)
{
    TmcInitBlock block{};
    WaveFormat copy = pcm;
    copy.cbSize = 0;
    acmfmt::writeWaveFormat(block.pcmFormat, sizeof block.pcmFormat, copy);
    block.bitRate = bitRate;
    block.frameLength = kFrameSamples;
    return block;
}

uint32_t frameBitRate(const WaveFormat& codec)
{
    if (codec.blockAlign <= kFramePrefixBytes)
        return 0;
    const uint64_t bits = uint64_t{codec.blockAlign - kFramePrefixBytes} * 8 * codec.samplesPerSec;
    return static_cast<uint32_t>(std::min<uint64_t>((bits + kFrameSamples - 1) / kFrameSamples, UINT32_MAX));
}

TmcInitBlock streamInitBlock(const WaveFormat& source, const WaveFormat& destination)
{
    if (source.tag == kTagTmc)
        return initBlock(destination, 0);
    return initBlock(source, frameBitRate(destination));
}

bool stalled(bool decoding, uint16_t channels, uint16_t blockAlign, uint32_t sourceBytes, uint32_t destinationBytes,
             acmfmt::Used used)
{
    const uint32_t pcmFrame = kChannelFrameBytes * channels;
    const bool offered = decoding ? sourceBytes >= blockAlign && destinationBytes >= pcmFrame
                                  : sourceBytes >= pcmFrame && destinationBytes >= blockAlign;
    return offered && used.source == 0 && used.destination == 0;
}

acmfmt::Used decodeFrames(TmcDecoderProc decode, const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
                          uint32_t destinationBytes, uint16_t channels)
{
    const uint32_t frameOut = kChannelFrameBytes * channels;
    uint32_t stateA = 0, stateB = 0;
    acmfmt::Used used;
    for (bool first = true; first || sourceBytes - used.source > 3; first = false) {
        const uint32_t left = sourceBytes - used.source;
        if (left < kFramePrefixBytes)
            break;
        const uint32_t n = get16(source + used.source);
        if (kFramePrefixBytes + n > left || destinationBytes - used.destination < frameOut)
            break;
        uint32_t produced = 0;
        if (decode(1, source + used.source + kFramePrefixBytes, n, destination + used.destination, &produced,
                   &stateA, &stateB) != 0 ||
            produced > frameOut)
            break;
        used.source += kFramePrefixBytes + n;
        used.destination += produced;
    }
    return used;
}

uint32_t concealFrames(TmcDecoderProc decode, uint32_t frames, uint8_t* destination, uint32_t destinationBytes,
                       uint16_t channels)
{
    const uint32_t frameOut = kChannelFrameBytes * channels;
    uint32_t stateA = 0, stateB = 0;
    uint32_t total = 0;
    for (uint32_t i = 0; i < frames && destinationBytes - total >= frameOut; ++i) {
        uint32_t produced = 0;
        if (decode(1, nullptr, 0, destination + total, &produced, &stateA, &stateB) != 0 || produced > frameOut)
            break;
        total += produced;
    }
    return total;
}

acmfmt::Used encodeFrames(TmcEncoderProc encode, const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
                          uint32_t destinationBytes, uint16_t channels, uint16_t blockAlign, uint8_t* work)
{
    const uint32_t frameIn = kChannelFrameBytes * channels;
    acmfmt::Used used;
    if (blockAlign <= kFramePrefixBytes)
        return used;
    // A block align is 16 bits wide, so its payload always fits the count.
    const uint32_t payload = blockAlign - kFramePrefixBytes;
    uint32_t stateA = 0, stateB = 0;
    while (sourceBytes - used.source >= frameIn && destinationBytes - used.destination >= blockAlign) {
        const uint8_t* input = source + used.source;
        if (channels == 1) {
            for (uint32_t i = 0; i < kFrameSamples; ++i) {
                std::memcpy(work + 4 * i, input + 2 * i, 2);
                std::memcpy(work + 4 * i + 2, input + 2 * i, 2);
            }
            input = work;
        }
        uint8_t* frame = destination + used.destination;
        uint32_t produced = payload;
        if (encode(1, input, kEncoderInputBytes, frame + kFramePrefixBytes, &produced, &stateA, &stateB) != 0 ||
            produced > payload)
            break;
        std::memset(frame + kFramePrefixBytes + produced, 0, payload - produced);
        frame[0] = static_cast<uint8_t>(payload);
        frame[1] = static_cast<uint8_t>(payload >> 8);
        used.source += frameIn;
        used.destination += blockAlign;
    }
    return used;
}

}  // namespace tmc
