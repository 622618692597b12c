// The conversion side of the music-codec driver, free of the platform: which
// streams open, their sizes, and the framing of the codec stream (a 16-bit
// little-endian byte count before each frame) around the codec's entries.
// Every frame the encoder writes fills exactly one block align, so a stream
// cut on its block align, as the system's players and seeks cut it, is cut
// between frames.
#pragma once

#include <cstdint>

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

// Decodes whole frames while they are inside the source and their PCM fits.
acmfmt::Used decodeFrames(TmcDecoderProc, const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
                          uint32_t destinationBytes, uint16_t channels);
// Asks the decoder for up to `frames` frames of concealment; returns the
// destination bytes produced.
uint32_t concealFrames(TmcDecoderProc, uint32_t frames, uint8_t* destination, uint32_t destinationBytes,
                       uint16_t channels);
// Encodes whole input frames while a block of `blockAlign` bytes fits the
// destination: the codec gets the block less the count as room, and what it
// leaves of that room is filled with zeros that the count covers. `work`
// holds kEncoderInputBytes for widening mono input.
acmfmt::Used encodeFrames(TmcEncoderProc, const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
                          uint32_t destinationBytes, uint16_t channels, uint16_t blockAlign, uint8_t* work);

}  // namespace tmc
