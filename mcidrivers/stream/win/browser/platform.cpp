// Platform detection (see platform.h).
#include "platform.h"

#include <windows.h>

#include "metafile.h"

// Asks Windows for its platform id and processor architecture and has platformCodeFor turn the
// pair into a code; a failed version query gives kPlatformNone.
int DetectPlatform()
{
    OSVERSIONINFOA version{};
    // GetVersionExA fails unless this size is set before the call.
    version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExA(&version))
        return mcistream::kPlatformNone;
#pragma GCC diagnostic pop
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return mcistream::platformCodeFor(version.dwPlatformId == VER_PLATFORM_WIN32s, info.wProcessorArchitecture);
}
