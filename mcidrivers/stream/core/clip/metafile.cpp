// Metafile reading and the timeline (see metafile.h).
#include "metafile.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "profile.h"
#include "tqsp.h"

namespace mcistream {
namespace {

// Bounds of the profile reads: values as into 1024-character buffers,
// timeline URLs into 256.
constexpr std::size_t kValueCapacity = 1024;
constexpr std::size_t kUrlCapacity = 256;
constexpr int kLatencyMin = 1;
constexpr int kLatencyMax = 300;

// Ties a platform code to the section name a metafile may use for it. platformSection scans the
// rows in order, so a platform without a row falls back to "Source" in readMetafile.
struct PlatformRow {
    int code;
    const char* section;
};
constexpr PlatformRow kPlatformSections[] = {
    {kPlatformWin32s, "WIN16"},     {kPlatformX86, "WIN32ALDEX"}, {kPlatformAlpha, "WIN32ALPHA"},
    {kPlatformPowerPc, "WIN32PPC"}, {kPlatformMips, "WIN32MIPS"},
};

// Compares the whole word without regard to case: "yes" and "True" count, while "1", "on" and an
// empty value read as no.
bool isYes(std::string_view value)
{
    const std::string upper = upperCase(value);
    return upper == "YES" || upper == "TRUE";
}

// Leading digits only; no digits read as 0.
std::int64_t leadingNumber(std::string_view piece)
{
    std::int64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9')
            break;
        // Capping at the 32-bit maximum on every digit keeps the next multiplication by ten well
        // inside 64 bits.
        value = std::min<std::int64_t>(value * 10 + (c - '0'), std::numeric_limits<std::int32_t>::max());
    }
    return value;
}

// The clip of the section for bandwidth B, or the error.
MetafileError chooseClip(const ProfileText& profile, const char* section, long bandwidth, std::string& clip)
{
    // "default" is required even when a rate entry will be chosen, because it is the clip that
    // stays when no rate fits.
    const std::string fallback = profile.value(section, "default", kValueCapacity);
    if (fallback.empty())
        return MetafileError::NoDefault;
    clip = fallback;
    if (bandwidth == kBandwidthNone)
        return MetafileError::None;
    // Bandwidth 0 means unlimited, so the limit becomes the largest 32-bit value instead of
    // excluding every positive rate.
    const long limit = bandwidth == 0 ? std::numeric_limits<std::int32_t>::max() : bandwidth;
    const std::vector<std::string> keys = profile.keys(section);
    if (keys.empty())
        return MetafileError::NoClip;
    struct Rate {
        long bits;
        std::string key;
    };
    std::vector<Rate> rates;
    for (const std::string& key : keys)
        if (!equalNoCase(key, "default"))
            rates.push_back({readDecimal(key), key});
    // The first listed rate acts as the lowest: if it is above the limit, the default clip stays
    // and later entries are not tried. The entries are taken in file order and not sorted.
    if (rates.empty() || rates.front().bits > limit)
        return MetafileError::None;
    // Going backwards takes the last entry that fits. With keys 14400, 28800 and 56000 and a limit
    // of 33600, 56000 is passed over and 28800 is chosen.
    for (auto it = rates.rbegin(); it != rates.rend(); ++it)
        if (it->bits <= limit) {
            // The value of the key as it stands in the file, so that "014400"
            // or a non-numeric key still names its own clip.
            clip = profile.value(section, it->key, kValueCapacity);
            break;
        }
    return MetafileError::None;
}

}  // namespace

const char* platformSection(int platformCode)
{
    for (const PlatformRow& row : kPlatformSections)
        if (row.code == platformCode)
            return row.section;
    return nullptr;
}

// The architecture numbers and the platform codes are separate scales: architecture 2 becomes code
// 9. Win32s is tested first, so it wins whatever the processor. An unlisted architecture gives
// kPlatformNone, which has no section of its own.
int platformCodeFor(bool win32s, unsigned processorArchitecture)
{
    if (win32s)
        return kPlatformWin32s;
    switch (processorArchitecture) {
    case 0: return kPlatformX86;
    case 1: return kPlatformMips;
    case 2: return kPlatformAlpha;
    case 3: return kPlatformPowerPc;
    default: return kPlatformNone;
    }
}

