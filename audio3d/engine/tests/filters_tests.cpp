// Spatial filters, the speaker crosstalk filter and the reverberator: the
// constants per rate, the pan law at the cardinal directions, and impulse
// responses against direct-form references of the difference equations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <cstdint>
#include <numbers>
#include <vector>

#include "crosstalk.h"
#include "mixing.h"
#include "reverberator.h"
#include "spatialfilters.h"

namespace ambio {
namespace {

// Feeds the filters planar blocks, the left plane before the right, and compares what comes back
// with worked-out numbers, with a double-precision model, or with a second filter given other
// input. The filters carry state from one Process call to the next (last gains, delay lines), so
// the calls on one object form one continuous signal, and their order and number are part of the
// check. The gain, pan and crosstalk filters write their result into the block they are given; the
// reverberator's planes are read through the pointer it hands back.
constexpr float kPiF = std::numbers::pi_v<float>;

// Positive azimuth is the left side, so +pi/2 gives the left ear 1.0 and the right 0.1. The 3 pi/2
// row must equal the -pi/2 row: angles past pi wrap round.
TEST(PanGains, CardinalDirectionsAndTheEqualGainLimit)
{
    struct Case {
        float azimuth, elevation, blend;
        float left, right;
    };
    // -10 dB as an amplitude factor, 10^(-10/20) = 0.3162.
    const float ahead = std::pow(10.0f, -0.5f);
    // The last row mixes linearly between the pan law and the equal-gain limit: at blend 0.5 the
    // left ear gets 0.5 + 0.3569 = 0.8569 and the right 0.05 + 0.3569 = 0.4069. At blend 1, or
    // straight up or down, the azimuth no longer counts.
    const Case cases[] = {
        {0, 0, 0, ahead, ahead},
        {kPiF / 2, 0, 0, 1.0f, 0.1f},
        {-kPiF / 2, 0, 0, 0.1f, 1.0f},
        {kPiF, 0, 0, ahead, ahead},
        {3 * kPiF / 2, 0, 0, 0.1f, 1.0f},
        {kPiF / 2, kPiF / 2, 0, 0.7137619f, 0.7137619f},
        {-kPiF / 2, -kPiF / 2, 0, 0.7137619f, 0.7137619f},
        {kPiF / 2, 0, 1, 0.7137619f, 0.7137619f},
        {kPiF / 2, 0, 0.5f, 0.5f * 1.0f + 0.5f * 0.7137619f, 0.5f * 0.1f + 0.5f * 0.7137619f},
    };
    for (const Case& c : cases) {
        float l, r;
        PanGains(c.azimuth, c.elevation, c.blend, &l, &r);
        EXPECT_NEAR(l, c.left, 1e-5) << c.azimuth << " " << c.elevation << " " << c.blend;
        EXPECT_NEAR(r, c.right, 1e-5) << c.azimuth << " " << c.elevation << " " << c.blend;
    }
}

// A planar block of constant samples in either sample type.
struct Block {
    bool int16;
    std::vector<float> f;
    std::vector<std::int16_t> s;
    // Both vectors are filled whatever the path, so a test can set f and s side by side and let
    // data() pick one. The value must therefore fit 16 bits even for a float block.
    Block(bool is16, std::size_t n, float v) : int16(is16), f(n, v), s(n, static_cast<std::int16_t>(v)) {}
    // Points into the block's own storage, so after a filter has worked in place at() reads the
    // result.
    void* data() { return int16 ? static_cast<void*>(s.data()) : f.data(); }
    double at(std::size_t i) const { return int16 ? s[i] : f[i]; }
};

// Gains A and B multiply: 0.5 x 0.5 x 16000 = 4000 is the level the ramp has to reach.
TEST(SpatialFilters, GainFadesInOverTheFirstBlockAndPanRampsEachEar)
{
    constexpr int B = 64;
    for (bool int16 : {false, true}) {
        const double q = int16 ? 3.0 : 1e-3;  // Q15 products lose a little
        GainFilter gain(B, 2, int16);
        Block block(int16, 2 * B, 16000);
        void* out = nullptr;
        ASSERT_EQ(gain.Process(block.data(), &out, 1.0f, 0.0f, 0.5f, 0.5f, 0.0f), kSOk);
        EXPECT_EQ(out, block.data());
        EXPECT_EQ(block.at(0), 0.0) << "a new filter starts from silence";
        // The ramp must arrive at its target on the last sample of the block. A ramp that stepped
        // by 1/64 of the gain would stand at 63/64, or 3937.5, here and fail.
        EXPECT_NEAR(block.at(B - 1), 4000.0, q);
        EXPECT_NEAR(block.at(2 * B - 1), 4000.0, q) << "every plane";
        Block next(int16, 2 * B, 16000);
        // Same gains as the block before, so start and target of the ramp coincide and even sample
        // 0 is at full level. This shows that the filter remembered the gain it ended on.
        gain.Process(next.data(), &out, 0.0f, 0.0f, 0.5f, 0.5f, 0.0f);
        EXPECT_NEAR(next.at(0), 4000.0, q) << "then a constant gain";

        ConstantGainFilter constant(B, 1, int16);
        Block c(int16, B, 16000);
        // Gain B is 0 here; a filter that multiplied it in would give 0 instead of 16000 x 0.25 =
        // 4000.
        constant.Process(c.data(), &out, 1.0f, 1.0f, 0.25f, 0.0f, 0.0f);
        EXPECT_NEAR(c.at(0), 4000.0, q) << "no ramp, and gain B is ignored";

        PanFilter mono(B, 1, 0, int16);
        Block m(int16, B, 100);
        // With one plane the pan filter refuses the call and must leave the samples as they were,
        // which the next line checks.
        EXPECT_EQ(mono.Process(m.data(), &out, 0, 0, 1, 1, 0), kENotImpl);
        EXPECT_EQ(m.at(0), 100.0);

        PanFilter pan(B, 2, 0, int16);
        Block p(int16, 2 * B, 20000);
        // Source hard left at gain 0.5: the left plane ends at 20000 x 0.5 x 1.0 = 10000 and the
        // right at 20000 x 0.5 x 0.1 = 1000. Each ear ramps from its own last gain, 0 for a new
        // filter.
        pan.Process(p.data(), &out, kPiF / 2, 0.0f, 0.5f, 1.0f, 0.0f);
        EXPECT_EQ(p.at(0), 0.0);
        EXPECT_NEAR(p.at(B - 1), 10000.0, q) << "left ear, source on the left";
        EXPECT_NEAR(p.at(2 * B - 1), 1000.0, q) << "right ear, -20 dB";
    }
}

TEST(CrosstalkFilter, ConstantsPerRate)
{
    struct Case {
        int rate;
        int delay;
        int longLength;
        float a, b;
    };
    // The delay is the whole part of rate x 0.00025, the long ring is twice that plus one, a = 1 -
    // 7717.5 / rate and b = 0.85 (1 - a). At 44100 Hz: 11.025 gives 11, the ring 23, a = 0.825 and
    // b = 0.175 x 0.85 = 0.1487. At 3000 Hz the delay would be 0.75, cut to 0, and is raised to 1.
    const Case cases[] = {
        {44100, 11, 23, 0.825f, 0.1487f},
        {22050, 5, 11, 0.65f, 0.2975f},
        {11025, 2, 5, 0.3f, 0.595f},
        {8000, 2, 5, 0.03531f, 0.81999f},
        // Below 7717.5 Hz the pole is held at 0 (a low-pass pole below 0
        // makes the shaping loop diverge); a delay of at least one sample.
        {7000, 1, 3, 0.0f, 0.85f},
        {3000, 1, 3, 0.0f, 0.85f},
        {2000, 1, 3, 0.0f, 0.85f},
    };
    for (const Case& c : cases) {
        HResult hr;
        CrosstalkFilter f(c.rate, 256, 2, 2, 0, false, &hr);
        ASSERT_EQ(hr, kSOk);
        EXPECT_EQ(f.shortDelay(), c.delay) << c.rate;
        EXPECT_EQ(f.longRingLength(), c.longLength) << c.rate;
        EXPECT_NEAR(f.a(), c.a, 1e-4) << c.rate;
        EXPECT_NEAR(f.b(), c.b, 1e-4) << c.rate;
    }
}

// The crosstalk equations over whole signals, in double precision.
void crosstalkReference(int rate, std::vector<double>& left, std::vector<double>& right)
{
    // Without the lower bound of 1, rates under 4000 Hz would get a delay of 0.
    const int d = std::max(1, static_cast<int>(std::floor(rate * 0.00025)));
    // b is tied to a so that the low-pass b / (1 - a) passes a constant at 0.85 whatever the rate.
    const double a = std::max(0.0, 1.0 - 7717.5005 / rate), b = (1.0 - a) * 0.85;
    const std::size_t n = left.size();
    // Per side: x is the scaled input, s its delayed low-passed copy, u the input less the other
    // side's s, and y the output.
    std::vector<double> x[2], s[2], u[2], y[2];
    for (int side = 0; side < 2; ++side) {
        // The inputs are copied into x here, which is what allows left and right to be overwritten
        // with the outputs at the end. Both must have the same length.
        const auto& in = side == 0 ? left : right;
        x[side].resize(n);
        for (std::size_t i = 0; i < n; ++i)
            x[side][i] = 0.707 * in[i];
        s[side].assign(n, 0.0);
        u[side].assign(n, 0.0);
        y[side].assign(n, 0.0);
    }
    // Samples before the start count as 0, so the model begins at rest like a new filter. The
    // index is signed because i - d and the like go below zero.
    auto at = [](const std::vector<double>& v, long i) { return i < 0 ? 0.0 : v[i]; };
    for (long i = 0; i < static_cast<long>(n); ++i) {
        // Both sides' s must be ready before the next loop, since each u takes the s of the
        // opposite side at the same index.
        for (int side = 0; side < 2; ++side)
            s[side][i] = b * at(x[side], i - d) + a * at(s[side], i - 1);
        for (int side = 0; side < 2; ++side) {
            u[side][i] = x[side][i] - s[1 - side][i];
            // The recursion for y = u (1 - a/z)^2 / ((1 - a/z)^2 - b^2 z^-(2d+1)). The squared
            // low-pass terms above and below cancel until the b^2 feedback arrives, so y equals u
            // for the first 2d + 1 samples.
            y[side][i] = u[side][i] - 2 * a * at(u[side], i - 1) + a * a * at(u[side], i - 2) +
                         2 * a * at(y[side], i - 1) - a * a * at(y[side], i - 2) +
                         b * b * at(y[side], i - 2 * d - 1);
        }
    }
    left = y[0];
    right = y[1];
}

TEST(CrosstalkFilter, ImpulseResponseMatchesTheDifferenceEquations)
{
    constexpr int B = 128;
    // The two upper rates have a pole above 0; at 6000 and 2000 Hz it is held at 0 and the loop
    // reduces to pure delays.
    for (int rate : {44100, 11025, 6000, 2000}) {
        for (bool int16 : {false, true}) {
            HResult hr;
            CrosstalkFilter f(rate, B, 2, 2, 0, int16, &hr);
            ASSERT_EQ(hr, kSOk);
            // These hold the input while the blocks are fed, and crosstalkReference then turns
            // them into the expected output.
            std::vector<double> wantL(3 * B, 0.0), wantR(3 * B, 0.0);
            // The impulses differ in place, size and sign, so swapped sides or a lost sign would
            // show up.
            wantL[0] = 10000.0;
            wantR[5] = -6000.0;
            std::vector<double> gotL, gotR;
            // Three blocks through one filter: the response has to run on across the block borders
            // without a seam.
            for (int block = 0; block < 3; ++block) {
                Block in(int16, 2 * B, 0.0f);
                for (int i = 0; i < B; ++i) {
                    in.f[i] = static_cast<float>(wantL[block * B + i]);
                    in.s[i] = static_cast<std::int16_t>(wantL[block * B + i]);
                    in.f[B + i] = static_cast<float>(wantR[block * B + i]);
                    in.s[B + i] = static_cast<std::int16_t>(wantR[block * B + i]);
                }
                void* out;
                ASSERT_EQ(f.Process(in.data(), &out), kSOk);
                for (int i = 0; i < B; ++i) {
                    gotL.push_back(in.at(i));
                    gotR.push_back(in.at(B + i));
                }
            }
            crosstalkReference(rate, wantL, wantR);
            for (std::size_t i = 0; i < gotL.size(); ++i) {
                // 16-bit output may be off by one step; float gets a fixed margin plus a part that
                // grows with the signal, as single precision rounds relative to size.
                const double tl = int16 ? 1.0 : 1e-3 + 1e-5 * std::abs(wantL[i]);
                const double tr = int16 ? 1.0 : 1e-3 + 1e-5 * std::abs(wantR[i]);
                ASSERT_NEAR(gotL[i], wantL[i], tl) << rate << (int16 ? " 16-bit" : " float") << " at " << i;
                ASSERT_NEAR(gotR[i], wantR[i], tr) << rate << (int16 ? " 16-bit" : " float") << " at " << i;
            }
        }
    }
}

// At every rate a listener accepts the filter stays bounded, and its state
// returns to rest: an impulse long after the first one answers alike.
TEST(CrosstalkFilter, StableAtEveryRateAndBackAtRestAfterSilence)
{
    constexpr int B = 256;
    constexpr int kBlocks = 120;
    // 7717 and 7718 lie on either side of the rate where the pole reaches 0, so both the held and
    // the barely positive pole are run.
    for (int rate : {1000, 2000, 4000, 6000, 6950, 7000, 7717, 7718, 8000, 11025, 48000}) {
        for (bool int16 : {false, true}) {
            HResult hr;
            CrosstalkFilter f(rate, B, 2, 2, 0, int16, &hr);
            ASSERT_EQ(hr, kSOk);
            std::vector<double> first, second;
            double loudest = 0.0;
            for (int block = 0; block < kBlocks; ++block) {
                Block in(int16, 2 * B, 0.0f);
                // The same pair of impulses goes in at the start and again two blocks before the
                // end, after 117 blocks of silence.
                if (block == 0 || block == kBlocks - 2) {
                    in.f[3] = in.s[3] = 30000;
                    in.f[B + 40] = in.s[B + 40] = -20000;
                }
                void* out;
                f.Process(in.data(), &out);
                for (int i = 0; i < 2 * B; ++i) {
                    // std::max would drop a NaN, since comparing with one is false, so a sample
                    // that is not finite is counted as 1e30 and fails the bound below.
                    loudest = std::max(loudest, std::isfinite(in.at(i)) ? std::abs(in.at(i)) : 1e30);
                    if (block < 2)
                        first.push_back(in.at(i));
                    if (block >= kBlocks - 2)
                        second.push_back(in.at(i));
                }
            }
            const char* path = int16 ? " 16-bit" : " float";
            EXPECT_LT(loudest, 32768.0) << rate << path;
            ASSERT_EQ(first.size(), second.size());
            // Two silent answers would also match each other; this makes sure there is a response
            // to compare. The impulse alone gives 30000 x 0.707 = 21210.
            EXPECT_GT(*std::max_element(second.begin(), second.end()), 1000.0) << rate << path;
            // 16-bit answers must be identical: a single step left over in the state would be
            // seen. Float may keep a tiny remainder.
            for (std::size_t i = 0; i < first.size(); ++i)
                ASSERT_NEAR(second[i], first[i], int16 ? 0.0 : 1e-3) << rate << path << " at " << i;
        }
    }
}

// A block that is not finite (float path) leaves no trace: the next blocks
// are the filter's answer to them alone.
TEST(CrosstalkFilter, NonFiniteInputDoesNotStickInTheState)
{
    constexpr int B = 128;
    for (int rate : {44100, 8000, 6000}) {
        HResult hr;
        CrosstalkFilter fresh(rate, B, 2, 2, 0, false, &hr);
        CrosstalkFilter hit(rate, B, 2, 2, 0, false, &hr);
        Block bad(false, 2 * B, 100.0f);
        bad.f[10] = std::numeric_limits<float>::quiet_NaN();
        bad.f[B + 20] = std::numeric_limits<float>::infinity();
        void* out;
        // Only this filter sees the bad block, and the other has processed nothing. For the two to
        // agree afterwards, the state must be back at that of a new filter, with the finite 100s
        // of the bad block gone too.
        hit.Process(bad.data(), &out);
        for (int block = 0; block < 3; ++block) {
            Block a(false, 2 * B, 0.0f), b(false, 2 * B, 0.0f);
            for (int i = 0; i < B; ++i)
                a.f[i] = b.f[i] = a.f[B + i] = b.f[B + i] = 5000.0f * std::sin(0.05f * (block * B + i));
            fresh.Process(a.data(), &out);
            hit.Process(b.data(), &out);
            // Exact equality is right here: from equal states and equal input the same arithmetic
            // gives the same floats.
            for (int i = 0; i < 2 * B; ++i)
                ASSERT_EQ(b.f[i], a.f[i]) << rate << " block " << block << " at " << i;
        }
    }
}

// A full-scale block with one NaN: the samples after it are loud, so the
// scan of the state must see the NaN itself, not only the largest value.
// The filter starts again from silence and the next block is finite, at
// every place the NaN may take (vector lanes, their tail, the last sample).
TEST(RecursiveFilters, ALoudBlockWithOneNaNLeavesTheNextBlockFinite)
{
    constexpr int B = 256, kRate = 22050;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Positions at the start, inside and near the end of the block; B - 9 and B - 1 fall around
    // its last eight samples.
    for (const int at : {0, 3, 8, 100, B - 9, B - 1}) {
        HResult hr;
        CrosstalkFilter crosstalk(kRate, B, 2, 2, 0, false, &hr);
        Reverberator reverb(B, kRate, 2, false, &hr);
        reverb.SetDecayTime(0.5f);
        Block loud(false, 2 * B, 32767.0f), send(false, B, 32767.0f);
        loud.f[at] = loud.f[B + at] = nan;
        send.f[at] = nan;
        void* out;
        crosstalk.Process(loud.data(), &out);
        reverb.Process(send.data(), &out, 1.0f);
        Block next(false, 2 * B, 0.0f), nextSend(false, B, 0.0f);
        for (int i = 0; i < B; ++i)
            next.f[i] = next.f[B + i] = nextSend.f[i] = 20000.0f * std::sin(0.05f * i);
        crosstalk.Process(next.data(), &out);
        // The crosstalk result has to be read before the reverberator is called, because both
        // calls store into the same out pointer.
        for (int i = 0; i < 2 * B; ++i)
            ASSERT_TRUE(std::isfinite(static_cast<const float*>(out)[i])) << "crosstalk, NaN at " << at << ": " << i;
        reverb.Process(nextSend.data(), &out, 1.0f);
        for (int i = 0; i < 2 * B; ++i)
            ASSERT_TRUE(std::isfinite(static_cast<const float*>(out)[i])) << "reverb, NaN at " << at << ": " << i;
    }
}

// Opposite full-scale inputs are the loudest case: each side subtracts the other's negated signal
// and so adds to its own. The first sample is 0.707 x 32767 = 23166, and by the model the left
// side first passes 32767 at sample 14, with about 33735.
TEST(CrosstalkFilter, LoudSixteenBitOutputSaturatesInsteadOfWrapping)
{
    constexpr int B = 64;
    HResult hr;
    CrosstalkFilter f(44100, B, 2, 2, 0, true, &hr);
    std::vector<std::int16_t> block(2 * B);
    std::vector<double> l(2 * B), r(2 * B);
    for (int i = 0; i < B; ++i) {
        block[i] = 32767;
        block[B + i] = -32768;
        l[i] = 32767;
        r[i] = -32768;
    }
    void* out;
    f.Process(block.data(), &out);
    l.resize(B);
    r.resize(B);
    // The model does not clip, so it tells which samples exceed 16 bits; at those the filter must
    // sit exactly on the limit.
    crosstalkReference(44100, l, r);
    int saturated = 0;
    for (int i = 0; i < B; ++i) {
        if (l[i] > 32767.0) {
            ASSERT_EQ(block[i], 32767) << i;
            ++saturated;
        }
        if (r[i] < -32768.0) {
            ASSERT_EQ(block[B + i], -32768) << i;
        }
    }
    EXPECT_GT(saturated, 0) << "the fixture must reach past full scale";
}

TEST(Reverberator, LineLengthsAndCombGains)
{
    struct Lengths {
        int rate;
        int lengths[6];
    };
    // Each length is the rate times the line's time, cut to a whole number and then down to a
    // multiple of 4: 22050 x 0.0297 = 654.9 becomes 652. At 2000 Hz the last line comes to 3
    // samples, which would round down to 0, and is held at 4.
    const Lengths table[] = {
        {22050, {652, 816, 904, 960, 108, 36}},
        {44100, {1308, 1636, 1812, 1924, 220, 72}},
        {11025, {324, 408, 452, 480, 52, 16}},
        {2000, {56, 72, 80, 84, 8, 4}},  // a line is never empty
    };
    for (const Lengths& t : table) {
        HResult hr;
        Reverberator r(256, t.rate, 2, false, &hr);
        ASSERT_EQ(hr, kSOk);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(r.lineLength(i), t.lengths[i]) << t.rate << " line " << i;
    }
    struct Gains {
        float decay;
        float gains[4];
    };
    // A comb's gain is 0.001^(line time / decay), a fall of 60 dB over the decay: 0.001^0.0297 =
    // 0.8145 at 1 s. Decays below 0.25 s, zero and negative ones included, give the 0.25 s row,
    // and 5 s gives the gains of 3 s.
    const Gains gains[] = {
        {1.0f, {0.8145f, 0.7739f, 0.7528f, 0.7394f}},
        {0.5f, {0.6634f, 0.5990f, 0.5668f, 0.5468f}},
        {0.25f, {0.4401f, 0.3588f, 0.3212f, 0.2990f}},
        {0.0f, {0.4401f, 0.3588f, 0.3212f, 0.2990f}},
        {-1.0f, {0.4401f, 0.3588f, 0.3212f, 0.2990f}},
        {5.0f, {0.9339f, 0.9181f, 0.9097f, 0.9043f}},
    };
    HResult hr;
    Reverberator r(256, 22050, 1, false, &hr);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(r.combGain(i), gains[0].gains[i], 1e-4) << "1.0 s after construction";
    // One reverberator takes all the decays in turn, so a setting must fully replace the one
    // before.
    for (const Gains& g : gains) {
        r.SetDecayTime(g.decay);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(r.combGain(i), g.gains[i], 1e-4) << g.decay << " comb " << i;
    }
}

// Four combs and two allpasses over a whole signal, in double precision.
std::vector<double> reverbReference(const std::vector<double>& x, int rate, double decay)
{
    const double times[6] = {0.0297, 0.0371, 0.0411, 0.0437, 0.005, 0.0017};
    int len[6];
    // No minimum length is applied here, so the model suits only rates at which each line has at
    // least 4 samples; at 11025 Hz the shortest has 16.
    for (int i = 0; i < 6; ++i)
        len[i] = static_cast<int>(rate * times[i]) / 4 * 4;
    const long n = static_cast<long>(x.size());
    auto at = [](const std::vector<double>& v, long i) { return i < 0 ? 0.0 : v[i]; };
    std::vector<double> s(n, 0.0);
    for (int c = 0; c < 4; ++c) {
        const double g = std::pow(0.001, times[c] / decay);
        std::vector<double> y(n);
        // The combs run side by side on the same input and their outputs are summed; the allpasses
        // that follow run one after the other.
        for (long i = 0; i < n; ++i) {
            y[i] = x[i] + g * at(y, i - len[c]);
            s[i] += y[i];
        }
    }
    std::vector<double> v = s;
    for (int k = 0; k < 2; ++k) {
        std::vector<double> u(n), out(n);
        for (long i = 0; i < n; ++i) {
            // The allpass in its one-line form: u is what the delay line stores, and the output
            // joins the old u with 0.7 of the new one. An impulse therefore leaves each stage at
            // once, scaled by 0.7.
            u[i] = v[i] - 0.7 * at(u, i - len[4 + k]);
            out[i] = at(u, i - len[4 + k]) + 0.7 * u[i];
        }
        v = out;
    }
    return v;
}

TEST(Reverberator, ImpulseResponseMatchesTheNetworkOnEveryPlane)
{
    constexpr int B = 256;
    constexpr int rate = 11025;
    for (bool int16 : {false, true}) {
        HResult hr;
        Reverberator r(B, rate, 2, int16, &hr);
        ASSERT_EQ(hr, kSOk);
        r.SetDecayTime(0.5f);
        void* out;
        // A silent block at level 1.0 ends the fade-in from the initial level 0.
        r.Process(nullptr, &out, 1.0f);
        const double impulse = int16 ? 10000.0 : 1.0;
        // Starts as the input, one impulse in 1536 samples, and becomes the expected output
        // further down. At this rate the longest comb has 480 samples, so each comb comes round at
        // least three times.
        std::vector<double> want(6 * B, 0.0), got;
        want[0] = impulse;
        for (int block = 0; block < 6; ++block) {
            Block in(int16, B, 0.0f);
            if (block == 0) {
                in.f[0] = 1.0f;
                in.s[0] = 10000;
            }
            ASSERT_EQ(r.Process(in.data(), &out, 1.0f), kSOk);
            for (int i = 0; i < B; ++i) {
                const double left = int16 ? static_cast<std::int16_t*>(out)[i] : static_cast<float*>(out)[i];
                const double right = int16 ? static_cast<std::int16_t*>(out)[B + i] : static_cast<float*>(out)[B + i];
                ASSERT_EQ(left, right) << "planes carry the same reverb";
                got.push_back(left);
            }
        }
        want = reverbReference(want, rate, 0.5);
        // The first sample has passed no delay: the four combs add up to 4, and the two allpasses
        // bring that to 4 x 0.49 = 1.96, or 19600 for the 16-bit impulse.
        EXPECT_NEAR(got[0], 1.96 * impulse, int16 ? 0.5 : 1e-6) << "four combs, then 0.7 x 0.7 x 4";
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_NEAR(got[i], want[i], int16 ? 0.5 + 1e-4 * std::abs(want[i]) : 1e-5)
                << (int16 ? "16-bit" : "float") << " at " << i;
    }
}

// A NaN, an infinity or a sample so large that the combs overflow, in the
// float send: once the block is done the lines hold none of it, so the next
// blocks answer as a fresh reverberator's, and silence brings them to rest.
TEST(Reverberator, NonFiniteSendDoesNotStickInTheLines)
{
    constexpr int B = 512, kRate = 22050;
    struct Case {
        const char* name;
        int at;
        float value;
    };
    // The largest float is itself finite, but four combs adding it up already overflow at that
    // sample.
    const Case cases[] = {
        {"NaN", 10, std::numeric_limits<float>::quiet_NaN()},
        {"+Inf", 300, std::numeric_limits<float>::infinity()},
        {"-Inf in the last sample", B - 1, -std::numeric_limits<float>::infinity()},
        {"the largest float", 40, std::numeric_limits<float>::max()},
    };
    for (const Case& c : cases) {
        HResult hr;
        Reverberator fresh(B, kRate, 2, false, &hr), hit(B, kRate, 2, false, &hr);
        fresh.SetDecayTime(0.25f);
        hit.SetDecayTime(0.25f);
        void* out;
        Block bad(false, B, 0.0f), quiet(false, B, 0.0f);
        bad.f[c.at] = c.value;
        hit.Process(bad.data(), &out, 0.5f);
        // The twin gets a silent block at the same level, so that both have finished the ramp from
        // 0 to 0.5 before they are compared.
        fresh.Process(quiet.data(), &out, 0.5f);
        // 400 blocks of 512 samples are about 9.3 s at 22050 Hz, of which the first four sound;
        // the rest lets the 0.25 s decay run out.
        for (int block = 0; block < 400; ++block) {
            Block a(false, B, 0.0f), b(false, B, 0.0f);
            if (block < 4)
                for (int i = 0; i < B; ++i)
                    a.f[i] = b.f[i] = 5000.0f * std::sin(0.05f * (block * B + i));
            void* want;
            void* got;
            fresh.Process(a.data(), &want, 0.5f);
            hit.Process(b.data(), &got, 0.5f);
            // Compares bytes, so that even a zero of the other sign would count as a difference.
            ASSERT_EQ(std::memcmp(got, want, 2 * B * sizeof(float)), 0) << c.name << ": block " << block;
        }
        EXPECT_TRUE(hit.AtRest()) << c.name;
    }
}

TEST(Reverberator, LevelRampsFromTheLastBlockAndZeroClearsTheTail)
{
    constexpr int B = 64;
    for (bool int16 : {false, true}) {
        HResult hr;
        Reverberator r(B, 11025, 1, int16, &hr);
        void* out;
        Block impulse(int16, B, 0.0f);
        impulse.f[0] = 1000.0f;
        impulse.s[0] = 1000;
        r.Process(impulse.data(), &out, 1.0f);
        EXPECT_EQ(int16 ? static_cast<std::int16_t*>(out)[0] : static_cast<float*>(out)[0], 0)
            << "the level ramp starts from 0 after construction";
        // No input and level 0: the impulse is still travelling in the lines, and this block has
        // to wipe it out.
        r.Process(nullptr, &out, 0.0f);
        // Twelve blocks are 768 samples, longer than the longest line at this rate (480), so
        // anything left in a line would come out within the loop.
        for (int block = 0; block < 12; ++block) {
            r.Process(nullptr, &out, 1.0f);
            for (int i = 0; i < B; ++i)
                ASSERT_EQ(int16 ? static_cast<std::int16_t*>(out)[i] : static_cast<float*>(out)[i], 0)
                    << "a block at level 0 clears the tail; block " << block;
        }
    }
}

}  // namespace
}  // namespace ambio

