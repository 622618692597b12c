// SIMD forms of the 16-bit kernels (SSE2). Each gives exactly the samples of
// its scalar twin; runs that are not a whole number of vectors finish there.
#include <emmintrin.h>

#include "halfband.h"
#include "int16kernels.h"
#include "interpolation.h"
#include "vectorform.h"

namespace ambio {

namespace {

// Runs the 16-bit kernels on 128-bit vectors, eight samples at a time in most loops, and finishes
// the remainder with scalar arithmetic that gives the same samples. Loads and stores accept
// unaligned pointers. Some entry points ask at run time whether to use wider vectors and pass the
// call to the avx2 or the sse2 form; the others go straight to the code here. Sums that may not
// fit a 32-bit lane are carried as halves and low bits, and saturating packs bring the results
// back to 16 bits.
__m128i load(const std::int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::int32_t horizontalSum(__m128i v)
{
    // Swapping the 64-bit halves and then the neighbours folds four lanes into one: 1, 2, 3, 4
    // becomes 4, 6, 4, 6 and then 10 in every lane.
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
    return _mm_cvtsi128_si32(v);
}

// Lane j of the result: the sum of the four lanes of v[j].
__m128i sumLanes(const __m128i* v)
{
    // Each unpack pair is a partial transpose: a holds lanes 0 + 2 of v[0] and of v[1], then lanes
    // 1 + 3 of both. The 64-bit unpacks below bring the matching partial sums together.
    const __m128i a = _mm_add_epi32(_mm_unpacklo_epi32(v[0], v[1]), _mm_unpackhi_epi32(v[0], v[1]));
    const __m128i b = _mm_add_epi32(_mm_unpacklo_epi32(v[2], v[3]), _mm_unpackhi_epi32(v[2], v[3]));
    return _mm_add_epi32(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
}

// Sums of 32-bit pair products can pass the 32-bit range although the final
// sample is saturated anyway. Halves and low bits are summed apart, which
// gives floor(sum / 2^15) exactly: (sum(v >> 1) + (sum(v & 1) >> 1)) >> 14.
struct Q15Accumulator {
    __m128i half = _mm_setzero_si128();
    __m128i low = _mm_setzero_si128();

    // Each product v is split as 2 * (v >> 1) + (v & 1), which also holds for negative v because
    // the shift is arithmetic.
    void add(__m128i products)
    {
        half = _mm_add_epi32(half, _mm_srai_epi32(products, 1));
        low = _mm_add_epi32(low, _mm_and_si128(products, _mm_set1_epi32(1)));
    }
    __m128i shifted() const
    {
        // Products 32767 and 1 give halves 16383 + 0 and low bits 1 + 1, so (16383 + 1) >> 14 = 1,
        // the same as 32768 >> 15. Without the low bits the result would be 0.
        return _mm_srai_epi32(_mm_add_epi32(half, _mm_srli_epi32(low, 1)), 14);
    }
};

__m128i tapPair(std::int16_t a, std::int16_t b)
{
    // The casts to unsigned keep a negative a from spreading its sign bits over b in the upper
    // half. Multiply-add then pairs a with the even and b with the odd 16-bit lanes.
    return _mm_set1_epi32(static_cast<std::int32_t>(static_cast<std::uint16_t>(a)) |
                          (static_cast<std::int32_t>(static_cast<std::uint16_t>(b)) << 16));
}

// Lanes 0, 2, 4, 6 of eight 16-bit samples, sign-extended to 32 bits.
__m128i evenLanes(const std::int16_t* p)
{
    // The left shift pushes the odd lane out and the arithmetic right shift restores the sign. All
    // eight samples are loaded, so p[7] must be readable although it is dropped.
    return _mm_srai_epi32(_mm_slli_epi32(load(p), 16), 16);
}

}  // namespace

void AddSaturateInt16(std::int16_t* sum, const std::int16_t* block, std::size_t n)
{
    std::size_t i = 0;
    // The bound is written i + 8 <= n because n is unsigned, and n - 8 would wrap for short runs.
    for (; i + 8 <= n; i += 8)
        store(sum + i, _mm_adds_epi16(load(sum + i), load(block + i)));
    scalar::AddSaturateInt16(sum + i, block + i, n - i);
}

namespace {

// Where eight products of a gain kernel go: stored, or mixed into a sum.
struct Store {
    // Tells the loops below which scalar form matches this functor, so the remainder is stored or
    // mixed just as the vectors were.
    static constexpr bool kMixes = false;
    void operator()(std::int16_t* d, __m128i v) const { store(d, v); }
};
struct Mix {
    static constexpr bool kMixes = true;
    void operator()(std::int16_t* d, __m128i v) const { store(d, _mm_adds_epi16(load(d), v)); }
};

template <typename Put>
void scale(const std::int16_t* src, std::int16_t* dst, std::int16_t gain, std::size_t n, Put put)
{
    const __m128i g = _mm_set1_epi16(gain);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // The high half of the product is floor(product / 65536); doubling it gives a Q15 result
        // whose lowest bit is lost. For -32768 times -32768 the high half is 16384, and the
        // saturating add turns the double into 32767 rather than a negative sample.
        const __m128i p = _mm_mulhi_epi16(load(src + i), g);
        put(dst + i, _mm_adds_epi16(p, p));
    }
    if (Put::kMixes)
        scalar::ScaleAddInt16(src + i, dst + i, gain, n - i);
    else
        scalar::ScaleInt16(src + i, dst + i, gain, n - i);
}

// The per-sample gain advances by a quotient and a remainder carried per lane,
// eight samples at a time (a line drawn with integer steps).
template <typename Put>
void ramp(const std::int16_t* src, std::int16_t* dst, std::int16_t start, std::int16_t end,
          std::size_t n, Put put)
{
    // The upper limit keeps the lane arithmetic in 32 bits: a remainder and its step are each
    // below span, so their sum stays under 2^31. The lower one also keeps span from being 0.
    if (n < 16 || n > (std::size_t{1} << 30)) {
        if (Put::kMixes)
            scalar::RampAddInt16(src, dst, start, end, n);
        else
            scalar::RampInt16(src, dst, start, end, n);
        return;
    }
    const auto span = static_cast<std::int64_t>(n) - 1;
    const std::int64_t delta = end - start;
    alignas(16) std::int32_t gain[8];
    alignas(16) std::int32_t rest[8];
    // Each lane starts with the exact quotient and remainder of delta * lane / span. The floor
    // keeps the remainder in 0 to span - 1 even when the gain falls.
    for (int lane = 0; lane < 8; ++lane) {
        const std::int64_t q = floorDiv(delta * lane, span);
        gain[lane] = static_cast<std::int32_t>(start + q);
        rest[lane] = static_cast<std::int32_t>(delta * lane - q * span);
    }
    const std::int64_t q8 = floorDiv(8 * delta, span);
    const __m128i stepQ = _mm_set1_epi32(static_cast<std::int32_t>(q8));
    const __m128i stepR = _mm_set1_epi32(static_cast<std::int32_t>(8 * delta - q8 * span));
    const __m128i spanV = _mm_set1_epi32(static_cast<std::int32_t>(span));
    const __m128i spanLess1 = _mm_set1_epi32(static_cast<std::int32_t>(span - 1));
    __m128i g[2] = {_mm_load_si128(reinterpret_cast<const __m128i*>(gain)),
                    _mm_load_si128(reinterpret_cast<const __m128i*>(gain + 4))};
    __m128i r[2] = {_mm_load_si128(reinterpret_cast<const __m128i*>(rest)),
                    _mm_load_si128(reinterpret_cast<const __m128i*>(rest + 4))};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // The gains lie between start and end, so the pack does not alter them.
        const __m128i p = _mm_mulhi_epi16(load(src + i), _mm_packs_epi32(g[0], g[1]));
        put(dst + i, _mm_adds_epi16(p, p));
        for (int h = 0; h < 2; ++h) {
            g[h] = _mm_add_epi32(g[h], stepQ);
            r[h] = _mm_add_epi32(r[h], stepR);
            // Two remainders below span add up to less than twice span, so one carry is enough.
            // The mask is -1 where it applies, and subtracting it adds 1 to the gain. With delta
            // 10 and span 24, lane 2 goes from gain 0, rest 20 by step 3, rest 8 to 3 and 28,
            // corrected to 4 and 4, which is 100 / 24 for sample 10.
            const __m128i carry = _mm_cmpgt_epi32(r[h], spanLess1);
            g[h] = _mm_sub_epi32(g[h], carry);
            r[h] = _mm_sub_epi32(r[h], _mm_and_si128(carry, spanV));
        }
    }
    // The remainder computes its gains from the position in the whole run. Calling the scalar ramp
    // on the last samples would start a new ramp there.
    for (; i < n; ++i) {
        const auto gi = static_cast<std::int16_t>(
            start + floorDiv(delta * static_cast<std::int64_t>(i), span));
        const std::int16_t v = MulQ15(src[i], gi);
        dst[i] = Put::kMixes ? SaturateInt16(static_cast<std::int32_t>(dst[i]) + v) : v;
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

namespace sse2 {

// Bits 15 to 30 of each product: the high product's low 15 bits and the low
// product's top bit.
void ShiftScaleInt16(const std::int16_t* src, std::int16_t* dst, std::int16_t gain, std::size_t n)
{
    const __m128i g = _mm_set1_epi16(gain);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i x = load(src + i);
        // A product of 3 and 16384 is 49152: its high half is 0 and the top bit of its low half is
        // 1, so the result is 1. The plain shift wraps like the scalar cast and does not saturate.
        store(dst + i, _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(x, g), 1), _mm_srli_epi16(_mm_mullo_epi16(x, g), 15)));
    }
    scalar::ShiftScaleInt16(src + i, dst + i, gain, n - i);
}

void ScaleAddInt16(const std::int16_t* src, std::int16_t* sum, std::int16_t gain, std::size_t n)
{
    scale(src, sum, gain, n, Mix{});
}

void PanAddInt16(const std::int16_t* src, std::int16_t* left, std::int16_t* right,
                 std::int16_t leftGain, std::int16_t rightGain, std::size_t n)
{
    const __m128i gl = _mm_set1_epi16(leftGain), gr = _mm_set1_epi16(rightGain);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // One load of the source serves both channels.
        const __m128i x = load(src + i);
        const __m128i l = _mm_mulhi_epi16(x, gl), r = _mm_mulhi_epi16(x, gr);
        Mix{}(left + i, _mm_adds_epi16(l, l));
        Mix{}(right + i, _mm_adds_epi16(r, r));
    }
    scalar::PanAddInt16(src + i, left + i, right + i, leftGain, rightGain, n - i);
}

}  // namespace sse2

