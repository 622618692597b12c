// The streamed clip's device window (see streamdevice.h).
#include "streamdevice.h"

#include <mmsystem.h>
#include <vfw.h>

#include "tqctl32.h"

namespace tqctl {
namespace {

// Runs a window that answers MCI window messages by sending commands to an MCI device. Each window
// owns a heap-allocated Device, reached through its user data from WM_NCCREATE to WM_NCDESTROY.
// Requests go from streamDeviceProc to the helpers, while the timer and MM_MCINOTIFY lead to poll,
// which compares mode and position with the last ones seen and tells the parent. An open, a play
// or a message to the parent can end in the window's destruction, so the code checks that the
// Device is still attached before it goes on using it.
constexpr UINT_PTR kPollTimer = 1;

struct Device {
    HWND parent = nullptr;
    MCIDEVICEID id = 0;
    // Poll periods in milliseconds; restartTimer takes the first while the device plays and the
    // second otherwise.
    UINT activeMs = 50, inactiveMs = 100;
    // -1 is no mode number and no ordinary position, so the first poll after an open reports both.
    LONG lastMode = -1, lastPosition = -1;
};

Device* deviceOf(HWND window)
{
    return reinterpret_cast<Device*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

// A command may wait in a message loop, where the parent can close this
// window: whether `d` is still the window's.
bool stillOurs(HWND window, const Device* d)
{
    // A live handle is not enough, since Windows can reuse handle values. `d` is only compared
    // here, never followed, as it may already be freed.
    return IsWindow(window) && deviceOf(window) == d;
}

// Gives `none` when no device is open or the query fails, so callers can't tell a failure from a
// real value equal to it.
LONG statusItem(const Device& d, DWORD item, LONG none)
{
    MCI_STATUS_PARMS p{};
    p.dwItem = item;
    if (!d.id || mciSendCommandA(d.id, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&p)) != 0)
        return none;
    // A mode is compared with constants such as MCI_MODE_PLAY, which fit the low word. Positions
    // and lengths need the full value: 70000 ms cut to 16 bits would read as 4464.
    return static_cast<LONG>(item == MCI_STATUS_MODE ? LOWORD(p.dwReturn) : p.dwReturn);
}

void restartTimer(HWND window, const Device& d)
{
    if (!d.id) {
        KillTimer(window, kPollTimer);
        return;
    }
    const bool playing = statusItem(d, MCI_STATUS_MODE, MCI_MODE_NOT_READY) == MCI_MODE_PLAY;
    // Setting a timer with an id already in use replaces it, so repeated calls change the period
    // and never add a second timer.
    SetTimer(window, kPollTimer, playing ? d.activeMs : d.inactiveMs, nullptr);
}

// Tells the parent what changed, as the MCI window does. The parent may
// destroy this window from its answer: nothing of it is touched after.
void poll(HWND window)
{
    Device* d = deviceOf(window);
    if (!d || !d->id)
        return;
    const LONG mode = statusItem(*d, MCI_STATUS_MODE, MCI_MODE_NOT_READY);
    const LONG position = statusItem(*d, MCI_STATUS_POSITION, 0);
    const bool modeChanged = mode != d->lastMode, moved = position != d->lastPosition;
    // Stored before the parent is told: a poll nested inside its answer then doesn't report the
    // same change again.
    d->lastMode = mode;
    d->lastPosition = position;
    // Copied because the Device may be freed during the first message, and for the same reason the
    // timer is restarted before that message.
    const HWND parent = d->parent;
    if (modeChanged) {
        restartTimer(window, *d);
        SendMessageA(parent, MCIWNDM_NOTIFYMODE, reinterpret_cast<WPARAM>(window), mode);
        if (!IsWindow(window) || deviceOf(window) != d)
            return;
    }
    if (moved)
        SendMessageA(parent, MCIWNDM_NOTIFYPOS, reinterpret_cast<WPARAM>(window), position);
}

// Returns 0 or the MCI error. The old device is closed first, so a window holds at most one, and
// after a failed open it holds none.
LRESULT open(HWND window, Device& d, const char* element)
{
    if (d.id) {
        mciSendCommandA(d.id, MCI_CLOSE, MCI_WAIT, 0);
        d.id = 0;
    }
    MCI_OPEN_PARMSA o{};
    o.lpstrDeviceType = TQAC_STREAM_DEVICE;
    o.lpstrElementName = element;
    const MCIERROR error = mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT | MCI_WAIT,
                                           reinterpret_cast<DWORD_PTR>(&o));
    if (error)
        return static_cast<LRESULT>(error);
    // If the window went away during the open, its destruction knew nothing of the new device, so
    // that is closed here by the id in `o`, without touching `d`.
    if (!stillOurs(window, &d)) {
        mciSendCommandA(o.wDeviceID, MCI_CLOSE, MCI_WAIT, 0);
        return MCIERR_DEVICE_NOT_READY;
    }
    d.id = o.wDeviceID;
    MCI_SET_PARMS set{};
    set.dwTimeFormat = MCI_FORMAT_MILLISECONDS;
    mciSendCommandA(d.id, MCI_SET, MCI_SET_TIME_FORMAT | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&set));
    if (stillOurs(window, &d)) {
        d.lastMode = d.lastPosition = -1;
        restartTimer(window, d);
    }
    return 0;
}

