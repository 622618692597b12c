// The session's waits, sends and connection (see mediasession.h).
#include "mediasession.h"

#include <cstdio>
#include <cstring>

namespace {

// Runs one clip's session: Open connects, sends the hello and the open message, and waits in a
// modal loop until the core leaves the Connecting state. Requests, play and the other commands
// then go out through SendOnSession, which finds the session channel by its stored id. What the
// core reports comes back through the private callback methods and is passed on to the client's
// event procedure. The state in core_ ends the waits, so a failure or close seen while messages
// are dispatched also ends them. Close may be called from inside such a dispatch.
constexpr char kSettings[] = "mcistream";

// The proxy from WIN.INI, when it is on and complete.
bool ProxyTarget(std::string& host, u_short& port)
{
    // On false, host and port are left untouched, so the caller's direct target stands.
    if (GetProfileIntA(kSettings, "Proxy", 0) == 0)
        return false;
    char server[128] = {};
    char portText[64] = {};
    GetProfileStringA(kSettings, "Proxy Server", "", server, sizeof server);
    GetProfileStringA(kSettings, "Proxy Port", "", portText, sizeof portText);
    // Text without leading digits gives 0 and is refused like any port outside 1 to 65535.
    const long number = std::atol(portText);
    if (!server[0] || number <= 0 || number > 65535)
        return false;
    host = server;
    port = static_cast<u_short>(number);
    return true;
}

}  // namespace

MediaSession::MediaSession(HWND window, SessionEventProc callback, void* context, mci::ClipControl* holder)
    : window_(window), callback_(callback), context_(context), core_(*this), holder_(holder)
{
}

// mux_ and retired_ are declared after core_, so they are destroyed before the core they were
// built on.
MediaSession::~MediaSession() { Close(); }

void MediaSession::sessionError(int error)
{
    if (callback_)
        callback_(context_, kSessionEventError, error, 0);
}

// The text is passed as a bare pointer and may be a local buffer of Open that changes with the
// next dot, so a receiver must copy what it keeps.
void MediaSession::sessionStatus(const char* text)
{
    if (callback_)
        callback_(context_, kSessionEventStatus, reinterpret_cast<LPARAM>(text), 0);
}

// Puts the sequence, in host byte order, ahead of the payload in a reused buffer. A payload of 300
// bytes fills 302 bytes but is reported with length 300. The pointer holds only until the next
// audio arrives.
void MediaSession::sessionAudio(std::uint16_t sequence, std::span<const std::uint8_t> payload)
{
    audio_.resize(2 + payload.size());
    std::memcpy(audio_.data(), &sequence, 2);
    if (!payload.empty())
        std::memcpy(audio_.data() + 2, payload.data(), payload.size());
    if (callback_)
        callback_(context_, kSessionEventAudio, reinterpret_cast<LPARAM>(audio_.data()),
                  static_cast<DWORD>(payload.size()));
}

void MediaSession::sessionAudioRestarts()
{
    if (callback_)
        callback_(context_, kSessionEventAudioRestarts, 0, 0);
}

// Raises the error before the state becomes Closed, and returns false so that callers can return
// it directly. The connection object stays until Close.
bool MediaSession::Fail(int error)
{
    core_.raise(error);
    core_.setState(mcistream::SessionCore::Closed);
    return false;
}

template <typename Waiting, typename Tick>
bool MediaSession::ModalLoop(DWORD timeoutMs, Waiting waiting, Tick tick)
{
    const DWORD start = GetTickCount();
    // The timer makes GetMessage return about every 300 ms even when nothing else arrives; without
    // it neither the tick nor the time-out would be checked on a quiet thread.
    SetTimer(window_, TIMER_PUMP, kPumpMilliseconds, nullptr);
    bool inTime = true;
    bool quit = false;
    WPARAM quitCode = 0;
    while (waiting()) {
        MSG msg;
        // On an error (-1) nothing is dispatched, but the tick and the time-out still run.
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == 0) {
            // WM_QUIT belongs to the thread's own loop: it is posted again
            // once this wait is over.
            quit = true;
            quitCode = msg.wParam;
            Sleep(1);
        } else if (got > 0) {
            DispatchMessageA(&msg);
        }
        tick(GetTickCount() - start);
        // Unsigned subtraction keeps the elapsed time right when the tick count wraps.
        if (GetTickCount() - start >= timeoutMs) {
            inTime = false;
            break;
        }
    }
    KillTimer(window_, TIMER_PUMP);
    if (quit)
        PostQuitMessage(static_cast<int>(quitCode));
    return inTime;
}

