// How long the drivers' waits on another thread, the sound device or another
// process may last, in one place: a wait that runs out gives up rather than
// hold the client, so the sum a user can meet in one command stays short.
// And the nesting depth of the wait step, counted per thread.
#pragma once

#include <cstdint>

namespace mcifw {

// A task thread's start: its file or receiver, codec and sound device
// opened. On a loaded machine that can take many seconds, so only a codec or
// device that hangs meets this bound.
inline constexpr std::uint32_t kTaskOpenWaitMs = 60000;
// A task thread's end, from the command to its leaving the task (one
// budget for both).
inline constexpr std::uint32_t kTaskEndWaitMs = 2000;
// The sound device giving back the buffers it holds after a reset.
inline constexpr std::uint32_t kBufferReturnWaitMs = 1000;
// A play that waits returns once it has ended, however slowly the sound
// device plays it, unless it has not moved for this long (a device or codec
// that hangs).
inline constexpr std::uint32_t kPlayStallWaitMs = 60000;
// The instance playing in another process (or thread) told to stop, and
// its letting go.
inline constexpr std::uint32_t kStopOtherWaitMs = 2000;

// The wait step dispatches messages only while it is nested this deep or less.
inline constexpr int kWaitNestingLimit = 5;

// One level of the calling thread's wait nesting while it lives; waits on
// other threads neither see nor change it.
class WaitNesting {
public:
    WaitNesting() { ++depth_; }
    ~WaitNesting() { --depth_; }
    WaitNesting(const WaitNesting&) = delete;
    WaitNesting& operator=(const WaitNesting&) = delete;

    // The calling thread's depth.
    static int depth() { return depth_; }
    static bool mayDispatch() { return depth_ <= kWaitNestingLimit; }

private:
    static inline thread_local int depth_ = 0;
};

}  // namespace mcifw
