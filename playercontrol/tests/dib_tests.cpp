// DIB colour tables read from the header's own size, and the 64-bit scaling.
#include <gtest/gtest.h>

#include <vector>

#include "bytereader.h"
#include "dib.h"

namespace tqctl {
namespace {

// A header of `size` bytes: the info family carries bits at 14 and colours
// used at 32, the core header its bits at 10; then `entries` table entries.
std::vector<std::uint8_t> header(std::uint32_t size, std::uint16_t bits, std::uint32_t used, int entries = 0)
{
    std::vector<std::uint8_t> h(size < kInfoHeaderSize && size != kCoreHeaderSize ? kInfoHeaderSize : size, 0);
    mcifw::storeLe32(h.data(), size);
    if (size == kCoreHeaderSize) {
        mcifw::storeLe16(h.data() + 10, bits);
    } else {
        mcifw::storeLe16(h.data() + 14, bits);
        mcifw::storeLe32(h.data() + 32, used);
    }
    const int entrySize = size == kCoreHeaderSize ? 3 : 4;
    for (int i = 0; i < entries; ++i)
        for (int b = 0; b < entrySize; ++b)
            h.push_back(static_cast<std::uint8_t>(i * 16 + b));  // blue, green, red, reserved
    return h;
}

TEST(DibColors, CountFromTheHeadersOwnSize)
{
    struct Case {
        std::uint32_t size;
        std::uint16_t bits;
        std::uint32_t used;
        std::uint32_t count;
    };
    const Case cases[] = {
        {40, 8, 0, 256}, {40, 8, 17, 17}, {12, 4, 0, 16}, {40, 24, 0, 0}, {40, 1, 0, 2},
        // The larger headers keep bits and colours used where the 40-byte one has them.
        {108, 4, 0, 16}, {124, 8, 0, 256}, {124, 8, 5, 5}, {52, 4, 0, 16},
    };
    for (const Case& c : cases) {
        const auto table = colorTableOf(header(c.size, c.bits, c.used));
        ASSERT_TRUE(table) << c.size;
        EXPECT_EQ(table->count, c.count) << c.size << " bits " << c.bits;
        EXPECT_EQ(table->headerSize, c.size);
    }
    for (std::uint32_t bad : {0u, 11u, 13u, 39u, 125u, 4096u})
        EXPECT_FALSE(colorTableOf(header(bad < 4 ? 4 : bad, 8, 0))) << bad;
}

TEST(DibColors, PaletteColoursFollowTheHeaderOfEitherFamily)
{
    for (std::uint32_t size : {12u, 40u, 108u}) {
        const auto bytes = header(size, 1, 0, 2);
        const auto table = colorTableOf(bytes);
        ASSERT_TRUE(table);
        const auto colors = paletteColors(std::span(bytes).subspan(size), *table);
        ASSERT_EQ(colors.size(), 2u) << size;
        EXPECT_EQ(colors[1].blue, 16) << size;
        EXPECT_EQ(colors[1].green, 17);
        EXPECT_EQ(colors[1].red, 18);
        EXPECT_EQ(colors[1].flags, 0);
    }
}

// A palette never holds more entries than the bit depth can index, however
// many colours the header claims; the colour count itself stays as given.
TEST(DibColors, PaletteHoldsNoMoreEntriesThanTheDepthIndexes)
{
    struct Case {
        std::uint16_t bits;
        std::uint32_t used;
        std::size_t entries;
    };
    const Case cases[] = {{1, 3, 2}, {4, 1000, 16}, {4, 16, 16}, {4, 5, 5}, {8, 0x10001, 256}, {8, 256, 256},
                          {8, 257, 256}, {24, 300, 256}, {24, 7, 7}};
    for (const Case& c : cases) {
        const auto bytes = header(40, c.bits, c.used, 300);
        const auto table = colorTableOf(bytes);
        ASSERT_TRUE(table);
        EXPECT_EQ(table->count, c.used) << "the colour count as the header says";
        EXPECT_EQ(paletteColors(std::span(bytes).subspan(40), *table).size(), c.entries)
            << "bits " << c.bits << " used " << c.used;
    }
}

TEST(DibColors, HeaderFillerDepthAndSizes)
{
    struct Case {
        int wanted;
        std::uint16_t bits;
        std::uint32_t used;
    };
    for (const Case c : {Case{0, 1, 2}, {1, 1, 2}, {2, 4, 16}, {4, 4, 16}, {5, 8, 256}, {8, 8, 256}, {9, 24, 0}}) {
        const auto f = dibHeaderFields(10, 3, c.wanted);
        EXPECT_EQ(f.bitCount, c.bits) << c.wanted;
        EXPECT_EQ(f.colorsUsed, c.used) << c.wanted;
    }
    EXPECT_EQ(dibHeaderFields(10, 3, 24).imageSize, 32u * 3);  // 30 bytes a row, padded to 32
    EXPECT_EQ(dibHeaderFields(8, 8, 1).imageSize, 4u * 8);
}

TEST(MulDiv64, WideProductAndZeroDivisor)
{
    EXPECT_EQ(mulDiv64(20000, 300000, 30000), 200000u);
    EXPECT_EQ(mulDiv64(0xFFFFFFFF, 30000, 30000), 0xFFFFFFFFu);
    EXPECT_EQ(mulDiv64(5, 7, 0), 0u);
}

}  // namespace
}  // namespace tqctl
