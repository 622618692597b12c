// Wave-file header reader: every chunk size is checked against what is left
// of its parent before it is used.
#include "wavefile.h"

#include <algorithm>
#include <cstring>

namespace ambio {

namespace {

std::uint32_t le16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8; }
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

// A bounded walk over the chunks of one RIFF form.
struct ChunkReader {
    const std::uint8_t* bytes;
    std::size_t end;
    std::size_t at;

    // The next chunk with the id; its data offset and size (the size may
    // run past the end of a truncated file: the caller decides).
    bool find(const char* id, std::size_t* offset, std::uint32_t* size)
    {
        while (at <= end && end - at >= 8) {
            const std::uint32_t chunk = le32(bytes + at + 4);
            const std::size_t data = at + 8;
            if (std::memcmp(bytes + at, id, 4) == 0) {
                *offset = data;
                *size = chunk;
                return true;
            }
            if (chunk > end - data)
                return false;
            at = data + chunk + (chunk & 1);
            at = std::min(at, end);
        }
        return false;
    }
};

}  // namespace

WaveFileResult ReadWaveFile(const std::uint8_t* bytes, std::size_t size, WaveFileInfo* info)
{
    *info = WaveFileInfo{};
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return WaveFileResult::kNotWaveFile;
    const std::size_t formEnd = std::min<std::size_t>(size, 8 + static_cast<std::size_t>(le32(bytes + 4)));
    ChunkReader form{bytes, formEnd, 12};
    std::size_t fmtOffset, dataOffset;
    std::uint32_t fmtSize, dataSize;
    // The whole fmt chunk must be there, and the format's extra bytes inside it.
    if (!form.find("fmt ", &fmtOffset, &fmtSize) || fmtSize < 16 || fmtSize > formEnd - fmtOffset)
        return WaveFileResult::kNotWaveFile;
    const std::uint8_t* fmt = bytes + fmtOffset;
    if (fmtSize >= kWaveFormatMinimum && kWaveFormatMinimum + le16(fmt + 16) > fmtSize)
        return WaveFileResult::kNotWaveFile;
    ChunkReader rest{bytes, formEnd, fmtOffset + fmtSize + (fmtSize & 1)};
    rest.at = std::min(rest.at, formEnd);
    if (!rest.find("data", &dataOffset, &dataSize) || dataSize == 0)
        return WaveFileResult::kNotWaveFile;

    WaveFileInfo w;
    w.format.assign(std::max<std::size_t>(fmtSize, kWaveFormatMinimum), 0);
    std::memcpy(w.format.data(), fmt, fmtSize);
    w.formatTag = static_cast<std::uint16_t>(le16(fmt));
    w.averageBytesPerSecond = le32(fmt + 8);
    w.blockAlign = static_cast<std::uint16_t>(le16(fmt + 12));
    if (w.blockAlign == 0)
        return WaveFileResult::kNoBlockAlign;
    // Lengths in seconds divide by the byte rate; data shorter than one
    // block plays nothing.
    if (w.averageBytesPerSecond == 0)
        return WaveFileResult::kNotWaveFile;
    const std::uint64_t inFile = std::min<std::uint64_t>(dataSize, size - dataOffset);
    w.dataOffset = dataOffset;
    w.dataBytes = inFile / w.blockAlign * w.blockAlign;
    if (w.dataBytes == 0)
        return WaveFileResult::kNotWaveFile;
    *info = std::move(w);
    return WaveFileResult::kOk;
}

}  // namespace ambio
