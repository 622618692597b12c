// Bitmap buttons: a record attached to the button as a window property,
// a subclass that keeps its state bits, and the drawing through the shared
// mask contexts (copied when enabled, embossed when disabled, checkerboard
// when checked).
#include "bitmapbutton.h"

#include <mutex>

#include "library.h"
#include "paint.h"
#include "tooltip.h"

namespace tqctl {
namespace {

// Draws owner-drawn buttons from a bitmap and keeps their look in a per-window record.
// setButtonBitmap attaches that record as a window property and subclasses the button, or updates
// the record already there. The subclass turns enable and check messages into state bits and
// invalidates the button when a bit changes; drawBitmapButton then folds the draw item's pressed
// and enabled state into the same bits and paints frame and image. The record lives until
// WM_DESTROY, where the subclass frees it.
constexpr char kProperty[] = "BrevikButtonData";
constexpr int kCellWidth = 16;
constexpr DWORD kRopEmboss = 0xB8074A;  // PSDPxax: brush where the source is black
constexpr DWORD kRopChecker = 0xE20746;  // DSPDxax: brush where the source is white

enum : unsigned {
    kChecked = 0x01,
    kPressed = 0x02,
    kEnabled = 0x04,
    kNoHighlight = 0x10,
};

// The bitmap is borrowed: nothing here deletes it, so the caller must keep it alive while a button
// shows it. A negative index sets whole, which draws the entire bitmap; otherwise index picks one
// 16-pixel cell of a strip.
struct ButtonRecord {
    HWND window = nullptr;
    HBITMAP bitmap = nullptr;
    int index = -1;
    bool whole = true;
    unsigned state = 0;
};

// One saved procedure serves all subclassed buttons, taken from the first one attached.
WNDPROC g_buttonProc = nullptr;  // the Button class's own procedure, kept once

ButtonRecord* recordOf(HWND window)
{
    return static_cast<ButtonRecord*>(GetPropA(window, kProperty));
}

void setState(ButtonRecord& r, unsigned bit, bool on)
{
    const unsigned before = r.state;
    r.state = on ? r.state | bit : r.state & ~bit;
    // Repaint only on a real change. No background erase is needed because drawFrame fills the
    // whole rectangle.
    if (r.state != before)
        InvalidateRect(r.window, nullptr, FALSE);
}

LRESULT toolText(HWND window);

LRESULT CALLBACK bitmapButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null until attach has set the property, so each case that uses the record tests it and
    // otherwise falls through to the original procedure.
    ButtonRecord* r = recordOf(window);
    switch (message) {
    case WM_DESTROY:
        if (r) {
            // Remove the property before freeing, so no later lookup finds a dead pointer. The
            // message still goes on to the original procedure below.
            RemovePropA(window, kProperty);
            delete r;
            SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_buttonProc));
        }
        break;
    case WM_ENABLE:
        if (r)
            setState(*r, kEnabled, wParam != 0);
        break;
    case BM_GETCHECK:
        if (r)
            return r->state & kChecked ? BST_CHECKED : BST_UNCHECKED;
        break;
    case BM_SETCHECK:
        if (r) {
            // Any value other than BST_CHECKED, including BST_INDETERMINATE, clears the bit.
            setState(*r, kChecked, wParam == BST_CHECKED);
            return 0;
        }
        break;
    case kToolGetText: return toolText(window);
    case kToolMoved: return 0;
    }
    return CallWindowProcA(g_buttonProc, window, message, wParam, lParam);
}

LRESULT toolText(HWND window)
{
    // Static so that the returned pointer outlives the call; the next string loaded for any button
    // overwrites it.
    static char loaded[81];
    struct {
        NMHDR hdr;
        LPSTR text;
        char buffer[80];
        HINSTANCE instance;
        UINT flags;
        LPARAM param;
    } info{};
    info.hdr = {window, static_cast<UINT_PTR>(GetDlgCtrlID(window)), static_cast<UINT>(kNotifyNeedText)};
    SendMessageA(GetParent(window), WM_NOTIFY, info.hdr.idFrom, reinterpret_cast<LPARAM>(&info));
    // The parent may answer with a string resource instead of a pointer: a module in instance and
    // a small id in text, such as MAKEINTRESOURCE(5).
    if (info.instance && IS_INTRESOURCE(info.text)) {
        LoadStringA(info.instance, static_cast<UINT>(reinterpret_cast<UINT_PTR>(info.text)), loaded, sizeof loaded);
        return reinterpret_cast<LRESULT>(loaded);
    }
    return reinterpret_cast<LRESULT>(info.text);
}

