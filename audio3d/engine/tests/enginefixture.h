// Test doubles for the render engine: an emitter that plays a function of
// the sample index, a listener at the origin and settings held in memory.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "int16kernels.h"
#include "renderengine.h"
#include "sourceprocessor.h"

namespace ambio::testing {

class TestEmitter final : public EngineEmitter {
public:
    TestEmitter(bool int16, int channels, std::function<double(long, int)> signal)
        : int16_(int16), channels_(channels), signal_(std::move(signal))
    {
        shape.position = {0, 0, 1};
        shape.orientation = {0, 0, -1};
        setRanges(1, 1, 10, 10);
        shape.intensity = 1.0f;
        shape.pitch = 1.0f;
    }

    void setRanges(float minFront, float minBack, float maxFront, float maxBack)
    {
        shape.inner = MakeEmitterEllipse(minFront, minBack);
        shape.outer = MakeEmitterEllipse(maxFront, maxBack);
        shape.cutoffRange = std::max(maxFront, maxBack);
    }

    const EmitterShape& Shape() const override { return shape; }

    HResult PullSamples(int frames, void* destination, float gain, int* produced) override
    {
        pulls.push_back(frames);
        gains.push_back(gain);
        *produced = 0;
        if (dry)
            return kEFail;
        if (gain != 0.0f) {
            for (int c = 0; c < channels_; ++c)
                for (int i = 0; i < frames; ++i) {
                    const double v = signal_(position + i, c);
                    const auto at = static_cast<std::size_t>(c) * frames + i;
                    if (int16_)
                        static_cast<std::int16_t*>(destination)[at] = static_cast<std::int16_t>(std::lround(v));
                    else
                        static_cast<float*>(destination)[at] = static_cast<float>(v);
                }
            *produced = 1;
        }
        position += frames;
        return kSOk;
    }

    EmitterShape shape{};
    bool dry = false;  // produces nothing
    long position = 0;
    std::vector<int> pulls;
    std::vector<float> gains;

private:
    bool int16_;
    int channels_;
    std::function<double(long, int)> signal_;
};

class TestSettings final : public EngineSettings {
public:
    void ReadClipSetting(std::uint32_t* value) const override { *value = clip; }
    void ReadTrue3DSetting(std::uint32_t* value) const override { *value = true3d; }
    std::uint32_t clip = 1;
    std::uint32_t true3d = 0;
};

// The interpolator's gain at unity step on a constant input: the gain of
// every source on the interpolating paths, the unity copy's too.
inline double unityGainOf(bool int16)
{
    constexpr int kWork = 64, kOut = 16;
    if (int16) {
        std::vector<std::int16_t> work(kWork, 16384), out(kOut);
        InterpolateInt16(work.data(), kWork, out.data(), kOut, 1.0f, 1.0f);
        return out[kOut - 1] / 16384.0;
    }
    std::vector<float> work(kWork, 10000.0f), out(kOut);
    InterpolateFloat(work.data(), kWork, out.data(), kOut, 1.0f, 1.0f);
    return out[kOut - 1] / 10000.0;
}

inline const ListenerPose kListener{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// Renders one block of 16-bit PCM into one region.
inline std::vector<std::int16_t> renderPcm16(RenderEngine& engine, int blockFrames, int channels)
{
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(blockFrames) * channels, 0x5555);
    engine.RenderBlock(pcm.data(), blockFrames, nullptr, 0);
    return pcm;
}

// One float source through an engine set up as a row says, for the check
// that a non-finite sample from a client leaves no trace: the source is
// silent but for a NaN and two infinities in the first block, then plays a
// sine, then falls silent again. Its twin plays the same with those three
// samples silent. From the third block on both engines must write the same
// PCM, and the last blocks must be silence.
struct NonFiniteRow {
    std::string name;
    int outputRate = 44100;
    int outputChannels = 2;
    int sourceRate = 44100;
    int sourceChannels = 1;
    bool nonPositional = false;
    bool gainOnly = false;
    int level3d = 1;
    float pitch = 1.0f;
    std::uint32_t true3d = 0;  // 1: the crosstalk filter on stereo speakers
    HrtfFilterFactory* hrtf = nullptr;
};

inline void ExpectNonFiniteSamplesLeaveNoTrace(const NonFiniteRow& row)
{
    // The sound from 0.5 s to 1.4 s, well after the first block (0.12 s), so
    // that what a filter lets go with the bad samples is silence in the twin.
    constexpr long kBad = 700;
    const long soundFrom = row.sourceRate / 2, soundTo = row.sourceRate * 7 / 5;
    constexpr int kBlocks = 40;  // 4.8 s: the reverb's tail ends in silence
    auto run = [&](bool poisoned) {
        TestSettings settings;
        settings.true3d = row.true3d;
        HResult hr = kEFail;
        RenderEngine engine(5, 200, false, &hr, &settings, row.hrtf);
        EngineEnvironment env;
        env.level3d = row.level3d;
        env.reverbLevel = 0.2f;
        engine.AttachEnvironment(&env);
        int frames = 0;
        EXPECT_EQ(engine.OpenOutput(&kListener, 2, row.outputRate, row.outputChannels, 0, 120.0f, &frames), kSOk);
        const int last = row.sourceChannels - 1;
        TestEmitter emitter(false, row.sourceChannels, [&](long i, int c) {
            if (poisoned && c == 0 && i == kBad)
                return static_cast<double>(std::numeric_limits<float>::quiet_NaN());
            if (poisoned && c == last && (i == kBad + 5 || i == kBad + 9))
                return (i == kBad + 5 ? 1.0 : -1.0) * std::numeric_limits<double>::infinity();
            return i >= soundFrom && i < soundTo ? 12000.0 * std::sin(0.031 * i + c) : 0.0;
        });
        emitter.shape.position = {0.6f, 0.0f, 0.8f};
        emitter.shape.pitch = row.pitch;
        SourceNode* node = nullptr;
        EXPECT_EQ(engine.AddSource(&emitter, row.sourceRate, row.sourceChannels, true, row.nonPositional,
                                   row.gainOnly, false, &node),
                  kSOk);
        std::vector<std::vector<std::int16_t>> blocks;
        for (int b = 0; b < kBlocks; ++b)
            blocks.push_back(renderPcm16(engine, frames, row.outputChannels));
        return blocks;
    };
    const auto twin = run(false), hit = run(true);
    int sounding = 0;
    for (int b = 2; b < kBlocks; ++b) {
        for (std::int16_t v : twin[b])
            sounding += v != 0;
        ASSERT_EQ(hit[b], twin[b]) << row.name << ": block " << b << " still differs from the clean twin";
    }
    EXPECT_GT(sounding, 10000) << row.name << ": the twin plays the sine";
    EXPECT_EQ(hit.back(), std::vector<std::int16_t>(hit.back().size(), 0)) << row.name << ": silence at the end";
}

}  // namespace ambio::testing
