// The complex FFT kernels (split radix for the orders the engine uses, blocked
// radix 4 beyond) and the passes that turn a half-length complex transform
// into a real one and back.
#include "vdxinternal.h"

namespace {

struct Cx {
    float re, im;
};
static_assert(sizeof(Cx) == sizeof(VdxComplex));

inline Cx operator+(Cx a, Cx b) { return {a.re + b.re, a.im + b.im}; }
inline Cx operator-(Cx a, Cx b) { return {a.re - b.re, a.im - b.im}; }
inline Cx operator*(Cx a, Cx b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
inline Cx conj(Cx a) { return {a.re, -a.im}; }
inline Cx timesI(Cx a) { return {-a.im, a.re}; }
inline Cx timesMinusI(Cx a) { return {a.im, -a.re}; }

// Table values are forward twiddles; the inverse direction uses their conjugates.
template <bool Forward>
inline Cx twiddle(Cx w)
{
    return Forward ? w : conj(w);
}

// -s i x, with s = +1 forward.
template <bool Forward>
inline Cx rotateDown(Cx x)
{
    return Forward ? timesMinusI(x) : timesI(x);
}

template <bool Forward>
void splitRadixSmall(Cx* z, size_t n)
{
    if (n == 2) {
        const Cx a = z[0], b = z[1];
        z[0] = a + b;
        z[1] = a - b;
    } else if (n == 4) {
        const Cx t0 = z[0] + z[2], t1 = z[1] + z[3];
        const Cx d = z[0] - z[2], e = rotateDown<Forward>(z[1] - z[3]);
        z[0] = t0 + t1;
        z[1] = t0 - t1;
        z[2] = d + e;
        z[3] = d - e;
    }
}

// Decimation in frequency: the quarter-spaced groups give the first half for
// the next stage and two twiddled quarters, each transformed on its own.
template <bool Forward>
void splitRadix(Cx* z, size_t n, size_t stride, const Cx* pairs)
{
    if (n <= 4) {
        splitRadixSmall<Forward>(z, n);
        return;
    }
    const size_t q = n / 4;
    for (size_t j = 0; j < q; ++j) {
        const Cx a0 = z[j], a1 = z[j + q], a2 = z[j + 2 * q], a3 = z[j + 3 * q];
        z[j] = a0 + a2;
        z[j + q] = a1 + a3;
        const Cx d = a0 - a2, e = rotateDown<Forward>(a1 - a3);
        if (j == 0) {
            z[2 * q] = d + e;
            z[3 * q] = d - e;
        } else {
            const Cx* w = pairs + 2 * (j * stride - 1);
            z[j + 2 * q] = (d + e) * twiddle<Forward>(w[0]);
            z[j + 3 * q] = (d - e) * twiddle<Forward>(w[1]);
        }
    }
    splitRadix<Forward>(z, n / 2, stride * 2, pairs);
    splitRadix<Forward>(z + n / 2, q, stride * 4, pairs);
    splitRadix<Forward>(z + 3 * q, q, stride * 4, pairs);
}

// W^idx of the whole transform for idx < 3n/4, from the n/2 values W^k.
inline Cx powerOfW(const Cx* w, size_t idx, size_t half)
{
    if (idx < half)
        return w[idx];
    const Cx v = w[idx - half];
    return {-v.re, -v.im};
}

// One radix-4 decimation-in-time stage forming transforms of size len over
// `count` values; the quarters hold the transforms of the samples 4r, 4r+2,
// 4r+1 and 4r+3.
template <bool Forward>
void radix4Stage(Cx* z, size_t count, size_t len, size_t n, const Cx* w)
{
    const size_t q = len / 4, step = n / len, half = n / 2;
    for (size_t base = 0; base < count; base += len) {
        Cx* p = z + base;
        for (size_t k = 0; k < q; ++k) {
            const Cx w1 = twiddle<Forward>(powerOfW(w, k * step, half));
            const Cx w2 = twiddle<Forward>(powerOfW(w, 2 * k * step, half));
            const Cx w3 = twiddle<Forward>(powerOfW(w, 3 * k * step, half));
            const Cx a = p[k], b = p[k + q] * w2, c = p[k + 2 * q] * w1, d = p[k + 3 * q] * w3;
            const Cx t0 = a + b, t1 = a - b, t2 = c + d, t3 = rotateDown<Forward>(c - d);
            p[k] = t0 + t2;
            p[k + 2 * q] = t0 - t2;
            p[k + q] = t1 + t3;
            p[k + 3 * q] = t1 - t3;
        }
    }
}

template <bool Forward>
void large(Cx* z, size_t n, const Cx* w)
{
    int order = 0;
    while ((size_t{1} << order) < n)
        ++order;
    // Spans up to one block run block by block while the block is in cache.
    constexpr size_t kBlock = 1024;
    const size_t block = n < kBlock ? n : kBlock;
    const size_t first = (order & 1) ? 8 : 4;
    for (size_t b = 0; b < n; b += block) {
        Cx* p = z + b;
        if (order & 1) {
            for (size_t i = 0; i < block; i += 2) {
                const Cx x = p[i], y = p[i + 1];
                p[i] = x + y;
                p[i + 1] = x - y;
            }
        }
        for (size_t len = first; len <= block; len *= 4)
            radix4Stage<Forward>(p, block, len, n, w);
    }
    size_t len = first;
    while (len <= block)
        len *= 4;
    for (; len <= n; len *= 4)
        radix4Stage<Forward>(z, n, len, n, w);
}

Cx* asCx(VdxComplex* p) { return reinterpret_cast<Cx*>(p); }
const Cx* asCx(const VdxComplex* p) { return reinterpret_cast<const Cx*>(p); }

}  // namespace

void vdxcFftSplitRadix(VdxComplex* data, size_t n, int sign, const VdxComplex* table)
{
    if (sign < 0)
        splitRadix<true>(asCx(data), n, 1, asCx(table));
    else
        splitRadix<false>(asCx(data), n, 1, asCx(table));
}

void vdxcFftLarge(VdxComplex* data, size_t n, int sign, const VdxComplex* table)
{
    if (sign < 0)
        large<true>(asCx(data), n, asCx(table));
    else
        large<false>(asCx(data), n, asCx(table));
}

// X[k] = B + D G and X[n-k] = conj(A - D G), with A = Z[k], B = conj Z[n-k],
// D = A - B and G = 1/2 - i/2 W^k (W^-k for the inverse sign).
void vdxsRealFftSplit(VdxComplex* data, size_t n, int sign, const VdxComplex* split)
{
    Cx* z = asCx(data);
    const Cx* g = asCx(split);
    for (size_t k = 1; k <= n / 2; ++k) {
        // The table holds (cos t / 2, 1/2 - sin t / 2) with t = k pi / n.
        const Cx f = g[k - 1];
        const Cx factor = sign < 0 ? Cx{f.im, -f.re} : Cx{1.0f - f.im, -f.re};
        const Cx a = z[k], b = conj(z[n - k]);
        const Cx dg = (a - b) * factor;
        z[k] = b + dg;
        if (k != n - k)
            z[n - k] = conj(a - dg);
    }
}

// 2Z[k] = P + Q + E and 2Z[n-k] = conj(P + Q - E), with P = X[k],
// Q = conj X[n-k] and E = i V^k (P - Q); V = W^-1 for the inverse sign.
void vdxsCcsUnpack(VdxComplex* data, size_t n, int sign, const VdxComplex* unpack)
{
    Cx* z = asCx(data);
    const Cx* w = asCx(unpack);
    for (size_t k = 1; k < n / 2; ++k) {
        const Cx v = sign > 0 ? conj(w[k]) : w[k];
        const Cx p = z[k], q = conj(z[n - k]);
        const Cx e = timesI(v * (p - q));
        z[k] = p + q + e;
        z[n - k] = conj(p + q - e);
    }
    // The middle bin: V^(n/2) is +i for the inverse sign and -i for the forward one.
    const Cx mid = z[n / 2];
    z[n / 2] = sign > 0 ? Cx{2 * mid.re, -2 * mid.im} : Cx{2 * mid.re, 2 * mid.im};
}
