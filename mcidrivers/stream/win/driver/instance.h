// One opened device: its instance block on a hidden window, the process's
// playing instance, the one wait step of every modal wait, and the
// process-wide state the driver library keeps between load and unload.
#pragma once

#include <windows.h>

#include <string>

class ClipController;

inline constexpr UINT MSG_STOP_CLIP_INSTANCE = 1547;
inline constexpr char kInstanceClass[] = "SonacastMCIinstanceWindow";

struct DeviceInstance {
    HINSTANCE module = nullptr;
    UINT deviceId = 0;
    HWND window = nullptr;
    std::string lastUrl;        // the last timeline URL sent (255 characters)
    char elementPath[520] = {};  // the metafile path (ANSI)
    DWORD mode = 0;
    DWORD timeFormat = 0;
    DWORD position = 0;
    ClipController* controller = nullptr;
};

void SetDriverModule(HINSTANCE module);
HINSTANCE DriverModule();

// DRV_LOAD / DRV_FREE: the instance window class lives between the first
// load and the last free.
void DriverLoaded();
void DriverFreed();

// DRV_OPEN: a zeroed block on its instance window, or null.
DeviceInstance* CreateDeviceInstance(UINT deviceId);
DeviceInstance* InstanceOf(HWND window);
// Frees the block and destroys its window.
void DestroyDeviceInstance(DeviceInstance* instance);

HWND PlayingInstance();
void SetPlayingInstance(HWND window);

// The wait step: with a device id it yields to the MCI; while the nesting
// depth is below 6 it dispatches one pending socket, wave or private message.
void YieldWhileWaiting(UINT deviceId);
int GetYieldDepth();

// WIN.INI "volume", read at process attach and written back at detach.
void ReadVolumeSetting();
void WriteVolumeSetting();

void DebugPrint(const char* format, ...);
