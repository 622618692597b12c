// MmTask: one playing clip's multimedia task. The task thread owns the
// player and its wave device and blocks in mmTaskBlock while idle; the
// client's thread hands it a command through the state word and wakes it
// with mmTaskSignal. The task is shared and its thread holds it too: one
// given up while it opens, or one that outlasts a stop's wait, ends by
// itself and is freed when its thread leaves it.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "audioformat.h"
#include "clipdescription.h"
#include "fileplayer.h"
#include "hiddenwindow.h"
#include "taskstates.h"

using mcifw::kTaskCreated;
using mcifw::kTaskExited;
using mcifw::kTaskInitialising;
using mcifw::kTaskTerminate;
inline constexpr DWORD kTaskIdle = mcifw::kTaskOwnStates;

inline constexpr char kTaskClass[] = "TQAfileMMTask";

// What the clip controller hands the task for its player.
struct TaskSetup {
    std::vector<std::uint8_t> format;  // WAVEFORMATEX with its extra bytes
    mcifw::ClipParameters clip;
    FileProgressProc progress = nullptr;
    void* progressContext = nullptr;
};

class MmTask : public std::enable_shared_from_this<MmTask> {
public:
    MmTask(HINSTANCE module, TaskSetup setup);
    MmTask(const MmTask&) = delete;
    MmTask& operator=(const MmTask&) = delete;

    // Starts the task (made shared) on `path` and waits (bounded) until it
    // is idle or has ended; whether it runs with its player opened. A task
    // that is still opening when the wait runs out is told to end once it
    // has opened.
    bool StartTask(UINT deviceId, const char* path);
    // Hands the idle task `state` and waits up to `waitMs` for it to be taken.
    bool PostTaskCommand(DWORD state, DWORD waitMs, ULONG_PTR a1 = 0, ULONG_PTR a2 = 0);
    // Tells the task to end: one still starting ends itself once its open
    // returns, unwaited (true); a started one is told now, true once its
    // thread has left the task loop (within `ms`). One that outlasts the
    // wait has its sound device silenced from here before this returns.
    bool Terminate(DWORD ms);

    DWORD State() const { return state_.load(); }
    // The player once it is opened, until the task ends it; null before,
    // and for a start given up.
    FilePlayer* Player() const { return abandoned_ ? nullptr : opened_.load(); }
    // The error of the last failed start: the player's, or 1 (also for a
    // start given up while the task still opened, whose own error it keeps).
    MMRESULT LastError() const { return abandoned_ ? 1 : lastError_; }
    const char* ErrorText() const { return abandoned_ ? "" : errorText_; }

private:
    static void TaskProc(DWORD_PTR task);
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static mci::SharedWindowClass windowClass_;
    void RunTaskLoop();
    DWORD TaskInit();
    DWORD TaskTerminate();
    bool WaitForExit(DWORD ms);
    // Silences the player, unless the task has already closed it.
    void SilencePlayer();
    void WaitWhileStarting();
    // True when the task was still starting, and now ends once it can.
    bool GiveUpStart();
    bool Starting() const;

    HINSTANCE module_;
    TaskSetup setup_;
    std::atomic<DWORD> state_{kTaskCreated};
    ULONG_PTR args_[2] = {};
    UINT deviceId_ = 0;
    std::atomic<DWORD> taskHandle_{0};
    HWND window_ = nullptr;
    char path_[mcipack::kPathChars] = {};
    // Only the task thread touches player_; the controller's thread sees it
    // through opened_, published once its open has succeeded.
    std::unique_ptr<FilePlayer> player_;
    std::atomic<FilePlayer*> opened_{nullptr};
    // Held while opened_ is cleared and while the controller's thread
    // silences the player: the player outlives a silence begun on it.
    std::mutex playerLock_;
    // The start stopped waiting for a task still opening (client's thread).
    bool abandoned_ = false;
    MMRESULT lastError_ = 0;
    char errorText_[256] = {};
};
