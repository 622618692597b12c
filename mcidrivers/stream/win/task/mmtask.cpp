// The task thread, its states and the command hand-over (see mmtask.h).
#include "mmtask.h"

#include <process.h>

#include <cstdio>

#include "driveryield.h"
#include "taskreceiver.h"
#include "waitlimits.h"
#include "winsockstart.h"

namespace {

// Plays one clip on a thread of its own and lets the client's thread drive it through the state
// word. StartTask creates the thread and waits while its window, receiver and player are set up;
// after that PostTaskCommand stores arguments, then the new state, then posts WM_QUIT. That
// message ends the idle message pump, so RunTaskLoop reads the state again and runs the matching
// handler, whose return value is the next state. Starting can also be given up from the client's
// side, and both threads settle that race on the same state word.
constexpr char kSettings[] = "mcistream";

}  // namespace

// What the task thread starts with: the task, and its hold on a shared one.
struct MmTask::ThreadStart {
    MmTask* task;
    std::shared_ptr<MmTask> hold;
};

mci::SharedWindowClass MmTask::windowClass_{kTaskClass, WindowProc, 0, sizeof(LONG_PTR)};

MmTask::MmTask(HINSTANCE module, TaskSetup setup) : module_(module), setup_(std::move(setup)) {}

MmTask::~MmTask()
{
    if (!thread_)
        return;
    // The task thread frees a shared task itself once it has ended its loop.
    if (GetCurrentThreadId() != startedThread_) {
        if (Running())
            StopTask();
        // The wait is bounded, and closing the handle afterwards does not end the thread.
        WaitForSingleObject(thread_, waitlimit::kTaskExitMs);
    }
    CloseHandle(thread_);
}

LRESULT CALLBACK MmTask::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* task = mci::WindowObject<MmTask>(window, message, lParam);
    switch (message) {
    case WM_CREATE: task->window_ = window; return 0;
    case WM_DESTROY:
        if (task)
            task->window_ = nullptr;
        return 0;
    case WM_USER: return 0;
    default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

bool MmTask::StartTask(UINT deviceId)
{
    deviceId_ = deviceId;
    state_ = kTaskCreated;
    // lock() gives null for a task that no shared_ptr owns; its thread then holds nothing, and the
    // owner has to outlive it.
    auto* start = new ThreadStart{this, weak_from_this().lock()};
    thread_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, TaskThreadProc, start, 0, &startedThread_));
    if (!thread_) {
        // The record belongs to the new thread once that exists, so it is freed here only when
        // creation failed.
        delete start;
        return false;
    }
    // Over UDP the server is told the receiver's port while the player opens.
    if (!WaitWhileStarting([this] { return receiving_.load(); }))
        return false;
    return receiving_ || Started();
}

bool MmTask::WaitUntilStarted()
{
    return WaitWhileStarting([] { return false; }) && Started();
}

// The wait ends early when the start has finished, well or badly, or when the caller's own
// condition holds. StartTask passes the bound receiver as that condition, WaitUntilStarted passes
// none.
template <typename Enough>
bool MmTask::WaitWhileStarting(Enough enough)
{
    if (WaitWhileYielding(deviceId_, waitlimit::kTaskOpenMs, [&] { return !Starting() || enough(); }))
        return true;
    // Unless it has just moved on.
    return !GiveUpStart();
}

bool MmTask::GiveUpStart()
{
    if (!mcifw::abandonTaskStart(state_))
        return false;
    abandoned_ = true;
    OutputDebugStringA("mcistream: the task did not start in time; it ends once its open returns\n");
    return true;
}

// Terminate is posted only from idle; true means the end was requested, not that the thread has
// gone.
bool MmTask::StopTask()
{
    if (GiveUpStart())
        return true;
    return state_ == kTaskIdle && PostTaskCommand(kTaskTerminate);
}

std::optional<MmTask::ReceiverFacts> MmTask::BoundReceiver() const
{
    // The flag is read before bound_ because TaskInit writes them in the reverse order; a true
    // flag therefore guarantees complete facts.
    if (!receiving_.load())
        return std::nullopt;
    return bound_;
}

unsigned __stdcall MmTask::TaskThreadProc(void* start)
{
    // Its destruction drops the thread's hold, which may be the last one, so the destructor can
    // run on this thread.
    const std::unique_ptr<ThreadStart> own(static_cast<ThreadStart*>(start));
    own->task->RunTaskLoop();
    return 0;
}

void MmTask::RunTaskLoop()
{
    // A start given up before the thread began: nothing was opened.
    if (!mcifw::beginTaskInit(state_)) {
        state_ = kTaskExited;
        return;
    }
    for (;;) {
        const DWORD state = state_.load();
        if (state == kTaskIdle) {
            PumpTaskMessages();
            continue;
        }
        const DWORD next = DispatchTaskState(state);
        if (state == kTaskInitialising && !mcifw::endTaskInit(state_, next)) {
            // The start was given up while the task opened: what opened ends.
            state_ = next == kTaskExited ? next : TaskTerminate();
            return;
        }
        // Once idle, the state word is the client's to write.
        if (state != kTaskInitialising)
            state_ = next;
        if (next == kTaskExited)
            return;
    }
}

DWORD MmTask::DispatchTaskState(DWORD state)
{
    switch (state) {
    case kTaskInitialising: return TaskInit();
    case kTaskTerminate: return TaskTerminate();
    case kTaskDeliver: return TaskDeliver();
    default: return state;
    }
}

