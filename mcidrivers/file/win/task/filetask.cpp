// The multimedia task of a playing clip (see filetask.h).
#include "filetask.h"

#include <mmddk.h>

#include <cstring>

#include "instance.h"
#include "waits.h"

// Runs a clip's player on a multimedia task of its own, steered from the client's thread through
// one atomic state word. StartTask creates the thread and waits while TaskInit opens the player
// and publishes it in opened_; the loop then blocks until a command changes the state and signals
// it. Ending goes through TaskTerminate on the task thread, which hides and silences the player
// before closing it. The client's waits are bounded and yield as they go.
mci::SharedWindowClass MmTask::windowClass_{kTaskClass, WindowProc, 0, 20};

MmTask::MmTask(HINSTANCE module, TaskSetup setup) : module_(module), setup_(std::move(setup)) {}

LRESULT CALLBACK MmTask::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    mci::WindowObject<MmTask>(window, message, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

bool MmTask::StartTask(UINT deviceId, const char* path)
{
    if (!mcipack::pathFits(path)) {
        lastError_ = mcipack::kErrorInvalidFile;
        return false;
    }
    std::strcpy(path_, path);
    deviceId_ = deviceId;
    state_ = kTaskCreated;
    // A heap copy of the shared pointer travels as the task's parameter and keeps the object alive
    // while the thread runs. It is empty when no shared_ptr holds this object, and the start then
    // fails.
    auto* hold = new std::shared_ptr<MmTask>(weak_from_this().lock());
    if (!*hold || mmTaskCreate(TaskProc, nullptr, reinterpret_cast<DWORD_PTR>(hold)) != 0) {
        delete hold;
        state_ = kTaskExited;
        lastError_ = 1;
        return false;
    }
    WaitWhileStarting();
    if (GiveUpStart()) {
        OutputDebugStringA("mcipack32: the task did not open in time; it ends once its open returns\n");
        return false;
    }
    return Player() != nullptr;
}

bool MmTask::GiveUpStart()
{
    if (!mcifw::abandonTaskStart(state_))
        return false;
    // From here Player() answers null and LastError() 1, even if the open succeeds later.
    abandoned_ = true;
    return true;
}

bool MmTask::Starting() const { return mcifw::taskStarting(state_.load()); }

void MmTask::WaitWhileStarting()
{
    const DWORD start = GetTickCount();
    while (Starting() && GetTickCount() - start < mcifw::kTaskOpenWaitMs)
        YieldWhileWaiting(deviceId_);
}

void MmTask::TaskProc(DWORD_PTR start)
{
    // Takes over the copy made by StartTask. It may be the last holder, in which case the MmTask
    // is destroyed on this thread.
    const std::unique_ptr<std::shared_ptr<MmTask>> hold(reinterpret_cast<std::shared_ptr<MmTask>*>(start));
    (*hold)->RunTaskLoop();
}

void MmTask::RunTaskLoop()
{
    // A start given up before the task began: nothing was opened.
    if (!mcifw::beginTaskInit(state_)) {
        state_ = kTaskExited;
        return;
    }
    taskHandle_ = mmGetCurrentTask();
    for (;;) {
        switch (state_.load()) {
        // A wake-up with no command behind it only rereads the state and blocks again.
        case kTaskIdle: mmTaskBlock(taskHandle_.load()); break;
        case kTaskInitialising: {
            const DWORD next = TaskInit();
            // Unless the start gave up meanwhile: then an opened task ends.
            if (!mcifw::endTaskInit(state_, next))
                state_ = next == kTaskIdle ? TaskTerminate() : next;
            break;
        }
        case kTaskTerminate: state_ = TaskTerminate(); break;
        case kTaskExited: return;
        // A state without a case of its own counts as taken at once and returns to idle, which is
        // what PostTaskCommand waits for.
        default: state_ = kTaskIdle; break;
        }
    }
}

DWORD MmTask::TaskInit()
{
    lastError_ = 0;
    if (!windowClass_.Acquire(module_)) {
        lastError_ = 1;
        taskHandle_ = 0;
        // Returned directly, not through TaskTerminate, which would release a class that was never
        // acquired.
        return kTaskExited;
    }
    window_ = CreateWindowExA(0, kTaskClass, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, module_, this);
    if (!window_) {
        lastError_ = 1;
        return TaskTerminate();
    }
    player_ = std::make_unique<FilePlayer>(module_);
    const MMRESULT opened =
        player_->Open(setup_.format, setup_.progress, setup_.progressContext, 0, path_, setup_.clip);
    if (opened != 0) {
        lastError_ = opened;
        // Copied out now, since TaskTerminate destroys the player that holds the text.
        lstrcpynA(errorText_, player_->ErrorText(), sizeof errorText_);
        return TaskTerminate();
    }
    opened_ = player_.get();
    return kTaskIdle;
}

DWORD MmTask::TaskTerminate()
{
    // Silenced as it is hidden: once the controller's thread finds no
    // player, the device is silent.
    {
        const std::lock_guard<std::mutex> lock(playerLock_);
        if (FilePlayer* player = opened_.exchange(nullptr))
            player->Silence();
    }
    if (player_) {
        // Done outside the lock, because closing may wait for the device's buffers and would hold
        // up SilencePlayer.
        player_->Close();
        player_.reset();
    }
    if (window_) {
        DestroyWindow(window_);
        window_ = nullptr;
    }
    windowClass_.Release(module_);
    taskHandle_ = 0;
    return kTaskExited;
}

bool MmTask::PostTaskCommand(DWORD state, DWORD waitMs, ULONG_PTR a1, ULONG_PTR a2)
{
    const DWORD task = taskHandle_.load();
    if (task == 0 || state_.load() != kTaskIdle)
        return false;
    args_[0] = a1;
    args_[1] = a2;
    // Stored after the arguments and before the signal, so the woken task finds the command
    // complete.
    state_ = state;
    mmTaskSignal(task);
    // Inside another wait the command is handed over without waiting. True means handed over, not
    // carried out, and a wait that runs out returns it too.
    if (GetYieldDepth() != 0)
        return true;
    const DWORD start = GetTickCount();
    while (state_ != kTaskIdle && state_ != kTaskExited && GetTickCount() - start < waitMs)
        YieldWhileWaiting(deviceId_);
    return true;
}

bool MmTask::WaitForExit(DWORD ms)
{
    const DWORD start = GetTickCount();
    while (state_.load() != kTaskExited) {
        if (GetTickCount() - start >= ms)
            return false;
        YieldWhileWaiting(deviceId_);
    }
    return true;
}

bool MmTask::Terminate(DWORD ms)
{
    // Also a stop that the start's own wait dispatched.
    if (GiveUpStart())
        return true;
    // One budget for taking the command and leaving.
    const DWORD start = GetTickCount();
    if (state_.load() == kTaskIdle)
        PostTaskCommand(kTaskTerminate, ms);
    const DWORD spent = GetTickCount() - start;
    // With ms at 2000 and 500 spent, 1500 remain; an overspent budget gives 0 instead of wrapping
    // to a huge wait.
    if (WaitForExit(spent < ms ? ms - spent : 0))
        return true;
    // Held elsewhere (in its codec, or off the processor): what its device
    // still holds would play on until its thread runs again.
    SilencePlayer();
    return false;
}

void MmTask::SilencePlayer()
{
    const std::lock_guard<std::mutex> lock(playerLock_);
    if (FilePlayer* player = opened_.load())
        player->Silence();
}