void ScaleAddInt16(const std::int16_t* src, std::int16_t* sum, std::int16_t gain, std::size_t n)
{
    // The two forms must give identical samples, since which one runs depends on this check.
    if (vdxWideVectors(false))
        avx2::ScaleAddInt16(src, sum, gain, n);
    else
        sse2::ScaleAddInt16(src, sum, gain, n);
}

void ShiftScaleInt16(const std::int16_t* src, std::int16_t* dst, std::int16_t gain, std::size_t n)
{
    if (vdxWideVectors(false))
        avx2::ShiftScaleInt16(src, dst, gain, n);
    else
        sse2::ShiftScaleInt16(src, dst, gain, n);
}

void PanAddInt16(const std::int16_t* src, std::int16_t* left, std::int16_t* right,
                 std::int16_t leftGain, std::int16_t rightGain, std::size_t n)
{
    if (vdxWideVectors(false))
        avx2::PanAddInt16(src, left, right, leftGain, rightGain, n);
    else
        sse2::PanAddInt16(src, left, right, leftGain, rightGain, n);
}

void RampAddInt16(const std::int16_t* src, std::int16_t* sum, std::int16_t start,
                  std::int16_t end, std::size_t n)
{
    // There is no check for wider vectors here; the shared ramp handles the call, including its
    // scalar fallback.
    ramp(src, sum, start, end, n, Mix{});
}

