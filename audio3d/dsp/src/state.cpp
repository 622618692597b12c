// The process-wide state record, the status word and its texts, and the
// raise operation through which every failure of the library passes.
#include "state.h"

#include <atomic>
#include <cstdio>

namespace {

VdxState state = {
    0x0100,
    VDX_StatusOk,
    VDX_ErrorModeLeaf,
    vdxReportBox,
    kVdxKeyedCapacity,
    0,
    {},
    {},
    {},
    {},
    {},
    {},
    "vdx signal processing 1.0",
};

// Texts of codes 0 down to -8, indexed by -status.
constexpr const char* kStatusTexts[] = {
    "No Error",
    "Backtrace",
    "Unknown error",
    "Internal error (bad state)",
    "Out of memory",
    "Bad argument",
    "Unsupported function",
    "Iteration convergence failed",
    "Autotrace call",
};
constexpr int kKnownCodes = sizeof kStatusTexts / sizeof kStatusTexts[0];

// Engines on different threads share the status word.
std::atomic_ref<VdxStatus> statusWord() { return std::atomic_ref<VdxStatus>(state.status); }

}  // namespace

extern "C" {

VdxStatus vdxStatusGet(void) { return statusWord().load(std::memory_order_relaxed); }

void vdxStatusSet(VdxStatus status) { statusWord().store(status, std::memory_order_relaxed); }

int vdxErrorModeGet(void) { return state.errorMode; }

void vdxErrorModeSet(int mode) { state.errorMode = mode; }

VdxErrorHandler vdxHandlerSet(VdxErrorHandler handler)
{
    const VdxErrorHandler previous = state.handler;
    state.handler = handler ? handler : vdxReportBox;
    return previous;
}

int vdxRaiseError(VdxStatus status, const char* function, const char* message, const char* file,
                  int line)
{
    // A backtrace or autotrace report keeps the status that caused it.
    if (status != VDX_StatusBacktrace && status != VDX_StatusAutotrace)
        vdxStatusSet(status);
    if (status == VDX_StatusOk)
        return 0;
    return state.handler(status, function, message, file, line);
}

const char* vdxStatusText(VdxStatus status)
{
    if (status <= 0 && status > -kKnownCodes)
        return kStatusTexts[-status];
    std::snprintf(state.message, sizeof state.message, "Unknown %s code %d",
                  status < 0 ? "error" : "status", static_cast<int>(status));
    return state.message;
}

const char* vdxVersionInfo(void) { return state.versionText; }

VdxState* vdxGlobalState(void) { return &state; }

}  // extern "C"
