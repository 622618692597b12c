// A kernel handle closed when its owner goes.
#pragma once

#include <windows.h>

namespace ambio::com {

class Handle {
public:
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    HANDLE get() const { return h_; }
    void reset(HANDLE next = nullptr)
    {
        if (h_)
            CloseHandle(h_);
        h_ = next;
    }

    // Forgets the handle without closing it.
    void release() { h_ = nullptr; }

private:
    HANDLE h_ = nullptr;
};

}  // namespace ambio::com
