// The tooltip of every control in the process, driven by polling from the
// controls' timers, and the messages a window answers to be a tool.
#pragma once

#include <windows.h>

namespace tqctl {

// lParam: a point in the tool's client coordinates; result: tip text or 0.
inline constexpr UINT kToolGetText = 1129;
// lParam: the last and the current cursor positions; result non-zero when
// the tip must be shown anew.
inline constexpr UINT kToolMoved = 1130;
// The tooltip text request of WM_NOTIFY.
inline constexpr int kNotifyNeedText = -520;

bool initToolTips(UINT delay, HINSTANCE module);
void freeToolTips();
void pollToolTip(DWORD tick, HWND control);
void hideToolTip();

// The tip window (for tests and hosts that look for it), or NULL.
HWND toolTipWindow();

}  // namespace tqctl
