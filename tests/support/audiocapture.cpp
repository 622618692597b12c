// Capture files are written by the harness's audio sink on the Linux side as
// <base>-<rate>-<channels>-<bits>-<format>; Wine shows them under drive Z:.
#include "audiocapture.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace mmtest {
namespace {

// Finds the capture files that share the base path given in an environment variable, and reads or
// deletes them. forEachCaptureFile does the search for both readCaptures and clearCaptures,
// handing over each file's full path and the part of its name after the base and dash. With the
// variable unset, captureBase is empty and both do nothing.
std::string windowsPath(const std::string& unixPath)
{
    std::string path = "Z:" + unixPath;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

// A file that can't be opened gives an empty result, just like an empty file.
std::vector<std::uint8_t> readFile(const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::uint8_t buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

// Splits "<rate>-<channels>-<bits>-<format>".
bool parseSuffix(const std::string& suffix, Capture& c)
{
    // The 31 in the scan format leaves room for the terminating zero.
    char format[32] = {};
    if (std::sscanf(suffix.c_str(), "%u-%u-%u-%31s", &c.rate, &c.channels, &c.bits, format) != 4)
        return false;
    c.format = format;
    return true;
}

template <typename Fn>
void forEachCaptureFile(Fn&& fn)
{
    const std::string base = captureBase();
    if (base.empty())
        return;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((base + "-*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        return;
    // The search returns bare file names, so the directory is put back for the callback. For base
    // "Z:\tmp\cap", dir is "Z:\tmp\" and stem is "cap"; the extra 1 below skips the dash after the
    // stem.
    const std::string dir = base.substr(0, base.find_last_of('\\') + 1);
    const std::string stem = base.substr(dir.size());
    do
        fn(dir + found.cFileName, std::string(found.cFileName).substr(stem.size() + 1));
    while (FindNextFileA(h, &found));
    FindClose(h);
}

}  // namespace

std::string captureBase()
{
    const char* base = std::getenv("WINERUN_CAPTURE");
    return base ? windowsPath(base) : std::string();
}

std::vector<Capture> readCaptures()
{
    std::vector<Capture> captures;
    forEachCaptureFile([&](const std::string& path, const std::string& suffix) {
        Capture c;
        // A file whose name doesn't have all four parts is passed over without an error.
        if (parseSuffix(suffix, c)) {
            c.bytes = readFile(path);
            captures.push_back(std::move(c));
        }
    });
    return captures;
}

void clearCaptures()
{
    // Deletes by the search pattern alone, so files that readCaptures would pass over go too.
    forEachCaptureFile([](const std::string& path, const std::string&) { DeleteFileA(path.c_str()); });
}

}  // namespace mmtest
