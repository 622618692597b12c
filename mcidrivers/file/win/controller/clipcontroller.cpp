// The file driver's clip controller (see clipcontroller.h).
#include "clipcontroller.h"

#include <mmreg.h>
#include <msacm.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "acmcodec.h"
#include "mcicommands.h"
#include "playererror.h"
#include "playerdefs.h"
#include "tqafreader.h"
#include "waits.h"

namespace {

// Where the controller window keeps its controller.
constexpr int kControllerOffset = 12;

// The "fmt " and "fmtx" chunks, as far as they fit their buffers.
bool ReadDescriptionChunks(const char* path, std::vector<std::uint8_t>& format, std::vector<std::uint8_t>& clip)
{
    TqafReader reader;
    if (!reader.Open(path, 0, 0))
        return false;
    format.assign(mcipack::kFormatChunkLimit, 0);
    LONG size = static_cast<LONG>(format.size());
    const LONG got = reader.ReadChunk(mcifw::kChunkFormat, format.data(), &size);
    clip.assign(mcifw::kClipParametersBytes, 0);
    LONG clipSize = static_cast<LONG>(clip.size());
    const LONG clipGot = reader.ReadChunk(mcifw::kChunkClipParameters, clip.data(), &clipSize);
    reader.Close();
    if (got < 0 || clipGot < 0 || clipSize != static_cast<LONG>(mcifw::kClipParametersBytes))
        return false;
    format.resize(static_cast<std::size_t>(got));
    clip.resize(static_cast<std::size_t>(clipGot));
    return true;
}

// Whether the codec manager has a driver that turns the clip into PCM.
bool CodecConverts(const std::vector<std::uint8_t>& format)
{
    const auto parsed = mcifw::SourceFormat::parse(format);
    if (!parsed)
        return false;
    std::vector<std::uint8_t> source(parsed->bytes().begin(), parsed->bytes().end());
    WAVEFORMATEX decode = ToWaveFormatEx(mcifw::decodeFormatFor(parsed->fields()));
    return acmStreamOpen(nullptr, nullptr, reinterpret_cast<WAVEFORMATEX*>(source.data()), &decode, nullptr, 0, 0,
                         ACM_STREAMOPENF_QUERY) == 0;
}

}  // namespace

mci::SharedWindowClass ClipController::windowClass_{kControllerClass, WindowProc, 4,
                                                    kControllerOffset + sizeof(LONG_PTR)};

ClipController::ClipController(HINSTANCE module, HWND owner) : owner_(owner), module_(module)
{
    windowClass_.Acquire(module_);
    window_ = CreateWindowExA(0, kControllerClass, "ctrlr", WS_DISABLED, -10, -10, 1, 1, nullptr, nullptr, module_,
                              this);
}

ClipController::~ClipController()
{
    ReleaseTask();
    if (window_)
        mci::DestroyDetached(window_, kControllerOffset);
    windowClass_.Release(module_);
}

