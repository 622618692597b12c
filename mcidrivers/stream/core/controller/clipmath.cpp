// The clip controller's arithmetic (see clipmath.h).
#include "clipmath.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace mcistream {

// A result of -1 can also be a true quotient, so callers cannot tell it from the failures: a zero
// divisor or a quotient outside 32 bits.
std::int32_t mulDiv(std::int32_t a, std::int32_t b, std::int32_t c)
{
    if (c == 0)
        return -1;
    const std::int64_t product = static_cast<std::int64_t>(a) * b;
    std::int64_t half = c / 2;
    // Division truncates towards zero, so half the divisor must push away from zero. For -5 * 1 /
    // 2 the half becomes -1, and -6 / 2 gives -3.
    if ((product < 0) != (c < 0))
        half = -half;
    const std::int64_t q = (product + half) / c;
    if (q > std::numeric_limits<std::int32_t>::max() || q < std::numeric_limits<std::int32_t>::min())
        return -1;
    return static_cast<std::int32_t>(q);
}

std::uint32_t bytesForMs(std::uint32_t avgBytesPerSec, std::uint32_t ms)
{
    // Adding 500 rounds to the nearest byte: 1001 bytes per second over 1500 ms is 1501.5 and
    // gives 1502. The product is formed in 64 bits because it can pass 32.
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(avgBytesPerSec) * ms + 500) / 1000);
}

std::uint32_t msForBytes(std::uint32_t avgBytesPerSec, std::uint32_t bytes)
{
    if (avgBytesPerSec == 0)
        return 0;
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(bytes) * 1000 + avgBytesPerSec / 2) / avgBytesPerSec);
}

PlayRange playRange(std::uint32_t position, std::uint32_t remaining, std::uint32_t total, std::uint32_t packetBytes)
{
    if (total == 0 || packetBytes == 0)
        return {};
    const std::uint64_t packets = total / packetBytes;
    PlayRange r;
    // Scales the position to whole packets and rounds to the nearest. With a total of 10000,
    // packets of 1000, position 2600 and 3500 remaining, first is (26000 + 5000) / 10000 = 3, the
    // count is 3 and last is 6.
    r.first = static_cast<std::uint32_t>((static_cast<std::uint64_t>(position) * packets + total / 2) / total);
    const std::uint32_t count = remaining / packetBytes;
    r.last = count ? r.first + count : 0;
    return r;
}

std::optional<std::uint32_t> clipTotalBytes(const mcifw::ClipParameters& clip)
{
    // Widened before multiplying, since 65536 packets of 65536 bytes would wrap to 0 in 32 bits
    // and pass the bound.
    const std::uint64_t total = std::uint64_t{clip.packetCount} * clip.avgPacketBytes;
    if (total > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    return static_cast<std::uint32_t>(total);
}

int chooseUdpPort(long base, long range, std::uint32_t draw)
{
    if (base < 0)
        base = kDefaultUdpBase;
    if (range < 1 || range > 100)
        range = kDefaultUdpRange;
    const long low = std::clamp<long>(base, 1, 65535);
    // Base 65530 with range 100 leaves a span of 6, ports 65530 to 65535, and a draw of 8 gives
    // 65532. As low is at most 65535, the span is at least 1 and the modulo has no zero divisor.
    const long span = std::min<long>(range, 65536 - low);
    return static_cast<int>(low + static_cast<long>(draw % static_cast<std::uint32_t>(span)));
}

int clampDataTimeout(long seconds)
{
    return static_cast<int>(std::clamp<long>(seconds, kDataTimeoutMin, kDataTimeoutMax));
}

bool isWebUrl(std::string_view url)
{
    const auto startsNoCase = [&](std::string_view prefix) {
        if (url.size() <= prefix.size())
            return false;
        for (std::size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i])
                return false;
        return true;
    };
    return startsNoCase("http://") || startsNoCase("https://");
}

}  // namespace mcistream
