/*
 * Assembles a complete WAV image in memory, chunk by chunk, and writes it to disk in one call, so
 * the sizes in the headers are known before the file is opened.
 */
#include "wavfile.h"

#include <cstdio>
#include <cstring>

namespace {

// Low byte first, as RIFF requires: 0x12345678 becomes 78 56 34 12.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putTag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

}  // namespace

bool writeWav(const std::string& path, const WAVEFORMATEX& format, const std::vector<std::uint8_t>& data)
{
    // For other formats the cbSize extra bytes must follow the structure in memory, because they
    // are copied from there.
    const std::uint32_t fmtBytes = format.wFormatTag == WAVE_FORMAT_PCM ? 16 : 18 + format.cbSize;
    std::vector<std::uint8_t> file;
    putTag(file, "RIFF");
    // Plain PCM with 1000 data bytes gives 4 + 8 + 16 + 8 + 1000 = 1036.
    put32(file, 4 + 8 + fmtBytes + (fmtBytes & 1) + 8 + static_cast<std::uint32_t>(data.size()));
    putTag(file, "WAVE");
    putTag(file, "fmt ");
    put32(file, fmtBytes);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&format);
    file.insert(file.end(), raw, raw + fmtBytes);
    // Chunks start on even offsets; the pad byte is not counted in the chunk's own size.
    if (fmtBytes & 1)
        file.push_back(0);
    putTag(file, "data");
    put32(file, static_cast<std::uint32_t>(data.size()));
    file.insert(file.end(), data.begin(), data.end());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    return std::fclose(f) == 0 && ok;
}

WAVEFORMATEX pcmFormat(DWORD rate, WORD channels)
{
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = static_cast<WORD>(2 * channels);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}
