#include <gtest/gtest.h>

#include <cstring>

#include "pinnedcpu.h"
#include "processorprobe.h"
#include "settings.h"

using namespace ambio;

namespace {

// A processor described by its query leaves and a clock.
struct FakeCpu final : CpuQueries {
    bool cpuid = true;
    std::uint32_t maxLeaf = 1;
    char vendorInitial = kKvqVendorInitial;
    std::uint32_t family = 6;
    std::uint32_t features = (1u << 4) | (1u << 23);
    std::uint64_t frequency = 1193182;      // counter ticks per second
    double mhz = 3000.0;                    // the clock the busy loop runs at
    bool countersWork = true;
    std::uint64_t now = 1000;               // counter
    std::uint64_t stamp = 0;

    bool HasCpuid() override { return cpuid; }
    void Cpuid(std::uint32_t leaf, std::uint32_t r[4]) override
    {
        std::memset(r, 0, 4 * sizeof *r);
        if (leaf == 0) {
            r[0] = maxLeaf;
            r[1] = static_cast<unsigned char>(vendorInitial);
        } else {
            r[0] = family << 8;
            r[3] = features;
        }
    }
    std::uint64_t TimeStamp() override { return stamp; }
    bool Counter(std::uint64_t* v) override
    {
        now += 3;  // each read costs three ticks
        *v = now;
        return countersWork;
    }
    bool Frequency(std::uint64_t* v) override
    {
        *v = frequency;
        return countersWork;
    }
    void BusyLoop() override
    {
        const std::uint64_t ticks = frequency / 100;  // 10 ms
        now += ticks;
        stamp += static_cast<std::uint64_t>(mhz * 1e6 * 0.01);
    }
};

}  // namespace

TEST(ProcessorProbe, OnlyTheAcceptedVendorWithTheFeatureGetsTheSixteenBitPath)
{
    struct Case {
        const char* what;
        bool cpuid;
        char vendor;
        std::uint32_t features;
        std::uint32_t kvq, family, clock;
    } cases[] = {
        {"accepted vendor with the feature", true, kKvqVendorInitial, (1u << 4) | (1u << 23), 1, 6, 3001},
        {"accepted vendor without it", true, kKvqVendorInitial, 1u << 4, 0, 6, 3001},
        {"another vendor (this machine's)", true, 'A', (1u << 4) | (1u << 23), 0, 4, 16},
        {"no time-stamp counter", true, kKvqVendorInitial, 1u << 23, 0, 4, 16},
        {"no identification at all", false, kKvqVendorInitial, 0, 0, 4, 16},
    };
    for (const Case& c : cases) {
        FakeCpu cpu;
        cpu.cpuid = c.cpuid;
        cpu.vendorInitial = c.vendor;
        cpu.features = c.features;
        ProcessorInfo info;
        IdentifyCpu(cpu, &info);
        EXPECT_EQ(info.kvq, c.kvq) << c.what;
        EXPECT_EQ(info.family, c.family) << c.what;
        EXPECT_EQ(info.clockMHz, c.clock) << c.what;
    }
}

// Registration writes "True 3D" from the processor as identified: the rule
// holds for the accepted vendor's processors, whatever the build machine is.
TEST(ProcessorProbe, RegistrationsTrue3DFollowsTheIdentifiedProcessor)
{
    struct Case {
        const char* what;
        char vendor;
        std::uint32_t family;
        double mhz;
        std::uint32_t true3d;
    } cases[] = {
        {"accepted vendor, family 6", kKvqVendorInitial, 6, 3000.0, 1},
        {"accepted vendor, family 5 at 100 MHz", kKvqVendorInitial, 5, 100.0, 1},
        {"accepted vendor, family 5 at 90 MHz", kKvqVendorInitial, 5, 90.0, 0},
        {"accepted vendor, family 4", kKvqVendorInitial, 4, 3000.0, 0},
        {"another vendor: not identified", 'A', 6, 3000.0, 0},
    };
    for (const Case& c : cases) {
        FakeCpu cpu;
        cpu.vendorInitial = c.vendor;
        cpu.family = c.family;
        cpu.mhz = c.mhz;
        ProcessorInfo info;
        IdentifyCpu(cpu, &info);
        EXPECT_EQ(True3DForProcessor(info.family, info.clockMHz), c.true3d) << c.what;
    }
}

TEST(ProcessorProbe, ClockMeasurementHoldsAboveOneGigahertzAndSnaps)
{
    // 3 GHz against a 10 MHz counter overflows 32-bit arithmetic.
    EXPECT_EQ(MeasuredClockMHz(30000000, 100000, 10000000), 3005u);
    EXPECT_EQ(MeasuredClockMHz(0, 0, 10000000), 0u);
    for (auto [raw, snapped] : {std::pair{199u, 200u}, {196u, 196u}, {0u, 1u}, {65u, 66u}, {333u, 333u}})
        EXPECT_EQ(SnapClock(raw), snapped) << raw;

    FakeCpu slow;
    slow.mhz = 199.4;
    ProcessorInfo info;
    IdentifyCpu(slow, &info);
    EXPECT_EQ(info.clockMHz, 200u);

    FakeCpu badCounter;  // a counter outside 1 to 50 MHz is not trusted
    badCounter.frequency = 100000000;
    IdentifyCpu(badCounter, &info);
    EXPECT_EQ(info.clockMHz, 1u);

    FakeCpu noCounter;  // no clock is stored at all
    noCounter.countersWork = false;
    ProcessorInfo fresh;
    IdentifyCpu(noCounter, &fresh);
    EXPECT_EQ(fresh.clockMHz, 0u);
    EXPECT_EQ(fresh.kvq, 1u);
}

// The identities the COM-level tests pin the library to: the 16-bit path
// with True 3D, and the float path of every other vendor without it. 20
// cycles per 10 MHz tick measure 205 MHz (the ratio's rounding adds half a
// cycle per tick).
TEST(ProcessorProbe, PinnedIdentitiesAreTheTwoKindsOfMachine)
{
    struct Case {
        const char* name;
        ProcessorInfo expected;
        std::uint32_t true3d;
    } cases[] = {
        {"kvq", {1, 6, 205}, 1},
        {"float", {0, 4, 16}, 0},
    };
    for (const Case& c : cases) {
        const pinned::Identity* identity = nullptr;
        for (const pinned::Identity& i : pinned::kIdentities)
            if (std::strcmp(i.name, c.name) == 0)
                identity = &i;
        ASSERT_NE(identity, nullptr) << c.name;
        pinned::PinnedCpu cpu(*identity);
        ProcessorInfo info;
        IdentifyCpu(cpu, &info);
        EXPECT_EQ(info.kvq, c.expected.kvq) << c.name;
        EXPECT_EQ(info.family, c.expected.family) << c.name;
        EXPECT_EQ(info.clockMHz, c.expected.clockMHz) << c.name;
        EXPECT_EQ(True3DForProcessor(info.family, info.clockMHz), c.true3d) << c.name;
    }
    EXPECT_STREQ(pinned::kIdentities[0].name, "float") << "the identity when none is named";
}
