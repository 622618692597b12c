// Twiddle and bit-reverse tables of the FFTs: built on first request, cached
// in the state record per order until one of the free operations runs. The
// caches belong to the process: several engines and threads share them, so
// a table is built under a lock and published whole.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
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

// The padded level tables of the largest orders: 2^order - 4 values and a
// line after each of their rows, counted in 64 bits on every target.
static_assert(vdxLevelTableCount(30) == (uint64_t{1} << 30) - 4 + 14 * 3 * kVdxRowPad);
static_assert(vdxLevelTableCount(31) == (uint64_t{1} << 31) - 4 + (14 * 3 + 4) * kVdxRowPad);

bool fitsInMemory(uint64_t bytes) { return bytes <= std::numeric_limits<size_t>::max(); }

// Every table starts on a cache line: the kernels read them in 32-byte
// vectors, and off a line half of those loads straddle two (measured: about
// a fifth more time at the largest orders when the heap gave 16 mod 32).
constexpr std::align_val_t kTableAlignment{64};

// Allocates a zero-filled table, or raises out of memory.
template <typename T>
T* allocateTable(uint64_t bytes, const VdxIdentity& id)
{
    void* block = fitsInMemory(bytes)
                      ? ::operator new(static_cast<size_t>(bytes), kTableAlignment, std::nothrow)
                      : nullptr;
    if (block)
        std::memset(block, 0, static_cast<size_t>(bytes));
    else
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

// Recursive: a handler that is told of a failed build may transform again.
std::recursive_mutex& tableLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// The table in the slot, built by `build` if the slot is empty. A reader that
// finds a table sees it complete.
template <typename T, typename Build>
T* cachedTable(T*& slot, Build&& build)
{
    std::atomic_ref<T*> published(slot);
    if (T* table = published.load(std::memory_order_acquire))
        return table;
    std::lock_guard guard(tableLock());
    if (T* table = published.load(std::memory_order_relaxed))
        return table;
    T* table = build();
    published.store(table, std::memory_order_release);
    return table;
}

template <typename T>
void freeTable(T*& slot)
{
    ::operator delete(std::atomic_ref<T*>(slot).exchange(nullptr, std::memory_order_acq_rel),
                      kTableAlignment);
}

}  // namespace

void vdxCalcFftTwdTbl(VdxComplex* table, int order)
{
    const size_t n = size_t{1} << order;
    const size_t half = n / 2;
    const double pi = std::numbers::pi;
    const double angle = -2.0 * pi / static_cast<double>(n);  // W = e^(-2 pi i / n)

    VdxComplex* kernel = table;
    if (order < kVdxPowerLayoutOrder) {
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

namespace {

// W^idx of the order for idx < 3n/4, from the kernel section of its table
// in either layout: W^(n/4) = -i and W^(n/2) = -1.
VdxComplex powerOfW(const VdxComplex* w, size_t idx, int order)
{
    const size_t n = size_t{1} << order, half = n / 2, quarter = n / 4;
    if (idx >= half) {
        const VdxComplex v = powerOfW(w, idx - half, order);
        return {-v.re, -v.im};
    }
    if (order >= kVdxPowerLayoutOrder)
        return w[idx];
    if (idx == 0)
        return {1.0f, 0.0f};
    if (idx <= quarter)
        return w[2 * (idx - 1)];
    const VdxComplex v = w[2 * (idx - quarter - 1)];
    return {v.im, -v.re};
}

void calcStageTbl(VdxComplex* stages, const VdxComplex* w, int order)
{
    const size_t n = size_t{1} << order;
    const bool radix2Last = order & 1;
    for (size_t len = kVdxStageFirst; len <= (radix2Last ? n / 2 : n); len *= 4) {
        const size_t q = len / 4, step = n / len;
        VdxComplex* stage = stages + vdxStageOffset(len);
        for (size_t r = 1; r <= 3; ++r)
            for (size_t k = 0; k < q; ++k)
                stage[(r - 1) * vdxRowStride(q) + k] = powerOfW(w, r * k * step, order);
    }
    const size_t row = n / 8;
    if (radix2Last)
        for (size_t k = 0; k < n / 2; ++k)
            stages[vdxRadix2Offset(n) + k / row * vdxRowStride(row) + k % row] = powerOfW(w, k, order);
}

}  // namespace

void vdxCalcLevelTbl(VdxComplex* levels, const VdxComplex* twiddles, int order)
{
    if (order >= kVdxLargeOrder) {
        calcStageTbl(levels, twiddles, order);
        return;
    }
    const VdxComplex* pairs = twiddles;
    const size_t n = size_t{1} << order;
    for (size_t size = 16; size <= n; size *= 2) {
        const size_t q = size / 4, stride = n / size;
        VdxComplex* w1 = levels + vdxLevelOffset(size);
        VdxComplex* w3 = w1 + q;
        w1[0] = w3[0] = {1.0f, 0.0f};
        for (size_t j = 1; j < q; ++j) {
            w1[j] = pairs[2 * (j * stride - 1)];
            w3[j] = pairs[2 * (j * stride - 1) + 1];
        }
    }
}

extern "C" {

VdxComplex* vdxcUndGetFftTwdTbl_great(int order)
{
    if (!orderUsable(kGetTwiddle, order))
        return nullptr;
    return cachedTable(vdxGlobalState()->twiddleTables[order], [order] {
        auto* table = allocateTable<VdxComplex>(vdxTwiddleTableBytes(order), kGetTwiddle);
        if (table)
            vdxCalcFftTwdTbl(table, order);
        return table;
    });
}

}  // extern "C"

const VdxComplex* vdxGetLevelTbl(int order)
{
    if (!orderUsable(kGetTwiddle, order))
        return nullptr;
    return cachedTable(vdxGlobalState()->levelTables[order], [order] {
        const VdxComplex* twiddles = vdxcUndGetFftTwdTbl_great(order);
        auto* levels = twiddles ? allocateTable<VdxComplex>(
                                      vdxLevelTableCount(order) * sizeof(VdxComplex), kGetTwiddle)
                                : nullptr;
        if (levels)
            vdxCalcLevelTbl(levels, twiddles, order);
        return levels;
    });
}

extern "C" {

int* vdxGetBitRevTbl(int order)
{
    if (!orderUsable(kGetBitRev, order))
        return nullptr;
    return cachedTable(vdxGlobalState()->bitRevTables[order], [order] {
        int* table = allocateTable<int>(vdxBitRevTableBytes(order), kGetBitRev);
        if (table)
            vdxCalcBitRevTbl(table, order);
        return table;
    });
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
    vdxFftKernels().bitReverse(vec, order, table);
}

// The explicit releases: no transform may run meanwhile (the library calls
// them once, when it is unloaded).
void vdxFreeBitRevTbls(void)
{
    std::lock_guard guard(tableLock());
    for (int*& slot : vdxGlobalState()->bitRevTables)
        freeTable(slot);
}

void vdxFreeFftTwdTbls(void)
{
    std::lock_guard guard(tableLock());
    VdxState* state = vdxGlobalState();
    for (int i = 0; i < state->keyedCount && i < kVdxKeyedCapacity; ++i) {
        std::free(state->keyedTables[i]);
        state->keyedTables[i] = nullptr;
        state->keyedKeys[i] = 0;
    }
    state->keyedCount = 0;
    for (VdxComplex*& slot : state->twiddleTables)
        freeTable(slot);
    for (VdxComplex*& slot : state->levelTables)
        freeTable(slot);
    vdxFreeFftScratch();
}

}  // extern "C"
