// The conversion side of the music-codec driver, free of the platform: which
// streams open, their sizes, and the framing of the codec stream (a 16-bit
// little-endian byte count before each frame) around the codec's entries.
// Every frame the encoder writes fills exactly one block align, so a stream
// cut on its block align, as the system's players and seeks cut it, is cut
// between frames.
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
// The encoder's bit rate for a codec format: the lowest whose frame of
// kFrameSamples is the block less its count, the room each frame gets.
uint32_t frameBitRate(const acmfmt::WaveFormat& codec);
// The init block of a stream that checkStream accepted.
TmcInitBlock streamInitBlock(const acmfmt::WaveFormat& source, const acmfmt::WaveFormat& destination);

// Whether a conversion that had a whole frame and room for what it codes to
// used nothing: the codec refused it, which is not to be reported as success.
bool stalled(bool decoding, uint16_t channels, uint16_t blockAlign, uint32_t sourceBytes, uint32_t destinationBytes,
             acmfmt::Used used);

// The decoding side of one stream. Every frame fills one block align, so a
// frame the decoder refuses (or whose count is past its block) is concealed
// like a lost one and decoding goes on at the next block. A conversion that
// ends inside a frame leaves it unused but keeps its first bytes: when the
// next source does not offer them again and does not start a frame, the
// caller dropped them (the wave mapper does) and the source goes on inside
// that frame, which is joined back together. The stream's last frame and the
// concealment since are kept so that a codec set up afresh can be brought
// back to where this stream left it (`replay`).
class FrameDecoder {
public:
    // nullptr when memory for the kept frames is short.
    static std::unique_ptr<FrameDecoder> create(uint16_t channels, uint16_t blockAlign);

    // Decodes the source's frames while their PCM fits.
    acmfmt::Used decode(TmcDecoderProc, const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
                        uint32_t destinationBytes);
    // Up to `frames` frames of concealment while they fit; the bytes produced.
    uint32_t conceal(TmcDecoderProc, uint32_t frames, uint8_t* destination, uint32_t destinationBytes);
    // Decodes the last frame again and repeats the concealment since, into
    // scratch: a freshly initialised codec then stands where this stream's did.
    void replay(TmcDecoderProc);

private:
    FrameDecoder(uint16_t channels, uint16_t blockAlign);
    uint32_t frameLength(const uint8_t* frame, uint32_t available) const;
    bool decodeFrame(TmcDecoderProc, const uint8_t* frame, uint32_t length, uint8_t* out, uint32_t& produced);
    bool concealFrame(TmcDecoderProc, uint8_t* out, uint32_t& produced);
    void keepCut(const uint8_t* bytes, uint32_t size);
    void joinCut(TmcDecoderProc, const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
                 uint32_t destinationBytes, acmfmt::Used& used);

    uint16_t blockAlign_;
    uint32_t frameOut_;
    uint32_t stateA_ = 0, stateB_ = 0;
    std::unique_ptr<uint8_t[]> cut_;  // the first bytes of a cut frame
    uint32_t cutSize_ = 0;
    bool cutTaken_ = false;  // reported used: the caller will not offer it again
    std::unique_ptr<uint8_t[]> last_;  // the last frame decoded, its count included
    uint32_t lastSize_ = 0;
    uint32_t concealedSince_ = 0;
};
// Encodes whole input frames while a block of `blockAlign` bytes fits the
// destination: the codec gets the block less the count as room, and what it
// leaves of that room is filled with zeros that the count covers. `work`
// holds kEncoderInputBytes for widening mono input.
acmfmt::Used encodeFrames(TmcEncoderProc, const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
                          uint32_t destinationBytes, uint16_t channels, uint16_t blockAlign, uint8_t* work);

}  // namespace tmc
