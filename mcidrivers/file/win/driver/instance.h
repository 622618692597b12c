// One opened device: its instance block on a hidden window, the playing
// instance shared by every process that loads the driver, and the one wait
// step of every modal wait.
#pragma once

#include <windows.h>

class ClipController;

inline constexpr char kInstanceClass[] = "TQAMCIinstanceWindow";

struct DeviceInstance {
    HINSTANCE module = nullptr;
    UINT deviceId = 0;
    HWND window = nullptr;
    char elementPath[520] = {};  // the file path (ANSI)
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

// The instance window that last started playing, in any process.
HWND PlayingInstance();
void SetPlayingInstance(HWND window);
// Stops the clip playing in another instance, of this process or another,
// and waits (bounded) until it has let go.
void StopOtherPlayingInstance(HWND self);

// The wait step: with a device id it yields to the MCI; while the nesting
// depth is below 5 it dispatches one pending wave or private message.
void YieldWhileWaiting(UINT deviceId);
int GetYieldDepth();
