// Rate converters: the mode and group block chosen per rate ratio, and a swept
// sine converted block by block against a direct-form filter over the whole
// signal, which shows both the filter and the continuity across blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "halfband.h"
#include "int16kernels.h"
#include "resampler.h"

namespace ambio {
namespace {

using Mode = Resampler::Mode;

// The ratio that picks the mode is group rate over output rate, and the group block is the output
// block of 1024 divided by the conversion factor. 11025/44100 is 0.25, so Up4 needs only 1024 / 4
// = 256 input frames for one output block.
TEST(Resampler, ModeAndGroupBlockFollowTheRateRatio)
{
    struct Case {
        int group;
        int output;
        Mode mode;
        int groupBlock;
    };
    // The second half of the table sits on the thresholds 0.375, 0.75, 1.5 and 3, each midway
    // between two neighbouring factors. A ratio exactly on a threshold takes the mode of the
    // higher ratio: 0.3749 is still Up4, while 0.375 is already Up2.
    const Case cases[] = {
        {11025, 44100, Mode::Up4, 256}, {22050, 44100, Mode::Up2, 512},
        {44100, 44100, Mode::None, 1024}, {88200, 44100, Mode::Down2, 2048},
        {176400, 44100, Mode::Down4, 4096}, {3749, 10000, Mode::Up4, 256},
        {375, 1000, Mode::Up2, 512}, {750, 1000, Mode::None, 1024},
        {1500, 1000, Mode::Down2, 2048}, {3000, 1000, Mode::Down4, 4096},
    };
    for (const Case& c : cases) {
        Mode mode;
        int groupBlock = 0;
        Resampler::ChooseMode(c.group, c.output, 1024, &mode, &groupBlock);
        EXPECT_EQ(mode, c.mode) << c.group << "/" << c.output;
        EXPECT_EQ(groupBlock, c.groupBlock) << c.group << "/" << c.output;
    }
}

TEST(Resampler, EqualRatesPassTheInputThrough)
{
    int groupBlock = 0;
    // Preset to a failure, so the assertion below holds only if the constructor reports its
    // result.
    HResult hr = kEFail;
    Resampler r(22050, 22050, 2, false, 512, &groupBlock, &hr);
    ASSERT_EQ(hr, kSOk);
    EXPECT_EQ(groupBlock, 512);
    std::vector<float> block(1024, 3.0f);
    void* out = nullptr;
    EXPECT_EQ(r.Process(block.data(), &out), kSOk);
    // Equal rates hand back the caller's own pointer instead of a copy, so the output stays valid
    // only as long as the input block does.
    EXPECT_EQ(out, block.data());
}

// Filter taps with the centre: h[15] = 1, h[15 +- (2j - 1)] = c_j.
std::vector<double> halfBandTaps(bool int16)
{
    // Apart from the centre, only even indices are filled, since 15 +- an odd number is even. The
    // outermost index reaches 0 and 30 at j = 8, so 31 entries hold at most eight taps a side.
    std::vector<double> h(31, 0.0);
    // 32768 is 1.0 in the scale of the 16-bit taps, which upReference divides out again.
    h[15] = int16 ? 32768.0 : 1.0;
    for (int j = 1; j <= kHalfBandTaps; ++j) {
        const double c = int16 ? kHalfBandInt16[j - 1] : kHalfBandFloat[j - 1];
        h[15 - (2 * j - 1)] = c;
        h[15 + (2 * j - 1)] = c;
    }
    return h;
}

// x2: zero-stuffed input through the taps; the 16-bit form sums integer taps
// and shifts by 15 with saturation.
std::vector<double> upReference(const std::vector<double>& x, bool int16)
{
    const auto h = halfBandTaps(int16);
    std::vector<double> y(2 * x.size());
    for (std::size_t n = 0; n < y.size(); ++n) {
        double sum = 0.0;
        // The bound k <= n treats everything before the first sample as silence, as a new
        // converter with a cleared history would. For odd n only the centre tap meets a real
        // sample, so y[17] is x[1]; for even n only the side taps do.
        for (std::size_t k = 0; k < h.size() && k <= n; ++k)
            if ((n - k) % 2 == 0)
                sum += h[k] * x[(n - k) / 2];
        // floor matches an arithmetic right shift for negative sums, where a cast alone would
        // round towards zero: a sum of -1 must give -1, not 0.
        y[n] = int16 ? SaturateInt16(static_cast<std::int64_t>(std::floor(sum / 32768.0))) : sum;
    }
    return y;
}

// /2: every second output of the taps, halved.
std::vector<double> downReference(const std::vector<double>& x, bool int16)
{
    // The 16-bit decimator is modelled with the float taps too; int16 changes only the final
    // conversion below.
    const auto h = halfBandTaps(false);
    std::vector<double> y(x.size() / 2);
    for (std::size_t k = 0; k < y.size(); ++k) {
        double sum = 0.0;
        // Output k sums x[2k] back to x[2k - 30], centred on x[2k - 15], and stops at the start of
        // the signal. The first output to see the centre tap is y[8], which takes it with x[1].
        for (std::size_t n = 0; n < h.size() && n <= 2 * k; ++n)
            sum += h[n] * x[2 * k - n];
        y[k] = int16 ? TruncateToInt16(static_cast<float>(0.5 * sum)) : 0.5 * sum;
    }
    return y;
}

std::vector<double> sweep(std::size_t n, double amplitude, double phaseShift)
{
    std::vector<double> x(n);
    double phase = phaseShift;
    for (std::size_t i = 0; i < n; ++i) {
        // Rounding to whole numbers lets the float and the 16-bit runs start from exactly the same
        // signal.
        x[i] = std::round(amplitude * std::sin(phase));
        // The phase step grows from 0 to nearly 0.45 cycles per sample, just short of the 0.5
        // limit, so the sweep covers both the passband and the stopband of the filter.
        phase += 2.0 * std::numbers::pi * 0.45 * static_cast<double>(i) / static_cast<double>(n);
    }
    return x;
}

TEST(Resampler, SweptSineMatchesADirectFormFilterAcrossBlocks)
{
    struct Case {
        int group;
        Mode mode;
    };
    const int output = 8000;
    const int outBlock = 256;
    const int blocks = 6;
    for (bool int16 : {false, true})
        for (Case c : {Case{2000, Mode::Up4}, Case{4000, Mode::Up2}, Case{16000, Mode::Down2},
                       Case{32000, Mode::Down4}}) {
            int g = 0;
            HResult hr = kEFail;
            Resampler r(c.group, output, 2, int16, outBlock, &g, &hr);
            ASSERT_EQ(hr, kSOk);
            ASSERT_EQ(r.mode(), c.mode);
            // The group block comes from the constructor. For Up4 it is 64, so six blocks are 384
            // input frames and 1536 output frames per plane.
            const std::size_t inFrames = static_cast<std::size_t>(g) * blocks;
            // The planes differ in amplitude and phase, so mixing them up or sharing one history
            // between them shows as a mismatch.
            const std::vector<double> planes[2] = {sweep(inFrames, 20000.0, 0.0),
                                                   sweep(inFrames, 9000.0, 1.0)};
            std::vector<double> got[2];
            for (int b = 0; b < blocks; ++b) {
                // The input buffers die with each pass of the loop, so the converter has to keep
                // the filter history itself.
                std::vector<float> inF(2 * g);
                std::vector<std::int16_t> in16(2 * g);
                for (int p = 0; p < 2; ++p)
                    for (int i = 0; i < g; ++i) {
                        const double v = planes[p][static_cast<std::size_t>(b) * g + i];
                        inF[p * g + i] = static_cast<float>(v);
                        in16[p * g + i] = static_cast<std::int16_t>(v);
                    }
                void* out = nullptr;
                ASSERT_EQ(r.Process(int16 ? static_cast<void*>(in16.data()) : inF.data(), &out), kSOk);
                for (int p = 0; p < 2; ++p)
                    for (int i = 0; i < outBlock; ++i)
                        got[p].push_back(int16 ? static_cast<const std::int16_t*>(out)[p * outBlock + i]
                                               : static_cast<const float*>(out)[p * outBlock + i]);
            }
            for (int p = 0; p < 2; ++p) {
                std::vector<double> want = planes[p];
                const int stages = c.mode == Mode::Up4 || c.mode == Mode::Down4 ? 2 : 1;
                const bool up = c.mode == Mode::Up2 || c.mode == Mode::Up4;
                // A factor of four is two stages of two. The second stage takes the already
                // rounded output of the first, which is how a 16-bit rounding difference can carry
                // into the final result.
                for (int s = 0; s < stages; ++s)
                    want = up ? upReference(want, int16) : downReference(want, int16);
                ASSERT_EQ(want.size(), got[p].size());
                // The float kernels sum in single precision; the 16-bit
                // decimator may truncate on the other side of an integer.
                const double tolerance = int16 ? (up ? 0.0 : 2.0) : 0.05;
                for (std::size_t i = 0; i < want.size(); ++i)
                    ASSERT_NEAR(got[p][i], want[i], tolerance)
                        << c.group << (int16 ? " 16-bit" : " float") << " plane " << p << " at " << i;
            }
        }
}

}  // namespace
}  // namespace ambio
