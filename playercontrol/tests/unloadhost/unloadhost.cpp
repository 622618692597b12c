// A host that loads the control library itself, shows a control with its
// tip up, destroys it, then unregisters and frees the library on a worker
// thread, and afterwards sends its thread's windows what the system
// broadcasts: a window whose procedure went with the library would crash it.
// Exit code 0 when it got through.
#include <windows.h>

#include <cstdio>
#include <thread>

#include "tqctl32.h"

namespace {

using Register = ATOM(WINAPI*)(HINSTANCE);
using Unregister = BOOL(WINAPI*)(LPVOID);

// Dispatches for at least ms, so timers and posted messages reach the thread's windows. The wait
// at the end of each round sleeps 10 ms at most, and less if a message comes.
void pumpFor(DWORD ms)
{
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

bool tipShown()
{
    HWND tip = FindWindowA("IsToolTip", nullptr);
    return tip && IsWindowVisible(tip);
}

// Sent to a window of the calling thread, a message runs its procedure at once. TRUE keeps
// EnumThreadWindows going to the next window.
BOOL CALLBACK sendSettingChange(HWND window, LPARAM)
{
    DWORD_PTR result = 0;
    SendMessageTimeoutA(window, WM_SETTINGCHANGE, 0, 0, SMTO_NORMAL, 2000, &result);
    SendMessageTimeoutA(window, WM_PAINT, 0, 0, SMTO_NORMAL, 2000, &result);
    return TRUE;
}

}  // namespace

int main()
{
    // A crash then ends the process with its exception code instead of a box that would hold up
    // the test run.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // Loaded by hand and not linked, so that FreeLibrary can drop it. Exit codes 10 to 13 tell how
    // far the run came.
    HMODULE library = LoadLibraryA("tqctl32.dll");
    if (!library)
        return 10;
    const auto registerControl = reinterpret_cast<Register>(reinterpret_cast<void*>(GetProcAddress(library, "RegisterTQaudioControl")));
    const auto unregisterControl =
        reinterpret_cast<Unregister>(reinterpret_cast<void*>(GetProcAddress(library, "UnregisterTQaudioControl")));
    if (!registerControl || !unregisterControl || !registerControl(GetModuleHandleA(nullptr)))
        return 11;

    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = "TqUnloadHost";
    RegisterClassA(&wc);
    HWND host = CreateWindowExA(0, "TqUnloadHost", "unload", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 500, 120,
                                nullptr, nullptr, wc.hInstance, nullptr);
    HWND control = CreateWindowExA(0, TQAC_CLASS_NAME, "", WS_CHILD | WS_VISIBLE | TQACS_STOP | TQACS_OPTIONS, 0, 0,
                                   300, 29, host, nullptr, wc.hInstance, nullptr);
    if (!control)
        return 12;
    SetForegroundWindow(host);
    SetActiveWindow(host);
    RECT stop;
    GetWindowRect(GetDlgItem(control, 102), &stop);
    SetCursorPos((stop.left + stop.right) / 2, (stop.top + stop.bottom) / 2);
    // The tip comes up while messages are dispatched, so the loop pumps in steps of 20 ms, for
    // about 3 s at most.
    for (DWORD start = GetTickCount(); !tipShown() && GetTickCount() - start < 3000;)
        pumpFor(20);
    // Taken before the control goes, because it decides the exit code: a run in which no tip came
    // up proves nothing and returns 13.
    const bool shown = tipShown();
    DestroyWindow(control);
    pumpFor(100);
    SetCursorPos(5, 5);

    // The windows' own thread waits in join and dispatches nothing while the library goes.
    std::thread([&] {
        unregisterControl(nullptr);
        FreeLibrary(library);
    }).join();

    EnumThreadWindows(GetCurrentThreadId(), sendSettingChange, 0);
    if (HWND tip = FindWindowA("IsToolTip", nullptr)) {
        // Shown again, as the next hover would.
        sendSettingChange(tip, 0);
        SetWindowPos(tip, HWND_TOPMOST, 10, 10, 50, 50, SWP_SHOWWINDOW | SWP_NOACTIVATE);
        UpdateWindow(tip);
    }
    DWORD_PTR broadcast = 0;
    SendMessageTimeoutA(HWND_BROADCAST, WM_SETTINGCHANGE, 0, 0, SMTO_NORMAL, 2000, &broadcast);
    pumpFor(200);
    DestroyWindow(host);
    // GetModuleHandle gives null once the library has left the process. This is only printed and
    // does not change the exit code.
    std::printf("tip shown %d, library %s\n", shown ? 1 : 0, GetModuleHandleA("tqctl32.dll") ? "still loaded" : "unloaded");
    return shown ? 0 : 13;
}
