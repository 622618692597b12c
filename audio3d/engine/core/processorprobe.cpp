// Processor identification from the query leaves and a timed busy loop.
#include "processorprobe.h"

namespace ambio {

namespace {

// Fills a ProcessorInfo with the processor's family, its kvq flag and a clock in MHz. IdentifyCpu
// passes three gates, and failing one of them gives the same fixed fallback. After the gates,
// MeasureClock times a busy loop with both the time stamp and the system counter, MeasuredClockMHz
// turns the two differences into MHz, and SnapClock moves the result to a nearby nominal clock.
constexpr std::uint32_t kTimeStampBit = 1u << 4;
constexpr std::uint32_t kKvqBit = 1u << 23;

struct Snap {
    std::uint32_t low, high, nominal;
};

// Both bounds are inclusive and the ranges do not overlap, so the order of the search does not
// matter; keep this so when adding entries.
constexpr Snap kNominalClocks[] = {
    {48, 51, 50},    {58, 61, 60},    {64, 67, 66},    {73, 76, 75},    {82, 85, 83},
    {88, 91, 90},    {98, 101, 100},  {118, 121, 120}, {123, 126, 125}, {131, 134, 133},
    {148, 151, 150}, {164, 167, 166}, {173, 176, 175}, {178, 181, 180}, {198, 201, 200},
    {208, 211, 210}, {231, 234, 233}, {238, 241, 240}, {264, 267, 266}, {298, 301, 300},
    {331, 334, 333},
};

void Fallback(ProcessorInfo* info)
{
    info->kvq = 0;
    info->family = 4;
    info->clockMHz = 16;
}

std::uint32_t MeasureClock(CpuQueries& cpu, bool* measured)
{
    std::uint64_t a = 0, b = 0, d = 0, e = 0, f = 0;
    // Warm-up reads; the last pair gives the cost of one read.
    cpu.Counter(&a);
    cpu.Counter(&b);
    cpu.Counter(&a);
    cpu.Counter(&b);
    *measured = cpu.Counter(&d) && cpu.Counter(&e) && cpu.Frequency(&f);
    if (!*measured)
        return 0;
    // A counter that cannot be used for timing still counts as measured and yields a clock of 1.
    if (f > 0xFFFFFFFFu || static_cast<std::uint32_t>(a) == static_cast<std::uint32_t>(b) ||
        f <= 1000000 || f >= 50000000)
        return SnapClock(0);
    // The counter reads enclose the time stamp reads, so the elapsed ticks include the cost of a
    // read, which is subtracted as b - a.
    cpu.Counter(&d);
    const std::uint64_t t0 = cpu.TimeStamp();
    cpu.BusyLoop();
    const std::uint64_t t1 = cpu.TimeStamp();
    cpu.Counter(&e);
    const std::uint64_t overhead = b - a;
    const std::uint64_t elapsed = e - d;
    const std::uint64_t ticks = elapsed > overhead ? elapsed - overhead : 0;
    return SnapClock(MeasuredClockMHz(t1 - t0, ticks, f));
}

}  // namespace

std::uint32_t MeasuredClockMHz(std::uint64_t cycles, std::uint64_t ticks, std::uint64_t frequency)
{
    // Zero ticks would divide by zero; the 0 returned here becomes 1 in SnapClock.
    if (ticks == 0)
        return 0;
    // Cycles per tick in quarters, rounded; then quarters x ticks per second.
    const std::uint64_t ratio = (4 * cycles + 4 * (ticks / 2)) / ticks;
    const std::uint64_t mhz = (ratio * frequency / 4 + 500000) / 1000000;
    return mhz > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(mhz);
}

std::uint32_t SnapClock(std::uint32_t mhz)
{
    if (mhz == 0)
        return 1;
    // 99 becomes 100, while 102 falls between two ranges and is returned as it is.
    for (const Snap& s : kNominalClocks)
        if (mhz >= s.low && mhz <= s.high)
            return s.nominal;
    return mhz;
}

void IdentifyCpu(CpuQueries& cpu, ProcessorInfo* info)
{
    if (!cpu.HasCpuid()) {
        Fallback(info);
        return;
    }
    std::uint32_t regs[4];
    cpu.Cpuid(0, regs);
    const char vendorInitial = static_cast<char>(regs[1] & 0xFF);  // vendor text starts in ebx
    // A highest leaf of 0 means that leaf 1, read next, does not exist.
    if (regs[0] == 0 || vendorInitial != kKvqVendorInitial) {
        Fallback(info);
        return;
    }
    cpu.Cpuid(1, regs);
    // This must come before MeasureClock, which reads the time stamp.
    if (!(regs[3] & kTimeStampBit)) {
        Fallback(info);
        return;
    }
    info->kvq = (regs[3] & kKvqBit) ? 1 : 0;
    // The family is in bits 8 to 11: 0x543 gives 5.
    info->family = (regs[0] >> 8) & 0xF;
    bool measured = false;
    const std::uint32_t mhz = MeasureClock(cpu, &measured);
    // If a counter query failed, clockMHz keeps the value the caller put there.
    if (measured)
        info->clockMHz = mhz;
}

}  // namespace ambio