LRESULT CALLBACK ClipController::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* c = mci::WindowObject<ClipController>(window, message, lParam, kControllerOffset);
    if (c && message == mcifw::MSG_STOP_CLIP) {
        const Hold hold(c);
        c->Stop();
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

DWORD ClipController::Open(const char* path, UINT deviceId)
{
    deviceId_ = deviceId;
    if (!mcipack::pathFits(path))
        return MCIERR_INVALID_FILE;
    std::strcpy(path_, path);
    if (!mci::NamesFile(path_))
        return MCIERR_FILE_NOT_FOUND;
    std::vector<std::uint8_t> format, clip;
    if (!ReadDescriptionChunks(path_, format, clip))
        return MCIERR_INVALID_FILE;
    const auto description = mcipack::describeClip(format, clip);
    if (!description)
        return MCIERR_INVALID_FILE;
    format_.assign(description->format.bytes().begin(), description->format.bytes().end());
    clip_ = description->clip;
    totalBytes_ = description->plan.totalBytes;
    opened_ = true;
    // A format no codec turns into PCM cannot be played here.
    return CodecConverts(format_) ? 0 : MCIERR_INVALID_FILE;
}

DWORD ClipController::Rate() const
{
    return format_.size() >= 12 ? reinterpret_cast<const WAVEFORMATEX*>(format_.data())->nAvgBytesPerSec : 0;
}

DWORD ClipController::BytesForMs(DWORD ms) const { return mcipack::scaleRounded(ms, Rate(), 1000); }
DWORD ClipController::MsForBytes(DWORD bytes) const { return mcipack::scaleRounded(bytes, 1000, Rate()); }

DWORD ClipController::StartTask(DWORD stops)
{
    // The position is read from the player itself: no progress callback.
    TaskSetup setup{format_, clip_, nullptr, nullptr};
    task_ = std::make_shared<MmTask>(module_, std::move(setup));
    // Held here: a stop that the start's wait dispatches releases task_.
    const std::shared_ptr<MmTask> task = task_;
    if (task->StartTask(deviceId_, path_) && task->Player())
        return 0;
    if (stops_ != stops)
        return 0;
    const MMRESULT error = task->LastError();
    const DWORD result = mcifw::mciErrorForPlayerOpen(error);
    // The player's own text says what failed; else the client's text.
    char text[256] = "";
    if (task->ErrorText()[0])
        lstrcpynA(text, task->ErrorText(), sizeof text);
    else if (!mciGetErrorStringA(result, text, sizeof text) || !text[0])
        std::snprintf(text, sizeof text, mcifw::text::kAcmError, static_cast<unsigned>(error));
    MessageBoxA(owner_, text, kMessageCaption, MB_OK | MB_TASKMODAL);
    ReleaseTask();
    return result;
}

void ClipController::ReleaseTask()
{
    // Taken first: a stop that the wait below dispatches finds no task.
    const std::shared_ptr<MmTask> task = std::move(task_);
    // One that outlasts the wait ends by itself, held by its thread.
    if (task && !task->Terminate(mcifw::kTaskEndWaitMs))
        OutputDebugStringA("mcipack32: the task did not end in time; it ends by itself\n");
}

DWORD ClipController::Play(DWORD fromMs, DWORD toMs)
{
    if (!opened_)
        return MCIERR_INVALID_FILE;
    if (Closed())
        return 0;
    const Hold hold(this);
    const DWORD from = std::min<DWORD>(mcipack::startBytesFor(fromMs, std::min(positionBytes_, totalBytes_), Rate()), totalBytes_);
    const DWORD to = std::min(BytesForMs(toMs), totalBytes_);
    request_ = {from, to > from ? to - from : 0};
    positionBytes_ = from;
    // Given from the wait of a start further up this thread: that start
    // plays the latest request.
    if (starting_)
        return 0;
    const DWORD stops = stops_;
    seeking_ = true;
    if (!Player()) {
        starting_ = true;
        ReleaseTask();
        const DWORD error = StartTask(stops);
        starting_ = false;
        // A stop or close that the start's wait dispatched ends the play.
        if (error || stops_ != stops) {
            seeking_ = false;
            return stops_ != stops ? 0 : error;
        }
    }
    positionBytes_ = request_.startBytes;
    Player()->PostStart(request_.startBytes, request_.lengthBytes);
    seeking_ = false;
    return 0;
}

DWORD ClipController::Stop()
{
    const Hold hold(this);
    ++stops_;
    if (FilePlayer* player = Player())
        positionBytes_ = player->GetPosition();
    ReleaseTask();
    return 0;
}

DWORD ClipController::Seek(DWORD ms)
{
    const Hold hold(this);
    const DWORD bytes = std::min(BytesForMs(ms), totalBytes_);
    // A seek while a play's task starts moves that play.
    if (starting_) {
        positionBytes_ = bytes;
        return Play(ms, 0);
    }
    FilePlayer* player = Player();
    if (!player) {
        positionBytes_ = bytes;
        return 0;
    }
    if (player->GetMode() == MCI_MODE_STOP) {
        player->SetPosition(bytes);
        positionBytes_ = bytes;
        return 0;
    }
    positionBytes_ = bytes;
    seeking_ = true;
    const DWORD r = Play(ms, 0);
    seeking_ = false;
    return r;
}

DWORD ClipController::GetMode()
{
    if (seeking_)
        return MCI_MODE_SEEK;
    if (FilePlayer* player = Player())
        return player->GetMode();
    return MCI_MODE_STOP;
}

DWORD ClipController::GetPositionMs()
{
    if (FilePlayer* player = Player())
        positionBytes_ = player->GetPosition();
    return MsForBytes(std::min(positionBytes_, totalBytes_));
}

DWORD ClipController::GetLengthMs() { return MsForBytes(totalBytes_); }
