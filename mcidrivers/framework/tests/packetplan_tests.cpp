// Packet, buffer and tolerance planning of the player, and the parameters
// that would make it divide by zero or allocate without bound.
#include <gtest/gtest.h>

#include "packetplan.h"

namespace {

using mcifw::ClipParameters;
using mcifw::PlanInputs;
using mcifw::WaveFormatFields;

// Each row gives a block size and byte rate with the packet size expected from planPacketBytes.
// The non-zero results are whole multiples of the block: 162 gives 1458 because nine blocks fit
// and a tenth would reach 1620, past the 1463 that one-byte blocks grow to. A zero block or byte
// rate yields 0 instead of a division.
TEST(PacketPlan, PacketBytes)
{
    struct Case {
        const char* name;
        std::uint32_t block, avg;
        bool stopAtOneSecond;
        std::uint32_t bytes;
    };
    // The two rows with block 200 and rate 300 differ only in the flag. With it set, growth ends
    // at 400, the first multiple to cover one second (300 bytes); without it a third block is
    // added, giving 600. The row with block 46 ends at 598 because twelve blocks make only 552.
    const Case cases[] = {
        {"mu-law 8 kHz grows to 1463", 1, 8000, false, 1463},
        {"PCM 22 kHz mono grows to 1462", 2, 44100, false, 1462},
        {"music codec 8 kbit: 13 blocks, half a second is the limit", 46, 1000, false, 598},
        {"music codec 56 kbit 44 kHz", 162, 7000, false, 1458},
        {"a block of 560 or more is one packet", 600, 100000, false, 1200},
        {"a block beyond the growth limit stays alone", 2000, 100000, false, 2000},
        {"slow stream: planar stops at one second", 200, 300, true, 400},
        {"slow stream: packets do not", 200, 300, false, 600},
        {"no block align", 0, 8000, false, 0},
        {"no byte rate", 2, 0, false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mcifw::planPacketBytes(c.block, c.avg, c.stopAtOneSecond), c.bytes) << c.name;
}

TEST(PacketPlan, BufferCountsAndLossTolerance)
{
    struct Case {
        std::uint32_t avg, latency, packet, count;
    };
    // The count is the latency's bytes divided by the packet size, kept between 5 and 64. 8000 * 2
    // / 800 gives 20, 1000 * 2 / 560 gives 3 and is raised to 5, and 176400 * 10 / 560 gives 3150
    // and is cut to 64. A packet size of 0 also yields 5.
    for (Case c : {Case{1000, 2, 560, 5}, Case{8000, 2, 800, 20}, Case{8000, 0, 800, 5},
                   Case{4800, 1, 800, 6}, Case{176400, 10, 560, 64}, Case{8000, 2, 0, 5}})
        EXPECT_EQ(mcifw::waveBufferCount(c.avg, c.latency, c.packet), c.count)
            << c.avg << " B/s, " << c.latency << " s, " << c.packet << " B";

    struct Tolerance {
        int setting;
        std::uint32_t percent;
    };
    // Settings outside 0 to 2, negative ones included, fall back to the 20 percent of setting 0.
    for (Tolerance t : {Tolerance{0, 20}, Tolerance{1, 8}, Tolerance{2, 2}, Tolerance{3, 20}, Tolerance{-1, 20}})
        EXPECT_EQ(mcifw::lossTolerancePercent(t.setting), t.percent) << t.setting;
}

TEST(PacketPlan, ResampledBuffersHoldTheSameDurationInWholeFrames)
{
    // 1600 bytes are 800 two-byte frames, which last as long as 1102.5 frames at 11025 Hz.
    // Rounding the frame count rather than the bytes keeps a sample from being split across
    // buffers.
    EXPECT_EQ(mcifw::resampledBufferBytes(1600, 8000, 2), 2206u);  // 2205 bytes round to 1103 frames
    // With four-byte frames the same 800 frames become 1103, hence 4412 bytes.
    EXPECT_EQ(mcifw::resampledBufferBytes(3200, 8000, 4), 4412u);
    EXPECT_EQ(mcifw::resampledBufferBytes(2, 48000, 2), 2u) << "at least one frame";
    EXPECT_EQ(mcifw::resampledBufferBytes(1600, 0, 2), 0u);
}

// The fields run as in WAVEFORMATEX: tag, channels, sample rate, bytes per second, block align,
// bits per sample and extra size.
const WaveFormatFields kMulaw{7, 1, 8000, 8000, 1, 8, 0};
const WaveFormatFields kPcm22{1, 1, 22050, 44100, 2, 16, 0};
const WaveFormatFields kMusic{0x181E, 1, 22050, 1000, 46, 1, 0};

// Builds the parameters of a packet clip. The leading 24 is the record size that the planner
// insists on, and the 0 after it marks packets, where the planar cases below write 2.
ClipParameters packets(std::uint32_t samples, std::uint32_t max, std::uint32_t avg, std::uint32_t count)
{
    return {24, 0, samples, max, avg, count};
}

TEST(PacketPlan, PlayerPlans)
{
    // The 2 is the latency in seconds and 40000 the clip's total bytes, 50 packets of 800. A
    // packet of 800 samples decodes to 1600 bytes of 16-bit PCM, and 8000 * 2 / 800 gives the 20
    // buffers.
    PlanInputs mulaw{kMulaw, packets(800, 820, 800, 50), 2, 40000};
    auto plan = mcifw::planPlayer(mulaw);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->packetBytes, 800u);
    EXPECT_EQ(plan->decodedBytes, 1600u);
    EXPECT_EQ(plan->waveBufferBytes, 1600u);
    EXPECT_EQ(plan->sourceBufferBytes, 820u) << "the largest packet";
    EXPECT_EQ(plan->bufferCount, 20u);
    EXPECT_EQ(plan->totalPackets, 50u);

    // Only the flag changes, so the growth of the wave buffer from 1600 to 2206 bytes comes from
    // resampling alone.
    mulaw.resampling = true;
    plan = mcifw::planPlayer(mulaw);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->waveBufferBytes, 2206u);