// Starts playing without waiting for the end; MCI_NOTIFY makes the device post MM_MCINOTIFY to
// this window, which polls at once. `to` counts only when `flags` has MCI_TO.
LRESULT play(HWND window, const Device& d, DWORD flags, DWORD to)
{
    if (!d.id)
        return MCIERR_INVALID_DEVICE_ID;
    MCI_PLAY_PARMS p{};
    p.dwCallback = reinterpret_cast<DWORD_PTR>(window);
    p.dwTo = to;
    return static_cast<LRESULT>(mciSendCommandA(d.id, MCI_PLAY, flags | MCI_NOTIFY, reinterpret_cast<DWORD_PTR>(&p)));
}

LRESULT seek(const Device& d, LONG to)
{
    if (!d.id)
        return MCIERR_INVALID_DEVICE_ID;
    MCI_SEEK_PARMS p{};
    DWORD flags = MCI_WAIT;
    // The start and end markers are negative numbers, not times, so they become flags; any other
    // value is a position, such as 5000 for five seconds.
    if (to == MCIWND_START)
        flags |= MCI_SEEK_TO_START;
    else if (to == MCIWND_END)
        flags |= MCI_SEEK_TO_END;
    else {
        flags |= MCI_TO;
        p.dwTo = static_cast<DWORD>(to);
    }
    return static_cast<LRESULT>(mciSendCommandA(d.id, MCI_SEEK, flags, reinterpret_cast<DWORD_PTR>(&p)));
}

// Pause and stop come here with the window message passed on as the command, because the two share
// their numbers.
LRESULT simple(const Device& d, UINT command)
{
    if (!d.id)
        return MCIERR_INVALID_DEVICE_ID;
    MCI_GENERIC_PARMS p{};
    return static_cast<LRESULT>(mciSendCommandA(d.id, command, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&p)));
}

LRESULT CALLBACK streamDeviceProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Device* d = deviceOf(window);
    if (message == WM_NCCREATE) {
        // Messages that arrive before this one find no Device and get the default handling.
        auto* created = new Device;
        created->parent = reinterpret_cast<const CREATESTRUCTA*>(lParam)->hwndParent;
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
        return DefWindowProcA(window, message, wParam, lParam);
    }
    if (message == WM_NCDESTROY) {
        // Detached before the close, so a message handled while that command waits finds no Device
        // rather than one about to be deleted.
        SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        if (d && d->id)
            mciSendCommandA(d->id, MCI_CLOSE, MCI_WAIT, 0);
        delete d;
        return DefWindowProcA(window, message, wParam, lParam);
    }
    if (!d)
        return DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
    case MCIWNDM_OPENA: return open(window, *d, reinterpret_cast<const char*>(lParam));
    case MCIWNDM_GETDEVICEID: return d->id;
    case MCIWNDM_GETMODEA: return statusItem(*d, MCI_STATUS_MODE, MCI_MODE_NOT_READY);
    case MCIWNDM_GETPOSITIONA: return statusItem(*d, MCI_STATUS_POSITION, 0);
    case MCIWNDM_GETLENGTH: return statusItem(*d, MCI_STATUS_LENGTH, 0);
    case MCIWNDM_SETTIMEFORMATA: return 0;  // the device runs in ms from its open
    case MCIWNDM_SETACTIVETIMER: d->activeMs = static_cast<UINT>(wParam); restartTimer(window, *d); return 0;
    case MCIWNDM_SETINACTIVETIMER: d->inactiveMs = static_cast<UINT>(wParam); restartTimer(window, *d); return 0;
    case MCI_PLAY:
    case MCIWNDM_PLAYTO:
    case MCI_PAUSE:
    case MCI_STOP: {
        const LRESULT r = message == MCI_PLAY      ? play(window, *d, 0, 0)
                          : message == MCIWNDM_PLAYTO ? play(window, *d, MCI_TO, static_cast<DWORD>(lParam))
                                                      : simple(*d, message);
        // Restarted now rather than at the next poll, so a play goes from the 100 ms period to the
        // 50 ms one straight away. The result is kept in a local and is returned even if the
        // window is gone.
        if (stillOurs(window, d))
            restartTimer(window, *d);
        return r;
    }
    case MCI_SEEK: return seek(*d, static_cast<LONG>(lParam));
    case MCI_CLOSE:
        if (d->id)
            mciSendCommandA(d->id, MCI_CLOSE, MCI_WAIT, 0);
        d->id = 0;
        // With the id at 0 this stops the timer.
        restartTimer(window, *d);
        return 0;
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_TIMER:
        if (wParam == kPollTimer)
            poll(window);
        return 0;
    case MM_MCINOTIFY: poll(window); return 0;
    default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace

// Registers the class on the first call for a module and finds it registered on later ones.
HWND createStreamDeviceWindow(HWND parent, HINSTANCE module)
{
    WNDCLASSA wc{};
    if (!GetClassInfoA(module, kStreamDeviceClass, &wc)) {
        wc = {};
        wc.lpfnWndProc = streamDeviceProc;
        wc.hInstance = module;
        wc.lpszClassName = kStreamDeviceClass;
        RegisterClassA(&wc);
    }
    return CreateWindowExA(0, kStreamDeviceClass, "", WS_CHILD, 0, 0, 0, 0, parent, nullptr, module, nullptr);
}

// Windows refuses this while a window of the class still exists, so those must be destroyed first.
void unregisterStreamDeviceClass(HINSTANCE module)
{
    UnregisterClassA(kStreamDeviceClass, module);
}

}  // namespace tqctl
