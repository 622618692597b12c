// Per-source processing at its limits: a pitch, Doppler or rate ratio that
// is not a number still gives a step inside the limits and finite output,
// and channels folded onto fewer planes at full scale saturate on the 16-bit
// path instead of wrapping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "sourceprocessor.h"

namespace ambio {
namespace {

constexpr int kFrames = 256;
// The limits of a step, less what whole frames round off at the ramp's end.
constexpr float kLowestStep = 0.25f - 0.02f, kHighestStep = 4.0f + 0.02f;

TEST(SourceProcessor, NaNPitchDopplerOrRatioGivesAStepInsideTheLimits)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float ratio, delay, pitch;
        bool doppler;
    } cases[] = {
        {"pitch", 1.0f, 0.0f, nan, false},
        {"Doppler (delay)", 1.0f, nan, 1.0f, true},
        {"rate ratio", nan, 0.0f, 1.0f, false},
        {"everything", nan, nan, nan, true},
    };
    for (const Case& c : cases) {
        for (const bool int16 : {false, true}) {
            HResult hr;
            SourceProcessor p(22050, kFrames, 1, 1, c.ratio, !c.doppler, int16, &hr, int16 ? 1 : 2);
            ASSERT_EQ(hr, kSOk) << c.name;
            std::vector<float> floats(4 * kFrames, 1000.0f);
            std::vector<std::int16_t> ints(4 * kFrames, 1000);
            for (int block = 0; block < 3; ++block) {
                int frames = -1;
                p.ComputePitchStep(block == 0 ? 0.0f : c.delay, c.pitch, &frames);
                EXPECT_GE(p.currentStep(), kLowestStep) << c.name << " block " << block;
                EXPECT_LE(p.currentStep(), kHighestStep) << c.name << " block " << block;
                ASSERT_GE(frames, 0) << c.name;
                ASSERT_LE(frames, 4 * kFrames) << c.name;
                void* out = nullptr;
                p.Process(int16 ? static_cast<void*>(ints.data()) : floats.data(), &out, nullptr, 1.0f);
                if (!int16) {
                    for (int i = 0; i < kFrames; ++i)
                        ASSERT_TRUE(std::isfinite(static_cast<const float*>(out)[i])) << c.name << " at " << i;
                }
            }
        }
    }
}

TEST(SourceProcessor, FullScaleChannelsFoldedOntoTwoPlanesSaturate)
{
    for (const int channels : {3, 4}) {
        for (const std::int16_t level : {std::int16_t{32767}, std::int16_t{-32768}}) {
            HResult hr;
            SourceProcessor p(22050, kFrames, channels, 2, 1.0f, true, true, &hr, 1);
            ASSERT_EQ(hr, kSOk);
            std::vector<std::int16_t> in(static_cast<std::size_t>(channels) * 4 * kFrames, level);
            void* out = nullptr;
            for (int block = 0; block < 2; ++block) {
                int frames;
                p.ComputePitchStep(0.0f, 1.0f, &frames);
                std::fill(in.begin(), in.end(), level);
                p.Process(in.data(), &out, nullptr, 1.0f);
            }
            const auto* samples = static_cast<const std::int16_t*>(out);
            for (int i = 0; i < 2 * kFrames; ++i)
                ASSERT_GE(samples[i] * level, 30000 * 32767) << channels << " channels at " << level << ": " << i;
        }
    }
}

}  // namespace
}  // namespace ambio
