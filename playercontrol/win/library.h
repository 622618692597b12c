// Process-wide state of the control library: its module and the host's
// instance, the button images, the mask device contexts with their lock,
// the checkerboard brush and the one MCI window that plays in the process.
#pragma once

#include <windows.h>

#include <array>
#include <mutex>

namespace tqctl {

inline constexpr int kBusyFrames = 6;

struct LibraryState {
    HINSTANCE module = nullptr;
    HINSTANCE host = nullptr;
    int attachCount = 0;
    HBITMAP play = nullptr, stop = nullptr, options = nullptr, pause = nullptr;
    std::array<HBITMAP, kBusyFrames> busy{};
    HWND playingMci = nullptr;  // the MCI window of the control that plays
};
LibraryState& library();

// Drawing through the mask contexts holds this lock.
struct MaskContexts {
    HDC color = nullptr;
    HDC mask = nullptr;  // holds a 240 x 220 one-bit bitmap
};
std::mutex& maskLock();
const MaskContexts& maskContexts();

// The 8 x 8 checkerboard of face and highlight, rebuilt when the system
// colours it was made from changed.
HBRUSH checkerBrush();

}  // namespace tqctl
