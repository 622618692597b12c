// The formats of the music-codec driver: its table of standard formats, the
// PCM and codec formats it takes, format names and suggestion.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "cvtmcmsg.h"
#include "waveformat.h"

namespace tmc {

inline constexpr uint16_t kTagTmc = WAVE_FORMAT_TMC;

struct FormatRow {
    uint16_t tag;
    uint16_t bitsPerSample;
    uint32_t samplesPerSec;
    uint16_t channels;
    uint32_t bitsPerSecond;
    uint16_t blockAlign;
    const char* name;  // nullptr for PCM rows
};

// The codec tag's standard formats, in index order; the PCM tag lists the
// standard PCM formats of every driver (acmfmt::standardPcmFormat).
std::span<const FormatRow> codecRows();

// The PCM the codec converts: 16 bits, mono or stereo.
bool isValidPcmFormat(const acmfmt::WaveFormat&);
bool isValidCodecFormat(const acmfmt::WaveFormat&);

std::optional<acmfmt::WaveFormat> formatAt(uint16_t tag, uint32_t index);
// The name of the first codec row with the format's channels, rate, bytes
// per second and block align; nullptr for PCM and unlisted formats.
const char* formatName(const acmfmt::WaveFormat&);
std::optional<acmfmt::WaveFormat> suggest(const acmfmt::WaveFormat& source);

}  // namespace tmc