// Eight midpoints at a time: tap pairs (t, t + 1) meet in one multiply-add.
void HalfBandUpInt16(const std::int16_t* x, std::int16_t* out, int outFrames)
{
    const int inputs = outFrames / 2;
    int m = 0;
    for (; m + 8 <= inputs; m += 8) {
        Q15Accumulator lo, hi;
        for (int t = 0; t < 16; t += 2) {
            // Lane j of a and b holds two neighbouring samples in the window of output m + j.
            // Interleaving them puts each output's pair in one 32-bit lane, the first four outputs
            // in lo and the other four in hi.
            const __m128i a = load(x + m - 15 + t);
            const __m128i b = load(x + m - 14 + t);
            const __m128i taps = tapPair(kHalfBandUpTaps.tap[t], kHalfBandUpTaps.tap[t + 1]);
            lo.add(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), taps));
            hi.add(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), taps));
        }
        const __m128i mid = _mm_packs_epi32(lo.shifted(), hi.shifted());
        const __m128i copy = load(x + m - 7);
        // Filtered midpoints go to the even output slots and the delayed input samples to the odd
        // ones.
        store(out + 2 * m, _mm_unpacklo_epi16(mid, copy));
        store(out + 2 * m + 8, _mm_unpackhi_epi16(mid, copy));
    }
    scalar::HalfBandUpInt16(x + m, out + 2 * m, outFrames - 2 * m);
}

