// One opened device: its instance block on a hidden window, the playing
// instance shared by every process that loads the driver, and the one wait
// step of every modal wait.
#pragma once

#include <windows.h>

#include "instancewindow.h"

class ClipController;

inline constexpr char kInstanceClass[] = "TQAMCIinstanceWindow";

struct DeviceInstance : mci::DeviceBlock {
    ClipController* controller = nullptr;
};

// The driver's instance windows; the playing one is shared by every process
// that loads the driver: starting a clip anywhere stops the one playing
// elsewhere.
mci::InstanceWindows<DeviceInstance>& Instances();

// The wait step: with a device id it yields to the MCI; while the calling
// thread's nesting depth is 5 or less it dispatches one pending wave or
// private message.
void YieldWhileWaiting(UINT deviceId);
int GetYieldDepth();
