// The held test codec's wave file, and what holds the library's lock with it.
#include "stallcodec.h"

#include "comclient.h"

namespace ambiotest {

// Builds a wave file in memory and uses the held codec to keep the library's lock taken for as
// long as a test needs. Hold stalls the codec and submits a buffer from a second thread; LetGo
// frees the codec and joins that thread. ReleaseWhileLockHeld times a final Release against the
// held lock, and ListenerSlotFreed polls for the effect of a listener's destruction.
constexpr DWORD kRate = acmtest::kHeldCodecRate;

std::vector<char> StallCodec::WaveFile(int seconds)
{
    const WAVEFORMATEX f = Format();
    const DWORD dataBytes = kRate * static_cast<DWORD>(seconds);
    std::vector<char> file;
    const auto put = [&](const void* p, std::size_t n) {
        file.insert(file.end(), static_cast<const char*>(p), static_cast<const char*>(p) + n);
    };
    // Counts everything after the first eight bytes: "WAVE", the format chunk with its header, and
    // the data chunk with its header. With the 18-byte format that is 38 + dataBytes.
    const DWORD riffSize = 4 + 8 + sizeof f + 8 + dataBytes;
    const DWORD fmtSize = sizeof f;
    put("RIFF", 4);
    put(&riffSize, 4);
    put("WAVEfmt ", 8);
    put(&fmtSize, 4);
    put(&f, sizeof f);
    put("data", 4);
    put(&dataBytes, 4);
    // A square wave: ten bytes at 68, then ten at 188, around the 8-bit midpoint of 128.
    for (DWORD i = 0; i < dataBytes; ++i)
        file.push_back(static_cast<char>(128 + ((i / 10) % 2 ? 60 : -60)));
    return file;
}

LibraryLockHolder::LibraryLockHolder(StallCodec& codec, IAmbio20* main) : codec_(codec), coded_(800, 0x80)
{
    const WAVEFORMATEX format = StallCodec::Format();
    AmbioStreamingEmitterDesc desc{};
    desc.cbSize = sizeof desc;
    desc.bufferMode = AMBIO_BUFFERMODE_QUEUE;
    desc.format = AsFormat(format);
    if (FAILED(main->CreateStreamingEmitter(&desc, &emitter_, nullptr)))
        emitter_ = nullptr;
}

LibraryLockHolder::~LibraryLockHolder()
{
    // The thread still uses the emitter, header and data, so it is joined before the emitter is
    // released.
    LetGo();
    if (emitter_)
        emitter_->Release();
}

bool LibraryLockHolder::Hold()
{
    if (!emitter_ || thread_)
        return false;
    // Must come before the thread starts, or the conversion could run through without stopping.
    codec_.Hold();
    header_ = AmbioBufferHeader{};
    header_.cbSize = sizeof header_;
    header_.data = coded_.data();
    header_.bytes = static_cast<std::uint32_t>(coded_.size());
    thread_ = CreateThread(nullptr, 0, [](void* self) -> DWORD {
        auto* holder = static_cast<LibraryLockHolder*>(self);
        return static_cast<DWORD>(holder->emitter_->SubmitBuffer(&holder->header_));
    }, this, 0, nullptr);
    return thread_ && codec_.WaitHeld(30000);
}

void LibraryLockHolder::LetGo()
{
    codec_.LetGo();
    if (thread_) {
        WaitForSingleObject(thread_, 10000);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
}

HeldRelease ReleaseWhileLockHeld(IUnknown* last, LibraryLockHolder& lock, DWORD heldMs)
{
    HeldRelease outcome;
    const DWORD start = GetTickCount();
    HANDLE releaser = CreateThread(nullptr, 0, [](void* p) -> DWORD {
        static_cast<IUnknown*>(p)->Release();
        return 0;
    }, last, 0, nullptr);
    if (releaser)
        outcome.returnedWhileHeld = WaitForSingleObject(releaser, heldMs) == WAIT_OBJECT_0;
    const DWORD elapsed = GetTickCount() - start;
    // If Release returned early, the lock is still kept for the full time: with heldMs 500 and 20
    // ms elapsed, this sleeps 480.
    if (elapsed < heldMs)
        Sleep(heldMs - elapsed);
    lock.LetGo();
    if (releaser) {
        outcome.ended = WaitForSingleObject(releaser, 10000) == WAIT_OBJECT_0;
        CloseHandle(releaser);
    }
    return outcome;
}

bool ListenerSlotFreed(IAmbio20* main, DWORD ms)
{
    const WAVEFORMATEX format = Pcm(22050, 2, 16);
    const DWORD end = GetTickCount() + ms;
    do {
        AmbioStreamingListenerDesc desc{};
        desc.cbSize = sizeof desc;
        desc.format = AsFormat(format);
        IAmbioStreamingListener* listener = nullptr;
        if (SUCCEEDED(main->CreateStreamingListener(&desc, &listener, nullptr))) {
            listener->Release();
            return true;
        }
        Sleep(50);
    } while (static_cast<LONG>(end - GetTickCount()) > 0);
    // The signed difference in the loop condition stays right when the tick count wraps, and the
    // first attempt is made even with ms at 0.
    return false;
}

}  // namespace ambiotest
