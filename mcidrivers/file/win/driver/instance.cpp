// Device instances, the shared playing instance and the wait step (see
// instance.h).
#include "instance.h"

#include "clipcontroller.h"
#include "mciapi.h"
#include "waitstep.h"

namespace {

int yieldDepth = 0;

// In a section that every process loading the driver shares.
__attribute__((section(".shared"), shared)) HWND sharedPlayingInstance = nullptr;

constexpr int kYieldDepthLimit = 5;
// waveOut notices and the driver's private messages.
constexpr mci::MessageRange kYieldRanges[] = {{955, 957}, {1157, 1165}};

}  // namespace

mci::InstanceWindows<DeviceInstance>& Instances()
{
    // The block sits behind three words of the window's extra bytes.
    static mci::InstanceWindows<DeviceInstance> windows({kInstanceClass, 8, 12},
                                                        mci::InstanceWindowProc<DeviceInstance, Instances>,
                                                        &sharedPlayingInstance);
    return windows;
}

void YieldWhileWaiting(UINT deviceId)
{
    ++yieldDepth;
    if (deviceId)
        mciDriverYield(deviceId);
    const bool found = yieldDepth <= kYieldDepthLimit && mci::DispatchOnePerRange(kYieldRanges);
    if (!found)
        Sleep(1);
    --yieldDepth;
}

int GetYieldDepth() { return yieldDepth; }
