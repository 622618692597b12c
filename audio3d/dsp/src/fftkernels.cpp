// The complex FFT kernels (split radix for the orders the engine uses, blocked
// radix 4 beyond) and the passes that turn a half-length complex transform
// into a real one and back.
#include <cstdlib>
#include <cstring>
#include <utility>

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

// Two complex values side by side (re, im, re, im). The compiler lowers these
// to whatever vector unit the target has, or to plain floats.
using V2 = float __attribute__((vector_size(16)));

// Lanes of one vector picked by constant indices.
template <int A, int B, int C, int D>
inline V2 shuffle(V2 v)
{
    return __builtin_shufflevector(v, v, A, B, C, D);
}

inline V2 load(const Cx* p)
{
    V2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store(Cx* p, V2 v) { std::memcpy(p, &v, sizeof v); }
inline V2 pairOf(Cx a, Cx b) { return V2{a.re, a.im, b.re, b.im}; }
inline V2 swapParts(V2 a) { return shuffle<1, 0, 3, 2>(a); }

// Element-wise complex product of a and w.
inline V2 multiply(V2 a, V2 w)
{
    const V2 wr = shuffle<0, 0, 2, 2>(w);
    const V2 wi = shuffle<1, 1, 3, 3>(w);
    return a * wr + swapParts(a) * wi * V2{-1, 1, -1, 1};
}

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
inline V2 rotateDown(V2 x)
{
    return swapParts(x) * (Forward ? V2{1, -1, 1, -1} : V2{-1, 1, -1, 1});
}

// [x, y] -> [x + y, x - y]
inline V2 butterfly(V2 v) { return v * V2{1, 1, -1, -1} + shuffle<2, 3, 0, 1>(v); }

template <bool Forward>
inline void splitRadix4(Cx* z)
{
    const V2 a = load(z), c = load(z + 2);
    store(z, butterfly(a + c));
    // [d, e] -> [d, -s i e]
    const V2 d = shuffle<0, 1, 3, 2>(a - c) *
                 (Forward ? V2{1, 1, 1, -1} : V2{1, 1, -1, 1});
    store(z + 2, butterfly(d));
}

// The size-8 transform in one piece: the small sizes are most of the calls.
template <bool Forward>
inline void splitRadix8(Cx* z)
{
    constexpr float h = 0.70710678118654752f;
    const V2 a0 = load(z), a1 = load(z + 2), a2 = load(z + 4), a3 = load(z + 6);
    store(z, a0 + a2);
    store(z + 2, a1 + a3);
    const V2 d = a0 - a2, e = rotateDown<Forward>(a1 - a3);
    // W_8^0 and W_8^1, W_8^0 and W_8^3 (conjugated for the inverse)
    constexpr V2 w = Forward ? V2{1, 0, h, -h} : V2{1, 0, h, h};
    constexpr V2 w3 = Forward ? V2{1, 0, -h, -h} : V2{1, 0, -h, h};
    store(z + 4, butterfly(multiply(d + e, w)));
    store(z + 6, butterfly(multiply(d - e, w3)));
    splitRadix4<Forward>(z);
}

template <bool Forward>
void splitRadixSmall(Cx* z, size_t n)
{
    if (n == 8) {
        splitRadix8<Forward>(z);
    } else if (n == 4) {
        splitRadix4<Forward>(z);
    } else if (n == 2) {
        store(z, butterfly(load(z)));
    }
}

// Decimation in frequency: the quarter-spaced groups give the first half for
// the next stage and two twiddled quarters, each transformed on its own.
// Stage twiddles W_n^j are entries j * stride - 1 of the full table's pairs.
template <bool Forward>
void splitRadix(Cx* z, size_t n, size_t stride, const Cx* pairs)
{
    if (n <= 8) {
        splitRadixSmall<Forward>(z, n);
        return;
    }
    const size_t q = n / 4;
    auto w = [&](size_t j, int which) {
        return j == 0 ? Cx{1, 0} : twiddle<Forward>(pairs[2 * (j * stride - 1) + which]);
    };
    // q is even here: two groups per step.
    for (size_t j = 0; j < q; j += 2) {
        const V2 a0 = load(z + j), a1 = load(z + j + q), a2 = load(z + j + 2 * q),
                 a3 = load(z + j + 3 * q);
        store(z + j, a0 + a2);
        store(z + j + q, a1 + a3);
        const V2 d = a0 - a2, e = rotateDown<Forward>(a1 - a3);
        store(z + j + 2 * q, multiply(d + e, pairOf(w(j, 0), w(j + 1, 0))));
        store(z + j + 3 * q, multiply(d - e, pairOf(w(j, 1), w(j + 1, 1))));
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
    if (q == 1) {
        for (size_t base = 0; base < count; base += 4) {
            Cx* p = z + base;
            const Cx t0 = p[0] + p[1], t1 = p[0] - p[1], t2 = p[2] + p[3];
            const Cx t3 = rotateDown<Forward>(p[2] - p[3]);
            p[0] = t0 + t2;
            p[2] = t0 - t2;
            p[1] = t1 + t3;
            p[3] = t1 - t3;
        }
        return;
    }
    auto power = [&](size_t idx) { return twiddle<Forward>(powerOfW(w, idx, half)); };
    // Twiddles once per k pair, then every block of the stage.
    for (size_t k = 0; k < q; k += 2) {
        const V2 w1 = pairOf(power(k * step), power((k + 1) * step));
        const V2 w2 = pairOf(power(2 * k * step), power(2 * (k + 1) * step));
        const V2 w3 = pairOf(power(3 * k * step), power(3 * (k + 1) * step));
        for (size_t base = 0; base < count; base += len) {
            Cx* p = z + base + k;
            const V2 a = load(p), b = multiply(load(p + q), w2), c = multiply(load(p + 2 * q), w1),
                     d = multiply(load(p + 3 * q), w3);
            const V2 t0 = a + b, t1 = a - b, t2 = c + d, t3 = rotateDown<Forward>(c - d);
            store(p, t0 + t2);
            store(p + 2 * q, t0 - t2);
            store(p + q, t1 + t3);
            store(p + 3 * q, t1 - t3);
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
                const V2 v = load(p + i);
                store(p + i, v * V2{1, 1, -1, -1} + shuffle<2, 3, 0, 1>(v));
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

namespace {

inline V2 swapHalves(V2 a) { return shuffle<2, 3, 0, 1>(a); }
inline V2 conj(V2 a) { return a * V2{1, -1, 1, -1}; }

// X[k] = B + D G and X[n-k] = conj(A - D G), with A = Z[k], B = conj Z[n-k],
// D = A - B and G = 1/2 - i/2 W^k (W^-k for the inverse sign). The table
// holds (cos t / 2, 1/2 - sin t / 2) with t = k pi / n. `read` gives Z[k].
template <bool Forward, typename Read>
void splitPass(Cx* z, size_t n, const Cx* g, Read read)
{
    auto factorOf = [](V2 f) {
        return Forward ? swapParts(f) * V2{1, -1, 1, -1} : V2{1, 0, 1, 0} - swapParts(f);
    };
    size_t k = 1;
    for (; k + 1 < n / 2; k += 2) {
        const V2 a = pairOf(read(k), read(k + 1));
        const V2 b = conj(pairOf(read(n - k), read(n - k - 1)));
        const V2 dg = multiply(a - b, factorOf(load(g + k - 1)));
        store(z + k, b + dg);
        store(z + n - k - 1, swapHalves(conj(a - dg)));
    }
    for (; k <= n / 2; ++k) {
        const Cx f = g[k - 1];
        const Cx factor = Forward ? Cx{f.im, -f.re} : Cx{1.0f - f.im, -f.re};
        const Cx a = read(k), b = conj(read(n - k));
        const Cx dg = (a - b) * factor;
        z[k] = b + dg;
        if (k != n - k)
            z[n - k] = conj(a - dg);
    }
}

template <bool Forward>
void split(Cx* z, size_t n, const Cx* g, const int* bitRev)
{
    if (!bitRev) {
        splitPass<Forward>(z, n, g, [z](size_t k) { return z[k]; });
        return;
    }
    // Bit-reversed input: the pass reads through the permutation from a copy.
    Cx copy[kVdxSplitRadixMax];
    std::memcpy(copy, z, n * sizeof(Cx));
    splitPass<Forward>(z, n, g, [&copy, bitRev](size_t k) { return copy[bitRev[k]]; });
}

// 2Z[k] = P + Q + E and 2Z[n-k] = conj(P + Q - E), with P = X[k],
// Q = conj X[n-k] and E = i V^k (P - Q); V = W^-1 for the inverse sign.
template <bool Forward>
void unpack(Cx* z, size_t n, const Cx* w)
{
    size_t k = 1;
    for (; k + 1 < n / 2; k += 2) {
        const V2 v = Forward ? load(w + k) : conj(load(w + k));
        const V2 p = load(z + k), q = conj(swapHalves(load(z + n - k - 1)));
        const V2 e = rotateDown<false>(multiply(v, p - q));
        store(z + k, p + q + e);
        store(z + n - k - 1, swapHalves(conj(p + q - e)));
    }
    for (; k < n / 2; ++k) {
        const Cx v = Forward ? w[k] : conj(w[k]);
        const Cx p = z[k], q = conj(z[n - k]);
        const Cx e = timesI(v * (p - q));
        z[k] = p + q + e;
        z[n - k] = conj(p + q - e);
    }
    // The middle bin: V^(n/2) is +i for the inverse sign and -i for the forward one.
    const Cx mid = z[n / 2];
    z[n / 2] = Forward ? Cx{2 * mid.re, 2 * mid.im} : Cx{2 * mid.re, -2 * mid.im};
}

}  // namespace

void vdxsRealFftSplit(VdxComplex* data, size_t n, int sign, const VdxComplex* splitFactors,
                      const int* bitRev)
{
    if (sign < 0)
        split<true>(asCx(data), n, asCx(splitFactors), bitRev);
    else
        split<false>(asCx(data), n, asCx(splitFactors), bitRev);
}

void vdxsCcsUnpack(VdxComplex* data, size_t n, int sign, const VdxComplex* unpackFactors)
{
    if (sign < 0)
        unpack<true>(asCx(data), n, asCx(unpackFactors));
    else
        unpack<false>(asCx(data), n, asCx(unpackFactors));
}

void vdxBitReverse(VdxComplex* vec, int order, const int* table)
{
    if (order < 2)
        return;
    Cx* z = asCx(vec);
    if (order == 2) {
        std::swap(z[1], z[2]);
        return;
    }
    const size_t n = size_t{1} << order;
    // A gather from a copy has no data-dependent branch; the copy of a small
    // vector lives on the stack.
    Cx small[kVdxSplitRadixMax];
    Cx* copy = n <= kVdxSplitRadixMax ? small : static_cast<Cx*>(std::malloc(n * sizeof(Cx)));
    if (copy) {
        std::memcpy(copy, z, n * sizeof(Cx));
        for (size_t i = 0; i < n; ++i)
            z[i] = copy[table[i]];
        if (copy != small)
            std::free(copy);
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        const size_t j = static_cast<unsigned>(table[i]);
        if (i < j)
            std::swap(z[i], z[j]);
    }
}
