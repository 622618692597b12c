// The kernels of the engine's 16-bit path, each in two forms: the SIMD form
// the engine runs, and a plain scalar twin that gives the same samples. The
// twins let tests check the SIMD code and benchmarks weigh it.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace ambio {

inline std::int16_t SaturateInt16(std::int64_t v)
{
    return static_cast<std::int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// Float to 16 bits, toward zero, saturated; NaN becomes 0.
inline std::int16_t TruncateToInt16(float v)
{
    if (!(v == v))
        return 0;
    if (v >= 32767.0f)
        return 32767;
    if (v <= -32768.0f)
        return -32768;
    return static_cast<std::int16_t>(v);
}

// Float to 16 bits, to nearest (ties to even), saturated; NaN becomes 0.
inline std::int16_t RoundToInt16(float v)
{
    if (!(v == v))
        return 0;
    if (v >= 32767.0f)
        return 32767;
    if (v <= -32768.0f)
        return -32768;
    return static_cast<std::int16_t>(std::lrint(v));
}

// A gain as a Q15 factor. The Q15 form holds 0 to just under 1.0, so gains
// outside that range are held at its ends.
inline std::int16_t ToQ15(float gain)
{
    if (!(gain > 0.0f))
        return 0;
    if (gain >= 1.0f)
        return 32767;
    return static_cast<std::int16_t>(gain * 32767.0f);
}

// One product of the gain kernels: the high half of x * g, doubled with saturation.
inline std::int16_t MulQ15(std::int16_t x, std::int16_t g)
{
    const std::int32_t high = (static_cast<std::int32_t>(x) * g) >> 16;
    return SaturateInt16(2 * high);
}

// sum += block, saturating.
void AddSaturateInt16(std::int16_t* sum, const std::int16_t* block, std::size_t n);
// dst = (src x gain) >> 15 for a gain of 0 to 32767, exactly: the full
// product shifted, where ScaleInt16 keeps only its doubled high half.
void ShiftScaleInt16(const std::int16_t* src, std::int16_t* dst, std::int16_t gain, std::size_t n);
// dst = src scaled by a Q15 gain.
void ScaleInt16(const std::int16_t* src, std::int16_t* dst, std::int16_t gain, std::size_t n);
// dst = src times a Q15 gain running linearly from start (first sample) to
// end (last sample): gain i = start + floor((end - start) i / (n - 1)).
void RampInt16(const std::int16_t* src, std::int16_t* dst, std::int16_t start,
               std::int16_t end, std::size_t n);
// sum += src scaled by a Q15 gain (or ramped), saturating: the scale or ramp
// and the mix in one pass, with the samples of the two done one after the other.
void ScaleAddInt16(const std::int16_t* src, std::int16_t* sum, std::int16_t gain, std::size_t n);
void RampAddInt16(const std::int16_t* src, std::int16_t* sum, std::int16_t start,
                  std::int16_t end, std::size_t n);
// left += src scaled by leftGain and right += src scaled by rightGain: a mono
// block panned into two mix planes in one pass over it, the samples of two
// ScaleAddInt16. src lies apart from both sums.
void PanAddInt16(const std::int16_t* src, std::int16_t* left, std::int16_t* right,
                 std::int16_t leftGain, std::int16_t rightGain, std::size_t n);
// x points at the first new input sample; 15 older samples precede it.
// Writes outFrames samples (an even count), two per input sample.
void HalfBandUpInt16(const std::int16_t* x, std::int16_t* out, int outFrames);
// x points at the first new input sample; 30 older samples precede it.
// Writes outFrames samples, one per two input samples.
void HalfBandDownInt16(const std::int16_t* x, std::int16_t* out, int outFrames);
// 16-tap, 128-phase interpolation over work[0 .. available) with a step in
// 4.28 fixed point ramping from start to end over n outputs.
void InterpolateInt16(const std::int16_t* work, int available, std::int16_t* out, int n,
                      float start, float end);
// dst = saturate((left g + right g) >> 15); right starts frames after left.
void FoldStereoInt16(const std::int16_t* planar, std::int16_t* dst, int frames, std::int16_t gain);
// Interleaving writers of a 16-bit mix.
void WriteStereo16Int16(const std::int16_t* left, const std::int16_t* right, std::int16_t* out,
                        int frames);
void WriteMono8Int16(const std::int16_t* mix, std::uint8_t* out, int frames);
void WriteStereo8Int16(const std::int16_t* left, const std::int16_t* right, std::uint8_t* out,
                       int frames);

// The forms of the interpolator and the mixing scale by instruction set; the
// plain names run the one the vector form allows (vectorform.h).
namespace sse2 {
void ShiftScaleInt16(const std::int16_t* src, std::int16_t* dst, std::int16_t gain, std::size_t n);
void ScaleAddInt16(const std::int16_t* src, std::int16_t* sum, std::int16_t gain, std::size_t n);
void PanAddInt16(const std::int16_t* src, std::int16_t* left, std::int16_t* right,
                 std::int16_t leftGain, std::int16_t rightGain, std::size_t n);
void InterpolateInt16(const std::int16_t* work, int available, std::int16_t* out, int n,
                      float start, float end);
}  // namespace sse2
namespace avx2 {
void ShiftScaleInt16(const std::int16_t* src, std::int16_t* dst, std::int16_t gain, std::size_t n);
void ScaleAddInt16(const std::int16_t* src, std::int16_t* sum, std::int16_t gain, std::size_t n);
void PanAddInt16(const std::int16_t* src, std::int16_t* left, std::int16_t* right,
                 std::int16_t leftGain, std::int16_t rightGain, std::size_t n);
void InterpolateInt16(const std::int16_t* work, int available, std::int16_t* out, int n,
                      float start, float end);
}  // namespace avx2

namespace scalar {
void ShiftScaleInt16(const std::int16_t* src, std::int16_t* dst, std::int16_t gain, std::size_t n);
void AddSaturateInt16(std::int16_t* sum, const std::int16_t* block, std::size_t n);
void ScaleInt16(const std::int16_t* src, std::int16_t* dst, std::int16_t gain, std::size_t n);
void RampInt16(const std::int16_t* src, std::int16_t* dst, std::int16_t start,
               std::int16_t end, std::size_t n);
void ScaleAddInt16(const std::int16_t* src, std::int16_t* sum, std::int16_t gain, std::size_t n);
void RampAddInt16(const std::int16_t* src, std::int16_t* sum, std::int16_t start,
                  std::int16_t end, std::size_t n);
void PanAddInt16(const std::int16_t* src, std::int16_t* left, std::int16_t* right,
                 std::int16_t leftGain, std::int16_t rightGain, std::size_t n);
void HalfBandUpInt16(const std::int16_t* x, std::int16_t* out, int outFrames);
void HalfBandDownInt16(const std::int16_t* x, std::int16_t* out, int outFrames);
void InterpolateInt16(const std::int16_t* work, int available, std::int16_t* out, int n,
                      float start, float end);
void FoldStereoInt16(const std::int16_t* planar, std::int16_t* dst, int frames, std::int16_t gain);
void WriteStereo16Int16(const std::int16_t* left, const std::int16_t* right, std::int16_t* out,
                        int frames);
void WriteMono8Int16(const std::int16_t* mix, std::uint8_t* out, int frames);
void WriteStereo8Int16(const std::int16_t* left, const std::int16_t* right, std::uint8_t* out,
                       int frames);
}  // namespace scalar

}  // namespace ambio
