// MmTask: one playing clip's task thread. It owns the player with its wave
// device and, for UDP and multicast, the receiver socket; the client's
// thread hands it commands through the state word and a thread message.
// A task made shared is held by its thread as well: one whose thread
// outlives the controller's bounded wait is freed when that thread ends.
#pragma once

#include <windows.h>
#include <winsock.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "audioformat.h"
#include "hiddenwindow.h"
#include "taskstates.h"
#include "tqauplayer.h"

class TaskReceiver;

using mcifw::kTaskCreated;
using mcifw::kTaskExited;
using mcifw::kTaskInitialising;
using mcifw::kTaskTerminate;
inline constexpr DWORD kTaskDeliver = mcifw::kTaskOwnStates;
inline constexpr DWORD kTaskIdle = mcifw::kTaskOwnStates + 1;

inline constexpr char kTaskClass[] = "SonacastMMTask";

// What the clip controller knows when playback begins.
struct TaskSetup {
    std::vector<std::uint8_t> format;  // WAVEFORMATEX with its extra bytes
    mcifw::ClipParameters clip;
    HWND statusTarget = nullptr;
    TQauProgressProc progress = nullptr;
    void* progressContext = nullptr;
    // Keeps what `progressContext` points at for as long as the task lives.
    std::shared_ptr<void> progressOwner;
    DWORD totalBytes = 0;
    DWORD positionBytes = 0;  // where the player starts
    DWORD endBytes = 0;       // where it stops
    UINT latencySeconds = 2;
    bool live = false;
    // 0: the TCP transport (no receiver); else the controller's UDP port
    // choice (1 and up binds it, anything else picks a random port).
    int udpPort = 0;
    bool tcp = true;
    // From the session.
    bool unicastNotAvailable = false;
    u_long multicastGroup = 0;  // network order
    u_short multicastPort = 0;
    bool rtpMandatory = false;
    std::uint16_t rtpBaseSequence = 0;
    // Datagrams are taken from these senders only (network order).
    u_long serverAddress = INADDR_NONE;
    u_long proxyAddress = 0;
};

class MmTask : public std::enable_shared_from_this<MmTask> {
public:
    MmTask(HINSTANCE module, TaskSetup setup);
    ~MmTask();
    MmTask(const MmTask&) = delete;
    MmTask& operator=(const MmTask&) = delete;

    // Returns once the task can take audio: over UDP once its receiver is
    // bound (the player may still be opening), over TCP once its player is
    // open. A task still starting after the framework's open bound is given
    // up: it ends itself once its open returns, and the start fails.
    bool StartTask(UINT deviceId);
    // Waits (bounded as the start) until the task has started; false when
    // it ended or was given up instead.
    bool WaitUntilStarted();
    bool PostTaskCommand(DWORD state, ULONG_PTR a1 = 0, ULONG_PTR a2 = 0, ULONG_PTR a3 = 0);
    // A task still starting ends itself once its open returns, without a
    // wait for it here; a started one is told now.
    bool StopTask();
    // Waits, dispatching the thread's messages, until the task thread has
    // ended; false when it is still running after `ms`.
    bool WaitForExit(DWORD ms);

    DWORD State() const { return state_.load(); }
    // Its thread was started and has not ended its loop (it may still be
    // initialising, before it has a thread id).
    bool Running() const { return thread_ && state_.load() != kTaskExited; }
    DWORD ThreadId() const { return threadId_.load(); }
    // Only the task thread touches these; others read single words. The
    // player is there once it is open, never for a start given up.
    TQauPlayer* Player() const { return abandoned_ ? nullptr : openPlayer_.load(); }
    // The receiver itself is the task thread's; the client reads what it
    // bound, which is published before StartTask returns.
    TaskReceiver* Receiver() const { return receiver_.get(); }
    struct ReceiverFacts {
        u_short port = 0;
        bool multicast = false;
        bool member = false;
    };
    std::optional<ReceiverFacts> BoundReceiver() const;
    const TaskSetup& Setup() const { return setup_; }

    // The wave or codec error of a failed start; 1 for a start given up
    // (whatever its task meets later).
    MMRESULT StartError() const { return abandoned_ ? 1 : startError_.load(); }

private:
    struct ThreadStart;
    static unsigned __stdcall TaskThreadProc(void* start);
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static mci::SharedWindowClass windowClass_;
    void RunTaskLoop();
    DWORD DispatchTaskState(DWORD state);
    DWORD TaskInit();
    bool SetUpReceiver();
    bool OpenPlayer();
    DWORD TaskTerminate();
    DWORD TaskDeliver();
    bool Starting() const { return mcifw::taskStarting(state_.load()); }
    bool Started() const { return state_ == kTaskIdle && Player(); }
    // Waits while the task starts, unless `enough` holds first; false when
    // the wait ran out and the start was given up.
    template <typename Enough>
    bool WaitWhileStarting(Enough enough);
    // True when the task was still starting, and now ends once it can.
    bool GiveUpStart();
    void PumpTaskMessages();
    void ReleaseWindow();

    HINSTANCE module_;
    TaskSetup setup_;
    std::atomic<DWORD> state_{kTaskCreated};
    ULONG_PTR args_[3] = {};
    UINT deviceId_ = 0;
    std::atomic<DWORD> threadId_{0};
    HANDLE thread_ = nullptr;
    unsigned startedThread_ = 0;
    HWND window_ = nullptr;
    std::unique_ptr<TQauPlayer> player_;
    std::atomic<TQauPlayer*> openPlayer_{nullptr};
    std::atomic<bool> abandoned_{false};
    std::atomic<MMRESULT> startError_{0};
    std::atomic<bool> receiving_{false};
    ReceiverFacts bound_;
    std::unique_ptr<TaskReceiver> receiver_;
};