bool MediaSession::Open(const char* server, u_short port, const char* clip, DWORD openValue, UINT deviceId)
{
    Close();
    deviceId_ = deviceId;
    core_.clearPendingError();
    mux_ = std::make_unique<ChannelMux>(core_);
    mux_->SetHolder(holder_);

    std::string target = server;
    u_short targetPort = port;
    // A proxy replaces only the address connected to. The clip URL below is still built from the
    // original server and port, so the proxy learns where the clip is.
    ProxyTarget(target, targetPort);
    connectAddress_ = ResolveHost(target.c_str());
    if (connectAddress_ == INADDR_NONE)
        return Fail(mcistream::kSessionErrorResolve);
    if (!mux_->Connect(window_, connectAddress_, targetPort))
        return Fail(mcistream::kSessionErrorStartTcp);

    mcistream::ChannelMuxCore& mux = mux_->Core();
    auto* control = mux.attach(std::make_unique<mcistream::ControlChannel>(core_), mcistream::kControlChannelId);
    if (!control)
        return Fail(mcistream::kSessionErrorAttachChannel);
    control->open();
    control->send(mcistream::buildHello());
    auto* session = mux.attach(std::make_unique<mcistream::SessionChannel>(core_), 0);
    if (!session)
        return Fail(mcistream::kSessionErrorAttachChannel);
    session->open();
    // The id is read from the attached channel, and later calls look the channel up by it rather
    // than keep a pointer.
    sessionChannel_ = session->id();
    session->send(mcistream::buildOpen(mcistream::buildClipUrl(server, port, clip), openValue));
    // Must be set before the wait, which lasts only while the state is Connecting.
    core_.setState(mcistream::SessionCore::Connecting);
    sessionStatus(mcistream::sessiontext::kContacting);

    char text[600];
    if (port == mcistream::kDefaultServerPort)
        std::snprintf(text, sizeof text, mcistream::sessiontext::kContactingAt, target.c_str());
    else
        std::snprintf(text, sizeof text, mcistream::sessiontext::kContactingAtPort, target.c_str(), port);
    DWORD dots = 0;
    const bool inTime = ModalLoop(
        waitlimit::kSessionOpenMs, [this] { return core_.state() == mcistream::SessionCore::Connecting; },
        [&](DWORD elapsed) {
            // One dot per half second, catching up after a late pump: with 1 dot shown and 1600 ms
            // elapsed, 1600 / 500 is 3, so two are added.
            for (; dots < elapsed / 500; ++dots) {
                const std::size_t n = std::strlen(text);
                if (n < 511) {
                    text[n] = '.';
                    text[n + 1] = 0;
                }
                sessionStatus(text);
            }
        });
    if (!inTime)
        return Fail(mcistream::kSessionErrorConnect);
    // The wait ended in time but the session did not open. No further error is raised here.
    if (core_.state() != mcistream::SessionCore::Open)
        return false;
    sessionStatus(mcistream::sessiontext::kContacted);
    return true;
}

