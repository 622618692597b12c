// ClipController: one opened clip of the network driver. It reads the
// metafile, holds the session with the streaming server, starts and ends the
// task that plays, derives the MCI mode, and talks to the user through the
// client's status window, its prompts and its hidden window, through which
// the player, the session and the timer reach it on the client's thread.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audioformat.h"
#include "clipcontrol.h"
#include "hiddenwindow.h"
#include "infolist.h"
#include "mediasession.h"
#include "metafile.h"
#include "mmtask.h"
#include "tqsp.h"
#include "waitlimits.h"

inline constexpr UINT_PTR TIMER_SECOND = 6329;
inline constexpr UINT MSG_RESTART_MULTICAST = 1551;
inline constexpr char kControllerClass[] = "CONTROLLER_WINDOW_CLASS";

// What a task's player reports to, on the task thread: words both threads
// read, and the controller window it posts to. The controller and its tasks
// hold it, so that a task that outlives its controller reports into it.
struct PlayProgress {
    std::atomic<bool> endOfData{false};
    std::atomic<DWORD> expectedMs{0};
    std::atomic<DWORD> firstTick{0};
    std::atomic<HWND> window{nullptr};
    // Sent with the stop at the end of the data: a stop of a task already
    // released finds another number and is dropped.
    WPARAM task = 0;
};

// The process default status window, used by controllers without their own.
HWND DefaultStatusWindow();
void SetDefaultStatusWindow(HWND window);

class ClipController final : public mci::ClipControl {
public:
    ClipController(HINSTANCE module, HWND owner);
    ~ClipController() override;
    ClipController(const ClipController&) = delete;
    ClipController& operator=(const ClipController&) = delete;

    bool Created() const { return window_ != nullptr; }

    // Counts the pauses and stops: a play that sees it change was ended.
    DWORD StopCount() const { return stops_; }
    // Counts the sessions that ended on an error: a play that waited while
    // one ended never started. The error reported (its text shown) for a
    // session that ended since the count was `sessionEnds`, else 0.
    DWORD SessionEnds() const { return sessionEnds_; }
    DWORD SessionFailureSince(DWORD sessionEnds);

    DWORD Open(const char* path, UINT deviceId) override;
    DWORD Play(DWORD fromMs, DWORD toMs) override;
    DWORD Pause() override;
    DWORD Stop() override;
    DWORD Seek(DWORD ms) override;
    DWORD GetMode() override;
    // Whether a play is in its waits (another play cannot begin then).
    bool InPlay() const { return playing_; }
    DWORD GetPositionMs() override;
    DWORD GetLengthMs() override;
    const std::string* GetTimelineUrl(DWORD ms) const;
    bool IsTimelineEnabled() const { return !timelineDisabled_; }
    // A play that can no longer begin: the session or the task has ended.
    bool PlaybackFailed() const;
    // Whether a play's MCI_WAIT is over: it plays, or can no longer begin.
    // The driver's own stop that ends it and its second timer (the no-UDP
    // dialog) are carried out here; a play still neither begun nor ended
    // long after the driver's own rules should have decided it is ended as
    // failed, so the wait is bounded and no failed play plays on.
    bool PlayWaitOver();
    // The play's player has started, whatever it reads as now (on a loaded
    // machine it may be buffering again by the time the wait has returned).
    bool PlayBegan() const { return progress_->firstTick != 0; }
    // What a play that a stop or close ended returns: the error it failed
    // with, its session's, else 0 (the client's own stop).
    DWORD EndedPlayResult(DWORD sessionEnds);

    void SetStatusWindow(HWND window) { statusWindow_ = window; }
    void SetUrlWindow(HWND window) { urlWindow_ = window; }
    HWND UrlWindow() const { return urlWindow_; }
    HWND StatusWindow() const;
    void SetStatusText(const char* text) const;
    void ShowClipInfo(HWND parent);

