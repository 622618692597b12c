// The wave-format layer: reads and writes stay inside the caller's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "waveformat.h"

using acmfmt::WaveFormat;

namespace {

// The fields run tag, channels, rate, bytes a second, block align, bits and cbSize. The two
// formats cover both size rules: PCM may be stored in 16 bytes, any other tag needs the full 18.
constexpr WaveFormat kPcm{1, 2, 44100, 176400, 4, 16, 0};
constexpr WaveFormat kCodec{0x181E, 2, 44100, 7000, 162, 1, 0};

TEST(WaveFormat, RoundTripsTheLittleEndianLayout)
{
    std::array<uint8_t, 18> bytes{};
    ASSERT_TRUE(acmfmt::writeWaveFormat(bytes.data(), bytes.size(), kCodec));
    // The low byte comes first in each field: 44100 is 0xAC44 and is stored as 44 AC 00 00, and
    // 7000 is 0x1B58, stored as 58 1B 00 00.
    const std::array<uint8_t, 18> expected{0x1E, 0x18, 2, 0, 0x44, 0xAC, 0, 0, 0x58, 0x1B, 0, 0, 162, 0, 1, 0, 0, 0};
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(acmfmt::readWaveFormat(bytes.data(), bytes.size()), kCodec);
}

TEST(WaveFormat, WritesOnlyWhatTheBufferHolds)
{
    struct Case {
        WaveFormat format;
        size_t size;
        bool written;
    };
    // Each format is tried at its smallest accepted size and one byte below it. The 40-byte case
    // shows that a larger buffer still receives only 18 bytes.
    const Case cases[] = {
        {kPcm, 16, true}, {kPcm, 15, false}, {kCodec, 17, false}, {kCodec, 18, true}, {kCodec, 40, true}};
    for (const Case& c : cases) {
        // One byte longer than the largest size passed, so even in the 40-byte case there is a
        // marked byte beyond the stated end.
        std::array<uint8_t, 41> bytes;
        bytes.fill(0xCC);
        EXPECT_EQ(acmfmt::writeWaveFormat(bytes.data(), c.size, c.format), c.written) << c.size;
        // A refused write must leave every byte at 0xCC. An accepted one may touch 16 bytes for
        // the PCM case and 18 for the codec at either size.
        const size_t touched = c.written ? std::min<size_t>(c.size, 18) : 0;
        for (size_t i = touched; i < bytes.size(); ++i)
            ASSERT_EQ(bytes[i], 0xCC) << "byte " << i << " of a " << c.size << "-byte buffer";
    }
}

TEST(WaveFormat, ShortFormatsReadWithoutCbSizeOrNotAtAll)
{
    std::array<uint8_t, 18> bytes{};
    // A cbSize of 7 means nothing for PCM, but it is nonzero, so the reads below show whether the
    // field was taken from the bytes or set to 0 for a 16-byte size.
    acmfmt::writeWaveFormat(bytes.data(), bytes.size(), {1, 1, 8000, 16000, 2, 16, 7});
    EXPECT_EQ(acmfmt::readWaveFormat(bytes.data(), 16)->cbSize, 0);
    EXPECT_EQ(acmfmt::readWaveFormat(bytes.data(), 18)->cbSize, 7);
    EXPECT_FALSE(acmfmt::readWaveFormat(bytes.data(), 15));
    EXPECT_FALSE(acmfmt::readWaveFormat(nullptr, 18));
}

TEST(WaveFormat, RestrictionsPinOnlyTheirFields)
{
    // The wanted format leaves bytes a second and block align at 0 while the proposal has 22050
    // and 2. All four restrictions still pass, as those two fields are never compared.
    const WaveFormat wanted{7, 2, 11025, 0, 0, 8, 0};
    const WaveFormat proposal{7, 2, 11025, 22050, 2, 8, 0};
    EXPECT_TRUE(acmfmt::meetsRestrictions({true, true, true, true}, wanted, proposal));
    // Only the bits are pinned, and 16 against 8 is enough to fail.
    EXPECT_FALSE(acmfmt::meetsRestrictions({false, false, false, true}, {7, 2, 11025, 0, 0, 16, 0}, proposal));
    EXPECT_TRUE(acmfmt::meetsRestrictions({}, WaveFormat{}, proposal));
}

// Stands in for a codec's own suggestion: it answers PCM sources only and matches the function
// pointer that suggestFormat takes.
std::optional<WaveFormat> toMulaw(const WaveFormat& source)
{
    if (source.tag != acmfmt::kTagPcm)
        return std::nullopt;
    return WaveFormat{7, source.channels, source.samplesPerSec, source.samplesPerSec, source.channels, 8, 0};
}

TEST(WaveFormat, SuggestionReadsAndWritesWithinTheCallersSizes)
{
    std::array<uint8_t, 18> source{}, destination{};
    // The fill has two uses: it is the wanted format that a restriction reads, with tag 0xEEEE,
    // and it shows whether a refused request left the destination alone.
    destination.fill(0xEE);
    acmfmt::writeWaveFormat(source.data(), source.size(), {1, 2, 11025, 44100, 4, 16, 0});
    struct Case {
        size_t sourceSize, destinationSize;
        acmfmt::SuggestRestrictions restrictions;
        acmfmt::SuggestOutcome outcome;
    };
    // A 15-byte source is too short to read at all. A 16-byte destination can be read as a wanted
    // format, but the proposal is not PCM and needs 18 bytes, so there it is the write that
    // refuses.
    const Case cases[] = {
        {16, 18, {}, acmfmt::SuggestOutcome::written},
        {15, 18, {}, acmfmt::SuggestOutcome::badArgument},
        {16, 16, {}, acmfmt::SuggestOutcome::badArgument},  // a mu-law format needs its cbSize
        {16, 18, {true}, acmfmt::SuggestOutcome::notPossible},  // pinned to the 0xEEEE tag
    };
    for (const Case& c : cases) {
        auto out = destination;
        const acmfmt::SuggestRequest request{source.data(), c.sourceSize, out.data(), c.destinationSize,
                                             c.restrictions};
        EXPECT_EQ(acmfmt::suggestFormat(request, toMulaw), c.outcome) << c.sourceSize << "/" << c.destinationSize;
        if (c.outcome == acmfmt::SuggestOutcome::written)
            EXPECT_EQ(acmfmt::readWaveFormat(out.data(), out.size()), (WaveFormat{7, 2, 11025, 11025, 2, 8, 0}));
        else
            EXPECT_EQ(out, destination);
    }
}

TEST(WaveFormat, BuffersWithALengthMustBeThere)
{
    uint8_t byte = 0;
    EXPECT_TRUE(acmfmt::usableBuffers({&byte, 1, &byte, 1}));
    EXPECT_TRUE(acmfmt::usableBuffers({nullptr, 0, nullptr, 0}));
    EXPECT_FALSE(acmfmt::usableBuffers({nullptr, 1, &byte, 1}));
    EXPECT_FALSE(acmfmt::usableBuffers({&byte, 1, nullptr, 1}));
}

// Every driver lists the PCM formats a chooser shows as the system's: the
// common rates at 8 and 16 bits, mono and stereo, each of them once.
TEST(WaveFormat, StandardPcmFormats)
{
    std::vector<WaveFormat> listed;
    // Relies on the list having no gaps: the first index without a format ends it, and the size
    // check below compares that point with the declared count.
    for (uint32_t i = 0; acmfmt::standardPcmFormat(i); ++i)
        listed.push_back(*acmfmt::standardPcmFormat(i));
    ASSERT_EQ(listed.size(), acmfmt::kStandardPcmFormats);
    for (const uint32_t rate : {8000u, 11025u, 22050u, 32000u, 44100u})
        for (const uint16_t bits : {8, 16})
            for (const uint16_t channels : {1, 2}) {
                const auto block = static_cast<uint16_t>(bits / 8 * channels);
                const WaveFormat f{1, channels, rate, block * rate, block, bits, 0};
                // Exactly one match is required, so a missing format and a repeated one both fail.
                // With the size check, 5 rates * 2 widths * 2 channel counts = 20, this leaves no
                // room for other formats.
                EXPECT_EQ(std::count(listed.begin(), listed.end(), f), 1) << rate << "/" << bits << "/" << channels;
                EXPECT_TRUE(acmfmt::isLinearPcm(f));
            }
    EXPECT_FALSE(acmfmt::isLinearPcm({1, 2, 8000, 32000, 4, 8, 0}));  // block of 16-bit samples
    // Block and byte rate agree with three 16-bit channels (6 and 48000), so only the channel
    // count can be the reason for refusal. In the next line it is only the tag.
    EXPECT_FALSE(acmfmt::isLinearPcm({1, 3, 8000, 48000, 6, 16, 0}));
    EXPECT_FALSE(acmfmt::isLinearPcm({7, 1, 8000, 8000, 1, 8, 0}));
}

TEST(WaveFormat, CheckedProductRefusesOverflow)
{
    // 65536 * 65535 is 4294901760 and still fits in 32 bits; one more in the second factor gives
    // 2^32, which does not.
    EXPECT_EQ(acmfmt::checkedProduct(65536, 65535), 65536u * 65535u);
    EXPECT_FALSE(acmfmt::checkedProduct(65536, 65536));
    // A zero factor gives 0 however large the other one is.
    EXPECT_EQ(acmfmt::checkedProduct(0, UINT64_MAX), 0u);
}

}  // namespace
