// What the drivers' wait steps share: one pending message of each range
// (the sound device's notices, the driver's private messages...) taken and
// dispatched, so that a modal wait keeps the clip's own traffic moving.
#pragma once

#include <windows.h>

#include <span>

namespace mci {

struct MessageRange {
    UINT first;
    UINT last;
};

// Whether any range had a message.
inline bool DispatchOnePerRange(std::span<const MessageRange> ranges)
{
    bool found = false;
    for (const MessageRange& range : ranges) {
        MSG msg;
        if (PeekMessageA(&msg, nullptr, range.first, range.last, PM_REMOVE)) {
            DispatchMessageA(&msg);
            found = true;
        }
    }
    return found;
}

}  // namespace mci
