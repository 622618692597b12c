// Packet format inside the coder: where each field of a frame lies in the
// two forms, and the mixed-radix pulse index with its corrupt top digit.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "packet.h"

namespace {

using kv62::FrameFields;

// Bits are numbered in transmission order, with bit 0 the most significant bit of byte 0, so a
// first byte of 0x40 gives {1}. The count is in bits and must not exceed eight times the buffer's
// bytes.
std::set<int> setBits(const uint8_t* p, int count)
{
    std::set<int> bits;
    for (int i = 0; i < count; ++i)
        if ((p[i / 8] >> (7 - i % 8)) & 1)
            bits.insert(i);
    return bits;
}

// Each pair is a first bit and a length, not an end: {{3, 3}, {32, 3}} gives 3, 4, 5, 32, 33, 34.
std::set<int> range(std::initializer_list<std::pair<int, int>> spans)
{
    std::set<int> bits;
    for (auto [from, count] : spans)
        for (int i = from; i < from + count; ++i)
            bits.insert(i);
    return bits;
}

// One field set to all ones while the others keep their defaults, with the bits that must then be
// set in each form.
struct FieldCase {
    const char* field;
    std::function<void(FrameFields&)> setMax;
    std::set<int> longBits; // beyond the header
    std::set<int> shortBits;
};

TEST(Kv62Packet, FieldsLieWhereTheLayoutPutsThem)
{
    // The long form sends the lsf fields twice over: bits 32 to 46 are shared, so lsf 0 and lsf 5
    // both reach 32 to 34. Those 15 bits and a header one bit longer put every later field 16 bits
    // further on than in the short form. The last field ends at 97 + 31 = 128 and 81 + 31 = 112
    // bits, which fills both buffers exactly.
    const std::vector<FieldCase> cases = {
        {"lsf 0", [](FrameFields& f) { f.lsf[0] = 7; }, range({{3, 3}, {32, 3}}), range({{2, 3}})},
        {"lsf 4", [](FrameFields& f) { f.lsf[4] = 7; }, range({{15, 3}, {44, 3}}), range({{14, 3}})},
        {"lsf 5", [](FrameFields& f) { f.lsf[5] = 7; }, range({{18, 3}, {32, 3}}), range({{17, 3}})},
        {"lsf 8", [](FrameFields& f) { f.lsf[8] = 7; }, range({{27, 3}, {41, 3}}), range({{26, 3}})},
        {"lsf 9", [](FrameFields& f) { f.lsf[9] = 3; }, range({{30, 2}, {45, 2}}), range({{29, 2}})},
        {"lag 0", [](FrameFields& f) { f.sub[0].lagCode = 127; }, range({{47, 7}}), range({{31, 7}})},
        {"taps 0", [](FrameFields& f) { f.sub[0].tapIndex = 31; }, range({{54, 5}}), range({{38, 5}})},
        {"pulses 0 low", [](FrameFields& f) { f.sub[0].pulseIndex = 0x7FFF; }, range({{59, 15}}), range({{43, 15}})},
        {"pulses 0 middle", [](FrameFields& f) { f.sub[0].pulseIndex = 0x7FFFu << 15; }, range({{74, 15}}),
         range({{58, 15}})},
        {"pulses 0 top", [](FrameFields& f) { f.sub[0].pulseIndex = 1u << 30; }, range({{89, 1}}), range({{73, 1}})},
        {"lag 1", [](FrameFields& f) { f.sub[1].lagCode = 3; }, range({{90, 2}}), range({{74, 2}})},
        {"taps 1", [](FrameFields& f) { f.sub[1].tapIndex = 31; }, range({{92, 5}}), range({{76, 5}})},
        {"pulses 1", [](FrameFields& f) { f.sub[1].pulseIndex = 0x7FFFFFFF; }, range({{97, 31}}),
         range({{81, 31}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        // The exact set comparison also needs a default FrameFields to be zero throughout, since a
        // stray one bit would show up in either form.
        FrameFields f;
        c.setMax(f);
        uint8_t longForm[16], shortForm[14];
        kv62::writeLongFrame(f, longForm);
        kv62::writeShortFrame(f, shortForm);
        auto expectedLong = c.longBits;
        // Only the long header holds a one bit; the short header is all zeros, so shortBits is
        // compared as it stands.
        expectedLong.insert(1); // header 010
        EXPECT_EQ(setBits(longForm, 128), expectedLong);
        EXPECT_EQ(setBits(shortForm, 112), c.shortBits);
        EXPECT_EQ(kv62::readFrame(longForm), f);
        EXPECT_EQ(kv62::readFrame(shortForm), f);
    }
}

TEST(Kv62Packet, PulseIndexIsMixedRadix)
{
    // Every digit at its maximum gives 2144153024, which still fits in 31 bits.
    const kv62::PulseCode all{24, {20, 20, 20, 20, 20, 20}};
    EXPECT_EQ(kv62::packPulseIndex(all), 25u * 85766121u - 1u); // 25 x 21^6 - 1
    const kv62::PulseCode some{7, {0, 3, 20, 11, 1, 10}};
    const uint32_t index = kv62::packPulseIndex(some);
    // The gain is the lowest digit, in base 25, and digits[0] the highest, in base 21. Here the
    // nested sum is 773545, so the index is 773545 * 25 + 7 = 19338632.
    EXPECT_EQ(index, 7u + 25u * (((((0u * 21 + 3) * 21 + 20) * 21 + 11) * 21 + 1) * 21 + 10));
    const auto back = kv62::unpackPulseIndex(index);
    EXPECT_EQ(back.gainIndex, some.gainIndex);
    EXPECT_EQ(back.digits, some.digits);
}

TEST(Kv62Packet, TrackDigitsBeyond20AreNoPulse)
{
    // The largest 31-bit index carries a top digit of 21, which would place a
    // pulse at position 60, one past the subframe.
    const auto code = kv62::unpackPulseIndex(0x7FFFFFFF);
    EXPECT_EQ(code.digits[0], 21);
    EXPECT_FALSE(kv62::pulseOfDigit(0, 21).has_value());
    EXPECT_FALSE(kv62::pulseOfDigit(0, 0).has_value());

    struct Case {
        int track, digit, position, sign;
    };
    // Digits 1 to 10 are positive pulses and 11 to 20 negative ones, six samples apart from the
    // track number on: track 5, digit 10 gives 5 + 6 * 9 = 59.
    for (const Case c : {Case{0, 1, 0, +1}, Case{5, 10, 59, +1}, Case{2, 11, 2, -1}, Case{3, 20, 57, -1}}) {
        const auto pulse = kv62::pulseOfDigit(c.track, c.digit);
        ASSERT_TRUE(pulse.has_value());
        EXPECT_EQ(pulse->position, c.position);
        EXPECT_EQ(pulse->sign, c.sign);
        EXPECT_EQ(kv62::pulseDigit(c.position, c.sign), c.digit);
    }
}

} // namespace
