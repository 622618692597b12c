// Reference counting shared by the library's objects: every AddRef and
// Release also moves the library's object count behind DllCanUnloadNow.
#pragma once

#include <windows.h>

#include "ambio.h"
#include "library.h"

namespace ambio::com {

template <typename Derived, typename Interface>
class CountedObject : public Interface {
public:
    ULONG STDMETHODCALLTYPE AddRef() override
    {
        ObjectAdded();
        return static_cast<ULONG>(InterlockedIncrement(&refs_));
    }
    // The object is destroyed outside the library lock.
    ULONG STDMETHODCALLTYPE Release() override
    {
        ObjectReleased();
        const LONG n = InterlockedDecrement(&refs_);
        if (n == 0)
            static_cast<Derived*>(this)->LastReleased();
        return static_cast<ULONG>(n);
    }

protected:
    CountedObject() = default;
    virtual ~CountedObject() = default;

    // What the last Release does; an object with a thread of its own hides it.
    void LastReleased() { delete static_cast<Derived*>(this); }

    // IUnknown or the one interface id.
    HRESULT QueryOne(REFIID iid, REFIID own, void** out)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != own)
            return E_NOINTERFACE;
        AddRef();
        *out = static_cast<Interface*>(this);
        return S_OK;
    }

private:
    LONG refs_ = 0;
};

// The record's size must be that of the caller's build, which is ours.
template <typename Record>
bool HasSize(const Record* record)
{
    return record && record->cbSize == sizeof(Record);
}

}  // namespace ambio::com
