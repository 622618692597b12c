// Device instances, the shared playing instance and the wait step (see
// instance.h).
#include "instance.h"

#include "clipcontroller.h"
#include "mciapi.h"
#include "playerdefs.h"

namespace {

HINSTANCE driverModule = nullptr;
int loadCount = 0;
int yieldDepth = 0;

// Shared by every process that loads the driver: starting a clip anywhere
// stops the one playing elsewhere.
__attribute__((section(".shared"), shared)) HWND sharedPlayingInstance = nullptr;

constexpr int kYieldDepthLimit = 5;
// waveOut notices and the driver's private messages.
constexpr UINT kYieldRanges[][2] = {{955, 957}, {1157, 1165}};
constexpr DWORD kStopPolls = 1000;
constexpr UINT kStopSendMs = 5000;

LRESULT CALLBACK InstanceWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        SetWindowLongPtrA(window, 12,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams));
        return 0;
    case mcifw::MSG_STOP_CLIP:
        if (DeviceInstance* instance = InstanceOf(window); instance && instance->controller)
            instance->controller->Stop();
        InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&sharedPlayingInstance), nullptr, window);
        return 0;
    default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace

void SetDriverModule(HINSTANCE module) { driverModule = module; }
HINSTANCE DriverModule() { return driverModule; }

void DriverLoaded()
{
    if (loadCount++ > 0)
        return;
    WNDCLASSA wc{};
    wc.lpfnWndProc = InstanceWindowProc;
    wc.cbClsExtra = 8;
    wc.cbWndExtra = 12 + sizeof(LONG_PTR);
    wc.hInstance = driverModule;
    wc.lpszClassName = kInstanceClass;
    RegisterClassA(&wc);
}

void DriverFreed()
{
    if (loadCount > 0 && --loadCount == 0)
        UnregisterClassA(kInstanceClass, driverModule);
}

DeviceInstance* CreateDeviceInstance(UINT deviceId)
{
    auto* instance = new DeviceInstance;
    instance->module = driverModule;
    instance->deviceId = deviceId;
    instance->window = CreateWindowExA(0, kInstanceClass, "", WS_DISABLED, -10, -10, 1, 1, nullptr, nullptr,
                                       driverModule, instance);
    if (!instance->window) {
        delete instance;
        return nullptr;
    }
    return instance;
}

DeviceInstance* InstanceOf(HWND window)
{
    if (!IsWindow(window))
        return nullptr;
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char cls[64] = "";
    GetClassNameA(window, cls, sizeof cls);
    if (process != GetCurrentProcessId() || lstrcmpA(cls, kInstanceClass) != 0)
        return nullptr;
    return reinterpret_cast<DeviceInstance*>(GetWindowLongPtrA(window, 12));
}

void DestroyDeviceInstance(DeviceInstance* instance)
{
    if (!instance)
        return;
    HWND window = instance->window;
    if (IsWindow(window)) {
        SetWindowLongPtrA(window, 12, 0);
        DestroyWindow(window);
    }
    InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&sharedPlayingInstance), nullptr, window);
    delete instance;
}

HWND PlayingInstance() { return sharedPlayingInstance; }
void SetPlayingInstance(HWND window) { sharedPlayingInstance = window; }

void StopOtherPlayingInstance(HWND self)
{
    HWND other = sharedPlayingInstance;
    if (!other || other == self)
        return;
    if (!IsWindow(other)) {
        InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&sharedPlayingInstance), nullptr, other);
        return;
    }
    // Bounded: a process that no longer answers does not hold this one.
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(other, mcifw::MSG_STOP_CLIP, 0, 0, SMTO_ABORTIFHUNG, kStopSendMs, &ignored);
    for (DWORD i = 0; i < kStopPolls && sharedPlayingInstance == other; ++i)
        Sleep(1);
}

void YieldWhileWaiting(UINT deviceId)
{
    ++yieldDepth;
    if (deviceId)
        mciDriverYield(deviceId);
    bool found = false;
    if (yieldDepth <= kYieldDepthLimit) {
        for (const auto& range : kYieldRanges) {
            MSG msg;
            if (PeekMessageA(&msg, nullptr, range[0], range[1], PM_REMOVE)) {
                DispatchMessageA(&msg);
                found = true;
            }
        }
    }
    if (!found)
        Sleep(1);
    --yieldDepth;
}

int GetYieldDepth() { return yieldDepth; }
