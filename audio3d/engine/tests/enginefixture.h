// Test doubles for the render engine: an emitter that plays a function of
// the sample index, a listener at the origin and settings held in memory.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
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

}  // namespace ambio::testing
