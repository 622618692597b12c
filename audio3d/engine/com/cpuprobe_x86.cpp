// x86 processor queries. mingw has no structured exception blocks, so the
// probe instruction is guarded by a vectored handler that accepts only the
// illegal-instruction exception of the probing thread and steps over it.
#include "cpuprobe_x86.h"

#include <windows.h>

#include <cpuid.h>
#include <x86intrin.h>

namespace ambio::com {

namespace {

// The probe and its handler talk through two per-thread flags: KvqInstructionRuns arms one,
// executes the instruction, then reads the other to learn whether the handler stepped in. The
// X86Cpu methods take no part in this and keep no state between calls.
constexpr DWORD kIllegalInstruction = 0xC000001D;
constexpr int kProbeInstructionBytes = 2;  // 0F 77
thread_local bool t_probing = false;
thread_local bool t_faulted = false;

LONG CALLBACK ProbeHandler(EXCEPTION_POINTERS* e)
{
    if (!t_probing || e->ExceptionRecord->ExceptionCode != kIllegalInstruction)
        return EXCEPTION_CONTINUE_SEARCH;
    t_faulted = true;
#ifdef _WIN64
    // The saved instruction pointer still addresses the faulting instruction, so resuming without
    // this advance would fault again endlessly.
    e->ContextRecord->Rip += kProbeInstructionBytes;
#else
    e->ContextRecord->Eip += kProbeInstructionBytes;
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

bool X86Cpu::HasCpuid() { return __get_cpuid_max(0, nullptr) != 0; }

void X86Cpu::Cpuid(std::uint32_t leaf, std::uint32_t regs[4])
{
    unsigned a, b, c, d;
    __cpuid(leaf, a, b, c, d);
    regs[0] = a, regs[1] = b, regs[2] = c, regs[3] = d;
}

std::uint64_t X86Cpu::TimeStamp() { return __rdtsc(); }

bool X86Cpu::Counter(std::uint64_t* value)
{
    LARGE_INTEGER v;
    if (!QueryPerformanceCounter(&v))
        return false;
    *value = static_cast<std::uint64_t>(v.QuadPart);
    return true;
}

bool X86Cpu::Frequency(std::uint64_t* value)
{
    LARGE_INTEGER v;
    if (!QueryPerformanceFrequency(&v))
        return false;
    *value = static_cast<std::uint64_t>(v.QuadPart);
    return true;
}

void X86Cpu::BusyLoop()
{
    // 500000 rounds of 18 nops give 9 million; volatile keeps the otherwise effectless loop from
    // being optimised away.
    for (int i = 0; i < 500000; ++i)
        asm volatile("nop; nop; nop; nop; nop; nop; nop; nop; nop; nop; nop; nop; nop; nop; nop; nop; nop; nop");
}

bool KvqInstructionRuns()
{
    // Without a handler the probe could end the process, so failed registration counts as
    // unsupported.
    PVOID handler = AddVectoredExceptionHandler(1, ProbeHandler);
    if (!handler)
        return false;
    t_faulted = false;
    t_probing = true;
    // The memory clobber makes the compiler store t_probing beforehand and reload t_faulted
    // afterwards.
    asm volatile(".byte 0x0F, 0x77" ::: "memory");
    t_probing = false;
    RemoveVectoredExceptionHandler(handler);
    return !t_faulted;
}

}  // namespace ambio::com
