// The clip controller's life, session, playback and timer (see
// clipcontroller.h); its prompts are in prompts.cpp.
#include "clipcontroller.h"

#include <mmreg.h>
#include <msacm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "clipinfo.h"
#include "clipmath.h"
#include "controllertexts.h"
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
#include "winsockstart.h"

namespace {

namespace text = mcistream::controllertext;

// Process-wide state of the controllers.
int controllerCount = 0;
HWND defaultStatusWindow = nullptr;
// Set by pause, stop and destruction, cleared by play: TCP audio is dropped
// while it is set.
std::atomic<bool> stopping{false};
// Session errors 7 and 8 seen during a connect.
bool remap400 = false;
bool remap401 = false;

constexpr DWORD kTaskExitWaitMs = 3000;
constexpr DWORD kEndGraceMs = 3000;
constexpr DWORD kStartGraceMs = 6000;
constexpr std::size_t kMetafileLimit = 1 << 16;

int ProfileIntOf(const char* key, int fallback)
{
    return static_cast<int>(GetProfileIntA(mcistream::kSettingsSection, key, fallback));
}

}  // namespace

bool ClipController::noUdpGuard_ = false;
bool ClipController::offerGuard_ = false;

HWND DefaultStatusWindow() { return defaultStatusWindow; }
void SetDefaultStatusWindow(HWND window) { defaultStatusWindow = window; }

ClipController::ClipController(HINSTANCE module, HWND owner) : owner_(owner), module_(module)
{
    std::srand(GetTickCount());
    if (controllerCount++ == 0) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = WindowProc;
        wc.cbClsExtra = 4;
        wc.cbWndExtra = sizeof(LONG_PTR);
        wc.hInstance = module_;
        wc.lpszClassName = kControllerClass;
        RegisterClassA(&wc);
    }
    window_ = CreateWindowExA(0, kControllerClass, "ctrlr", WS_DISABLED, -10, -10, 1, 1, nullptr, nullptr, module_,
                              this);
    session_ = std::make_unique<MediaSession>(window_, OnSessionEvent, this);
    stopping = false;
}

ClipController::~ClipController()
{
    stopping = true;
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
    --controllerCount;
}

LRESULT CALLBACK ClipController::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* c = mci::WindowObject<ClipController>(window, message, lParam);
    if (message == WM_CREATE || !c)
        return DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
    case WM_TIMER:
        if (wParam == TIMER_SECOND)
            c->OnSecondTimer();
        else if (wParam == TIMER_DOWNLOAD_RETRY)
            c->downloadTimerFired_ = true;
        return 0;
    case mcifw::MSG_STATUS_TEXT: c->SetStatusText(reinterpret_cast<const char*>(lParam)); return 0;
    case mcifw::MSG_STOP_CLIP: c->Stop(); return 0;
    case mcifw::MSG_LOSS_TOO_HIGH: c->OfferLowerBitrate(window, lParam); return 0;
    case mcifw::MSG_PAUSE_READING:
        if (!c->transportFixed_ && c->session_)
            c->session_->PauseReading();
        return 0;
    case mcifw::MSG_RESUME_READING:
        if (!c->transportFixed_ && c->session_)
            c->session_->ResumeReading();
        return 0;
    case MSG_RESTART_MULTICAST:
        c->Stop();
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
    std::ifstream in(metafilePath_, std::ios::binary);
    std::vector<std::uint8_t> bytes;
    if (in) {
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        if (bytes.size() > kMetafileLimit)
            bytes.resize(kMetafileLimit);
    }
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
    if (m.useTcp) {
        transportFixed_ = true;
        useTcp_ = *m.useTcp;
    }
    latencyGiven_ = m.latencyGiven;
    latencySeconds_ = m.latencySeconds;
    timeline_ = m.timeline;
    return 0;
}

