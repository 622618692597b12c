// The linear resampler: its interpolation in sixteenths, the last frames of
// an upsampled buffer, and channels kept apart.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "resample.h"

namespace {

std::vector<std::int16_t> resample(const std::vector<std::int16_t>& in, std::size_t outFrames, unsigned channels)
{
    // Stale bytes in the destination must never survive.
    std::vector<std::int16_t> out(outFrames * channels, 0x7777);
    mcifw::ResampleLinear(std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size() * 2),
                          std::span(reinterpret_cast<const std::uint8_t*>(in.data()), in.size() * 2), channels);
    return out;
}

TEST(ResampleLinear, MonoCases)
{
    struct Case {
        const char* name;
        std::vector<std::int16_t> in;
        std::size_t n;
        std::vector<std::int16_t> out;
    };
    const Case cases[] = {
        {"same length copies", {5, -6, 7, -8}, 4, {5, -6, 7, -8}},
        // i = 1: position 4/3 gives k = 2 and 5/16: (320 * 5 + 160 * 11) / 16
        {"down 4 to 3", {0, 160, 320, 480}, 3, {0, 210, 480}},
        // upsampling 2x: i = 6 reaches past the last input sample
        {"up 4 to 8", {0, 160, 320, 480}, 8, {0, 80, 160, 240, 320, 400, 480, 480}},
        {"up 2 to 7, in sixteenths", {0, 700}, 7, {0, 175, 393, 568, 700, 700, 700}},
        // The carried remainder reaches exactly n at i = 3: position 15 + 1
        // lands on the second input frame, not at 15/16 short of it.
        {"up 2 to 6, carry on the frame", {0, 160}, 6, {0, 50, 100, 160, 160, 160}},
        {"truncates toward zero", {0, -1}, 4, {0, 0, -1, -1}},
        {"one output is the last input", {1, 2, 3}, 1, {3}},
        {"empty input is silence", {}, 3, {0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resample(c.in, c.n, 1), c.out) << c.name;
}

TEST(ResampleLinear, StereoChannelsAreInterpolatedApart)
{
    // Left ramps, right stays constant: one sequence would mix them.
    const std::vector<std::int16_t> in = {0, 1000, 160, 1000, 320, 1000, 480, 1000};
    const std::vector<std::int16_t> out = resample(in, 8, 2);
    const std::vector<std::int16_t> expected = {0,   1000, 80,  1000, 160, 1000, 240, 1000,
                                                320, 1000, 400, 1000, 480, 1000, 480, 1000};
    EXPECT_EQ(out, expected);
}

TEST(ResampleLinear, LongBuffersFillEveryFrameAndStayInRange)
{
    // 8000 Hz to 11025 Hz of a full-scale square wave.
    std::vector<std::int16_t> in(800);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = (i / 20) % 2 ? 32767 : -32768;
    const std::vector<std::int16_t> out = resample(in, 1103, 1);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_NE(out[i], 0x7777) << i;
    EXPECT_EQ(out.back(), in.back());
    EXPECT_EQ(out.front(), in.front());
}

}  // namespace
