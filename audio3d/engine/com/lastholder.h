// "The last holder frees": an object shared by the side that made it and the
// threads that work for it. Each holder lets go once; the last one destroys
// the object on whatever thread it runs. A thread started through
// StartHeldThread holds the object and this library until it ends, so it may
// run on past the object's last Release and the client's FreeLibrary.
#pragma once

#include <windows.h>

#include "library.h"

namespace ambio::com {

template <typename T>
class LastHolderFrees {
public:
    void Hold() { InterlockedIncrement(&holders_); }
    void LetGo()
    {
        if (InterlockedDecrement(&holders_) == 0)
            delete static_cast<T*>(this);
    }

protected:
    LastHolderFrees() = default;
    ~LastHolderFrees() = default;

private:
    LONG holders_ = 1;  // whoever made the object
};

namespace detail {

template <typename T, void (*Work)(T&)>
DWORD WINAPI HeldThreadMain(void* p)
{
    auto* object = static_cast<T*>(p);
    Work(*object);
    object->LetGo();
    FreeLibraryAndExitThread(Module(), 0);
}

}  // namespace detail

// Runs Work(*object) on a new thread (CreateThread's flags) that holds the
// object and this library; null, with nothing held, when none could start.
template <typename T, void (*Work)(T&)>
HANDLE StartHeldThread(T* object, DWORD flags = 0)
{
    HMODULE pinned = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCSTR>(&detail::HeldThreadMain<T, Work>), &pinned))
        return nullptr;
    object->Hold();
    HANDLE thread = CreateThread(nullptr, 0, &detail::HeldThreadMain<T, Work>, object, flags, nullptr);
    if (!thread) {
        object->LetGo();  // never the last: the caller still holds it
        FreeLibrary(pinned);
    }
    return thread;
}

// The maker's side of the end: waits up to ms for the thread (which may be
// held up, and then finishes the object itself), then lets go.
template <typename T>
void LetGoAfterThread(T* object, HANDLE thread, DWORD ms)
{
    if (thread)
        WaitForSingleObject(thread, ms);
    object->LetGo();
}

}  // namespace ambio::com
