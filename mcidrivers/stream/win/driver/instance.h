// One opened device: its instance block on a hidden window, the process's
// playing instance, the one wait step of every modal wait (driveryield.h),
// and the process-wide state the driver library keeps between load and unload.
#pragma once

#include <windows.h>

#include <string>

#include "driveryield.h"
#include "instancewindow.h"

class ClipController;

inline constexpr char kInstanceClass[] = "SonacastMCIinstanceWindow";

struct DeviceInstance : mci::DeviceBlock {
    std::string lastUrl;  // the last timeline URL sent (255 characters)
    ClipController* controller = nullptr;
};

// The driver's instance windows and the process's playing one.
mci::InstanceWindows<DeviceInstance>& Instances();

// WIN.INI "volume", read at process attach and written back at detach.
void ReadVolumeSetting();
void WriteVolumeSetting();

void DebugPrint(const char* format, ...);
