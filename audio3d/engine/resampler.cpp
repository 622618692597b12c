// Power-of-two half-band rate conversion between a rate group and the output.
#include "resampler.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "int16kernels.h"

namespace ambio {

// Writes two samples per input. The even one is interpolated between x[m - 8] and x[m - 7], with
// pairs moving outward as j grows; the odd one is x[m - 7] itself. The indices reach below zero,
// so x must have history in front of it.
void HalfBandUpFloat(const float* x, float* out, int outFrames)
{
    for (int m = 0; m < outFrames / 2; ++m) {
        float acc = 0.0f;
        for (int j = 1; j <= kHalfBandTaps; ++j)
            acc += kHalfBandFloat[j - 1] * (x[m - 7 - j] + x[m - 8 + j]);
        out[2 * m] = acc;
        out[2 * m + 1] = x[m - 7];
    }
}

// Keeps every second position, centred at 2k - 15: for k = 0 the centre is x[-15], and the first
// pairs are x[-16], x[-14] and x[-18], x[-12]. Only odd distances carry weights.
void HalfBandDownFloat(const float* x, float* out, int outFrames)
{
    for (int k = 0; k < outFrames; ++k) {
        const int t = 2 * k - 15;
        float acc = 0.0f;
        for (int j = 0; j < kHalfBandTaps; ++j) {
            const int d = 2 * j + 1;
            acc += kHalfBandFloat[j] * (x[t - d] + x[t + d]);
        }
        // acc is built with the same weights that interpolate on the way up, so 0.5 averages the
        // centre sample with its interpolated counterpart.
        out[k] = 0.5f * (x[t] + acc);
    }
}

namespace {

// Overloads on the sample type let the RunStage template call one name for both formats.
void upKernel(const float* x, float* out, int n) { HalfBandUpFloat(x, out, n); }
void upKernel(const std::int16_t* x, std::int16_t* out, int n) { HalfBandUpInt16(x, out, n); }
void downKernel(const float* x, float* out, int n) { HalfBandDownFloat(x, out, n); }
void downKernel(const std::int16_t* x, std::int16_t* out, int n) { HalfBandDownInt16(x, out, n); }

}  // namespace

// The thresholds lie midway between the ratios 1/4, 1/2, 1, 2 and 4, so a truncated group rate
// still matches: 5512 against 22050 is just under 0.25 and selects Up4. An output block of 1024
// then needs 256 group frames.
void Resampler::ChooseMode(int groupRate, int outputRate, int outputBlockFrames, Mode* mode,
                           int* groupBlockFrames)
{
    const float ratio = static_cast<float>(groupRate) / static_cast<float>(outputRate);
    if (ratio < 0.375f) {
        *mode = Mode::Up4;
        *groupBlockFrames = outputBlockFrames >> 2;
    } else if (ratio < 0.75f) {
        *mode = Mode::Up2;
        *groupBlockFrames = outputBlockFrames >> 1;
    } else if (ratio < 1.5f) {
        *mode = Mode::None;
        *groupBlockFrames = outputBlockFrames;
    } else if (ratio < 3.0f) {
        *mode = Mode::Down2;
        *groupBlockFrames = outputBlockFrames * 2;
    } else {
        *mode = Mode::Down4;
        *groupBlockFrames = outputBlockFrames * 4;
    }
}

Resampler::Resampler(int groupRate, int outputRate, int planes, bool int16, int outputBlockFrames,
                     int* groupBlockFrames, HResult* result)
    : groupBlock_(outputBlockFrames),
      outputBlock_(outputBlockFrames),
      groupRate_(groupRate),
      outputRate_(outputRate),
      planes_(planes),
      int16_(int16),
      passThrough_(groupRate == outputRate)
{
    *result = kSOk;
    if (planes < 1 || planes > kMaxPlanes || outputBlockFrames <= 0 || groupRate <= 0 ||
        outputRate <= 0) {
        *result = kEInvalidArg;
        return;
    }
    if (!passThrough_) {
        ChooseMode(groupRate, outputRate, outputBlockFrames, &mode_, &groupBlock_);
        passThrough_ = mode_ == Mode::None;
    }
    *groupBlockFrames = groupBlock_;
    // Nothing is allocated when the rates match, as Process then hands back its input.
    if (passThrough_)
        return;
    const auto outputSamples = static_cast<std::size_t>(outputBlock_) * planes;
    // The longest stage input is the group block when going down, or half the output block in the
    // second Up4 stage, so the larger of the two blocks is enough.
    const auto workSamples = static_cast<std::size_t>(kHalfBandHistory + std::max(groupBlock_, outputBlock_));
    if (!output_.AllocSamples(outputSamples, int16) || !work_.AllocSamples(workSamples, int16))
        *result = kEOutOfMemory;
}

// The result is either the input pointer itself or the internal output buffer, which the next call
// overwrites. In Down4 mode the input is also used as working space, so its contents are lost.
HResult Resampler::Process(void* input, void** out)
{
    if (passThrough_) {
        *out = input;
        return kSOk;
    }
    if (int16_)
        ProcessPlanes(static_cast<std::int16_t*>(input), static_cast<std::int16_t*>(output_.data()));
    else
        ProcessPlanes(static_cast<float*>(input), static_cast<float*>(output_.data()));
    *out = output_.data();
    return kSOk;
}

template <typename T>
void Resampler::ProcessPlanes(T* input, T* output)
{
    for (int p = 0; p < planes_; ++p)
        RunStages(input + static_cast<std::size_t>(p) * groupBlock_,
                  output + static_cast<std::size_t>(p) * outputBlock_, p);
}

template <typename T>
void Resampler::RunStages(T* input, T* output, int plane)
{
    const int g = groupBlock_;
    switch (mode_) {
    case Mode::Up2:
        RunStage(input, output, g, 2 * g, true, plane, 0);
        break;
    case Mode::Up4:
        RunStage(input, output, g, 2 * g, true, plane, 0);
        // Works in place: 256 frames become 512 in output, then 1024. The stage number selects a
        // separate history, since the two stages see different signals.
        RunStage(output, output, 2 * g, 4 * g, true, plane, 1);
        break;
    case Mode::Down2:
        RunStage(input, output, g, g / 2, false, plane, 0);
        break;
    case Mode::Down4:
        // The intermediate goes back into input because output is too short for it: 4096 group
        // frames give 2048 here, while output holds 1024 per plane.
        RunStage(input, input, g, g / 2, false, plane, 0);
        RunStage(input, output, g / 2, g / 4, false, plane, 1);
        break;
    case Mode::None:
        break;
    }
}

template <typename T>
void Resampler::RunStage(const T* input, T* output, int inFrames, int outFrames, bool up, int plane,
                         int stage)
{
    T* work = static_cast<T*>(work_.data());
    T* history;
    if constexpr (std::is_same_v<T, float>)
        history = historyFloat_[plane][stage];
    else
        history = historyInt16_[plane][stage];
    // The input is copied behind the saved history before the kernel writes anything, which is
    // what allows input and output to be the same buffer.
    std::memcpy(work, history, kHalfBandHistory * sizeof(T));
    std::memcpy(work + kHalfBandHistory, input, static_cast<std::size_t>(inFrames) * sizeof(T));
    // work holds history plus inFrames samples, so its last kHalfBandHistory samples start at
    // inFrames. This also holds when a block is shorter than the history.
    std::memcpy(history, work + inFrames, kHalfBandHistory * sizeof(T));
    if (up)
        upKernel(work + kHalfBandHistory, output, outFrames);
    else
        downKernel(work + kHalfBandHistory, output, outFrames);
}

}  // namespace ambio
