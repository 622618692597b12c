// Internal steps shared by the library's modules: scaling, table layout and
// builders, and the complex kernels with the real-transform pre- and post-steps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vdx.h"

static_assert(sizeof(VdxComplex) == 8, "two 32-bit floats");

void vdxScale(float* data, size_t n, float factor);

// Complex orders from this one on use the large kernel and its table layout.
inline constexpr int kVdxLargeOrder = 11;
inline constexpr size_t kVdxSplitRadixMax = size_t{1} << (kVdxLargeOrder - 1);

// Sizes in 64 bits: near order 30 they no longer fit 32.
constexpr uint64_t vdxTwiddleTableCount(int order) { return 3 * (uint64_t{1} << order) / 2 + 4; }
constexpr uint64_t vdxTwiddleTableBytes(int order)
{
    return vdxTwiddleTableCount(order) * sizeof(VdxComplex);
}
constexpr uint64_t vdxBitRevTableBytes(int order) { return (uint64_t{1} << order) * sizeof(int); }

// Sections of a twiddle table of complex order m (n = 2^m values).
struct VdxTwiddleSections {
    const VdxComplex* kernel;  // n/2 values: (W^j, W^3j) pairs below kVdxLargeOrder, else W^k
    const VdxComplex* split;   // n/2 split factors of the forward real transform
    const VdxComplex* unpack;  // n/2 values W_2n^j of the inverse's unpacking
};
VdxTwiddleSections vdxTwiddleSections(const VdxComplex* table, int order);
// Fills a zero-filled block of vdxTwiddleTableCount(order) values.
void vdxCalcFftTwdTbl(VdxComplex* table, int order);

// Bit-reversal permutation of 2^order values with the table of that order
// (null is allowed below order 3).
void vdxBitReverse(VdxComplex* vec, int order, const int* table);

// The complex kernels; sign -1 is e^(-i), +1 is e^(+i).
// Natural order in, bit-reversed out; n up to 2^(kVdxLargeOrder - 1).
void vdxcFftSplitRadix(VdxComplex* data, size_t n, int sign, const VdxComplex* table);
// Bit-reversed in, natural order out; n from 2^kVdxLargeOrder.
void vdxcFftLarge(VdxComplex* data, size_t n, int sign, const VdxComplex* table);

// Forward post-step: n complex values Z become the bins 1 .. n-1 and n/2.
// With a bit-reverse table (n up to kVdxSplitRadixMax) Z is read in that
// order, which saves the permutation pass.
void vdxsRealFftSplit(VdxComplex* data, size_t n, int sign, const VdxComplex* split,
                      const int* bitRev);
// Inverse pre-step: the bins 1 .. n-1 become 2Z; n >= 2.
void vdxsCcsUnpack(VdxComplex* data, size_t n, int sign, const VdxComplex* unpack);
