// The polled tooltip: one tip for the process, shown when the cursor has
// rested on a tool of this library for the delay, hidden after 4 s or when
// the cursor leaves. Only windows of the library's own classes are asked for
// tips: another program's window under the cursor would take the private
// messages for its own. Each control's timer asks only windows of its own
// thread, and never while it holds the lock: a thread that waited on the
// lock could not answer. The tip's window exists only while it shows and
// belongs to the thread that showed it, which destroys it on hiding; so no
// window of the library outlives the controls, whichever thread unloads it.
#include "tooltip.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <string>
#include <vector>

#include "paint.h"
#include "tqctl32.h"

namespace tqctl {
namespace {

constexpr char kClassName[] = "IsToolTip";
constexpr char kWindowName[] = "ToolTipText";
constexpr DWORD kShowLimitMs = 4000;
constexpr int kBelowCursor = 19;
constexpr std::size_t kMaxText = 256;
constexpr COLORREF kLightFrame = 0xB4B4B4;

struct ToolTip {
    HWND window = nullptr;
    DWORD thread = 0;  // the thread that showed the tip and handles it
    HWND tool = nullptr;
    bool shown = false;
    UINT delay = 400;
    DWORD shownAt = UINT_MAX;  // 0 after a timeout, UINT_MAX while waiting
    POINT last{};
    DWORD movedAt = 0;
    HFONT font = nullptr;
    int descent = 0;
    int averageWidth = 0;
    COLORREF textColor = 0;
    HINSTANCE module = nullptr;
    std::string text;
    std::mutex lock;
};

ToolTip& tip()
{
    static ToolTip state;
    return state;
}

bool hasClass(HWND window, const char* name)
{
    char cls[64];
    return window && GetClassNameA(window, cls, sizeof cls) && lstrcmpiA(cls, name) == 0;
}

// The library's tools: its controls, their children and its up-down class.
bool isOwnTool(HWND window)
{
    return hasClass(window, TQAC_UPDOWN_CLASS_NAME) || hasClass(window, TQAC_CLASS_NAME) ||
           hasClass(GetParent(window), TQAC_CLASS_NAME);
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t cut = text.find('\n', from);
        out.push_back(text.substr(from, cut - from));
        if (cut == std::string::npos)
            return out;
        from = cut + 1;
    }
}

HWND topLevelOf(HWND window)
{
    HWND w = window;
    while (GetWindowLongPtrA(w, GWL_STYLE) & WS_CHILD) {
        HWND parent = GetParent(w);
        if (!parent)
            break;
        w = parent;
    }
    return w;
}

void resizeForText(ToolTip& t, HWND window)
{
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, t.font);
    int width = 0, height = t.descent + 1;
    for (const std::string& line : lines(t.text)) {
        SIZE s{};
        GetTextExtentPoint32A(dc, line.c_str(), static_cast<int>(line.size()), &s);
        width = std::max<int>(width, s.cx);
        TEXTMETRICA tm{};
        GetTextMetricsA(dc, &tm);
        height += tm.tmHeight;
    }
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    SetWindowPos(window, nullptr, 0, 0, width + 2 * t.averageWidth, height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void paint(ToolTip& t, HWND window)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT r;
    GetClientRect(window, &r);
    --r.right;
    --r.bottom;
    HPEN light = CreatePen(PS_SOLID, 1, kLightFrame);
    HGDIOBJ old = SelectObject(dc, light);
    MoveToEx(dc, r.left, r.bottom, nullptr);
    LineTo(dc, r.left, r.top);
    LineTo(dc, r.right, r.top);
    SelectObject(dc, GetStockObject(BLACK_PEN));
    LineTo(dc, r.right, r.bottom);
    LineTo(dc, r.left, r.bottom);
    SelectObject(dc, old);
    DeleteObject(light);

    HGDIOBJ oldFont = SelectObject(dc, t.font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, t.textColor);
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    int y = t.descent / 2;
    for (const std::string& line : lines(t.text)) {
        TextOutA(dc, t.averageWidth, y, line.c_str(), static_cast<int>(line.size()));
        y += tm.tmHeight;
    }
    SelectObject(dc, oldFont);
    EndPaint(window, &ps);
}

LRESULT CALLBACK toolTipProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    ToolTip& t = tip();
    switch (message) {
    case WM_SETTEXT:
        t.text = lParam ? reinterpret_cast<const char*>(lParam) : "";
        if (t.text.size() > kMaxText)
            t.text.resize(kMaxText);
        resizeForText(t, window);
        InvalidateRect(window, nullptr, TRUE);
        return TRUE;
    case WM_GETTEXT: {
        const std::size_t n = wParam ? std::min<std::size_t>(t.text.size(), wParam - 1) : 0;
        if (wParam)
            lstrcpynA(reinterpret_cast<char*>(lParam), t.text.c_str(), static_cast<int>(n + 1));
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(t.text.size());
    case WM_PAINT: paint(t, window); return 0;
    default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

bool ownThread(HWND window)
{
    return GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId();
}

// Hides and destroys the tip; only its own thread calls this.
void hide(ToolTip& t)
{
    HWND window;
    {
        std::lock_guard guard(t.lock);
        if (!t.shown)
            return;
        t.shown = false;
        window = t.window;
        t.window = nullptr;
    }
    if (!window || !IsWindow(window))
        return;  // gone with the host it was owned by
    HWND owner = GetWindow(window, GW_OWNER);
    RECT under;
    GetWindowRect(window, &under);
    SetWindowLongPtrA(window, GWLP_HWNDPARENT, 0);
    ShowWindow(window, SW_HIDE);
    DestroyWindow(window);
    // The owner's picture where the tip stood goes back onto the display
    // now, not when the host's thread is next idle.
    if (owner && IsWindow(owner)) {
        MapWindowPoints(nullptr, owner, reinterpret_cast<POINT*>(&under), 2);
        RedrawWindow(owner, &under, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    }
    showOnScreenNow();
}

void showTip(ToolTip& t, HWND tool, POINT cursor)
{
    if (!ownThread(tool) || GetCapture())
        return;
    HWND top = topLevelOf(tool);
    if (top == tool || top != GetActiveWindow() || IsIconic(top) || !IsWindowVisible(tool))
        return;
    POINT client = cursor;
    ScreenToClient(tool, &client);
    const auto* text = reinterpret_cast<const char*>(SendMessageA(tool, kToolGetText, 0, reinterpret_cast<LPARAM>(&client)));
    if (!text || !*text)
        return;
    HINSTANCE module;
    {
        std::lock_guard guard(t.lock);
        if (t.shown || !t.module)
            return;
        module = t.module;
    }
    HWND window = CreateWindowExA(WS_EX_TOPMOST, kClassName, kWindowName, WS_POPUP | WS_DISABLED | WS_CLIPSIBLINGS, 10,
                                  10, 100, 100, nullptr, nullptr, module, nullptr);
    if (!window)
        return;
    bool claimed = false;
    {
        std::lock_guard guard(t.lock);
        if (!t.shown) {
            claimed = t.shown = true;
            t.thread = GetCurrentThreadId();
            t.tool = tool;
            t.window = window;
        }
    }
    if (!claimed) {
        DestroyWindow(window);  // another thread's tip came first
        return;
    }
    SetWindowTextA(window, text);
    RECT r;
    GetWindowRect(window, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    int x = cursor.x, y = cursor.y + kBelowCursor;
    if (x + w > GetSystemMetrics(SM_CXSCREEN))
        x -= w;
    if (y + h > GetSystemMetrics(SM_CYSCREEN))
        y -= h + kBelowCursor;
    SetWindowLongPtrA(window, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(top));
    SetWindowPos(window, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    // Shown from a timer: drawn and on the display before the host's thread
    // goes on with its work.
    UpdateWindow(window);
    showOnScreenNow();
    std::lock_guard guard(t.lock);
    t.shownAt = GetTickCount();
}

HWND deepestWindowAt(POINT cursor)
{
    HWND w = WindowFromPoint(cursor);
    if (!w)
        return nullptr;
    POINT client = cursor;
    ScreenToClient(w, &client);
    HWND child = ChildWindowFromPointEx(w, client, CWP_SKIPINVISIBLE);
    return child ? child : w;
}

}  // namespace

bool initToolTips(UINT delay, HINSTANCE module)
{
    ToolTip& t = tip();
    t.delay = delay;
    t.module = module;
    WNDCLASSA wc{};
    wc.style = CS_SAVEBITS;
    wc.lpfnWndProc = toolTipProc;
    wc.hInstance = module;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = GetSysColorBrush(COLOR_INFOBK);
    wc.lpszClassName = kClassName;
    const bool registered = RegisterClassA(&wc) != 0;
    NONCLIENTMETRICSA metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    t.font = CreateFontIndirectA(&metrics.lfStatusFont);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, t.font ? t.font : GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    t.descent = tm.tmDescent;
    t.averageWidth = tm.tmAveCharWidth;
    t.textColor = GetSysColor(COLOR_INFOTEXT);
    return registered;
}

void freeToolTips()
{
    ToolTip& t = tip();
    std::lock_guard guard(t.lock);
    // A tip still up here belongs to a control the host did not destroy.
    if (t.window && IsWindow(t.window) && ownThread(t.window))
        DestroyWindow(t.window);
    if (t.font)
        DeleteObject(t.font);
    UnregisterClassA(kClassName, t.module);
    t.window = nullptr;
    t.shown = false;
    t.font = nullptr;
    t.module = nullptr;  // nothing is shown again
}

HWND toolTipWindow()
{
    std::lock_guard guard(tip().lock);
    return tip().window;
}

void hideToolTip()
{
    ToolTip& t = tip();
    {
        std::lock_guard guard(t.lock);
        if (!t.shown || t.thread != GetCurrentThreadId())
            return;
    }
    hide(t);
}

void pollToolTip(DWORD tick, HWND)
{
    ToolTip& t = tip();
    POINT cursor;
    if (!GetCursorPos(&cursor))
        return;
    HWND under = deepestWindowAt(cursor);
    const DWORD me = GetCurrentThreadId();
    enum class Step { Nothing, Hide, AskMoved, Show } step = Step::Nothing;
    POINT both[2] = {};
    {
        std::lock_guard guard(t.lock);
        if (!t.module)
            return;
        const bool moved = cursor.x != t.last.x || cursor.y != t.last.y;
        if (t.shown && t.thread != me && !IsWindow(t.window)) {
            // Its thread is gone, and the tip with it.
            t.shown = false;
            t.window = nullptr;
            t.shownAt = UINT_MAX;
        }
        if (t.shown || t.shownAt == 0) {
            // A tip up is its thread's to follow; a timed-out one waits
            // for the cursor to leave its tool, whoever looks.
            if (t.shown && t.thread != me)
                return;
            if (under != t.tool) {
                t.shownAt = UINT_MAX;
                t.tool = nullptr;
                step = Step::Hide;
            } else if (t.shown && tick - t.shownAt > kShowLimitMs) {
                t.shownAt = 0;
                step = Step::Hide;
            } else if (moved && t.shown && under && isOwnTool(under)) {
                both[0] = t.last;
                both[1] = cursor;
                step = Step::AskMoved;
            }
        } else if (under && GetWindowThreadProcessId(under, nullptr) == me) {
            if (moved) {
                t.last = cursor;
                t.movedAt = tick;
            } else if (tick - t.movedAt >= t.delay && !GetCapture() && isOwnTool(under)) {
                step = Step::Show;
            }
        }
    }
    switch (step) {
    case Step::Nothing: return;
    case Step::Hide: hide(t); return;
    case Step::Show: showTip(t, under, cursor); return;
    case Step::AskMoved:
        ScreenToClient(under, &both[0]);
        ScreenToClient(under, &both[1]);
        if (SendMessageA(under, kToolMoved, 0, reinterpret_cast<LPARAM>(both))) {
            {
                std::lock_guard guard(t.lock);
                t.last = cursor;
            }
            hide(t);
            showTip(t, under, cursor);
        }
        return;
    }
}

}  // namespace tqctl
