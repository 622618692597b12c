// A small MCI driver for the control's tests: it answers open, play, seek,
// pause, stop, status and close on a clock of its own, and appends every
// command it was asked to the file named by TQTESTMCI_LOG. The clip's length
// in ms comes from the opened file's [Test] "Length" (default 3000), so a
// test metafile chooses it; [Test] "FailPlay"=1 makes play fail, "FailOpen"=1
// the open, and "OpenText" is written into the status window while the open
// runs, as a streaming driver tells of its connection. With TQTESTMCI_SHEETS
// set, the clip-information and properties commands show a modal box owned
// by the window they name, as the driver's sheets are.
#include <windows.h>
#include <mmsystem.h>
#include <mmddk.h>

#include <cstdio>
#include <string>

#include "tqctl32.h"

extern "C" BOOL WINAPI mciDriverNotify(HANDLE callback, MCIDEVICEID device, UINT status);

namespace {

// One open device. DriverProc allocates it at DRV_OPEN and returns its address as the driver id,
// which later messages bring back, and DRV_CLOSE deletes it. While it plays, the position is not
// stored but worked out from startTick by positionOf.
struct Device {
    MCIDEVICEID id = 0;
    std::wstring element;
    DWORD length = 3000;
    bool failPlay = false;
    DWORD mode = MCI_MODE_STOP;
    DWORD from = 0, to = 0;  // the range being played
    DWORD startTick = 0;
    DWORD position = 0;      // while not playing
    HWND notifyWindow = nullptr;
    UINT_PTR timer = 0;
};

// Opens and closes the log for each line, so a test can read it while the device is still open.
// Without the environment variable nothing is written, and a line is cut at 511 characters.
void record(const char* format, ...)
{
    char path[MAX_PATH];
    if (!GetEnvironmentVariableA("TQTESTMCI_LOG", path, sizeof path))
        return;
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line);
        std::fclose(f);
    }
}

std::string narrow(const std::wstring& w)
{
    std::string s;
    for (wchar_t c : w)
        s += c < 128 ? static_cast<char>(c) : '?';
    return s;
}

// Gives the position in ms and is also where a play ends, so callers that need the mode call it
// before they read d.mode. With from 500, to 3000 and a start at tick 10000, tick 11000 gives
// 1500; at tick 12500 the sum is 3000, no longer below to, so the device stops there, drops its
// timer and sends the notice.
DWORD positionOf(Device& d)
{
    if (d.mode != MCI_MODE_PLAY)
        return d.position;
    const DWORD at = d.from + (GetTickCount() - d.startTick);
    if (at < d.to)
        return at;
    d.mode = MCI_MODE_STOP;
    d.position = d.to;
    if (d.timer)
        KillTimer(nullptr, d.timer);
    d.timer = 0;
    if (d.notifyWindow)
        mciDriverNotify(d.notifyWindow, d.id, MCI_NOTIFY_SUCCESSFUL);
    d.notifyWindow = nullptr;
    return d.position;
}

// The timer callback gets no pointer of ours, so the device goes through here: the last play sets
// it, and closing that device clears it.
Device* g_timerDevice = nullptr;  // the device whose end the timer watches
HWND g_statusWindow = nullptr;     // the last status window handed over

// The box runs its own message loop, so the command returns only when it is closed. Asked with no
// buffer, the environment call gives the size needed, which is nonzero once the variable is set.
void showSheet(const char* caption, HWND owner)
{
    if (GetEnvironmentVariableA("TQTESTMCI_SHEETS", nullptr, 0))
        MessageBoxA(owner, caption, caption, MB_OK);
}

// Called for what positionOf does at the end of a play, not for its value: without it the notice
// would wait for the next query.
void CALLBACK endTimer(HWND, UINT, UINT_PTR, DWORD)
{
    if (g_timerDevice)
        positionOf(*g_timerDevice);
}

void notifyNow(DWORD_PTR flags, const void* params, Device& d)
{
    if ((flags & MCI_NOTIFY) && params)
        mciDriverNotify(reinterpret_cast<HANDLE>(static_cast<const MCI_GENERIC_PARMS*>(params)->dwCallback), d.id,
                        MCI_NOTIFY_SUCCESSFUL);
}