ButtonRecord* attach(HWND window, HBITMAP bitmap, int index)
{
    auto* r = new ButtonRecord{window, bitmap, index, index < 0, IsWindowEnabled(window) ? kEnabled : 0u};
    const auto current = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window, GWLP_WNDPROC));
    // Skip a window that is already subclassed; saving bitmapButtonProc as the original would make
    // it call itself endlessly.
    if (current != bitmapButtonProc) {
        if (!g_buttonProc)
            g_buttonProc = current;
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(bitmapButtonProc));
    }
    SetPropA(window, kProperty, r);
    return r;
}

void drawFrame(HDC dc, const RECT& rc, bool sunken)
{
    const COLORREF face = GetSysColor(COLOR_BTNFACE), shadow = GetSysColor(COLOR_BTNSHADOW),
                   light = GetSysColor(COLOR_BTNHIGHLIGHT), frame = GetSysColor(COLOR_WINDOWFRAME);
    fillRect(dc, rc, face);
    // The second edge lies one pixel inside the outer one. For a 24 by 22 button at the origin,
    // the raised shadow falls on row 20 and column 22, the sunken one on row 1 and column 1.
    RECT inner{rc.left + 1, rc.top + 1, rc.right - 1, rc.bottom - 1};
    if (sunken) {
        frameRect(dc, rc, frame, light);
        fillRect(dc, {inner.left, inner.top, inner.right, inner.top + 1}, shadow);
        fillRect(dc, {inner.left, inner.top, inner.left + 1, inner.bottom}, shadow);
    } else {
        frameRect(dc, rc, light, frame);
        fillRect(dc, {inner.left, inner.bottom - 1, inner.right, inner.bottom}, shadow);
        fillRect(dc, {inner.right - 1, inner.top, inner.right, inner.bottom}, shadow);
    }
}

// A monochrome mask of the image in the mask context: white where the image
// has the face or highlight colour, black elsewhere.
void buildMask(const MaskContexts& m, int sx, int w, int h)
{
    PatBlt(m.mask, 0, 0, w, h, WHITENESS);
    // A colour-to-monochrome blit turns pixels equal to the source's background colour white and
    // the rest black. The second pass uses SRCPAINT to add the highlight pixels to the face pixels
    // already found.
    SetBkColor(m.color, GetSysColor(COLOR_BTNFACE));
    BitBlt(m.mask, 0, 0, w, h, m.color, sx, 0, SRCCOPY);
    SetBkColor(m.color, GetSysColor(COLOR_BTNHIGHLIGHT));
    BitBlt(m.mask, 0, 0, w, h, m.color, sx, 0, SRCPAINT);
}

void blitWithBrush(HDC dc, int x, int y, int w, int h, HDC source, COLORREF color, DWORD rop)
{
    HBRUSH brush = CreateSolidBrush(color);
    HGDIOBJ old = SelectObject(dc, brush);
    BitBlt(dc, x, y, w, h, source, 0, 0, rop);
    SelectObject(dc, old);
    DeleteObject(brush);
}

