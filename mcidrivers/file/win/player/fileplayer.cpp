// FilePlayer's Windows side: its window, the open and close sequences over
// the file, the codec manager and the sound device, and the start posted
// from the controller's thread (see fileplayer.h).
#include "fileplayer.h"

#include <cstring>

#include "globalblock.h"
#include "playerdefs.h"
#include "playerwindow.h"
#include "waits.h"
#include "waitstep.h"

// Plays one clip on the thread that owns a hidden window: messages to that window start a range,
// refill returned buffers and carry out posted writes, while the decisions are left to core_. Open
// builds the chain of reader, codec, output format, buffers and core in that order, and Close or
// Fail takes it down. A start crosses threads as a global memory block in a posted message, with
// two counters telling whether one is still on its way. Until they agree, position and mode are
// answered from the pending start, afterwards from the core.
static_assert(mcifw::kModeStop == MCI_MODE_STOP && mcifw::kModePlay == MCI_MODE_PLAY &&
              mcifw::kModeSeek == MCI_MODE_SEEK);
static_assert(mcipack::kErrorInvalidFile == MCIERR_INVALID_FILE);

// The player's own handle on the clip.
class FilePlayer::Reader : public mcipack::FileReader {
public:
    Reader(const char* path, int mode) : path_(path), mode_(mode) {}
    bool reopen() override
    {
        // Success needs both steps, and they report it differently: Open by true, EnterData by 0.
        return reader_.Open(path_, 0, 0) && reader_.EnterData(mode_) == 0;
    }
    std::int32_t read(std::span<std::uint8_t> into, std::int32_t offset) override
    {
        LONG size = static_cast<LONG>(into.size());
        const LONG got = reader_.ReadPacket(into.data(), &size, offset);
        // A negative result with size raised above the room given means the packet did not fit:
        // with 800 bytes of room and size back as 1000, the packet is skipped and kSkipped
        // returned. Any other failure, or a skip that fails, reaches the caller as the negative
        // result.
        if (got < 0 && size > static_cast<LONG>(into.size()) && reader_.SkipPacket())
            return kSkipped;
        return got;
    }
    std::optional<std::uint32_t> indexEntry(std::uint32_t packet) override
    {
        const LONG entry = reader_.IndexEntry(packet);
        // Tested before the cast, which would turn -1 into 4294967295 and make it look like a real
        // entry.
        return entry < 0 ? std::nullopt : std::optional<std::uint32_t>(static_cast<std::uint32_t>(entry));
    }
    void close() { reader_.Close(); }

private:
    // Borrowed, not copied: Open passes the player's own path_, which outlives the reader.
    const char* path_;
    int mode_;
    TqafReader reader_;
};

void FilePlayer::SilenceableRing::Silence()
{
    // Flag and reset share one lock, so a write on another thread either ends before the reset,
    // which takes its buffer back, or finds the flag and is refused. Nothing clears the flag
    // again.
    const std::lock_guard<std::mutex> lock(lock_);
    silenced_ = true;
    Reset();
}

bool FilePlayer::SilenceableRing::write(int index, bool silence)
{
    // Held through the device write too; testing the flag alone would let a buffer slip in after
    // the reset.
    const std::lock_guard<std::mutex> lock(lock_);
    return !silenced_ && WaveOutRing::write(index, silence);
}

// The window class lives from the first player of the process to the last.
mci::SharedWindowClass FilePlayer::windowClass_{kPlayerWindowClass, WindowProc, 4, sizeof(FilePlayer*)};

FilePlayer::FilePlayer(HINSTANCE module) : module_(module)
{
    windowClass_.Acquire(module_);
    // Without a window the constructor still completes; Open tests window_ and refuses the clip.
    window_ = CreatePlayerWindow(module_, this);
}

FilePlayer::~FilePlayer()
{
    // Close comes first because it needs the window to collect the device's notices. Starts still
    // queued own memory that would be lost with the window, and the class can go only after the
    // window that uses it.
    Close();
    if (window_) {
        DropPendingStarts();
        mci::DestroyDetached(window_);
    }
    windowClass_.Release(module_);
}

