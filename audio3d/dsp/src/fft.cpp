// The real FFTs: a forward transform to the packed half spectrum and its
// inverse, each one half-length complex transform plus a linear pass.
#include <atomic>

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

// The complex transform of n = 2^m values in natural order, in place.
void complexTransform(const VdxFftKernelSet& kernels, VdxComplex* z, int m, int sign,
                      const Tables& tables)
{
    const size_t n = size_t{1} << m;
    if (m >= kVdxLargeOrder) {
        kernels.large(z, n, sign, tables.levels, tables.bitRev);
        return;
    }
    kernels.splitRadix(z, n, sign, tables.levels);
    kernels.bitReverse(z, m, tables.bitRev);
}

int signOf(int flags) { return (flags & VDX_Forw) ? -1 : 1; }

bool scales(int flags) { return (flags & VDX_Inv) && !(flags & VDX_NoScale); }

}  // namespace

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
    if (m >= 1)
        complexTransform(kernels, z, m, sign, tables);
    const float a = samps[0], b = samps[1];
    samps[0] = a + b;
    samps[1] = 0.0f;
    if (m >= 1)
        kernels.split(z, n, sign, vdxTwiddleSections(tables.twiddle, m).split);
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
    const float a = samps[0], b = samps[count];
    if (m >= 1)
        kernels.unpack(z, n, sign, vdxTwiddleSections(tables.twiddle, m).unpack);
    samps[0] = a + b;
    samps[1] = a - b;
    if (m >= 1)
        complexTransform(kernels, z, m, sign, tables);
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
