// The clip controller's life, session, playback and timer (see
// clipcontroller.h); its prompts are in prompts.cpp.
#include "clipcontroller.h"

#include <mmreg.h>
#include <msacm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "clipinfo.h"
#include "clipmath.h"
#include "controllertexts.h"
#include "driveryield.h"
#include "waitstep.h"
#include "errorreport.h"
#include "hiddenwindow.h"
#include "mcicommands.h"
#include "packetplan.h"
#include "playererror.h"
#include "platform.h"
#include "playerdefs.h"
#include "profile.h"
#include "profilesettings.h"
#include "propertysheets.h"
#include "taskreceiver.h"
#include "waitlimits.h"
#include "winsockstart.h"

namespace {

namespace text = mcistream::controllertext;

// Process-wide state of the controllers.
HWND defaultStatusWindow = nullptr;
// Session errors 7 and 8 seen during a connect.
bool remap400 = false;
bool remap401 = false;

constexpr DWORD kEndGraceMs = 3000;
constexpr DWORD kStartGraceMs = 6000;

int ProfileIntOf(const char* key, int fallback)
{
    return static_cast<int>(GetProfileIntA(mcistream::kSettingsSection, key, fallback));
}

}  // namespace

// Registered while a controller lives: a class left behind when the driver
// unloads would name a window procedure that is gone.
mci::SharedWindowClass ClipController::windowClass_{kControllerClass, WindowProc, 4, sizeof(LONG_PTR)};
bool ClipController::noUdpGuard_ = false;
bool ClipController::offerGuard_ = false;

HWND DefaultStatusWindow() { return defaultStatusWindow; }
void SetDefaultStatusWindow(HWND window) { defaultStatusWindow = window; }

ClipController::ClipController(HINSTANCE module, HWND owner) : owner_(owner), module_(module)
{
    std::srand(GetTickCount());
    classHeld_ = windowClass_.Acquire(module_);
    if (!classHeld_)
        return;
    window_ = CreateWindowExA(0, kControllerClass, "ctrlr", WS_DISABLED, -10, -10, 1, 1, nullptr, nullptr, module_,
                              this);
    session_ = std::make_unique<MediaSession>(window_, OnSessionEvent, this, this);
}

ClipController::~ClipController()
{
    stopping_ = true;
    if (session_)
        session_->Close();
    ReleaseTask();
    multicastInUse_ = false;
    CloseSession();
    session_.reset();
    if (winsockStarted_)
        StopWinSock();
    if (window_)
        mci::DestroyDetached(window_);
    if (classHeld_)
        windowClass_.Release(module_);
}

