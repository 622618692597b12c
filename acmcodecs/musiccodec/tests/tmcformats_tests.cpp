// The music codec's format table, validity, names and suggestion.
#include <gtest/gtest.h>

#include <cstring>

#include "tmcformats.h"

namespace {

using acmfmt::WaveFormat;

TEST(TmcFormats, TableRowsByIndex)
{
    EXPECT_EQ(tmc::formatAt(1, 0), (WaveFormat{1, 1, 8000, 8000, 1, 8, 0}));
    EXPECT_EQ(tmc::formatAt(1, 19), (WaveFormat{1, 2, 44100, 176400, 4, 16, 0}));
    EXPECT_FALSE(tmc::formatAt(1, 20));
    EXPECT_EQ(tmc::formatAt(0x181E, 13), (WaveFormat{0x181E, 2, 44100, 7000, 162, 1, 0}));
    EXPECT_FALSE(tmc::formatAt(0x181E, 14));
    EXPECT_FALSE(tmc::formatAt(7, 0));
}

// Every PCM row is PCM, those the codec takes among them at each rate it is
// offered at; every codec row is a format the driver takes, its block align
// the nominal bytes of one 1024-sample frame at its bit rate.
TEST(TmcFormats, EveryRowIsValidAndConsistent)
{
    size_t coded = 0;
    for (uint32_t i = 0; tmc::formatAt(1, i); ++i) {
        EXPECT_TRUE(acmfmt::isLinearPcm(*tmc::formatAt(1, i))) << i;
        coded += tmc::isValidPcmFormat(*tmc::formatAt(1, i)) && tmc::suggest(*tmc::formatAt(1, i));
    }
    EXPECT_EQ(coded, 6u);  // 22, 32 and 44 kHz, mono and stereo
    for (const auto& r : tmc::codecRows()) {
        const auto f = tmc::formatAt(0x181E, static_cast<uint32_t>(&r - tmc::codecRows().data()));
        EXPECT_TRUE(tmc::isValidCodecFormat(*f));
        EXPECT_EQ(r.blockAlign, r.bitsPerSecond / 8 * 1024 / r.samplesPerSec) << r.name;
        EXPECT_STREQ(tmc::formatName(*f), r.name);
        EXPECT_EQ(std::strlen(r.name), 24u);
    }
}

TEST(TmcFormats, Validity)
{
    struct Case {
        WaveFormat format;
        bool pcm, codec;
    };
    const Case cases[] = {
        {{1, 2, 32000, 128000, 4, 16, 0}, true, false},
        {{1, 2, 32000, 128000, 4, 16, 99}, true, false},  // PCM ignores cbSize
        {{1, 1, 8000, 8000, 1, 8, 0}, false, false},
        {{1, 2, 32000, 128000, 2, 16, 0}, false, false},
        {{0x181E, 2, 32000, 3000, 96, 1, 0}, false, true},
        {{0x181E, 3, 32000, 3000, 96, 1, 0}, false, false},
        {{0x181E, 1, 32000, 3000, 96, 1, 2}, false, false},
        {{0x181E, 1, 32000, 3000, 0, 1, 0}, false, false},  // block align 0
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tmc::isValidPcmFormat(c.format), c.pcm) << c.format.tag << "/" << c.format.blockAlign;
        EXPECT_EQ(tmc::isValidCodecFormat(c.format), c.codec) << c.format.tag << "/" << c.format.blockAlign;
    }
}

TEST(TmcFormats, NamesOfCallersFormats)
{
    EXPECT_STREQ(tmc::formatName({0x181E, 2, 32000, 3000, 96, 1, 0}), "32 kHz, stereo, 24 kbaud");
    EXPECT_STREQ(tmc::formatName({0x181E, 1, 22050, 3000, 139, 16, 0}), "22 kHz, mono,   24 kbaud");
    EXPECT_EQ(tmc::formatName({0x181E, 1, 22050, 3000, 140, 1, 0}), nullptr);
    EXPECT_EQ(tmc::formatName({1, 1, 22050, 44100, 2, 16, 0}), nullptr);
}

TEST(TmcFormats, Suggest)
{
    EXPECT_EQ(tmc::suggest({1, 2, 44100, 176400, 4, 16, 0}), (WaveFormat{0x181E, 2, 44100, 7000, 162, 1, 0}));
    EXPECT_EQ(tmc::suggest({1, 1, 22050, 44100, 2, 16, 0}), (WaveFormat{0x181E, 1, 22050, 3000, 139, 1, 0}));
    EXPECT_EQ(tmc::suggest({1, 1, 32000, 64000, 2, 16, 0}), (WaveFormat{0x181E, 1, 32000, 3000, 96, 1, 0}));
    EXPECT_FALSE(tmc::suggest({1, 1, 8000, 16000, 2, 16, 0}));
    EXPECT_EQ(tmc::suggest({0x181E, 2, 32000, 3000, 96, 1, 0}), (WaveFormat{1, 2, 32000, 128000, 4, 16, 0}));
    EXPECT_FALSE(tmc::suggest({0x181E, 2, 32000, 3000, 0, 1, 0}));
    EXPECT_FALSE(tmc::suggest({7, 1, 8000, 8000, 1, 8, 0}));
}

// What is suggested for each listed PCM format the codec takes is itself a
// listed format.
TEST(TmcFormats, SuggestionsAreListedFormats)
{
    for (uint32_t p = 0; const auto pcm = tmc::formatAt(1, p); ++p) {
        const auto suggested = tmc::suggest(*pcm);
        const bool offered = pcm->bitsPerSample == 16 && pcm->samplesPerSec >= 22050;
        ASSERT_EQ(suggested.has_value(), offered) << pcm->samplesPerSec << "/" << pcm->bitsPerSample;
        if (!offered)
            continue;
        bool listed = false;
        for (uint32_t i = 0; const auto codec = tmc::formatAt(0x181E, i); ++i)
            listed |= *codec == *suggested;
        EXPECT_TRUE(listed) << pcm->channels << " x " << pcm->samplesPerSec << ": bits " << suggested->bitsPerSample;
        EXPECT_EQ(tmc::suggest(*suggested), pcm);
    }
}

}  // namespace
