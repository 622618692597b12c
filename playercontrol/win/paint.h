// The two drawing primitives every piece of the control uses.
#pragma once

#include <windows.h>

namespace tqctl {

// A rectangle filled by an opaque text output without text.
inline void fillRect(HDC dc, const RECT& r, COLORREF color)
{
    const COLORREF old = SetBkColor(dc, color);
    ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
    SetBkColor(dc, old);
}

// What a window just drew goes to the display now, not at the thread's next
// idle moment (a busy host may not have one for a while): a wait for
// messages that returns at once, dispatching nothing.
inline void showOnScreenNow()
{
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT);
}

// Top and left in the first colour, bottom and right in the second.
inline void frameRect(HDC dc, const RECT& r, COLORREF topLeft, COLORREF bottomRight)
{
    fillRect(dc, {r.left, r.top, r.right - 1, r.top + 1}, topLeft);
    fillRect(dc, {r.left, r.top, r.left + 1, r.bottom - 1}, topLeft);
    fillRect(dc, {r.left, r.bottom - 1, r.right, r.bottom}, bottomRight);
    fillRect(dc, {r.right - 1, r.top, r.right, r.bottom}, bottomRight);
}

}  // namespace tqctl
