// The COM server: exports, the class factory and self-registration.
#include <windows.h>

#include <olectl.h>

#include <cstdio>
#include <new>

#include "library.h"
#include "objects.h"
#include "settings.h"

namespace ambio::com {

namespace {

struct ClassEntry {
    const CLSID* clsid;
    const char* name;
    ClassKind kind;
};

// In registration order.
constexpr ClassEntry kClasses[] = {
    {&CLSID_Ambio20, "Ambio20 Class", ClassKind::Main},
    {&CLSID_AmbioCachedEmitter, "Ambio CachedEmitter Class", ClassKind::CachedEmitter},
    {&CLSID_AmbioStreamingEmitter, "Ambio StreamingEmitter Class", ClassKind::StreamingEmitter},
    {&CLSID_AmbioDirectListener, "Ambio DirectListener Class", ClassKind::DirectListener},
    {&CLSID_AmbioStreamingListener, "Ambio StreamingListener Class", ClassKind::StreamingListener},
};

// One factory class serves all five kinds; kind_ decides what CreateInstance makes. The count
// starts at zero, so whoever allocates a factory on the heap must AddRef it before handing it out.
class ClassFactory final : public IClassFactory {
public:
    explicit ClassFactory(ClassKind kind) : kind_(kind) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IClassFactory)
            return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // Kept in a local because refs_ no longer exists once the object has deleted itself.
        const LONG n = InterlockedDecrement(&refs_);
        if (n == 0)
            delete this;
        return static_cast<ULONG>(n);
    }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        IUnknown* object = nullptr;
        if (HRESULT hr = MakeObject(kind_, &object); FAILED(hr))
            return hr;
        // The object's own count goes 0 -> 1 -> back to what the caller holds.
        object->AddRef();
        // On success the caller's reference makes the count 2 and the Release below leaves 1. On
        // failure the count is still 1, so the same Release destroys the object and no other
        // clean-up is needed.
        const HRESULT hr = object->QueryInterface(iid, out);
        if (FAILED(hr))
            *out = nullptr;
        object->Release();
        return hr;
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        ServerLocked(lock != FALSE);
        return S_OK;
    }

private:
    LONG refs_ = 0;
    ClassKind kind_;
};

// Braced upper-case text of a class id, narrowed from UTF-16.
void ClassIdText(const CLSID& clsid, char (&text)[40])
{
    wchar_t wide[40] = {};
    // A braced class id takes 38 characters and a terminator, so 40 is enough. It holds only hex
    // digits, hyphens and braces, so keeping the low byte of each character loses nothing.
    StringFromGUID2(clsid, wide, 40);
    for (int i = 0; i < 40; ++i)
        text[i] = static_cast<char>(wide[i] & 0xFF);
}

// Creates the key when it is absent and writes one string value. A null valueName means the key's
// default value.
bool SetDefault(const char* subkey, const char* valueName, const char* value)
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return false;
    // The stored length counts the terminating zero, as REG_SZ data must: "Both" is written as 5
    // bytes.
    const LONG status = RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                                       static_cast<DWORD>(lstrlenA(value) + 1));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

HRESULT RegisterClass(const ClassEntry& entry, const char* path)
{
    char id[40];
    ClassIdText(*entry.clsid, id);
    char key[128], server[160];
    std::snprintf(key, sizeof key, "CLSID\\%s", id);
    std::snprintf(server, sizeof server, "CLSID\\%s\\InprocServer32", id);
    // The chain stops at the first write that fails. "Both" lets COM create the object directly in
    // the caller's apartment of either kind, so calls may come from several threads and the
    // objects must do their own locking.
    const bool ok = SetDefault(key, nullptr, entry.name) && SetDefault(server, nullptr, path) &&
                    SetDefault(server, "ThreadingModel", "Both");
    return ok ? S_OK : SELFREG_E_CLASS;
}

HRESULT UnregisterClass(const ClassEntry& entry)
{
    char id[40];
    ClassIdText(*entry.clsid, id);
    char key[128], server[160];
    std::snprintf(key, sizeof key, "CLSID\\%s", id);
    std::snprintf(server, sizeof server, "CLSID\\%s\\InProcServer32", id);
    // The inner key goes first, because RegDeleteKeyA refuses a key that still has subkeys.
    // Registry key names ignore case, so this spelling finds the key that RegisterClass made.
    if (RegDeleteKeyA(HKEY_CLASSES_ROOT, server) != ERROR_SUCCESS ||
        RegDeleteKeyA(HKEY_CLASSES_ROOT, key) != ERROR_SUCCESS)
        return SELFREG_E_CLASS;
    return S_OK;
}

}  // namespace

HRESULT MakeObject(ClassKind kind, IUnknown** object)
{
    *object = nullptr;
    switch (kind) {
    case ClassKind::Main: return MakeMainObject(object);
    case ClassKind::StreamingEmitter: return MakeStreamingEmitter(object);
    case ClassKind::StreamingListener: return MakeStreamingListener(object);
    case ClassKind::DirectListener: return MakeDirectListener(object);
    case ClassKind::CachedEmitter: return MakeCachedEmitter(object);
    }
    // Reached only with a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new kind is left out.
    return E_NOTIMPL;
}

}  // namespace ambio::com

using namespace ambio::com;

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    for (const ClassEntry& entry : kClasses) {
        if (clsid != *entry.clsid)
            continue;
        // Checked before the factory is allocated, so a refused interface leaves nothing to free.
        if (iid != IID_IUnknown && iid != IID_IClassFactory)
            return E_NOINTERFACE;
        auto* factory = new (std::nothrow) ClassFactory(entry.kind);
        if (!factory)
            return E_OUTOFMEMORY;
        factory->AddRef();
        *out = static_cast<IClassFactory*>(factory);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow()
{
    // S_FALSE keeps the library loaded while a server lock or an object remains; unloading then
    // would remove code that live interface pointers still call.
    return ServerLockCount() != 0 || ObjectCount() != 0 ? S_FALSE : S_OK;
}

STDAPI DllRegisterServer()
{
    char path[MAX_PATH + 1] = {};
    GetModuleFileNameA(Module(), path, MAX_PATH);
    HRESULT result = S_OK;
    // A class that fails does not stop the others from being registered.
    for (const ClassEntry& entry : kClasses) {
        const HRESULT hr = RegisterClass(entry, path);
        if (SUCCEEDED(result) && FAILED(hr))
            result = hr;  // the first failure is the one reported
    }
    char deviceType[ambio::kSettingsTextBytes], toolPath[ambio::kSettingsTextBytes];
    std::uint32_t buffers, peripheral, bufferSize, debugLevel;
    ambio::ReadOutputSettings(deviceType, &buffers, &peripheral, &bufferSize, toolPath, &debugLevel);
    ambio::WriteRegistryDefaults(Processor().family, Processor().clockMHz);
    return result;
}

STDAPI DllUnregisterServer()
{
    HRESULT result = S_OK;
    for (const ClassEntry& entry : kClasses)
        result = UnregisterClass(entry);
    if (RegDeleteKeyA(HKEY_LOCAL_MACHINE, ambio::kSettingsKey) != ERROR_SUCCESS)
        return SELFREG_E_CLASS;
    return result;
}

STDAPI CreateAmbio(IUnknown* outer, REFIID iid, void** object)
{
    // A factory on the stack works here because CreateInstance leaves the factory's own count
    // alone; a matched AddRef and Release on it would reach zero and delete memory that was never
    // allocated.
    ClassFactory factory(ClassKind::Main);
    return factory.CreateInstance(outer, iid, object);
}
