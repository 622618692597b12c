// Device instances, the playing instance and the wait step (see instance.h).
#include "instance.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "clipcontroller.h"
#include "mciapi.h"
#include "settingsstore.h"
#include "waitstep.h"

namespace {

HWND playingInstance = nullptr;
int volume = -1;
int yieldDepth = 0;

constexpr int kYieldDepthLimit = 6;
// Socket notices, waveOut notices and the driver's private messages.
constexpr mci::MessageRange kYieldRanges[] = {{1124, 1156}, {955, 957}, {1157, 1165}};

}  // namespace

mci::InstanceWindows<DeviceInstance>& Instances()
{
    static mci::InstanceWindows<DeviceInstance> windows({kInstanceClass, 4, 0},
                                                        mci::InstanceWindowProc<DeviceInstance, Instances>,
                                                        &playingInstance);
    return windows;
}

void YieldWhileWaiting(UINT deviceId)
{
    ++yieldDepth;
    if (deviceId)
        mciDriverYield(deviceId);
    if (yieldDepth >= 2)
        Sleep(0);
    if (yieldDepth < kYieldDepthLimit && !mci::DispatchOnePerRange(kYieldRanges))
        Sleep(1);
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
