// The up-down control's window procedure and drawing (see updown.h). A
// press in the lower half raises the position, in the upper half lowers
// it: the control reads the rest position as the neutral one.
#include "updown.h"

#include <algorithm>
#include <memory>

#include <commctrl.h>

#include "paint.h"
#include "tooltip.h"
#include "tqctl32.h"

namespace tqctl {
namespace {

// Draws and runs a button of two halves that moves a position within a range and reports each step
// to its parent as WM_VSCROLL. upDownProc keeps one UpDownControl per window in the window's extra
// bytes. A button press goes to press, which steps once and starts the repeat timer for further
// steps; button up, a cancelled mode or lost capture goes to release, which sends SB_ENDSCROLL.
// The parent may destroy the control from its answer, so notifyParent and step return false then,
// and the object must not be touched after that.
constexpr UINT_PTR kRepeatTimer = 1234;
constexpr COLORREF kGlyphColor = 0x800000;  // navy
constexpr int kGlyphWidth = 6;
constexpr int kGlyphThickness = 2;

enum class Half { None, Upper, Lower };

struct UpDownControl {
    HWND window = nullptr;
    bool stepUp = false;   // direction of the last press
    int id = 1;
    bool greyed = false;
    Half pressed = Half::None;
    short position = 0;
    short maximum = 100;
    short minimum = -100;
};

// Null before WM_CREATE has stored the object and after WM_DESTROY has cleared it.
UpDownControl* objectOf(HWND window)
{
    return reinterpret_cast<UpDownControl*>(GetWindowLongPtrA(window, 0));
}

RECT halfRect(HWND window, Half half)
{
    RECT r;
    GetClientRect(window, &r);
    // The upper half gets the odd row: at height 21 the middle is 10, so it covers rows 0 to 10
    // and the lower half rows 11 to 20. The test in press must split at the same row.
    const int middle = (r.bottom - 1) / 2;
    if (half == Half::Upper)
        r.bottom = middle + 1;
    else
        r.top = middle + 1;
    return r;
}

// False when the parent destroyed the up-down meanwhile (its object is
// then gone too).
bool notifyParent(UpDownControl& u, int code)
{
    // Read first, since `u` may be freed when the message returns. The position travels as 16
    // bits, so -5 arrives as 65531 and the parent must read it as a signed short.
    HWND window = u.window;
    SendMessageA(GetParent(window), WM_VSCROLL, MAKEWPARAM(code, static_cast<WORD>(u.position)),
                 reinterpret_cast<LPARAM>(window));
    return IsWindow(window) && objectOf(window) == &u;
}

bool step(UpDownControl& u)
{
    // `stepUp` stands for the upper half, which lowers the position. A step past a limit stays on
    // it, so -100 remains -100 with the default range, and the parent is told all the same.
    if (u.stepUp)
        u.position = std::max<short>(u.minimum, u.position - 1);
    else
        u.position = std::min<short>(u.maximum, u.position + 1);
    return notifyParent(u, SB_THUMBPOSITION);
}

void drawHalf(HDC dc, const UpDownControl& u, Half half)
{
    RECT r = halfRect(u.window, half);
    // A pressed half swaps dark and light edges to look sunken, and its glyph moves one pixel
    // right and down.
    const bool down = u.pressed == half;
    fillRect(dc, r, GetSysColor(COLOR_BTNFACE));
    if (down) {
        frameRect(dc, r, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
    } else {
        frameRect(dc, r, GetSysColor(COLOR_BTNHIGHLIGHT), RGB(0, 0, 0));
        RECT inner{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
        frameRect(dc, inner, GetSysColor(COLOR_BTNFACE), GetSysColor(COLOR_BTNSHADOW));
    }
    const int shift = down ? 1 : 0;
    const int cx = (r.left + r.right) / 2 + shift, cy = (r.top + r.bottom) / 2 + shift;
    const COLORREF glyph = u.greyed ? GetSysColor(COLOR_BTNSHADOW) : kGlyphColor;
    const COLORREF carve = GetSysColor(COLOR_BTNHIGHLIGHT);
    const int left = cx - kGlyphWidth / 2, top = cy - kGlyphThickness / 2;
    // The carved look: highlight pixels one further down and right.
    fillRect(dc, {left + 1, top + 1, left + kGlyphWidth + 1, top + kGlyphThickness + 1}, carve);
    fillRect(dc, {left, top, left + kGlyphWidth, top + kGlyphThickness}, glyph);
    if (half == Half::Upper) {
        const int vl = cx - kGlyphThickness / 2, vt = cy - kGlyphWidth / 2;
        fillRect(dc, {vl + 1, vt + 1, vl + kGlyphThickness + 1, vt + kGlyphWidth + 1}, carve);
        fillRect(dc, {vl, vt, vl + kGlyphThickness, vt + kGlyphWidth}, glyph);
        // The upright bar's highlight has just covered part of the level bar, so the level bar is
        // drawn again to complete the plus sign.
        fillRect(dc, {left, top, left + kGlyphWidth, top + kGlyphThickness}, glyph);
    }
}

void press(UpDownControl& u, int y)
{
    SetTimer(u.window, kRepeatTimer, kUpDownRepeatMs, nullptr);
    hideToolTip();
    RECT r;
    GetClientRect(u.window, &r);
    u.pressed = y > (r.bottom - 1) / 2 ? Half::Lower : Half::Upper;
    u.stepUp = u.pressed == Half::Upper;
    // The first step comes at once, not after a timer period. If the parent destroyed the control
    // here, its timer went with it and no capture has been taken yet.
    if (!step(u))
        return;
    const RECT half = halfRect(u.window, u.pressed);
    InvalidateRect(u.window, &half, FALSE);
    // With the capture held, the button's release reaches this window even when the cursor has
    // left it.
    SetCapture(u.window);
}

// The end of a press: the button came up, or the mouse was taken away (by
// another window's capture or by the system cancelling the mode).
void release(UpDownControl& u)
{
    // Releasing the capture below sends WM_CAPTURECHANGED, which leads back here; `pressed` is
    // already None by then, so the parent gets one SB_ENDSCROLL per press.
    if (u.pressed == Half::None)
        return;
    KillTimer(u.window, kRepeatTimer);
    u.pressed = Half::None;
    InvalidateRect(u.window, nullptr, FALSE);
    HWND window = u.window;
    if (!notifyParent(u, SB_ENDSCROLL))
        return;
    if (GetCapture() == window)
        ReleaseCapture();
}

// The tip text from the parent's answer to the tooltip request.
LRESULT toolText(HWND window)
{
    // Static because the caller reads the text after this returns; the next loaded text overwrites
    // it. It holds 80 characters and the terminator.
    static char loaded[81];
    NMTTDISPINFOA info{};
    info.hdr.hwndFrom = window;
    info.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(window));
    info.hdr.code = static_cast<UINT>(kNotifyNeedText);
    SendMessageA(GetParent(window), WM_NOTIFY, info.hdr.idFrom, reinterpret_cast<LPARAM>(&info));
    // The parent may answer with a string resource id and its module, or with a pointer to text.
    // No answer leaves the pointer null, and then no tip is shown.
    if (info.hinst && IS_INTRESOURCE(info.lpszText)) {
        LoadStringA(info.hinst, static_cast<UINT>(reinterpret_cast<UINT_PTR>(info.lpszText)), loaded, sizeof loaded);
        return reinterpret_cast<LRESULT>(loaded);
    }
    return reinterpret_cast<LRESULT>(info.lpszText);
}

LRESULT CALLBACK upDownProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    UpDownControl* u = objectOf(window);
    switch (message) {
    case WM_CREATE: {
        auto object = std::make_unique<UpDownControl>();
        object->window = window;
        // From here the window owns the object, and WM_DESTROY deletes it.
        SetWindowLongPtrA(window, 0, reinterpret_cast<LONG_PTR>(object.release()));
        return 0;
    }
    case WM_DESTROY:
        // Cleared before the delete, so later messages such as WM_NCDESTROY get the default
        // handling.
        SetWindowLongPtrA(window, 0, 0);
        delete u;
        return 0;
    }
    if (!u)
        return DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
    case WM_ENABLE: u->greyed = !wParam; InvalidateRect(window, nullptr, FALSE); return 0;
    // Claims the background is erased: the two halves together paint the whole client area, and
    // erasing first would only flicker.
    case WM_ERASEBKGND: return 1;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: {
        POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        // The parent gets the right click in its own client coordinates, as if it had been clicked
        // itself.
        MapWindowPoints(window, GetParent(window), &p, 1);
        return SendMessageA(GetParent(window), message, wParam, MAKELPARAM(p.x, p.y));
    }
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR: return 0;
    case WM_LBUTTONDOWN: press(*u, static_cast<short>(HIWORD(lParam))); return 0;
    case WM_TIMER:
        // Stopping a timer doesn't remove a WM_TIMER already queued, so a late one must not step
        // after the release.
        if (wParam == kRepeatTimer && u->pressed != Half::None)
            step(*u);
        return 0;
    case WM_LBUTTONUP:
    case WM_CANCELMODE:
        release(*u);
        return 0;
    case WM_CAPTURECHANGED:
        if (reinterpret_cast<HWND>(lParam) != window)
            release(*u);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        drawHalf(dc, *u, Half::Upper);
        drawHalf(dc, *u, Half::Lower);
        EndPaint(window, &ps);
        return 0;
    }
    case kUpDownSetRange:
        u->minimum = static_cast<short>(LOWORD(lParam));
        u->maximum = static_cast<short>(HIWORD(lParam));
        // A new range also moves the position to its middle, 0 for -100 to 100 or 50 for 0 to 100,
        // without telling the parent.
        u->position = static_cast<short>((u->minimum + u->maximum) / 2);
        return 0;
    case kUpDownGetRange: return MAKELONG(static_cast<WORD>(u->maximum), static_cast<WORD>(u->minimum));
    // Stored without a range check or a message to the parent; the next step brings it back within
    // the limit it moves towards.
    case kUpDownSetPos: u->position = static_cast<short>(LOWORD(lParam)); return 0;
    case kUpDownGetPos: return u->position;
    case kToolGetText: return toolText(window);
    // Zero keeps the tip as it is while the cursor moves within the control.
    case kToolMoved: return 0;
    default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace

bool registerUpDownClass(HINSTANCE instance)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = upDownProc;
    // Room for the object pointer that objectOf reads at offset 0.
    wc.cbWndExtra = sizeof(LONG_PTR);
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = TQAC_UPDOWN_CLASS_NAME;
    return RegisterClassA(&wc) != 0;
}

void unregisterUpDownClass(HINSTANCE instance)
{
    UnregisterClassA(TQAC_UPDOWN_CLASS_NAME, instance);
}

}  // namespace tqctl