// Kinds other than the info request are answered from the core's own copy without any traffic. An
// info request is sent and waited for; on failure the pointer stays null and the length 0.
int MediaSession::Request(int kind, const BYTE** data, DWORD* length)
{
    *data = nullptr;
    *length = 0;
    if (kind != mcistream::kRequestInfo) {
        std::span<const std::uint8_t> copy;
        const int error = core_.copyOf(kind, copy);
        *data = copy.data();
        *length = static_cast<DWORD>(copy.size());
        return error;
    }
    if (!SendOnSession(mcistream::buildInfoRequest(core_.nextRequestNumber())))
        return mcistream::kSessionErrorConnectionClosed;
    core_.beginRequest();
    // Mouse input goes to the session's window during the wait, so clicks do not reach the
    // client's other windows on this thread.
    SetCapture(window_);
    const bool inTime = ModalLoop(
        waitlimit::kSessionRequestMs,
        [this] { return !core_.replyDone() && core_.state() == mcistream::SessionCore::Open; }, [](DWORD) {});
    ReleaseCapture();
    // This also sets the state to Closed, so the check below returns the error.
    if (!inTime)
        Fail(mcistream::kSessionErrorConnectionClosed);
    if (core_.state() != mcistream::SessionCore::Open)
        return mcistream::kSessionErrorConnectionClosed;
    if (core_.pendingError() == mcistream::kSessionOk) {
        *data = core_.reply().data();
        *length = static_cast<DWORD>(core_.reply().size());
    }
    return core_.pendingError();
}

bool MediaSession::SendOnSession(const mcistream::Bytes& message)
{
    if (!mux_)
        return false;
    mcistream::Channel* channel = mux_->Core().findChannel(sessionChannel_);
    if (!channel || channel->send(message) < 0)
        return false;
    // Now, not on a write notice: a client that dispatches nothing after the
    // command returns still has its request reach the server.
    mux_->Core().sendQueued();
    return true;
}

void MediaSession::SkipAudioAlreadyHere()
{
    // Looked up anew at each use, because reading can close the session and leave an earlier
    // pointer dangling.
    const auto channel = [this] {
        return mux_ ? static_cast<mcistream::SessionChannel*>(mux_->Core().findChannel(sessionChannel_)) : nullptr;
    };
    if (!channel())
        return;
    // Whatever is read between the two calls is dropped.
    channel()->skipAllAudio(true);
    mux_->ReadWhatArrived();
    // The session may have closed from what it read.
    if (auto* c = channel())
        c->skipAllAudio(false);
}

bool MediaSession::Play(DWORD first, DWORD last)
{
    // Audio that arrived before the server hears of this play is the
    // previous play's, its sequence 0 too.
    SkipAudioAlreadyHere();
    const bool sent = SendOnSession(mcistream::buildPlay(first, last));
    // Undoes an earlier PauseReading, after the old audio was dropped and the play was sent.
    ResumeReading();
    const auto& parameters = core_.parameters();
    // A clip whose parameters are not known yet is treated as not live.
    if (mux_ && !(parameters && parameters->live))
        if (auto* channel = static_cast<mcistream::SessionChannel*>(mux_->Core().findChannel(sessionChannel_)))
            channel->startSkipping();
    return sent;
}

bool MediaSession::Stop()
{
    SendOnSession(mcistream::buildStop());
    return true;
}

bool MediaSession::SetPacketSize(WORD bytes) { return SendOnSession(mcistream::buildPacketSize(bytes)); }

bool MediaSession::SetTransport(WORD udpPort, bool rtp) { return SendOnSession(mcistream::buildTransport(udpPort, rtp)); }

bool MediaSession::SendStatistics(WORD received, WORD lost, WORD flag, WORD value)
{
    SendOnSession(mcistream::buildStatistics(received, lost, flag, value));
    return true;
}

void MediaSession::PauseReading()
{
    if (mux_)
        mux_->Core().pauseReading();
}

void MediaSession::ResumeReading()
{
    if (mux_)
        mux_->Core().resumeReading();
}

void MediaSession::Close()
{
    if (mux_) {
        // The channels are closed first, while mux_ still owns the connection, even when the
        // object itself has to live on in retired_.
        mux_->CloseAll();
        // A close from what the connection reports: the connection is still
        // on the stack, and goes once it has returned.
        if (mux_->Dispatching())
            retired_.push_back(std::move(mux_));
        mux_.reset();
    }
    // A connection retired during its own dispatch is freed by a later Close once it is out, or
    // with the session.
    std::erase_if(retired_, [](const std::unique_ptr<ChannelMux>& mux) { return !mux->Dispatching(); });
    core_.setState(mcistream::SessionCore::Closed);
}
