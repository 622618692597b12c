// Device instances and the playing instance (see instance.h).
#include "instance.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "clipcontroller.h"
#include "settingsstore.h"

namespace {

// Holds what the driver library shares across its devices: the table of instance windows, the
// playing window and the volume. The table gets the address of playingInstance.
HWND playingInstance = nullptr;
int volume = -1;

}  // namespace

mci::InstanceWindows<DeviceInstance>& Instances()
{
    // Built on the first call, not while the library loads.
    static mci::InstanceWindows<DeviceInstance> windows({kInstanceClass, 4, 0},
                                                        mci::InstanceWindowProc<DeviceInstance, Instances>,
                                                        &playingInstance);
    return windows;
}

void ReadVolumeSetting()
{
    if (volume == -1)
        volume = static_cast<int>(GetProfileIntA(mcistream::kSettingsSection, mcistream::key::kVolume, 3));
}

void WriteVolumeSetting()
{
    // Still -1 means the setting was never read, so WIN.INI stays untouched.
    if (volume == -1)
        return;
    char text[16];
    std::snprintf(text, sizeof text, "%d", volume);
    WriteProfileStringA(mcistream::kSettingsSection, mcistream::key::kVolume, text);
}

void DebugPrint(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text - 1, format, args);
    va_end(args);
    // At most 1022 characters are kept: for n = 2000 the newline goes to index 1022 and the
    // terminator to 1023, the last byte.
    const std::size_t at = n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 2);
    text[at] = '\n';
    text[at + 1] = 0;
    OutputDebugStringA(text);
}
