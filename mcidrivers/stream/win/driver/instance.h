// One opened device: its instance block on a hidden window, the process's
// playing instance, the one wait step of every modal wait, and the
// process-wide state the driver library keeps between load and unload.
#pragma once

#include <windows.h>

#include <string>

#include "instancewindow.h"

class ClipController;

inline constexpr char kInstanceClass[] = "SonacastMCIinstanceWindow";

struct DeviceInstance : mci::DeviceBlock {
    std::string lastUrl;  // the last timeline URL sent (255 characters)
    ClipController* controller = nullptr;
};

// The driver's instance windows and the process's playing one.
mci::InstanceWindows<DeviceInstance>& Instances();

// The wait step: with a device id it yields to the MCI; while the nesting
// depth is below 6 it dispatches one pending socket, wave or private message.
void YieldWhileWaiting(UINT deviceId);
int GetYieldDepth();

// WIN.INI "volume", read at process attach and written back at detach.
void ReadVolumeSetting();
void WriteVolumeSetting();

void DebugPrint(const char* format, ...);
