// Counted window classes (see hiddenwindow.h).
#include "hiddenwindow.h"

namespace mci {

bool SharedWindowClass::Acquire(HINSTANCE module)
{
    // The lock spans both the count and the registration, so a second thread cannot count itself
    // in before the class exists.
    std::lock_guard<std::mutex> hold(lock_);
    if (users_++ > 0)
        return true;
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc_;
    wc.cbClsExtra = classExtra_;
    wc.cbWndExtra = windowExtra_;
    wc.hInstance = module;
    wc.lpszClassName = name_;
    if (RegisterClassA(&wc) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS)
        return true;
    // A caller that failed is not counted, so the next Acquire tries to register again.
    users_ = 0;
    return false;
}

void SharedWindowClass::Release(HINSTANCE module)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (users_ > 0 && --users_ == 0)
        UnregisterClassA(name_, module);
}

}  // namespace mci
