// Twiddle and bit-reverse tables of the FFTs: built on first request, cached
// in the state record per order until one of the free operations runs.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>

#include "checks.h"
#include "state.h"
#include "vdxinternal.h"

namespace {

constexpr VdxIdentity kGetTwiddle{"vdxcUndGetFftTwdTbl_great", vdxmodule::twd};
constexpr VdxIdentity kGetBitRev{"vdxGetBitRevTbl", vdxmodule::misc};
constexpr VdxIdentity kCalcBitRev{"vdxCalcBitRevTbl", vdxmodule::misc};
constexpr VdxIdentity kBitRev{"vdxcbBitRev1", vdxmodule::misc};

VdxComplex toFloat(double re, double im) { return {static_cast<float>(re), static_cast<float>(im)}; }

// cos and sin of start + i * step for i = 0 .. count-1 by a rotation
// recurrence in double, re-anchored now and then so long runs stay exact.
template <typename Store>
void rotations(size_t count, double start, double step, Store&& store)
{
    constexpr size_t kAnchor = 512;
    const double cs = std::cos(step), sn = std::sin(step);
    double c = 0.0, s = 0.0;
    for (size_t i = 0; i < count; ++i) {
        if (i % kAnchor == 0) {
            c = std::cos(start + static_cast<double>(i) * step);
            s = std::sin(start + static_cast<double>(i) * step);
        }
        store(i, c, s);
        const double next = c * cs - s * sn;
        s = s * cs + c * sn;
        c = next;
    }
}

#if defined(_WIN32) && !defined(_WIN64)
// Here the largest tables cannot even be addressed; they fail as out of memory.
static_assert(vdxTwiddleTableBytes(30) > SIZE_MAX && vdxBitRevTableBytes(31) > SIZE_MAX);
#endif

bool fitsInMemory(uint64_t bytes) { return bytes <= std::numeric_limits<size_t>::max(); }

// Allocates a zero-filled table, or raises out of memory.
template <typename T>
T* allocateTable(uint64_t bytes, const VdxIdentity& id)
{
    void* block = fitsInMemory(bytes) ? std::calloc(static_cast<size_t>(bytes), 1) : nullptr;
    if (!block)
        VdxChecks(id).raise(VDX_StatusOutOfMemory, "NULL Pointer");
    return static_cast<T*>(block);
}

// The common head of the two getters: the order check, then the sticky status.
bool orderUsable(const VdxIdentity& id, int order)
{
    VdxChecks checks(id);
    checks.reject(order < 0, "order<0");
    checks.reject(order > kVdxMaxOrder, "order>31");
    return VdxChecks::proceed();
}

}  // namespace

VdxTwiddleSections vdxTwiddleSections(const VdxComplex* table, int order)
{
    const size_t half = (size_t{1} << order) / 2;
    return {table, table + half, table + 2 * half};
}

void vdxCalcFftTwdTbl(VdxComplex* table, int order)
{
    const size_t n = size_t{1} << order;
    const size_t half = n / 2;
    const double pi = std::numbers::pi;
    const double angle = -2.0 * pi / static_cast<double>(n);  // W = e^(-2 pi i / n)

    VdxComplex* kernel = table;
    if (order < kVdxLargeOrder) {
        // (W^j, W^3j) for j = 1 .. n/4 by complex recurrences from W and W^3.
        const double wr = std::cos(angle), wi = std::sin(angle);
        const double w3r = std::cos(3 * angle), w3i = std::sin(3 * angle);
        double ar = wr, ai = wi, br = w3r, bi = w3i;
        for (size_t j = 0; j < n / 4; ++j) {
            kernel[2 * j] = toFloat(ar, ai);
            kernel[2 * j + 1] = toFloat(br, bi);
            const double nar = ar * wr - ai * wi, nbr = br * w3r - bi * w3i;
            ai = ai * wr + ar * wi;
            bi = bi * w3r + br * w3i;
            ar = nar;
            br = nbr;
        }
    } else {
        for (size_t k = 0; k < half; ++k)
            kernel[k] = toFloat(std::cos(angle * static_cast<double>(k)),
                                std::sin(angle * static_cast<double>(k)));
    }

    const double step = pi / static_cast<double>(n);
    VdxComplex* split = table + half;
    rotations(half, step, step, [&](size_t j, double c, double s) {
        split[j] = toFloat(0.5 * c, 0.5 - 0.5 * s);
    });
    VdxComplex* unpack = table + 2 * half;
    rotations(half, 0.0, step, [&](size_t j, double c, double s) { unpack[j] = toFloat(c, -s); });
}

extern "C" {

VdxComplex* vdxcUndGetFftTwdTbl_great(int order)
{
    if (!orderUsable(kGetTwiddle, order))
        return nullptr;
    VdxComplex*& slot = vdxGlobalState()->twiddleTables[order];
    if (!slot) {
        slot = allocateTable<VdxComplex>(vdxTwiddleTableBytes(order), kGetTwiddle);
        if (slot)
            vdxCalcFftTwdTbl(slot, order);
    }
    return slot;
}

int* vdxGetBitRevTbl(int order)
{
    if (!orderUsable(kGetBitRev, order))
        return nullptr;
    int*& slot = vdxGlobalState()->bitRevTables[order];
    if (!slot) {
        slot = allocateTable<int>(vdxBitRevTableBytes(order), kGetBitRev);
        if (slot)
            vdxCalcBitRevTbl(slot, order);
    }
    return slot;
}

void vdxCalcBitRevTbl(int* tbl, int order)
{
    VdxChecks checks(kCalcBitRev);
    checks.reject(order < 0, "order<0");
    checks.reject(order > kVdxMaxOrder, "order>31");
    checks.reject(!tbl, "tbl==0");
    if (!VdxChecks::proceed())
        return;
    const uint64_t n = uint64_t{1} << order;
    tbl[0] = 0;
    tbl[n - 1] = static_cast<int>(n - 1);
    // j counts in reversed bit order: clear the set bits from the top, then
    // set the next one down.
    uint64_t j = 0;
    for (uint64_t i = 1; i + 1 < n; ++i) {
        uint64_t bit = n >> 1;
        while (j & bit) {
            j ^= bit;
            bit >>= 1;
        }
        j |= bit;
        if (i <= j) {
            tbl[i] = static_cast<int>(j);
            tbl[j] = static_cast<int>(i);
        }
    }
}

void vdxcbBitRev1(VdxComplex* vec, int order)
{
    VdxChecks checks(kBitRev);
    checks.reject(order < 0, "order<0");
    checks.reject(order > kVdxMaxOrder, "order>31");
    checks.reject(!vec, "vec==0");
    if (!VdxChecks::proceed())
        return;
    const int* table = order >= 3 ? vdxGetBitRevTbl(order) : nullptr;
    if (order >= 3 && !table)
        return;
    vdxBitReverse(vec, order, table);
}

void vdxFreeBitRevTbls(void)
{
    for (int*& slot : vdxGlobalState()->bitRevTables) {
        std::free(slot);
        slot = nullptr;
    }
}

void vdxFreeFftTwdTbls(void)
{
    VdxState* state = vdxGlobalState();
    for (int i = 0; i < state->keyedCount && i < kVdxKeyedCapacity; ++i) {
        std::free(state->keyedTables[i]);
        state->keyedTables[i] = nullptr;
        state->keyedKeys[i] = 0;
    }
    state->keyedCount = 0;
    for (VdxComplex*& slot : state->twiddleTables) {
        std::free(slot);
        slot = nullptr;
    }
}

}  // extern "C"
