// The file player's sizes and ranges, and the checks of a clip's
// description: what crafted parameters are refused, and that one step
// serves reads, positions and seeks.
#include <gtest/gtest.h>

#include "clipdescription.h"
#include "fileplan.h"
#include "playerdefs.h"

namespace {

using mcifw::ClipParameters;
using mcifw::WaveFormatFields;
using mcipack::planFilePlayer;

const WaveFormatFields kMulaw{mcifw::kFormatTagMulaw, 1, 8000, 8000, 1, 8, 0};
const WaveFormatFields kPcm22{mcifw::kFormatTagPcm, 1, 22050, 44100, 2, 16, 0};
const WaveFormatFields kMusic{WAVE_FORMAT_TMC, 2, 44100, 16000, 371, 0, 0};

TEST(FilePlan, PacketFilesReadTheLargestPacketAndStepByTheMean)
{
    const auto plan = planFilePlayer(kMusic, {24, 0, 2048, 800, 742, 100}, false);
    ASSERT_TRUE(plan);
    EXPECT_FALSE(plan->planar);
    EXPECT_EQ(plan->readBytes, 800u);
    EXPECT_EQ(plan->sourceBufferBytes, 800u);
    EXPECT_EQ(plan->stepBytes, 742u);
    EXPECT_EQ(plan->packetCount, 100u);
    EXPECT_EQ(plan->totalBytes, 74200u);
    EXPECT_EQ(plan->decodedBytes, 2u * 2 * 2048);
    EXPECT_EQ(plan->waveBufferBytes, plan->decodedBytes);
    EXPECT_EQ(plan->destinationBytes, mcipack::kMinDestinationBytes) << "never below 65535";
}

TEST(FilePlan, PlanarStreamsReadExactlyOneStepEverywhere)
{
    // Packets longer than a block: the packet is the unit.
    const auto packets = planFilePlayer(kMulaw, {24, 2, 800, 800, 800, 10}, false);
    ASSERT_TRUE(packets);
    EXPECT_EQ(packets->stepBytes, 800u);
    EXPECT_EQ(packets->readBytes, 800u);
    EXPECT_EQ(packets->decodedBytes, 1600u);

    // Packets of one block: units of whole blocks grow while under half a
    // second and under 32767 decoded bytes.
    struct Case {
        const char* what;
        WaveFormatFields source;
        ClipParameters clip;
    } cases[] = {
        {"pcm, 2-byte packets", kPcm22, {24, 2, 1, 2, 2, 44100}},
        {"mu-law, 1-byte packets", kMulaw, {24, 2, 1, 1, 1, 16000}},
    };
    for (const Case& c : cases) {
        const auto plan = planFilePlayer(c.source, c.clip, false);
        ASSERT_TRUE(plan) << c.what;
        EXPECT_EQ(plan->readBytes, plan->stepBytes) << c.what;
        EXPECT_EQ(plan->sourceBufferBytes, plan->stepBytes) << c.what;
        EXPECT_EQ(plan->stepBytes % c.source.blockAlign, 0u) << c.what;
        EXPECT_LT(2 * plan->stepBytes, c.source.avgBytesPerSec) << c.what;
        EXPECT_LT(plan->decodedBytes, mcipack::kMaxPlanarDecodedBytes) << c.what;
        EXPECT_EQ(plan->packetCount, (plan->totalBytes + plan->stepBytes - 1) / plan->stepBytes)
            << c.what << ": a short last unit still plays";
    }
    const auto pcm = planFilePlayer(kPcm22, {24, 2, 1, 2, 2, 44100}, false);
    EXPECT_EQ(pcm->decodedBytes, pcm->stepBytes) << "16-bit PCM decodes to itself";
}

TEST(FilePlan, ResamplingKeepsTheDurationAt11025)
{
    const auto plan = planFilePlayer(kMulaw, {24, 0, 800, 800, 800, 10}, true);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->decodedBytes, 1600u);
    EXPECT_EQ(plan->waveBufferBytes, 2u * 1103) << "800 samples at 8000 Hz are 1102.5 at 11025 Hz";
}

