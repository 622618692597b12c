// Win32 glue of the device search: the program's and the system folder, the
// wildcard file search and loading libraries by full path.
#include <windows.h>

#include "deviceloader.h"

namespace {

// Serves the device search on Windows. Folders are returned without a trailing backslash, and a
// failed call gives an empty string, an empty list or a null pointer, not an exception of its own.
class Win32LibraryLoader final : public QdLibraryLoader {
public:
    std::string programDirectory() override
    {
        char path[MAX_PATH];
        const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
        // A path that does not fit comes back cut to MAX_PATH characters, so that length counts as
        // failure too.
        if (length == 0 || length >= MAX_PATH)
            return {};
        const std::string file(path, length);
        const std::size_t cut = file.rfind('\\');
        // The backslash itself is dropped: "C:\app\view.exe" gives "C:\app".
        return cut == std::string::npos ? std::string() : file.substr(0, cut);
    }

    std::string systemDirectory() override
    {
        char path[MAX_PATH];
        const UINT length = GetSystemDirectoryA(path, MAX_PATH);
        return length == 0 || length >= MAX_PATH ? std::string() : std::string(path, length);
    }

    std::vector<std::string> findFiles(const std::string& pattern) override
    {
        std::vector<std::string> files;
        WIN32_FIND_DATAA data;
        HANDLE search = FindFirstFileA(pattern.c_str(), &data);
        if (search == INVALID_HANDLE_VALUE)
            return files;
        do {
            // A folder whose name happens to match the pattern is not a library and is skipped.
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                files.emplace_back(data.cFileName);
        } while (FindNextFileA(search, &data));
        FindClose(search);
        return files;
    }

    void* load(const std::string& path) override
    {
        // No error box for a library that cannot be loaded.
        const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
        // With this flag and a full path, the libraries that this one depends on are looked for
        // first in its own folder, not in the program's.
        HMODULE library = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        // The error mode belongs to the whole process, so the earlier value is put back whether or
        // not the load worked.
        SetErrorMode(previous);
        return library;
    }

    void* entry(void* library, const char* name) override
    {
        return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
    }

    void unload(void* library) override { FreeLibrary(static_cast<HMODULE>(library)); }
};

}  // namespace

QdLibraryLoader& _qdPlatformLibraryLoader()
{
    static Win32LibraryLoader loader;
    return loader;
}
