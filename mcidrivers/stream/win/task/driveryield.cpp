// The driver's wait step (see driveryield.h).
#include "driveryield.h"

#include "mciapi.h"
#include "waitstep.h"

namespace {

int yieldDepth = 0;

constexpr int kYieldDepthLimit = 6;
// Socket notices, waveOut notices and the driver's private messages.
constexpr mci::MessageRange kYieldRanges[] = {{1124, 1156}, {955, 957}, {1157, 1165}};

}  // namespace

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
