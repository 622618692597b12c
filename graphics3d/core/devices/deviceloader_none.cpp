// Hosts without dynamic device libraries: the search finds nothing and no
// library loads, so only the null device (or a test's loader) is available.
#include "deviceloader.h"

namespace {

class NoLibraryLoader final : public QdLibraryLoader {
public:
    std::string programDirectory() override { return {}; }
    std::string systemDirectory() override { return {}; }
    std::vector<std::string> findFiles(const std::string&) override { return {}; }
    void* load(const std::string&) override { return nullptr; }
    void* entry(void*, const char*) override { return nullptr; }
    void unload(void*) override {}
};

}  // namespace

QdLibraryLoader& _qdPlatformLibraryLoader()
{
    static NoLibraryLoader loader;
    return loader;
}
