// Unregistration of the COM libraries. Loading the 3D-audio library runs its
// attach, which starts the companion tool when it is the first attach in the
// system and "Tray Enabled" is on; the running tool would keep AMBIOTOOL.EXE
// from being deleted. So the value is 0 while the libraries are loaded, and
// is put back as it was when the unregistration left the settings key; the
// keys that holding it made are taken away again.
#include "shell.h"

#include <optional>
#include <string>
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

// The keys of `path` from the root down: "A", "A\\B", "A\\B\\C".
std::vector<std::string> KeyChain(const std::string& path)
{
    std::vector<std::string> chain;
    for (size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 1))
        chain.push_back(path.substr(0, at));
    chain.push_back(path);
    return chain;
}

bool KeyIsThere(const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

bool KeyIsEmpty(const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    UniqueKey held(key);
    DWORD subkeys = 0, values = 0;
    return RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                            nullptr, nullptr) == ERROR_SUCCESS &&
           subkeys == 0 && values == 0;
}

class TrayToolHeldOff {
public:
    TrayToolHeldOff()
    {
        // Creating the settings key creates its missing parents too: remember
        // which, so that they go again.
        for (const std::string& key : KeyChain(kAudioSettingsKey))
            if (!KeyIsThere(key))
                created_.push_back(key);
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kAudioSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
            RemoveCreatedKeys();
            return;
        }
        UniqueKey settings(key);
        DWORD type = 0, size = 0;
        if (RegQueryValueExA(key, kTrayEnabledValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
            std::vector<BYTE> data(size);
            if (RegQueryValueExA(key, kTrayEnabledValue, nullptr, &type, data.data(), &size) == ERROR_SUCCESS)
                before_ = Value{type, std::move(data)};
        }
        const DWORD off = 0;
        held_ = RegSetValueExA(key, kTrayEnabledValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off),
                               sizeof off) == ERROR_SUCCESS;
        if (!held_) {
            settings.reset();
            RemoveCreatedKeys();
        }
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
        if (before_)
            RegSetValueExA(settings.get(), kTrayEnabledValue, 0, before_->type, before_->data.data(),
                           static_cast<DWORD>(before_->data.size()));
        else
            RegDeleteValueA(settings.get(), kTrayEnabledValue);
        settings.reset();
        RemoveCreatedKeys();
    }

private:
    struct Value {
        DWORD type;
        std::vector<BYTE> data;
    };

    // Deepest first, while they hold nothing that came since.
    void RemoveCreatedKeys()
    {
        for (auto key = created_.rbegin(); key != created_.rend() && KeyIsEmpty(*key); ++key)
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, key->c_str());
    }

    bool held_ = false;
    std::vector<std::string> created_;  // parents first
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
