// Loading of the HRTF data library.
#include "hrtflibrary.h"

#include <cstring>

#include "hrtffilter.h"
#include "settings.h"

namespace ambio::com {

namespace {

// A bare file name: the library is only ever taken from our own folder.
bool IsBareFileName(const char* name)
{
    return name[0] != '\0' && !std::strpbrk(name, "\\/:");
}

// Gives an empty blob when the resource is missing or cannot be loaded. The bytes are not copied:
// they lie in the module's own image and last only while the library stays loaded.
HrtfBlob LoadResourceBlob(HMODULE library, const HrtfResourceName& name)
{
    HRSRC found = FindResourceExA(library, MAKEINTRESOURCEA(name.type), name.name,
                                  MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    if (!found)
        return {};
    HGLOBAL loaded = LoadResource(library, found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes)
        return {};
    return {bytes, SizeofResource(library, found)};
}

}  // namespace

void LoadHrtfLibrary(HMODULE self, HrtfLibrary* data)
{
    *data = HrtfLibrary{};
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
    // A path too long for the buffer is cut short and reported as the full buffer size, so a
    // length of MAX_PATH counts as failure.
    if (length == 0 || length >= MAX_PATH)
        return;
    char* slash = std::strrchr(path, '\\');
    if (!slash)
        return;
    slash[1] = '\0';
    char name[kSettingsTextBytes] = {};
    ReadDataLibraryName(name);
    name[kSettingsTextBytes - 1] = '\0';
    // Leaves room for the terminator that strcat writes: with MAX_PATH at 260, folder and name
    // together may have at most 259 characters.
    if (!IsBareFileName(name) || std::strlen(path) + std::strlen(name) >= MAX_PATH)
        return;
    std::strcat(path, name);
    data->library = LoadLibraryA(path);
    if (!data->library)
        return;
    for (int i = 0; i < kHrtfBlobCount; ++i)
        data->resources[i] = LoadResourceBlob(data->library, kHrtfResourceNames[i]);
}

void FreeHrtfLibrary(HrtfLibrary* data)
{
    if (data->library)
        FreeLibrary(data->library);
    *data = HrtfLibrary{};
}

HrtfFilterFactory* MakeHrtfFactory(const HrtfLibrary& data)
{
    if (!data.library)
        return nullptr;
    // Ownership passes to the caller as a plain pointer. The factory is made over blobs that point
    // into the library, so FreeHrtfLibrary must come after its last use.
    return ambio::MakeHrtfFilterFactory(data.resources).release();
}

}  // namespace ambio::com
