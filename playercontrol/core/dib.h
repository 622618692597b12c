// DIB helpers of the control library: the colour table of a bitmap header
// of any size, its palette colours, the header the library fills for its own
// bitmaps, and the 64-bit scaling every seek-bar computation uses.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tqctl {

// Sizes of the two header families: the old core header (12 bytes, RGB
// triples in its table) and the info header with its later extensions.
inline constexpr std::uint32_t kCoreHeaderSize = 12;
inline constexpr std::uint32_t kInfoHeaderSize = 40;
// The largest header of the info family (the fifth version).
inline constexpr std::uint32_t kLargestHeaderSize = 124;

struct ColorTable {
    std::uint32_t headerSize = 0;  // the table starts here
    std::uint32_t count = 0;       // entries
    std::uint32_t entrySize = 0;   // 3 (core header) or 4 bytes
    std::uint32_t bitCount = 0;
};

// The colour table that follows a header, read from the header's own size.
// `header` holds at least the header's bytes; nothing for an unknown size.
std::optional<ColorTable> colorTableOf(std::span<const std::uint8_t> header);

// Entries a palette of the table holds: the count, but never more than the
// depth indexes (2^bits up to 8 bits, else 256), whatever the header claims.
std::uint32_t paletteCount(const ColorTable& layout);

struct PaletteColor {
    std::uint8_t red, green, blue, flags;
};
// The table's first `paletteCount` entries (blue, green, red[, reserved]) as
// palette colours; `table` starts at the first entry.
std::vector<PaletteColor> paletteColors(std::span<const std::uint8_t> table, const ColorTable& layout);

struct DibHeaderFields {
    std::uint16_t bitCount = 0;
    std::uint32_t imageSize = 0;
    std::uint32_t colorsUsed = 0;
};
// The fields of the 40-byte header the library fills for a bitmap of this
// size and wanted colour depth (one plane, no compression, no resolution).
DibHeaderFields dibHeaderFields(std::int32_t width, std::int32_t height, int wantedBits);

// a * b / c with a 64-bit product, truncated to 32 bits; 0 when c is 0.
std::uint32_t mulDiv64(std::uint32_t a, std::uint32_t b, std::uint32_t c);

}  // namespace tqctl
