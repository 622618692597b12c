// Every bound of the network driver's waits on the client's thread, in one
// place. A task thread that never answers costs a stop or close at most
// kTaskCommandMs + kTaskExitMs; the session's own waits are bounded by the
// server's time-outs below.
#pragma once

#include <windows.h>

#include "waits.h"

namespace waitlimit {

// The task thread has bound its receiver (or, over TCP, opened its player),
// and later has opened its player: the framework's bound for a task still
// opening, which on a loaded machine can take many seconds.
inline constexpr DWORD kTaskOpenMs = mcifw::kTaskOpenWaitMs;
// MCI_WAIT on a play that has not begun: given up this long after the
// driver's own rules should have started or ended it (the late start, the
// data time-out, the no-UDP dialog), or after its player was told to start;
// only a task or a machine that does not run meets it.
inline constexpr DWORD kPlayDecisionMs = mcifw::kTaskOpenWaitMs;
// The task thread takes a command from the client's thread.
inline constexpr DWORD kTaskCommandMs = 2000;
// The task thread ends once told to.
inline constexpr DWORD kTaskExitMs = 3000;
// A blocking socket call (the local host's name) is cancelled after this.
inline constexpr DWORD kBlockingCallMs = 5000;
// The server answers the open, and each request of the session.
inline constexpr DWORD kSessionOpenMs = 15000;
inline constexpr DWORD kSessionRequestMs = 20000;
// A browser started for the codec site is asked again for this long to open
// it, on a thread of its own: a loaded machine can take far longer to bring
// a program up than a request takes to be answered.
inline constexpr DWORD kBrowserStartMs = 120000;
// The browser answers a request to open a page.
inline constexpr DWORD kBrowserRequestMs = 20000;

}  // namespace waitlimit
