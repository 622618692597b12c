// Processor identification: whether the 16-bit SIMD path may be used, the
// processor family and its nominal clock. The queries that touch the
// processor come through CpuQueries, so the decisions are testable anywhere.
#pragma once

#include <cstdint>

namespace ambio {

struct ProcessorInfo {
    std::uint32_t kvq = 0;  // 1: the 16-bit SIMD path is usable
    std::uint32_t family = 0;
    std::uint32_t clockMHz = 0;
};

// First character of the vendor string whose processors get the 16-bit path.
inline constexpr char kKvqVendorInitial = 'G';

class CpuQueries {
public:
    virtual bool HasCpuid() = 0;
    // eax, ebx, ecx, edx of one leaf.
    virtual void Cpuid(std::uint32_t leaf, std::uint32_t regs[4]) = 0;
    virtual std::uint64_t TimeStamp() = 0;
    virtual bool Counter(std::uint64_t* value) = 0;
    virtual bool Frequency(std::uint64_t* value) = 0;
    // A fixed amount of work between the two time-stamp reads.
    virtual void BusyLoop() = 0;

protected:
    ~CpuQueries() = default;
};

// Fills info: family, 16-bit flag and clock; without identification (no
// query, another vendor, no time-stamp counter) family 4 at 16 MHz, flag 0.
void IdentifyCpu(CpuQueries& cpu, ProcessorInfo* info);

// MHz from a measurement of `cycles` time stamps over `ticks` counter ticks
// at `frequency` ticks per second, 64-bit throughout (clocks above 1 GHz).
std::uint32_t MeasuredClockMHz(std::uint64_t cycles, std::uint64_t ticks, std::uint64_t frequency);

// The nominal clock next to a measured one (199 -> 200), else the value itself.
std::uint32_t SnapClock(std::uint32_t mhz);

}  // namespace ambio