LRESULT CALLBACK ClipController::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* c = mci::WindowObject<ClipController>(window, message, lParam);
    if (message == WM_CREATE || !c)
        return DefWindowProcA(window, message, wParam, lParam);
    const Hold hold(c);
    switch (message) {
    case WM_TIMER:
        if (wParam == TIMER_SECOND)
            c->OnSecondTimer();
        return 0;
    case mcifw::MSG_STATUS_TEXT: {
        // Sent by the task's thread: it is answered before the client sees
        // the text, since a client that stops or closes from there waits for
        // that thread.
        const std::string text = lParam ? reinterpret_cast<const char*>(lParam) : "";
        if (InSendMessage())
            ReplyMessage(0);
        c->SetStatusText(text.c_str());
        return 0;
    }
    case mcifw::MSG_STOP_CLIP:
        // The session's stops carry no task; a task's own only while it plays.
        if (wParam == 0 || (c->task_ && wParam == c->progress_->task))
            c->Stop();
        return 0;
    case mcifw::MSG_LOSS_TOO_HIGH: c->OfferLowerBitrate(window, lParam); return 0;
    case mcifw::MSG_PAUSE_READING:
        if (!c->transportFixed_ && c->session_ && c->IsPlayer(lParam))
            c->session_->PauseReading();
        return 0;
    case mcifw::MSG_RESUME_READING:
        if (!c->transportFixed_ && c->session_ && c->IsPlayer(lParam))
            c->session_->ResumeReading();
        return 0;
    case MSG_RESTART_MULTICAST:
        // Not after the client paused or stopped the play that asked for it.
        if (static_cast<DWORD>(wParam) != c->stops_)
            return 0;
        c->Stop();
        c->multicastRestarted_ = true;
        c->multicastInUse_ = true;
        c->transportFixed_ = true;
        c->useTcp_ = false;
        c->Play(0, 0);
        return 0;
    default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

HWND ClipController::StatusWindow() const
{
    if (IsWindow(statusWindow_))
        return statusWindow_;
    if (IsWindow(defaultStatusWindow))
        return defaultStatusWindow;
    return nullptr;
}

void ClipController::SetStatusText(const char* value) const
{
    if (HWND w = StatusWindow())
        SetWindowTextA(w, value);
}

DWORD ClipController::Open(const char* path, UINT deviceId)
{
    const Hold hold(this);
    WinSockState winsock;
    if (!winsockStarted_ && !StartWinSock(winsock))
        return mcistream::kMciDriverError;
    winsockStarted_ = true;
    deviceId_ = deviceId;
    // The path must fit whole: a cut path would name another file.
    if (!path || std::strlen(path) >= sizeof metafilePath_)
        return MCIERR_INVALID_FILE;
    std::strcpy(metafilePath_, path);
    if (const DWORD error = ReadMetafile()) {
        SetStatusText("");
        return error;
    }
    return ConnectToServer();
}

DWORD ClipController::ReadMetafile()
{
    if (!mci::NamesFile(metafilePath_)) {
        char text[256] = "";
        mciGetErrorStringA(MCIERR_FILE_NOT_FOUND, text, sizeof text);
        ShowBox(text, MB_ICONEXCLAMATION);
        return MCIERR_FILE_NOT_FOUND;
    }
    const std::vector<std::uint8_t> bytes = MetafileBytes();
    const ProfileSettings settings;
    const long bandwidth = bandwidthOverride_ ? bandwidthValue_
                                              : mcistream::readDecimal(settings.text(mcistream::key::kBandwidth, "-1"));
    const mcistream::MetafileResult read = mcistream::readMetafile(bytes, DetectPlatform(), bandwidth);
    if (read.error != mcistream::MetafileError::None) {
        ShowBox(mcistream::metafileErrorText(read.error), MB_ICONEXCLAMATION);
        return MCIERR_INVALID_FILE;
    }
    const mcistream::MetafileContent& m = read.content;
    serverAddress_ = m.address;
    serverPort_ = m.port;
    clipFile_ = m.clipFile;
    if (m.useTcp && !multicastRestarted_) {
        transportFixed_ = true;
        useTcp_ = *m.useTcp;
    }
    latencyGiven_ = m.latencyGiven;
    latencySeconds_ = m.latencySeconds;
    timeline_ = m.timeline;
    return 0;
}

std::vector<std::uint8_t> ClipController::MetafileBytes() const
{
    // Whole, or one byte past the limit so that the reader refuses it.
    std::ifstream in(metafilePath_, std::ios::binary);
    std::vector<std::uint8_t> bytes(mcistream::kMetafileMaxBytes + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(in ? bytes.size() : static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

DWORD ClipController::ConnectToServer()
{
    // A stop that a modal wait of the connect dispatches ends it quietly.
    const DWORD stops = stops_;
    const DWORD sessionEnds = sessionEnds_;
    remap400 = remap401 = false;
    const ProfileSettings settings;
    dataTimeout_ = mcistream::clampDataTimeout(mcistream::readDecimal(settings.text(mcistream::key::kDataTimeout, "10")));
    SetCapture(window_);
    udpPort_ = mcistream::chooseUdpPort(mcistream::readDecimal(settings.text(mcistream::key::kUdpPort, "-1")),
                                        mcistream::readDecimal(settings.text(mcistream::key::kUdpPortRange, "-1")),
                                        static_cast<std::uint32_t>(std::rand()));
    if (!transportFixed_) {
        if (!mcistream::settingIs(settings, mcistream::key::kTransport, "UDP", "UDP"))
            udpPort_ = 0;
    } else if (useTcp_) {
        udpPort_ = 0;
    }
    timelineDisabled_ = !mcistream::settingIs(settings, mcistream::key::kSynchronized, "YES", "YES");

    if (!session_->Open(serverAddress_.c_str(), serverPort_, clipFile_.c_str(), openValue_, deviceId_)) {
        int error = session_->LastError();
        if (error == mcistream::kSessionErrorChannelClosed && remap400)
            error = 7;
        else if (error == mcistream::kSessionErrorChannelClosed && remap401)
            error = 8;
        session_->Close();
        return ConnectFailed(error, stops, sessionEnds);
    }

    const BYTE* data = nullptr;
    DWORD length = 0;
    format_.clear();
    if (session_->Request(mcistream::kRequestFormat, &data, &length) == 0)
        format_.assign(data, data + length);
    clip_.reset();
    if (session_->Request(mcistream::kRequestClipParameters, &data, &length) == 0)
        clip_ = mcifw::parseClipParameters({data, length});
    if (const auto& p = session_->Core().parameters())
        parameters_ = *p;

    secondsSinceReport_ = 0;
    SetTimer(window_, TIMER_SECOND, 1000, nullptr);
    LoadInfoList();
    // A list the server refuses may be missing; a session that died on the
    // way (no answer, the connection closed inside the reply) is no clip.
    if (session_->State() != mcistream::SessionCore::Open) {
        const int error = session_->LastError();
        CloseSession();
        return ConnectFailed(error, stops, sessionEnds);
    }

    TQauPlayer probe(module_);
    const DWORD planned =
        format_.empty() ? 0
                        : probe.PlanPacketSize(reinterpret_cast<const WAVEFORMATEX*>(format_.data()),
                                               static_cast<DWORD>(format_.size()));
    ReleaseCapture();
    if (planned == 0 && stops_ == stops)
        return ReportSessionError(6);
    return 0;
}

void ClipController::LoadInfoList()
{
    infoItems_.clear();
    const BYTE* data = nullptr;
    DWORD length = 0;
    if (session_->Request(mcistream::kRequestInfo, &data, &length) != 0)
        return;
    infoItems_ = mcistream::parseInfoList({data, length});
}

DWORD ClipController::ConnectFailed(int error, DWORD stops, DWORD sessionEnds)
{
    DropSessionStops();
    ReleaseCapture();
    // A client's stop or close that a wait of the connect dispatched ends it
    // quietly; the stop that the session posted as it ended does not.
    const bool clientStopped = stops_ != stops && sessionEnds_ == sessionEnds;
    return clientStopped || Closed() ? 0 : ReportSessionError(error);
}

DWORD ClipController::SessionFailureSince(DWORD sessionEnds)
{
    if (sessionEnds_ == sessionEnds || Closed())
        return 0;
    return ReportSessionError(sessionEndError_);
}

void ClipController::DropSessionStops()
{
    // The session's stops carry no task; a task's own are put back.
    std::vector<WPARAM> tasks;
    MSG pending;
    while (window_ && mci::TakeMessage(pending, window_, mcifw::MSG_STOP_CLIP, mcifw::MSG_STOP_CLIP))
        if (pending.wParam != 0)
            tasks.push_back(pending.wParam);
    for (WPARAM task : tasks)
        PostMessageA(window_, mcifw::MSG_STOP_CLIP, task, 0);
}

void ClipController::CloseSession()
{
    if (window_)
        KillTimer(window_, TIMER_SECOND);
    if (session_)
        session_->Close();
}

void ClipController::ReleaseTask()
{
    // Taken first: a stop that the waits below dispatch finds no task. The
    // old task reports nowhere any more.
    const std::shared_ptr<MmTask> task = std::move(task_);
    if (!task)
        return;
    progress_->window = nullptr;
    // One still starting is told once it has started: left alone, it would
    // run on idle while the wait below runs out.
    if (task->Running())
        task->StopTask();
    // A thread that does not end in time holds its task, and frees it when
    // it ends.
    if (!task->WaitForExit(waitlimit::kTaskExitMs))
        OutputDebugStringA("mcistream: the task thread did not end; it frees its task when it does\n");
    // What its player asked of the reading concerns this task only: left
    // queued, a pause would hold the next session's answers.
    MSG pending;
    while (window_ &&
           mci::TakeMessage(pending, window_, mcifw::MSG_PAUSE_READING, mcifw::MSG_RESUME_READING)) {
    }
}

bool ClipController::IsPlayer(LPARAM sender) const
{
    return sender != 0 && reinterpret_cast<LPARAM>(Player()) == sender;
}

UINT ClipController::LatencySeconds() const
{
    if (latencyGiven_)
        return static_cast<UINT>(latencySeconds_);
    const int seconds = ProfileIntOf(mcistream::key::kLatency, 2);
    return static_cast<UINT>(seconds < 1 ? 1 : seconds > 60 ? 60 : seconds);
}

DWORD ClipController::GetTotalBytes() const
{
    if (IsLive() || !clip_)
        return 0;
    // The session refuses a clip whose length does not fit.
    return mcistream::clipTotalBytes(*clip_).value_or(0);
}

bool ClipController::PlaybackFailed() const
{
    return !seeking_ && (!Player() || !session_ || session_->State() != mcistream::SessionCore::Open);
}

bool ClipController::IsLive() const { return parameters_.live != 0; }

DWORD ClipController::GetPositionBytes()
{
    if (TQauPlayer* player = Player())
        positionBytes_ = player->GetPosition();
    return positionBytes_;
}

DWORD ClipController::GetPositionMs()
{
    const DWORD rate = format_.size() >= 18 ? reinterpret_cast<const WAVEFORMATEX*>(format_.data())->nAvgBytesPerSec : 0;
    return mcistream::msForBytes(rate, GetPositionBytes());
}

DWORD ClipController::GetLengthMs()
{
    const DWORD rate = format_.size() >= 18 ? reinterpret_cast<const WAVEFORMATEX*>(format_.data())->nAvgBytesPerSec : 0;
    return mcistream::msForBytes(rate, GetTotalBytes());
}

const std::string* ClipController::GetTimelineUrl(DWORD ms) const { return mcistream::findTimelineUrl(timeline_, ms); }

DWORD ClipController::PlayerPacketBytes() const
{
    const auto format = mcifw::SourceFormat::parse(format_);
    return format && clip_ ? mcifw::playerPacketBytes(format->fields(), *clip_) : 0;
}

DWORD ClipController::StartTask(DWORD positionBytes, DWORD endBytes)
{
    TaskSetup s;
    s.format = format_;
    s.clip = *clip_;
    progress_ = std::make_shared<PlayProgress>();
    progress_->window = window_;
    progress_->task = ++tasksStarted_;
    s.statusTarget = window_;
    s.progress = OnPlayerProgress;
    s.progressContext = progress_.get();
    s.progressOwner = progress_;
    s.totalBytes = GetTotalBytes();
    s.positionBytes = positionBytes;
    s.endBytes = endBytes;
    s.latencySeconds = LatencySeconds();
    s.live = IsLive();
    s.tcp = !UdpInUse();
    // The receiver picks a free port of the user's range itself; the port it
    // bound is the one announced to the server.
    s.udpPort = -1;
    s.unicastNotAvailable = parameters_.unicastNotAvailable != 0;
    s.multicastGroup = parameters_.multicastGroup;
    s.multicastPort = static_cast<u_short>(parameters_.multicastPort);
    s.rtpMandatory = parameters_.rtpMandatory != 0;
    s.rtpBaseSequence = parameters_.rtpBaseSequence;
    s.serverAddress = session_->ConnectAddress();
    audioRestarts_ = false;
    task_ = std::make_shared<MmTask>(module_, std::move(s));
    // Held here: a stop that the start's wait dispatches releases task_.
    const std::shared_ptr<MmTask> task = task_;
    if (!task->StartTask(deviceId_))
        return PlayEnded() ? 1 : TaskStartFailed(task->StartError());
    if (PlayEnded())
        return 1;
    if (const auto bound = task->BoundReceiver(); UdpInUse() && bound) {
        multicastInUse_ = bound->multicast;
        if (multicastInUse_)
            SetStatusText(text::kUsingMulticast);
        rtpWanted_ = multicastInUse_ ? parameters_.rtpMandatory != 0 : ProfileIntOf(mcistream::key::kRtp, 0) != 0;
    }
    return 0;
}

DWORD ClipController::TaskStartFailed(MMRESULT error)
{
    char message[256] = "";
    if (waveOutGetErrorTextA(error, message, sizeof message) != MMSYSERR_NOERROR || !message[0])
        std::snprintf(message, sizeof message, text::kAcmSubsystemError, static_cast<unsigned>(error));
    ShowBox(message, MB_ICONEXCLAMATION);
    ReleaseTask();
    return mcifw::mciErrorForPlayerOpen(error);
}

DWORD ClipController::Play(DWORD fromMs, DWORD toMs)
{
    // A closed controller plays no more; a play that one of this play's
    // waits dispatches is refused, not dropped.
    if (Closed())
        return 0;
    if (playing_)
        return MCIERR_DEVICE_NOT_READY;
    const Hold hold(this);
    playing_ = true;
    playStops_ = stops_;
    playError_ = 0;
    const DWORD sessionEnds = sessionEnds_;
    const DWORD result = PlayFrom(fromMs, toMs);
    playing_ = false;
    if (PlayEnded()) {
        // A stop or close came while the play waited: it has released what
        // the play had made. The client's own stop ends it quietly; a play
        // that failed, or whose session died under it, never started.
        seeking_ = false;
        return EndedPlayResult(sessionEnds);
    }
    return result;
}

DWORD ClipController::EndedPlayResult(DWORD sessionEnds)
{
    return playError_ ? playError_ : SessionFailureSince(sessionEnds);
}

bool ClipController::PlayWaitOver()
{
    // The wait step dispatches the socket, wave and private messages only,
    // not the stop this controller posts itself when it ends the play, nor
    // the timer that asks the user when no UDP audio comes.
    MSG message;
    if (window_ && mci::TakeMessage(message, window_, mcifw::MSG_STOP_CLIP, mcifw::MSG_STOP_CLIP))
        DispatchMessageA(&message);
    if (window_ && mci::TakeMessage(message, window_, WM_TIMER, WM_TIMER))
        DispatchMessageA(&message);
    if (GetMode() == MCI_MODE_PLAY || PlaybackFailed())
        return true;
    // Started, it reads as playing once its first buffer is at the device;
    // one that buffers again meanwhile is left to play on.
    if (PlayBegan())
        return GetTickCount() - progress_->firstTick > waitlimit::kPlayDecisionMs;
    if (!PlayStartOverdue())
        return false;
    OutputDebugStringA("mcistream: the play neither began nor ended in time; it ends as failed\n");
    playError_ = mcistream::kMciDriverError;
    Stop();
    return true;
}

bool ClipController::PlayStartOverdue() const
{
    const DWORD now = GetTickCount();
    if (told_.start)
        return now - startToldTick_ > waitlimit::kPlayDecisionMs;
    const DWORD due =
        std::max<DWORD>(LatencySeconds() * 1000 + kStartGraceMs, static_cast<DWORD>(dataTimeout_ + 2) * 1000);
    return now - waitFromTick_ > due + waitlimit::kPlayDecisionMs;
}

DWORD ClipController::PlayFrom(DWORD fromMs, DWORD toMs)
{
    noMoreOffers_ = false;
    stopping_ = false;
    if (session_->State() != mcistream::SessionCore::Open) {
        if (const DWORD error = ReadMetafile())
            return error;
        // Kept past the stop that a silent report makes.
        if (const DWORD r = ConnectToServer())
            return playError_ = r;
        if (PlayEnded())
            return 0;
    }
    session_->PauseReading();
    seeking_ = true;
    if (format_.size() < 18 || !clip_) {
        seeking_ = false;
        return MCIERR_DRIVER_INTERNAL;
    }
    const DWORD rate = reinterpret_cast<const WAVEFORMATEX*>(format_.data())->nAvgBytesPerSec;
    DWORD from = mcistream::bytesForMs(rate, fromMs);
    const DWORD to = mcistream::bytesForMs(rate, toMs);
    const DWORD total = GetTotalBytes();
    // A play while a task plays or buffers: that task goes, and a new one
    // starts where this play asks, with a queue and an end of its own.
    if (task_) {
        ReleaseTask();
        if (PlayEnded())
            return 0;
    }
    positionBytes_ = from;
    if (from >= total)
        from = 0;
    // Where the player will start: it rounds down to a whole packet.
    const DWORD packet = PlayerPacketBytes();
    DWORD position = packet ? from / packet * packet : from;
    if (position >= total)
        position = 0;
    const DWORD remaining = to > position ? to - position : 0;
    if (const DWORD error = StartTask(position, remaining ? position + remaining : total)) {
        seeking_ = false;
        session_->ResumeReading();
        return error;
    }
    // The task's player opens while the server is asked for audio: the
    // start-up overlaps the buffering instead of adding to it.
    const DWORD packetSizeBefore = packetSizeTold_;
    if (!AnnounceTask(packet)) {
        // Nothing is left half-started: the task goes with the failed play.
        ReleaseTask();
        seeking_ = false;
        session_->ResumeReading();
        return 1;
    }
    if (PlayEnded())
        return 0;
    const DWORD result = RequestAudio(position, remaining);
    if (PlayEnded())
        return 0;
    const std::shared_ptr<MmTask> task = task_;
    const bool started = task->WaitUntilStarted();
    if (PlayEnded())
        return 0;
    if (!started) {
        if (result == 0)
            session_->Stop();
        packetSizeTold_ = packetSizeBefore;
        seeking_ = false;
        session_->ResumeReading();
        return TaskStartFailed(task->StartError());
    }
    // The buffering the late start allows for begins with the open player:
    // one that opened slowly takes the audio waiting for it first.
    playStartTick_ = GetTickCount();
    waitFromTick_ = playStartTick_;
    seeking_ = false;
    return result;
}

bool ClipController::AnnounceTask(DWORD packetBytes)
{
    if (packetSizeTold_ == 0) {
        packetSizeTold_ = packetBytes;
        session_->SetPacketSize(static_cast<WORD>(packetSizeTold_));
    }
    // Each task binds a port of its own: the server is told the new one.
    if (!UdpInUse() || multicastInUse_)
        return true;
    if (IsLive())
        rtpWanted_ = parameters_.rtpMandatory != 0;
    const auto bound = task_->BoundReceiver();
    const WORD port = bound ? bound->port : 0;
    if (session_->SetTransport(port, rtpWanted_))
        return true;
    ShowBox(text::kUnknownError, MB_ICONEXCLAMATION);
    return false;
}

DWORD ClipController::RequestAudio(DWORD position, DWORD remaining)
{
    const DWORD rate = reinterpret_cast<const WAVEFORMATEX*>(format_.data())->nAvgBytesPerSec;
    const DWORD total = GetTotalBytes();
    PlayProgress& progress = *progress_;
    progress.firstTick = 0;
    MSG pending;
    while (mci::TakeMessage(pending, window_, mcifw::MSG_PAUSE_READING, mcifw::MSG_PAUSE_READING)) {
    }
    progress.expectedMs =
        rate ? static_cast<DWORD>(static_cast<std::uint64_t>(total - std::min(position, total)) * 1000 / rate) : 0;
    progress.endOfData = false;
    playStartTick_ = GetTickCount();
    told_ = {};

    const bool multicastOnlyLive = IsLive() && parameters_.multicastGroup && parameters_.multicastPort &&
                                   parameters_.unicastNotAvailable;
    if (multicastOnlyLive && !UdpInUse()) {
        // Once: the restart keeps multicast, whatever the metafile says.
        if (multicastRestarted_)
            return 1;
        PostMessageA(window_, MSG_RESTART_MULTICAST, stops_, 0);
        return 0;
    }
    if ((multicastOnlyLive || UdpInUse()) && multicastInUse_) {
        // The receiver joined the group when the task started; multicast
        // audio flows without a play request.
        waitingSeconds_ = 0;
        const auto bound = task_->BoundReceiver();
        multicastJoined_ = bound && bound->member;
        if (!multicastJoined_) {
            ShowBox(text::kCannotJoin, MB_ICONEXCLAMATION);
            return 1;
        }
        return 0;
    }
    waitingSeconds_ = 0;
    SetStatusText((transportFixed_ ? useTcp_ : !UdpInUse()) ? text::kUsingTcp : text::kUsingUdp);
    session_->Stop();
    if (total == 0) {
        session_->Play(0, 0);
    } else {
        const mcistream::PlayRange range = mcistream::playRange(position, remaining, total, packetSizeTold_);
        session_->Play(range.first, range.last);
    }
    return 0;
}

DWORD ClipController::Pause()
{
    const Hold hold(this);
    ++stops_;
    waitingSeconds_ = -1;
    stopping_ = true;
    DWORD result = 0;
    if (UdpInUse() && multicastInUse_) {
        // The group is left before the task ends; a group that will not let
        // go is told, and the task ends all the same.
        if (!LeaveMulticastGroup()) {
            ShowBox(text::kCannotLeave, MB_ICONEXCLAMATION);
            result = mcistream::kMciDriverError;
        }
        multicastJoined_ = false;
        multicastInUse_ = false;
    } else if (session_) {
        session_->Stop();
    }
    ReleaseTask();
    if (session_)
        session_->ResumeReading();
    return result;
}

bool ClipController::LeaveMulticastGroup()
{
    TaskReceiver* receiver = task_ ? task_->Receiver() : nullptr;
    return !receiver || !receiver->IsMember() || receiver->LeaveCurrentGroup();
}

DWORD ClipController::Stop()
{
    const Hold hold(this);
    Pause();
    if (session_ && session_->State() == mcistream::SessionCore::Open)
        CloseSession();
    packetSizeTold_ = 0;
    waitingSeconds_ = -1;
    return 0;
}

DWORD ClipController::Seek(DWORD ms)
{
    const Hold hold(this);
    seeking_ = true;
    const DWORD rate = format_.size() >= 18 ? reinterpret_cast<const WAVEFORMATEX*>(format_.data())->nAvgBytesPerSec : 0;
    const DWORD bytes = mcistream::bytesForMs(rate, ms);
    if (!Player()) {
        positionBytes_ = bytes;
    } else if (Player()->GetMode() != MCI_MODE_STOP || AwaitingAudio()) {
        Pause();
        positionBytes_ = bytes;
        seeking_ = false;
        const DWORD result = Play(ms, 0);
        seeking_ = false;
        return result;
    } else {
        Player()->SetPosition(bytes);
    }
    seeking_ = false;
    return 0;
}

DWORD ClipController::GetMode()
{
    const DWORD mode = PlayerMode();
    // From a play until its first audio plays, the player reads as stopped:
    // the device is seeking meanwhile.
    return mode == MCI_MODE_STOP && AwaitingAudio() ? MCI_MODE_SEEK : mode;
}

bool ClipController::AwaitingAudio() const
{
    return Player() && progress_->firstTick == 0 && session_ && session_->State() == mcistream::SessionCore::Open;
}

DWORD ClipController::PlayerMode()
{
    if (seeking_)
        return MCI_MODE_SEEK;
    TQauPlayer* player = Player();
    if (!player) {
        if (session_->State() != mcistream::SessionCore::Open)
            return MCI_MODE_STOP;
        return packetSizeTold_ ? MCI_MODE_PAUSE : MCI_MODE_STOP;
    }
    const DWORD now = GetTickCount();
    const DWORD mode = player->GetMode();
    PlayProgress& progress = *progress_;
    const DWORD expected = progress.expectedMs;
    const DWORD first = progress.firstTick;
    // Seeking after it had started: it started on its own as its buffers
    // filled and nothing came after to feed them (told to start, it plays
    // what it holds); or a start reached it after it had started, and it
    // closed itself with nothing left to play: the clip has ended.
    if (mode == MCI_MODE_SEEK && expected && first && now - first > expected + kEndGraceMs) {
        if (player->QueueLength() > 0)
            AskPlayerToStart(*player, told_.restart);
        else
            EndClip(progress);
    }
    // Still buffering well past the latency: packets that will never come
    // (lost, or dropped by a socket that filled while the player opened)
    // must not hold the play for ever; it starts with what came.
    if (mode == MCI_MODE_SEEK && !first && now - playStartTick_ > LatencySeconds() * 1000 + kStartGraceMs)
        AskPlayerToStart(*player, told_.start);
    // Not one packet over TCP within the data time-out: no other transport
    // can bring them (over UDP the no-UDP dialog asks), so the play ends.
    if (mode == MCI_MODE_STOP && !first && !UdpInUse() && now - playStartTick_ > static_cast<DWORD>(dataTimeout_) * 1000)
        EndClip(progress);
    if (mode != MCI_MODE_PLAY)
        return mode;
    if (progress.endOfData && first && now - first > expected + kEndGraceMs)
        EndClip(progress);
    if (!first && now - playStartTick_ > expected + kStartGraceMs)
        AskPlayerToStart(*player, told_.start);
    return MCI_MODE_PLAY;
}

void ClipController::EndClip(PlayProgress& progress)
{
    if (told_.end)
        return;
    told_.end = true;
    // Ended before a sound of it was heard: the play failed.
    if (!progress.firstTick)
        playError_ = mcistream::kMciDriverError;
    progress.expectedMs = 0;
    progress.endOfData = false;
    PostMessageA(window_, mcifw::MSG_STOP_CLIP, progress.task, 0);
}

void ClipController::AskPlayerToStart(TQauPlayer& player, bool& asked)
{
    // Once for each: the polls that come before the task thread has taken a
    // start would send more, and a start that finds the player started
    // restarts it, or closes it when all it had is at the device.
    if (!asked && player.PostStart() == 0) {
        asked = true;
        startToldTick_ = GetTickCount();
    }
}

void ClipController::OnPlayerProgress(void* context, LONG value)
{
    // On the task thread: only atomic words and a posted message, never the
    // controller, which may be gone.
    auto* p = static_cast<PlayProgress*>(context);
    const DWORD now = GetTickCount();
    DWORD none = 0;
    p->firstTick.compare_exchange_strong(none, now ? now : 1);
    if (value != mcifw::kProgressEndOfData)
        return;
    p->endOfData = true;
    const DWORD expected = p->expectedMs;
    if (expected && now - p->firstTick > expected + kEndGraceMs) {
        p->expectedMs = 0;
        if (HWND window = p->window)
            PostMessageA(window, mcifw::MSG_STOP_CLIP, p->task, 0);
    }
}

void ClipController::OnSecondTimer()
{
    // Stopped here means no audio has come yet.
    const DWORD mode = PlayerMode();
    const bool waiting = waitingSeconds_ >= 0;
    if (waiting && waitingSeconds_ <= dataTimeout_ && UdpInUse() && mode == MCI_MODE_STOP) {
        char line[64];
        std::snprintf(line, sizeof line, text::kWaitingForPackets, waitingSeconds_);
        SetStatusText(line);
    }
    if (waiting) {
        const bool expired = waitingSeconds_++ > dataTimeout_;
        if (expired && UdpInUse() && mode == MCI_MODE_STOP && !noUdpGuard_) {
            noUdpGuard_ = true;
            if (multicastInUse_ && parameters_.unicastNotAvailable) {
                ShowBox(text::kMulticastOnly, MB_ICONEXCLAMATION);
                Stop();
                noUdpGuard_ = false;
                return;
            }
            const int choice = RunNoUdpDialog();
            if (choice == 1 || choice == 2) {
                const DWORD position = GetPositionMs();
                Stop();
                transportFixed_ = true;
                useTcp_ = true;
                if (choice == 2) {
                    WriteProfileStringA(mcistream::kSettingsSection, mcistream::key::kTransport, "TCP");
                    WriteProfileStringA(nullptr, nullptr, nullptr);
                }
                Play(position, 0);
            } else if (choice == 3) {
                waitingSeconds_ = 0;
                waitFromTick_ = GetTickCount();
                noUdpGuard_ = false;
                return;
            } else {
                PostMessageA(window_, mcifw::MSG_STOP_CLIP, 0, 0);
            }
            waitingSeconds_ = -1;
            noUdpGuard_ = false;
            return;
        }
    }
    if (mode == MCI_MODE_PLAY)
        waitingSeconds_ = -1;
    if (secondsSinceReport_++ >= parameters_.statisticsInterval) {
        secondsSinceReport_ = 0;
        SendStatistics();
    }
}

void ClipController::SendStatistics()
{
    if (!session_ || session_->State() != mcistream::SessionCore::Open)
        return;
    TQauPlayer* player = Player();
    if (!player || !UdpInUse()) {
        session_->SendStatistics(0, 0, 0, 0);
        return;
    }
    const auto received = static_cast<std::uint16_t>(player->GetReceivedCount());
    const auto lost = static_cast<std::uint16_t>(player->GetLostCount());
    session_->SendStatistics(static_cast<WORD>(received - receivedAtReport_), static_cast<WORD>(lost - lostAtReport_),
                             0, 0);
    receivedAtReport_ = received;
    lostAtReport_ = lost;
}

void ClipController::OnSessionEvent(void* context, int event, LPARAM value, DWORD length)
{
    auto* c = static_cast<ClipController*>(context);
    const Hold hold(c);
    switch (event) {
    case kSessionEventError:
        c->lastSessionError_ = static_cast<DWORD>(value);
        if (c->session_->State() == mcistream::SessionCore::Closed) {
            ++c->sessionEnds_;
            c->sessionEndError_ = static_cast<int>(value);
        }
        if (value == 7)
            remap400 = true;
        else if (value == 8)
            remap401 = true;
        else if (value == mcistream::kSessionErrorConnectionClosed || value == 12)
            // Posted: the connection that reports it is still dispatching.
            PostMessageA(c->window_, mcifw::MSG_STOP_CLIP, 0, 0);
        return;
    case kSessionEventStatus: c->SetStatusText(reinterpret_cast<const char*>(value)); return;
    case kSessionEventAudioRestarts: c->audioRestarts_ = true; return;
    case kSessionEventAudio: {
        if (c->stopping_)
            return;
        TQauPlayer* player = c->Player();
        if (player && c->task_->State() == kTaskIdle) {
            const auto* bytes = reinterpret_cast<const BYTE*>(value);
            WORD sequence;
            std::memcpy(&sequence, bytes, 2);
            const auto queue = c->audioRestarts_ ? TQauPlayer::Queue::Restart : TQauPlayer::Queue::Append;
            if (player->PostTcpPacket(bytes + 2, length, sequence, queue))
                c->audioRestarts_ = false;
        }
        return;
    }
    default: PostMessageA(c->window_, mcifw::MSG_STOP_CLIP, 0, 0); return;
    }
}

std::optional<std::uint32_t> ClipController::ReceivedCount() const
{
    if (TQauPlayer* p = Player())
        return p->GetReceivedCount();
    return std::nullopt;
}

std::optional<std::uint32_t> ClipController::LostCount() const
{
    if (TQauPlayer* p = Player())
        return p->GetLostCount();
    return std::nullopt;
}

std::optional<std::uint32_t> ClipController::TotalPackets()
{
    if (!clip_)
        return std::nullopt;
    DWORD packetBytes = Player() ? Player()->PacketSize() : 0;
    if (clip_->planar() && !packetBytes && format_.size() >= 18) {
        TQauPlayer probe(module_);
        packetBytes = probe.PlanPacketSize(reinterpret_cast<const WAVEFORMATEX*>(format_.data()),
                                           static_cast<DWORD>(format_.size()));
    }
    return mcistream::totalPackets(*clip_, packetBytes);
}

std::string ClipController::TechnicalInfo() const
{
    mcistream::TechnicalInfo info;
    info.items = infoItems_;
    info.server = serverAddress_;
    info.port = serverPort_;
    info.file = clipFile_;
    info.version = parameters_.version;
    info.clip = clip_;
    if (format_.size() >= 18) {
        const auto* f = reinterpret_cast<const WAVEFORMATEX*>(format_.data());
        info.format = {f->wFormatTag, f->nChannels, f->nSamplesPerSec, f->nAvgBytesPerSec,
                       f->nBlockAlign, f->wBitsPerSample, f->cbSize};
        ACMFORMATTAGDETAILSA tag{};
        tag.cbStruct = sizeof tag;
        tag.dwFormatTag = f->wFormatTag;
        if (acmFormatTagDetailsA(nullptr, &tag, ACM_FORMATTAGDETAILSF_FORMATTAG) == 0)
            info.formatTagName = tag.szFormatTag;
        std::vector<std::uint8_t> copy = format_;
        ACMFORMATDETAILSA details{};
        details.cbStruct = sizeof details;
        details.dwFormatTag = f->wFormatTag;
        details.pwfx = reinterpret_cast<WAVEFORMATEX*>(copy.data());
        details.cbwfx = static_cast<DWORD>(copy.size());
        if (acmFormatDetailsA(nullptr, &details, ACM_FORMATDETAILSF_FORMAT) == 0)
            info.formatDescription = details.szFormat;
    }
    info.rtpWanted = rtpWanted_;
    info.packetSizeTold = packetSizeTold_;
    info.playerPacketBytes = Player() ? Player()->PacketSize() : 0;
    info.live = IsLive();
    info.rtpMandatory = parameters_.rtpMandatory != 0;
    info.multicastInUse = multicastInUse_;
    info.multicastGroup = parameters_.multicastGroup;
    info.multicastPort = parameters_.multicastPort;
    const auto bound = task_ ? task_->BoundReceiver() : std::nullopt;
    info.udpPort = UdpInUse() && bound ? bound->port : static_cast<std::uint32_t>(udpPort_);
    info.unicastNotAvailable = parameters_.unicastNotAvailable != 0;
    return mcistream::technicalInfoText(info);
}

void ClipController::ShowClipInfo(HWND parent)
{
    const Hold hold(this);
    ShowClipInfoSheet(parent, this, module_);
}
