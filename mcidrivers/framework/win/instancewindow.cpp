// Instance windows and the playing instance (see instancewindow.h).
#include "instancewindow.h"

#include "waits.h"

namespace mci {

// The window's extra bytes end with the block pointer: a blockOffset of 8 reserves 16 bytes where
// LONG_PTR takes 8.
InstanceWindowClass::InstanceWindowClass(Shape shape, WNDPROC proc, HWND* playing)
    : shape_(shape),
      class_(shape.name, proc, shape.classExtra, shape.blockOffset + static_cast<int>(sizeof(LONG_PTR))),
      playing_(playing)
{
}

HWND InstanceWindowClass::CreateWindowFor(void* block) const
{
    // The block travels as the creation parameter; the instance window procedure stores it in the
    // extra bytes at WM_CREATE.
    return CreateWindowExA(0, shape_.name, "", WS_DISABLED, -10, -10, 1, 1, nullptr, nullptr, DriverModule(), block);
}

void* InstanceWindowClass::BlockOf(HWND window) const
{
    if (!IsWindow(window))
        return nullptr;
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char cls[64] = "";
    GetClassNameA(window, cls, sizeof cls);
    // The stored block is a pointer of the process that made it, so a window of another process or
    // class yields null instead of a foreign address.
    if (process != GetCurrentProcessId() || lstrcmpA(cls, shape_.name) != 0)
        return nullptr;
    return reinterpret_cast<void*>(GetWindowLongPtrA(window, shape_.blockOffset));
}

void InstanceWindowClass::DestroyWindowOf(HWND window)
{
    if (IsWindow(window))
        DestroyDetached(window, shape_.blockOffset);
    ClearPlaying(window);
}

void InstanceWindowClass::ClearPlaying(HWND window)
{
    // Clears the slot only while it still names this window; an instance that has started playing
    // since then stays recorded.
    InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(playing_), nullptr, window);
}

void InstanceWindowClass::StopOtherPlaying(HWND self)
{
    HWND other = *playing_;
    if (!other || other == self)
        return;
    if (!IsWindow(other)) {
        ClearPlaying(other);
        return;
    }
    // Bounded: a process that no longer answers does not hold this one.
    const DWORD start = GetTickCount();
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(other, mcifw::MSG_STOP_CLIP, 0, 0, SMTO_ABORTIFHUNG, mcifw::kStopOtherWaitMs, &ignored);
    // The other window's procedure clears the slot after stopping, which ends the loop. The time
    // is counted from before the message, so what the send took is taken off this wait.
    while (*playing_ == other && GetTickCount() - start < mcifw::kStopOtherWaitMs)
        Sleep(1);
}

}  // namespace mci
