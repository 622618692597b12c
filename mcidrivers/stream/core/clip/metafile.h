// The clip's metafile: the streaming server, the clip file on it (chosen by
// the user's bandwidth, per platform if the file wants), the transport
// preferences and a timeline of URLs that fire during playback.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mcistream {

// Bandwidth setting meaning "none chosen": the metafile's default clip.
inline constexpr long kBandwidthNone = -1;

// Platform codes, as DetectPlatform gives them.
inline constexpr int kPlatformNone = 0;
inline constexpr int kPlatformWin32s = 7;
inline constexpr int kPlatformX86 = 8;
inline constexpr int kPlatformAlpha = 9;
inline constexpr int kPlatformPowerPc = 10;
inline constexpr int kPlatformMips = 11;

// The metafile section of a platform, or none.
const char* platformSection(int platformCode);
// The platform code of a system: Win32s, or else its processor
// architecture (the system's PROCESSOR_ARCHITECTURE_ number); none for the
// architectures that have no section.
int platformCodeFor(bool win32s, unsigned processorArchitecture);

struct TimelineEntry {
    std::int32_t timeMs = 0;
    std::string url;
};

// Text to milliseconds: "s", "m:ss" or "h:mm:ss"; -1 when invalid.
std::int32_t parseTimelineTime(std::string_view key);
// The URL of the entry whose interval holds the position, or none.
const std::string* findTimelineUrl(const std::vector<TimelineEntry>& timeline, std::int64_t positionMs);

enum class MetafileError { None, NoAddress, NoDefault, NoClip, BadPort, TooLarge };
// A metafile is a few lines; one past this many bytes is refused whole
// rather than read in part.
inline constexpr std::size_t kMetafileMaxBytes = 1 << 20;
// The message box text for a failure (nothing for None).
const char* metafileErrorText(MetafileError error);

struct MetafileContent {
    std::string address;
    std::uint16_t port = 0;
    std::string clipFile;
    // Transport/Reliable when present: whether TCP is asked for.
    std::optional<bool> useTcp;
    bool latencyGiven = false;
    int latencySeconds = 0;
    std::vector<TimelineEntry> timeline;
};

struct MetafileResult {
    MetafileError error = MetafileError::None;
    MetafileContent content;
};

// The whole file: one past kMetafileMaxBytes is TooLarge. `bandwidth`: bits per second of the user's link, kBandwidthNone, or 0 for
// unlimited.
MetafileResult readMetafile(std::span<const std::uint8_t> bytes, int platformCode, long bandwidth);

}  // namespace mcistream
