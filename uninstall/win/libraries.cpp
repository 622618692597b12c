// Unregistration of the COM libraries. Loading the 3D-audio library runs its
// attach, which starts the companion tool when it is the first attach in the
// system and "Tray Enabled" is on; the running tool would keep AMBIOTOOL.EXE
// from being deleted. So the value is 0 while the libraries are loaded, and
// is put back as it was when the unregistration left the settings key.
#include "shell.h"

#include <optional>
#include <vector>

#include "uninstallnames.h"
#include "winhandles.h"

using namespace ambiounins;

namespace {

UniqueKey OpenSettings(REGSAM access)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAudioSettingsKey, 0, access, &key) != ERROR_SUCCESS)
        return UniqueKey();
    return UniqueKey(key);
}

class TrayToolHeldOff {
public:
    TrayToolHeldOff()
    {
        HKEY key = nullptr;
        DWORD disposition = 0;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kAudioSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, &disposition) != ERROR_SUCCESS)
            return;
        UniqueKey settings(key);
        createdKey_ = disposition == REG_CREATED_NEW_KEY;
        DWORD type = 0, size = 0;
        if (RegQueryValueExA(key, kTrayEnabledValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
            std::vector<BYTE> data(size);
            if (RegQueryValueExA(key, kTrayEnabledValue, nullptr, &type, data.data(), &size) == ERROR_SUCCESS)
                before_ = Value{type, std::move(data)};
        }
        const DWORD off = 0;
        held_ = RegSetValueExA(key, kTrayEnabledValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off),
                               sizeof off) == ERROR_SUCCESS;
    }
    TrayToolHeldOff(const TrayToolHeldOff&) = delete;
    TrayToolHeldOff& operator=(const TrayToolHeldOff&) = delete;

    ~TrayToolHeldOff()
    {
        if (!held_)
            return;
        // Gone with the unregistration: nothing to put back.
        UniqueKey settings = OpenSettings(KEY_QUERY_VALUE | KEY_SET_VALUE);
        if (!settings)
            return;
        if (before_) {
            RegSetValueExA(settings.get(), kTrayEnabledValue, 0, before_->type, before_->data.data(),
                           static_cast<DWORD>(before_->data.size()));
            return;
        }
        RegDeleteValueA(settings.get(), kTrayEnabledValue);
        DWORD subkeys = 0, values = 0;
        if (createdKey_ &&
            RegQueryInfoKeyA(settings.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
            subkeys == 0 && values == 0) {
            settings.reset();
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, kAudioSettingsKey);
        }
    }

private:
    struct Value {
        DWORD type;
        std::vector<BYTE> data;
    };
    bool held_ = false;
    bool createdKey_ = false;
    std::optional<Value> before_;
};

void Unregister(const std::string& path)
{
    // A missing library is skipped without a message.
    const UINT errorMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    UniqueLibrary library(LoadLibraryA(path.c_str()));
    SetErrorMode(errorMode);
    if (!library)
        return;
    using Export = HRESULT(WINAPI*)();
    if (auto unregister = reinterpret_cast<Export>(
            reinterpret_cast<void*>(GetProcAddress(library.get(), "DllUnregisterServer"))))
        unregister();
}

}  // namespace

void UnregisterComLibraries(const std::vector<std::string>& paths)
{
    TrayToolHeldOff tool;
    for (const std::string& path : paths)
        Unregister(path);
}