namespace ambio {
namespace {

// A block of one path's samples, compared byte for byte.
struct NoiseBlock {
    bool int16;
    std::vector<float> f;
    std::vector<std::int16_t> s;
    // The seed fixes the content, so a failing case comes back the same on the next run.
    NoiseBlock(bool is16, std::size_t n, unsigned seed) : int16(is16), f(n), s(n)
    {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> pick(-32768, 32767);
        for (std::size_t i = 0; i < n; ++i) {
            s[i] = static_cast<std::int16_t>(pick(rng));
            // The factor gives the float path fractions and values beyond the 16-bit range, up to
            // about 44900, so rounding or clipping on one way only would show.
            f[i] = static_cast<float>(s[i]) * 1.37f;
        }
    }
    void* data() { return int16 ? static_cast<void*>(s.data()) : f.data(); }
    // Only the path in use is compared. The float form checks bits rather than values and expects
    // both blocks to have the same size.
    bool operator==(const NoiseBlock& o) const { return int16 ? s == o.s : std::memcmp(f.data(), o.f.data(), f.size() * 4) == 0; }
};

// Panning while mixing gives the samples of panning a spread copy and then
// mixing it, whether the mix is empty (the block becomes the sum) or not, on
// both paths, for mono and stereo blocks, over lengths around the vector
// widths and over gain changes that take the copy, scale and ramp forms.
TEST(PanFilter, MixingWhilePanningMatchesPanningThenMixing)
{
    // Each row runs twice, first into an empty mix and then into a filled one. The first pass
    // ramps from the last gains and the second finds them unchanged; repeating the first row
    // brings a constant gain into an empty mix as well.
    const struct {
        float azimuth, gainA;
    } blocks[] = {{0.3f, 0.7f}, {0.3f, 0.7f}, {-1.2f, 0.2f}, {2.0f, 0.9f}};
    for (bool int16 : {false, true})
        for (bool mono : {true, false})
            for (int frames : {7, 8, 9, 16, 17, 64, 250}) {
                const auto n = static_cast<std::size_t>(frames);
                // Made once per length, outside the row loop, so that each filter's last gains
                // carry over from pass to pass.
                PanFilter fused(frames, 2, 1, int16), plain(frames, 2, 1, int16);
                unsigned seed = 1;
                for (const auto& b : blocks)
                    for (bool emptyMix : {true, false}) {
                        NoiseBlock other(int16, 2 * n, seed++), src(int16, 2 * n, seed++);
                        // Both ways write into their blocks, so each needs its own copy of the
                        // same noise.
                        NoiseBlock fusedSum = other, plainSum = other, fusedSrc = src, plainSrc = src;
                        MixAccumulator fusedMix(frames, 2, int16), plainMix(frames, 2, int16);
                        if (!emptyMix) {
                            fusedMix.Add(fusedSum.data());
                            plainMix.Add(plainSum.data());
                        }
                        if (mono)  // plane 1 holds stale samples the fused form must ignore
                            std::fill(fusedSrc.f.begin() + frames, fusedSrc.f.end(), 99.0f);
                        ASSERT_EQ(fused.ProcessInto(fusedSrc.data(), mono, fusedMix, b.azimuth, 0, b.gainA, 1, 0), kSOk);
                        if (mono) {
                            // The plain way reads both planes, so the mono plane is copied to the
                            // second one first, which is what a mono block stands for.
                            std::copy(plainSrc.f.begin(), plainSrc.f.begin() + frames, plainSrc.f.begin() + frames);
                            std::copy(plainSrc.s.begin(), plainSrc.s.begin() + frames, plainSrc.s.begin() + frames);
                        }
                        void* out = nullptr;
                        ASSERT_EQ(plain.Process(plainSrc.data(), &out, b.azimuth, 0, b.gainA, 1, 0), kSOk);
                        plainMix.Add(out);
                        // The first block added to a mix becomes the sum. With an empty mix the
                        // result is therefore in the source block, otherwise in the noise block
                        // added before it.
                        const NoiseBlock& fusedResult = emptyMix ? fusedSrc : fusedSum;
                        const NoiseBlock& plainResult = emptyMix ? plainSrc : plainSum;
                        ASSERT_TRUE(fusedResult == plainResult)
                            << (int16 ? "16-bit" : "float") << (mono ? " mono " : " stereo ") << frames;
                    }
            }
}

// Silence after sound brings every loop of the recursive filters exactly to
// rest instead of leaving it on subnormal numbers; no output is subnormal on
// the way.
TEST(RecursiveFilters, SilenceAfterSoundBringsEveryLoopExactlyToRest)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-20000.0f, 20000.0f);
    // The 16-bit samples are the float noise cut to whole numbers, well inside the range at 20000,
    // so both paths hear nearly the same sound.
    auto fill = [&](Block& b, bool sound) {
        for (std::size_t i = 0; i < b.f.size(); ++i) {
            b.f[i] = sound ? noise(rng) : 0.0f;
            b.s[i] = static_cast<std::int16_t>(b.f[i]);
        }
    };
    auto subnormals = [](const Block& b) {
        return b.int16 ? 0 : std::count_if(b.f.begin(), b.f.end(), [](float v) {
            return std::fpclassify(v) == FP_SUBNORMAL;
        });
    };
    for (bool int16 : {false, true}) {
        const char* path = int16 ? "16-bit" : "float";
        // The default level, the shortest and the longest decay.
        for (float decay : {0.25f, 0.5f, 3.0f}) {
            constexpr int B = 2560, kRate = 22050;
            HResult hr;
            Reverberator r(B, kRate, 2, int16, &hr);
            r.SetDecayTime(decay);
            long found = 0;
            // About 60 s. At the 3 s decay the level falls by a factor of ten each second, so
            // sound at 20000 needs some 42 s to reach the subnormal floats near 1e-38; a shorter
            // run would end before the loops get there.
            const int blocks = 60 * kRate / B;
            for (int block = 0; block < blocks; ++block) {
                Block in(int16, B, 0.0f);
                fill(in, block < 8);
                void* out;
                r.Process(in.data(), &out, 0.025f);
                found += subnormals(in);
            }
            EXPECT_EQ(found, 0) << path << " reverb, decay " << decay;
            EXPECT_TRUE(r.AtRest()) << path << " reverb, decay " << decay;
        }
        for (int rate : {44100, 22050, 8000}) {
            constexpr int B = 1024;
            HResult hr;
            CrosstalkFilter f(rate, B, 2, 2, 0, int16, &hr);
            long found = 0;
            // About 10 s at each rate, with sound in the first four blocks only.
            for (int block = 0; block < 10 * rate / B; ++block) {
                Block in(int16, 2 * B, 0.0f);
                fill(in, block < 4);
                void* out;
                f.Process(in.data(), &out);
                // The filter has worked in place, so this counts the subnormal samples of its
                // output.
                found += subnormals(in);
            }
            EXPECT_EQ(found, 0) << path << " crosstalk at " << rate;
            EXPECT_TRUE(f.AtRest()) << path << " crosstalk at " << rate;
        }
    }
}

}  // namespace
}  // namespace ambio
