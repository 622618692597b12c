// Device library search: the search path (program folder, system folder,
// PATH, within 1,023 characters), one wildcard search per folder, and names
// de-duplicated ignoring case, the first folder winning.
#include "devicelist.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/errorstate.h"
#include "base/globals.h"
#include "deviceloader.h"

namespace {

// A part joins the search path only while the path stays within 1,023 characters.
constexpr std::size_t kSearchPathLimit = 1024;
constexpr std::size_t kMaxDirectory = 1023;
constexpr const char* kPattern = "QDDL*.dll";

// One block: the names, a zero, then the paths in the same order, both
// ';'-separated (folders of the search path hold no ';').
char* cache = nullptr;

// Folds only A to Z, so the result does not depend on the locale and other bytes compare exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// The parts are views into the text, which must outlive them. Empty parts are kept: "a;;b" gives
// three, and an empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t end = text.find(';');
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            return parts;
        text.remove_prefix(end + 1);
    }
}

std::string searchPath(QdLibraryLoader& loader)
{
    std::string path;
    // The 2 covers the ';' and a closing zero: on an empty path a part of 1,021 characters fits
    // and one of 1,022 does not. A part that does not fit is left out whole, so PATH, added as one
    // part, goes in entirely or not at all.
    auto add = [&](const std::string& part) {
        if (!part.empty() && path.size() + part.size() + 2 < kSearchPathLimit)
            path += part + ';';
    };
    add(loader.programDirectory());
    add(loader.systemDirectory());
    if (const char* variable = std::getenv("PATH"))
        add(variable);
    return path;
}

struct Found {
    std::string names;
    std::string paths;
    std::vector<std::string> seen;
};

// The directory must not be empty, because back() reads its last character; build() filters empty
// ones out.
void searchDirectory(QdLibraryLoader& loader, std::string directory, Found& found)
{
    if (directory.back() != '\\')
        directory += '\\';
    for (const std::string& file : loader.findFiles(directory + kPattern)) {
        const std::string name = file.substr(0, file.find('.'));
        bool listed = false;
        for (const std::string& known : found.seen)
            listed = listed || sameIgnoringCase(known, name);
        if (listed)
            continue;
        // Names and paths grow in step, so entry i of one belongs to entry i of the other;
        // _qdDevicePath relies on this.
        const char* separator = found.seen.empty() ? "" : ";";
        found.names += separator + name;
        found.paths += separator + directory + file;
        found.seen.push_back(name);
    }
}

bool build()
{
    QdLibraryLoader& loader = _qdLibraryLoader();
    Found found;
    const std::string path = searchPath(loader);
    // Every part added ends in ';', so the split yields an empty last part, which is skipped here.
    for (std::string_view directory : split(path))
        if (!directory.empty() && directory.size() <= kMaxDirectory)
            searchDirectory(loader, std::string(directory), found);
    const std::size_t bytes = found.names.size() + 1 + found.paths.size() + 1;
    // Allocated only once both strings are complete, so a bad_alloc during the search leaves the
    // cache null and the next call searches again. A search that finds nothing still caches two
    // empty strings.
    cache = static_cast<char*>(_qdAllocate(bytes));
    if (!cache)
        return false;
    std::memcpy(cache, found.names.c_str(), found.names.size() + 1);
    std::memcpy(cache + found.names.size() + 1, found.paths.c_str(), found.paths.size() + 1);
    return true;
}

}  // namespace

const char* _qdDeviceNames()
{
    if (cache)
        return cache;
    // The search's strings come from the standard allocator: its failure
    // stops here, not in the client.
    try {
        if (!build())
            return _qdSetError(QD_ERR_DEVICE_LIST), nullptr;
    } catch (const std::bad_alloc&) {
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    }
    return cache;
}

std::string _qdDevicePath(const char* name)
{
    const char* names = _qdDeviceNames();
    if (!names)
        return {};
    const std::vector<std::string_view> nameList = split(names);
    // The paths begin just past the zero that ends the names.
    const std::vector<std::string_view> pathList = split(names + std::strlen(names) + 1);
    // With no libraries found, both lists hold one empty part; the empty check keeps an empty name
    // from matching it.
    for (std::size_t i = 0; i < nameList.size() && i < pathList.size(); ++i)
        if (!nameList[i].empty() && sameIgnoringCase(nameList[i], name))
            return std::string(pathList[i]);
    return {};
}

// Pointers returned by _qdDeviceNames dangle after this; the null makes its next call search
// afresh.
void _qdFreeDeviceNameCache()
{
    if (cache)
        _qdFree(cache);
    cache = nullptr;
}

// The name must not be null; an empty one passes.
bool _qdIsPlainDeviceName(const char* name)
{
    const std::string_view text(name);
    return text.size() <= static_cast<std::size_t>(kQdMaxDeviceName) &&
           text.find_first_of("\\/:") == std::string_view::npos && text.find("..") == std::string_view::npos;
}
