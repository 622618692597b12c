// The held test codec (a codec of the test process's own, whose conversions
// a test can hold), with a wave file of its format for the ambio tests.
#pragma once

#include <windows.h>

#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <cstdint>
#include <vector>

#include "ambio.h"
#include "heldcodec.h"

namespace ambiotest {

inline constexpr WORD kStallCodecTag = acmtest::kHeldCodecTag;

class StallCodec : public acmtest::HeldCodec {
public:
    // A wave file of `seconds` of the codec's format.
    static std::vector<char> WaveFile(int seconds);
};

// Holds the library's lock from a thread of its own: a streaming emitter of
// the codec's format converts a submitted buffer under that lock, and the
// codec holds the conversion until LetGo.
class LibraryLockHolder {
public:
    LibraryLockHolder(StallCodec& codec, IAmbio20* main);
    ~LibraryLockHolder();
    // True once the lock is held.
    bool Hold();
    void LetGo();

private:
    StallCodec& codec_;
    IAmbioStreamingEmitter* emitter_ = nullptr;
    std::vector<std::uint8_t> coded_;
    AmbioBufferHeader header_{};
    HANDLE thread_ = nullptr;
};

// What became of a last reference released while the library's lock stayed held.
struct HeldRelease {
    bool returnedWhileHeld = false;  // Release did not wait for the lock
    bool ended = false;              // the releasing thread ended once the lock was let go
};

// Releases `last` on a thread of its own while `lock` stays held until
// `heldMs` after the release began, then lets the lock go.
HeldRelease ReleaseWhileLockHeld(IUnknown* last, LibraryLockHolder& lock, DWORD heldMs);

// Whether the main object's one listener slot is free again within the time
// (the listener that held it destroyed).
bool ListenerSlotFreed(IAmbio20* main, DWORD ms);

}  // namespace ambiotest