// Four outputs at a time in single precision, in the scalar twin's order.
void HalfBandDownInt16(const std::int16_t* x, std::int16_t* out, int outFrames)
{
    int k = 0;
    for (; k + 8 <= outFrames; k += 8) {
        __m128 result[2];
        for (int h = 0; h < 2; ++h) {
            // This is the centre sample of the first of four outputs. The next centres lie two
            // samples apart, which is why evenLanes can gather all four.
            const int t = 2 * (k + 4 * h) - 15;
            __m128 acc = _mm_setzero_ps();
            for (int j = 0; j < kHalfBandTaps; ++j) {
                const int d = 2 * j + 1;
                const __m128i pair = _mm_add_epi32(evenLanes(x + t - d), evenLanes(x + t + d));
                acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(kHalfBandFloat[j]),
                                                 _mm_cvtepi32_ps(pair)));
            }
            __m128 v = _mm_mul_ps(_mm_set1_ps(0.5f),
                                  _mm_add_ps(_mm_cvtepi32_ps(evenLanes(x + t)), acc));
            // The clamp has to come before the conversion, which turns any float beyond the 32-bit
            // range into the most negative integer. After it, truncation toward zero leaves values
            // that the pack passes unchanged.
            v = _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
            result[h] = v;
        }
        store(out + k, _mm_packs_epi32(_mm_cvttps_epi32(result[0]), _mm_cvttps_epi32(result[1])));
    }
    // Each output consumes two inputs, so x advances twice as far as out.
    scalar::HalfBandDownInt16(x + 2 * k, out + k, outFrames - k);
}

// Four outputs per step: each output's two multiply-adds are split into
// halves and low bits as Q15Accumulator does, and the four outputs' lanes are
// summed together by transposing adds. Runs whose taps all stay inside the
// buffer skip the clamp.
template <bool Clamp>
void interpolateInt16(const InterpolationPositions& at, const std::int16_t* work, int available,
                      std::int16_t* out, int n)
{
    const auto& kernel = InterpolationKernelInt16();
    const __m128i one = _mm_set1_epi32(1);
    auto products = [&](std::int64_t position, __m128i* half, __m128i* low) {
        int offset, row;
        InterpolationPositions::Split(position, &offset, &row);
        // Without Clamp the offset is used as it stands, so the caller must have checked the run
        // first. With it, available has to be at least 16.
        const std::int16_t* p = work + (Clamp ? ClampTapOffset(offset, available) : offset);
        const __m128i a = _mm_madd_epi16(load(p), load(kernel[row]));
        const __m128i b = _mm_madd_epi16(load(p + 8), load(kernel[row] + 8));
        *half = _mm_add_epi32(_mm_srai_epi32(a, 1), _mm_srai_epi32(b, 1));
        *low = _mm_add_epi32(_mm_and_si128(a, one), _mm_and_si128(b, one));
    };
    // floor((half + low / 2) / 2^14) without leaving 32 bits, then saturated.
    auto finish = [](__m128i half, __m128i low) {
        // Adding low / 2 straight to half could overflow, so only the lowest 14 bits of half take
        // part in that sum. With half 16383 and low 2, half >> 14 is 0 and the rest is 16384 >> 14
        // = 1, which gives 1.
        const __m128i rest = _mm_add_epi32(_mm_and_si128(half, _mm_set1_epi32(0x3FFF)),
                                           _mm_srli_epi32(low, 1));
        const __m128i q = _mm_add_epi32(_mm_srai_epi32(half, 14), _mm_srai_epi32(rest, 14));
        return _mm_packs_epi32(q, q);
    };
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        std::int64_t positions[4];
        at.Group<4>(i, positions);
        __m128i half[4], low[4];
        for (int j = 0; j < 4; ++j)
            products(positions[j], &half[j], &low[j]);
        // Only the low eight bytes are written, which is exactly the four samples of this step.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i),
                         finish(sumLanes(half), sumLanes(low)));
    }
    // The last one to three outputs use the same products and rounding. The sums are spread to all
    // lanes only to fit finish, and the cast keeps the first packed sample.
    for (; i < n; ++i) {
        __m128i half, low;
        products(at.PositionAt(i), &half, &low);
        out[i] = static_cast<std::int16_t>(_mm_cvtsi128_si32(
            finish(_mm_set1_epi32(horizontalSum(half)), _mm_set1_epi32(horizontalSum(low)))));
    }
}