DWORD ClipController::ConnectToServer()
{
    remap400 = remap401 = false;
    const ProfileSettings settings;
    dataTimeout_ = mcistream::clampDataTimeout(mcistream::readDecimal(settings.text(mcistream::key::kDataTimeout, "10")));
    SetCapture(window_);
    udpPort_ = mcistream::chooseUdpPort(mcistream::readDecimal(settings.text(mcistream::key::kUdpPort, "-1")),
                                        mcistream::readDecimal(settings.text(mcistream::key::kUdpPortRange, "-1")),
                                        std::rand());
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
        ReleaseCapture();
        return ReportSessionError(error);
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

    TQauPlayer probe(module_);
    const DWORD planned =
        format_.empty() ? 0
                        : probe.PlanPacketSize(reinterpret_cast<const WAVEFORMATEX*>(format_.data()),
                                               static_cast<DWORD>(format_.size()));
    ReleaseCapture();
    if (planned == 0)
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

void ClipController::CloseSession()
{
    if (window_)
        KillTimer(window_, TIMER_SECOND);
    if (session_)
        session_->Close();
}

void ClipController::ReleaseTask()
{
    if (!task_)
        return;
    if (task_->ThreadId() != 0)
        task_->StopTask();
    // The task is freed only once its thread has ended; one that never ends
    // is left allocated rather than freed under it.
    if (task_->WaitForExit(kTaskExitWaitMs)) {
        task_.reset();
    } else {
        OutputDebugStringA("mcistream: the task thread did not end; its task is kept\n");
        task_.release();
    }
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
    return clip_->packetCount * clip_->avgPacketBytes;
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
    s.statusTarget = window_;
    s.progress = OnPlayerProgress;
    s.progressContext = this;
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
    task_ = std::make_unique<MmTask>(module_, std::move(s));
    if (!task_->StartTask(deviceId_))
        return TaskStartFailed();
    if (UdpInUse() && task_->Receiver()) {
        multicastInUse_ = task_->Receiver()->Multicast();
        if (multicastInUse_)
            SetStatusText(text::kUsingMulticast);
        rtpWanted_ = multicastInUse_ ? parameters_.rtpMandatory != 0 : ProfileIntOf(mcistream::key::kRtp, 0) != 0;
    }
    return 0;
}

DWORD ClipController::TaskStartFailed()
{
    const MMRESULT error = MmTask::LastStartError();
    char message[256] = "";
    if (waveOutGetErrorTextA(error, message, sizeof message) != MMSYSERR_NOERROR || !message[0])
        std::snprintf(message, sizeof message, text::kAcmSubsystemError, static_cast<unsigned>(error));
    ShowBox(message, MB_ICONEXCLAMATION);
    ReleaseTask();
    return mcifw::mciErrorForPlayerOpen(error);
}

DWORD ClipController::Play(DWORD fromMs, DWORD toMs)
{
    noMoreOffers_ = false;
    stopping = false;
    if (session_->State() != mcistream::SessionCore::Open) {
        if (const DWORD error = ReadMetafile())
            return error;
        if (const DWORD r = ConnectToServer())
            return r;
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
    DWORD position = from;
    DWORD remaining = 0;
    DWORD packet = 0;
    const bool starting = !Player();
    if (!starting) {
        Player()->SetPosition(from);
        remaining = to > from ? to - from : 0;
    } else {
        positionBytes_ = from;
        if (from >= total)
            from = 0;
        // Where the player will start: it rounds down to a whole packet.
        packet = PlayerPacketBytes();
        position = packet ? from / packet * packet : from;
        if (position >= total)
            position = 0;
        remaining = to > position ? to - position : 0;
        if (const DWORD error = StartTask(position, remaining ? position + remaining : total)) {
            seeking_ = false;
            session_->ResumeReading();
            return error;
        }
    }
    // The task's player opens while the server is asked for audio: the
    // start-up overlaps the buffering instead of adding to it.
    const DWORD packetSizeBefore = packetSizeTold_;
    const DWORD result = starting && !AnnounceTask(packet) ? 1 : RequestAudio(position, remaining);
    if (starting && !task_->WaitUntilStarted()) {
        if (result == 0)
            session_->Stop();
        packetSizeTold_ = packetSizeBefore;
        seeking_ = false;
        session_->ResumeReading();
        return TaskStartFailed();
    }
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
    const WORD port = task_->Receiver() ? task_->Receiver()->Port() : 0;
    if (session_->SetTransport(port, rtpWanted_))
        return true;
    ShowBox(text::kUnknownError, MB_ICONEXCLAMATION);
    return false;
}

DWORD ClipController::RequestAudio(DWORD position, DWORD remaining)
{
    const DWORD rate = reinterpret_cast<const WAVEFORMATEX*>(format_.data())->nAvgBytesPerSec;
    const DWORD total = GetTotalBytes();
    firstProgressTick_ = 0;
    MSG pending;
    while (PeekMessageA(&pending, window_, mcifw::MSG_PAUSE_READING, mcifw::MSG_PAUSE_READING, PM_REMOVE)) {
    }
    expectedMs_ = rate ? static_cast<DWORD>(static_cast<std::uint64_t>(total - std::min(position, total)) * 1000 / rate) : 0;
    endOfData_ = false;
    playStartTick_ = GetTickCount();

    const bool multicastOnlyLive = IsLive() && parameters_.multicastGroup && parameters_.multicastPort &&
                                   parameters_.unicastNotAvailable;
    if (multicastOnlyLive && !UdpInUse()) {
        PostMessageA(window_, MSG_RESTART_MULTICAST, 0, 0);
        return 1;
    }
    if ((multicastOnlyLive || UdpInUse()) && multicastInUse_) {
        // The receiver joined the group when the task started; multicast
        // audio flows without a play request.
        waitingSeconds_ = 0;
        multicastJoined_ = task_->Receiver() && task_->Receiver()->IsMember();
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
    waitingSeconds_ = -1;
    stopping = true;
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
    Pause();
    if (session_ && session_->State() == mcistream::SessionCore::Open)
        CloseSession();
    packetSizeTold_ = 0;
    waitingSeconds_ = -1;
    return 0;
}

DWORD ClipController::Seek(DWORD ms)
{
    seeking_ = true;
    const DWORD rate = format_.size() >= 18 ? reinterpret_cast<const WAVEFORMATEX*>(format_.data())->nAvgBytesPerSec : 0;
    const DWORD bytes = mcistream::bytesForMs(rate, ms);
    if (!Player()) {
        positionBytes_ = bytes;
    } else if (Player()->GetMode() != MCI_MODE_STOP) {
        Pause();
        positionBytes_ = bytes;
        seeking_ = false;
        Play(ms, 0);
    } else {
        Player()->SetPosition(bytes);
    }
    seeking_ = false;
    return 0;
}

DWORD ClipController::GetMode()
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
    const DWORD expected = expectedMs_;
    const DWORD first = firstProgressTick_;
    if (mode == MCI_MODE_SEEK && expected && first && now - first > expected + kEndGraceMs)
        player->PostStart();
    if (mode != MCI_MODE_PLAY)
        return mode;
    if (endOfData_ && first && now - first > expected + kEndGraceMs) {
        expectedMs_ = 0;
        endOfData_ = false;
        PostMessageA(window_, mcifw::MSG_STOP_CLIP, 0, 0);
    }
    if (!first && now - playStartTick_ > expected + kStartGraceMs)
        player->PostStart();
    return MCI_MODE_PLAY;
}

void ClipController::OnPlayerProgress(void* context, LONG value)
{
    // On the task thread: only atomic words and a posted message.
    auto* c = static_cast<ClipController*>(context);
    const DWORD now = GetTickCount();
    DWORD none = 0;
    c->firstProgressTick_.compare_exchange_strong(none, now ? now : 1);
    if (value != mcifw::kProgressEndOfData)
        return;
    c->endOfData_ = true;
    const DWORD expected = c->expectedMs_;
    if (expected && now - c->firstProgressTick_ > expected + kEndGraceMs) {
        c->expectedMs_ = 0;
        PostMessageA(c->window_, mcifw::MSG_STOP_CLIP, 0, 0);
    }
}

void ClipController::OnSecondTimer()
{
    const DWORD mode = GetMode();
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
    switch (event) {
    case kSessionEventError:
        c->lastSessionError_ = static_cast<DWORD>(value);
        if (value == 7)
            remap400 = true;
        else if (value == 8)
            remap401 = true;
        else if (value == mcistream::kSessionErrorConnectionClosed || value == 12)
            // Posted: the connection that reports it is still dispatching.
            PostMessageA(c->window_, mcifw::MSG_STOP_CLIP, 0, 0);
        return;
    case kSessionEventStatus: c->SetStatusText(reinterpret_cast<const char*>(value)); return;
    case kSessionEventAudio: {
        if (stopping)
            return;
        TQauPlayer* player = c->Player();
        if (player && c->task_->State() == kTaskIdle) {
            const auto* bytes = reinterpret_cast<const BYTE*>(value);
            WORD sequence;
            std::memcpy(&sequence, bytes, 2);
            player->PostTcpPacket(bytes + 2, length, sequence);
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
    info.udpPort = UdpInUse() && task_ && task_->Receiver() ? task_->Receiver()->Port()
                                                            : static_cast<std::uint32_t>(udpPort_);
    info.unicastNotAvailable = parameters_.unicastNotAvailable != 0;
    return mcistream::technicalInfoText(info);
}

void ClipController::ShowClipInfo(HWND parent) { ShowClipInfoSheet(parent, this, module_); }
