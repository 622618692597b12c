// The real FFTs: a forward transform to the packed half spectrum and its
// inverse, each one half-length complex transform plus a linear pass.
#include <atomic>
#include <cstdint>
#include <new>

#include "checks.h"
#include "state.h"
#include "vdxinternal.h"

namespace {

constexpr VdxIdentity kRealFft{"vdxsRealFft", vdxmodule::ffts};
constexpr VdxIdentity kCcsFft{"vdxsCcsFft", vdxmodule::ffts};
constexpr VdxIdentity kCheckFlags{"vdxCheckFftFlags", vdxmodule::ffts};

struct Tables {
    const VdxComplex* twiddle = nullptr;
    const int* bitRev = nullptr;
    const VdxComplex* levels = nullptr;
};

// The tables of a complex order when all of them are built already, read
// as the getters read their slots.
bool builtTables(int m, Tables& tables)
{
    VdxState* state = vdxGlobalState();
    auto published = [](auto* slot) {
        return std::atomic_ref(*slot).load(std::memory_order_acquire);
    };
    tables.twiddle = published(&state->twiddleTables[m]);
    tables.levels = published(&state->levelTables[m]);
    tables.bitRev = m >= 3 ? published(&state->bitRevTables[m]) : nullptr;
    return tables.twiddle && tables.levels && (m < 3 || tables.bitRev);
}

// The usual call: valid arguments, one direction, a clear status and the
// tables built. It raises nothing, exactly as the full checks would not.
bool readyAtOnce(const float* samps, int order, int flags, Tables& tables)
{
    const int direction = flags & (VDX_Forw | VDX_Inv);
    return order >= 2 && order <= kVdxMaxOrder && samps && !(flags & VDX_PrepareOnly) &&
           (direction == VDX_Forw || direction == VDX_Inv) && VdxChecks::proceed() &&
           builtTables(order - 1, tables);
}

// The head shared by both transforms. False when the call must stop; the
// buffer is untouched until this has passed.
bool prepare(const VdxIdentity& id, float* samps, int order, int flags, Tables& tables)
{
    if (readyAtOnce(samps, order, flags, tables))
        return true;
    tables = {};
    VdxChecks checks(id);
    auto argumentChecks = [&] {
        checks.reject(order < 0, "order<0");
        checks.reject(order > kVdxMaxOrder, "order>31");
        checks.reject(!samps, "samps==0");
        return VdxChecks::proceed();
    };
    // The order first: a table is never built for an order out of range.
    if (order < 0 || order > kVdxMaxOrder) {
        argumentChecks();
        return false;
    }
    if (order > 1) {
        const int m = order - 1;
        tables.twiddle = vdxcUndGetFftTwdTbl_great(m);
        // The permutation table too, so that no table can fail half way through.
        if (tables.twiddle && m >= 3)
            tables.bitRev = vdxGetBitRevTbl(m);
        if (tables.twiddle)
            tables.levels = vdxGetLevelTbl(m);
        const bool missing = !tables.twiddle || (m >= 3 && !tables.bitRev) || !tables.levels;
        if (!VdxChecks::proceed() || missing) {
            // A handler may answer 0 and even clear the status; without the
            // tables there is still nothing to do.
            if (checks.raise(VDX_StatusBacktrace, "Bad pointer") != 0 || missing)
                return false;
        }
    }
    if (flags & VDX_PrepareOnly)
        return false;
    if (!argumentChecks())
        return false;
    if (vdxCheckFftFlags(flags, 0, 0, 0, id.function, __LINE__) > 0)
        return false;
    return order > 0;
}

// A caller's buffer lies wherever its heap put it. Off the kernels' vector
// size, half of the wide vectors straddle two cache lines (12-21 % more time
// at orders 10-14 on a buffer at 16 mod 32), so the passes between the first
// and the last run in a block of the library's own, on a cache line, the
// first reading the caller's buffer and the last writing it: the same
// arithmetic, the same result bit for bit. The block is kept for the next
// call; a call that finds it taken (another thread's) or cannot have memory
// works in place, as do the orders past this one (the block stays at 64 KB).
constexpr int kScratchMaxOrder = 13;
constexpr size_t kScratchBytes = (size_t{1} << kScratchMaxOrder) * sizeof(VdxComplex);
constexpr std::align_val_t kScratchAlignment{64};
std::atomic<VdxComplex*> keptScratch{nullptr};

void freeScratch(VdxComplex* block) { ::operator delete(block, kScratchAlignment); }

class Scratch {
public:
    Scratch(const VdxComplex* buffer, int m, const VdxFftKernelSet& kernels)
    {
        if (m < kVdxLargeOrder || m > kScratchMaxOrder ||
            (reinterpret_cast<uintptr_t>(buffer) & (kernels.vectorBytes - 1)) == 0)
            return;
        block_ = keptScratch.exchange(nullptr, std::memory_order_acquire);
        if (!block_)
            block_ = static_cast<VdxComplex*>(::operator new(kScratchBytes, kScratchAlignment, std::nothrow));
    }
    ~Scratch()
    {
        if (block_)
            if (VdxComplex* displaced = keptScratch.exchange(block_, std::memory_order_acq_rel))
                freeScratch(displaced);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    // Where the passes between the first and the last run.
    VdxComplex* work(VdxComplex* buffer) const { return block_ ? block_ : buffer; }

private:
    VdxComplex* block_ = nullptr;
};

// The complex transform of n = 2^m values in natural order, from `in` into
// `out` through `work` (the split radix works in place: all three the same).
void complexTransform(const VdxFftKernelSet& kernels, const VdxComplex* in, VdxComplex* work,
                      VdxComplex* out, int m, int sign, const Tables& tables)
{
    const size_t n = size_t{1} << m;
    if (m >= kVdxLargeOrder) {
        kernels.large(in, work, out, n, sign, tables.levels, tables.bitRev);
        return;
    }
    kernels.splitRadix(out, n, sign, tables.levels);
    kernels.bitReverse(out, m, tables.bitRev);
}

int signOf(int flags) { return (flags & VDX_Forw) ? -1 : 1; }

bool scales(int flags) { return (flags & VDX_Inv) && !(flags & VDX_NoScale); }

}  // namespace

void vdxFreeFftScratch()
{
    if (VdxComplex* block = keptScratch.exchange(nullptr, std::memory_order_acquire))
        freeScratch(block);
}

extern "C" {

void vdxsRealFft(float* samps, int order, int flags)
{
    Tables tables;
    if (!prepare(kRealFft, samps, order, flags, tables))
        return;
    const int m = order - 1;
    const size_t n = size_t{1} << m, count = 2 * n;
    const int sign = signOf(flags);
    VdxComplex* z = reinterpret_cast<VdxComplex*>(samps);
    const VdxFftKernelSet& kernels = vdxFftKernels();
    const Scratch scratch(z, m, kernels);
    VdxComplex* work = scratch.work(z);
    if (m >= 1)
        complexTransform(kernels, z, work, work, m, sign, tables);
    const float a = work->re, b = work->im;
    samps[0] = a + b;
    samps[1] = 0.0f;
    if (m >= 1)
        kernels.split(work, z, n, sign, vdxTwiddleSections(tables.twiddle, m).split);
    samps[count] = a - b;
    samps[count + 1] = 0.0f;
    if (scales(flags))
        vdxScale(samps, count + 2, 1.0f / static_cast<float>(count));
}

void vdxsCcsFft(float* samps, int order, int flags)
{
    Tables tables;
    if (!prepare(kCcsFft, samps, order, flags, tables))
        return;
    const int m = order - 1;
    const size_t n = size_t{1} << m, count = 2 * n;
    const int sign = signOf(flags);
    VdxComplex* z = reinterpret_cast<VdxComplex*>(samps);
    const VdxFftKernelSet& kernels = vdxFftKernels();
    const Scratch scratch(z, m, kernels);
    VdxComplex* work = scratch.work(z);
    const float a = samps[0], b = samps[count];
    if (m >= 1)
        kernels.unpack(z, work, n, sign, vdxTwiddleSections(tables.twiddle, m).unpack);
    *work = {a + b, a - b};
    if (m >= 1)
        complexTransform(kernels, work, work, z, m, sign, tables);
    if (scales(flags))
        vdxScale(samps, count, 1.0f / static_cast<float>(count));
}

int vdxCheckFftFlags(int flags, int checkBitRev, int checkInPack, int checkOutPack,
                     const char* function, int line)
{
    int problems = 0;
    auto report = [&](const char* message) {
        vdxRaiseError(VDX_StatusBadArgument, function, message, kCheckFlags.module, line);
        ++problems;
    };
    auto both = [flags](int a, int b) { return (flags & a) && (flags & b); };
    auto neither = [flags](int a, int b) { return !(flags & a) && !(flags & b); };

    if (both(VDX_Forw, VDX_Inv))
        report("VDX_Forw and VDX_Inv");
    else if (neither(VDX_Forw, VDX_Inv))
        report("no VDX_Forw or VDX_Inv");
    if (checkBitRev) {
        if (both(VDX_InBitRev, VDX_OutBitRev))
            report("VDX_InBitRev and VDX_OutBitRev");
        else if (both(VDX_InBitRev, VDX_NoBitRev))
            report("VDX_InBitRev and VDX_NoBitRev");
        else if (both(VDX_OutBitRev, VDX_NoBitRev))
            report("VDX_OutBitRev and VDX_NoBitRev");
    }
    if (checkInPack) {
        if (both(VDX_InRCPack, VDX_InRCPerm))
            report("VDX_InRCPack and VDX_InRCPerm");
        else if (neither(VDX_InRCPack, VDX_InRCPerm))
            report("no VDX_InRCPack or VDX_InRCPerm");
    }
    if (checkOutPack) {
        if (both(VDX_OutRCPack, VDX_OutRCPerm))
            report("VDX_OutRCPack and VDX_OutRCPerm");
        else if (neither(VDX_OutRCPack, VDX_OutRCPerm))
            report("no VDX_OutRCPack or VDX_OutRCPerm");
    }
    return problems;
}

}  // extern "C"
