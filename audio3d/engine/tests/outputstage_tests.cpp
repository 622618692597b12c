// The PCM writers of the output stage: exact bytes for the edges of each
// sample form, both regions of a split block, silence, and refused sizes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "outputstage.h"

namespace ambio {
namespace {

// Runs WriteOutputPcm on small planar mixes and compares the bytes it leaves with known ones. Each
// test builds a PcmOutputFormat and goes through write(), which sizes both output regions to the
// exact frame count plus one guard byte, calls the writer and hands back the result, the joined
// bytes and the guard state. The expected bytes come from hand-made tables or from the ramp
// formula that filled the mix. The tests share no mutable state, so their order does not matter.
constexpr unsigned char kGuard = 0xEE;

// Writes a planar mix (float or 16-bit) into two guarded regions and returns
// the bytes of both regions, one after the other.
struct Written {
    HResult result;
    std::vector<unsigned char> bytes;
    bool guardsIntact;
};

Written write(const PcmOutputFormat& format, const std::vector<float>& planarMix, int frames1,
              int frames2, bool noMix = false)
{
    const int frameBytes = format.bytesPerSample * format.channels;
    // The extra byte keeps r2 non-empty even at zero frames, so back() is valid below. Bytes still
    // at 0xEE also show a region the writer left alone.
    std::vector<unsigned char> r1(frames1 * frameBytes + 1, kGuard), r2(frames2 * frameBytes + 1, kGuard);
    std::vector<std::int16_t> mix16(planarMix.begin(), planarMix.end());
    const void* mix = noMix ? nullptr
                            : format.int16Mix ? static_cast<const void*>(mix16.data())
                                              : static_cast<const void*>(planarMix.data());
    Written w;
    // An unsplit block is passed as a null second region with zero frames.
    w.result = WriteOutputPcm(format, mix, r1.data(), frames1, frames2 ? r2.data() : nullptr, frames2);
    w.guardsIntact = r1.back() == kGuard && r2.back() == kGuard;
    w.bytes.assign(r1.begin(), r1.end() - 1);
    w.bytes.insert(w.bytes.end(), r2.begin(), r2.end() - 1);
    return w;
}

// Low byte first, in two's complement: -8 gives F8 FF.
std::vector<unsigned char> le16(std::initializer_list<int> samples)
{
    std::vector<unsigned char> b;
    for (int s : samples) {
        b.push_back(static_cast<unsigned char>(s & 0xFF));
        b.push_back(static_cast<unsigned char>((s >> 8) & 0xFF));
    }
    return b;
}

TEST(WriteOutputPcm, ExactBytesAtTheEdgesOfEachForm)
{
    using K = PcmOutputFormat;
    struct Case {
        const char* name;
        PcmOutputFormat format;
        std::vector<float> mix;  // planar
        std::vector<unsigned char> expected;
    };
    // An 8-bit sample is the 16-bit value shifted down by 8, plus 128: -129 gives -1 and so 0x7F,
    // 255 gives 0x80, 256 gives 0x81. For mono and stereo at 16 bits, floats round half to even,
    // 2.5 to 2 and -7.5 to -8. With more channels they truncate: 255.9 stays 255 and gives 0x80,
    // where rounding would give 0x81. Values past the range clamp, so 40000 ends as 0xFF.
    const Case cases[] = {
        {"8-bit mono float", {K::kMixFloat, 1, 1},
         {32767.0f, -32768.0f, 0.0f, -129.0f, 127.6f, 40000.0f, -40000.0f},
         {0xFF, 0x00, 0x80, 0x7F, 0x80, 0xFF, 0x00}},
        {"8-bit mono 16-bit", {K::kMixInt16, 1, 1},
         {-1, 0, 32767, -32768, 255, 256, -256},
         {0x7F, 0x80, 0xFF, 0x00, 0x80, 0x81, 0x7F}},
        {"8-bit stereo float", {K::kMixFloat, 1, 2}, {32767.0f, 0.0f, -32768.0f, 40000.0f},
         {0xFF, 0x00, 0x80, 0xFF}},
        {"8-bit stereo 16-bit", {K::kMixInt16, 1, 2}, {-1, 256, 0, -32768}, {0x7F, 0x80, 0x81, 0x00}},
        {"16-bit mono float rounds to nearest", {K::kMixFloat, 2, 1},
         {1.5f, 2.5f, -1.4f, 40000.0f, -40000.0f}, le16({2, 2, -1, 32767, -32768})},
        {"16-bit stereo float", {K::kMixFloat, 2, 2}, {1.6f, -40000.0f, -7.5f, 40000.0f},
         le16({2, -8, -32768, 32767})},
        {"16-bit stereo 16-bit", {K::kMixInt16, 2, 2}, {1, 2, -3, -4}, le16({1, -3, 2, -4})},
        // Channels past the two mixed planes are silent.
        {"16-bit 4 channels float truncates", {K::kMixFloat, 2, 4}, {1.7f, -1.7f, 100.9f, -40000.0f},
         le16({1, 100, 0, 0, -1, -32768, 0, 0})},
        {"16-bit 6 channels 16-bit", {K::kMixInt16, 2, 6}, {5, -6}, le16({5, -6, 0, 0, 0, 0})},
        {"8-bit 3 channels float", {K::kMixFloat, 1, 3}, {-32768.0f, 32767.0f, 0.0f, 255.9f},
         {0x00, 0x80, 0x80, 0xFF, 0x80, 0x80}},
        {"8-bit 5 channels 16-bit", {K::kMixInt16, 1, 5}, {5, -6}, {0x80, 0x7F, 0x80, 0x80, 0x80}},
    };
    for (const Case& c : cases) {
        // Formats past stereo still read two planes: four mix values for 4 channels are two
        // frames.
        const int planes = c.format.channels == 1 ? 1 : 2;
        const int frames = static_cast<int>(c.mix.size()) / planes;
        const Written w = write(c.format, c.mix, frames, 0);
        EXPECT_EQ(w.result, kSOk) << c.name;
        EXPECT_TRUE(w.guardsIntact) << c.name;
        EXPECT_EQ(w.bytes, c.expected) << c.name;
    }
}

TEST(WriteOutputPcm, RegionTwoContinuesTheBlockOnBothPaths)
{
    // The ramp spans -16000 to 15713, exact in both mix types and never clipped. A second region
    // that restarted the mix would show -16000 at frame 700 in place of 5700.
    std::vector<float> ramp(1024);
    for (int i = 0; i < 1024; ++i)
        ramp[i] = static_cast<float>(i * 31 - 16000);
    for (auto kind : {PcmOutputFormat::kMixFloat, PcmOutputFormat::kMixInt16}) {
        const Written w = write({kind, 2, 1}, ramp, 700, 324);
        ASSERT_EQ(w.result, kSOk);
        ASSERT_TRUE(w.guardsIntact);
        for (int i = 0; i < 1024; ++i) {
            std::int16_t s;
            std::memcpy(&s, &w.bytes[2 * i], 2);
            ASSERT_EQ(s, i * 31 - 16000) << "kind " << kind << " frame " << i;
        }
    }
    // Lengths that are no multiple of a vector are written to the last frame.
    std::vector<float> stereo(2 * 20);
    for (int i = 0; i < 40; ++i)
        stereo[i] = static_cast<float>(i * 512 - 10240);
    for (auto kind : {PcmOutputFormat::kMixFloat, PcmOutputFormat::kMixInt16}) {
        const Written w = write({kind, 1, 2}, stereo, 13, 7);
        ASSERT_TRUE(w.guardsIntact);
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(w.bytes[2 * i], ((i * 512 - 10240) >> 8) + 128) << i;
            // The right plane starts after all 20 frames of the block, not after the 13 of region
            // one: frame 0 reads index 20, whose value 0 gives byte 128.
            EXPECT_EQ(w.bytes[2 * i + 1], (((i + 20) * 512 - 10240) >> 8) + 128) << i;
        }
    }
}

TEST(WriteOutputPcm, SilenceAndRefusedSampleSizes)
{
    for (auto kind : {PcmOutputFormat::kMixFloat, PcmOutputFormat::kMixInt16}) {
        Written w = write({kind, 1, 2}, {}, 5, 3, true);
        EXPECT_EQ(w.result, kSOk);
        EXPECT_TRUE(w.guardsIntact);
        EXPECT_EQ(w.bytes, std::vector<unsigned char>(16, 0x80));
        w = write({kind, 2, 3}, {}, 4, 0, true);
        EXPECT_EQ(w.bytes, std::vector<unsigned char>(24, 0x00));
        // Three bytes per sample is a refused size only when there is a mix to convert; with a
        // null mix the call succeeds and leaves the buffer as it was.
        w = write({kind, 3, 1}, {}, 4, 0, true);
        EXPECT_EQ(w.result, kSOk) << "no mix and an odd size: nothing to write";
        EXPECT_EQ(w.bytes, std::vector<unsigned char>(12, kGuard));
        w = write({kind, 3, 1}, {1, 2, 3, 4}, 4, 0);
        EXPECT_EQ(w.result, kEFail);
        EXPECT_EQ(w.bytes, std::vector<unsigned char>(12, kGuard)) << "a refused write writes nothing";
    }
}

}  // namespace
}  // namespace ambio
