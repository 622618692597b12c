// DIB colour tables and the library's scaling (see dib.h).
#include "dib.h"

#include "bytereader.h"

namespace tqctl {
namespace {

// Works out where a bitmap's colour table lies and how many entries it has, turns the entries into
// palette colours, and computes header fields and scaled values for new bitmaps. colorTableOf
// produces the layout that paletteCount and paletteColors then rely on.
std::uint32_t colorsForBits(std::uint32_t bits)
{
    switch (bits) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
    }
}

}  // namespace

std::optional<ColorTable> colorTableOf(std::span<const std::uint8_t> header)
{
    if (header.size() < 4)
        return std::nullopt;
    const std::uint32_t size = mcifw::loadLe32(header.data());
    // The core header keeps its bit count at offset 10 and has 3-byte entries; the info headers
    // below use offset 14 and 4-byte entries.
    if (size == kCoreHeaderSize && header.size() >= kCoreHeaderSize) {
        const std::uint16_t bits = mcifw::loadLe16(header.data() + 10);
        return ColorTable{size, colorsForBits(bits), 3, bits};
    }
    if (size < kInfoHeaderSize || size > kLargestHeaderSize || header.size() < size)
        return std::nullopt;
    const std::uint32_t used = mcifw::loadLe32(header.data() + 32);
    const std::uint16_t bits = mcifw::loadLe16(header.data() + 14);
    return ColorTable{size, used != 0 ? used : colorsForBits(bits), 4, bits};
}

std::uint32_t paletteCount(const ColorTable& layout)
{
    constexpr std::uint32_t kLargestPalette = 256;
    // The header's own count is not taken beyond what the depth can index: 300 entries at 4 bits
    // become 16.
    const std::uint32_t limit =
        layout.bitCount >= 1 && layout.bitCount <= 8 ? 1u << layout.bitCount : kLargestPalette;
    return layout.count < limit ? layout.count : limit;
}

std::vector<PaletteColor> paletteColors(std::span<const std::uint8_t> table, const ColorTable& layout)
{
    std::vector<PaletteColor> colors;
    const std::uint32_t count = paletteCount(layout);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = std::size_t{i} * layout.entrySize;
        if (at + 3 > table.size())
            break;
        // The table stores blue, green, red; a table that ends early yields fewer colours.
        colors.push_back({table[at + 2], table[at + 1], table[at], 0});
    }
    return colors;
}

DibHeaderFields dibHeaderFields(std::int32_t width, std::int32_t height, int wantedBits)
{
    DibHeaderFields f;
    f.bitCount = wantedBits < 2 ? 1 : wantedBits <= 4 ? 4 : wantedBits < 9 ? 8 : 24;
    // Rows are padded to 32 bits: 10 pixels at 24 bits give 271 / 32 = 8, so 32 bytes. The
    // division must come before the multiplication.
    const std::int64_t rowBits = std::int64_t{width} * f.bitCount + 31;
    f.imageSize = static_cast<std::uint32_t>(rowBits / 32 * 4 * height);
    f.colorsUsed = f.bitCount <= 8 ? 1u << f.bitCount : 0;
    return f;
}

std::uint32_t mulDiv64(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    if (c == 0)
        return 0;
    // The product is formed in 64 bits and the quotient rounds down: 7 * 3 / 2 gives 10.
    return static_cast<std::uint32_t>(std::uint64_t{a} * b / c);
}

}  // namespace tqctl
