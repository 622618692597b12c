// The streamed clip's device window: the messages of the system's MCI window
// that the control sends (open, play, play to, seek, pause, stop, close,
// mode, position, length, time format, timers), over a device opened on the
// streaming driver's device name with the metafile copy as its element. The
// system's MCI window opens an element only through its extension's
// mapping, which a machine need not have. Like the MCI window, it tells its
// parent of mode and position changes.
#pragma once

#include <windows.h>

namespace tqctl {

inline constexpr char kStreamDeviceClass[] = "TqStreamDevice";

// A hidden child of `parent` with no device open yet; NULL on failure.
HWND createStreamDeviceWindow(HWND parent, HINSTANCE module);
void unregisterStreamDeviceClass(HINSTANCE module);

}  // namespace tqctl
