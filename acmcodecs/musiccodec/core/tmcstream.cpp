// Stream checks, sizes and frame loops of the music-codec driver. Nothing the
// source or the codec says is trusted beyond the buffers it was given.
#include "tmcstream.h"

#include <algorithm>
#include <cstring>
#include <new>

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
    // A frame fills one block align behind its count.
    const WaveFormat& codec = encoding ? destination : source;
    if (codec.blockAlign <= kFramePrefixBytes || !blockAgreesWithBitRate(codec))
        return Verdict::notPossible;
    if (source.channels != destination.channels || source.samplesPerSec != destination.samplesPerSec)
        return Verdict::notSupported;
    return Verdict::accepted;
}

acmfmt::SizeAnswer destinationSize(const WaveFormat& source, const WaveFormat& destination, uint32_t sourceBytes)
{
    std::optional<uint32_t> bytes;
    if (source.tag == kTagTmc) {
        // Less than a block may finish a frame that the last source cut.
        if (source.blockAlign == 0 || sourceBytes == 0)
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

// Concealment a codec set up afresh is brought through at most: past this
// any fade has long reached silence.
constexpr uint32_t kReplayedConcealment = 32;

std::unique_ptr<FrameDecoder> FrameDecoder::create(uint16_t channels, uint16_t blockAlign)
{
    std::unique_ptr<FrameDecoder> d(new (std::nothrow) FrameDecoder(channels, blockAlign));
    if (!d)
        return nullptr;
    d->cut_.reset(new (std::nothrow) uint8_t[blockAlign]);
    d->last_.reset(new (std::nothrow) uint8_t[blockAlign]);
    if (!d->cut_ || !d->last_)
        return nullptr;
    return d;
}

FrameDecoder::FrameDecoder(uint16_t channels, uint16_t blockAlign)
    : blockAlign_(blockAlign), frameOut_(kChannelFrameBytes * channels)
{
}

// A frame is its count and that many bytes, within its block; a count past
// the block is damage, and the frame is then the block.
uint32_t FrameDecoder::frameLength(const uint8_t* frame, uint32_t available) const
{
    if (available < kFramePrefixBytes)
        return blockAlign_;
    const uint32_t n = get16(frame);
    return n + kFramePrefixBytes <= blockAlign_ ? n + kFramePrefixBytes : blockAlign_;
}

bool FrameDecoder::decodeFrame(TmcDecoderProc decode, const uint8_t* frame, uint32_t length, uint8_t* out,
                               uint32_t& produced)
{
    const uint32_t n = get16(frame);
    if (n + kFramePrefixBytes != length)
        return false;
    produced = 0;
    if (decode(1, frame + kFramePrefixBytes, n, out, &produced, &stateA_, &stateB_) != 0 || produced > frameOut_)
        return false;
    std::memcpy(last_.get(), frame, length);
    lastSize_ = length;
    concealedSince_ = 0;
    return true;
}

bool FrameDecoder::concealFrame(TmcDecoderProc decode, uint8_t* out, uint32_t& produced)
{
    produced = 0;
    if (decode(1, nullptr, 0, out, &produced, &stateA_, &stateB_) != 0 || produced > frameOut_)
        return false;
    ++concealedSince_;
    return true;
}

void FrameDecoder::keepCut(const uint8_t* bytes, uint32_t size)
{
    std::memcpy(cut_.get(), bytes, size);
    cutSize_ = size;
    cutTaken_ = false;
}

void FrameDecoder::joinCut(TmcDecoderProc decode, const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
                           uint32_t destinationBytes, acmfmt::Used& used)
{
    const bool offeredAgain =
        !cutTaken_ && sourceBytes >= cutSize_ && std::memcmp(source, cut_.get(), cutSize_) == 0;
    const bool startsFrame = sourceBytes >= kFramePrefixBytes && get16(source) + kFramePrefixBytes == blockAlign_;
    if (offeredAgain || startsFrame) {
        cutSize_ = 0;
        return;
    }
    if (destinationBytes < frameOut_)
        return;
    const uint32_t length = frameLength(cut_.get(), cutSize_);
    const uint32_t take = std::min(length - cutSize_, sourceBytes);
    std::memcpy(cut_.get() + cutSize_, source, take);
    cutSize_ += take;
    used.source += take;
    cutTaken_ = true;
    if (cutSize_ < length)
        return;
    cutSize_ = 0;
    uint32_t produced = 0;
    if (decodeFrame(decode, cut_.get(), length, destination, produced) || concealFrame(decode, destination, produced))
        used.destination += produced;
}

acmfmt::Used FrameDecoder::decode(TmcDecoderProc decode, const uint8_t* source, uint32_t sourceBytes,
                                  uint8_t* destination, uint32_t destinationBytes)
{
    stateA_ = stateB_ = 0;
    acmfmt::Used used;
    if (cutSize_ != 0 && sourceBytes != 0)
        joinCut(decode, source, sourceBytes, destination, destinationBytes, used);
    if (cutSize_ != 0)
        return used;
    while (used.source < sourceBytes && destinationBytes - used.destination >= frameOut_) {
        const uint8_t* frame = source + used.source;
        const uint32_t left = sourceBytes - used.source;
        const uint32_t length = frameLength(frame, left);
        if (length > left) {
            keepCut(frame, left);
            break;
        }
        uint32_t produced = 0;
        uint8_t* out = destination + used.destination;
        if (decodeFrame(decode, frame, length, out, produced)) {
            used.source += length;
        } else if (concealFrame(decode, out, produced)) {
            used.source += left >= blockAlign_ ? blockAlign_ : length;
        } else {
            break;
        }
        used.destination += produced;
    }
    return used;
}

uint32_t FrameDecoder::conceal(TmcDecoderProc decode, uint32_t frames, uint8_t* destination,
                               uint32_t destinationBytes)
{
    stateA_ = stateB_ = 0;
    uint32_t total = 0;
    for (uint32_t i = 0; i < frames && destinationBytes - total >= frameOut_; ++i) {
        uint32_t produced = 0;
        if (!concealFrame(decode, destination + total, produced))
            break;
        total += produced;
    }
    return total;
}

void FrameDecoder::replay(TmcDecoderProc decode)
{
    uint8_t scratch[kEncoderInputBytes];
    uint32_t produced = 0, a = 0, b = 0;
    if (lastSize_ != 0)
        decode(1, last_.get() + kFramePrefixBytes, lastSize_ - kFramePrefixBytes, scratch, &produced, &a, &b);
    for (uint32_t i = 0; i < std::min(concealedSince_, kReplayedConcealment); ++i)
        decode(1, nullptr, 0, scratch, &produced, &a, &b);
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
