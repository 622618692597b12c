// A library loader that answers the device search with one library, the
// recording device linked into this program, and its entry.
#include "nativedevice.h"

#include <string>
#include <string_view>
#include <vector>

#include "device.h"
#include "devices/deviceloader.h"
#include "settings.h"

namespace qddl {
namespace {

// This name ties two answers together: programDirectory returns it, and findFiles matches search
// patterns that start with it and a backslash. Changing one without the other leaves the search
// empty.
constexpr const char* kFolder = "native";
constexpr const char* kName = "QDDLRecord";

int QDAPI openDevice(QdDevice* record)
{
    theDevice().fill(*record);
    Device::answerHandshake(*record);
    return 1;
}

// A null parameter is parsed as an empty string, which leaves the defaults as they are. Settings
// that fail to parse return null before configure runs, so the device keeps its earlier
// configuration.
QdDeviceOpenFunction QDAPI entry(const char* deviceParameter, int32_t, QdGlobals* globals)
{
    const auto settings = parseSettings(defaultSettings(Variant::recorder), deviceParameter ? deviceParameter : "");
    if (!settings)
        return nullptr;
    theDevice().configure(*settings, kName, globals);
    return openDevice;
}

class RecorderLoader final : public QdLibraryLoader {
public:
    std::string programDirectory() override { return kFolder; }
    std::string systemDirectory() override { return {}; }
    std::vector<std::string> findFiles(const std::string& pattern) override
    {
        // A pattern such as "native\*.dll" matches, while patterns for other folders give an empty
        // list, so the recorder is found in one place.
        if (pattern.rfind(std::string(kFolder) + "\\", 0) == 0)
            return {std::string(kName) + ".dll"};
        return {};
    }
    // The loader's own address serves as a non-null handle; entry and unload ignore it.
    void* load(const std::string&) override { return this; }
    void* entry(void*, const char* name) override
    {
        return std::string_view(name) == "_qddev" ? reinterpret_cast<void*>(&qddl::entry) : nullptr;
    }
    void unload(void*) override {}
};

}  // namespace

void registerNativeRecorder()
{
    // The library is handed the address, so the loader is static and outlives this call.
    static RecorderLoader loader;
    _qdSetLibraryLoader(&loader);
}

}  // namespace qddl
