// Stream checks, sizes and frame loops of the music-codec driver. Nothing the
// source or the codec says is trusted beyond the buffers it was given.
#include "tmcstream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "littleendian.h"
#include "tmcformats.h"

namespace tmc {
namespace {

using acmfmt::Verdict;
using acmfmt::WaveFormat;

// Decoded PCM per frame, as the stream-size estimate counts it: room for
// three frames' worth per source frame.
constexpr uint32_t kDecodedEstimateBytes = 3 * kChannelFrameBytes;

using acmfmt::get16;

// What one conversion reads: the start of a frame kept from the source
// before, then the new source, as one run of bytes.
class Joined {
public:
    Joined(const uint8_t* held, uint32_t heldBytes, const uint8_t* source, uint32_t sourceBytes)
        : held_(held), heldBytes_(heldBytes), source_(source), sourceBytes_(sourceBytes)
    {
    }
    uint32_t size() const { return heldBytes_ + sourceBytes_; }
    uint8_t at(uint32_t i) const { return i < heldBytes_ ? held_[i] : source_[i - heldBytes_]; }
    uint16_t count(uint32_t i) const { return static_cast<uint16_t>(at(i) | at(i + 1) << 8); }
    void copy(uint32_t from, uint32_t length, uint8_t* to) const
    {
        const uint32_t fromHeld = from < heldBytes_ ? std::min(length, heldBytes_ - from) : 0;
        if (fromHeld != 0)
            std::memcpy(to, held_ + from, fromHeld);
        if (length != fromHeld)
            std::memcpy(to + fromHeld, source_ + (from + fromHeld - heldBytes_), length - fromHeld);
    }
    // `length` bytes from `from` in one piece: in place when they lie in one
    // part, else copied into `scratch`.
    const uint8_t* run(uint32_t from, uint32_t length, uint8_t* scratch) const
    {
        if (from >= heldBytes_)
            return source_ + (from - heldBytes_);
        if (from + length <= heldBytes_)
            return held_ + from;
        copy(from, length, scratch);
        return scratch;
    }

private:
    const uint8_t* held_;
    uint32_t heldBytes_;
    const uint8_t* source_;
    uint32_t sourceBytes_;
};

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
        bytes = acmfmt::checkedProduct(frames, uint64_t{destination.blockAlign} * kLongestFrameBlocks);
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

TmcInitBlock streamInitBlock(const WaveFormat& source, const WaveFormat& destination)
{
    if (source.tag == kTagTmc)
        return initBlock(destination, 0);
    return initBlock(source, static_cast<uint32_t>(std::min<uint64_t>(uint64_t{destination.avgBytesPerSec} * 8,
                                                                        UINT32_MAX)));
}

bool stalled(bool decoding, uint16_t channels, uint16_t blockAlign, uint32_t sourceBytes, uint32_t destinationBytes,
             acmfmt::Used used)
{
    const uint32_t pcmFrame = kChannelFrameBytes * channels;
    const bool offered = decoding ? sourceBytes >= blockAlign && destinationBytes >= pcmFrame
                                  : sourceBytes >= pcmFrame && destinationBytes >= blockAlign + kFramePrefixBytes;
    return offered && used.source == 0 && used.destination == 0;
}

// Concealment a codec set up afresh is brought through at most: past this
// any fade has long reached silence.
constexpr uint32_t kReplayedConcealment = 32;

std::unique_ptr<FrameDecoder> FrameDecoder::create(uint16_t channels, uint16_t blockAlign)
{
    if (blockAlign == 0)
        return nullptr;
    std::unique_ptr<FrameDecoder> d(new (std::nothrow) FrameDecoder(channels, blockAlign));
    if (!d)
        return nullptr;
    d->held_.reset(new (std::nothrow) uint8_t[d->longest_]);
    d->joined_.reset(new (std::nothrow) uint8_t[d->longest_]);
    d->last_.reset(new (std::nothrow) uint8_t[d->longest_]);
    if (!d->held_ || !d->joined_ || !d->last_)
        return nullptr;
    return d;
}

FrameDecoder::FrameDecoder(uint16_t channels, uint16_t blockAlign)
    : blockAlign_(blockAlign),
      longest_(std::min<uint32_t>(kLongestFrameBlocks * blockAlign, kFramePrefixBytes + 0xFFFF)),
      frameOut_(kChannelFrameBytes * channels)
{
}

void FrameDecoder::restart()
{
    heldBytes_ = 0;
    skip_ = 0;
    position_ = 0;
    lastSize_ = 0;
    concealedSince_ = 0;
}

bool FrameDecoder::decodeFrame(TmcDecoderProc decode, const uint8_t* frame, uint32_t length, uint8_t* out,
                               uint32_t& produced)
{
    produced = 0;
    if (decode(1, frame + kFramePrefixBytes, length - kFramePrefixBytes, out, &produced, &stateA_, &stateB_) != 0 ||
        produced > frameOut_)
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

acmfmt::Used FrameDecoder::decode(TmcDecoderProc decode, const uint8_t* source, uint32_t sourceBytes,
                                  uint8_t* destination, uint32_t destinationBytes)
{
    stateA_ = stateB_ = 0;
    const Joined in(held_.get(), heldBytes_, source, sourceBytes);
    uint32_t at = 0, produced = 0;
    bool stopped = false;  // for room or by the codec: what is left is the caller's
    for (;;) {
        const uint32_t skipped = std::min(skip_, in.size() - at);
        at += skipped;
        skip_ -= skipped;
        if (skip_ != 0 || in.size() - at < kFramePrefixBytes)
            break;
        const uint32_t length = kFramePrefixBytes + in.count(at);
        const bool damaged = length > longest_;
        if (!damaged && in.size() - at < length)
            break;
        if (destinationBytes - produced < frameOut_) {
            stopped = true;
            break;
        }
        uint8_t* out = destination + produced;
        uint32_t n = 0;
        if (!damaged && decodeFrame(decode, in.run(at, length, joined_.get()), length, out, n)) {
            at += length;
        } else if (concealFrame(decode, out, n)) {
            skip_ = blockAlign_ - static_cast<uint32_t>((position_ + at) % blockAlign_);
        } else {
            stopped = true;
            break;
        }
        produced += n;
    }

    acmfmt::Used used{0, produced};
    if (stopped && at < heldBytes_) {
        // The source is left whole to the caller; the held frame stays held.
        std::memmove(held_.get(), held_.get() + at, heldBytes_ - at);
        heldBytes_ -= at;
    } else if (stopped) {
        used.source = at - heldBytes_;
        heldBytes_ = 0;
    } else {
        // Less than a frame is left: it is held, and the whole source taken.
        const uint32_t rest = in.size() - at;
        in.copy(at, rest, joined_.get());
        if (rest != 0)
            std::memcpy(held_.get(), joined_.get(), rest);
        heldBytes_ = rest;
        used.source = sourceBytes;
    }
    position_ += at;
    return used;
}

uint32_t FrameDecoder::conceal(TmcDecoderProc decode, uint32_t frames, uint8_t* destination,
                               uint32_t destinationBytes)
{
    stateA_ = stateB_ = 0;
    heldBytes_ = 0;
    skip_ = 0;
    position_ = 0;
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
                          uint32_t destinationBytes, uint16_t channels, PartialFrame partial, uint8_t* work)
{
    const uint32_t frameIn = kChannelFrameBytes * channels;
    acmfmt::Used used;
    uint32_t stateA = 0, stateB = 0;
    for (;;) {
        const uint32_t left = sourceBytes - used.source;
        const uint32_t take = std::min(left, frameIn);
        if ((take < frameIn && !(partial == PartialFrame::pad && take != 0)) || destinationBytes - used.destination <= kFramePrefixBytes)
            break;
        const uint8_t* input = source + used.source;
        if (channels == 1 || take < frameIn) {
            // A partial frame ends in silence.
            std::memset(work, 0, kEncoderInputBytes);
            const uint32_t samples = take / 2 / channels;
            for (uint32_t i = 0; i < samples; ++i)
                for (uint32_t c = 0; c < 2; ++c)
                    std::memcpy(work + 4 * i + 2 * c, input + 2 * (i * channels + (channels == 1 ? 0 : c)), 2);
            input = work;
        }
        // The codec gets what is free behind the count, and a count says at most 16 bits.
        uint8_t* frame = destination + used.destination;
        const uint32_t room =
            std::min<uint32_t>(destinationBytes - used.destination - kFramePrefixBytes, 0xFFFF);
        uint32_t produced = room;
        if (encode(1, input, kEncoderInputBytes, frame + kFramePrefixBytes, &produced, &stateA, &stateB) != 0 ||
            produced > room)
            break;
        acmfmt::put16(frame, static_cast<uint16_t>(produced));
        used.source += take;
        used.destination += kFramePrefixBytes + produced;
    }
    return used;
}

}  // namespace tmc