void drawImage(HDC dc, const ButtonRecord& r, const RECT& rc, bool sunken)
{
    const MaskContexts& m = maskContexts();
    if (!r.bitmap || !m.color || !m.mask)
        return;
    BITMAP info{};
    GetObjectA(r.bitmap, sizeof info, &info);
    const int w = r.whole ? info.bmWidth : kCellWidth, h = info.bmHeight;
    // Cell 3, for example, starts at column 48.
    const int sx = r.whole ? 0 : r.index * kCellWidth;
    const int inset = 3 + (sunken ? 2 : 0);
    const int shift = sunken ? 1 : 0;
    const int areaW = rc.right - rc.left - 2 * inset, areaH = rc.bottom - rc.top - 2 * inset;
    // Centred, and moved by a pixel when sunken: a 16-pixel image in a 24-pixel width starts at 4
    // raised and at 5 sunken.
    const int x = rc.left + inset + (areaW - w) / 2 + shift, y = rc.top + inset + (areaH - h) / 2 + shift;

    HGDIOBJ old = SelectObject(m.color, r.bitmap);
    // Blitting the monochrome mask maps its black to the text colour and its white to the
    // background colour, so the raster operations need exactly black and white here.
    const COLORREF oldText = SetTextColor(dc, RGB(0, 0, 0));
    const COLORREF oldBack = SetBkColor(dc, RGB(255, 255, 255));
    if (r.state & kEnabled) {
        BitBlt(dc, x, y, w, h, m.color, sx, 0, SRCCOPY);
    } else {
        buildMask(m, sx, w, h);
        // The highlight copy, one pixel down and right, goes first so that the shadow copy covers
        // it and leaves only a light rim.
        if (!(r.state & kNoHighlight))
            blitWithBrush(dc, x + 1, y + 1, w, h, m.mask, GetSysColor(COLOR_BTNHIGHLIGHT), kRopEmboss);
        blitWithBrush(dc, x, y, w, h, m.mask, GetSysColor(COLOR_BTNSHADOW), kRopEmboss);
    }
    if (r.state & kChecked) {
        // Built again because an enabled button has no mask yet. The checkerboard replaces face
        // and highlight pixels, and the rest of the picture stays.
        buildMask(m, sx, w, h);
        HGDIOBJ oldBrush = SelectObject(dc, checkerBrush());
        BitBlt(dc, x, y, w, h, m.mask, 0, 0, kRopChecker);
        SelectObject(dc, oldBrush);
    }
    SetTextColor(dc, oldText);
    SetBkColor(dc, oldBack);
    // Release the bitmap from the shared context, since a bitmap can be selected into only one
    // context at a time.
    SelectObject(m.color, old);
}

}  // namespace

bool setButtonBitmap(HWND button, HBITMAP bitmap, int index)
{
    if (!IsWindow(button))
        return false;
    // Updating in place keeps the checked and pressed bits across an image change.
    if (ButtonRecord* r = recordOf(button)) {
        r->bitmap = bitmap;
        r->index = index;
        r->whole = index < 0;
        InvalidateRect(button, nullptr, FALSE);
        return true;
    }
    return attach(button, bitmap, index) != nullptr;
}

void drawBitmapButton(const DRAWITEMSTRUCT& item)
{
    // A change of focus alone draws nothing.
    if (!(item.itemAction & (ODA_DRAWENTIRE | ODA_SELECT)))
        return;
    ButtonRecord* r = recordOf(item.hwndItem);
    if (!r)
        r = attach(item.hwndItem, nullptr, -1);
    // The mask contexts are shared by all buttons, so the lock is held until drawing ends;
    // drawImage relies on its caller for this.
    std::lock_guard guard(maskLock());
    checkerBrush();
    if (item.itemAction & ODA_SELECT) {
        if (item.itemState & ODS_SELECTED) {
            // Bits are set directly, not through setState, which would invalidate the button while
            // it is being painted.
            r->state |= kPressed;
            const LONG style = GetWindowLongA(item.hwndItem, GWL_STYLE) & 0x0F;
            if (style == BS_AUTOCHECKBOX && !r->whole)
                r->state ^= kChecked;
        } else {
            r->state &= ~kPressed;
        }
    }
    r->state = IsWindowEnabled(item.hwndItem) ? r->state | kEnabled : r->state & ~kEnabled;
    const bool sunken = r->state & (kChecked | kPressed);
    drawFrame(item.hDC, item.rcItem, sunken);
    drawImage(item.hDC, *r, item.rcItem, sunken);
}

}  // namespace tqctl
