/*
 * Feeds hand-made interleaved samples to ConvertFrames and compares the separate planes it writes
 * with listed values, for the float and the 16-bit output alike. Convert runs one conversion into
 * a buffer filled beforehand with a stale value and returns the planes as doubles, so both outputs
 * are held against the same kind of list. Pcm16 supplies input bytes for the 16-bit layouts. The
 * planes follow one another in the result: the first one's frames, then the second's.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "sampleconversion.h"

using namespace ambio;

namespace {

const SampleTables kTables;

// Converts interleaved bytes and returns the planes as doubles.
std::vector<double> Convert(SourceLayout layout, bool floatPath, const std::vector<std::uint8_t>& bytes,
                            int frames, HResult* hr, double stale = 7)
{
    const int planes = layout.planes();
    // Every sample starts at the stale value, 7 by default, so one that ConvertFrames leaves
    // unwritten shows up as 7 and cannot pass for silence.
    std::vector<float> f(static_cast<std::size_t>(planes) * frames, static_cast<float>(stale));
    std::vector<std::int16_t> s(f.size(), static_cast<std::int16_t>(stale));
    // Only the buffer of the chosen path is handed over; the other keeps its stale values and is
    // not read again.
    void* dst = floatPath ? static_cast<void*>(f.data()) : static_cast<void*>(s.data());
    *hr = ConvertFrames(kTables, layout, floatPath, bytes.data(), frames, dst, frames, 0);
    std::vector<double> out(f.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = floatPath ? f[i] : s[i];
    return out;
}

std::vector<std::uint8_t> Pcm16(std::initializer_list<int> v)
{
    std::vector<std::uint8_t> b;
    for (int x : v) {
        const auto s = static_cast<std::int16_t>(x);
        // Low byte first: -5 is 0xFFFB and goes in as 0xFB, 0xFF.
        b.push_back(static_cast<std::uint8_t>(s & 0xFF));
        b.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
    }
    return b;
}

}  // namespace

TEST(SampleConversion, TablesHoldEightBitSamplesInTheSixteenBitRange)
{
    // A byte b stands for (b - 128) * 256, so 0 gives -32768 and 255 gives 127 * 256 = 32512, not
    // 32767.
    EXPECT_EQ(kTables.unsignedByte[0], -32768.0f);
    EXPECT_EQ(kTables.unsignedByte[128], 0.0f);
    EXPECT_EQ(kTables.unsignedByte[255], 32512.0f);
    // The pair table is indexed by the sum of two bytes, so silence is 128 + 128 = 256. Its ends
    // pass the 16-bit range: entry 0 is about -46341, and clamping is left to the 16-bit path.
    EXPECT_EQ(kTables.bytePairSum[256], 0.0f);
    EXPECT_FLOAT_EQ(kTables.bytePairSum[0], static_cast<float>(-256 * 256 / std::sqrt(2.0)));
}

TEST(SampleConversion, EveryLayoutOnBothPaths)
{
    // Folded stereo on the 16-bit path is integer arithmetic: 1000 + 1000 gives (2000 * 23166) >>
    // 15 = 1413, and two bytes of 200 give (400 - 256) * 181 = 26064. Three channels of 300 give
    // 900 / sqrt(3) = 519.6, truncated to 519. For the six 8-bit channels the bytes add up to 712,
    // which is 56 below the silent sum of 6 * 128 = 768.
    struct Case {
        const char* what;
        SourceLayout layout;
        bool floatPath;
        std::vector<std::uint8_t> bytes;
        int frames;
        // In plane order, not frame order: kept stereo frames (1, 2) and (3, 4) are expected as 1,
        // 3, 2, 4.
        std::vector<double> expected;
    } cases[] = {
        {"mono 8 float", {1, 8, false}, true, {0, 128, 255}, 3, {-32768, 0, 32512}},
        {"mono 8 int16", {1, 8, false}, false, {0, 128, 255}, 3, {-32768, 0, 32512}},
        {"mono 16 float", {1, 16, false}, true, Pcm16({-5, 32767}), 2, {-5, 32767}},
        {"mono 16 int16", {1, 16, false}, false, Pcm16({-5, 32767}), 2, {-5, 32767}},
        {"stereo 16 folded float", {2, 16, false}, true, Pcm16({1000, 1000}), 1, {2000 * 0.707f}},
        {"stereo 16 folded int16 saturates", {2, 16, false}, false, Pcm16({32767, 32767, 1000, 1000}), 2,
         {32767, (2000 * 23166) >> 15}},
        {"stereo 8 folded float", {2, 8, false}, true, {255, 255}, 1, {kTables.bytePairSum[510]}},
        {"stereo 8 folded int16 saturates", {2, 8, false}, false, {200, 200, 0, 0, 255, 255}, 3, {(400 - 256) * 181, -32768, 32767}},
        {"three channels folded int16", {3, 16, false}, false, Pcm16({300, 300, 300}), 1,
         {std::trunc(900 / std::sqrt(3.0))}},
        // More than two channels fold on the float path as on the 16-bit one.
        {"three channels folded float", {3, 16, false}, true, Pcm16({300, 300, 300}), 1,
         {std::trunc(900 / std::sqrt(3.0))}},
        {"four channels folded float clips", {4, 16, false}, true, Pcm16({30000, 30000, 30000, 30000}), 1, {32767}},
        {"six 8-bit channels folded float", {6, 8, false}, true, {200, 200, 128, 128, 56, 0}, 1,
         {std::trunc(-56 * 256 / std::sqrt(6.0))}},
        {"stereo 16 kept float", {2, 16, true}, true, Pcm16({1, 2, 3, 4}), 2, {1, 3, 2, 4}},
        {"stereo 8 kept int16", {2, 8, true}, false, {0, 255, 128, 129}, 2, {-32768, 0, 32512, 256}},
        // Wider samples keep their top 16 bits; padding after a frame is skipped.
        {"mono 24 float", {1, 24, false}, true, {0xFF, 0x34, 0x12, 0x00, 0x00, 0x80}, 2, {0x1234, -32768}},
        {"mono 24 int16", {1, 24, false}, false, {0xFF, 0x34, 0x12, 0x00, 0x00, 0x80}, 2, {0x1234, -32768}},
        {"stereo 32 kept int16", {2, 32, true}, false, {9, 9, 0xFF, 0x7F, 9, 9, 0x01, 0x80}, 1, {32767, -32767}},
        {"stereo 24 folded float", {2, 24, false}, true, {9, 0xE8, 0x03, 9, 0xE8, 0x03}, 1, {2000 * 0.707f}},
        {"stereo 32 folded int16", {2, 32, false}, false, {9, 9, 0xE8, 0x03, 9, 9, 0xE8, 0x03}, 1, {(2000 * 23166) >> 15}},
        {"mono 16 padded to 4 float", {1, 16, false, 4}, true, {0x05, 0, 0xFF, 0x7F, 0x06, 0, 0xFF, 0x7F}, 2, {5, 6}},
        {"mono 16 padded to 4 int16", {1, 16, false, 4}, false, {0x05, 0, 0xFF, 0x7F, 0x06, 0, 0xFF, 0x7F}, 2, {5, 6}},
        {"mono 8 padded to 2 float", {1, 8, false, 2}, true, {0, 255, 255, 255}, 2, {-32768, 32512}},
        {"stereo 16 padded kept float", {2, 16, true, 6}, true, Pcm16({1, 2, 0x7FFF, 3, 4, 0x7FFF}), 2, {1, 3, 2, 4}},
        {"three 16 padded folded int16", {3, 16, false, 8}, false, Pcm16({300, 300, 300, 0x7FFF}), 1,
         {std::trunc(900 / std::sqrt(3.0))}},
    };
    for (const Case& c : cases) {
        HResult hr;
        const std::vector<double> got = Convert(c.layout, c.floatPath, c.bytes, c.frames, &hr);
        EXPECT_EQ(hr, kSOk) << c.what;
        // Fatal, because the loop below indexes expected by the size of got and would run past its
        // end if the counts differed.
        ASSERT_EQ(got.size(), c.expected.size()) << c.what;
        // A tolerance of 0.5 absorbs float rounding but still tells truncation from none: 519.6 in
        // place of 519 would fail.
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.expected[i], 0.5) << c.what << " sample " << i;
    }
}

TEST(SampleConversion, UnconvertibleLayoutsLeaveSilenceNotStaleSamples)
{
    // Nonzero input, so zeros in the output cannot have been copied from it. The 64 bytes also
    // cover four frames of the widest row, 2 channels of 20 bits.
    const std::vector<std::uint8_t> bytes(64, 0x40);
    struct Case {
        SourceLayout layout;
        bool floatPath;
        HResult hr;
    } cases[] = {
        {{1, 12, false}, true, kEInvalidArg},
        {{2, 20, true}, false, kEInvalidArg},
        {{0, 16, false}, true, kEInvalidArg},
        {{2, 16, true, 3}, false, kEInvalidArg},  // a block shorter than the frame
    };
    for (const Case& c : cases) {
        HResult hr;
        const std::vector<double> got = Convert(c.layout, c.floatPath, bytes, 4, &hr);
        EXPECT_EQ(hr, c.hr);
        // The planes held 7 before the call, so a zero here shows that the failing conversion
        // cleared them itself.
        for (double v : got)
            EXPECT_EQ(v, 0.0);
    }
}