LRESULT status(Device& d, DWORD_PTR flags, MCI_STATUS_PARMS* p)
{
    if (!p || !(flags & MCI_STATUS_ITEM))
        return MCIERR_MISSING_PARAMETER;
    switch (p->dwItem) {
    case MCI_STATUS_MODE: {
        positionOf(d);
        // The low word is the number for the caller and the high word a string id, from which MCI
        // makes the text answer; the mode constants serve as both.
        p->dwReturn = MAKEMCIRESOURCE(d.mode, d.mode);
        return MCI_RESOURCE_RETURNED;
    }
    case MCI_STATUS_LENGTH: p->dwReturn = d.length; return 0;
    case MCI_STATUS_POSITION: p->dwReturn = flags & MCI_STATUS_START ? 0 : positionOf(d); return 0;
    case MCI_STATUS_READY: p->dwReturn = MAKEMCIRESOURCE(TRUE, MCI_TRUE); return MCI_RESOURCE_RETURNED;
    case MCI_STATUS_MEDIA_PRESENT: p->dwReturn = MAKEMCIRESOURCE(TRUE, MCI_TRUE); return MCI_RESOURCE_RETURNED;
    case MCI_STATUS_TIME_FORMAT:
        p->dwReturn = MAKEMCIRESOURCE(MCI_FORMAT_MILLISECONDS, MCI_FORMAT_MILLISECONDS_S);
        return MCI_RESOURCE_RETURNED;
    case MCI_STATUS_NUMBER_OF_TRACKS: p->dwReturn = 1; return 0;
    case MCI_STATUS_CURRENT_TRACK: p->dwReturn = 1; return 0;
    default: return MCIERR_UNSUPPORTED_FUNCTION;
    }
}

LRESULT play(Device& d, DWORD_PTR flags, MCI_PLAY_PARMS* p)
{
    const DWORD now = positionOf(d);
    // Without MCI_FROM play goes on from the present position, but starts over at the end: in a
    // 3000 ms clip, 1200 stays 1200 and 3000 becomes 0.
    d.from = p && (flags & MCI_FROM) ? p->dwFrom : (now >= d.length ? 0 : now);
    d.to = p && (flags & MCI_TO) ? p->dwTo : d.length;
    record("play %lu %lu", static_cast<unsigned long>(d.from), static_cast<unsigned long>(d.to));
    if (d.failPlay)
        return MCIERR_HARDWARE;
    d.mode = MCI_MODE_PLAY;
    d.startTick = GetTickCount();
    d.notifyWindow = (flags & MCI_NOTIFY) && p ? reinterpret_cast<HWND>(p->dwCallback) : nullptr;
    g_timerDevice = &d;
    // One timer serves until the play ends or the device closes. Stop and pause leave it running,
    // and positionOf then does nothing in its ticks.
    if (!d.timer)
        d.timer = SetTimer(nullptr, 0, 20, endTimer);
    return 0;
}

