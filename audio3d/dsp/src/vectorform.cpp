// The one place that reads which vector instructions the processor has, and
// the form every kernel runs.
#include "vectorform.h"

#include <atomic>

namespace {

struct Wide {
    bool avx2 = false;
    bool bmi2 = false;
    bool fma = false;
};

const Wide& machine()
{
    static const Wide wide = [] {
        Wide w;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        w.avx2 = __builtin_cpu_supports("avx2") != 0;
        w.bmi2 = __builtin_cpu_supports("bmi2") != 0;
        w.fma = __builtin_cpu_supports("fma") != 0;
#endif
        return w;
    }();
    return wide;
}

std::atomic<VdxVectorForm> pinned{VdxVectorForm::Automatic};

}  // namespace

bool vdxVectorFormRuns(VdxVectorForm form)
{
    return form != VdxVectorForm::Avx2 || (machine().avx2 && machine().bmi2 && machine().fma);
}

bool vdxUseVectorForm(VdxVectorForm form)
{
    // A form this processor cannot run is refused, and the earlier choice stays in force.
    if (!vdxVectorFormRuns(form))
        return false;
    pinned.store(form, std::memory_order_relaxed);
    return true;
}

bool vdxWideVectors(bool withFma)
{
    switch (pinned.load(std::memory_order_relaxed)) {
    case VdxVectorForm::Sse2:
        return false;
    case VdxVectorForm::Avx2:
        // No look at the processor is needed, even when withFma is set: vdxUseVectorForm stores
        // Avx2 only after all three features were found.
        return true;
    case VdxVectorForm::Automatic:
        break;
    }
    const Wide& wide = machine();
    // With withFma false, a processor that has avx2 and bmi2 but lacks fma still gets the wide
    // form here, although vdxVectorFormRuns refuses Avx2 on it.
    return wide.avx2 && wide.bmi2 && (!withFma || wide.fma);
}
