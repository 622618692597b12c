// Internal steps shared by the library's modules: scaling, table layout and
// builders, and the complex kernels with the real-transform pre- and post-steps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vdx.h"

static_assert(sizeof(VdxComplex) == 8, "two 32-bit floats");

void vdxScale(float* data, size_t n, float factor);

// Complex orders from this one on use the large kernel and its table layout
// (measured: with the first stage run in the bit reversal the radix 4 is
// faster from order 5 on; the split radix keeps the smaller ones).
inline constexpr int kVdxLargeOrder = 5;
inline constexpr size_t kVdxSplitRadixMax = size_t{1} << (kVdxLargeOrder - 1);
// The handed-out twiddle tables hold (W^j, W^3j) pairs below this complex
// order and W^k from it on, whatever kernel runs; the kernels read their own
// level tables.
inline constexpr int kVdxPowerLayoutOrder = 11;

// Sizes in 64 bits: near order 30 they no longer fit 32.
constexpr uint64_t vdxTwiddleTableCount(int order) { return 3 * (uint64_t{1} << order) / 2 + 4; }
constexpr uint64_t vdxTwiddleTableBytes(int order)
{
    return vdxTwiddleTableCount(order) * sizeof(VdxComplex);
}
constexpr uint64_t vdxBitRevTableBytes(int order) { return (uint64_t{1} << order) * sizeof(int); }

// Sections of a twiddle table of complex order m (n = 2^m values).
struct VdxTwiddleSections {
    const VdxComplex* kernel;  // n/2 values: (W^j, W^3j) pairs below kVdxPowerLayoutOrder, else W^k
    const VdxComplex* split;   // n/2 split factors of the forward real transform
    const VdxComplex* unpack;  // n/2 values W_2n^j of the inverse's unpacking
};
inline VdxTwiddleSections vdxTwiddleSections(const VdxComplex* table, int order)
{
    const size_t half = (size_t{1} << order) / 2;
    return {table, table + half, table + 2 * half};
}
// Fills a zero-filled block of vdxTwiddleTableCount(order) values.
void vdxCalcFftTwdTbl(VdxComplex* table, int order);

// Stage twiddles by size, derived from the order's twiddle table so the
// kernels multiply by the very values the table holds, but read them
// contiguously. Below kVdxLargeOrder, for the split-radix kernel: for each
// size s = 16, 32, .. n, the s/4 values W_s^j followed by the s/4 values
// W_s^3j (j from 0), at offset s/2 - 8.
constexpr size_t vdxLevelOffset(size_t n) { return n / 2 - 8; }
// From kVdxLargeOrder on, for the large kernel: for each radix-4 stage length
// s = 16, 64, .. up to n (even orders) or n/2 (odd ones), three rows of s/4
// values, W_s^k, then W_s^2k, then W_s^3k; odd orders end with a radix-2
// stage over the whole transform, its n/2 values W_n^k in four rows of n/8.
// Each row is followed by one cache line: the kernels read a stage's rows,
// and the data, at the same k, so rows a power of two apart would all fall
// into one cache set (with the data as well when it lies at the same offset
// within a page) and evict one another.
inline constexpr size_t kVdxStageFirst = 16;
inline constexpr uint64_t kVdxRowPad = 8;
constexpr uint64_t vdxRowStride(uint64_t rowLength) { return rowLength + kVdxRowPad; }
constexpr uint64_t vdxStageOffset(uint64_t len)
{
    uint64_t offset = 0;
    for (uint64_t s = kVdxStageFirst; s < len; s *= 4)
        offset += 3 * vdxRowStride(s / 4);
    return offset;
}
// The radix-2 rows follow the last radix-4 stage, of length n/2.
constexpr uint64_t vdxRadix2Offset(uint64_t n) { return vdxStageOffset(2 * n); }
constexpr uint64_t vdxLevelTableCount(int order)
{
    if (order < kVdxLargeOrder)
        return order < 4 ? 1 : (uint64_t{1} << order) - 8;
    const uint64_t n = uint64_t{1} << order;
    return order & 1 ? vdxRadix2Offset(n) + 4 * vdxRowStride(n / 8) : vdxStageOffset(4 * n);
}
// The cached level table of a complex order, built with (and freed with) the
// twiddle tables; null on failure.
const VdxComplex* vdxGetLevelTbl(int order);
void vdxCalcLevelTbl(VdxComplex* levels, const VdxComplex* twiddles, int order);

// One family of kernels, all for the same instruction set.
struct VdxFftKernelSet {
    // Natural order in, bit-reversed out; 2 <= n <= 2^(kVdxLargeOrder - 1).
    void (*splitRadix)(VdxComplex* data, size_t n, int sign, const VdxComplex* levels);
    // Natural order in and out; n from 2^kVdxLargeOrder, with the order's
    // level and bit-reversal tables. The first pass reads `in`, the last
    // writes `out`, the others work in `work`; any of them may be the same
    // block.
    void (*large)(const VdxComplex* in, VdxComplex* work, VdxComplex* out, size_t n, int sign,
                  const VdxComplex* stages, const int* bitRev);
    // Forward post-step: n complex values Z (natural order) become the bins
    // 1 .. n-1 and n/2; n >= 2. Out of place or in place.
    void (*split)(const VdxComplex* in, VdxComplex* out, size_t n, int sign,
                  const VdxComplex* splitFactors);
    // Inverse pre-step: the bins 1 .. n-1 become 2Z; n >= 2. Out of place or in place.
    void (*unpack)(const VdxComplex* in, VdxComplex* out, size_t n, int sign,
                   const VdxComplex* unpackFactors);
    // Bit-reversal permutation of 2^order values with the table of that order
    // (null is allowed below order 3).
    void (*bitReverse)(VdxComplex* vec, int order, const int* table);
    // The kernels' vector size, a power of two: a block on a multiple of it
    // never has a vector straddle two cache lines.
    size_t vectorBytes;
};

// Vectors of 4 floats (every x86-64 processor), and of 8 with fused
// multiply-add where the vector form allows them (vectorform.h).
extern const VdxFftKernelSet vdxFftKernelsSse2;
extern const VdxFftKernelSet vdxFftKernelsAvx2;
const VdxFftKernelSet& vdxFftKernels();

// Frees the block the transforms keep for buffers off a vector boundary;
// no transform may run meanwhile.
void vdxFreeFftScratch();
