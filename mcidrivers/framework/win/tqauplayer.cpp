// TQauPlayer's Windows side: its window, the open and close sequences over
// the codec manager and the sound device, and the messages between threads
// (see tqauplayer.h). The decisions are the core's.
#include "tqauplayer.h"

#include <cstdio>
#include <cstring>

#include "playerdefs.h"
#include "playerwindow.h"
#include "waits.h"
#include "waitstep.h"

static_assert(MM_WOM_DONE == 957);
// GetMode hands the core's mode out unconverted, so the core's constants must equal MCI's; a
// difference stops the build here.
static_assert(mcifw::kModeStop == MCI_MODE_STOP && mcifw::kModePlay == MCI_MODE_PLAY &&
              mcifw::kModeSeek == MCI_MODE_SEEK);

namespace {

constexpr char kIniSection[] = "mcistream";

// What a TCP packet carries from the client's thread to the task thread.
struct TcpPacketBlock {
    // A second global block, owned through this one: freeing only the outer block would leak the
    // packet's bytes.
    HGLOBAL payload;
    DWORD length;
    WORD sequence;
};

std::optional<mcifw::SourceFormat> parseFormat(const WAVEFORMATEX* source, DWORD formatBytes)
{
    if (!source)
        return std::nullopt;
    return mcifw::SourceFormat::parse({reinterpret_cast<const std::uint8_t*>(source), formatBytes});
}

// For a packet that will not reach OnTcpPacket. The outer block stays adopted while the payload
// handle is read from it; both are then released on return.
void freeTcpPacket(HGLOBAL handle)
{
    GlobalBlock block = GlobalBlock::adopt(handle);
    if (block)
        GlobalBlock::adopt(block.as<TcpPacketBlock>()->payload);
}

}  // namespace

// The window class lives from the first player of the process to the last.
mci::SharedWindowClass TQauPlayer::windowClass_{kPlayerWindowClass, WindowProc, 0, sizeof(TQauPlayer*)};

TQauPlayer::TQauPlayer(HINSTANCE module) : module_(module)
{
    // The class must exist before the window made from it. Window creation may fail and leave
    // window_ null, which PostTcpPacket and the destructor test for.
    windowClass_.Acquire(module_);
    window_ = CreatePlayerWindow(module_, this);
    if (window_)
        ShowWindow(window_, SW_HIDE);
}

TQauPlayer::~TQauPlayer()
{
    Close();
    ring_.Close();
    codec_.Close();
    if (window_) {
        // Destroying a window discards its posted messages, but not the memory their parameters
        // refer to. Packets still in the queue are therefore taken out and freed first.
        MSG msg;
        while (mci::TakeMessage(msg, window_, mcifw::MSG_TCP_PACKET, mcifw::MSG_TCP_PACKET))
            freeTcpPacket(reinterpret_cast<HGLOBAL>(msg.lParam));
        mci::DestroyDetached(window_);
    }
    // This comes after the window is gone, since Windows does not unregister a class that still
    // has windows.
    windowClass_.Release(module_);
}

