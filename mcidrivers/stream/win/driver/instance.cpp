// Device instances, the playing instance and the wait step (see instance.h).
#include "instance.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "controllerapi.h"
#include "mciapi.h"
#include "settingsstore.h"

namespace {

HINSTANCE driverModule = nullptr;
int loadCount = 0;
HWND playingInstance = nullptr;
int volume = -1;
int yieldDepth = 0;

constexpr int kYieldDepthLimit = 6;
// Socket notices, waveOut notices and the driver's private messages.
constexpr UINT kYieldRanges[][2] = {{1124, 1156}, {955, 957}, {1157, 1165}};

LRESULT CALLBACK InstanceWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        SetWindowLongPtrA(window, 0,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams));
        return 0;
    case MSG_STOP_CLIP_INSTANCE:
        if (DeviceInstance* instance = InstanceOf(window))
            ControllerStop(instance->controller);
        if (playingInstance == window)
            playingInstance = nullptr;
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
    wc.cbClsExtra = 4;
    wc.cbWndExtra = sizeof(LONG_PTR);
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
    char cls[64] = "";
    GetClassNameA(window, cls, sizeof cls);
    if (lstrcmpA(cls, kInstanceClass) != 0)
        return nullptr;
    return reinterpret_cast<DeviceInstance*>(GetWindowLongPtrA(window, 0));
}

void DestroyDeviceInstance(DeviceInstance* instance)
{
    if (!instance)
        return;
    HWND window = instance->window;
    if (IsWindow(window)) {
        SetWindowLongPtrA(window, 0, 0);
        DestroyWindow(window);
    }
    if (playingInstance == window)
        playingInstance = nullptr;
    delete instance;
}

HWND PlayingInstance() { return playingInstance; }
void SetPlayingInstance(HWND window) { playingInstance = window; }

void YieldWhileWaiting(UINT deviceId)
{
    ++yieldDepth;
    if (deviceId)
        mciDriverYield(deviceId);
    if (yieldDepth >= 2)
        Sleep(0);
    if (yieldDepth < kYieldDepthLimit) {
        bool found = false;
        for (const auto& range : kYieldRanges) {
            MSG msg;
            if (PeekMessageA(&msg, nullptr, range[0], range[1], PM_REMOVE)) {
                DispatchMessageA(&msg);
                found = true;
            }
        }
        if (!found)
            Sleep(1);
    }
    --yieldDepth;
}

int GetYieldDepth() { return yieldDepth; }

void ReadVolumeSetting()
{
    if (volume == -1)
        volume = static_cast<int>(GetProfileIntA(mcistream::kSettingsSection, mcistream::key::kVolume, 3));
}

void WriteVolumeSetting()
{
    if (volume == -1)
        return;
    char text[16];
    std::snprintf(text, sizeof text, "%d", volume);
    WriteProfileStringA(mcistream::kSettingsSection, mcistream::key::kVolume, text);
}

void DebugPrint(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text - 1, format, args);
    va_end(args);
    const std::size_t at = n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 2);
    text[at] = '\n';
    text[at + 1] = 0;
    OutputDebugStringA(text);
}