    PlanInputs planarPcm{kPcm22, {24, 2, 0, 0, 1462, 100}, 2, 146200};
    plan = mcifw::planPlayer(planarPcm);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->packetBytes, 1462u);
    EXPECT_EQ(plan->decodedBytes, 1462u) << "PCM decodes to itself";
    EXPECT_EQ(plan->sourceBufferBytes, 1462u);

    // The last value is the decoded size reported by the codec, which the plan takes over
    // unchanged. The packet size is not the clip's 46 but thirteen blocks of 46, as
    // planPacketBytes gives for this format.
    PlanInputs planarMusic{kMusic, {24, 2, 1024, 0, 46, 100}, 2, 4600, false, 18432};
    plan = mcifw::planPlayer(planarMusic);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->packetBytes, 598u);
    EXPECT_EQ(plan->decodedBytes, 18432u) << "as the codec sizes it";

    // These two plans pin the upper edge that is still accepted: 65535 for both the mean and the
    // largest packet. The refused list below starts one byte higher.
    PlanInputs largest{kPcm22, packets(32767, 65535, 65534, 2), 2, 131068};
    plan = mcifw::planPlayer(largest);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->packetBytes, 65534u);
    EXPECT_EQ(plan->sourceBufferBytes, 65535u) << "the largest packet a source block holds";

    // Mean and largest packet both at the limit.
    PlanInputs atTheLimit{kPcm22, packets(32767, 65535, 65535, 2), 2, 131070};
    plan = mcifw::planPlayer(atTheLimit);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->packetBytes, 65535u);
    EXPECT_EQ(plan->sourceBufferBytes, 65535u);
}

TEST(PacketPlan, ParametersThatWouldDivideByZeroOrOverflowAreRefused)
{
    // The rows cover zero sizes, inconsistent sizes and sizes out of range. Those near 0xFFFFFFFF
    // probe 32-bit arithmetic, where a sum could wrap to a small number and pass a limit check
    // made afterwards.
    const PlanInputs refused[] = {
        {kMulaw, packets(800, 800, 0, 50), 2, 40000},           // no average packet size
        {kMulaw, packets(800, 0, 0, 50), 2, 40000},             // no largest packet
        {kMulaw, packets(0, 800, 800, 50), 2, 40000},           // decodes to nothing
        {kMulaw, packets(800, 700, 800, 50), 2, 40000},         // mean above the largest
        {kMulaw, {20, 0, 800, 800, 800, 50}, 2, 40000},         // wrong record size
        {kMulaw, packets(600000, 800, 800, 50), 2, 40000},      // 1.2 MB per packet
        {kMulaw, {24, 2, 0, 0, 0, 50}, 2, 40000},               // planar, no bytes per packet
        {kMusic, {24, 2, 1024, 0, 46, 100}, 2, 4600, false, 0}, // codec gave no size
        {kMulaw, packets(8000, 80000, 70000, 2), 2, 140000},    // packets beyond a source block
        {kPcm22, packets(32767, 65536, 65535, 2), 2, 131070},   // the largest one past the limit
        {kPcm22, packets(32767, 65536, 65536, 2), 2, 131072},   // both one past it
        {kMulaw, packets(800, 0xFFFFFFFF, 0xFFFFFFFE, 1), 2, 40000},
        {kMulaw, packets(800, 0xFFFFFFFF, 800, 1), 2, 40000},
    };
    // The rows have no names, so a failure prints samples, largest and mean packet size to
    // identify the one concerned.
    for (const PlanInputs& in : refused)
        EXPECT_FALSE(mcifw::planPlayer(in)) << in.clip.samplesPerPacket << "/" << in.clip.maxPacketBytes << "/"
                                            << in.clip.avgPacketBytes;
}

}  // namespace
