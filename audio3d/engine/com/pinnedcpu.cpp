/*
 * Answers processor queries from a fixed identity instead of the hardware. Current picks the
 * identity by environment variable, and PinnedCpu derives counter, time stamp and busy loop from
 * one tick count, so the ratio between them never varies with the machine. CurrentInfo runs the
 * library's own identification over a fresh one.
 */
#include "pinnedcpu.h"

#include <cstdlib>
#include <cstring>

namespace ambio::pinned {

namespace {

constexpr std::uint64_t kCounterHz = 10000000;
constexpr std::uint64_t kBusyLoopTicks = 100000;  // 10 ms
constexpr std::uint32_t kTimeStampBit = 1u << 4;
constexpr std::uint32_t kKvqBit = 1u << 23;

std::uint32_t Word(const char* bytes)
{
    std::uint32_t w;
    std::memcpy(&w, bytes, sizeof w);
    return w;
}

}  // namespace

const Identity& Current()
{
    const char* name = std::getenv(kVariable);
    for (const Identity& identity : kIdentities)
        if (name && std::strcmp(name, identity.name) == 0)
            return identity;
    return kIdentities[0];
}

void PinnedCpu::Cpuid(std::uint32_t leaf, std::uint32_t regs[4])
{
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    if (leaf == 0) {
        regs[0] = 1;
        regs[1] = Word(identity_.vendor);
        regs[3] = Word(identity_.vendor + 4);
        regs[2] = Word(identity_.vendor + 8);
    } else if (leaf == 1) {
        regs[0] = identity_.family << 8;
        regs[3] = kTimeStampBit | (identity_.kvqBit ? kKvqBit : 0);
    }
}

std::uint64_t PinnedCpu::TimeStamp() { return ticks_ * identity_.cyclesPerTick; }

bool PinnedCpu::Counter(std::uint64_t* value)
{
    *value = ticks_++;
    return true;
}

bool PinnedCpu::Frequency(std::uint64_t* value)
{
    *value = kCounterHz;
    return true;
}

// Moves time without waiting: 100000 ticks at 20 cycles each add 2000000 cycles in 10 ms, which
// reads as 200 MHz.
void PinnedCpu::BusyLoop() { ticks_ += kBusyLoopTicks; }

ProcessorInfo CurrentInfo()
{
    PinnedCpu cpu(Current());
    ProcessorInfo info;
    IdentifyCpu(cpu, &info);
    return info;
}

}  // namespace ambio::pinned
