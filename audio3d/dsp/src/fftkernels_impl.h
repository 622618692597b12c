// The complex FFT kernels (split radix for the smallest sizes, where it
// beats the blocked radix 4 that runs all the others), the passes that turn a half-length complex transform into
// a real one and back, and the bit reversal, written once over a vector
// shape. Each kernel file includes this with the shapes its instruction set
// has; everything here has internal linkage, so the files never share code
// compiled for another instruction set.
#pragma once

#include <bit>
#include <cstddef>
#include <cstring>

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

Cx* asCx(VdxComplex* p) { return reinterpret_cast<Cx*>(p); }
const Cx* asCx(const VdxComplex* p) { return reinterpret_cast<const Cx*>(p); }

// The passes that may run from one block into another are compiled twice:
// from `in` into `out`, and (InPlace) reading where they write, `out`, with
// one pointer for both, as cheap as a pass written for that alone (with two
// pointers the large kernel ran an eighth more instructions in place).
template <bool InPlace>
const Cx* source(const Cx* in, Cx* out)
{
    return InPlace ? out : in;
}

// Two complex values side by side (re, im, re, im): the shape every x86
// processor has, and the one the small sizes use on all of them.
struct Narrow {
    static constexpr size_t kLanes = 2;
    static constexpr int kLaneBits = 1;
    using V = float __attribute__((vector_size(16)));

