// Mode display, notifications, time texts and volume (see playstate.h).
#include "playstate.h"

#include <algorithm>
#include <cstdio>

#include "dib.h"
#include "tqctl32.h"

namespace tqctl {

// Turns MCI modes, times and volumes into values that window code can apply: button states,
// notification codes, seek-bar positions and texts. Each function works from its arguments alone,
// so the current mode, position and volume are kept by the caller. The mode in the returned
// ButtonState is the one to keep next: not ready is folded into stopped, and an unknown mode
// changes no button and is kept as not ready.
ButtonState buttonsForMode(std::uint32_t mode, bool metafileKnown)
{
    const Switch ifKnown = metafileKnown ? Switch::On : Switch::Off;
    switch (mode) {
    case kModeNotReady: return {ifKnown, PlayImage::Play, Switch::Off, StatusAction::Keep, false, kModeStopped};
    case kModeStopped:
    case kModePaused: return {ifKnown, PlayImage::Play, Switch::Off, StatusAction::Clear, true, mode};
    case kModePlaying: return {Switch::On, PlayImage::Pause, Switch::On, StatusAction::Clear, false, mode};
    case kModeSeeking: return {Switch::On, PlayImage::Keep, Switch::On, StatusAction::Seeking, false, mode};
    case kModeOpen: return {Switch::On, PlayImage::Play, Switch::Off, StatusAction::Keep, false, mode};
    default: return {Switch::Keep, PlayImage::Keep, Switch::Keep, StatusAction::Keep, false, kModeNotReady};
    }
}

std::uint32_t notificationForMode(std::uint32_t mode)
{
    switch (mode) {
    case kModeNotReady: return TQACN_NOT_READY;
    case kModeStopped: return TQACN_STOPPED;
    case kModePlaying: return TQACN_PLAYING;
    case kModeSeeking: return TQACN_SEEKING;
    case kModePaused: return TQACN_PAUSED;
    default: return 0;
    }
}

bool restartsLoop(std::uint32_t mode, std::uint32_t newMode, std::uint32_t devicePosition, std::uint32_t length)
{
    // Position 0 is ruled out because a clip of length 0 would otherwise count as finished at once
    // and restart again and again.
    return mode == kModePlaying && newMode == kModeStopped && devicePosition != 0 && devicePosition >= length;
}

std::string formatTimeText(std::uint32_t ms)
{
    char text[48];
    // 90500 ms gives "1 min 30 sec"; the rest of a second is dropped.
    if (ms >= 60000)
        std::snprintf(text, sizeof text, "%lu min %lu sec", static_cast<unsigned long>(ms / 60000),
                      static_cast<unsigned long>(ms / 1000 % 60));
    else
        std::snprintf(text, sizeof text, "%lu sec", static_cast<unsigned long>(ms / 1000 % 60));
    return text;
}

std::uint32_t seekValueOf(std::uint32_t positionMs, std::uint32_t lengthMs)
{
    // 45000 of 90000 ms gives 15000. A position past the end is held at the range's end, and a
    // length of 0 gives 0 through mulDiv64.
    return std::min(mulDiv64(positionMs, kSeekRange, lengthMs), kSeekRange);
}

std::uint32_t positionOfSeekValue(std::uint32_t value, std::uint32_t lengthMs)
{
    return mulDiv64(value, lengthMs, kSeekRange);
}

std::int32_t seekValueFor(SeekCode code, const SeekBar& bar, std::int32_t carried)
{
    // 64 bits keep a step near either end of the 32-bit range from overflowing before the clamp.
    std::int64_t v = bar.position;
    switch (code) {
    case SeekCode::LineUp: v -= bar.line; break;
    case SeekCode::LineDown: v += bar.line; break;
    case SeekCode::PageUp: v -= bar.page; break;
    case SeekCode::PageDown: v += bar.page; break;
    case SeekCode::ThumbPosition:
    case SeekCode::ThumbTrack: v = carried; break;
    case SeekCode::Top: v = bar.minimum; break;
    case SeekCode::Bottom: v = bar.maximum; break;
    case SeekCode::EndTrack: break;
    }
    // The clamp needs a minimum that is not above the maximum.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, bar.minimum, bar.maximum));
}

std::uint32_t volumeOfPercent(std::int64_t percent)
{
    // Above 100 the product would spill into the other channel's half.
    const auto v = static_cast<std::uint32_t>(std::clamp<std::int64_t>(percent, 0, 100) * 65535 / 100);
    // 50 percent gives 32767 for each channel, so 0x7FFF7FFF.
    return v | v << 16;
}

std::uint32_t volumeStepped(std::uint32_t volume, bool up)
{
    // Each channel is stepped and clamped alone, so neither carries into the other's half.
    auto step = [up](std::uint32_t channel) {
        const std::int64_t v = std::int64_t{channel} + (up ? 1 : -1) * std::int64_t{kVolumeStep};
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, 65535));
    };
    return step(volume & 0xFFFF) | step(volume >> 16) << 16;
}

std::string volumeText(std::uint32_t volume)
{
    char text[40];
    // The product fits 32 bits, as 65535 * 100 is 6553500.
    std::snprintf(text, sizeof text, "Wave Volume %lu%%", static_cast<unsigned long>((volume >> 16) * 100 / 65535));
    return text;
}

}  // namespace tqctl