// Routes the window's three messages to the player stored with it. MM_WOM_DONE brings the finished
// wave header in lParam; a TCP packet brings its outer block's handle there and its Queue value in
// wParam. Handled or not, the message also goes on to the default procedure.
LRESULT CALLBACK TQauPlayer::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (auto* player = mci::WindowObject<TQauPlayer>(window, message, lParam)) {
        switch (message) {
        case MM_WOM_DONE:
            player->OnBufferDone(reinterpret_cast<WAVEHDR*>(lParam));
            break;
        case mcifw::MSG_PLAYER_START:
            player->OnStart();
            break;
        case mcifw::MSG_TCP_PACKET:
            player->OnTcpPacket(reinterpret_cast<HGLOBAL>(lParam), static_cast<Queue>(wParam));
            break;
        }
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void TQauPlayer::ReportStatus(const char* text)
{
    // Sent, not posted: SendMessage returns after the target has handled the text, so callers such
    // as ReportAcmError may pass a buffer on their own stack.
    if (statusTarget_)
        SendMessageA(statusTarget_, mcifw::MSG_STATUS_TEXT, 0, reinterpret_cast<LPARAM>(text));
}

void TQauPlayer::ReportAcmError(MMRESULT code)
{
    char text[256];
    AcmErrorText(code, text, sizeof text);
    ReportStatus(text);
}

bool TQauPlayer::post(unsigned message)
{
    // Does not wait for the target. The player's address goes along to tell the receiver which
    // player is meant; false means there is no target or the message could not be queued.
    return statusTarget_ && PostMessageA(statusTarget_, message, 0, reinterpret_cast<LPARAM>(this));
}

void TQauPlayer::progress(std::int32_t value)
{
    if (progress_)
        progress_(context_, value);
}

// Tests for a codec by opening a conversion stream from the source to its PCM format and closing
// it again at once. The player's own codec_ and formats are untouched, so a call does not disturb
// an open clip.
DWORD TQauPlayer::PlanPacketSize(const WAVEFORMATEX* source, DWORD formatBytes)
{
    const auto format = parseFormat(source, formatBytes);
    if (!format) {
        ReportAcmError(MMSYSERR_INVALPARAM);
        return 0;
    }
    // acmStreamOpen takes a pointer to a format it may write to, so it gets a copy, extra bytes
    // included.
    std::vector<std::uint8_t> copy(format->bytes().begin(), format->bytes().end());
    WAVEFORMATEX decode = ToWaveFormatEx(mcifw::decodeFormatFor(format->fields()));
    HACMSTREAM stream = nullptr;
    const MMRESULT r = acmStreamOpen(&stream, nullptr, reinterpret_cast<WAVEFORMATEX*>(copy.data()), &decode,
                                     nullptr, 0, 0, 0);
    if (r != 0) {
        ReportAcmError(r);
        return 0;
    }
    acmStreamClose(stream, 0);
    return mcifw::planPacketBytes(format->fields().blockAlign, format->fields().avgBytesPerSec, false);
}

// Undoes a partly finished Open and passes the error through, so that a step can end with "return
// Fail(r)". Close cannot do this work: Open creates the core last, and without a core Close
// returns at once.
MMRESULT TQauPlayer::Fail(MMRESULT error)
{
    ring_.Close();
    codec_.Close();
    sourceFormat_.clear();
    return error;
}

// Resampling is asked for only when the source rate is no multiple of the fallback rate and the
// profile setting reads YES in either case. Even when it is not asked for, ChooseWaveOutput may
// turn it on because the device refuses the decoded format.
MMRESULT TQauPlayer::ChooseOutput(const mcifw::WaveFormatFields& source, bool& resampling)
{
    char setting[8];
    GetProfileStringA(kIniSection, "ResampleNon11x", "NO", setting, sizeof setting);
    CharUpperA(setting);
    const bool wanted =
        source.samplesPerSec % mcifw::kFallbackOutputRate != 0 && std::strcmp(setting, "YES") == 0;
    const MMRESULT r = ChooseWaveOutput(waveDevice_, decodeFormat_, source, wanted, outputFormat_, resampling);
    if (r != 0)
        ReportAcmError(r);
    return r;
}

MMRESULT TQauPlayer::Open(const WAVEFORMATEX* source, DWORD formatBytes, const mcifw::ClipParameters& clip,
                          HWND statusTarget, TQauProgressProc progress, void* context, DWORD position,
                          DWORD totalBytes, UINT latencySeconds, BOOL live)
{
    // The earlier clip is closed before the new target and callback are stored, so errors from
    // that closing still go to the old target.
    Close();
    // From here until the last step there is no core: if a step fails, position and counts read 0
    // and the mode reads stopped.
    core_.reset();
    statusTarget_ = statusTarget;
    progress_ = progress;
    context_ = context;

    // Sizes are divided by and buffers copied from these: both are checked first.
    const auto format = parseFormat(source, formatBytes);
    if (!format || !mcifw::clipParametersUsable(clip, format->fields())) {
        ReportAcmError(MMSYSERR_INVALPARAM);
        return MMSYSERR_INVALPARAM;
    }
    const mcifw::WaveFormatFields& fields = format->fields();
    // The player keeps its own copy of the format, extra bytes included, and opens the codec from
    // that copy.
    sourceFormat_.assign(format->bytes().begin(), format->bytes().end());
    clip_ = clip;
    decodeFormat_ = ToWaveFormatEx(mcifw::decodeFormatFor(fields));

    MMRESULT r = codec_.Open(reinterpret_cast<const WAVEFORMATEX*>(sourceFormat_.data()), &decodeFormat_);
    if (r != 0) {
        ReportAcmError(r);
        return Fail(r);
    }
    // The last two inputs are placeholders: ChooseOutput fills in resampling, and the codec query
    // below fills in the decoded size where it applies. Both must be known before planPlayer runs.
    mcifw::PlanInputs in{fields, clip, latencySeconds, totalBytes, false, 0};
    if ((r = ChooseOutput(fields, in.resampling)) != 0)
        return Fail(r);
    // For a planar clip that is not already 16-bit PCM, the codec itself is asked how many bytes
    // one packet decodes to. This needs the stream opened above.
    if (clip.planar() && !mcifw::isPcm16(fields)) {
        DWORD decoded = 0;
        if ((r = codec_.StreamSize(mcifw::playerPacketBytes(fields, clip), &decoded)) != 0) {
            ReportAcmError(r);
            return Fail(r);
        }
        in.codecDecodedBytes = decoded;
    }
    const auto plan = mcifw::planPlayer(in);
    if (!plan) {
        ReportAcmError(MMSYSERR_INVALPARAM);
        return Fail(MMSYSERR_INVALPARAM);
    }

    // Must come before OpenDevice: Allocate starts by closing the ring, which would close a device
    // opened earlier.
    if ((r = ring_.Allocate(static_cast<int>(plan->bufferCount), plan->waveBufferBytes)) != 0) {
        ReportAcmError(r);
        return Fail(r);
    }
    if ((r = ring_.OpenDevice(waveDevice_, &outputFormat_, window_)) != 0) {
        char text[256] = "";
        // Falls back to a text with the error number when the system has no message for the code
        // or gives an empty one.
        if (waveOutGetErrorTextA(r, text, sizeof text) != MMSYSERR_NOERROR || text[0] == 0)
            std::snprintf(text, sizeof text, mcifw::text::kSoundDeviceError, static_cast<unsigned>(r));
        ReportStatus(text);
        return Fail(r);
    }
    if ((r = ring_.Prepare()) != 0) {
        ReportAcmError(r);
        return Fail(r);
    }
    if ((r = codec_.AllocHeader(plan->decodedBytes, plan->sourceBufferBytes)) != 0)
        return Fail(r);
    if ((r = codec_.PrepareHeader()) != 0) {
        ReportAcmError(r);
        return Fail(r);
    }

    mcifw::PlayerSetup setup;
    setup.plan = *plan;
    setup.source = fields;
    setup.samplesPerPacket = clip.planar() ? 0 : clip.samplesPerPacket;
    setup.musicCodecDriver = codec_.IsMusicCodecDriver();
    setup.lossTolerancePercent = mcifw::lossTolerancePercent(GetProfileIntA(kIniSection, "Loss Tolerance", 0));
    setup.live = live != FALSE;
    // Created only after each step above has succeeded, so an existing core has had an open codec,
    // an open device and prepared buffers to work with.
    core_ = std::make_unique<mcifw::PlayerCore>(setup, codec_, ring_, static_cast<mcifw::PlayerReports&>(*this));
    core_->setPosition(position);
    core_->begin();
    return 0;
}

// Keeps the core object after closing it, so the position and count getters still have a core to
// ask until the next Open drops it.
BOOL TQauPlayer::Close()
{
    if (!core_ || !core_->isOpen())
        return TRUE;
    core_->close();
    if (core_->buffersQueued() > 0) {
        if (const MMRESULT r = ring_.Reset())
            ReportAcmError(r);
        // The reset hands every buffer back as a notice; take them in.
        const DWORD start = GetTickCount();
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // it gives 0x20, or 32 ms. The limit ends the wait even if some notices do not arrive.
        while (core_->buffersQueued() > 0 && GetTickCount() - start < mcifw::kBufferReturnWaitMs) {
            MSG msg;
            int taken = 0;
            // Only buffer notices are taken, so no start or TCP packet is handled in the middle of
            // closing. Dispatching leads through WindowProc to OnBufferDone; after three at most,
            // the time limit is checked again.
            while (taken < 3 && mci::TakeMessage(msg, window_, MM_WOM_DONE, MM_WOM_DONE)) {
                DispatchMessageA(&msg);
                ++taken;
            }
            // Gives up the processor while no notice is waiting, instead of spinning until the
            // limit.
            if (taken == 0)
                Sleep(1);
        }
    }
    if (const MMRESULT r = codec_.Close())
        ReportAcmError(r);
    if (const MMRESULT r = ring_.Close())
        ReportAcmError(r);
    sourceFormat_.clear();
    return TRUE;
}

int TQauPlayer::PacketIn(const BYTE* payload, DWORD length, WORD sequence)
{
    if (!core_)
        return 1;
    // A null payload is passed on as zero bytes whatever length was given, so the core does not
    // get a length without data.
    return core_->packetIn({payload, payload ? length : 0}, sequence);
}

BOOL TQauPlayer::Feed()
{
    return core_ && core_->isOpen() && core_->feed();
}

void TQauPlayer::OnBufferDone(WAVEHDR* header)
{
    const int index = ring_.IndexOf(header);
    if (!core_ || index < 0)
        return;
    // Taking the marker also clears it, so the buffer's next use does not count as silence by
    // mistake.
    core_->onBufferDone(ring_.TakeSilenceMarker(index));
}

int TQauPlayer::PostStart()
{
    // Any thread may ask; the core is asked on the player's own thread.
    return PostMessageA(window_, mcifw::MSG_PLAYER_START, 0, 0) ? 0 : 1;
}

void TQauPlayer::OnStart()
{
    // Closes the player only when the core accepted the request and then failed to start; a
    // declined request leaves it open.
    if (core_ && core_->isOpen() && core_->requestStart() && !core_->onStart())
        Close();
}

BOOL TQauPlayer::PostTcpPacket(const BYTE* payload, DWORD length, WORD sequence, Queue queue)
{
    if (!IsWindow(window_))
        return FALSE;
    GlobalBlock data(length);
    GlobalBlock block(sizeof(TcpPacketBlock));
    // Nothing has been detached yet, so whichever block was obtained is released on this return.
    if (!data || !block)
        return FALSE;
    // The bytes are copied before posting, so the caller may reuse its buffer as soon as this
    // returns.
    if (length > 0)
        std::memcpy(data.data(), payload, length);
    *block.as<TcpPacketBlock>() = {data.detach(), length, sequence};
    HGLOBAL handle = block.detach();
    // Once posted, both blocks belong to the receiving thread and must not be touched here. If
    // posting fails they still belong to this side and are freed as a pair.
    if (!PostMessageA(window_, mcifw::MSG_TCP_PACKET, static_cast<WPARAM>(queue), reinterpret_cast<LPARAM>(handle))) {
        freeTcpPacket(handle);
        return FALSE;
    }
    return TRUE;
}

void TQauPlayer::OnTcpPacket(HGLOBAL handle, Queue queue)
{
    // The old queue is emptied before this packet goes in; the other way round, the packet would
    // be thrown away with it.
    if (queue == Queue::Restart)
        ResetQueue();
    GlobalBlock block = GlobalBlock::adopt(handle);
    if (!block)
        return;
    const TcpPacketBlock packet = *block.as<TcpPacketBlock>();
    // The payload is released when this method returns, so PacketIn must be finished with the
    // bytes by then.
    GlobalBlock data = GlobalBlock::adopt(packet.payload);
    // The length is capped at the block's real size, so the core cannot be told of more bytes than
    // the block holds.
    const DWORD length = static_cast<DWORD>(std::min<std::size_t>(packet.length, data.size()));
    PacketIn(data.as<BYTE>(), length, packet.sequence);
}

void TQauPlayer::SetPosition(DWORD bytes)
{
    if (core_)
        core_->setPosition(bytes);
}

DWORD TQauPlayer::GetPosition() const { return core_ ? core_->position() : 0; }
DWORD TQauPlayer::GetMode() const { return core_ ? core_->mode() : mcifw::kModeStop; }

void TQauPlayer::SetTotalBytes(DWORD bytes)
{
    if (core_)
        core_->setTotalBytes(bytes);
}

void TQauPlayer::SetEndPosition(DWORD bytes)
{
    if (core_)
        core_->setEndPosition(bytes);
}

DWORD TQauPlayer::GetReceivedCount() const { return core_ ? core_->receivedCount() : 0; }
DWORD TQauPlayer::GetLostCount() const { return core_ ? core_->lostCount() : 0; }
void TQauPlayer::ResetQueue()
{
    if (core_)
        core_->resetQueue();
}

DWORD TQauPlayer::QueueLength() const { return core_ ? static_cast<DWORD>(core_->queueLength()) : 0; }
DWORD TQauPlayer::PacketSize() const { return core_ ? core_->plan().packetBytes : 0; }

LONG TQauPlayer::LastClosedSequence() { return mcifw::PlayerCore::lastClosedSequence(); }
void TQauPlayer::SetLastClosedSequence(LONG sequence) { mcifw::PlayerCore::setLastClosedSequence(sequence); }
