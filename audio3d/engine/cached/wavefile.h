// The header of a wave file as the cached emitter plays it: the RIFF "WAVE"
// form, its "fmt " chunk and where the "data" chunk's samples lie, read
// through one bounded reader over the file's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ambio {

enum class WaveFileResult {
    kOk,
    kNotWaveFile,  // no RIFF WAVE form, no usable fmt or data chunk
    kNoBlockAlign,
};

struct WaveFileInfo {
    std::vector<std::uint8_t> format;  // the fmt chunk, at least 18 bytes, zero-filled
    std::uint16_t formatTag = 0;
    std::uint16_t blockAlign = 0;
    std::uint32_t averageBytesPerSecond = 0;
    std::uint64_t dataOffset = 0;  // of the first sample, in the file
    std::uint64_t dataBytes = 0;   // whole blocks within the file
};

inline constexpr std::size_t kWaveFormatMinimum = 18;

WaveFileResult ReadWaveFile(const std::uint8_t* bytes, std::size_t size, WaveFileInfo* info);

}  // namespace ambio
