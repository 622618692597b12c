// What the drivers' wait steps share: one pending message of each range
// (the sound device's notices, the driver's private messages...) taken and
// dispatched, so that a modal wait keeps the clip's own traffic moving; and
// the quit that such a take may meet, left for the thread's own loop.
#pragma once

#include <windows.h>

#include <span>

namespace mci {

struct MessageRange {
    UINT first;
    UINT last;
};

// Takes a message of `window` in first..last; false when there is none. A
// take returns the thread's quit whatever the filter: it is posted again
// (with its exit code) for the loop it belongs to, and counts as none.
inline bool TakeMessage(MSG& msg, HWND window, UINT first, UINT last)
{
    if (!PeekMessageA(&msg, window, first, last, PM_REMOVE))
        return false;
    if (msg.message != WM_QUIT)
        return true;
    PostQuitMessage(static_cast<int>(msg.wParam));
    return false;
}

// Whether any range had a message.
inline bool DispatchOnePerRange(std::span<const MessageRange> ranges)
{
    bool found = false;
    for (const MessageRange& range : ranges) {
        MSG msg;
        if (TakeMessage(msg, nullptr, range.first, range.last)) {
            DispatchMessageA(&msg);
            found = true;
        }
    }
    return found;
}

}  // namespace mci
