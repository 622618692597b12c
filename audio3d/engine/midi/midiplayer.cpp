// MIDI stream player. The callback and the caller's thread share the state,
// the counters and the free list under lock_; neither holds it while calling
// into the stream, which may call back at once. The stream is closed and its
// headers unprepared only on the caller's thread, never in the callback.
#include "midiplayer.h"

#include <cstdint>
#include <limits>
#include <new>

namespace ambio {

// Plays a MIDI file by cycling buffers between itself and a stream device. Cue opens the stream,
// sends the positioning buffer, then fills free buffers from the file and queues them; Start sets
// them playing. The device hands each finished buffer to BufferDone, which refills and resends it,
// begins another loop pass, or retires it once the music has been read. buffersOut_ counts the
// buffers the device holds, and state_ tells the callback what to do with one. When the last comes
// back the player is kOpened again, and a later call on the caller's thread closes the stream
// through CloseIdleStream.
MidiPlayer::MidiPlayer(MidiStreamDevice& device, std::string fileName, int deviceId,
                       std::function<void()> onComplete)
    : device_(device), fileName_(std::move(fileName)), deviceId_(deviceId), onComplete_(std::move(onComplete))
{
}

MidiPlayer::~MidiPlayer()
{
    if (streamOpen_) {
        {
            std::lock_guard lock(lock_);
            // In this state BufferDone only puts buffers away, with no refill and no completion
            // call.
            state_ = kResetting;
        }
        device_.Reset();
        WaitForBuffers();
        {
            std::lock_guard lock(lock_);
            // CloseIdleStream acts in no other state.
            state_ = kOpened;
        }
        CloseIdleStream();
    }
}

std::uint32_t MidiPlayer::MapFileError(int result)
{
    switch (result) {
    case kMidiOk:
        return 0;
    case kMidiInvalid:
    case kMidiCannotOpen:
    case 4:
        return kMciErrInvalidFile;
    case kMidiNoMemory:
        return kMciErrOutOfMemory;
    default:
        return kMciErrUnsupportedFunction;
    }
}

std::uint32_t MidiPlayer::VolumeOf(float gain)
{
    // NaN and negative gains are silence; gains above 1 are full volume.
    if (!(gain > 0.0f))
        return 0;
    const float v = gain * 65535.0f;
    // Tested before the cast, which is undefined for a float out of range. A gain of 0.5 gives
    // 32767.
    return v >= 65535.0f ? 65535u : static_cast<std::uint32_t>(v);
}

std::uint32_t MidiPlayer::AllocateBuffers()
{
    try {
        for (MidiStreamBuffer& b : buffers_)
            b.data.assign(kBufferBytes, 0);
        positioning_.data.assign(kPositioningBytes, 0);
    } catch (const std::bad_alloc&) {
        // Drops the buffers that did get their memory. FreeBuffers takes lock_ itself, so it is
        // called before the lock below.
        FreeBuffers();
        return kMciErrOutOfMemory;
    }
    std::lock_guard lock(lock_);
    freeList_ = nullptr;
    for (MidiStreamBuffer& b : buffers_) {
        b.next = freeList_;
        freeList_ = &b;
    }
    buffersAllocated_ = true;
    return 0;
}

void MidiPlayer::FreeBuffers()
{
    std::lock_guard lock(lock_);
    // A fresh buffer also forgets prepared and device, so the stream must have let go of them
    // first.
    for (MidiStreamBuffer& b : buffers_)
        b = MidiStreamBuffer{};
    positioning_ = MidiStreamBuffer{};
    freeList_ = nullptr;
    buffersAllocated_ = false;
}

std::uint32_t MidiPlayer::Open()
{
    std::lock_guard lock(lock_);
    if (state_ != kClosed)
        return kMciErrUnsupportedFunction;
    const int result = fileName_.empty() ? kMidiCannotOpen : file_.Open(fileName_);
    // The state is still kClosed here, so a failed Open can be tried again.
    if (result != kMidiOk)
        return MapFileError(result);
    int tracks;
    file_.GetInfo(&format_, &tracks, &division_, &length_);
    state_ = kOpened;
    return 0;
}

std::uint32_t MidiPlayer::Close()
{
    // Music that played to its end leaves its stream open until a call such as this. It comes
    // before the lock, which CloseIdleStream takes itself.
    CloseIdleStream();
    std::lock_guard lock(lock_);
    if (state_ != kOpened || streamOpen_)
        return kMciErrUnsupportedFunction;
    file_.Close();
    state_ = kClosed;
    return 0;
}

void MidiPlayer::CloseIdleStream()
{
    {
        std::lock_guard lock(lock_);
        // Headers may be unprepared only when the device holds none of them.
        if (!streamOpen_ || state_ != kOpened || buffersOut_ != 0)
            return;
    }
    const auto unprepare = [this](MidiStreamBuffer& b) {
        if (b.prepared)
            device_.Unprepare(&b);
        b.prepared = false;
    };
    for (MidiStreamBuffer& b : buffers_)
        unprepare(b);
    unprepare(positioning_);
    device_.Close();
    streamOpen_ = false;
}

bool MidiPlayer::WaitForBuffers()
{
    for (int i = 0; i < kDrainPolls; ++i) {
        {
            std::lock_guard lock(lock_);
            if (buffersOut_ == 0)
                return true;
        }
        // Slept without the lock, since BufferDone needs it to lower the count.
        device_.Sleep(kDrainPollMs);
    }
    // One more look, for buffers that came back during the last sleep.
    std::lock_guard lock(lock_);
    return buffersOut_ == 0;
}

void MidiPlayer::ReturnToFreeList(MidiStreamBuffer* buffer)
{
    // Keeps the positioning buffer off the list, so Cue cannot take it as a music buffer.
    if (buffer == &positioning_)
        return;
    buffer->next = freeList_;
    freeList_ = buffer;
}

MidiStreamBuffer* MidiPlayer::TakeFree()
{
    MidiStreamBuffer* b = freeList_;
    if (b)
        freeList_ = b->next;
    return b;
}

std::uint32_t MidiPlayer::Cue(MidiTick startTick, MidiTick endTick)
{
    // Clears away the stream of a finished play; a stream still cued is reset and reused below.
    CloseIdleStream();
    {
        std::lock_guard lock(lock_);
        if (state_ != kOpened && state_ != kCued)
            return kMciErrUnsupportedFunction;
        startTick_ = startTick;
        // The end tick is played: the last notes-off of a file sit on it.
        endTick_ = endTick == std::numeric_limits<MidiTick>::max() ? endTick : endTick + 1;
        // Set before the reset, so the buffers of the old cue go back to the free list instead of
        // being refilled.
        if (streamOpen_)
            state_ = kResetting;
    }
    // Gives up a cue that failed half way: the stream takes its buffers back
    // and closes, the player is opened again.
    const auto abandon = [this](std::uint32_t result) {
        {
            std::lock_guard lock(lock_);
            state_ = kResetting;
        }
        device_.Reset();
        WaitForBuffers();
        {
            std::lock_guard lock(lock_);
            state_ = kOpened;
            stopping_ = false;
        }
        CloseIdleStream();
        return result;
    };
    if (streamOpen_) {
        device_.Reset();
        if (!WaitForBuffers())
            return abandon(kMciErrDeviceNotReady);
    }
    {
        std::lock_guard lock(lock_);
        buffersOut_ = 0;
        state_ = kCueing;
    }
    if (!streamOpen_) {
        const std::uint32_t opened =
            deviceId_ == kNoMidiDevice ? kMciErrDeviceNotReady : device_.Open(deviceId_, this);
        if (opened != 0) {
            std::lock_guard lock(lock_);
            state_ = kOpened;
            stopping_ = false;
            return opened;
        }
        if (device_.SetTimeDivision(static_cast<std::uint32_t>(division_)) != 0) {
            device_.Close();
            std::lock_guard lock(lock_);
            state_ = kOpened;
            return kMciErrDeviceNotReady;
        }
        streamOpen_ = true;
    }
    const auto send = [this](MidiStreamBuffer* b) {
        // Preparation lasts as long as the stream is open; BufferDone resends the same buffer
        // without repeating it.
        if (!b->prepared) {
            if (device_.Prepare(b) != 0)
                return false;
            b->prepared = true;
        }
        {
            std::lock_guard lock(lock_);
            // Counted before Out, because the callback may run before Out returns. A failed Out
            // takes it back.
            ++buffersOut_;
        }
        if (device_.Out(b) == 0)
            return true;
        std::lock_guard lock(lock_);
        --buffersOut_;
        return false;
    };
    {
        std::lock_guard lock(lock_);
        // Rewinds the file and leaves positioning_ with nothing recorded.
        file_.SeekTo(0, positioning_);
        endRead_ = false;
    }
    if (!send(&positioning_))
        return abandon(kMciErrDeviceNotReady);
    for (;;) {
        MidiStreamBuffer* b;
        int result;
        {
            std::lock_guard lock(lock_);
            // A short file may end before the free buffers do; the others stay on the list.
            if (endRead_ || !(b = TakeFree()))
                break;
            // Read under the lock because BufferDone reads the same file_. endTick_ is exclusive:
            // for an end at tick 960 it is 961.
            result = file_.ReadEvents(*b, endTick_);
            if (result == kMidiEndOfTracks)
                endRead_ = true;
            else if (result != kMidiOk)
                ReturnToFreeList(b);
        }
        if (result != kMidiOk && result != kMidiEndOfTracks)
            return abandon(MapFileError(result));
        if (!send(b)) {
            {
                std::lock_guard lock(lock_);
                ReturnToFreeList(b);
            }
            return abandon(kMciErrDeviceNotReady);
        }
    }
    std::lock_guard lock(lock_);
    state_ = kCued;
    return 0;
}

// Moves the state from `from` to `to` and has the stream follow.
std::uint32_t MidiPlayer::Move(State from, State to, std::uint32_t (MidiStreamDevice::*follow)())
{
    {
        std::lock_guard lock(lock_);
        if (state_ != from)
            return kMciErrUnsupportedFunction;
        // Changed before the stream is called, so a callback arriving at once sees the new state.
        state_ = to;
    }
    return (device_.*follow)() == 0 ? 0 : kMciErrDeviceNotReady;
}

std::uint32_t MidiPlayer::Start() { return Move(kCued, kPlaying, &MidiStreamDevice::Restart); }

std::uint32_t MidiPlayer::Pause() { return Move(kPlaying, kPaused, &MidiStreamDevice::Pause); }

std::uint32_t MidiPlayer::Resume() { return Move(kPaused, kPlaying, &MidiStreamDevice::Restart); }

std::uint32_t MidiPlayer::Stop()
{
    {
        std::lock_guard lock(lock_);
        // With nothing playing or paused, stopping counts as done.
        if (state_ != kPlaying && state_ != kPaused) {
            stopping_ = false;
            return 0;
        }
        // Both are set before the device stops, since buffers may return at once: kStopping
        // prevents refills, and stopping_ keeps the stop from being reported as completion.
        state_ = kStopping;
        stopping_ = true;
    }
    if (device_.Stop() != 0) {
        std::lock_guard lock(lock_);
        stopping_ = false;
        return kMciErrDeviceNotReady;
    }
    // A stream that never gives its buffers back does not hold the caller forever.
    if (!WaitForBuffers())
        return kMciErrDeviceNotReady;
    // The last BufferDone has set kOpened, so the stream can close here.
    CloseIdleStream();
    return 0;
}

std::uint32_t MidiPlayer::GetPosition(MidiTick* ticks)
{
    State state;
    {
        std::lock_guard lock(lock_);
        state = state_;
        // Relies on the order of the State values between kOpened and kPaused.
        if (state < kOpened || state > kPaused)
            return kMciErrUnsupportedFunction;
        *ticks = state == kOpened ? 0 : startTick_;
    }
    // Nothing has played in these states, so the device is not asked.
    if (state == kOpened || state == kCued)
        return 0;
    std::uint32_t played = 0;
    if (device_.PositionTicks(&played) != 0)
        return kMciErrDeviceNotReady;
    *ticks += played;
    return 0;
}

std::uint32_t MidiPlayer::SetVolume(float gain)
{
    if (!streamOpen_)
        return 0;
    const std::uint32_t v = VolumeOf(gain);
    // The same level goes into both 16-bit halves: full gain gives 0xFFFFFFFF.
    return device_.SetVolume(v | v << 16);
}

// 0 repeats without end; any other number is the total of passes, the first included.
void MidiPlayer::SetLoops(std::uint32_t requested)
{
    std::lock_guard lock(lock_);
    loopsRequested_ = requested;
    loopsDone_ = 0;
}

MidiPlayer::State MidiPlayer::state() const
{
    std::lock_guard lock(lock_);
    return state_;
}

std::uint32_t MidiPlayer::loopsDone() const
{
    std::lock_guard lock(lock_);
    return loopsDone_;
}

void MidiPlayer::BufferDone(MidiStreamBuffer* buffer)
{
    bool complete = false;
    {
        std::unique_lock lock(lock_);
        --buffersOut_;
        if (state_ == kResetting) {
            ReturnToFreeList(buffer);
            return;
        }
        if (state_ != kStopping) {
            // The end of the music was read into an earlier buffer: a pass
            // ends once, and the next starts in this buffer.
            if (endRead_ && (loopsRequested_ == 0 || loopsDone_ + 1 < loopsRequested_)) {
                // With 2 requested, the first end sees 0 + 1 < 2 and starts over; the second sees
                // 1 + 1 < 2 fail, and that pass is counted below when the last buffer returns.
                ++loopsDone_;
                endRead_ = false;
                file_.SeekTo(0, *buffer);
            }
            if (!endRead_) {
                const int result = file_.ReadEvents(*buffer, endTick_);
                if (result == kMidiEndOfTracks)
                    endRead_ = true;
                if (result == kMidiOk || result == kMidiEndOfTracks) {
                    // Counted again before the lock is released, so another callback cannot take
                    // the count for zero while this buffer is on its way.
                    ++buffersOut_;
                    lock.unlock();
                    // The device owns the buffer from here on, so it is not touched again.
                    if (device_.Out(buffer) == 0)
                        return;
                    lock.lock();
                    --buffersOut_;
                }
                // A failed refill stops the music: the rest drains.
                state_ = kStopping;
            }
        }
        ReturnToFreeList(buffer);
        // The last buffer is back: whatever was read has been played or given up.
        if (buffersOut_ == 0 && (state_ == kPlaying || state_ == kPaused || state_ == kStopping)) {
            // Worked out before the state changes below; a stop or a failed refill does not count
            // as completion.
            complete = endRead_ && !stopping_ && state_ != kStopping;
            if (complete)
                ++loopsDone_;
            state_ = kOpened;
            lastStopResult_ = 0;
            stopping_ = false;
        }
    }
    // Called after the lock is released, so a handler that asks for state() does not wait on this
    // thread's own lock.
    if (complete && onComplete_)
        onComplete_();
}

}  // namespace ambio
