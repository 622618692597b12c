// After install-acm-drivers: a process of the prefix finds the music-codec
// driver by its tag and the mu-law driver among the ACM's drivers, without
// adding either itself.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <string>

#include "cvtmcmsg.h"

namespace {

// Walks the ACM's enabled drivers and returns the id of the first whose short and long names both
// match exactly, or null when none does, which is why callers assert on the id before using it.
HACMDRIVERID findDriver(const wchar_t* shortName, const wchar_t* longName)
{
    struct Wanted {
        const wchar_t* shortName;
        const wchar_t* longName;
        HACMDRIVERID found;
    } wanted{shortName, longName, nullptr};
    // A lambda used as a C callback can't capture, so the names and the result travel through the
    // DWORD_PTR argument; wanted outlives the call because the enumeration is synchronous.
    acmDriverEnum(
        [](HACMDRIVERID id, DWORD_PTR p, DWORD) -> BOOL {
            auto* w = reinterpret_cast<Wanted*>(p);
            ACMDRIVERDETAILSW d{};
            d.cbStruct = sizeof d;
            if (acmDriverDetailsW(id, &d, 0) == MMSYSERR_NOERROR && std::wstring(d.szShortName) == w->shortName &&
                std::wstring(d.szLongName) == w->longName) {
                w->found = id;
                // FALSE ends the enumeration at the first match.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<DWORD_PTR>(&wanted), 0);
    return wanted.found;
}

TEST(InstalledDrivers, MusicCodecIsFoundByItsTag)
{
    WAVEFORMATEX pcm{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
    WAVEFORMATEX codec{WAVE_FORMAT_TMC, 1, 22050, 1000, 46, 1, 0};
    HACMSTREAM stream = nullptr;
    // The null driver handle leaves the choice to the ACM, so the open succeeds only if some
    // enabled driver decodes this tag to PCM.
    ASSERT_EQ(acmStreamOpen(&stream, nullptr, &codec, &pcm, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
    acmStreamClose(stream, 0);

    const HACMDRIVERID id = findDriver(L"OrbisoundTM KT90300R", L"OrbisoundTM KT90300R Music Codec");
    ASSERT_NE(id, nullptr);
    HACMDRIVER had = nullptr;
    ASSERT_EQ(acmDriverOpen(&had, id, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(static_cast<DWORD>(acmDriverMessage(had, CVTMC_MSG_IDENTIFY, 0, 0)), CVTMC_IDENTIFICATION);
    acmDriverClose(had, 0);
}

TEST(InstalledDrivers, MulawDriverIsListed)
{
    const HACMDRIVERID id = findDriver(L"G.711", L"G.711 Codec");
    ASSERT_NE(id, nullptr);
    ACMDRIVERDETAILSW d{};
    d.cbStruct = sizeof d;
    ASSERT_EQ(acmDriverDetailsW(id, &d, 0), MMSYSERR_NOERROR);
    EXPECT_STREQ(d.szFeatures, L"G.711 Codec for ACM");
    EXPECT_EQ(d.wMid, 0x4356);  // ours, not the platform's G.711 driver

    HACMDRIVER had = nullptr;
    ASSERT_EQ(acmDriverOpen(&had, id, 0), MMSYSERR_NOERROR);
    WAVEFORMATEX mulaw{WAVE_FORMAT_MULAW, 1, 8000, 8000, 1, 8, 0};
    WAVEFORMATEX pcm{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    HACMSTREAM stream = nullptr;
    // Passing the opened driver pins the stream to it; with a null handle another mu-law driver
    // could answer.
    ASSERT_EQ(acmStreamOpen(&stream, had, &mulaw, &pcm, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
    BYTE codes[2] = {0x00, 0xFF};
    // Starting at 1 shows that the 0 expected below was really written.
    SHORT samples[2] = {1, 1};
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = codes;
    h.cbSrcLength = sizeof codes;
    h.pbDst = reinterpret_cast<BYTE*>(samples);
    h.cbDstLength = sizeof samples;
    ASSERT_EQ(acmStreamPrepareHeader(stream, &h, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(acmStreamConvert(stream, &h, 0), MMSYSERR_NOERROR);
    // Code 0x00 complements to 0xFF, segment 7 and step 15: ((8 * 15 + 132) << 7) - 132 = 32124,
    // negative by the top bit.
    EXPECT_EQ(samples[0], -32124);
    EXPECT_EQ(samples[1], 0);
    // Released in reverse order: the header needs its stream, and the stream its driver.
    acmStreamUnprepareHeader(stream, &h, 0);
    acmStreamClose(stream, 0);
    acmDriverClose(had, 0);
}

}  // namespace
