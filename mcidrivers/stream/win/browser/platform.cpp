// Platform detection (see platform.h).
#include "platform.h"

#include <windows.h>

#include "metafile.h"

int DetectPlatform()
{
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExA(&version))
        return mcistream::kPlatformNone;
#pragma GCC diagnostic pop
    if (version.dwPlatformId == VER_PLATFORM_WIN32s)
        return mcistream::kPlatformWin32s;
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_INTEL: return mcistream::kPlatformX86;
    case PROCESSOR_ARCHITECTURE_MIPS: return mcistream::kPlatformMips;
    case PROCESSOR_ARCHITECTURE_ALPHA: return mcistream::kPlatformAlpha;
    case PROCESSOR_ARCHITECTURE_PPC: return mcistream::kPlatformPowerPc;
    default: return mcistream::kPlatformNone;
    }
}
