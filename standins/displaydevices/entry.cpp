// The entry of every stand-in device library ("_qddev") and the variant's
// part in the handshake. QDDL_VARIANT and QDDL_NAME come from the build.
#include <windows.h>

#include "device.h"
#include "settings.h"

namespace {

constexpr qddl::Variant kVariant = qddl::Variant::QDDL_VARIANT;
constexpr const char* kName = QDDL_NAME;

// A closed device leaves its name in the process environment, so that a test
// can tell a close happened after the library is gone.
void markClosed() { SetEnvironmentVariableA("QDDL_CLOSED", kName); }

int QDAPI openDevice(QdDevice* record)
{
    qddl::Device& device = qddl::theDevice();
    device.fill(*record);
    switch (kVariant) {
    case qddl::Variant::silent:
        break;
    case qddl::Variant::ownVersion:
        record->version = 0x0213u << 16 | (record->version & 0xFFFF);
        break;
    default:
        qddl::Device::answerHandshake(*record);
        break;
    }
    return 1;
}

}  // namespace

extern "C" QdDeviceOpenFunction QDAPI _qddev(const char* deviceParameter, int32_t, QdGlobals* globals)
{
    if (kVariant == qddl::Variant::nullEntry)
        return nullptr;
    const auto settings =
        qddl::parseSettings(qddl::defaultSettings(kVariant), deviceParameter ? deviceParameter : "");
    if (!settings)
        return nullptr;
    qddl::Device& device = qddl::theDevice();
    device.configure(*settings, kName, globals);
    device.onClose = markClosed;
    return openDevice;
}
