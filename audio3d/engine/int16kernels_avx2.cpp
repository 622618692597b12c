// The 16-bit interpolator on 256-bit vectors (AVX2, with BMI2's shifts), for
// processors that have them.
// Only the code below the target switch uses those instructions; the shared
// headers stay compiled for every processor.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "int16kernels.h"
#include "interpolation.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi2")
#endif

namespace ambio::avx2 {

namespace {

__m256i load(const std::int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// sum += the high halves of the products doubled, both saturating.
void mixScaled(std::int16_t* sum, __m256i high)
{
    auto* d = reinterpret_cast<__m256i*>(sum);
    _mm256_storeu_si256(d, _mm256_adds_epi16(_mm256_loadu_si256(d), _mm256_adds_epi16(high, high)));
}

// Lanes 0 + 2 and 1 + 3 of x and of y in each half: x's, y's, x's, y's.
__m256i twos(__m256i x, __m256i y) { return _mm256_add_epi32(_mm256_unpacklo_epi32(x, y), _mm256_unpackhi_epi32(x, y)); }

// Lanes 0 + 1 of x, of x + 1, of y and of y + 1 in each half.
__m256i quads(__m256i x, __m256i y) { return _mm256_add_epi32(_mm256_unpacklo_epi64(x, y), _mm256_unpackhi_epi64(x, y)); }

// Lane j of the results: the sums of the four low lanes (taps 0-7) and of
// the four high lanes (taps 8-15) of v[j]. Unpacks and adds rather than
// horizontal adds, which cost more on some processors.
void sumHalves(const __m256i* v, __m256i* low, __m256i* high)
{
    const __m256i a = quads(twos(v[0], v[1]), twos(v[2], v[3]));
    const __m256i b = quads(twos(v[4], v[5]), twos(v[6], v[7]));
    *low = _mm256_permute2x128_si256(a, b, 0x20);
    *high = _mm256_permute2x128_si256(a, b, 0x31);
}

// The largest sample magnitude for which every row's whole sum stays within
// 32 bits (27,685 with this kernel).
int plainSumLimit()
{
    static const int limit = [] {
        int most = 0;
        for (const auto& row : InterpolationKernelInt16()) {
            int sum = 0;
            for (std::int16_t tap : row)
                sum += std::abs(tap);
            most = std::max(most, sum);
        }
        return static_cast<int>(0x7FFFFFFF / most);
    }();
    return limit;
}

// Whether every sample of p[0 .. count) lies within +-limit.
bool samplesWithin(const std::int16_t* p, int count, int limit)
{
    __m256i most = _mm256_setzero_si256(), least = most;
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i v = load(p + i);
        most = _mm256_max_epi16(most, v);
        least = _mm256_min_epi16(least, v);
    }
    alignas(32) std::int16_t highs[16], lows[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(highs), most);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lows), least);
    int high = 0, low = 0;
    for (int k = 0; k < 16; ++k) {
        high = std::max<int>(high, highs[k]);
        low = std::min<int>(low, lows[k]);
    }
    for (; i < count; ++i) {
        high = std::max<int>(high, p[i]);
        low = std::min<int>(low, p[i]);
    }
    return high <= limit && low >= -limit;
}

// A position's first-tap offset is position >> offset, the byte offset of its
// row in the by-phase table (position >> row) & kRowBytesMask. The counts are
// held in registers so that each shift is one three-operand BMI2 instruction
// that leaves the position as it is (a constant count takes a copy first).
struct SplitShifts {
    std::int64_t offset = 28;
    std::int64_t row = 21 - 5;
    SplitShifts() { asm("" : "+r"(offset), "+r"(row)); }
};
constexpr std::int64_t kRowBytesMask = (kInterpolationPhases - 1) * kInterpolationTaps * sizeof(std::int16_t);
static_assert(kInterpolationTaps * sizeof(std::int16_t) == 32);

