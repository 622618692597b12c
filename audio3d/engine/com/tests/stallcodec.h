// A codec of the test process's own, added to the ACM for this process only:
// format tag 0x7A5A (8000 Hz mono, one unsigned byte a sample) to 16-bit PCM.
// A test can hold its conversions until it lets them go, which holds whoever
// converts (the library's lock with it), and choose the block align of the
// PCM it suggests.
#pragma once

#include <windows.h>

#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <cstdint>
#include <vector>

#include "ambio.h"

namespace ambiotest {

inline constexpr WORD kStallCodecTag = 0x7A5A;

class StallCodec {
public:
    StallCodec();
    ~StallCodec();
    StallCodec(const StallCodec&) = delete;
    StallCodec& operator=(const StallCodec&) = delete;

    bool added() const { return id_ != nullptr; }
    static WAVEFORMATEX Format();
    // A wave file of `seconds` of the codec's format.
    static std::vector<char> WaveFile(int seconds);

    void SuggestBlockAlign(WORD align);
    // Conversions from now on wait in the codec until LetGo.
    void Hold();
    // Waits (bounded) until a conversion is held.
    bool WaitHeld(DWORD ms);
    void LetGo();

private:
    HACMDRIVERID id_ = nullptr;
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
