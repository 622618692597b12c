// The mu-law driver's format rules, stream checks, sizes and buffer conversion.
#include <gtest/gtest.h>

#include <vector>

#include "g711.h"
#include "mulawformats.h"

namespace {

using acmfmt::Verdict;
using acmfmt::WaveFormat;

constexpr WaveFormat kPcmMono{1, 1, 8000, 16000, 2, 16, 0};
constexpr WaveFormat kMulawMono{7, 1, 8000, 8000, 1, 8, 0};

TEST(MulawFormats, Validity)
{
    struct Case {
        WaveFormat format;
        bool pcm, mulaw;
    };
    const Case cases[] = {
        {kPcmMono, true, false},
        {{1, 2, 11025, 22050, 2, 8, 0}, true, false},
        {{1, 2, 11025, 22050, 4, 16, 0}, false, false},  // bytes per second wrong
        {{1, 3, 8000, 48000, 6, 16, 0}, false, false},
        {{1, 1, 8000, 24000, 3, 24, 0}, false, false},
        {kMulawMono, false, true},
        {{7, 2, 8000, 16000, 2, 8, 0}, false, true},
        {{7, 1, 8000, 8000, 1, 8, 2}, false, false},      // extra bytes
        {{7, 1, 8000, 8000, 0, 8, 0}, false, false},      // block align 0
        {{7, 1, 8000, 24000, 3, 8, 0}, false, false},     // block align 3: sizes and conversion would disagree
        {{7, 1, 8000, 16000, 2, 8, 0}, false, false},
        {{7, 2, 8000, 8000, 1, 8, 0}, false, false},
        {{7, 2, 8000, 32000, 4, 8, 0}, false, false},
        {{6, 1, 8000, 8000, 1, 8, 0}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(g711::isValidPcmFormat(c.format), c.pcm) << c.format.tag << "/" << c.format.channels;
        EXPECT_EQ(g711::isValidMulawFormat(c.format), c.mulaw) << c.format.tag << "/" << c.format.channels;
    }
}

TEST(MulawFormats, StandardFormats)
{
    EXPECT_EQ(g711::standardFormat(1, 2), (WaveFormat{1, 1, 8000, 16000, 2, 16, 0}));
    EXPECT_FALSE(g711::standardFormat(1, acmfmt::kStandardPcmFormats));
    EXPECT_EQ(g711::standardFormat(7, 5), kMulawMono);  // its one, whatever the index
    EXPECT_FALSE(g711::standardFormat(2, 0));
}

TEST(MulawFormats, Suggest)
{
    EXPECT_EQ(g711::suggest({1, 2, 11025, 44100, 4, 16, 0}), (WaveFormat{7, 2, 11025, 22050, 2, 8, 0}));
    EXPECT_EQ(g711::suggest({1, 1, 22050, 22050, 1, 8, 0}), (WaveFormat{7, 1, 22050, 22050, 1, 8, 0}));
    EXPECT_EQ(g711::suggest({7, 2, 8000, 16000, 2, 8, 0}), (WaveFormat{1, 2, 8000, 32000, 4, 16, 0}));
    EXPECT_FALSE(g711::suggest({2, 1, 8000, 4096, 256, 4, 32}));
    EXPECT_FALSE(g711::suggest({7, 2, 0xFFFFFFFF, 0, 2, 8, 0}));  // bytes per second would not fit
}

TEST(MulawFormats, StreamChecks)
{
    struct Case {
        WaveFormat source, destination;
        Verdict verdict;
    };
    const Case cases[] = {
        {kPcmMono, kMulawMono, Verdict::accepted},
        {kMulawMono, kPcmMono, Verdict::accepted},
        {kPcmMono, {2, 1, 8000, 4096, 256, 4, 32}, Verdict::notPossible},
        {{1, 1, 8000, 8000, 1, 8, 0}, kMulawMono, Verdict::notPossible},  // 8-bit PCM
        {{2, 1, 8000, 4096, 256, 4, 32}, kPcmMono, Verdict::notPossible},
        {kPcmMono, {7, 2, 8000, 16000, 2, 8, 0}, Verdict::notSupported},
        {kMulawMono, {1, 1, 11025, 22050, 2, 16, 0}, Verdict::notSupported},
    };
    for (const Case& c : cases)
        EXPECT_EQ(g711::checkStream(c.source, c.destination), c.verdict) << c.source.tag << "->" << c.destination.tag;
}

TEST(MulawFormats, StreamSizes)
{
    struct Case {
        WaveFormat source, destination;
        uint32_t bytes;
        Verdict verdict;
        uint32_t expected;
    };
    const WaveFormat pcmStereo{1, 2, 8000, 32000, 4, 16, 0};
    const WaveFormat mulawStereo{7, 2, 8000, 16000, 2, 8, 0};
    const Case cases[] = {
        {kMulawMono, kPcmMono, 3, Verdict::accepted, 6},
        {mulawStereo, pcmStereo, 3, Verdict::accepted, 8},  // a partial block counts whole
        {kMulawMono, kPcmMono, 0, Verdict::notPossible, 0},
        {pcmStereo, mulawStereo, 7, Verdict::accepted, 2},  // rounded down
        {kPcmMono, kMulawMono, 1, Verdict::notPossible, 0},
        {kMulawMono, {1, 1, 8000, 16000, 0xFFFF, 16, 0}, 0x10000000, Verdict::notPossible, 0},
        {{2, 1, 8000, 4096, 256, 4, 32}, kPcmMono, 256, Verdict::notSupported, 0},
    };
    for (const Case& c : cases) {
        const auto answer = g711::destinationSize(c.source, c.destination, c.bytes);
        EXPECT_EQ(answer.verdict, c.verdict) << c.bytes;
        EXPECT_EQ(answer.bytes, c.expected) << c.bytes;
    }
}

// The format bytes a fuzzer found: mono with block align 3 was taken, and
// 9 source bytes were sized 6 destination bytes of which 3 got converted.
TEST(MulawFormats, BlockAlignOtherThanTheChannelsIsRefused)
{
    const uint8_t bytes[] = {0x07, 0x00, 0x01, 0x00, 0x40, 0x1f, 0x00, 0x00, 0xc0,
                             0x5d, 0x00, 0x00, 0x03, 0x00, 0x08, 0x00, 0x00, 0x00};
    const auto format = acmfmt::readWaveFormat(bytes, sizeof bytes);
    ASSERT_TRUE(format);
    EXPECT_FALSE(g711::isValidMulawFormat(*format));
    EXPECT_EQ(g711::checkStream(*format, kPcmMono), Verdict::notPossible);
    EXPECT_EQ(g711::checkStream(kPcmMono, *format), Verdict::notPossible);
    EXPECT_FALSE(g711::suggest(*format));
}

// Every stream the driver opens: a destination of the size answer takes the
// whole source (mu-law) or its whole blocks (PCM), and the conversion writes
// no more than the answer.
TEST(MulawFormats, SizeAnswersCoverTheConversion)
{
    const WaveFormat formats[][2] = {
        {kMulawMono, kPcmMono},
        {kPcmMono, kMulawMono},
        {{7, 2, 8000, 16000, 2, 8, 0}, {1, 2, 8000, 32000, 4, 16, 0}},
        {{1, 2, 8000, 32000, 4, 16, 0}, {7, 2, 8000, 16000, 2, 8, 0}},
    };
    for (const auto& [source, destination] : formats) {
        ASSERT_EQ(g711::checkStream(source, destination), Verdict::accepted);
        for (uint32_t bytes : {1u, 2u, 3u, 4u, 9u, 10u, 4095u}) {
            const auto answer = g711::destinationSize(source, destination, bytes);
            if (answer.verdict != Verdict::accepted)
                continue;
            std::vector<uint8_t> in(bytes, 0x55), out(answer.bytes);
            const auto used = g711::convert(source.tag, in.data(), bytes, out.data(), answer.bytes);
            const uint32_t wholeSource = source.tag == 7 ? bytes : bytes / source.blockAlign * source.blockAlign;
            EXPECT_EQ(used.source, wholeSource) << source.tag << "/" << source.channels << " " << bytes;
            EXPECT_LE(used.destination, answer.bytes) << source.tag << "/" << source.channels << " " << bytes;
        }
    }
}

// In whole blocks (the driver's block-align conversions), a stereo stream
// with an odd number of samples, or a destination that ends inside a frame,
// reports whole frames used either way.
TEST(MulawFormats, WholeBlockConversionUsesWholeStereoFrames)
{
    struct Case {
        uint16_t tag;
        uint32_t sourceBytes, destinationBytes;
        uint32_t sourceUsed, destinationUsed;
    };
    const Case cases[] = {
        {7, 5, 64, 4, 8},    // 5 codes: two frames and a half
        {7, 13, 64, 12, 24},
        {7, 8, 14, 6, 12},   // room for three frames and a half
        {7, 1, 64, 0, 0},
        {1, 10, 64, 8, 4},   // 5 samples
        {1, 16, 3, 4, 2},    // room for a frame and a half
        {1, 3, 64, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> in(c.sourceBytes, 0x55), out(c.destinationBytes + 1, 0xEE);
        const auto used = g711::convert(c.tag, in.data(), c.sourceBytes, out.data(), c.destinationBytes, 2);
        EXPECT_EQ(used.source, c.sourceUsed) << c.tag << " " << c.sourceBytes << "/" << c.destinationBytes;
        EXPECT_EQ(used.destination, c.destinationUsed) << c.tag << " " << c.sourceBytes << "/" << c.destinationBytes;
        EXPECT_EQ(out[c.destinationUsed], 0xEE) << "nothing past what was used";
    }
}

TEST(MulawFormats, ConversionStopsAtTheShorterBuffer)
{
    std::vector<uint8_t> codes{0x00, 0x80, 0xFF, 0x7F, 0x10, 0x90, 0x55, 0xD5, 0x01, 0x02};
    std::vector<uint8_t> pcm(16 + 4, 0xEE);
    const auto used = g711::convert(7, codes.data(), 10, pcm.data(), 16);
    EXPECT_EQ(used.source, 8u);
    EXPECT_EQ(used.destination, 16u);
    EXPECT_EQ(pcm[16], 0xEE);
    EXPECT_EQ(static_cast<int16_t>(pcm[0] | pcm[1] << 8), -32124);

    std::vector<uint8_t> out(5, 0xEE);
    const auto back = g711::convert(1, pcm.data(), 9, out.data(), 5);  // the odd byte stays unread
    EXPECT_EQ(back.source, 8u);
    EXPECT_EQ(back.destination, 4u);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[2], 0xFF);
    EXPECT_EQ(out[4], 0xEE);
}

}  // namespace
