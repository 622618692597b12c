// Pitch steps, resampling, channel spread and reverb send of one source.
#include "sourceprocessor.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "int16kernels.h"
#include "mixing.h"
#include "vectorform.h"

namespace ambio {

namespace {

constexpr int kHistory = kInterpolationHistory;
constexpr float kMinStep = 0.25f;
constexpr float kMaxStep = 4.0f;

// The limits of every step, the first one too: the buffers hold the frames
// of 4 x block frames at most. A negative or NaN step is the lowest.
float clampStep(float step) { return !(step >= kMinStep) ? kMinStep : std::min(step, kMaxStep); }

void holdResample(const float* input, int inFrames, float* out, int n, float start, float end)
{
    constexpr std::int64_t kOne = 100000000;  // decimal fixed point
    if (inFrames <= 0) {
        std::fill(out, out + n, 0.0f);
        return;
    }
    const auto inc = static_cast<std::int64_t>((end - start) / static_cast<float>(n) * 1e8f);
    auto step = static_cast<std::int64_t>(static_cast<double>(start) * 1e8);
    std::int64_t position = -kOne;
    for (int i = 0; i < n; ++i) {
        step += inc;
        position += step;
        const std::int64_t index = position < 0 ? 0 : position / kOne;
        out[i] = input[std::min<std::int64_t>(index, inFrames - 1)];
    }
}

// History of the last 17 input samples of a plane, continued by this input.
template <typename T>
void updateHistory(T* history, const T* input, int n)
{
    if (n >= kHistory) {
        std::memcpy(history, input + n - kHistory, kHistory * sizeof(T));
        return;
    }
    std::memmove(history, history + n, (kHistory - n) * sizeof(T));
    std::memcpy(history + kHistory - n, input, n * sizeof(T));
}

void interpolate(const float* work, int available, float* out, int n, float start, float end)
{
    InterpolateFloat(work, available, out, n, start, end);
}

void interpolate(const std::int16_t* work, int available, std::int16_t* out, int n, float start,
                 float end)
{
    InterpolateInt16(work, available, out, n, start, end);
}

}  // namespace

namespace {

// Channels beyond the planes, in place: plane p keeps channel p and every
// further channel is shared by all planes alike, each channel bringing the
// same share of power (on one plane: the sum / sqrt(channels)).
struct FoldGains {
    float own, shared;
    FoldGains(int channels, int planes)
        : own(std::sqrt(static_cast<float>(planes) / static_cast<float>(channels))),
          shared(1.0f / std::sqrt(static_cast<float>(channels)))
    {
    }
};

void foldChannels(float* planar, int channels, int planes, int frames)
{
    const FoldGains g(channels, planes);
    for (int p = 0; p < planes; ++p) {
        float* out = planar + static_cast<std::size_t>(p) * frames;
        for (int i = 0; i < frames; ++i)
            out[i] *= g.own;
        for (int c = planes; c < channels; ++c) {
            const float* in = planar + static_cast<std::size_t>(c) * frames;
            for (int i = 0; i < frames; ++i)
                out[i] += in[i] * g.shared;
        }
    }
}

void foldChannels(std::int16_t* planar, int channels, int planes, int frames)
{
    const FoldGains g(channels, planes);
    const std::int32_t own = ToQ15(g.own), shared = ToQ15(g.shared);
    for (int p = 0; p < planes; ++p) {
        std::int16_t* out = planar + static_cast<std::size_t>(p) * frames;
        for (int i = 0; i < frames; ++i) {
            std::int32_t sum = out[i] * own;
            for (int c = planes; c < channels; ++c)
                sum += planar[static_cast<std::size_t>(c) * frames + i] * shared;
            out[i] = SaturateInt16(sum >> 15);
        }
    }
}

}  // namespace

void FoldStereoFloat(const float* planar, float* destination, int frames, float gain)
{
    const float* right = planar + frames;
    for (int i = 0; i < frames; ++i)
        destination[i] = (planar[i] + right[i]) * gain;
}

namespace {

// Sum of the 16 products of one output: taps k and k + 8 paired, then pairs
// k and k + 2 of each four, then those. Every form of the interpolator sums
// in this order.
float interpolateOne(const float* p, const float* taps)
{
    float q[8];
    for (int k = 0; k < 8; ++k)
        q[k] = p[k] * taps[k] + p[k + 8] * taps[k + 8];
    return ((q[0] + q[2]) + (q[1] + q[3])) + ((q[4] + q[6]) + (q[5] + q[7]));
}

const float* clampedTaps(const float* work, int available, int offset)
{
    return work + ClampTapOffset(offset, available);
}

// Four outputs per step. Per output, lane k of two vectors holds the pairs
// of taps k, k + 8 and k + 4, k + 12; 4 x 4 transposes bring each pair to
// its output's lane, where they are summed in the scalar form's order. Runs
// whose taps all stay inside the buffer skip the clamp.
template <bool Clamp>
void interpolateFloat(const InterpolationPositions& at, const float* work, int available,
                      float* out, int n)
{
    const auto& kernel = InterpolationKernelFloat();
    constexpr int kStep = 4;
    int i = 0;
    for (; i + kStep <= n; i += kStep) {
        std::int64_t positions[kStep];
        at.Group<kStep>(i, positions);
        __m128 low[kStep], high[kStep];
        for (int j = 0; j < kStep; ++j) {
            int offset, row;
            InterpolationPositions::Split(positions[j], &offset, &row);
            const float* p = Clamp ? clampedTaps(work, available, offset) : work + offset;
            const float* t = kernel[row];
            auto product = [&](int k) { return _mm_mul_ps(_mm_loadu_ps(p + k), _mm_loadu_ps(t + k)); };
            low[j] = _mm_add_ps(product(0), product(8));
            high[j] = _mm_add_ps(product(4), product(12));
        }
        _MM_TRANSPOSE4_PS(low[0], low[1], low[2], low[3]);
        _MM_TRANSPOSE4_PS(high[0], high[1], high[2], high[3]);
        const __m128 a = _mm_add_ps(_mm_add_ps(low[0], low[2]), _mm_add_ps(low[1], low[3]));
        const __m128 b = _mm_add_ps(_mm_add_ps(high[0], high[2]), _mm_add_ps(high[1], high[3]));
        _mm_storeu_ps(out + i, _mm_add_ps(a, b));
    }
    if (i < n)
        scalar::InterpolateFrom(at, work, available, out, i, n);
}

}  // namespace

namespace sse2 {

void InterpolateFloat(const float* work, int available, float* out, int n, float start, float end)
{
    if (n <= 0)
        return;
    const InterpolationPositions at(n, start, end);
    if (TapsStayInside(at, n, available))
        interpolateFloat<false>(at, work, available, out, n);
    else
        interpolateFloat<true>(at, work, available, out, n);
}

}  // namespace sse2

void InterpolateFloat(const float* work, int available, float* out, int n, float start, float end)
{
    if (vdxWideVectors(false))
        avx2::InterpolateFloat(work, available, out, n, start, end);
    else
        sse2::InterpolateFloat(work, available, out, n, start, end);
}

namespace scalar {

void InterpolateFrom(const InterpolationPositions& at, const float* work, int available, float* out,
                     int from, int n)
{
    const auto& kernel = InterpolationKernelFloat();
    for (int i = from; i < n; ++i) {
        int offset, row;
        at.At(i, &offset, &row);
        out[i] = interpolateOne(clampedTaps(work, available, offset), kernel[row]);
    }
}

void InterpolateFloat(const float* work, int available, float* out, int n, float start, float end)
{
    const auto& kernel = InterpolationKernelFloat();
    InterpolationWalk walk(n, start, end);
    for (int i = 0; i < n; ++i) {
        int offset, row;
        walk.Next(&offset, &row);
        out[i] = interpolateOne(clampedTaps(work, available, offset), kernel[row]);
    }
}

}  // namespace scalar

void HoldResampleRising(const float* input, int inFrames, float* out, int n, float start, float end)
{
    holdResample(input, inFrames, out, n, start, end);
}

void HoldResampleFalling(const float* input, int inFrames, float* out, int n, float start, float end)
{
    holdResample(input, inFrames, out, n, start, end);
}

SourceProcessor::SourceProcessor(int sourceRate, int blockFrames, int channels, int planes,
                                 float baseRatio, bool noDoppler, bool int16, HResult* result,
                                 int level3d)
    : int16_(int16),
      blockFrames_(blockFrames),
      channels_(channels),
      planes_(planes),
      rampSum_(static_cast<double>(blockFrames) * (blockFrames + 1.0) / 2.0),
      baseRatio_(baseRatio),
      currentStep_(clampStep(baseRatio)),
      previousStep_(clampStep(baseRatio)),
      blockTime_(sourceRate > 0 ? static_cast<float>(blockFrames) / static_cast<float>(sourceRate) : 0.0f),
      noDoppler_(noDoppler),
      level3d_(level3d)
{
    *result = kSOk;
    if (blockFrames <= kHistory || channels < 1 || (planes != 1 && planes != 2 && planes != 4) ||
        sourceRate <= 0) {
        *result = kEInvalidArg;
        return;
    }
    const auto b = static_cast<std::size_t>(blockFrames);
    if (!output_.AllocSamples(b * planes, int16) || !send_.AllocSamples(b, int16) ||
        !history_.AllocSamples(kHistory * kMaxChannels, int16) ||
        !work_.AllocSamples(4 * b + kHistory, int16))
        *result = kEOutOfMemory;
}

HResult SourceProcessor::ComputePitchStep(float delay, float pitch, int* inputFrames)
{
    currentDelay_ = delay;
    if (previousDelay_ == -1.0f)
        previousDelay_ = delay;
    const float doppler = noDoppler_ ? 1.0f : (previousDelay_ - delay + blockTime_) / blockTime_;
    const float target = clampStep(baseRatio_ * doppler * pitch);
    if (previousStep_ > 0.99f && previousStep_ < 1.01f)
        previousStep_ = 1.0f;
    const double b = blockFrames_;
    const auto frames = static_cast<int>(previousStep_ * b + (target - previousStep_) / b * rampSum_);
    currentStep_ = static_cast<float>(previousStep_ + (frames - previousStep_ * b) * b / rampSum_);
    inputFrames_ = frames;
    *inputFrames = frames;
    return kSOk;
}

namespace {

// At unity the interpolator reads its phase-0 row, centred on the sample 9
// behind the newest (tap 7 past 17 history samples, one step on). The copy
// takes that delay and that row's gain on a steady signal, so that a source
// starting or stopping to move neither slips a sample nor steps in level.
constexpr int kUnityDelay = 9;

const auto& unityRowFloat() { return InterpolationKernelFloat()[kInterpolationPhases - 1]; }
const auto& unityRowInt16() { return InterpolationKernelInt16()[kInterpolationPhases - 1]; }

float unityGain(const float*)
{
    static const float gain = [] {
        float sum = 0.0f;
        for (float tap : unityRowFloat())
            sum += tap;
        return sum;
    }();
    return gain;
}

// The row's taps summed: the interpolator's sum for a constant input, before its shift.
std::int32_t unityGain(const std::int16_t*)
{
    static const std::int32_t gain = [] {
        std::int32_t sum = 0;
        for (std::int16_t tap : unityRowInt16())
            sum += tap;
        return sum;
    }();
    return gain;
}

void scaleRun(const float* in, float* out, int n)
{
    const float gain = unityGain(in);
    for (int i = 0; i < n; ++i)
        out[i] = in[i] * gain;
}

// As the interpolator stores: the 32-bit sum shifted by 15. The row's gain is
// below 1.0, so nothing leaves the 16-bit range.
void scaleRun(const std::int16_t* in, std::int16_t* out, int n)
{
    ShiftScaleInt16(in, out, static_cast<std::int16_t>(unityGain(in)), static_cast<std::size_t>(std::max(n, 0)));
}

}  // namespace

template <typename T>
void SourceProcessor::delayedCopy(const T* history, const T* input, T* out) const
{
    scaleRun(history + kHistory - kUnityDelay, out, kUnityDelay);
    scaleRun(input, out + kUnityDelay, blockFrames_ - kUnityDelay);
}

bool SourceScratch::Reserve(int blockFrames, int planes, bool int16)
{
    const std::size_t size = int16 ? sizeof(std::int16_t) : sizeof(float);
    const auto b = static_cast<std::size_t>(blockFrames);
    // Sources already set up keep the old blocks unless the larger ones can be had.
    auto reserve = [size, int16](SampleBuffer& buffer, std::size_t count) {
        if (buffer.size() >= count * size)
            return true;
        SampleBuffer grown;
        if (!grown.AllocSamples(count, int16))
            return false;
        buffer.Swap(grown);
        return true;
    };
    return reserve(work, 4 * b + kHistory) && reserve(output, b * static_cast<std::size_t>(planes));
}

bool SourceProcessor::interpolates() const { return int16_ || level3d_ == 2; }

void* SourceProcessor::PullBuffer()
{
    if (channels_ != 1 || !interpolates())
        return nullptr;
    const std::size_t size = int16_ ? sizeof(std::int16_t) : sizeof(float);
    auto* at = static_cast<char*>(work());
    // The shared work takes this source's history in front of its frames.
    if (scratch_)
        std::memcpy(at, history_.data(), kHistory * size);
    return at + kHistory * size;
}

void SourceProcessor::Resample(const void* inputPlane, void* outputPlane, int inputFrames,
                               int outputFrames, float startStep, float endStep, int plane)
{
    const bool unity = startStep == 1.0f && endStep == 1.0f;
    if (!interpolates()) {
        const auto* in = static_cast<const float*>(inputPlane);
        auto* out = static_cast<float*>(outputPlane);
        if (unity)
            std::memcpy(out, in, std::min(inputFrames, outputFrames) * sizeof(float));
        else if (endStep >= startStep)
            HoldResampleRising(in, inputFrames, out, outputFrames, startStep, endStep);
        else
            HoldResampleFalling(in, inputFrames, out, outputFrames, startStep, endStep);
        return;
    }
    auto run = [&](auto* typed) {
        using T = std::remove_pointer_t<decltype(typed)>;
        const auto* in = static_cast<const T*>(inputPlane);
        auto* out = static_cast<T*>(outputPlane);
        T* work = static_cast<T*>(this->work());
        // Frames pulled into the work buffer already follow their history there.
        const bool pulledInPlace = in == work + kHistory;
        T* ownHistory = static_cast<T*>(history_.data()) + kHistory * plane;
        T* history = pulledInPlace ? work : ownHistory;
        if (unity) {
            delayedCopy(history, in, out);
        } else {
            if (!pulledInPlace) {
                std::memcpy(work, history, kHistory * sizeof(T));
                std::memcpy(work + kHistory, in, inputFrames * sizeof(T));
            }
            interpolate(work, kHistory + inputFrames, out, outputFrames, startStep, endStep);
        }
        if (pulledInPlace && scratch_)
            std::memcpy(ownHistory, work + inputFrames, kHistory * sizeof(T));
        else if (pulledInPlace)
            std::memmove(work, work + inputFrames, kHistory * sizeof(T));
        else
            updateHistory(history, in, inputFrames);
    };
    if (int16_)
        run(static_cast<std::int16_t*>(nullptr));
    else
        run(static_cast<float*>(nullptr));
}

template <typename T>
void SourceProcessor::processPlanes(T* input, T* output)
{
    const int n = inputFrames_;
    const auto b = static_cast<std::size_t>(blockFrames_);
    if (channels_ == 2 && planes_ == 1) {
        if constexpr (std::is_same_v<T, float>)
            FoldStereoFloat(input, input, n, kSqrtHalf);
        else
            FoldStereoInt16(input, input, n, ToQ15(kSqrtHalf));
    } else if (channels_ > planes_) {
        foldChannels(input, channels_, planes_, n);
    }
    const int resampled = std::min(channels_, planes_);
    for (int i = 0; i < resampled; ++i)
        Resample(input + static_cast<std::size_t>(i) * n, output + i * b, n, blockFrames_,
                 previousStep_, currentStep_, i);
    for (int p = resampled; p < planes_; ++p) {
        if (channels_ == 1 && !spread_)
            break;
        if (channels_ == 1)
            std::memcpy(output + p * b, output, b * sizeof(T));
        else
            std::memset(output + p * b, 0, b * sizeof(T));
    }
}

HResult SourceProcessor::Process(void* input, void** outBlock, void** sendBlock, float intensity,
                                 bool transient)
{
    void* output = transient && scratch_ ? scratch_->output.data() : output_.data();
    if (int16_)
        processPlanes(static_cast<std::int16_t*>(input), static_cast<std::int16_t*>(output));
    else
        processPlanes(static_cast<float*>(input), static_cast<float*>(output));
    *outBlock = output;
    if (sendBlock) {
        const auto b = static_cast<std::size_t>(blockFrames_);
        if (std::min(channels_, planes_) == 1) {
            ApplyGain(output, send_.data(), lastIntensity_, intensity, b, int16_);
        } else if (int16_) {
            FoldStereoInt16(static_cast<const std::int16_t*>(output),
                            static_cast<std::int16_t*>(send_.data()), blockFrames_,
                            ToQ15(intensity * kSqrtHalf));
        } else {
            FoldStereoFloat(static_cast<const float*>(output),
                            static_cast<float*>(send_.data()), blockFrames_, intensity * kSqrtHalf);
        }
        *sendBlock = send_.data();
    }
    previousStep_ = currentStep_;
    previousDelay_ = currentDelay_;
    lastIntensity_ = intensity;
    return kSOk;
}

}  // namespace ambio
