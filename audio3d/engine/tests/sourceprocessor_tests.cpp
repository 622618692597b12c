// Per-source processing: pitch steps and their limits, the delayed copy at
// unity, interpolation of a sine across blocks, sample-and-hold, channel
// spread and fold, and the reverb send.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <cstdint>
#include <numbers>
#include <vector>

#include "enginefixture.h"
#include "interpolation.h"
#include "sourceprocessor.h"

namespace ambio {
namespace {

constexpr int B = 256;

struct Path {
    bool int16;
    int level3d;
    const char* name;
};
constexpr Path kInterpolating[] = {{true, 1, "16-bit"}, {false, 2, "float, 3D level 2"}};

// Planar source frames in the path's sample type.
struct Frames {
    bool int16;
    std::vector<float> f;
    std::vector<std::int16_t> s;
    Frames(bool is16, std::size_t n) : int16(is16), f(n), s(n) {}
    void set(std::size_t i, double v)
    {
        f[i] = static_cast<float>(v);
        s[i] = static_cast<std::int16_t>(std::lround(v));
    }
    void* data() { return int16 ? static_cast<void*>(s.data()) : f.data(); }
};

double sampleAt(const void* block, bool int16, std::size_t i)
{
    return int16 ? static_cast<const std::int16_t*>(block)[i] : static_cast<const float*>(block)[i];
}

TEST(SourceProcessor, PitchStepsAreLimitedAndRampAcrossBlocks)
{
    struct Case {
        float pitch;
        float step;
    };
    for (Case c : {Case{8.0f, 4.0f}, Case{0.1f, 0.25f}, Case{-3.0f, 0.25f}, Case{2.0f, 2.0f}}) {
        HResult hr;
        SourceProcessor p(22050, B, 1, 1, 1.0f, true, false, &hr, 2);
        ASSERT_EQ(hr, kSOk);
        int frames = 0;
        p.ComputePitchStep(0.0f, c.pitch, &frames);
        // The first block ramps from the base ratio: it consumes the area
        // under a line from 1.0 to the target.
        const double expectFirst = B + (c.step - 1.0) * (B + 1) / 2.0;
        EXPECT_NEAR(frames, expectFirst, 1.0) << c.pitch;
        Frames in(false, 4 * B);
        void* out;
        p.Process(in.data(), &out, nullptr, 1.0f);
        p.ComputePitchStep(0.0f, c.pitch, &frames);
        EXPECT_NEAR(p.currentStep(), c.step, 0.02) << c.pitch;
        EXPECT_NEAR(frames, c.step * B, 2.0) << c.pitch;
    }
}

TEST(SourceProcessor, DopplerFollowsTheChangeOfDelay)
{
    HResult hr;
    const int rate = 25600;  // block time B / rate = 0.01 s
    SourceProcessor approaching(rate, B, 1, 1, 1.0f, false, false, &hr, 2);
    SourceProcessor ignoring(rate, B, 1, 1, 1.0f, true, false, &hr, 2);
    Frames in(false, 4 * B);
    void* out;
    int frames;
    for (SourceProcessor* p : {&approaching, &ignoring}) {
        p->ComputePitchStep(0.5f, 1.0f, &frames);
        EXPECT_EQ(frames, B) << "the first delay is taken as the previous one";
        p->Process(in.data(), &out, nullptr, 1.0f);
        p->ComputePitchStep(0.5f - 0.001f, 1.0f, &frames);  // 1 ms closer per 10 ms
        p->Process(in.data(), &out, nullptr, 1.0f);
        p->ComputePitchStep(0.5f - 0.002f, 1.0f, &frames);
    }
    EXPECT_NEAR(approaching.currentStep(), 1.1f, 0.01f);
    EXPECT_EQ(ignoring.currentStep(), 1.0f);
}

TEST(SourceProcessor, UnityStepCopiesWithTheInterpolatorDelayAndGain)
{
    struct Case {
        bool int16;
        int level3d;
        int delay;
        double gain;
    };
    const Case cases[] = {{true, 1, 9, testing::unityGainOf(true)}, {false, 2, 9, testing::unityGainOf(false)}, {false, 1, 0, 1.0}};
    for (Case c : cases) {
        HResult hr;
        SourceProcessor p(22050, B, 1, 1, 1.0f, true, c.int16, &hr, c.level3d);
        ASSERT_EQ(hr, kSOk);
        std::vector<double> got;
        for (int block = 0; block < 2; ++block) {
            int frames;
            p.ComputePitchStep(0.0f, 1.0f, &frames);
            ASSERT_EQ(frames, B);
            Frames in(c.int16, B);
            for (int i = 0; i < B; ++i)
                in.set(i, 40 * (block * B + i + 1));
            void* out;
            p.Process(in.data(), &out, nullptr, 1.0f);
            for (int i = 0; i < B; ++i)
                got.push_back(sampleAt(out, c.int16, i));
        }
        for (int i = 0; i < 2 * B; ++i) {
            const double want = i < c.delay ? 0 : c.gain * 40 * (i - c.delay + 1);
            ASSERT_NEAR(got[i], want, c.int16 ? 1.0 : 1e-5 * want) << c.delay << " at " << i;
        }
    }
    EXPECT_LT(testing::unityGainOf(true), 0.93) << "the 16-bit kernel's scale";
    EXPECT_NEAR(testing::unityGainOf(false), 1.0, 0.01);
}

// The 16-bit unity copy stores what the interpolator's unity row would: each
// sample times the row's summed taps, shifted by 15, for samples of either
// sign up to full scale (the vector form and its tail alike).
TEST(SourceProcessor, SixteenBitUnityCopyScalesExactlyAsTheInterpolatorSums)
{
    std::int32_t gain = 0;
    for (std::int16_t tap : InterpolationKernelInt16()[kInterpolationPhases - 1])
        gain += tap;
    const std::int16_t extremes[] = {-32768, 32767, -1, 1, 0, -12345, 23456};
    HResult hr;
    SourceProcessor p(22050, B + 3, 1, 1, 1.0f, true, true, &hr, 1);
    ASSERT_EQ(hr, kSOk);
    std::vector<std::int16_t> in, got;
    for (int block = 0; block < 2; ++block) {
        int frames;
        p.ComputePitchStep(0.0f, 1.0f, &frames);
        ASSERT_EQ(frames, B + 3);
        Frames pulled(true, frames);
        for (int i = 0; i < frames; ++i) {
            const std::int16_t x = extremes[(block * frames + i) % 7];
            pulled.set(i, x);
            in.push_back(x);
        }
        void* out;
        p.Process(pulled.data(), &out, nullptr, 1.0f);
        const auto* samples = static_cast<const std::int16_t*>(out);
        got.insert(got.end(), samples, samples + frames);
    }
    int wrong = 0;
    for (std::size_t i = 9; i < got.size(); ++i)
        wrong += got[i] != static_cast<std::int16_t>((in[i - 9] * gain) >> 15);
    EXPECT_EQ(wrong, 0) << "of " << got.size() - 9;
}

// A source that starts and stops moving switches between the unity copy and
// the interpolator: the two join without a slip or a step of gain, so the
// output stays as smooth as the sine itself across every switch.
TEST(SourceProcessor, UnityCopyAndInterpolationJoinWithoutAJump)
{
    constexpr double kAmplitude = 10000.0, kOmega = 0.0119;  // radians per source sample
    // Unity, a step to 1.02 and back, unity again, and once more.
    const float pitches[] = {1.0f, 1.0f, 1.0f, 1.02f, 1.02f, 1.0f, 1.0f, 1.0f, 1.02f, 1.0f, 1.0f};
    for (const Path& path : kInterpolating) {
        HResult hr;
        SourceProcessor p(22050, B, 1, 1, 1.0f, true, path.int16, &hr, path.level3d);
        ASSERT_EQ(hr, kSOk);
        long consumed = 0;
        std::vector<double> got;
        std::vector<bool> unity;
        for (float pitch : pitches) {
            int frames;
            const float start = p.currentStep();
            p.ComputePitchStep(0.0f, pitch, &frames);
            // A start within 1 % of unity counts as unity.
            unity.push_back(std::abs(start - 1.0f) < 0.01f && p.currentStep() == 1.0f);
            Frames in(path.int16, frames);
            for (int i = 0; i < frames; ++i)
                in.set(i, kAmplitude * std::sin(kOmega * static_cast<double>(consumed + i)));
            consumed += frames;
            void* out;
            p.Process(in.data(), &out, nullptr, 1.0f);
            for (int i = 0; i < B; ++i)
                got.push_back(sampleAt(out, path.int16, i));
        }
        EXPECT_EQ(unity, (std::vector<bool>{true, true, true, false, false, false, true, true, false, false, true}))
            << path.name;
        // Near each switch: the steps between samples stay within the sine's
        // own (A w at most), and the bends within the interpolator's own
        // elsewhere in the output (a slip bends by about A w, a step of gain
        // by its share of the sample).
        const double gain = path.int16 ? 29995.0 / 32768.0 : 1.0;
        const double rounding = path.int16 ? 2.0 : 0.01;
        auto nearSwitch = [&](std::size_t n) {
            for (std::size_t b = 1; b < unity.size(); ++b)
                if (unity[b] != unity[b - 1] && n + 12 >= b * B && n <= b * B + 12)
                    return true;
            return false;
        };
        double steepest = 0.0, bendNear = 0.0, bendElsewhere = 0.0;
        for (std::size_t n = B; n + 1 < got.size(); ++n) {
            const double bend = std::abs(got[n + 1] - 2 * got[n] + got[n - 1]);
            if (nearSwitch(n)) {
                steepest = std::max(steepest, std::abs(got[n] - got[n - 1]));
                bendNear = std::max(bendNear, bend);
            } else {
                bendElsewhere = std::max(bendElsewhere, bend);
            }
        }
        EXPECT_LT(steepest, 1.02 * gain * kAmplitude * kOmega * 1.05 + rounding) << path.name;
        EXPECT_LT(bendNear, 1.5 * bendElsewhere + rounding) << path.name << ", elsewhere " << bendElsewhere;
    }
}

TEST(SourceProcessor, InterpolatesASineContinuouslyAcrossBlocks)
{
    // A source at 0.75 times the group rate: every block pulls 192 frames.
    const double w = 2.0 * std::numbers::pi * 0.02;  // cycles per source sample
    for (const Path& path : kInterpolating) {
        HResult hr;
        SourceProcessor p(16537, B, 1, 1, 0.75f, true, path.int16, &hr, path.level3d);
        ASSERT_EQ(hr, kSOk);
        int consumed = 0;
        std::vector<double> got;
        for (int block = 0; block < 6; ++block) {
            int frames;
            p.ComputePitchStep(0.0f, 1.0f, &frames);
            Frames in(path.int16, frames);
            for (int i = 0; i < frames; ++i)
                in.set(i, 10000.0 * std::sin(w * (consumed + i)));
            consumed += frames;
            void* out;
            p.Process(in.data(), &out, nullptr, 1.0f);
            for (int i = 0; i < B; ++i)
                got.push_back(sampleAt(out, path.int16, i));
        }
        // Output n reads input position 0.75 (n + 1) - 10: the walk steps
        // before each output, the kernel centres on its tap 7, and 17 history
        // samples lead the input (a delay of 9 at unity).
        // The 16-bit kernel is the float one at 29995 / 32768 of full scale.
        const double gain = path.int16 ? 29995.0 / 32768.0 : 1.0;
        double worst = 0.0;
        for (std::size_t n = 2 * B; n < got.size(); ++n) {
            const double position = 0.75 * static_cast<double>(n + 1) - 10.0;
            worst = std::max(worst, std::abs(got[n] - gain * 10000.0 * std::sin(w * position)));
        }
        EXPECT_LT(worst, 150.0) << path.name;
    }
}

// Frames pulled straight behind the history give the samples of frames
// copied in, across blocks with changing steps, the limits and the unity copy; only interpolating mono sources take their frames so.
TEST(SourceProcessor, FramesPulledBehindTheHistoryResampleAsCopiedOnes)
{
    const float pitches[] = {1.0f, 1.3f, 0.26f, 0.2f, 1.0f, 1.0f, 3.0f, 4.0f, 1.0f};
    for (const Path& path : kInterpolating) {
        HResult hr;
        SourceProcessor pulled(22050, B, 1, 2, 1.0f, true, path.int16, &hr, path.level3d);
        SourceProcessor copied(22050, B, 1, 2, 1.0f, true, path.int16, &hr, path.level3d);
        ASSERT_NE(pulled.PullBuffer(), nullptr) << path.name;
        long position = 0;
        for (float pitch : pitches) {
            int frames;
            pulled.ComputePitchStep(0.0f, pitch, &frames);
            copied.ComputePitchStep(0.0f, pitch, &frames);
            Frames in(path.int16, frames);
            for (int i = 0; i < frames; ++i)
                in.set(i, 12000.0 * std::sin(0.031 * static_cast<double>(position + i)) + (i % 5) * 900.0);
            position += frames;
            void* target = pulled.PullBuffer();
            std::memcpy(target, in.data(), frames * (path.int16 ? 2u : 4u));
            void* a;
            void* b;
            pulled.Process(target, &a, nullptr, 1.0f);
            copied.Process(in.data(), &b, nullptr, 1.0f);
            ASSERT_EQ(0, std::memcmp(a, b, 2 * B * (path.int16 ? 2u : 4u))) << path.name << " pitch " << pitch;
        }
    }
    HResult hr;
    EXPECT_EQ(SourceProcessor(22050, B, 2, 2, 1.0f, true, true, &hr, 1).PullBuffer(), nullptr);
    EXPECT_EQ(SourceProcessor(22050, B, 1, 2, 1.0f, true, false, &hr, 1).PullBuffer(), nullptr);
}

// Sources that take turns in one shared scratch (pulled mono ones and a
// stereo one that copies its frames in) give the samples each gives with
// buffers of its own, in the scratch's block or in their own.
TEST(SourceProcessor, SourcesSharingAScratchResampleAsAlone)
{
    const float pitches[] = {1.0f, 1.3f, 0.26f, 1.0f, 3.0f, 4.0f, 0.7f};
    const int kChannels[] = {1, 1, 2};
    for (const Path& path : kInterpolating) {
        SourceScratch scratch;
        ASSERT_TRUE(scratch.Reserve(B, 2, path.int16));
        HResult hr;
        std::vector<std::unique_ptr<SourceProcessor>> shared, alone;
        for (int channels : kChannels) {
            shared.push_back(std::make_unique<SourceProcessor>(22050, B, channels, 2, 1.0f, true, path.int16, &hr,
                                                               path.level3d));
            shared.back()->ShareScratch(&scratch);
            alone.push_back(std::make_unique<SourceProcessor>(22050, B, channels, 2, 1.0f, true, path.int16, &hr,
                                                              path.level3d));
        }
        const std::size_t size = path.int16 ? 2u : 4u;
        for (std::size_t round = 0; round < std::size(pitches); ++round) {
            for (std::size_t s = 0; s < shared.size(); ++s) {
                const float pitch = pitches[(round + s) % std::size(pitches)];
                int frames;
                shared[s]->ComputePitchStep(0.0f, pitch, &frames);
                alone[s]->ComputePitchStep(0.0f, pitch, &frames);
                const int channels = kChannels[s];
                Frames in(path.int16, static_cast<std::size_t>(frames) * channels);
                for (int i = 0; i < frames * channels; ++i)
                    in.set(i, 11000.0 * std::sin(0.02 * (s + 1) * (round * 1000.0 + i)) + (i % 7) * 700.0);
                Frames copy = in;
                void* target = shared[s]->PullBuffer();
                if (!target)
                    target = copy.data();
                else
                    std::memcpy(target, in.data(), frames * size);
                void* a;
                void* b;
                const bool transient = (round + s) % 2 == 0;
                shared[s]->Process(target, &a, nullptr, 1.0f, transient);
                alone[s]->Process(in.data(), &b, nullptr, 1.0f);
                EXPECT_EQ(a == scratch.output.data(), transient);
                ASSERT_EQ(0, std::memcmp(a, b, 2 * B * size))
                    << path.name << " source " << s << " round " << round;
            }
        }
    }
}

TEST(HoldResample, StaysInsideItsInput)
{
    // Step 2.0 consumes 2n samples; the last output reads the last input.
    std::vector<float> in(2 * 64);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(i);
    std::vector<float> out(64);
    HoldResampleRising(in.data(), static_cast<int>(in.size()), out.data(), 64, 2.0f, 2.0f);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(out[i], 2.0f * i + 1.0f) << i;
    // Step 0.5 holds every sample twice (the first three times, from -1.0).
    HoldResampleRising(in.data(), 32, out.data(), 64, 0.5f, 0.5f);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_EQ(out[3], 1.0f);
    EXPECT_EQ(out[63], 31.0f);
    // A falling step from 3.9 to 0.3 over 64 outputs consumes about 135.
    std::vector<float> exact(135);
    HoldResampleFalling(exact.data(), static_cast<int>(exact.size()), out.data(), 64, 3.9f, 0.3f);
}

TEST(SourceProcessor, ChannelsSpreadFoldAndSend)
{
    for (bool int16 : {false, true}) {
        const int level = int16 ? 1 : 2;
        const double g = testing::unityGainOf(int16);  // the unity copy's
        int frames;
        void* out;
        void* send;
        // Mono on two planes: plane 1 is a copy; the send ramps from 0 (the
        // first block) to the intensity.
        {
            HResult hr;
            SourceProcessor p(22050, B, 1, 2, 1.0f, true, int16, &hr, level);
            p.ComputePitchStep(0.0f, 1.0f, &frames);
            Frames in(int16, B);
            for (int i = 0; i < B; ++i)
                in.set(i, 16000);
            p.Process(in.data(), &out, &send, 0.5f);
            EXPECT_NEAR(sampleAt(out, int16, B + 100), 16000 * g, 1.0);
            EXPECT_EQ(sampleAt(send, int16, 4), 0.0) << "still the delay of the copy";
            EXPECT_NEAR(sampleAt(send, int16, 128), g * 16000 * 0.5 * 128 / 255, 3.0);
            EXPECT_NEAR(sampleAt(send, int16, B - 1), g * 8000.0, 2.0);
        }
        // Stereo kept on a mono mix is folded at -3 dB; its send is the fold, ramped.
        {
            HResult hr;
            SourceProcessor p(22050, B, 2, 1, 1.0f, true, int16, &hr, level);
            p.ComputePitchStep(0.0f, 1.0f, &frames);
            Frames in(int16, 2 * B);
            for (int i = 0; i < B; ++i) {
                in.set(i, 1000);
                in.set(B + i, 3000);
            }
            p.Process(in.data(), &out, &send, 1.0f);
            EXPECT_NEAR(sampleAt(out, int16, 100), g * 4000 * 0.70710677, 2.0);
            EXPECT_NEAR(sampleAt(send, int16, B - 1), g * 4000 * 0.70710677, 3.0);
        }
        // Stereo on two planes sends (left + right) x intensity x 0.7071, unramped;
        // on four planes planes 2 and 3 are silent.
        {
            HResult hr;
            SourceProcessor p(22050, B, 2, 4, 1.0f, true, int16, &hr, level);
            p.ComputePitchStep(0.0f, 1.0f, &frames);
            Frames in(int16, 2 * B);
            for (int i = 0; i < B; ++i) {
                in.set(i, 1000);
                in.set(B + i, 3000);
            }
            p.Process(in.data(), &out, &send, 0.5f);
            EXPECT_NEAR(sampleAt(out, int16, B + 100), g * 3000, 1.0);
            EXPECT_EQ(sampleAt(out, int16, 2 * B + 100), 0);
            EXPECT_EQ(sampleAt(out, int16, 4 * B - 1), 0);
            EXPECT_NEAR(sampleAt(send, int16, 100), g * 4000 * 0.5 * 0.70710677, 2.0);
        }
        // Three channels on two planes: the send folds both planes as stereo does.
        {
            HResult hr;
            SourceProcessor p(22050, B, 3, 2, 1.0f, true, int16, &hr, level);
            p.ComputePitchStep(0.0f, 1.0f, &frames);
            Frames in(int16, 3 * B);
            for (int i = 0; i < B; ++i) {
                in.set(i, 1000);
                in.set(B + i, 3000);
                in.set(2 * B + i, 2000);
            }
            p.Process(in.data(), &out, &send, 0.5f);
            const double both = sampleAt(out, int16, 100) + sampleAt(out, int16, B + 100);
            EXPECT_GT(both, g * 4000 * 1.1) << "the third channel is in the planes";
            EXPECT_NEAR(sampleAt(send, int16, 100), both * 0.5 * 0.70710677, 2.0);
        }
    }
}

}  // namespace
}  // namespace ambio