LRESULT CALLBACK FilePlayer::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (auto* player = mci::WindowObject<FilePlayer>(window, message, lParam)) {
        switch (message) {
        case MM_WOM_DONE: player->OnBufferDone(reinterpret_cast<WAVEHDR*>(lParam)); return 0;
        case MSG_FILE_START: player->OnStart(reinterpret_cast<HGLOBAL>(lParam)); return 0;
        case MSG_FILE_WRITE_BUFFER: player->OnWriteBuffer(static_cast<int>(lParam)); return 0;
        }
    } else if (message == MSG_FILE_START) {
        // No player is bound to the window, so the block is adopted just to be freed.
        GlobalBlock::adopt(reinterpret_cast<HGLOBAL>(lParam));
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void FilePlayer::error(unsigned code)
{
    if (code == mcipack::kErrorInvalidFile)
        mciGetErrorStringA(code, errorText_, sizeof errorText_);
    else
        AcmErrorText(code, errorText_, sizeof errorText_);
}

void FilePlayer::progress(std::int32_t value)
{
    if (progress_)
        progress_(context_, value);
}

MMRESULT FilePlayer::Fail(MMRESULT error)
{
    // The core goes before the ring, the codec and the reader it was built over. The error comes
    // back unchanged, so Open can release everything and return in one statement.
    core_.reset();
    ring_.Close();
    codec_.Close();
    if (reader_)
        reader_->close();
    reader_.reset();
    return error;
}

// The decoded format when the device takes it, else 16-bit PCM at 11025 Hz.
MMRESULT FilePlayer::ChooseOutput(const mcifw::WaveFormatFields& source, bool& resampling)
{
    const MMRESULT r = ChooseWaveOutput(waveDevice_, decodeFormat_, source, false, outputFormat_, resampling);
    // The text is recorded here, so Open hands this failure to Fail without reporting it again.
    if (r != 0)
        error(r);
    return r;
}

MMRESULT FilePlayer::Open(std::span<const std::uint8_t> sourceFormat, FileProgressProc progress, void* context,
                          DWORD position, const char* path, const mcifw::ClipParameters& clip)
{
    Close();
    progress_ = progress;
    context_ = context;
    // The length must be checked before the strcpy below, which has no bound of its own.
    if (!mcipack::pathFits(path) || !window_)
        return mcipack::kErrorInvalidFile;
    std::strcpy(path_, path);
    const auto format = mcifw::SourceFormat::parse(sourceFormat);
    // This first plan, made without resampling, only turns away unplayable clips before any file
    // or device is touched. The plan that sizes the buffers follows once the output format is
    // known.
    if (!format || !mcipack::planFilePlayer(format->fields(), clip, false))
        return mcipack::kErrorInvalidFile;
    const mcifw::WaveFormatFields& fields = format->fields();

    reader_ = std::make_unique<Reader>(path_, clip.planar() ? mcifw::kDataPlanar : mcifw::kDataPackets);
    if (!reader_->reopen()) {
        error(mcipack::kErrorInvalidFile);
        return Fail(mcipack::kErrorInvalidFile);
    }
    reader_->close();

    // The whole byte block is kept because the codec's format may carry extra bytes behind the
    // WAVEFORMATEX.
    sourceFormat_.assign(format->bytes().begin(), format->bytes().end());
    decodeFormat_ = ToWaveFormatEx(mcifw::decodeFormatFor(fields));
    MMRESULT r = codec_.Open(reinterpret_cast<const WAVEFORMATEX*>(sourceFormat_.data()), &decodeFormat_);
    if (r != 0) {
        error(r);
        return Fail(r);
    }
    bool resampling = false;
    if ((r = ChooseOutput(fields, resampling)) != 0)
        return Fail(r);
    const auto plan = mcipack::planFilePlayer(fields, clip, resampling);
    if (!plan)
        return Fail(mcipack::kErrorInvalidFile);

    // Each step runs only if those before it returned 0, and r keeps the first error. Wave headers
    // can be prepared only on an open device, hence allocate, open, prepare.
    if ((r = ring_.Allocate(mcipack::kFileWaveBuffers, plan->waveBufferBytes)) != 0 ||
        (r = ring_.OpenDevice(waveDevice_, &outputFormat_, window_)) != 0 || (r = ring_.Prepare()) != 0 ||
        (r = codec_.AllocHeader(plan->destinationBytes, plan->sourceBufferBytes)) != 0 ||
        (r = codec_.PrepareHeader()) != 0) {
        error(r);
        return Fail(r);
    }
    mcipack::FilePlayerSetup setup{*plan, fields, codec_.IsMusicCodecDriver()};
    core_ = std::make_unique<mcipack::FilePlayerCore>(setup, codec_, ring_, *reader_,
                                                       static_cast<mcipack::FileReports&>(*this));
    core_->setPosition(position);
    open_ = true;
    return 0;
}

// Takes back every buffer the device still holds: reset, then the notices
// it posts are dispatched. The device has posted them by the time the reset
// returns: every one there is taken however long that takes (a notice left
// behind would count against the next range); only notices still to come
// are waited for, for a bounded time.
void FilePlayer::AbandonQueued()
{
    core_->setOpen(false);
    if (core_->buffersQueued() == 0)
        return;
    ring_.Reset();
    // The unsigned difference survives a wrap of the tick count: from 0xFFFFFFF0 to 0x10 it gives
    // 32 ms.
    const DWORD start = GetTickCount();
    while (core_->buffersQueued() > 0) {
        MSG msg;
        // Only buffer notices are taken, so starts and posted writes stay in the queue.
        if (mci::TakeMessage(msg, window_, MM_WOM_DONE, MM_WOM_DONE))
            DispatchMessageA(&msg);
        else if (GetTickCount() - start < mcifw::kBufferReturnWaitMs)
            Sleep(0);
        else
            break;
    }
}

void FilePlayer::DropPendingStarts()
{
    MSG msg;
    while (mci::TakeMessage(msg, window_, MSG_FILE_START, MSG_FILE_START))
        GlobalBlock::adopt(reinterpret_cast<HGLOBAL>(msg.lParam));
}

// The starts posted behind `start` replace it: the last one given wins.
void FilePlayer::TakeNewerStarts(StartRequest& start)
{
    MSG msg;
    while (mci::TakeMessage(msg, window_, MSG_FILE_START, MSG_FILE_START)) {
        GlobalBlock block = GlobalBlock::adopt(reinterpret_cast<HGLOBAL>(msg.lParam));
        // The sequence is copied along with the range: a start numbered 3 with 4 and 5 queued
        // behind it ends up as 5, and the blocks of both are freed.
        if (block)
            start = *block.as<StartRequest>();
    }
}

void FilePlayer::Close()
{
    if (reader_)
        reader_->close();
    // Collecting the buffers needs the core and the ring alive, so it comes before they are
    // dropped. A player that never finished opening skips it.
    if (open_ && core_) {
        open_ = false;
        AbandonQueued();
    }
    open_ = false;
    core_.reset();
    codec_.Close();
    ring_.Close();
    reader_.reset();
    sourceFormat_.clear();
}

bool FilePlayer::PostStart(DWORD startBytes, DWORD lengthBytes)
{
    if (!core_ || !IsWindow(window_))
        return false;
    GlobalBlock block(sizeof(StartRequest));
    if (!block)
        return false;
    const DWORD sequence = startsPosted_.load() + 1;
    *block.as<StartRequest>() = {startBytes, lengthBytes, sequence};
    // Read as the position and the mode until the task has taken it.
    pendingStart_ = startBytes;
    // Stored after pendingStart_, so a reader that sees the new count also finds its position, and
    // before the post, because the task may take the start at once.
    startsPosted_ = sequence;
    HGLOBAL handle = block.detach();
    if (!PostMessageA(window_, MSG_FILE_START, 0, reinterpret_cast<LPARAM>(handle))) {
        GlobalBlock::adopt(handle);
        // No message will arrive to take this number; left unmarked, the start would go on reading
        // as pending.
        startsTaken_ = sequence;
        return false;
    }
    return true;
}

void FilePlayer::OnStart(HGLOBAL handle)
{
    GlobalBlock block = GlobalBlock::adopt(handle);
    if (!block)
        return;
    StartRequest start = *block.as<StartRequest>();
    TakeNewerStarts(start);
    if (core_ && open_) {
        std::lock_guard<std::recursive_mutex> lock(decodeLock_);
        AbandonQueued();
        // Given while the device handed its buffers back.
        TakeNewerStarts(start);
        for (int i = 0; i < mcipack::kFileWaveBuffers; ++i)
            ring_.setLength(i, 0);
        core_->setOpen(true);
        core_->start(start.start, start.length);
    }
    // Set even when the player is closed, and only after the core has started, so position and
    // mode never fall back to the old range in between. If starts 4 to 6 were merged, 6 is stored
    // and matches startsPosted_.
    startsTaken_ = start.sequence;
}

// Tested for inequality, not order, so a wrap of the counters does no harm.
bool FilePlayer::StartPending() const { return startsTaken_.load() != startsPosted_.load(); }

void FilePlayer::OnBufferDone(WAVEHDR* header)
{
    const int index = ring_.IndexOf(header);
    // open_ is deliberately not tested: Close clears it before AbandonQueued, which still needs
    // these notices counted.
    if (!core_ || index < 0)
        return;
    std::lock_guard<std::recursive_mutex> lock(decodeLock_);
    core_->onBufferDone(index);
}

void FilePlayer::OnWriteBuffer(int index)
{
    if (core_ && open_)
        core_->writeBuffer(index);
}

void FilePlayer::SetPosition(DWORD bytes)
{
    if (core_)
        core_->setPosition(bytes);
}

DWORD FilePlayer::GetPosition() const
{
    if (StartPending())
        return pendingStart_.load();
    return core_ ? core_->position() : 0;
}

DWORD FilePlayer::GetMode() const
{
    if (StartPending())
        return mcifw::kModeSeek;
    return core_ ? core_->mode() : mcifw::kModeStop;
}
