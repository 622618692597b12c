// The hidden windows through which the drivers' objects (instances,
// controllers, tasks, players) receive messages: a window class that lives
// from its first user to its last, and the object a window was made for,
// kept in the window's extra bytes.
#pragma once

#include <windows.h>

#include <mutex>

namespace mci {

class SharedWindowClass {
public:
    SharedWindowClass(const char* name, WNDPROC proc, int classExtra, int windowExtra)
        : name_(name), proc_(proc), classExtra_(classExtra), windowExtra_(windowExtra)
    {
    }
    SharedWindowClass(const SharedWindowClass&) = delete;
    SharedWindowClass& operator=(const SharedWindowClass&) = delete;

    // The first user registers the class; false when it could not be (the
    // caller is then no user).
    bool Acquire(HINSTANCE module);
    // The last user unregisters it.
    void Release(HINSTANCE module);
    const char* Name() const { return name_; }

private:
    const char* name_;
    WNDPROC proc_;
    int classExtra_;
    int windowExtra_;
    std::mutex lock_;
    int users_ = 0;
};

// The object handed to CreateWindowEx, kept at WM_CREATE at `offset` in the
// window's extra bytes and read back for every later message (null before
// WM_CREATE and once detached).
template <class T>
T* WindowObject(HWND window, UINT message, LPARAM lParam, int offset = 0)
{
    if (message == WM_CREATE)
        SetWindowLongPtrA(window, offset,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams));
    return reinterpret_cast<T*>(GetWindowLongPtrA(window, offset));
}

// Forgets the window's object, so that messages still on their way find
// none, and destroys the window.
inline void DestroyDetached(HWND window, int offset = 0)
{
    SetWindowLongPtrA(window, offset, 0);
    DestroyWindow(window);
}

}  // namespace mci
