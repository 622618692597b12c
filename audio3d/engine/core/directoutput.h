// Decisions of the direct listener that need no device: the default device
// format, the order in which output devices are tried, the DirectSound
// refill rule and timer period, and the mapping of DirectSound errors.
#pragma once

#include <cstdint>

#include "listenercore.h"

namespace ambio {

// "Device Format" 0 to 15: rate by v / 4, stereo when odd, 16 bits when v mod 4 >= 2.
WaveFormat DefaultDeviceFormat(std::uint32_t value);

enum class DeviceMode : int { None = 0, WaveOut = 1, DirectSound = 2, DirectSoundEmulated = 3 };

// The modes to try in order for a "Device Type" text.
struct DeviceOrder {
    DeviceMode modes[3];
};
DeviceOrder DeviceOrderFor(const char* deviceType);

// False when the fill cursor is more than one block ahead of the write cursor.
bool ShouldFill(std::int64_t fill, std::int64_t write, std::int64_t blockBytes, std::int64_t bufferBytes);

// A third of the block time in whole milliseconds (at least 1).
std::uint32_t TimerPeriodMs(std::uint32_t blockBytes, std::uint32_t bytesPerSecond);

HResult MapDirectSoundError(HResult hr);

}  // namespace ambio
