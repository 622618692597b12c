// The driver's wait step (see driveryield.h).
#include "driveryield.h"

#include "mciapi.h"
#include "waitstep.h"

namespace {

// Each thread's own: a wait on one thread says nothing about another's.
thread_local int yieldDepth = 0;

constexpr int kYieldDepthLimit = 6;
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

BOOL PeekRemovingKeepingQuit(MSG& msg, HWND window, UINT first, UINT last)
{
    WPARAM code = 0;
    const bool quitting = TakeQuit(code);
    const BOOL got = PeekMessageA(&msg, window, first, last, PM_REMOVE);
    if (quitting)
        PostQuitMessage(static_cast<int>(code));
    return got;
}

void YieldWhileWaiting(UINT deviceId)
{
    ++yieldDepth;
    // The system's yield and the peeks below would take a quit: it is taken
    // first and posted again at the end of the step.
    WPARAM quitCode = 0;
    const bool quitting = TakeQuit(quitCode);
    if (deviceId)
        mciDriverYield(deviceId);
    if (yieldDepth >= 2)
        Sleep(0);
    if (yieldDepth < kYieldDepthLimit && !mci::DispatchOnePerRange(kYieldRanges))
        Sleep(1);
    if (quitting)
        PostQuitMessage(static_cast<int>(quitCode));
    --yieldDepth;
}

int GetYieldDepth() { return yieldDepth; }
