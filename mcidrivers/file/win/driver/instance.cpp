// Device instances, the shared playing instance and the wait step (see
// instance.h).
#include "instance.h"

#include "clipcontroller.h"
#include "mciapi.h"
#include "waitstep.h"

namespace {

int yieldDepth = 0;

__attribute__((section(".shared"), shared)) HWND sharedPlayingInstance = nullptr;

constexpr int kYieldDepthLimit = 5;
// waveOut notices and the driver's private messages.
constexpr mci::MessageRange kYieldRanges[] = {{955, 957}, {1157, 1165}};

LRESULT CALLBACK InstanceWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The block sits behind three words of the window's extra bytes.
mci::InstanceWindows<DeviceInstance> instances({kInstanceClass, 8, 12}, InstanceWindowProc, &sharedPlayingInstance);

LRESULT CALLBACK InstanceWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return instances.Answer(window, message, wParam, lParam);
}

}  // namespace

mci::InstanceWindows<DeviceInstance>& Instances() { return instances; }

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
