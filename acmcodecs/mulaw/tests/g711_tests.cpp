// Mu-law coding against the segment rules it is defined by, on every input.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "g711.h"

namespace {

// The encoder as the segment search over the eight segment ends.
uint8_t referenceEncode(int x)
{
    // The ends apply to the magnitude after 132 is added, so the smallest value, 132, already lies
    // in segment 0.
    static constexpr int kEnds[] = {0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF, 0x3FFF, 0x7FFF};
    // For sample 8, m is 140: segment 0, and 140 >> 3 is 17, whose low four bits are 1. Inverting
    // 0x01 gives 0xFE. Working in int lets -32768 be negated without overflow.
    const int m = x >= 0 ? x + 132 : 132 - x;
    const int mask = x >= 0 ? 0xFF : 0x7F;
    int segment = 0;
    while (segment < 8 && kEnds[segment] < m)
        ++segment;
    // m is above 0x7FFF from magnitude 32636 on. Such samples clip to the largest code of their
    // sign, 0x80 or 0x00.
    if (segment == 8)
        return static_cast<uint8_t>(0x7F ^ mask);
    return static_cast<uint8_t>(((segment << 4) | ((m >> (segment + 3)) & 0xF)) ^ mask);
}

// The decoder as the standard's segments: first value and step of each.
int referenceDecode(uint8_t code)
{
    // Each base is (132 << segment) - 132. Code 0x00 inverts to 0xFF: segment 7, 16764 + 15 * 1024
    // = 32124, and the sign bit makes it -32124.
    static constexpr int kBase[] = {0, 132, 396, 924, 1980, 4092, 8316, 16764};
    static constexpr int kStep[] = {8, 16, 32, 64, 128, 256, 512, 1024};
    const int c = ~code & 0xFF;
    const int segment = (c >> 4) & 7;
    const int value = kBase[segment] + kStep[segment] * (c & 0xF);
    return (c & 0x80) ? -value : value;
}

TEST(Mulaw, EncodesEveryInputAsTheSegmentSearchDoes)
{
    std::vector<uint8_t> pcm(2 * 65536);
    for (int x = -32768; x <= 32767; ++x) {
        ASSERT_EQ(g711::linearToMulaw(static_cast<int16_t>(x)), referenceEncode(x)) << x;
        const auto sample = static_cast<int16_t>(x);
        std::memcpy(pcm.data() + 2 * (x + 32768), &sample, 2);
    }
    std::vector<uint8_t> codes(65536);
    g711::encodeMulaw(pcm.data(), codes.data(), codes.size());  // the buffer coder's table
    for (int x = -32768; x <= 32767; ++x)
        ASSERT_EQ(codes[static_cast<size_t>(x + 32768)], referenceEncode(x)) << x;
}

TEST(Mulaw, DecodesEveryCodeToTheStandardsValue)
{
    for (int code = 0; code < 256; ++code)
        ASSERT_EQ(g711::mulawToLinear(static_cast<uint8_t>(code)), referenceDecode(static_cast<uint8_t>(code))) << code;
}

TEST(Mulaw, ExtremesAndZero)
{
    struct Case {
        int16_t sample;
        uint8_t code;
    };
    // 32635 is the last magnitude that is not clipped, yet it shares its code with the clipped
    // ones. 0 and -1 differ only in the sign bit.
    const Case cases[] = {{0, 0xFF},     {-1, 0x7F},      {32767, 0x80}, {32636, 0x80}, {32635, 0x80},
                          {-32768, 0x00}, {-32767, 0x00}, {8, 0xFE},     {-9, 0x7E}};
    for (const Case& c : cases)
        EXPECT_EQ(g711::linearToMulaw(c.sample), c.code) << c.sample;
    EXPECT_EQ(g711::mulawToLinear(0x00), -32124);
    EXPECT_EQ(g711::mulawToLinear(0x80), 32124);
    EXPECT_EQ(g711::mulawToLinear(0x7F), 0);
    EXPECT_EQ(g711::mulawToLinear(0xFF), 0);
}

TEST(Mulaw, DecodedValuesEncodeBackToTheirCodeButNegativeZero)
{
    for (int code = 0; code < 256; ++code) {
        // Code 0x7F decodes to 0, which the encoder treats as positive and codes as 0xFF.
        const uint8_t expected = code == 0x7F ? 0xFF : static_cast<uint8_t>(code);
        ASSERT_EQ(g711::linearToMulaw(g711::mulawToLinear(static_cast<uint8_t>(code))), expected) << code;
    }
}

// Below the clip level every sample comes back within half a step.
TEST(Mulaw, QuantisationErrorStaysWithinHalfAStep)
{
    // The range stays inside the clip level of 32635, beyond which the error would keep growing.
    for (int x = -32000; x <= 32000; ++x) {
        const uint8_t code = g711::linearToMulaw(static_cast<int16_t>(x));
        const int segment = ((~code) >> 4) & 7;
        // Steps double with each segment, from 8 to 1024. Sample 4 reaches the limit exactly: it
        // decodes to 8.
        const int halfStep = 4 << segment;
        ASSERT_LE(std::abs(g711::mulawToLinear(code) - x), halfStep) << x;
    }
}

TEST(Mulaw, BufferConversionsWorkOnUnalignedBuffers)
{
    // The extra byte lets the data start at offset 1, so the 16-bit samples lie at odd offsets
    // from the buffer's start.
    std::vector<uint8_t> pcm(2 * 1000 + 1);
    for (int i = 0; i < 1000; ++i) {
        // The cast wraps values outside 16 bits: the first, -33000, becomes 32536.
        const auto x = static_cast<int16_t>(i * 67 - 33000);
        std::memcpy(pcm.data() + 1 + 2 * i, &x, 2);
    }
    std::vector<uint8_t> codes(1001);
    g711::encodeMulaw(pcm.data() + 1, codes.data() + 1, 1000);
    std::vector<uint8_t> back(2 * 1000 + 1);
    g711::decodeMulaw(codes.data() + 1, back.data() + 1, 1000);
    for (int i = 0; i < 1000; ++i) {
        int16_t x, y;
        std::memcpy(&x, pcm.data() + 1 + 2 * i, 2);
        std::memcpy(&y, back.data() + 1 + 2 * i, 2);
        ASSERT_EQ(codes[1 + i], g711::linearToMulaw(x));
        ASSERT_EQ(y, g711::mulawToLinear(codes[1 + i]));
    }
}

}  // namespace
