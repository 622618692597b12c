// Processor identities for tests: the queries of a processor the test build
// of the library (and the tests' expectations) take instead of the machine's,
// so every test runs each numeric path whatever it runs on. The identity is
// named by AMBIO_TEST_CPU in the environment of the test program, which the
// programs it starts (regsvr32) inherit.
#pragma once

#include <cstdint>

#include "processorprobe.h"

namespace ambio::pinned {

inline constexpr const char* kVariable = "AMBIO_TEST_CPU";

struct Identity {
    const char* name;
    char vendor[13];  // the twelve bytes of leaf 0, in ebx, edx, ecx order
    std::uint32_t family;
    bool kvqBit;
    std::uint32_t cyclesPerTick;  // time stamps per tick of the 10 MHz counter
};

// The two kinds of machine users have: the vendor whose processors get the
// 16-bit path, and any other (float path, identified as the fallback).
inline constexpr Identity kIdentities[] = {
    {"float", "XPinnedCpu00", 6, true, 20},
    {"kvq", "GPinnedCpu00", 6, true, 20},
};

// The identity AMBIO_TEST_CPU names; "float" when unset or unknown.
const Identity& Current();

// Answers every query as the identity's processor would, with a counter of
// 10 MHz and a time stamp that runs cyclesPerTick cycles per tick.
class PinnedCpu final : public CpuQueries {
public:
    explicit PinnedCpu(const Identity& identity) : identity_(identity) {}
    bool HasCpuid() override { return true; }
    void Cpuid(std::uint32_t leaf, std::uint32_t regs[4]) override;
    std::uint64_t TimeStamp() override;
    bool Counter(std::uint64_t* value) override;
    bool Frequency(std::uint64_t* value) override;
    void BusyLoop() override;

private:
    const Identity& identity_;
    std::uint64_t ticks_ = 1000;
};

// What the library identifies under the current identity.
ProcessorInfo CurrentInfo();

}  // namespace ambio::pinned
