// The harness's capture as a WAV file (see capturewav.h).
#include "capturewav.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A path without a backslash comes back whole, because substr then gets npos as its length; the
// caller compares sizes to notice that case.
std::string Folder(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

}  // namespace

// The harness's sink records into <capture>-<rate>-<channels>-<bits>-<format>.
bool SaveCaptureAsWav(const std::string& wavPath, const char* program)
{
    char base[MAX_PATH] = "";
    if (!GetEnvironmentVariableA("WINERUN_CAPTURE", base, sizeof base))
        return false;
    // Wine's Z: drive is the Unix root, so /tmp/cap becomes Z:\tmp\cap-* once the slashes below
    // are turned.
    std::string pattern = std::string("Z:") + base + "-*";
    for (char& c : pattern)
        if (c == '/')
            c = '\\';
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(pattern.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    // Only the first match is used, and found already holds its name.
    FindClose(find);
    const std::string name = found.cFileName;
    const std::string baseName = Folder(pattern).size() < pattern.size() ? pattern.substr(Folder(pattern).size() + 1) : pattern;
    // With the capture base cap, baseName is cap-* and parsing starts at offset 4:
    // cap-22050-1-16-1 yields 22050, 1 and 16, and the format field stays unread. A zero in one of
    // the three is refused, which also keeps the divisor of the printed duration from being zero.
    unsigned rate = 0, channels = 0, bits = 0;
    // baseName ends in "-*": the file's suffix starts where the star stands.
    if (std::sscanf(name.c_str() + baseName.size() - 1, "%u-%u-%u", &rate, &channels, &bits) != 3 || !rate ||
        !channels || !bits)
        return false;
    std::ifstream in(Folder(pattern) + "\\" + name, std::ios::binary);
    const Bytes data((std::istreambuf_iterator<char>(in)), {});
    std::ofstream out(wavPath, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for the
    // data header make 36.
    u32(36 + static_cast<std::uint32_t>(data.size()));
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(static_cast<std::uint16_t>(channels));
    u32(rate);
    // Bytes per second, then bytes per sample frame: 22050 Hz mono at 16 bits gives 44100 and 2.
    u32(rate * channels * bits / 8);
    u16(static_cast<std::uint16_t>(channels * bits / 8));
    u16(static_cast<std::uint16_t>(bits));
    out.write("data", 4);
    u32(static_cast<std::uint32_t>(data.size()));
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    std::printf("%s: %u Hz, %u channel(s), %u bits, %.2f s\n", program, rate, channels, bits,
                static_cast<double>(data.size()) / (rate * channels * bits / 8));
    return static_cast<bool>(out);
}