    static V load(const Cx* p)
    {
        V v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static void store(Cx* p, V v) { std::memcpy(p, &v, sizeof v); }
    static V alternate(float even, float odd) { return V{even, odd, even, odd}; }
    static V swapParts(V a) { return __builtin_shufflevector(a, a, 1, 0, 3, 2); }
    // Element-wise complex product.
    static V multiply(V a, V w)
    {
        const V wr = __builtin_shufflevector(w, w, 0, 0, 2, 2);
        const V wi = __builtin_shufflevector(w, w, 1, 1, 3, 3);
        return a * wr + swapParts(a) * wi * alternate(-1, 1);
    }
    // Element-wise product of a and conj(w).
    static V multiplyConj(V a, V w)
    {
        const V wr = __builtin_shufflevector(w, w, 0, 0, 2, 2);
        const V wi = __builtin_shufflevector(w, w, 1, 1, 3, 3);
        return a * wr + swapParts(a) * wi * alternate(1, -1);
    }
    // The complex values in reverse order.
    static V reverse(V a) { return __builtin_shufflevector(a, a, 2, 3, 0, 1); }
    // Rows of kLanes complex values, transposed in place.
    static void transpose(V* r)
    {
        const V a = __builtin_shufflevector(r[0], r[1], 0, 1, 4, 5);
        const V b = __builtin_shufflevector(r[0], r[1], 2, 3, 6, 7);
        r[0] = a;
        r[1] = b;
    }
};

template <class P>
inline typename P::V conjugate(typename P::V a)
{
    return a * P::alternate(1, -1);
}

// x times the table twiddle w, conjugated for the inverse direction.
template <class P, bool Forward>
inline typename P::V twiddled(typename P::V x, typename P::V w)
{
    return Forward ? P::multiply(x, w) : P::multiplyConj(x, w);
}

template <class P, bool Forward>
inline typename P::V rotateDown(typename P::V x)
{
    return P::swapParts(x) * (Forward ? P::alternate(1, -1) : P::alternate(-1, 1));
}

// ---- split radix ----

using V2 = Narrow::V;

// [x, y] -> [x + y, x - y]
inline V2 butterfly(V2 v) { return v * V2{1, 1, -1, -1} + __builtin_shufflevector(v, v, 2, 3, 0, 1); }

template <bool Forward>
inline void splitRadix4(Cx* z)
{
    const V2 a = Narrow::load(z), c = Narrow::load(z + 2);
    Narrow::store(z, butterfly(a + c));
    // [d, e] -> [d, -s i e]
    const V2 d = __builtin_shufflevector(a - c, a - c, 0, 1, 3, 2) *
                 (Forward ? V2{1, 1, 1, -1} : V2{1, 1, -1, 1});
    Narrow::store(z + 2, butterfly(d));
}

// The size-8 transform in one piece: the small sizes are most of the calls.
template <bool Forward>
inline void splitRadix8(Cx* z)
{
    constexpr float h = 0.70710678118654752f;
    const V2 a0 = Narrow::load(z), a1 = Narrow::load(z + 2), a2 = Narrow::load(z + 4),
             a3 = Narrow::load(z + 6);
    Narrow::store(z, a0 + a2);
    Narrow::store(z + 2, a1 + a3);
    const V2 d = a0 - a2, e = rotateDown<Narrow, Forward>(a1 - a3);
    // W_8^0 and W_8^1, W_8^0 and W_8^3 (conjugated for the inverse)
    constexpr V2 w = Forward ? V2{1, 0, h, -h} : V2{1, 0, h, h};
    constexpr V2 w3 = Forward ? V2{1, 0, -h, -h} : V2{1, 0, -h, h};
    Narrow::store(z + 4, butterfly(Narrow::multiply(d + e, w)));
    Narrow::store(z + 6, butterfly(Narrow::multiply(d - e, w3)));
    splitRadix4<Forward>(z);
}

template <bool Forward>
inline void splitRadixSmall(Cx* z, size_t n)
{
    if (n == 8)
        splitRadix8<Forward>(z);
    else if (n == 4)
        splitRadix4<Forward>(z);
    else if (n == 2)
        Narrow::store(z, butterfly(Narrow::load(z)));
}

// Decimation in frequency: the quarter-spaced groups give the first half for
// the next stage and two twiddled quarters, each transformed on its own. The
// stage twiddles of size n stand contiguous in the level table (n >= 16).
template <class P, bool Forward>
void splitRadix(Cx* z, size_t n, const Cx* levels)
{
    if (n <= 8) {
        splitRadixSmall<Forward>(z, n);
        return;
    }
    const size_t q = n / 4;
    const Cx* w1 = levels + vdxLevelOffset(n);
    const Cx* w3 = w1 + q;
    static_assert(P::kLanes <= 4, "a quarter of 16 values fills one vector");
    for (size_t j = 0; j < q; j += P::kLanes) {
        const auto a0 = P::load(z + j), a1 = P::load(z + j + q), a2 = P::load(z + j + 2 * q),
                   a3 = P::load(z + j + 3 * q);
        P::store(z + j, a0 + a2);
        P::store(z + j + q, a1 + a3);
        const auto d = a0 - a2, e = rotateDown<P, Forward>(a1 - a3);
        P::store(z + j + 2 * q, twiddled<P, Forward>(d + e, P::load(w1 + j)));
        P::store(z + j + 3 * q, twiddled<P, Forward>(d - e, P::load(w3 + j)));
    }
    // The small sizes inline, without a call each: they are most of the calls.
    auto child = [levels](Cx* c, size_t size) {
        if (size <= 8)
            splitRadixSmall<Forward>(c, size);
        else
            splitRadix<P, Forward>(c, size, levels);
    };
    child(z, n / 2);
    child(z + n / 2, q);
    child(z + 3 * q, q);
}

// ---- bit reversal ----

// The index i = (h, mid, l) with b-bit h and l reverses to (rev l, rev mid,
// rev h): the tile of rows h and columns l at `mid` goes transposed, rows and
// columns each reversed, to the tile at rev mid. With b = the lane bits a
// tile row is one vector, so a tile moves as kLanes loads, one transpose and
// kLanes stores. rev mid is the order's table entry of mid << b, shifted.
// `tile` may work on a tile's rows as loaded, before the transpose.
template <class P, bool InPlace, class Tile>
void bitReverseTiles(const Cx* in, Cx* out, int order, const int* table, Tile tile)
{
    in = source<InPlace>(in, out);
    constexpr int b = P::kLaneBits;
    constexpr size_t L = P::kLanes;
    constexpr auto revLane = [](size_t i) {
        size_t r = 0;
        for (int bit = 0; bit < b; ++bit)
            r |= ((i >> bit) & 1) << (b - 1 - bit);
        return r;
    };
    const size_t rowStride = size_t{1} << (order - b);
    const size_t mids = size_t{1} << (order - 2 * b);
    const Cx* from[L];
    Cx* to[L];
    for (size_t i = 0; i < L; ++i) {
        to[i] = out + revLane(i) * rowStride;
        from[i] = InPlace ? to[i] : in + revLane(i) * rowStride;
    }
    for (size_t mid = 0; mid < mids; ++mid) {
        const size_t other = mids == 1 ? 0 : static_cast<size_t>(table[mid << b]) >> b;
        if (other < mid)
            continue;
        typename P::V a[L], c[L];
        for (size_t i = 0; i < L; ++i)
            a[i] = P::load(from[i] + mid * L);
        tile(a);
        P::transpose(a);
        if (other != mid) {
            for (size_t i = 0; i < L; ++i)
                c[i] = P::load(from[i] + other * L);
            tile(c);
            P::transpose(c);
            for (size_t i = 0; i < L; ++i)
                P::store(to[i] + mid * L, c[i]);
        }
        for (size_t i = 0; i < L; ++i)
            P::store(to[i] + other * L, a[i]);
    }
}

template <class P, bool InPlace>
void bitReverse(const Cx* in, Cx* out, int order, const int* table)
{
    if (order < 2 * P::kLaneBits)
        bitReverseTiles<Narrow, InPlace>(in, out, order, table, [](Narrow::V*) {});
    else
        bitReverseTiles<P, InPlace>(in, out, order, table, [](typename P::V*) {});
}

// The bit reversal and the first radix-4 stage in one pass, for four lanes
// and orders from 4: a transposed tile row is then one first-stage group,
// and its four values stand in one lane of the tile's rows as loaded (the
// samples 4r, 4r + 2, 4r + 1, 4r + 3 of a group lie n/4 apart from row to
// row), so the size-4 transforms run lane by lane before the transpose, with
// the sums radix4First takes.
template <class P>
constexpr bool kFirstStageInReversal = P::kLanes == 4;

template <class P, bool Forward, bool InPlace>
void bitReverseFirst(const Cx* in, Cx* out, int order, const int* table)
{
    static_assert(kFirstStageInReversal<P>);
    bitReverseTiles<P, InPlace>(in, out, order, table, [](typename P::V* r) {
        const auto s01 = r[0] + r[1], d01 = r[0] - r[1];
        const auto s23 = r[2] + r[3], d23 = rotateDown<P, Forward>(r[2] - r[3]);
        r[0] = s01 + s23;
        r[1] = d01 + d23;
        r[2] = s01 - s23;
        r[3] = d01 - d23;
    });
}

// ---- blocked radix 4 ----

// Spans up to one block of the large kernel run block by block while the
// block is in cache.
constexpr size_t kLargeBlock = 1024;

// The size-4 transforms of the first stage, one per group of four values: no
// twiddles.
template <bool Forward>
void radix4First(Cx* z, size_t count)
{
    for (size_t base = 0; base < count; base += 4) {
        // [p0, p1] -> [t0, t1] and [p2, p3] -> [t2, t3]
        const V2 a = butterfly(Narrow::load(z + base));
        const V2 c = butterfly(Narrow::load(z + base + 2));
        const V2 t = __builtin_shufflevector(c, rotateDown<Narrow, Forward>(c), 0, 1, 6, 7);
        Narrow::store(z + base, a + t);
        Narrow::store(z + base + 2, a - t);
    }
}

// The radix-4 butterfly at p of a stage with quarter q: out[j] is the value
// for p + j q.
template <class P, bool Forward>
inline void radix4Butterfly(const Cx* p, size_t q, typename P::V v1, typename P::V v2,
                            typename P::V v3, typename P::V* out)
{
    using V = typename P::V;
    const V a = P::load(p), b = twiddled<P, Forward>(P::load(p + q), v2),
            c = twiddled<P, Forward>(P::load(p + 2 * q), v1),
            d = twiddled<P, Forward>(P::load(p + 3 * q), v3);
    const V t0 = a + b, t1 = a - b, t2 = c + d, t3 = rotateDown<P, Forward>(c - d);
    out[0] = t0 + t2;
    out[1] = t1 + t3;
    out[2] = t0 - t2;
    out[3] = t1 - t3;
}

// One radix-4 decimation-in-time stage forming transforms of size len over
// `count` values; the quarters hold the transforms of the samples 4r, 4r+2,
// 4r+1 and 4r+3. `stage` holds the stage's rows W_len^k, W_len^2k and
// W_len^3k.
template <class P, bool Forward, bool InPlace>
void radix4Stage(const Cx* in, Cx* out, size_t count, size_t len, const Cx* stage)
{
    const size_t q = len / 4;
    if (q < P::kLanes) {
        radix4Stage<Narrow, Forward, InPlace>(in, out, count, len, stage);
        return;
    }
    in = source<InPlace>(in, out);
    const Cx* w1 = stage;
    const Cx* w2 = stage + vdxRowStride(q);
    const Cx* w3 = stage + 2 * vdxRowStride(q);
    using V = typename P::V;
    auto butterflies = [q](const Cx* from, Cx* to, V v1, V v2, V v3) {
        V results[4];
        radix4Butterfly<P, Forward>(from, q, v1, v2, v3, results);
        for (size_t j = 0; j < 4; ++j)
            P::store(to + j * q, results[j]);
    };
    // Within a cached block the twiddles are taken once for all its
    // transforms; over wider spans transform by transform, since there the
    // same k of several transforms lies a multiple of the cache's way apart.
    if (count <= kLargeBlock) {
        for (size_t k = 0; k < q; k += P::kLanes) {
            const V v1 = P::load(w1 + k), v2 = P::load(w2 + k), v3 = P::load(w3 + k);
            for (size_t base = 0; base < count; base += len)
                butterflies(in + base + k, out + base + k, v1, v2, v3);
        }
        return;
    }
    for (size_t base = 0; base < count; base += len)
        for (size_t k = 0; k < q; k += P::kLanes)
            butterflies(in + base + k, out + base + k, P::load(w1 + k), P::load(w2 + k), P::load(w3 + k));
}

// The last two stages of odd orders in one pass: the radix-4 stage forming
// both halves (transforms of the even and the odd samples) and the radix-2
// stage joining them, each value loaded and stored once. `stage` is the
// radix-4 stage's table, w holds the rows of W_n^k (q values each).
template <class P, bool Forward, bool InPlace>
void radix4Radix2Last(const Cx* in, Cx* out, size_t n, const Cx* stage, const Cx* w)
{
    in = source<InPlace>(in, out);
    const size_t h = n / 2, q = h / 4, stride = vdxRowStride(q);
    using V = typename P::V;
    for (size_t k = 0; k < q; k += P::kLanes) {
        const V v1 = P::load(stage + k), v2 = P::load(stage + stride + k),
                v3 = P::load(stage + 2 * stride + k);
        V even[4], odd[4];
        radix4Butterfly<P, Forward>(in + k, q, v1, v2, v3, even);
        radix4Butterfly<P, Forward>(in + h + k, q, v1, v2, v3, odd);
        for (size_t j = 0; j < 4; ++j) {
            const V b = twiddled<P, Forward>(odd[j], P::load(w + k + j * stride));
            P::store(out + k + j * q, even[j] + b);
            P::store(out + h + k + j * q, even[j] - b);
        }
    }
}

// The bit reversal with the first stage, then the radix-4 stages block by
// block while a block is in cache, the wider ones over the whole transform;
// odd orders end with a radix-2 stage, run in one pass with the radix-4 stage
// before it. The first pass reads `in`, the last writes `out`, and every
// pass between works in place in `work`; InPlace: all three are `work`.
template <class P, bool Forward, bool InPlace>
void large(const Cx* in, Cx* work, Cx* out, size_t n, const Cx* stages, const int* bitRev)
{
    const int order = std::countr_zero(n);
    if constexpr (kFirstStageInReversal<P>)
        bitReverseFirst<P, Forward, InPlace>(in, work, order, bitRev);
    else
        bitReverse<P, InPlace>(in, work, order, bitRev);
    // Odd orders end with a radix-2 stage, always fused with the radix-4
    // stage before it: from the smallest large order on, that stage's
    // quarters hold a whole vector.
    static_assert((size_t{1} << kVdxLargeOrder) / 8 >= P::kLanes);
    const size_t top = order & 1 ? n / 2 : n;
    const size_t fused = order & 1 ? top : 0;
    const size_t block = top < kLargeBlock ? top : kLargeBlock;
    size_t len = kVdxStageFirst;
    // The last radix-4 stage of an even order spans the whole transform (in
    // the one block where that fits) and writes `out`.
    auto stage = [=](Cx* p, size_t count, size_t length) {
        const Cx* table = stages + vdxStageOffset(length);
        if (!InPlace && length == n)
            radix4Stage<P, Forward, false>(p, out + (p - work), count, length, table);
        else
            radix4Stage<P, Forward, true>(p, p, count, length, table);
    };
    // No pass over the blocks where nothing runs in them (the smallest odd
    // orders with the first stage in the reversal: their one stage is fused).
    if (!kFirstStageInReversal<P> || len != fused) {
        for (size_t b = 0; b < n; b += block) {
            Cx* p = work + b;
            if constexpr (!kFirstStageInReversal<P>)
                radix4First<Forward>(p, block);
            for (len = kVdxStageFirst; len <= block && len != fused; len *= 4)
                stage(p, block, len);
        }
    }
    for (; len <= top && len != fused; len *= 4)
        stage(work, n, len);
    if (fused)
        radix4Radix2Last<P, Forward, InPlace>(work, out, n, stages + vdxStageOffset(top),
                                              stages + vdxRadix2Offset(n));
}

template <class P, bool Forward>
void largeInPlaceOrNot(const Cx* in, Cx* work, Cx* out, size_t n, const Cx* stages, const int* bitRev)
{
    if (in == work && work == out)
        large<P, Forward, true>(in, work, out, n, stages, bitRev);
    else
        large<P, Forward, false>(in, work, out, n, stages, bitRev);
}

// ---- real-transform passes over mirrored pairs ----

// X[k] = B + D G and X[n-k] = conj(A - D G), with A = Z[k], B = conj Z[n-k],
// D = A - B and G = 1/2 - i/2 W^k (W^-k for the inverse sign). The table
// holds (cos t / 2, 1/2 - sin t / 2) with t = k pi / n. Runs from bin k on
// with vectors of P while a whole vector stays below the middle bin. From
// `z` into `out`, which may be the same.
template <class P, bool Forward>
size_t splitPairs(const Cx* z, Cx* out, size_t n, const Cx* g, size_t k)
{
    constexpr size_t L = P::kLanes;
    for (; k + L <= n / 2; k += L) {
        const auto f = P::load(g + k - 1);
        const auto factor = Forward ? P::swapParts(f) * P::alternate(1, -1)
                                    : P::alternate(1, 0) - P::swapParts(f);
        const auto a = P::load(z + k);
        const auto b = conjugate<P>(P::reverse(P::load(z + n - k - (L - 1))));
        const auto dg = P::multiply(a - b, factor);
        P::store(out + k, b + dg);
        P::store(out + n - k - (L - 1), P::reverse(conjugate<P>(a - dg)));
    }
    return k;
}

template <class P, bool Forward>
void split(const Cx* z, Cx* out, size_t n, const Cx* g)
{
    size_t k = splitPairs<P, Forward>(z, out, n, g, 1);
    if (P::kLanes > Narrow::kLanes)
        k = splitPairs<Narrow, Forward>(z, out, n, g, k);
    for (; k <= n / 2; ++k) {
        const Cx f = g[k - 1];
        const Cx factor = Forward ? Cx{f.im, -f.re} : Cx{1.0f - f.im, -f.re};
        const Cx a = z[k], b = conj(z[n - k]);
        const Cx dg = (a - b) * factor;
        out[k] = b + dg;
        if (k != n - k)
            out[n - k] = conj(a - dg);
    }
}

// 2Z[k] = P + Q + E and 2Z[n-k] = conj(P + Q - E), with P = X[k],
// Q = conj X[n-k] and E = i V^k (P - Q); V = W^-1 for the inverse sign.
// From `z` into `out`, which may be the same.
template <class P, bool Forward>
size_t unpackPairs(const Cx* z, Cx* out, size_t n, const Cx* w, size_t k)
{
    constexpr size_t L = P::kLanes;
    for (; k + L <= n / 2; k += L) {
        const auto p = P::load(z + k);
        const auto q = conjugate<P>(P::reverse(P::load(z + n - k - (L - 1))));
        const auto e = rotateDown<P, false>(twiddled<P, Forward>(p - q, P::load(w + k)));
        P::store(out + k, p + q + e);
        P::store(out + n - k - (L - 1), P::reverse(conjugate<P>(p + q - e)));
    }
    return k;
}

template <class P, bool Forward>
void unpack(const Cx* z, Cx* out, size_t n, const Cx* w)
{
    size_t k = unpackPairs<P, Forward>(z, out, n, w, 1);
    if (P::kLanes > Narrow::kLanes)
        k = unpackPairs<Narrow, Forward>(z, out, n, w, k);
    for (; k < n / 2; ++k) {
        const Cx v = Forward ? w[k] : conj(w[k]);
        const Cx p = z[k], q = conj(z[n - k]);
        const Cx e = timesI(v * (p - q));
        out[k] = p + q + e;
        out[n - k] = conj(p + q - e);
    }
    // The middle bin: V^(n/2) is +i for the inverse sign and -i for the forward one.
    const Cx mid = z[n / 2];
    out[n / 2] = Forward ? Cx{2 * mid.re, 2 * mid.im} : Cx{2 * mid.re, -2 * mid.im};
}

// ---- entry points of one kernel family ----

template <class P>
void splitRadixEntry(VdxComplex* data, size_t n, int sign, const VdxComplex* levels)
{
    if (sign < 0)
        splitRadix<P, true>(asCx(data), n, asCx(levels));
    else
        splitRadix<P, false>(asCx(data), n, asCx(levels));
}

template <class P>
void largeEntry(const VdxComplex* in, VdxComplex* work, VdxComplex* out, size_t n, int sign,
                const VdxComplex* stages, const int* bitRev)
{
    if (sign < 0)
        largeInPlaceOrNot<P, true>(asCx(in), asCx(work), asCx(out), n, asCx(stages), bitRev);
    else
        largeInPlaceOrNot<P, false>(asCx(in), asCx(work), asCx(out), n, asCx(stages), bitRev);
}

template <class P>
void splitEntry(const VdxComplex* in, VdxComplex* out, size_t n, int sign, const VdxComplex* factors)
{
    if (sign < 0)
        split<P, true>(asCx(in), asCx(out), n, asCx(factors));
    else
        split<P, false>(asCx(in), asCx(out), n, asCx(factors));
}

template <class P>
void unpackEntry(const VdxComplex* in, VdxComplex* out, size_t n, int sign, const VdxComplex* factors)
{
    if (sign < 0)
        unpack<P, true>(asCx(in), asCx(out), n, asCx(factors));
    else
        unpack<P, false>(asCx(in), asCx(out), n, asCx(factors));
}

template <class P>
void bitReverseEntry(VdxComplex* vec, int order, const int* table)
{
    Cx* z = asCx(vec);
    if (order < 2)
        return;
    if (order == 2) {
        const Cx t = z[1];
        z[1] = z[2];
        z[2] = t;
        return;
    }
    bitReverse<P, true>(z, z, order, table);
}

template <class P>
constexpr VdxFftKernelSet kernelSetOf()
{
    return {&splitRadixEntry<P>, &largeEntry<P>, &splitEntry<P>, &unpackEntry<P>,
            &bitReverseEntry<P>, P::kLanes * sizeof(Cx)};
}

}  // namespace