LRESULT command(Device& d, UINT message, DWORD_PTR flags, void* params)
{
    switch (message) {
    case MCI_OPEN_DRIVER: {
        auto* p = static_cast<MCI_OPEN_PARMSW*>(params);
        if ((flags & MCI_OPEN_ELEMENT) && p && p->lpstrElementName) {
            d.element = p->lpstrElementName;
            d.length = GetPrivateProfileIntW(L"Test", L"Length", 3000, d.element.c_str());
            d.failPlay = GetPrivateProfileIntW(L"Test", L"FailPlay", 0, d.element.c_str()) != 0;
        }
        record("open %s", narrow(d.element).c_str());
        if (!d.element.empty()) {
            wchar_t text[128] = {};
            GetPrivateProfileStringW(L"Test", L"OpenText", L"", text, 128, d.element.c_str());
            if (text[0] && IsWindow(g_statusWindow))
                SetWindowTextW(g_statusWindow, text);
            if (GetPrivateProfileIntW(L"Test", L"FailOpen", 0, d.element.c_str()))
                return MCIERR_FILE_NOT_FOUND;
        }
        return 0;
    }
    case MCI_CLOSE_DRIVER:
        record("close");
        // The timer and g_timerDevice must let go of the device here, since DRV_CLOSE deletes it
        // and a later tick would use freed memory.
        if (d.timer)
            KillTimer(nullptr, d.timer);
        d.timer = 0;
        if (g_timerDevice == &d)
            g_timerDevice = nullptr;
        return 0;
    case MCI_PLAY: return play(d, flags, static_cast<MCI_PLAY_PARMS*>(params));
    case MCI_SEEK: {
        auto* p = static_cast<MCI_SEEK_PARMS*>(params);
        positionOf(d);
        // To start wins over to end, and that over a given position; no parameter block means 0.
        // The next lines cap it at the length, so 5000 in a 3000 ms clip gives 3000.
        d.position = flags & MCI_SEEK_TO_START ? 0 : flags & MCI_SEEK_TO_END ? d.length : p ? p->dwTo : 0;
        if (d.position > d.length)
            d.position = d.length;
        d.mode = MCI_MODE_STOP;
        record("seek %lu", static_cast<unsigned long>(d.position));
        notifyNow(flags, params, d);
        return 0;
    }
    case MCI_STOP:
    case MCI_PAUSE:
        // Must come before the mode changes, since positionOf runs the clock only in play mode and
        // would otherwise give the old stored position. If the play has just ended, a pause leaves
        // the device stopped.
        d.position = positionOf(d);
        if (d.mode == MCI_MODE_PLAY || message == MCI_STOP)
            d.mode = message == MCI_STOP ? MCI_MODE_STOP : MCI_MODE_PAUSE;
        record(message == MCI_STOP ? "stop" : "pause");
        notifyNow(flags, params, d);
        return 0;
    case MCI_RESUME:
        record("resume");
        // The range's end, the notify window and the timer are still those of the paused play;
        // only the clock starts afresh from where it stopped.
        if (d.mode == MCI_MODE_PAUSE) {
            d.from = d.position;
            d.mode = MCI_MODE_PLAY;
            d.startTick = GetTickCount();
        }
        return 0;
    case MCI_STATUS: return status(d, flags, static_cast<MCI_STATUS_PARMS*>(params));
    case MCI_SET: return 0;
    case MCI_GETDEVCAPS: {
        auto* p = static_cast<MCI_GETDEVCAPS_PARMS*>(params);
        if (!p)
            return MCIERR_MISSING_PARAMETER;
        p->dwReturn = p->dwItem == MCI_GETDEVCAPS_DEVICE_TYPE ? MAKEMCIRESOURCE(MCI_DEVTYPE_OTHER, MCI_DEVTYPE_OTHER)
                                                               : MAKEMCIRESOURCE(TRUE, MCI_TRUE);
        return MCI_RESOURCE_RETURNED;
    }
    case MCI_SC_SET_STATUS_WINDOW:
    case MCI_SC_SET_URL_WINDOW: {
        // The control hands its host's window as the parameter block itself.
        const HWND w = static_cast<HWND>(params);
        if (message == MCI_SC_SET_STATUS_WINDOW && w)
            g_statusWindow = w;
        record("%s %d", message == MCI_SC_SET_STATUS_WINDOW ? "status-window" : "url-window", IsWindow(w) ? 1 : 0);
        return 0;
    }
    case MCI_SC_CLIP_INFO:
        record("clip-info");
        showSheet("Test Clip Information", static_cast<HWND>(params));
        return 0;
    case MCI_SC_PROPERTIES:
        record("properties");
        showSheet("Test Properties", static_cast<HWND>(params));
        return 0;
    default: return MCIERR_UNSUPPORTED_FUNCTION;
    }
}

}  // namespace

// The value returned for DRV_OPEN comes back as driverId in later messages. An open without
// parameters returns 1, which stands for no device, so only ids above 1 are used as pointers.
extern "C" LRESULT WINAPI DriverProc(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM lParam1, LPARAM lParam2)
{
    switch (message) {
    case DRV_LOAD:
    case DRV_ENABLE:
    case DRV_DISABLE:
    case DRV_FREE:
    case DRV_QUERYCONFIGURE: return message == DRV_QUERYCONFIGURE ? 0 : 1;
    case DRV_OPEN: {
        auto* p = reinterpret_cast<MCI_OPEN_DRIVER_PARMS*>(lParam2);
        if (!p)
            return 1;
        p->wCustomCommandTable = MCI_NO_COMMAND_TABLE;
        p->wType = MCI_DEVTYPE_OTHER;
        auto* d = new Device;
        d->id = p->wDeviceID;
        return reinterpret_cast<LRESULT>(d);
    }
    case DRV_CLOSE:
        if (driverId > 1)
            delete reinterpret_cast<Device*>(driverId);
        return 1;
    }
    if (message >= DRV_MCI_FIRST && driverId > 1)
        return command(*reinterpret_cast<Device*>(driverId), message, static_cast<DWORD_PTR>(lParam1),
                       reinterpret_cast<void*>(lParam2));
    return DefDriverProc(driverId, driver, message, lParam1, lParam2);
}
