// The float interpolator on 256-bit vectors, for processors that have them.
// AVX2 without FMA: a fused multiply-add would round differently from the
// other forms, which give the same samples.
#include <immintrin.h>

#include <cstdint>

#include "interpolation.h"
#include "sourceprocessor.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace ambio::avx2 {

namespace {

// Lanes 0 + 2 and 1 + 3 of x and of y in each half: x's, y's, x's, y's.
__m256 twos(__m256 x, __m256 y) { return _mm256_add_ps(_mm256_unpacklo_ps(x, y), _mm256_unpackhi_ps(x, y)); }

// Lanes 0 + 1 of x, of x + 1, of y and of y + 1 in each half.
__m256 quads(__m256 x, __m256 y)
{
    return _mm256_add_ps(_mm256_shuffle_ps(x, y, _MM_SHUFFLE(1, 0, 1, 0)), _mm256_shuffle_ps(x, y, _MM_SHUFFLE(3, 2, 3, 2)));
}

// Eight outputs per step. Lane k of an output's vector holds taps k and
// k + 8; two rounds of unpacks and adds over the eight outputs sum lanes
// 0-3 and 4-7 of each, in the order of the scalar form (horizontal adds
// would too, but cost more on some processors).
template <bool Clamp>
void interpolate(const InterpolationPositions& at, const float* work, int available, float* out, int n)
{
    const auto& kernel = InterpolationKernelFloat();
    InterpolationSteps steps(at);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 pairs[8];
        for (int j = 0; j < 8; ++j) {
            const std::int64_t position = steps.Next();
            const std::int64_t offset = InterpolationPositions::OffsetOf(position);
            const float* p = work + (Clamp ? ClampTapOffset(static_cast<int>(offset), available) : offset);
            const float* t = kernel[kInterpolationPhases - 1 - InterpolationPositions::PhaseOf(position)];
            pairs[j] = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(p), _mm256_loadu_ps(t)),
                                     _mm256_mul_ps(_mm256_loadu_ps(p + 8), _mm256_loadu_ps(t + 8)));
        }
        // Lanes: the low-half sums of outputs 0-3, then their high-half sums; the same for 4-7.
        const __m256 a = quads(twos(pairs[0], pairs[1]), twos(pairs[2], pairs[3]));
        const __m256 b = quads(twos(pairs[4], pairs[5]), twos(pairs[6], pairs[7]));
        _mm256_storeu_ps(out + i, _mm256_add_ps(_mm256_permute2f128_ps(a, b, 0x20),
                                                _mm256_permute2f128_ps(a, b, 0x31)));
    }
    if (i < n)
        scalar::InterpolateFrom(at, work, available, out, i, n);
}

}  // namespace

void InterpolateFloat(const float* work, int available, float* out, int n, float start, float end)
{
    if (n <= 0)
        return;
    const InterpolationPositions at(n, start, end);
    if (TapsStayInside(at, n, available))
        interpolate<false>(at, work, available, out, n);
    else
        interpolate<true>(at, work, available, out, n);
}

}  // namespace ambio::avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
