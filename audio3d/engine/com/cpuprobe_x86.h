// The processor queries on x86 and the guarded probe of the 16-bit SIMD
// extension's state-clearing instruction.
#pragma once

#include "processorprobe.h"

namespace ambio::com {

class X86Cpu final : public CpuQueries {
public:
    bool HasCpuid() override;
    void Cpuid(std::uint32_t leaf, std::uint32_t regs[4]) override;
    std::uint64_t TimeStamp() override;
    bool Counter(std::uint64_t* value) override;
    bool Frequency(std::uint64_t* value) override;
    void BusyLoop() override;
};

// The queries the library identifies its processor through: the machine's,
// or in the test build a pinned identity's.
CpuQueries& ProcessCpu();

// False when the instruction raises the illegal-instruction exception.
bool KvqInstructionRuns();

}  // namespace ambio::com
