// Plays a MIDI file through a MIDI stream: events go out in four rotating
// buffers, refilled from the stream's buffer-done callback, looped as often
// as asked. The stream itself sits behind MidiStreamDevice, so the player
// runs against the platform's MIDI streams or a test's fake alike.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "midifile.h"

namespace ambio {

// MCI error numbers the player returns.
inline constexpr std::uint32_t kMciErrOutOfMemory = 264;
inline constexpr std::uint32_t kMciErrUnsupportedFunction = 274;
inline constexpr std::uint32_t kMciErrDeviceNotReady = 276;
inline constexpr std::uint32_t kMciErrInvalidFile = 296;

// The buffer-done callback of a stream. It may run on any thread, also
// inside a call into the stream.
class MidiStreamClient {
public:
    virtual void BufferDone(MidiStreamBuffer* buffer) = 0;

protected:
    ~MidiStreamClient() = default;
};

// One MIDI output stream. Results are the platform's MMRESULT values, 0 ok.
// The device id of a machine without MIDI output: the player opens nothing.
inline constexpr int kNoMidiDevice = -1;

class MidiStreamDevice {
public:
    virtual ~MidiStreamDevice() = default;
    virtual std::uint32_t Open(int deviceId, MidiStreamClient* client) = 0;  // opens paused
    virtual void Close() = 0;
    virtual std::uint32_t SetTimeDivision(std::uint32_t division) = 0;
    virtual std::uint32_t Prepare(MidiStreamBuffer* buffer) = 0;
    virtual void Unprepare(MidiStreamBuffer* buffer) = 0;
    virtual std::uint32_t Out(MidiStreamBuffer* buffer) = 0;
    virtual std::uint32_t Restart() = 0;
    virtual std::uint32_t Pause() = 0;
    virtual std::uint32_t Stop() = 0;   // returns every buffer
    virtual std::uint32_t Reset() = 0;  // all notes off, returns every buffer
    virtual std::uint32_t PositionTicks(std::uint32_t* ticks) = 0;
    virtual std::uint32_t SetVolume(std::uint32_t volume) = 0;  // left in the low word
    virtual void Sleep(int milliseconds) = 0;
};

class MidiPlayer final : private MidiStreamClient {
public:
    enum State { kClosed, kOpened, kCueing, kCued, kPlaying, kPaused, kStopping, kResetting };
    static constexpr int kBufferCount = 4;
    static constexpr std::uint32_t kBufferBytes = 1024;
    static constexpr std::uint32_t kPositioningBytes = 4096;
    // How long Cue and Stop wait for the stream to give its buffers back.
    static constexpr int kDrainPollMs = 100;
    static constexpr int kDrainPolls = 50;

    // onComplete runs when the music ends by itself (on the stream's thread).
    MidiPlayer(MidiStreamDevice& device, std::string fileName, int deviceId, std::function<void()> onComplete);
    ~MidiPlayer();
    MidiPlayer(const MidiPlayer&) = delete;
    MidiPlayer& operator=(const MidiPlayer&) = delete;

    std::uint32_t AllocateBuffers();
    void FreeBuffers();
    std::uint32_t Open();
    std::uint32_t Close();
    std::uint32_t Cue(MidiTick startTick, MidiTick endTick);
    std::uint32_t Start();
    std::uint32_t Pause();
    std::uint32_t Resume();
    std::uint32_t Stop();
    std::uint32_t GetPosition(MidiTick* ticks);
    std::uint64_t TicksToMs(MidiTick ticks) const { return file_.TicksToMs(ticks); }
    std::uint32_t SetVolume(float gain);
    void SetLoops(std::uint32_t requested);

    static std::uint32_t MapFileError(int result);
    static std::uint32_t VolumeOf(float gain);

    State state() const;
    std::uint32_t loopsDone() const;
    MidiTick lengthTicks() const { return length_; }
    int format() const { return format_; }
    int division() const { return division_; }

private:
    std::uint32_t Move(State from, State to, std::uint32_t (MidiStreamDevice::*follow)());
    void BufferDone(MidiStreamBuffer* buffer) override;
    void ReturnToFreeList(MidiStreamBuffer* buffer);
    MidiStreamBuffer* TakeFree();
    bool WaitForBuffers();
    void CloseIdleStream();

    MidiStreamDevice& device_;
    std::string fileName_;
    int deviceId_;
    std::function<void()> onComplete_;

    mutable std::mutex lock_;  // never held while calling into the stream
    State state_ = kClosed;
    MidiTick length_ = 0;
    int format_ = 0;
    std::uint32_t lastStopResult_ = 0;
    MidiFile file_;
    bool streamOpen_ = false;
    int division_ = 0;
    std::array<MidiStreamBuffer, kBufferCount> buffers_;
    bool buffersAllocated_ = false;
    MidiStreamBuffer* freeList_ = nullptr;
    MidiStreamBuffer positioning_;
    int buffersOut_ = 0;
    MidiTick startTick_ = 0;
    MidiTick endTick_ = 0;
    bool endRead_ = false;
    bool stopping_ = false;
    std::uint32_t loopsRequested_ = 0;
    std::uint32_t loopsDone_ = 0;
};

}  // namespace ambio
