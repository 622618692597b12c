// Device instances, the shared playing instance and the wait step (see
// instance.h).
#include "instance.h"

#include "clipcontroller.h"
#include "mciapi.h"
#include "waits.h"
#include "waitstep.h"

namespace {

// In a section that every process loading the driver shares.
__attribute__((section(".shared"), shared)) HWND sharedPlayingInstance = nullptr;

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
    const mcifw::WaitNesting level;
    if (deviceId)
        mciDriverYield(deviceId);
    const bool found = mcifw::WaitNesting::mayDispatch() && mci::DispatchOnePerRange(kYieldRanges);
    if (!found)
        Sleep(1);
}

int GetYieldDepth() { return mcifw::WaitNesting::depth(); }
