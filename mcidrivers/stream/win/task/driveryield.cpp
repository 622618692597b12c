// The driver's wait step (see driveryield.h).
#include "driveryield.h"

#include "mciapi.h"
#include "waits.h"
#include "waitstep.h"

namespace {

// Socket notices, waveOut notices and the driver's private messages.
constexpr mci::MessageRange kYieldRanges[] = {{1124, 1156}, {955, 957}, {1157, 1165}};

// The quit pending on this thread, taken: false when there was none.
bool TakeQuit(WPARAM& code)
{
    MSG quit;
    if (!PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
        return false;
    code = quit.wParam;
    return true;
}

}  // namespace

void YieldWhileWaiting(UINT deviceId)
{
    const mcifw::WaitNesting level;
    // The system's yield takes any message, a quit too: it is taken first
    // and posted again at the end of the step.
    WPARAM quitCode = 0;
    const bool quitting = TakeQuit(quitCode);
    if (deviceId)
        mciDriverYield(deviceId);
    if (mcifw::WaitNesting::depth() >= 2)
        Sleep(0);
    if (!mcifw::WaitNesting::mayDispatch() || !mci::DispatchOnePerRange(kYieldRanges))
        Sleep(1);
    if (quitting)
        PostQuitMessage(static_cast<int>(quitCode));
}

int GetYieldDepth() { return mcifw::WaitNesting::depth(); }
