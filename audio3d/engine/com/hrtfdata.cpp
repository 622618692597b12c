// Loading of the HRTF data library.
#include "hrtfdata.h"

#include <cstring>

#include "settings.h"

namespace ambio::com {

namespace {

struct ResourceName {
    const char* name;
    WORD type;
};

constexpr ResourceName kResources[kHrtfResourceCount] = {
    {"MBASIS44", 102}, {"PBASIS44", 104}, {"MWT44", 103}, {"PWT44", 106}, {"PTABLE44", 105}, {"CONTROL", 107},
};

// A bare file name: the library is only ever taken from our own folder.
bool IsBareFileName(const char* name)
{
    return name[0] != '\0' && !std::strpbrk(name, "\\/:");
}

}  // namespace

void LoadHrtfData(HMODULE self, HrtfData* data)
{
    *data = HrtfData{};
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return;
    char* slash = std::strrchr(path, '\\');
    if (!slash)
        return;
    slash[1] = '\0';
    char name[kSettingsTextBytes] = {};
    ReadDataLibraryName(name);
    name[kSettingsTextBytes - 1] = '\0';
    if (!IsBareFileName(name) || std::strlen(path) + std::strlen(name) >= MAX_PATH)
        return;
    std::strcat(path, name);
    data->library = LoadLibraryA(path);
    if (!data->library)
        return;
    for (int i = 0; i < kHrtfResourceCount; ++i) {
        HRSRC found = FindResourceExA(data->library, MAKEINTRESOURCEA(kResources[i].type), kResources[i].name,
                                      MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
        HGLOBAL loaded = found ? LoadResource(data->library, found) : nullptr;
        data->resources[i] = loaded ? LockResource(loaded) : nullptr;
    }
}

void FreeHrtfData(HrtfData* data)
{
    if (data->library)
        FreeLibrary(data->library);
    *data = HrtfData{};
}

HrtfFilterFactory* MakeHrtfFactory(const HrtfData& data)
{
    // No head-related filter is built yet: the engine pans every source.
    (void)data;
    return nullptr;
}

}  // namespace ambio::com