// The length of the key picks the form: up to 2 characters are seconds, 3 to 5 are m:ss, 6 to 8
// are h:mm:ss. So "45" gives 45000, "1:30" gives 90000 and "1:02:03" gives 3723000, but "100" is
// refused for want of a colon. Fields are not held below 60: "0:90" is also 90000.
std::int32_t parseTimelineTime(std::string_view key)
{
    if (key.empty() || key.size() > 8)
        return -1;
    std::int64_t h = 0, m = 0, s = 0;
    const std::size_t first = key.find(':');
    if (key.size() <= 2) {
        s = leadingNumber(key);
    } else if (key.size() <= 5) {
        if (first == std::string_view::npos)
            return -1;
        m = leadingNumber(key.substr(0, first));
        s = leadingNumber(key.substr(first + 1));
    } else {
        // A missing first colon is passed on as npos, so the single test below covers both colons.
        const std::size_t second =
            first == std::string_view::npos ? first : key.find(':', first + 1);
        if (second == std::string_view::npos)
            return -1;
        h = leadingNumber(key.substr(0, first));
        m = leadingNumber(key.substr(first + 1, second - first - 1));
        s = leadingNumber(key.substr(second + 1));
    }
    const std::int64_t ms = ((h * 60 + m) * 60 + s) * 1000;
    // Eight characters can still name too many hours: "597:0:0" is 2149200000 ms, past the 32-bit
    // maximum, and is refused, while "596:0:0" fits.
    return ms > std::numeric_limits<std::int32_t>::max() ? -1 : static_cast<std::int32_t>(ms);
}

// Relies on entries in ascending time. With entries at 0, 10000 and 20000, position 12000 gives
// the second. A position before the first entry gives null, and the last entry holds to the end.
// The pointer refers into the vector, so it is valid only while that stays unchanged.
const std::string* findTimelineUrl(const std::vector<TimelineEntry>& timeline, std::int64_t positionMs)
{
    for (std::size_t i = 0; i < timeline.size(); ++i) {
        if (timeline[i].timeMs > positionMs)
            continue;
        // Of two entries with the same time the later one wins, since the earlier one's successor
        // is not past the position.
        if (i + 1 == timeline.size() || timeline[i + 1].timeMs > positionMs)
            return &timeline[i].url;
    }
    return nullptr;
}

const char* metafileErrorText(MetafileError error)
{
    switch (error) {
    case MetafileError::NoAddress:
        return "Error in the metafile. Corvanta Castpoint IP address is not specified";
    case MetafileError::NoDefault: return "Error in the metafile. Default filename is not specified";
    case MetafileError::NoClip: return "Error in the metafile. Clip filename is not specified";
    case MetafileError::BadPort: return "Error in the metafile. Corvanta Castpoint port must be between 1 and 65535";
    case MetafileError::TooLarge: return "Error in the metafile. The file is too large to be a metafile";
    case MetafileError::None: break;
    }
    return nullptr;
}

MetafileResult readMetafile(std::span<const std::uint8_t> bytes, int platformCode, long bandwidth)
{
    MetafileResult result;
    // Tested before parsing, so an oversized file costs no parsing work. A file of exactly the
    // maximum size is still read.
    if (bytes.size() > kMetafileMaxBytes) {
        result.error = MetafileError::TooLarge;
        return result;
    }
    const ProfileText profile = ProfileText::parse(bytes);
    MetafileContent& c = result.content;
    c.address = profile.value("Server", "address", kValueCapacity);
    if (c.address.empty()) {
        result.error = MetafileError::NoAddress;
        return result;
    }
    // A port that does not fit 16 bits would connect somewhere else.
    const long port = profile.integer("Server", "port", 0);
    if (port < 0 || port > 65535) {
        result.error = MetafileError::BadPort;
        return result;
    }
    // A missing port, an explicit 0 and a value without digits all arrive here as 0 and take the
    // default.
    c.port = port == 0 ? kDefaultServerPort : static_cast<std::uint16_t>(port);

    const char* section = "Source";
    // The platform's section replaces "Source" as a whole once it has a key. Nothing is merged, so
    // a platform section without "default" fails with NoDefault even if "Source" has one.
    if (const char* own = platformSection(platformCode); own && !profile.keys(own).empty())
        section = own;
    result.error = chooseClip(profile, section, bandwidth, c.clipFile);
    if (result.error != MetafileError::None)
        return result;

    // The presence test keeps "not stated" apart from "no": useTcp stays empty without the key,
    // and an empty value sets it to false.
    if (profile.has("Transport", "Reliable"))
        c.useTcp = isYes(profile.value("Transport", "Reliable", kValueCapacity));
    if (profile.has("Transport", "Latency")) {
        c.latencyGiven = true;
        const long latency = profile.integer("Transport", "Latency", 0);
        // The range is applied while the value is still a long, so the cast cannot cut it. 400
        // becomes 300, 45 stays, and 0, negative or non-numeric values become 1.
        c.latencySeconds = latency >= kLatencyMax ? kLatencyMax
                           : latency < 2          ? kLatencyMin
                                                  : static_cast<int>(latency);
    }
    // The entries are copies made for this loop, which is why their values may be moved out. A
    // line with a bad time or no URL is skipped without failing the metafile.
    for (ProfileText::KeyValue& e : profile.entries("Timeline")) {
        const std::int32_t time = parseTimelineTime(e.key);
        if (e.value.empty() || time < 0)
            continue;
        if (e.value.size() > kUrlCapacity - 1)
            e.value.resize(kUrlCapacity - 1);
        c.timeline.push_back({time, std::move(e.value)});
    }
    return result;
}

}  // namespace mcistream
