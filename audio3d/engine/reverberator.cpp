// Comb and allpass reverberator of a rate group.
#include "reverberator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "denormals.h"
#include "filterstate.h"
#include "int16kernels.h"
#include "mixing.h"

namespace ambio {

namespace {

// Delay times in seconds: four combs, then two allpasses.
constexpr double kDelayTimes[Reverberator::kLines] = {0.0297, 0.0371, 0.0411, 0.0437, 0.005, 0.0017};

// Multiples of four, and never empty: a line of length zero cannot delay.
int lineLengthFor(int rate, double seconds)
{
    const auto samples = static_cast<int>(rate * seconds) / 4 * 4;
    return std::max(samples, 4);
}

}  // namespace

Reverberator::Reverberator(int blockFrames, int rate, int planes, bool int16, HResult* result)
    : blockFrames_(blockFrames), rate_(rate), planes_(planes), int16_(int16)
{
    *result = kSOk;
    if (blockFrames <= 0 || rate <= 0 || planes < 1) {
        *result = kEInvalidArg;
        return;
    }
    const auto frames = static_cast<std::size_t>(blockFrames);
    if (!output_.AllocSamples(frames * planes, int16) || !mono_.AllocSamples(frames, int16)) {
        *result = kEOutOfMemory;
        return;
    }
    for (int i = 0; i < kLines; ++i) {
        lengths_[i] = lineLengthFor(rate, kDelayTimes[i]);
        if (!lines_[i].AllocFloat(static_cast<std::size_t>(lengths_[i]))) {
            *result = kEOutOfMemory;
            return;
        }
    }
    SetDecayTime(1.0f);
}

HResult Reverberator::SetDecayTime(float seconds)
{
    const float t = !(seconds >= 0.25f) ? 0.25f : std::min(seconds, 3.0f);
    for (int i = 0; i < kCombs; ++i)
        combGains_[i] = static_cast<float>(std::pow(0.001, kDelayTimes[i] / t));
    allpassFeedback_[0] = allpassFeedback_[1] = -0.7f;
    allpassForward_[0] = allpassForward_[1] = 0.7f;
    return kSOk;
}

void Reverberator::Clear()
{
    for (int i = 0; i < kLines; ++i) {
        lines_[i].Clear();
        positions_[i] = 0;
    }
}

FilterStateScan Reverberator::scanLines() const
{
    FilterStateScan scan;
    for (int i = 0; i < kLines; ++i)
        scan.Add(static_cast<const float*>(lines_[i].data()), static_cast<std::size_t>(lengths_[i]));
    return scan;
}

bool Reverberator::AtRest() const { return scanLines().Silent(); }

// One sample through the network; every line's slot at its position holds
// the sample written one line length ago.
float Reverberator::step(float x)
{
    float s = 0.0f;
    for (int i = 0; i < kCombs; ++i) {
        float& slot = static_cast<float*>(lines_[i].data())[positions_[i]];
        const float y = x + combGains_[i] * slot;
        slot = y;
        s += y;
    }
    float v = s;
    for (int k = 0; k < 2; ++k) {
        float& slot = static_cast<float*>(lines_[kCombs + k].data())[positions_[kCombs + k]];
        const float delayed = slot;
        const float u = v + allpassFeedback_[k] * delayed;
        slot = u;
        v = delayed + allpassForward_[k] * u;
    }
    for (int i = 0; i < kLines; ++i)
        if (++positions_[i] == lengths_[i])
            positions_[i] = 0;
    return v;
}

void Reverberator::spread(const void* mono)
{
    const std::size_t bytes = static_cast<std::size_t>(blockFrames_) * (int16_ ? 2 : 4);
    for (int p = 0; p < planes_; ++p)
        std::memcpy(static_cast<unsigned char*>(output_.data()) + p * bytes, mono, bytes);
}

HResult Reverberator::Process(void* input, void** out, float level)
{
    if (!input) {
        mono_.Clear();
        input = mono_.data();
    }
    const auto frames = static_cast<std::size_t>(blockFrames_);
    const FlushSubnormals flush;
    if (int16_) {
        // The level ramp comes first here, on the 16-bit send.
        auto* x = static_cast<std::int16_t*>(input);
        ApplyGain(x, x, lastLevel_, level, frames, true);
        for (std::size_t n = 0; n < frames; ++n)
            x[n] = RoundToInt16(step(x[n]));
        // The input ramp cannot fade what the lines already hold: before the
        // clear, the tail itself fades out, as on the float path.
        if (level == 0.0f)
            ApplyGain(x, x, 1.0f, 0.0f, frames, true);
    } else {
        auto* x = static_cast<float*>(input);
        for (std::size_t n = 0; n < frames; ++n)
            x[n] = step(x[n]);
        ApplyGain(x, x, lastLevel_, level, frames, false);
    }
    lastLevel_ = level;
    spread(input);
    *out = output_.data();
    if ((int16_ ? level == 0.0f : !(level > 0.0f)) || scanLines().Spent())
        Clear();
    return kSOk;
}

}  // namespace ambio
