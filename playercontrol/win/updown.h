// The volume up-down control: its own window class, a plus and a minus half
// that step a position while held, notifying the parent by WM_VSCROLL.
#pragma once

#include <windows.h>

namespace tqctl {

inline constexpr UINT kUpDownSetRange = 1125;  // lParam: minimum low, maximum high
inline constexpr UINT kUpDownGetRange = 1126;  // maximum low, minimum high
inline constexpr UINT kUpDownSetPos = 1127;
inline constexpr UINT kUpDownGetPos = 1128;
inline constexpr UINT kUpDownRepeatMs = 140;

bool registerUpDownClass(HINSTANCE instance);
void unregisterUpDownClass(HINSTANCE instance);

}  // namespace tqctl