TEST(FilePlan, CraftedParametersAreRefused)
{
    struct Case {
        const char* what;
        WaveFormatFields source;
        ClipParameters clip;
    } cases[] = {
        {"record size 20", kMulaw, {20, 0, 800, 800, 800, 10}},
        {"mean packet 0", kMulaw, {24, 0, 800, 800, 0, 10}},
        {"planar mean packet 0", kMulaw, {24, 2, 800, 800, 0, 10}},
        {"no packets", kMulaw, {24, 0, 800, 800, 800, 0}},
        {"largest packet 0", kMulaw, {24, 0, 800, 0, 800, 10}},
        {"mean above the largest", kMulaw, {24, 0, 800, 700, 800, 10}},
        {"largest packet beyond 65535", kMulaw, {24, 0, 800, 70000, 800, 10}},
        {"planar packet beyond 65535", kMulaw, {24, 2, 70000, 70000, 70000, 10}},
        {"no samples per packet", kMulaw, {24, 0, 0, 800, 800, 10}},
        {"length beyond 2^31", kMulaw, {24, 0, 800, 800, 800, 3'000'000}},
        {"decoded packet beyond 1 MiB", kMulaw, {24, 0, 600'000, 800, 800, 10}},
        {"block align 0", {7, 1, 8000, 8000, 0, 8, 0}, {24, 0, 800, 800, 800, 10}},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(planFilePlayer(c.source, c.clip, false)) << c.what;

    // At the limits themselves a clip plays.
    const auto largest = planFilePlayer(kPcm22, {24, 0, 32767, 65535, 65535, 10}, false);
    ASSERT_TRUE(largest) << "mean and largest packet of 65535 bytes";
    EXPECT_EQ(largest->readBytes, 65535u);
    EXPECT_EQ(largest->stepBytes, 65535u);
    EXPECT_TRUE(planFilePlayer(kMulaw, {24, 2, 65535, 65535, 65535, 10}, false)) << "planar packets of 65535";
}

TEST(FilePlan, RangesRefuseOnlyWhatIsEmpty)
{
    const auto plan = planFilePlayer(kMulaw, {24, 0, 800, 800, 800, 10}, false);
    ASSERT_TRUE(plan);
    struct Case {
        std::uint32_t start, length;
        bool played;
        std::uint32_t first, count;
    } cases[] = {
        {0, 0, true, 0, 10},          // the whole clip
        {0, 800, true, 0, 1},         // one packet at the start
        {4000, 800, true, 5, 1},      // one packet further in
        {7200, 0, true, 9, 1},        // the last packet
        {4400, 0, true, 5, 5},        // from the middle of a packet: that packet
        {0, 100000, true, 0, 10},     // never past the end
        {8000, 0, false, 0, 0},       // at the end
        {9000, 0, false, 0, 0},       // beyond it
        {800, 300, false, 0, 0},      // less than half a packet rounds to nothing
        {0, 1300, true, 0, 2},        // ending past half a packet: that packet too
        {800, 500, true, 1, 1},       // the same further in
        {4400, 1700, true, 5, 3},     // from inside a packet to past half of another
        {0, 1100, true, 0, 1},        // ending before half a packet: not that one
    };
    for (const Case& c : cases) {
        const auto range = mcipack::packetRange(*plan, c.start, c.length);
        ASSERT_EQ(range.has_value(), c.played) << c.start << "+" << c.length;
        if (range) {
            EXPECT_EQ(range->first, c.first) << c.start << "+" << c.length;
            EXPECT_EQ(range->count, c.count) << c.start << "+" << c.length;
        }
    }
}

// A planar stream whose length is not a whole number of steps, its short
// last unit more than half a step: a start at its end plays nothing, a
// start inside that unit plays it, and a range longer than the clip ends
// with the clip.
TEST(FilePlan, PlanarRangesEndWithTheShortLastUnit)
{
    const auto plan = planFilePlayer(kMulaw, {24, 2, 1, 1, 1, 18996}, false);
    ASSERT_TRUE(plan);
    const std::uint32_t step = plan->stepBytes;
    ASSERT_GE(plan->totalBytes % step, step / 2 + 1) << "the fixture's short unit";
    const std::uint32_t last = plan->packetCount - 1;
    ASSERT_EQ(last, plan->totalBytes / step);
    struct Case {
        std::uint32_t start, length;
        bool played;
        std::uint32_t first, count;
    } cases[] = {
        {plan->totalBytes, 0, false, 0, 0},             // at the end
        {plan->totalBytes - 1, 0, true, last, 1},       // inside the short unit
        {last * step, 0, true, last, 1},                // at its start
        {0, plan->totalBytes * 3, true, 0, last + 1},   // longer than the clip
        {step, 0xFFFFFFFFu, true, 1, last},             // as long as a length can be
    };
    for (const Case& c : cases) {
        const auto range = mcipack::packetRange(*plan, c.start, c.length);
        ASSERT_EQ(range.has_value(), c.played) << c.start << "+" << c.length;
        if (range) {
            EXPECT_EQ(range->first, c.first) << c.start << "+" << c.length;
            EXPECT_EQ(range->count, c.count) << c.start << "+" << c.length;
        }
    }
}

TEST(FilePlan, APlayFromTheReportedPositionStartsAtTheKeptOne)
{
    // 16-bit mono at 11025 Hz: 22050 bytes a second, packets of 600 bytes.
    struct Case {
        std::uint32_t ms, kept, start;
    } cases[] = {
        {1061, 39 * 600, 39 * 600},  // 1061 ms is 23395 bytes: packet 38 would play again
        {1034, 38 * 600, 38 * 600},
        {1061, 0, 23395},            // another position: the milliseconds
        {1060, 39 * 600, 23373},
        {0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mcipack::startBytesFor(c.ms, c.kept, 22050), c.start) << c.ms << " " << c.kept;
    // Every packet boundary comes back as itself.
    for (std::uint32_t k = 0; k < 1000; ++k) {
        const std::uint32_t kept = k * 600;
        EXPECT_EQ(mcipack::startBytesFor(mcipack::scaleRounded(kept, 1000, 22050), kept, 22050), kept) << k;
    }
}

TEST(FilePlan, PrimingConversionsFollowTheDestination)
{
    EXPECT_EQ(mcipack::emptyPrimingConversions(65535, 1), 5u);
    EXPECT_EQ(mcipack::emptyPrimingConversions(65535, 2), 2u);
    EXPECT_EQ(mcipack::emptyPrimingConversions(65535, 8), 1u) << "at least one";
}

TEST(ClipDescription, OnlyACompleteFormatAndTwentyFourByteParametersPass)
{
    const auto format = mcifw::serializeWaveFormat(kMulaw);
    const auto clip = mcifw::serializeClipParameters({24, 0, 800, 800, 800, 10});
    const std::vector<std::uint8_t> formatBytes(format.begin(), format.end());
    const std::vector<std::uint8_t> clipBytes(clip.begin(), clip.end());
    const auto good = mcipack::describeClip(formatBytes, clipBytes);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->plan.totalBytes, 8000u);

    EXPECT_FALSE(mcipack::describeClip(formatBytes, std::span(clipBytes).first(20))) << "fmtx of 20 bytes";
    std::vector<std::uint8_t> longer = clipBytes;
    longer.resize(28);
    EXPECT_FALSE(mcipack::describeClip(formatBytes, longer)) << "fmtx of 28 bytes";
    std::vector<std::uint8_t> extra = formatBytes;
    extra[16] = 10;  // cbSize beyond the chunk
    EXPECT_FALSE(mcipack::describeClip(extra, clipBytes));
    EXPECT_FALSE(mcipack::describeClip({}, clipBytes));
    const auto zeroMean = mcifw::serializeClipParameters({24, 0, 800, 800, 0, 10});
    EXPECT_FALSE(mcipack::describeClip(formatBytes, std::vector<std::uint8_t>(zeroMean.begin(), zeroMean.end())));
}

TEST(ClipDescription, PathsMustFitWhole)
{
    EXPECT_TRUE(mcipack::pathFits("c:\\clips\\a.tqa"));
    EXPECT_TRUE(mcipack::pathFits(std::string(259, 'a').c_str()));
    EXPECT_FALSE(mcipack::pathFits(std::string(260, 'a').c_str()));
    EXPECT_FALSE(mcipack::pathFits(std::string(519, 'a').c_str()));
    EXPECT_FALSE(mcipack::pathFits(""));
    EXPECT_FALSE(mcipack::pathFits(nullptr));
}

}  // namespace
