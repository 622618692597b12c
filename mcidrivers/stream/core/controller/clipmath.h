// The clip controller's arithmetic without the platform: milliseconds and
// bytes, the packet range of a play request, the UDP port choice, the wait
// for packets, and which URLs may go to the web browser.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "audioformat.h"

namespace mcistream {

// a * b / c rounded to nearest, half away from zero; -1 when c is 0 (as the
// system's MulDiv).
std::int32_t mulDiv(std::int32_t a, std::int32_t b, std::int32_t c);

std::uint32_t bytesForMs(std::uint32_t avgBytesPerSec, std::uint32_t ms);
// 0 without a byte rate.
std::uint32_t msForBytes(std::uint32_t avgBytesPerSec, std::uint32_t bytes);

struct PlayRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;  // 0: to the end
};
// From the byte position over `remaining` bytes (0: to the end) of a clip of
// `total` bytes cut into packets of `packetBytes`.
PlayRange playRange(std::uint32_t position, std::uint32_t remaining, std::uint32_t total, std::uint32_t packetBytes);

// The clip's length in bytes (packet count x mean packet bytes), or none
// past 2^31 - 1: positions travel to the controller as signed 32-bit
// progress values (the file driver keeps the same bound).
std::optional<std::uint32_t> clipTotalBytes(const mcifw::ClipParameters& clip);

inline constexpr int kDefaultUdpBase = 13000;
inline constexpr int kDefaultUdpRange = 100;
// The one choice of the local UDP port: the settings' base ("UDP port",
// negative: 13000) and range ("UDP port range", outside 1..100: 100) with a
// random draw. The range is cut where it would pass 65535, so every port is
// one a socket can bind as it stands; port 0 (any port) is never chosen.
int chooseUdpPort(long base, long range, std::uint32_t draw);

inline constexpr int kDataTimeoutMin = 2;
inline constexpr int kDataTimeoutMax = 30;
int clampDataTimeout(long seconds);

// Only http and https URLs are handed to the browser: a metafile or a server
// must not make it open files or other schemes.
bool isWebUrl(std::string_view url);

}  // namespace mcistream