    // What the clip information sheet shows.
    const std::vector<mcistream::InfoItem>& InfoItems() const { return infoItems_; }
    std::string TechnicalInfo() const;
    std::optional<std::uint32_t> ReceivedCount() const;
    std::optional<std::uint32_t> LostCount() const;
    std::optional<std::uint32_t> TotalPackets();
    bool IsLive() const;
    DWORD LastSessionError() const { return lastSessionError_; }
    HWND Window() const { return window_; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static void OnSessionEvent(void* context, int event, LPARAM value, DWORD length);
    static void OnPlayerProgress(void* context, LONG value);

    // 0, or the MCI error the client gets (its text shown).
    DWORD ReadMetafile();
    // The metafile's bytes, at most one past the largest a metafile may be.
    std::vector<std::uint8_t> MetafileBytes() const;
    // True when no group was joined or the receiver left it.
    bool LeaveMulticastGroup();
    DWORD ConnectToServer();
    void LoadInfoList();
    // Removes the stops that the session posted when it ended.
    void DropSessionStops();
    // The result of a connect that failed with the session's `error`.
    DWORD ConnectFailed(int error, DWORD stops, DWORD sessionEnds);
    void CloseSession();
    void ReleaseTask();
    DWORD PlayerPacketBytes() const;
    DWORD PlayFrom(DWORD fromMs, DWORD toMs);
    // The mode as the player has it: stopped until its first audio.
    DWORD PlayerMode();
    // A task's player waits for the first audio of its play.
    bool AwaitingAudio() const;
    // The clip has ended, as at the end of its data: the play stops (once).
    void EndClip(PlayProgress& progress);
    // The player is told to start with what it has, unless `asked`.
    void AskPlayerToStart(TQauPlayer& player, bool& asked);
    // The play has met none of the rules that start or end it (the late
    // start, the data time-out, the no-UDP dialog) within a task's bound of
    // the last of them falling due, or its player has not taken the late
    // start within that bound.
    bool PlayStartOverdue() const;
    // Whether a pause, stop or close came since the play began.
    bool PlayEnded() const { return stops_ != playStops_; }
    DWORD StartTask(DWORD positionBytes, DWORD endBytes);
    // Shows what the start failed with, lets the task go: the MCI error.
    DWORD TaskStartFailed(MMRESULT error);
    // The packet size (once per session) and the new task's port; false
    // after a box when the server cannot be told.
    bool AnnounceTask(DWORD packetBytes);
    DWORD RequestAudio(DWORD position, DWORD remaining);
    DWORD GetPositionBytes();
    DWORD GetTotalBytes() const;
    UINT LatencySeconds() const;
    TQauPlayer* Player() const { return task_ ? task_->Player() : nullptr; }
    // Whether a message's sender is the player of the task that plays now.
    bool IsPlayer(LPARAM sender) const;
    void OnSecondTimer();
    void SendStatistics();
    bool UdpInUse() const { return udpPort_ != 0; }

    // Prompts (prompts.cpp).
    DWORD ReportSessionError(int code);
    void ShowErrorText(UINT id);
    void ShowBox(const char* text, UINT flags) const;
    int ShowBoxResult(const char* text, UINT flags) const;
    void OfferCodecDownload();
    int RunNoUdpDialog();
    void OfferLowerBitrate(HWND window, LPARAM player);
    void OpenWebUrl(const std::string& url);

    // Keep the no-UDP dialog and the bitrate offer from nesting while their
    // boxes run message loops (process-wide).
    static mci::SharedWindowClass windowClass_;
    static bool noUdpGuard_;
    static bool offerGuard_;

    HWND owner_;
    char metafilePath_[MAX_PATH] = {};
    std::uint16_t serverPort_ = 0;
    std::string serverAddress_;
    std::string clipFile_;
    int udpPort_ = 0;
    bool rtpWanted_ = false;
    bool transportFixed_ = false;
    bool useTcp_ = false;
    bool latencyGiven_ = false;
    int latencySeconds_ = 0;
    bool bandwidthOverride_ = false;
    long bandwidthValue_ = 0;
    bool multicastInUse_ = false;
    bool multicastJoined_ = false;
    bool timelineDisabled_ = false;
    // Set once a multicast-only live clip restarted over multicast: a metafile
    // read again does not turn TCP back on.
    bool multicastRestarted_ = false;
    // The server started the TCP audio again: the task's next packet empties
    // its queue of the previous play's packets.
    bool audioRestarts_ = false;
    DWORD openValue_ = 0;
    UINT deviceId_ = 0;
    HINSTANCE module_;
    bool classHeld_ = false;
    HWND window_ = nullptr;
    HWND urlWindow_ = nullptr;
    DWORD positionBytes_ = 0;
    std::unique_ptr<MediaSession> session_;
    DWORD packetSizeTold_ = 0;
    std::uint16_t receivedAtReport_ = 0;
    std::uint16_t lostAtReport_ = 0;
    std::vector<std::uint8_t> format_;
    std::optional<mcifw::ClipParameters> clip_;
    std::shared_ptr<MmTask> task_;
    mcistream::SessionParameters parameters_{};
    std::vector<mcistream::InfoItem> infoItems_;
    std::vector<mcistream::TimelineEntry> timeline_;
    HWND statusWindow_ = nullptr;
    bool seeking_ = false;
    int dataTimeout_ = 10;
    bool noMoreOffers_ = false;
    DWORD playStartTick_ = 0;
    // Since when a play that has not begun is waited for (its start, or the
    // user's choice to keep waiting for UDP audio), and when its player was
    // told to start with what came.
    DWORD waitFromTick_ = 0;
    DWORD startToldTick_ = 0;
    // What the play has told, once each: its player to start before its
    // first report (with what came) and after it (to play what it holds),
    // and itself to end.
    struct Told {
        bool start = false;
        bool restart = false;
        bool end = false;
    } told_;
    std::shared_ptr<PlayProgress> progress_ = std::make_shared<PlayProgress>();
    WPARAM tasksStarted_ = 0;
    int secondsSinceReport_ = 0;
    int waitingSeconds_ = -1;
    DWORD lastSessionError_ = 0;
    bool winsockStarted_ = false;
    bool playing_ = false;
    // Set by pause, stop and destruction, cleared by play: this controller's
    // TCP audio is dropped while it is set (another device's is not).
    bool stopping_ = false;
    DWORD stops_ = 0;
    DWORD playStops_ = 0;
    // What the play in progress failed with, kept past the stop that ended it.
    DWORD playError_ = 0;
    // Sessions that ended on an error, and the latest one's error.
    DWORD sessionEnds_ = 0;
    int sessionEndError_ = 0;
};
