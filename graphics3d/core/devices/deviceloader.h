// Where display-device libraries come from: the platform's folders, wildcard
// file search and dynamic loading behind one small interface, so that the
// search, scoring and opening logic is the same everywhere and testable.
#pragma once

#include <string>
#include <vector>

class QdLibraryLoader {
public:
    virtual ~QdLibraryLoader() = default;
    // The folder of the running program and the system folder ("" if none).
    virtual std::string programDirectory() = 0;
    virtual std::string systemDirectory() = 0;
    // File names (without folder) that match a wildcard pattern.
    virtual std::vector<std::string> findFiles(const std::string& pattern) = 0;
    // A loaded library, or NULL.
    virtual void* load(const std::string& path) = 0;
    virtual void* entry(void* library, const char* name) = 0;
    virtual void unload(void* library) = 0;
};

// The platform's loader (one implementation per platform).
QdLibraryLoader& _qdPlatformLibraryLoader();
// The loader in use; tests may put their own in place (NULL restores the
// platform's).
QdLibraryLoader& _qdLibraryLoader();
void _qdSetLibraryLoader(QdLibraryLoader* loader);