void MmTask::PumpTaskMessages()
{
    MSG msg;
    // WM_QUIT makes GetMessageA return 0 and an error makes it return -1; either goes back to
    // RunTaskLoop.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0)
        DispatchMessageA(&msg);
}

void MmTask::ReleaseWindow()
{
    // window_ is set only while a class reference is held, so each Release matches an Acquire.
    // DestroyWindow works only on the thread that created the window.
    if (window_) {
        DestroyWindow(window_);
        windowClass_.Release(module_);
    }
}

DWORD MmTask::TaskInit()
{
    threadId_ = GetCurrentThreadId();
    startError_ = 0;
    if (!windowClass_.Acquire(module_)) {
        threadId_ = 0;
        return kTaskExited;
    }
    // The result is not needed: WM_CREATE stores the handle in window_ before this call returns.
    CreateWindowExA(0, kTaskClass, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, module_, this);
    if (!window_) {
        windowClass_.Release(module_);
        threadId_ = 0;
        return kTaskExited;
    }

    // Datagrams wait in the bound socket while the player opens: the client
    // asks the server for audio as soon as the port is known.
    if (!setup_.tcp) {
        if (!SetUpReceiver()) {
            startError_ = 1;
            return TaskTerminate();
        }
        bound_ = {receiver_->Port(), receiver_->Multicast(), receiver_->IsMember()};
        receiving_ = true;
    }
    if (!OpenPlayer())
        return TaskTerminate();
    return kTaskIdle;
}

bool MmTask::SetUpReceiver()
{
    WinSockState winsock;
    // On failure receiver_ stays null, which is how TaskTerminate knows not to call StopWinSock.
    if (!StartWinSock(winsock))
        return false;
    receiver_ = std::make_unique<TaskReceiver>(*this, winsock.localAddress);
    // Multicast needs both a group and a port. With those present, a profile value of 0 still
    // gives multicast when the session has no unicast.
    const bool multicast = (GetProfileIntA(kSettings, "Multicast", 1) != 0 || setup_.unicastNotAvailable) &&
                           setup_.multicastGroup != 0 && setup_.multicastPort != 0;
    return receiver_->Setup(window_, multicast);
}

bool MmTask::OpenPlayer()
{
    player_ = std::make_unique<TQauPlayer>(module_);
    const auto* format = reinterpret_cast<const WAVEFORMATEX*>(setup_.format.data());
    const MMRESULT opened = player_->Open(format, static_cast<DWORD>(setup_.format.size()), setup_.clip,
                                          setup_.statusTarget, setup_.progress, setup_.progressContext,
                                          setup_.positionBytes, setup_.totalBytes, setup_.latencySeconds, setup_.live);
    if (opened != MMSYSERR_NOERROR) {
        startError_ = opened;
        return false;
    }
    player_->SetEndPosition(setup_.endBytes);
    // Published last, so Player() stays null for other threads until the open has succeeded and
    // the end position is set.
    openPlayer_ = player_.get();
    return true;
}

// The receiver goes first, as it feeds the player and sends its notices to the window. openPlayer_
// is cleared before the player closes, so Player() no longer hands it out. Each step tolerates a
// part that was never made, which lets a failed TaskInit end here too.
DWORD MmTask::TaskTerminate()
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    if (receiver_) {
        receiver_.reset();
        StopWinSock();
    }
    openPlayer_ = nullptr;
    if (player_) {
        player_->Close();
        player_.reset();
    }
    ReleaseWindow();
    threadId_ = 0;
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
    return kTaskExited;
}

DWORD MmTask::TaskDeliver()
{
    // The arguments are the data's address, its length and its sequence number. Only the address
    // crosses threads, so the caller's bytes must stay valid until this has run.
    if (player_)
        player_->PacketIn(reinterpret_cast<const BYTE*>(args_[0]), static_cast<DWORD>(args_[1]),
                          static_cast<WORD>(args_[2]));
    return kTaskIdle;
}

bool MmTask::WaitForExit(DWORD ms)
{
    if (!thread_)
        return true;
    // The task thread sends its status texts to the client's windows: the
    // wait step's peeks take them.
    return WaitWhileYielding(deviceId_, ms, [this] { return WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0; });
}

// A command is taken only when the task is idle and has a thread id. True means it was handed
// over, not that it was carried out.
bool MmTask::PostTaskCommand(DWORD state, ULONG_PTR a1, ULONG_PTR a2, ULONG_PTR a3)
{
    const DWORD thread = threadId_.load();
    if (thread == 0)
        return false;
    if (state_.load() != kTaskIdle) {
        char text[96];
        std::snprintf(text, sizeof text, "---Major Problem! This cannot happen. Task is not idle: %u...",
                      static_cast<unsigned>(state_.load()));
        OutputDebugStringA(text);
        return false;
    }
    args_[0] = a1;
    args_[1] = a2;
    args_[2] = a3;
    state_ = state;
    PostThreadMessageA(thread, WM_QUIT, 0, 0);
    // Inside another wait step it returns at once instead of nesting a second wait.
    if (GetYieldDepth() == 0)
        WaitWhileYielding(deviceId_, waitlimit::kTaskCommandMs,
                          [this] { return state_ == kTaskIdle || state_ == kTaskExited; });
    return true;
}