namespace ambio {
namespace {

// The closed-form positions are the serial walk's, and the float
// interpolator that computes eight outputs per step gives the serial form's
// samples bit for bit, on run lengths around its widths and on every kind of
// step (rising, falling, unity, the limits, taps clamped at the buffer end).
TEST(Interpolation, ManyOutputsPerStepMatchTheSerialWalk)
{
    const struct {
        float start, end;
    } steps[] = {{1.0f, 1.0f}, {0.25f, 0.25f}, {4.0f, 4.0f}, {0.3f, 0.9f}, {3.9f, 2.5f},
                 {0.999f, 1.013f}, {0.25f, 4.0f}, {4.0f, 0.25f}};
    const int lengths[] = {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 257, 2560};
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pick(-32768.0f, 32767.0f);
    for (const auto& s : steps)
        for (int n : lengths) {
            InterpolationWalk walk(n, s.start, s.end);
            const InterpolationPositions at(n, s.start, s.end);
            for (int i = 0; i < n; ++i) {
                int offset, row, closedOffset, closedRow;
                walk.Next(&offset, &row);
                at.At(i, &closedOffset, &closedRow);
                ASSERT_EQ(closedOffset, offset) << s.start << " " << s.end << " " << n << " " << i;
                ASSERT_EQ(closedRow, row) << s.start << " " << s.end << " " << n << " " << i;
            }
            // Room for the outputs' taps only at the lower steps: the rest clamp.
            const int available = kInterpolationHistory + 2 * n;
            std::vector<float> work(available);
            for (float& x : work)
                x = pick(rng);
            std::vector<float> many(n + 8, 7.0f), serial(n + 8, 7.0f);
            InterpolateFloat(work.data(), available, many.data(), n, s.start, s.end);
            scalar::InterpolateFloat(work.data(), available, serial.data(), n, s.start, s.end);
            ASSERT_EQ(0, std::memcmp(many.data(), serial.data(), many.size() * sizeof(float)))
                << s.start << " " << s.end << " over " << n;
        }
}

}  // namespace
}  // namespace ambio
