// The formats of the mu-law driver: which PCM and mu-law formats it takes,
// its standard formats, suggestion, stream checks, sizes and the
// conversion of a stream buffer.
#pragma once

#include <cstdint>
#include <optional>

#include "waveformat.h"

namespace g711 {

inline constexpr uint16_t kTagMulaw = 7;

bool isValidPcmFormat(const acmfmt::WaveFormat&);
bool isValidMulawFormat(const acmfmt::WaveFormat&);

// The standard PCM format at the index; mu-law's one, whatever the index.
std::optional<acmfmt::WaveFormat> standardFormat(uint16_t tag, uint32_t index);
std::optional<acmfmt::WaveFormat> suggest(const acmfmt::WaveFormat& source);

// Whether a stream between these formats can be opened.
acmfmt::Verdict checkStream(const acmfmt::WaveFormat& source, const acmfmt::WaveFormat& destination);
// Destination bytes for `sourceBytes` of an opened stream's source.
acmfmt::SizeAnswer destinationSize(const acmfmt::WaveFormat& source, const acmfmt::WaveFormat& destination,
                                   uint32_t sourceBytes);
// Converts as many whole samples as both buffers hold, in groups of
// `samplesPerStep` (a block's channels when only whole blocks may convert).
acmfmt::Used convert(uint16_t sourceTag, const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
                     uint32_t destinationBytes, uint16_t samplesPerStep = 1);

}  // namespace g711
