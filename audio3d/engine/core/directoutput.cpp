// Direct listener decisions.
#include "directoutput.h"

#include <cctype>

namespace ambio {

namespace {

// Computes the direct listener's choices from the arguments alone, with no shared state and no
// device call, so the functions can be called in any order.
constexpr HResult kDsErrAllocated = static_cast<HResult>(0x8878000Au);
constexpr HResult kDsErrBadFormat = static_cast<HResult>(0x88780064u);
constexpr HResult kDsErrNoDriver = static_cast<HResult>(0x88780078u);

bool EqualNoCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    // The loop stops at the end of the shorter text, so this holds only when both end together:
    // "direct" does not match "directsound".
    return *a == *b;
}

}  // namespace

WaveFormat DefaultDeviceFormat(std::uint32_t v)
{
    static constexpr std::uint32_t kRates[] = {8000, 11025, 22050, 44100};
    WaveFormat f;
    f.tag = kWaveFormatPcm;
    // For v = 11 the result is 22050 Hz, stereo, 16 bits, 4 bytes a frame and 88200 bytes a
    // second. From 16 up the rate stays 44100, while the low bits of v still choose channels and
    // width.
    f.rate = kRates[v < 16 ? v / 4 : 3];
    f.channels = (v & 1) ? 2 : 1;
    f.bits = (v % 4) >= 2 ? 16 : 8;
    f.blockAlign = static_cast<std::uint16_t>(f.bits / 8 * f.channels);
    f.bytesPerSecond = f.rate * f.blockAlign;
    return f;
}

DeviceOrder DeviceOrderFor(const char* deviceType)
{
    if (deviceType && EqualNoCase(deviceType, "directsound"))
        return {{DeviceMode::DirectSound, DeviceMode::WaveOut, DeviceMode::DirectSoundEmulated}};
    return {{DeviceMode::WaveOut, DeviceMode::DirectSoundEmulated, DeviceMode::None}};
}

bool ShouldFill(std::int64_t fill, std::int64_t write, std::int64_t blockBytes, std::int64_t bufferBytes)
{
    if (fill > write + blockBytes)
        return false;
    // Here the fill cursor has wrapped. With an 8000 byte buffer, 1000 byte blocks and write at
    // 7500, a fill at 700 counts as 8700, beyond 8500, and is refused; a fill at 200 is allowed.
    if (fill < write && fill + bufferBytes > write + blockBytes)
        return false;
    return true;
}

std::uint32_t TimerPeriodMs(std::uint32_t blockBytes, std::uint32_t bytesPerSecond)
{
    if (bytesPerSecond == 0)
        return 1;
    const auto ms = static_cast<std::uint32_t>(static_cast<double>(blockBytes) / bytesPerSecond * 333.33);
    return ms == 0 ? 1 : ms;
}

HResult MapDirectSoundError(HResult hr)
{
    switch (hr) {
    case kEOutOfMemory: return kEOutOfMemory;
    case kDsErrAllocated: return AMBIOERR_ALLOCATED;
    case kDsErrBadFormat: return AMBIOERR_BADFORMAT;
    case kDsErrNoDriver: return AMBIOERR_NODRIVER;
    // A success code would also end up here, so pass failures only.
    default: return kEFail;
    }
}

}  // namespace ambio
