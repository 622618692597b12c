// Scalar twins of the 16-bit kernels: the reference the SIMD forms are held
// to, sample for sample.
#include "int16kernels.h"

#include "halfband.h"
#include "interpolation.h"

namespace ambio::scalar {

namespace {

// Scales, mixes, ramps, pans, resamples and packs blocks of 16-bit samples, one sample at a time.
// The gain kernels share two loops, one with a fixed gain and one whose gain moves from start to
// end, and a small functor decides whether a product is stored or added to the destination with
// saturation. No kernel keeps state between calls, so the half-band ones read their earlier input
// from in front of the pointer they are given.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    const std::int64_t q = a / b;
    // Integer division truncates toward zero, so an inexact negative quotient is lowered by one:
    // -5 / 4 gives -1 and becomes -2. Falling ramps depend on this rounding.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

void AddSaturateInt16(std::int16_t* sum, const std::int16_t* block, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        sum[i] = SaturateInt16(static_cast<std::int32_t>(sum[i]) + block[i]);
}

namespace {

// Where a gain kernel's product goes: stored, or mixed into a sum.
struct Store {
    void operator()(std::int16_t& d, std::int16_t v) const { d = v; }
};
struct Mix {
    void operator()(std::int16_t& d, std::int16_t v) const
    {
        d = SaturateInt16(static_cast<std::int32_t>(d) + v);
    }
};

template <typename Put>
void scale(const std::int16_t* src, std::int16_t* dst, std::int16_t gain, std::size_t n, Put put)
{
    for (std::size_t i = 0; i < n; ++i)
        put(dst[i], MulQ15(src[i], gain));
}

template <typename Put>
void ramp(const std::int16_t* src, std::int16_t* dst, std::int16_t start, std::int16_t end,
          std::size_t n, Put put)
{
    // A single sample takes the end gain; the span below would be 0 and could not be divided by.
    if (n == 1) {
        put(dst[0], MulQ15(src[0], end));
        return;
    }
    const auto span = static_cast<std::int64_t>(n) - 1;
    const std::int64_t delta = end - start;
    for (std::size_t i = 0; i < n; ++i) {
        // The first gain is start and the last is exactly end: from 10 to 0 over five samples the
        // span is 4 and the gains are 10, 7, 5, 2, 0.
        const auto gain = static_cast<std::int16_t>(
            start + floorDiv(delta * static_cast<std::int64_t>(i), span));
        put(dst[i], MulQ15(src[i], gain));
    }
}

}  // namespace

void ScaleInt16(const std::int16_t* src, std::int16_t* dst, std::int16_t gain, std::size_t n)
{
    scale(src, dst, gain, n, Store{});
}

void RampInt16(const std::int16_t* src, std::int16_t* dst, std::int16_t start, std::int16_t end,
               std::size_t n)
{
    ramp(src, dst, start, end, n, Store{});
}

void ScaleAddInt16(const std::int16_t* src, std::int16_t* sum, std::int16_t gain, std::size_t n)
{
    scale(src, sum, gain, n, Mix{});
}

void RampAddInt16(const std::int16_t* src, std::int16_t* sum, std::int16_t start,
                  std::int16_t end, std::size_t n)
{
    ramp(src, sum, start, end, n, Mix{});
}

void ShiftScaleInt16(const std::int16_t* src, std::int16_t* dst, std::int16_t gain, std::size_t n)
{
    // Nothing saturates here. The cast keeps the low 16 bits, so -32768 times -32768 shifts down
    // to 32768 and comes out as -32768.
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = static_cast<std::int16_t>((src[i] * gain) >> 15);
}

void PanAddInt16(const std::int16_t* src, std::int16_t* left, std::int16_t* right,
                 std::int16_t leftGain, std::int16_t rightGain, std::size_t n)
{
    ScaleAddInt16(src, left, leftGain, n);
    ScaleAddInt16(src, right, rightGain, n);
}

void HalfBandUpInt16(const std::int16_t* x, std::int16_t* out, int outFrames)
{
    // Pair m reads x[m - 15] to x[m], so 15 samples must lie in front of x. An odd outFrames
    // leaves its last slot unwritten.
    for (int m = 0; m < outFrames / 2; ++m) {
        std::int64_t sum = 0;
        for (int t = 0; t < 16; ++t)
            sum += static_cast<std::int32_t>(x[m - 15 + t]) * kHalfBandUpTaps.tap[t];
        out[2 * m] = SaturateInt16(sum >> 15);
        out[2 * m + 1] = x[m - 7];
    }
}

void HalfBandDownInt16(const std::int16_t* x, std::int16_t* out, int outFrames)
{
    for (int k = 0; k < outFrames; ++k) {
        const int t = 2 * k - 15;
        float acc = 0.0f;
        for (int j = 0; j < kHalfBandTaps; ++j) {
            const int d = 2 * j + 1;
            // The two samples are added as integers, and a float holds that sum exactly. The order
            // of the float additions affects rounding, so the vector form has to follow it.
            acc += kHalfBandFloat[j] * static_cast<float>(x[t - d] + x[t + d]);
        }
        out[k] = TruncateToInt16(0.5f * (static_cast<float>(x[t]) + acc));
    }
}

void InterpolateInt16(const std::int16_t* work, int available, std::int16_t* out, int n,
                      float start, float end)
{
    const auto& kernel = InterpolationKernelInt16();
    InterpolationWalk walk(n, start, end);
    for (int i = 0; i < n; ++i) {
        int offset, row;
        // Each call moves the walk on by one output, so it must run exactly once per i, in order.
        walk.Next(&offset, &row);
        const std::int16_t* p = work + ClampTapOffset(offset, available);
        std::int64_t sum = 0;
        for (int k = 0; k < kInterpolationTaps; ++k)
            sum += static_cast<std::int32_t>(p[k]) * kernel[row][k];
        out[i] = SaturateInt16(sum >> 15);
    }
}

void FoldStereoInt16(const std::int16_t* planar, std::int16_t* dst, int frames, std::int16_t gain)
{
    const std::int16_t* right = planar + frames;
    // Both products are added before the one shift, so their fractions count together: samples 1
    // and 1 at gain 16384 give 32768 >> 15 = 1, where separate shifts would give 0.
    for (int i = 0; i < frames; ++i)
        dst[i] = SaturateInt16((static_cast<std::int32_t>(planar[i]) * gain +
                                static_cast<std::int32_t>(right[i]) * gain) >> 15);
}

void WriteStereo16Int16(const std::int16_t* left, const std::int16_t* right, std::int16_t* out,
                        int frames)
{
    for (int i = 0; i < frames; ++i) {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
}

void WriteMono8Int16(const std::int16_t* mix, std::uint8_t* out, int frames)
{
    for (int i = 0; i < frames; ++i)
        out[i] = static_cast<std::uint8_t>((mix[i] >> 8) + 128);
}

void WriteStereo8Int16(const std::int16_t* left, const std::int16_t* right, std::uint8_t* out,
                       int frames)
{
    for (int i = 0; i < frames; ++i) {
        out[2 * i] = static_cast<std::uint8_t>((left[i] >> 8) + 128);
        out[2 * i + 1] = static_cast<std::uint8_t>((right[i] >> 8) + 128);
    }
}

}  // namespace ambio::scalar
