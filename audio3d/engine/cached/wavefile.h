// The header of a wave file as the cached emitter plays it: the RIFF "WAVE"
// form, its "fmt " chunk and where the "data" chunk's samples lie, read
// chunk header by chunk header, so that only the header's bytes are read
// however long the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ambio {

enum class WaveFileResult {
    kOk,
    kNotWaveFile,  // no RIFF WAVE form, no usable fmt or data chunk
    kNoBlockAlign,
    kBadFormat,    // PCM whose block is smaller than a frame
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
// A format's 18 bytes and the most extra bytes its 16-bit count can give.
inline constexpr std::size_t kWaveFormatMaximum = kWaveFormatMinimum + 0xFFFF;

// The file's bytes as the reader asks for them.
class WaveFileSource {
public:
    virtual std::uint64_t size() const = 0;
    // n bytes at the offset, all of them or false.
    virtual bool Read(std::uint64_t offset, void* bytes, std::size_t n) = 0;

protected:
    ~WaveFileSource() = default;
};

WaveFileResult ReadWaveFile(WaveFileSource& file, WaveFileInfo* info);
// A file held in memory.
WaveFileResult ReadWaveFile(const std::uint8_t* bytes, std::size_t size, WaveFileInfo* info);

}  // namespace ambio