// Eight outputs per step, each one multiply-add over its 16 taps. The rows
// are read by phase, as the positions give it. Plain: every sample is within
// plainSumLimit(), so each whole sum fits 32 bits (summed in any order, its
// 32-bit wrap-around sum is exact); else the halves are summed apart.
template <bool Clamp, bool Plain>
void interpolate(const InterpolationPositions& at, const std::int16_t* work, int available,
                 std::int16_t* out, int n)
{
    const auto* rows = reinterpret_cast<const char*>(InterpolationKernelInt16ByPhase());
    const SplitShifts shifts;
    InterpolationSteps steps(at);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i products[8];
        for (int j = 0; j < 8; ++j) {
            const std::int64_t position = steps.Next();
            const std::int64_t offset = position >> shifts.offset;
            const std::int16_t* p = work + (Clamp ? ClampTapOffset(static_cast<int>(offset), available) : offset);
            const auto* row = reinterpret_cast<const std::int16_t*>(rows + ((position >> shifts.row) & kRowBytesMask));
            products[j] = _mm256_madd_epi16(load(p), load(row));
        }
        __m256i a, b;
        sumHalves(products, &a, &b);
        __m256i q;
        if (Plain) {
            q = _mm256_srai_epi32(_mm256_add_epi32(a, b), 15);
        } else {
            // A half row's taps sum below 2^16 in magnitude, so its sum stays
            // within 32 bits; the whole one may not. floor((a + b) / 2^15) =
            // floor(a / 2^15) + floor(b / 2^15) + a carry from the low 15 bits.
            const __m256i fraction = _mm256_set1_epi32(0x7FFF);
            const __m256i carry = _mm256_srli_epi32(
                _mm256_add_epi32(_mm256_and_si256(a, fraction), _mm256_and_si256(b, fraction)), 15);
            q = _mm256_add_epi32(_mm256_add_epi32(_mm256_srai_epi32(a, 15), _mm256_srai_epi32(b, 15)), carry);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1)));
    }
    const auto& kernel = InterpolationKernelInt16();
    for (; i < n; ++i) {
        int offset, row;
        at.At(i, &offset, &row);
        const std::int16_t* p = work + (Clamp ? ClampTapOffset(offset, available) : offset);
        std::int64_t sum = 0;
        for (int k = 0; k < kInterpolationTaps; ++k)
            sum += static_cast<std::int32_t>(p[k]) * kernel[row][k];
        out[i] = SaturateInt16(sum >> 15);
    }
}

}  // namespace

// As the 128-bit form: bits 15 to 30 of each product.
void ShiftScaleInt16(const std::int16_t* src, std::int16_t* dst, std::int16_t gain, std::size_t n)
{
    const __m256i g = _mm256_set1_epi16(gain);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i x = load(src + i);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                            _mm256_or_si256(_mm256_slli_epi16(_mm256_mulhi_epi16(x, g), 1),
                                            _mm256_srli_epi16(_mm256_mullo_epi16(x, g), 15)));
    }
    scalar::ShiftScaleInt16(src + i, dst + i, gain, n - i);
}

void ScaleAddInt16(const std::int16_t* src, std::int16_t* sum, std::int16_t gain, std::size_t n)
{
    const __m256i g = _mm256_set1_epi16(gain);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
        mixScaled(sum + i, _mm256_mulhi_epi16(load(src + i), g));
    scalar::ScaleAddInt16(src + i, sum + i, gain, n - i);
}

void PanAddInt16(const std::int16_t* src, std::int16_t* left, std::int16_t* right,
                 std::int16_t leftGain, std::int16_t rightGain, std::size_t n)
{
    const __m256i gl = _mm256_set1_epi16(leftGain), gr = _mm256_set1_epi16(rightGain);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i x = load(src + i);
        mixScaled(left + i, _mm256_mulhi_epi16(x, gl));
        mixScaled(right + i, _mm256_mulhi_epi16(x, gr));
    }
    scalar::PanAddInt16(src + i, left + i, right + i, leftGain, rightGain, n - i);
}

void InterpolateInt16(const std::int16_t* work, int available, std::int16_t* out, int n,
                      float start, float end)
{
    if (n <= 0)
        return;
    const InterpolationPositions at(n, start, end);
    const bool inside = TapsStayInside(at, n, available);
    if (samplesWithin(work, available, plainSumLimit()))
        (inside ? interpolate<false, true> : interpolate<true, true>)(at, work, available, out, n);
    else
        (inside ? interpolate<false, false> : interpolate<true, false>)(at, work, available, out, n);
}

}  // namespace ambio::avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
