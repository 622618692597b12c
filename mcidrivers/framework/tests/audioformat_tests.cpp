// Outside wave formats and clip parameters: what is kept, and what is refused
// before the player divides by it or copies from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "audioformat.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the serialised header first and `extra` straight after it. cbSize goes out as given in
// `f` and is not adjusted to extra.size(), so a case can announce more extra bytes than follow:
// the refusal table does this with cbSize 4 and only two bytes.
Bytes formatBytes(const mcifw::WaveFormatFields& f, const Bytes& extra = {})
{
    const auto head = mcifw::serializeWaveFormat(f);
    Bytes out(head.size() + extra.size());
    std::copy(head.begin(), head.end(), out.begin());
    std::copy(extra.begin(), extra.end(), out.begin() + head.size());
    return out;
}

TEST(SourceFormat, KeepsTheWholeFormatWithItsExtraBytes)
{
    const Bytes bytes = formatBytes({0x181E, 2, 32000, 3000, 96, 1, 3}, {9, 8, 7});
    Bytes withTail = bytes;
    withTail.resize(1024, 0xAB);  // a format buffer larger than the format
    auto format = mcifw::SourceFormat::parse(withTail);
    ASSERT_TRUE(format);
    // The format is 18 header bytes plus the 3 that cbSize announces, 21 in all. The comparison
    // holds only if parse cuts there and keeps none of the 0xAB filler.
    EXPECT_EQ(Bytes(format->bytes().begin(), format->bytes().end()), bytes);
    EXPECT_EQ(format->fields().blockAlign, 96);
    EXPECT_EQ(format->fields().cbSize, 3);
}

TEST(SourceFormat, ShortPcmFormHasNoExtraBytes)
{
    Bytes bytes = formatBytes({1, 1, 22050, 44100, 2, 16, 0});
    // Cutting to 16 bytes takes off the cbSize field, which a plain PCM record may lack. parse has
    // to supply it as 0, which brings the kept format back to 18 bytes.
    bytes.resize(16);
    auto format = mcifw::SourceFormat::parse(bytes);
    ASSERT_TRUE(format);
    EXPECT_EQ(format->bytes().size(), 18u);
    EXPECT_EQ(format->fields().cbSize, 0);
}

TEST(SourceFormat, FormatsAtTheLimitsAreKept)
{
    struct Case {
        const char* name;
        mcifw::WaveFormatFields f;
    };
    // Block align and byte rate are worked out to agree with channels and rate at 16 bits: 8
    // channels * 2 bytes = 16, and 8000 * 16 = 128000. A refusal would then be down to the limit
    // itself.
    const Case cases[] = {
        {"eight channels", {1, mcifw::kMaxChannels, 8000, 128000, 16, 16, 0}},
        {"the highest rate", {1, 1, mcifw::kMaxSampleRate, 2 * mcifw::kMaxSampleRate, 2, 16, 0}},
        {"both at once", {1, mcifw::kMaxChannels, mcifw::kMaxSampleRate, 16 * mcifw::kMaxSampleRate, 16, 16, 0}},
        {"one channel at 1 Hz", {1, 1, 1, 2, 2, 16, 0}},
    };
    for (const Case& c : cases) {
        auto format = mcifw::SourceFormat::parse(formatBytes(c.f));
        ASSERT_TRUE(format) << c.name;
        EXPECT_EQ(format->fields().channels, c.f.channels) << c.name;
        EXPECT_EQ(format->fields().samplesPerSec, c.f.samplesPerSec) << c.name;
    }
}

TEST(SourceFormat, RefusesFormatsThatCannotBeUsed)
{
    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes shortCodec = formatBytes({0x181E, 1, 22050, 1000, 46, 1, 0});
    // Sixteen bytes are enough for format tag 1 in the short PCM test. With tag 0x181E the same
    // length must be refused.
    shortCodec.resize(16);
    const Case cases[] = {
        {"extra bytes missing", formatBytes({0x181E, 1, 22050, 1000, 46, 1, 4}, {1, 2})},
        {"cbSize far beyond the buffer", formatBytes({7, 1, 8000, 8000, 1, 8, 65535})},
        {"no channels", formatBytes({7, 0, 8000, 8000, 1, 8, 0})},
        {"too many channels", formatBytes({1, 9, 8000, 144000, 18, 16, 0})},
        {"no rate", formatBytes({7, 1, 0, 8000, 1, 8, 0})},
        {"a rate above the highest", formatBytes({1, 1, mcifw::kMaxSampleRate + 1, 2000002, 2, 16, 0})},
        {"no byte rate", formatBytes({7, 1, 8000, 0, 1, 8, 0})},
        {"no block align", formatBytes({7, 1, 8000, 8000, 0, 8, 0})},
        {"shorter than a PCM format", Bytes(14, 1)},
        {"16 bytes of a compressed format", shortCodec},
        {"nothing", {}},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(mcifw::SourceFormat::parse(c.bytes)) << c.name;
}

TEST(ClipParameters, ExactlyTwentyFourBytesThatSayTwentyFour)
{
    const mcifw::ClipParameters p{24, 2, 1024, 300, 250, 77};
    const auto bytes = mcifw::serializeClipParameters(p);
    auto parsed = mcifw::parseClipParameters(bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->packetCount, 77u);
    EXPECT_TRUE(parsed->planar());

    EXPECT_FALSE(mcifw::parseClipParameters(std::span(bytes).first(20)));
    Bytes longer(bytes.begin(), bytes.end());
    longer.push_back(0);
    EXPECT_FALSE(mcifw::parseClipParameters(longer));
    // This record is still 24 bytes long and only its first field, saying 28, is wrong. The real
    // length and the stated one must both be 24.
    auto wrongSize = mcifw::serializeClipParameters({28, 0, 1024, 300, 250, 77});
    EXPECT_FALSE(mcifw::parseClipParameters(wrongSize));
}

}  // namespace

#include "playererror.h"

namespace {

// Neighbouring codes can map differently: 512 and 515 give 296, but 516 gives 262 like 11 and 33.
// 296 is already an MCI error and comes back unchanged. Even 0 yields an error number.
TEST(PlayerError, EveryFailureOfAPlayerOpenIsAnMciErrorOfItsKind)
{
    struct Case {
        unsigned code, mci;
    } cases[] = {
        {0, 272},    {1, 272},    // no number, or the task itself
        {2, 326},    {6, 326},    {32, 326},  // no device for the format
        {4, 320},    {7, 264},    {296, 296},  // device busy, memory, the file
        {512, 296},  {515, 296},  // the codec manager cannot convert it
        {11, 262},   {33, 262},   {516, 262},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mcifw::mciErrorForPlayerOpen(c.code), c.mci) << c.code;
}

}  // namespace
