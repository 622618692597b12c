// Sine and cosine for any argument: the run-time library's own below 2^63,
// beyond that an exact reduction by pi/2 first, since some run-time libraries
// return nonsense for such arguments.
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "vdx.h"

namespace {

// 2/pi in binary, 1,216 bits after the point: enough for every finite double.
constexpr uint64_t kTwoOverPi[] = {
    0xA2F9836E4E441529ULL, 0xFC2757D1F534DDC0ULL, 0xDB6295993C439041ULL, 0xFE5163ABDEBBC561ULL,
    0xB7246E3A424DD2E0ULL, 0x06492EEA09D1921CULL, 0xFE1DEB1CB129A73EULL, 0xE88235F52EBB4484ULL,
    0xE99C7026B45F7E41ULL, 0x3991D639835339F4ULL, 0x9C845F8BBDF9283BULL, 0x1FF897FFDE05980FULL,
    0xEF2F118B5A0A6D1FULL, 0x6D367ECF27CB09B7ULL, 0x4F463F669E5FEA2DULL, 0x7527BAC7EBE5F17BULL,
    0x3D0739F78A5292EAULL, 0x6BFB5FB11F8D5D08ULL, 0x56033046FC7B6BABULL,
};

constexpr double kDirectLimit = 9223372036854775808.0;  // 2^63

// 64 bits of 2/pi from bit `first` after the point (bit 1 is the first).
uint64_t bitsOfTwoOverPi(int first)
{
    const int p = first - 1, word = p / 64, shift = p % 64;
    const uint64_t high = kTwoOverPi[word] << shift;
    return shift ? high | (kTwoOverPi[word + 1] >> (64 - shift)) : high;
}

struct U128 {
    uint64_t hi, lo;
};

U128 multiply(uint64_t a, uint64_t b)
{
    const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    return {p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & 0xFFFFFFFFu)};
}

struct Reduced {
    unsigned quadrant;  // x = (quadrant + 4k) pi/2 + r
    double r;           // |r| <= pi/4
};

// x = m 2^e with e >= 11 here. Bits of 2/pi before bit e - 1 only add
// multiples of 4 to x * 2/pi, so 128 bits from there give the quadrant and
// the fraction exactly enough.
Reduced reduce(double x)
{
    int exponent = 0;
    const double mantissa = std::frexp(x, &exponent);  // x = mantissa 2^exponent
    const uint64_t m = static_cast<uint64_t>(std::ldexp(mantissa, 53));
    const int e = exponent - 53;
    const uint64_t bHi = bitsOfTwoOverPi(e - 1), bLo = bitsOfTwoOverPi(e + 63);
    // The low 128 bits of m * (bHi:bLo), of which the top two are the quadrant.
    const U128 low = multiply(m, bLo);
    const uint64_t hi = low.hi + m * bHi;
    unsigned quadrant = static_cast<unsigned>(hi >> 62);
    uint64_t fHi = hi << 2 | low.lo >> 62, fLo = low.lo << 2;
    // A fraction of one half or more belongs to the next quadrant.
    double f = 0;
    if (fHi >> 63) {
        ++quadrant;
        f = -(std::ldexp(static_cast<double>(~fHi), -64) + std::ldexp(static_cast<double>(~fLo), -128));
    } else {
        f = std::ldexp(static_cast<double>(fHi), -64) + std::ldexp(static_cast<double>(fLo), -128);
    }
    return {quadrant & 3u, f * (std::numbers::pi / 2)};
}

double sineOf(double x, bool cosine)
{
    if (!std::isfinite(x))
        return std::numeric_limits<double>::quiet_NaN();
    if (std::fabs(x) < kDirectLimit)
        return cosine ? std::cos(x) : std::sin(x);
    const Reduced red = reduce(std::fabs(x));
    // cos x = sin(x + pi/2); sin(-x) = -sin x.
    const unsigned q = (red.quadrant + (cosine ? 1u : 0u)) & 3u;
    double v = (q & 1u) ? std::cos(red.r) : std::sin(red.r);
    if (q & 2u)
        v = -v;
    return !cosine && x < 0 ? -v : v;
}

}  // namespace

extern "C" {

double vdxSinReduced(double x) { return sineOf(x, false); }

float vdxSinReducedF(float x) { return static_cast<float>(sineOf(x, false)); }

double vdxCosReduced(double x) { return sineOf(x, true); }

float vdxCosReducedF(float x) { return static_cast<float>(sineOf(x, true)); }

}  // extern "C"