namespace sse2 {

void InterpolateInt16(const std::int16_t* work, int available, std::int16_t* out, int n,
                      float start, float end)
{
    // The step increment divides by n, and the range check looks at output n - 1, so an empty run
    // must leave before both.
    if (n <= 0)
        return;
    const InterpolationPositions at(n, start, end);
    // One check of the first and last output covers the whole run and picks the loop, so the
    // common path needs no clamp per output.
    if (TapsStayInside(at, n, available))
        interpolateInt16<false>(at, work, available, out, n);
    else
        interpolateInt16<true>(at, work, available, out, n);
}

}  // namespace sse2

void InterpolateInt16(const std::int16_t* work, int available, std::int16_t* out, int n,
                      float start, float end)
{
    if (vdxWideVectors(false))
        avx2::InterpolateInt16(work, available, out, n, start, end);
    else
        sse2::InterpolateInt16(work, available, out, n, start, end);
}

void FoldStereoInt16(const std::int16_t* planar, std::int16_t* dst, int frames, std::int16_t gain)
{
    const std::int16_t* right = planar + frames;
    // With the same gain in both halves, multiply-add on interleaved left and right samples gives
    // left * gain + right * gain in one lane, ready for a single shift.
    const __m128i g = tapPair(gain, gain);
    int i = 0;
    for (; i + 8 <= frames; i += 8) {
        const __m128i l = load(planar + i);
        const __m128i r = load(right + i);
        const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(l, r), g), 15);
        const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(l, r), g), 15);
        store(dst + i, _mm_packs_epi32(lo, hi));
    }
    // The loop is written out here because the scalar twin finds the right channel at planar +
    // frames; a shorter frame count would move that start.
    for (; i < frames; ++i)
        dst[i] = SaturateInt16((static_cast<std::int32_t>(planar[i]) * gain +
                                static_cast<std::int32_t>(right[i]) * gain) >> 15);
}

void WriteStereo16Int16(const std::int16_t* left, const std::int16_t* right, std::int16_t* out,
                        int frames)
{
    int i = 0;
    for (; i + 8 <= frames; i += 8) {
        const __m128i l = load(left + i);
        const __m128i r = load(right + i);
        store(out + 2 * i, _mm_unpacklo_epi16(l, r));
        store(out + 2 * i + 8, _mm_unpackhi_epi16(l, r));
    }
    scalar::WriteStereo16Int16(left + i, right + i, out + 2 * i, frames - i);
}

void WriteMono8Int16(const std::int16_t* mix, std::uint8_t* out, int frames)
{
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    int i = 0;
    for (; i + 16 <= frames; i += 16) {
        const __m128i a = _mm_srai_epi16(load(mix + i), 8);
        const __m128i b = _mm_srai_epi16(load(mix + i + 8), 8);
        // After the shift the values already fit a signed byte, so the pack does not clip.
        // Flipping the top bit then equals adding 128: -128 becomes 0, 0 becomes 128 and 127
        // becomes 255.
        store(out + i, _mm_xor_si128(_mm_packs_epi16(a, b), bias));
    }
    scalar::WriteMono8Int16(mix + i, out + i, frames - i);
}

void WriteStereo8Int16(const std::int16_t* left, const std::int16_t* right, std::uint8_t* out,
                       int frames)
{
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    int i = 0;
    for (; i + 8 <= frames; i += 8) {
        const __m128i l = _mm_srai_epi16(load(left + i), 8);
        const __m128i r = _mm_srai_epi16(load(right + i), 8);
        // Left and right are interleaved before the pack, so the bytes come out in frame order;
        // eight frames fill one 16-byte store.
        const __m128i bytes = _mm_packs_epi16(_mm_unpacklo_epi16(l, r), _mm_unpackhi_epi16(l, r));
        store(out + 2 * i, _mm_xor_si128(bytes, bias));
    }
    scalar::WriteStereo8Int16(left + i, right + i, out + 2 * i, frames - i);
}

}  // namespace ambio
