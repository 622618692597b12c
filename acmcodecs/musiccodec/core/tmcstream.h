// The conversion side of the music-codec driver, free of the platform: which
// streams open, their sizes, and the framing of the codec stream (a 16-bit
// little-endian byte count before each frame) around the codec's entries.
#pragma once

#include <cstdint>
#include <memory>

#include "tmccodec.h"
#include "waveformat.h"

namespace tmc {

inline constexpr uint32_t kFrameSamples = 1024;
// One channel of a decoded frame: 1024 16-bit samples.
inline constexpr uint32_t kChannelFrameBytes = 2 * kFrameSamples;
// The encoder always takes a stereo frame.
inline constexpr uint32_t kEncoderInputBytes = 2 * kChannelFrameBytes;
inline constexpr uint32_t kFramePrefixBytes = 2;

acmfmt::Verdict checkStream(const acmfmt::WaveFormat& source, const acmfmt::WaveFormat& destination);
acmfmt::SizeAnswer destinationSize(const acmfmt::WaveFormat& source, const acmfmt::WaveFormat& destination,
                                   uint32_t sourceBytes);

// `pcm` is the stream's PCM side; `bitRate` 0 when decoding.
TmcInitBlock initBlock(const acmfmt::WaveFormat& pcm, uint32_t bitRate);
// The init block of a stream that checkStream accepted: an encoder is told
// the codec format's bit rate.
TmcInitBlock streamInitBlock(const acmfmt::WaveFormat& source, const acmfmt::WaveFormat& destination);

// Whether a conversion that had a whole frame and room for what it codes to
// used nothing: the codec refused it, which is not to be reported as success.
bool stalled(bool decoding, uint16_t channels, uint16_t blockAlign, uint32_t sourceBytes, uint32_t destinationBytes,
             acmfmt::Used used);

// A frame no longer than this many blocks: the room an encoder is promised
// per frame. A count beyond it is damage.
inline constexpr uint32_t kLongestFrameBlocks = 4;

// The decoding side of one stream. Framing follows the stream from its start
// (the stream's open, a restart, or the source after a concealment request):
// a frame is its count and that many bytes, whatever the block. A conversion
// takes every byte it is offered while there is room for what it decodes to:
// a frame that the source ends inside is kept and finished by the next
// source, so a client that offers bytes again and one that drops what was
// not used see the same stream. A frame the codec refuses, or whose count is
// damage, is concealed once and decoding goes on at the next block boundary
// of the stream, where frames that fill whole blocks begin. The stream's last
// frame and the concealment since are kept so that a codec set up afresh can
// be brought back to where this stream left it (`replay`).
class FrameDecoder {
public:
    // nullptr when memory for the kept frames is short.
    static std::unique_ptr<FrameDecoder> create(uint16_t channels, uint16_t blockAlign);

    // The next source starts a stream: nothing before it is kept.
    void restart();
    // Decodes the source's frames while their PCM fits.
    acmfmt::Used decode(TmcDecoderProc, const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
                        uint32_t destinationBytes);
    // Up to `frames` frames of concealment while they fit; the bytes
    // produced. The lost frames end what was kept: the next source starts at
    // a frame, on a block boundary.
    uint32_t conceal(TmcDecoderProc, uint32_t frames, uint8_t* destination, uint32_t destinationBytes);
    // Decodes the last frame again and repeats the concealment since, into
    // scratch: a freshly initialised codec then stands where this stream's did.
    void replay(TmcDecoderProc);

private:
    FrameDecoder(uint16_t channels, uint16_t blockAlign);
    bool decodeFrame(TmcDecoderProc, const uint8_t* frame, uint32_t length, uint8_t* out, uint32_t& produced);
    bool concealFrame(TmcDecoderProc, uint8_t* out, uint32_t& produced);

    uint16_t blockAlign_;
    uint32_t longest_;  // bytes of the longest frame, its count included
    uint32_t frameOut_;
    uint32_t stateA_ = 0, stateB_ = 0;
    std::unique_ptr<uint8_t[]> held_;  // the start of a frame the last source ended inside
    uint32_t heldBytes_ = 0;
    uint32_t skip_ = 0;  // bytes up to the block boundary where the next frame is looked for
    uint64_t position_ = 0;  // of held_[0] (or the next source's first byte) in the stream
    std::unique_ptr<uint8_t[]> joined_;  // a frame put together from two sources
    std::unique_ptr<uint8_t[]> last_;  // the last frame decoded, its count included
    uint32_t lastSize_ = 0;
    uint32_t concealedSince_ = 0;
};

// What encoding does with input that ends inside a frame: leaves it for the
// next source, or (at the stream's end) codes it padded with silence.
enum class PartialFrame { wait, pad };

// Encodes whole input frames, each behind its count, handing the codec all
// the destination's free room. `work` holds kEncoderInputBytes for widening
// mono input.
acmfmt::Used encodeFrames(TmcEncoderProc, const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
                          uint32_t destinationBytes, uint16_t channels, PartialFrame, uint8_t* work);

}  // namespace tmc
