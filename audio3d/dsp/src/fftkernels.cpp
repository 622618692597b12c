// Which kernel family the transforms run: the widest the processor has,
// unless a caller forced one.
#include <atomic>

#include "vdxinternal.h"

namespace {

bool hasAvx2()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

const VdxFftKernelSet* best() { return hasAvx2() ? &vdxFftKernelsAvx2 : &vdxFftKernelsSse2; }

std::atomic<const VdxFftKernelSet*> chosen{nullptr};

}  // namespace

bool vdxFftKernelsAvailable(VdxFftKernels which)
{
    return which != VdxFftKernels::Avx2 || hasAvx2();
}

bool vdxFftUseKernels(VdxFftKernels which)
{
    if (!vdxFftKernelsAvailable(which))
        return false;
    chosen.store(which == VdxFftKernels::Automatic ? best()
                 : which == VdxFftKernels::Avx2    ? &vdxFftKernelsAvx2
                                                   : &vdxFftKernelsSse2,
                 std::memory_order_relaxed);
    return true;
}

const VdxFftKernelSet& vdxFftKernels()
{
    const VdxFftKernelSet* set = chosen.load(std::memory_order_relaxed);
    if (!set) {
        set = best();
        chosen.store(set, std::memory_order_relaxed);
    }
    return *set;
}
