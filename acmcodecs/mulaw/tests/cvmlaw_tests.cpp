// cvmlaw.dll through the system's ACM (added to this process only) and
// through its DriverProc, and beside the G.711 codec the platform ships.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "acmtestdriver.h"
#include "g711.h"

namespace {

using acmtest::DirectInstance;
using acmtest::LoadedDriver;
using acmtest::Stream;
using acmtest::pcmFormat;
using acmtest::waveFormat;

// At one byte a sample, 8000 samples a second make 8000 bytes a second and a block of 1. Some
// tests compare a filled structure with this one byte for byte, so every field counts.
const WAVEFORMATEX kMulawMono = waveFormat(WAVE_FORMAT_MULAW, 1, 8000, 8000, 1, 8);

// Passes itself to the suite template, which can read kFile from it. The tests reach the loaded
// driver through the inherited `driver`.
class Cvmlaw : public acmtest::DriverSuite<Cvmlaw> {
public:
    static constexpr const wchar_t* kFile = L"cvmlaw.dll";
};

// Every 16-bit sample once, in ascending order, two bytes each. Sample number i has the value i -
// 32768, so number 0 is -32768, number 32768 is 0 and number 65535 is 32767. The tests rely on
// this order to get back from an output index to the sample.
std::vector<uint8_t> allSamples()
{
    std::vector<uint8_t> pcm(2 * 65536);
    for (int i = 0; i < 65536; ++i) {
        const auto x = static_cast<int16_t>(i - 32768);
        std::memcpy(pcm.data() + 2 * i, &x, 2);
    }
    return pcm;
}

// Every mu-law code once, each at the index of its own value, so that decoded sample number c
// belongs to code c.
std::vector<uint8_t> allCodes()
{
    std::vector<uint8_t> codes(256);
    for (int i = 0; i < 256; ++i)
        codes[i] = static_cast<uint8_t>(i);
    return codes;
}

// `i` counts samples, not bytes, and the buffer must hold at least 2 * i + 2 bytes. The copy
// avoids reading a 16-bit value through a byte pointer.
int16_t sampleAt(const std::vector<uint8_t>& pcm, size_t i)
{
    int16_t x;
    std::memcpy(&x, pcm.data() + 2 * i, 2);
    return x;
}

TEST_F(Cvmlaw, DriverDetailsThroughTheAcm)
{
    ACMDRIVERDETAILSW d{};
    d.cbStruct = sizeof d;
    ASSERT_EQ(acmDriverDetailsW(driver->id(), &d, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(d.fccType, ACMDRIVERDETAILS_FCCTYPE_AUDIOCODEC);
    EXPECT_EQ(d.vdwACM, 0x03320000u);
    EXPECT_EQ(d.vdwDriver, 0x04000000u);
    // PCM and mu-law, the two rows of the driver's tag table.
    EXPECT_EQ(d.cFormatTags, 2u);
    EXPECT_EQ(d.cFilterTags, 0u);
    EXPECT_NE(d.wMid, 0);
    EXPECT_STREQ(d.szShortName, L"G.711");
    EXPECT_STREQ(d.szLongName, L"G.711 Codec");
    EXPECT_STREQ(d.szFeatures, L"G.711 Codec for ACM");
    EXPECT_STREQ(d.szCopyright, L"");
    EXPECT_STREQ(d.szLicensing, L"");
    EXPECT_NE(d.hicon, nullptr);
}

TEST_F(Cvmlaw, DriverMessagesAnsweredByTheSkeleton)
{
    // Messages go straight to the DriverProc, so the results are the skeleton's own and not what
    // the ACM makes of them.
    const DirectInstance instance(driver->proc());
    ASSERT_NE(instance.id(), 0u);
    EXPECT_EQ(instance.send(DRV_INSTALL), DRVCNF_RESTART);
    EXPECT_EQ(instance.send(DRV_REMOVE), DRVCNF_RESTART);
    EXPECT_EQ(instance.send(DRV_LOAD), 1);
    EXPECT_EQ(instance.send(0x5337), MMSYSERR_NOTSUPPORTED);  // the music codec's private messages
    EXPECT_EQ(instance.send(0x5338), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(instance.send(acmdrv::kDriverAbout), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(instance.send(acmdrv::kStreamReset), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(instance.send(acmdrv::kFilterTagDetails), MMSYSERR_NOTSUPPORTED);

    // An open request that names the video compressor type must be declined. DRV_OPEN answers with
    // an instance id, and 0 means that none was made.
    acmdrv::ACMDRVOPENDESCW video{};
    video.cbStruct = sizeof video;
    video.fccType = mmioFOURCC('v', 'i', 'd', 'c');
    EXPECT_EQ(driver->proc()(0, nullptr, DRV_OPEN, 0, reinterpret_cast<LPARAM>(&video)), 0);
}

TEST_F(Cvmlaw, DriverDetailsCopyOnlyTheCallersSize)
{
    const DirectInstance instance(driver->proc());
    // The fill value shows which bytes the driver wrote. The size given ends right after the icon
    // handle, so the name strings behind it lie outside what the caller offers.
    std::vector<uint8_t> buffer(sizeof(ACMDRIVERDETAILSW), 0xCC);
    const DWORD size = offsetof(ACMDRIVERDETAILSW, hicon) + sizeof(HICON);
    // cbStruct is the first member, so the size goes into the first bytes of the buffer.
    std::memcpy(buffer.data(), &size, sizeof size);
    ASSERT_EQ(instance.send(acmdrv::kDriverDetails, buffer.data()), MMSYSERR_NOERROR);
    ACMDRIVERDETAILSW d;
    std::memcpy(&d, buffer.data(), sizeof d);
    // The size comes back as the caller gave it, not as that of the full structure.
    EXPECT_EQ(d.cbStruct, size);
    EXPECT_NE(d.hicon, nullptr);
    for (size_t i = size; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], 0xCC) << "byte " << i;
}

TEST_F(Cvmlaw, FormatTags)
{
    ACMFORMATTAGDETAILSW t{};
    t.cbStruct = sizeof t;
    t.dwFormatTag = WAVE_FORMAT_MULAW;
    ASSERT_EQ(acmFormatTagDetailsW(driver->handle(), &t, ACM_FORMATTAGDETAILSF_FORMATTAG), MMSYSERR_NOERROR);
    // The mu-law row is the second in the tag table, behind PCM.
    EXPECT_EQ(t.dwFormatTagIndex, 1u);
    EXPECT_EQ(t.cbFormatSize, sizeof(WAVEFORMATEX));
    EXPECT_EQ(t.cStandardFormats, 1u);
    EXPECT_STREQ(t.szFormatTag, L"G.711");
    t.dwFormatTag = WAVE_FORMAT_PCM;
    ASSERT_EQ(acmFormatTagDetailsW(driver->handle(), &t, ACM_FORMATTAGDETAILSF_FORMATTAG), MMSYSERR_NOERROR);
    EXPECT_EQ(t.cStandardFormats, 20u);  // the system's PCM formats, as a chooser shows them

    const DirectInstance instance(driver->proc());
    // `flags` decides whether `index` or `tag` is the question. `answeredTag` is only looked at
    // when the result is a success.
    struct Case {
        DWORD flags, index, tag;
        LRESULT result;
        DWORD answeredTag;
    };
    // Two tags make index 2 the first one out of range. A largest-size query with a tag is
    // answered for that tag; with the unknown tag it falls back to table row 0, which is PCM. The
    // value 3 is none of the three query kinds, so it is not supported rather than not possible.
    const Case cases[] = {
        {ACM_FORMATTAGDETAILSF_INDEX, 0, 0, MMSYSERR_NOERROR, WAVE_FORMAT_PCM},
        {ACM_FORMATTAGDETAILSF_INDEX, 1, 0, MMSYSERR_NOERROR, WAVE_FORMAT_MULAW},
        {ACM_FORMATTAGDETAILSF_INDEX, 2, 0, ACMERR_NOTPOSSIBLE, 0},
        {ACM_FORMATTAGDETAILSF_FORMATTAG, 0, WAVE_FORMAT_ALAW, ACMERR_NOTPOSSIBLE, 0},
        {ACM_FORMATTAGDETAILSF_LARGESTSIZE, 0, WAVE_FORMAT_MULAW, MMSYSERR_NOERROR, WAVE_FORMAT_MULAW},
        {ACM_FORMATTAGDETAILSF_LARGESTSIZE, 0, WAVE_FORMAT_UNKNOWN, MMSYSERR_NOERROR, WAVE_FORMAT_PCM},
        {3, 0, 0, MMSYSERR_NOTSUPPORTED, 0},
    };
    for (const Case& c : cases) {
        ACMFORMATTAGDETAILSW q{};
        q.cbStruct = sizeof q;
        q.dwFormatTagIndex = c.index;
        q.dwFormatTag = c.tag;
        EXPECT_EQ(instance.send(acmdrv::kFormatTagDetails, reinterpret_cast<LPARAM>(&q), c.flags), c.result)
            << c.flags << "/" << c.index << "/" << c.tag;
        if (c.result == MMSYSERR_NOERROR) {
            EXPECT_EQ(q.dwFormatTag, c.answeredTag);
            EXPECT_EQ(q.dwFormatTagIndex, c.answeredTag == WAVE_FORMAT_PCM ? 0u : 1u);
            // The PCM row has 0 for its name id, so the driver leaves that name empty; only mu-law
            // brings a string of its own.
            if (c.answeredTag == WAVE_FORMAT_PCM) {
                EXPECT_STREQ(q.szFormatTag, L"");
            }
        }
    }
}

TEST_F(Cvmlaw, FormatDetails)
{
    WAVEFORMATEX f{};
    ACMFORMATDETAILSW d{};
    d.cbStruct = sizeof d;
    d.dwFormatTag = WAVE_FORMAT_MULAW;
    d.pwfx = &f;
    d.cbwfx = sizeof f;
    ASSERT_EQ(acmFormatDetailsW(driver->handle(), &d, ACM_FORMATDETAILSF_INDEX), MMSYSERR_NOERROR);
    // The comparison covers the whole structure, including cbSize, which must be 0.
    EXPECT_EQ(0, std::memcmp(&f, &kMulawMono, sizeof f));

    const DirectInstance instance(driver->proc());
    // Sends one format query and returns its result. The format is taken by value because the
    // driver may write through pwfx. The name starts as "x", so finding it empty proves that the
    // driver cleared it, and this is checked on refused queries as well as on answered ones.
    auto query = [&](WAVEFORMATEX format, DWORD flags, DWORD cbwfx = sizeof(WAVEFORMATEX)) {
        ACMFORMATDETAILSW q{};
        q.cbStruct = sizeof q;
        q.dwFormatTag = format.wFormatTag;
        q.pwfx = &format;
        q.cbwfx = cbwfx;
        q.szFormat[0] = L'x';
        const LRESULT r = instance.send(acmdrv::kFormatDetails, reinterpret_cast<LPARAM>(&q), flags);
        EXPECT_EQ(q.szFormat[0], L'\0');
        return r;
    };
    // Being a valid format asks less than being usable in a stream: 8-bit PCM passes here, but
    // StreamOpenChecks expects it to be refused as the source of a mu-law stream.
    EXPECT_EQ(query(pcmFormat(2, 44100, 8), ACM_FORMATDETAILSF_FORMAT), MMSYSERR_NOERROR);
    EXPECT_EQ(query(waveFormat(WAVE_FORMAT_MULAW, 2, 8000, 16000, 2, 8), ACM_FORMATDETAILSF_FORMAT), MMSYSERR_NOERROR);
    // Block align 0 here and two extra bytes in the next query each spoil an otherwise valid
    // mu-law format.
    EXPECT_EQ(query(waveFormat(WAVE_FORMAT_MULAW, 1, 8000, 8000, 0, 8), ACM_FORMATDETAILSF_FORMAT), ACMERR_NOTPOSSIBLE);
    EXPECT_EQ(query(waveFormat(WAVE_FORMAT_MULAW, 1, 8000, 8000, 1, 8, 2), ACM_FORMATDETAILSF_FORMAT), ACMERR_NOTPOSSIBLE);
    EXPECT_EQ(query(waveFormat(WAVE_FORMAT_ALAW, 1, 8000, 8000, 1, 8), ACM_FORMATDETAILSF_INDEX), ACMERR_NOTPOSSIBLE);
    // The value 2 is neither the index query (0) nor the format query (1).
    EXPECT_EQ(query(kMulawMono, 2), MMSYSERR_NOTSUPPORTED);

    // A caller's 16-byte buffer cannot take a mu-law format: refused, untouched.
    std::vector<uint8_t> small(sizeof(WAVEFORMATEX), 0xCC);
    ACMFORMATDETAILSW q{};
    q.cbStruct = sizeof q;
    q.dwFormatTag = WAVE_FORMAT_MULAW;
    q.pwfx = reinterpret_cast<WAVEFORMATEX*>(small.data());
    q.cbwfx = 16;
    EXPECT_EQ(instance.send(acmdrv::kFormatDetails, reinterpret_cast<LPARAM>(&q), ACM_FORMATDETAILSF_INDEX),
              MMSYSERR_INVALPARAM);
    EXPECT_EQ(small, std::vector<uint8_t>(sizeof(WAVEFORMATEX), 0xCC));
}

TEST_F(Cvmlaw, Suggest)
{
    WAVEFORMATEX source = pcmFormat(2, 11025);
    WAVEFORMATEX d{};
    ASSERT_EQ(acmFormatSuggest(driver->handle(), &source, &d, sizeof d, 0), MMSYSERR_NOERROR);
    // The suggestion keeps channels and rate and halves the bytes: 11025 samples of 2 channels at
    // one byte each are 22050 bytes a second, in blocks of 2.
    const WAVEFORMATEX expected = waveFormat(WAVE_FORMAT_MULAW, 2, 11025, 22050, 2, 8);
    EXPECT_EQ(0, std::memcmp(&d, &expected, sizeof d));

    // The flag makes the destination's 16 bits a demand. For a PCM source the driver suggests
    // mu-law, which has 8, so nothing fits.
    d = pcmFormat(2, 11025);
    EXPECT_EQ(acmFormatSuggest(driver->handle(), &source, &d, sizeof d, ACM_FORMATSUGGESTF_WBITSPERSAMPLE),
              ACMERR_NOTPOSSIBLE);
    WAVEFORMATEX mulaw = kMulawMono;
    d = WAVEFORMATEX{};
    ASSERT_EQ(acmFormatSuggest(driver->handle(), &mulaw, &d, sizeof d, 0), MMSYSERR_NOERROR);
    const WAVEFORMATEX pcm = pcmFormat(1, 8000);
    // Compares only the 16 bytes of PCMWAVEFORMAT, which ends before cbSize.
    EXPECT_EQ(0, std::memcmp(&d, &pcm, sizeof(PCMWAVEFORMAT)));

    const DirectInstance instance(driver->proc());
    std::vector<uint8_t> small(sizeof(WAVEFORMATEX), 0xCC);
    // Offers 16 bytes for a mu-law answer that needs the full WAVEFORMATEX. The refusal must leave
    // the buffer as it was.
    acmdrv::ACMDRVFORMATSUGGEST s{sizeof s, 0, &source, sizeof source,
                                  reinterpret_cast<WAVEFORMATEX*>(small.data()), 16};
    EXPECT_EQ(instance.send(acmdrv::kFormatSuggest, &s), MMSYSERR_INVALPARAM);
    EXPECT_EQ(small, std::vector<uint8_t>(sizeof(WAVEFORMATEX), 0xCC));
    // This bit lies just above the four restriction flags. The destination size is raised to the
    // full structure as well, so that the flag is the only reason left to refuse.
    s.fdwSuggest = 0x00100000;
    s.cbwfxDst = sizeof(WAVEFORMATEX);
    EXPECT_EQ(instance.send(acmdrv::kFormatSuggest, &s), MMSYSERR_NOTSUPPORTED);
}

TEST_F(Cvmlaw, StreamOpenChecks)
{
    // Two kinds of refusal are told apart. A format that the driver cannot convert at all, such as
    // ADPCM or 8-bit PCM, is not possible; two usable formats that disagree, here stereo against
    // mono, are not supported.
    const WAVEFORMATEX adpcm = waveFormat(WAVE_FORMAT_ADPCM, 1, 8000, 4096, 256, 4, 32);
    EXPECT_EQ(Stream(driver->handle(), pcmFormat(1, 8000), adpcm).openResult(), ACMERR_NOTPOSSIBLE);
    EXPECT_EQ(Stream(driver->handle(), pcmFormat(1, 8000, 8), kMulawMono).openResult(), ACMERR_NOTPOSSIBLE);
    EXPECT_EQ(Stream(driver->handle(), pcmFormat(2, 8000), kMulawMono, ACM_STREAMOPENF_QUERY).openResult(),
              MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(Stream(driver->handle(), pcmFormat(1, 8000), kMulawMono, ACM_STREAMOPENF_QUERY).openResult(),
              MMSYSERR_NOERROR);
}

TEST_F(Cvmlaw, StreamSize)
{
    Stream stream(driver->handle(), kMulawMono, pcmFormat(1, 8000));
    ASSERT_EQ(stream.openResult(), MMSYSERR_NOERROR);
    DWORD size = 0;
    // Each code becomes one 16-bit sample, so 3 source bytes need 6.
    ASSERT_EQ(acmStreamSize(stream.handle(), 3, &size, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
    EXPECT_EQ(size, 6u);
}

TEST_F(Cvmlaw, ConvertsEverySampleAndEveryCode)
{
    Stream encoder(driver->handle(), pcmFormat(1, 8000), kMulawMono);
    ASSERT_EQ(encoder.openResult(), MMSYSERR_NOERROR);
    const auto pcm = allSamples();
    // The capacity is exact: 65536 samples in 131072 bytes give one code each.
    const auto codes = acmtest::convert(encoder.handle(), pcm, 65536);
    ASSERT_EQ(codes.result, MMSYSERR_NOERROR);
    ASSERT_EQ(codes.output.size(), 65536u);
    EXPECT_EQ(codes.sourceUsed, pcm.size());
    for (int i = 0; i < 65536; ++i)
        ASSERT_EQ(codes.output[i], g711::linearToMulaw(static_cast<int16_t>(i - 32768))) << i - 32768;

    Stream decoder(driver->handle(), kMulawMono, pcmFormat(1, 8000));
    ASSERT_EQ(decoder.openResult(), MMSYSERR_NOERROR);
    const auto back = acmtest::convert(decoder.handle(), allCodes(), 512);
    ASSERT_EQ(back.output.size(), 512u);
    for (int c = 0; c < 256; ++c)
        ASSERT_EQ(sampleAt(back.output, c), g711::mulawToLinear(static_cast<uint8_t>(c))) << c;
}

TEST_F(Cvmlaw, ShortDestinationShortensTheUsedLengths)
{
    const WAVEFORMATEX mulawStereo = waveFormat(WAVE_FORMAT_MULAW, 2, 8000, 16000, 2, 8);
    Stream decoder(driver->handle(), mulawStereo, pcmFormat(2, 8000));
    ASSERT_EQ(decoder.openResult(), MMSYSERR_NOERROR);
    // Ten codes would need 20 bytes. The 16 offered hold 8 samples, so two codes stay unused. Code
    // 0x80 decodes to 32124, and sample 7 is the last one written.
    const auto out = acmtest::convert(decoder.handle(), std::vector<uint8_t>(10, 0x80), 16);
    ASSERT_EQ(out.result, MMSYSERR_NOERROR);
    EXPECT_EQ(out.sourceUsed, 8u);
    EXPECT_EQ(out.output.size(), 16u);
    EXPECT_EQ(sampleAt(out.output, 7), 32124);
}

// With the block-align flag only whole stereo frames (2 codes, 4 PCM bytes)
// convert; the rest is left for the caller's next buffer.
TEST_F(Cvmlaw, BlockAlignedConversionTakesWholeFramesOnly)
{
    const WAVEFORMATEX mulawStereo = waveFormat(WAVE_FORMAT_MULAW, 2, 8000, 16000, 2, 8);
    const WAVEFORMATEX pcmStereo = pcmFormat(2, 8000);
    // `decoding` selects the direction: mu-law to PCM when true, PCM to mu-law when false. All
    // sizes are in bytes.
    struct Case {
        bool decoding;
        DWORD sourceBytes, capacity, flags;
        DWORD sourceUsed, destinationUsed;
    };
    // The count is the smaller of what both buffers hold, then rounded down to whole frames. In
    // the case of 14 PCM bytes and room for 3 codes, the source has 7 samples and the destination
    // takes 3; one frame of 2 remains, which uses 4 bytes and writes 2. Without the flag the count
    // is not rounded.
    const Case cases[] = {
        {true, 3, 64, ACM_STREAMCONVERTF_BLOCKALIGN, 2, 4},
        {true, 13, 64, ACM_STREAMCONVERTF_BLOCKALIGN, 12, 24},
        {true, 8, 14, ACM_STREAMCONVERTF_BLOCKALIGN, 6, 12},  // the destination holds 3 frames and a half
        {true, 3, 64, 0, 3, 6},  // without the flag the last conversion takes the rest
        {false, 6, 64, ACM_STREAMCONVERTF_BLOCKALIGN, 4, 2},
        {false, 14, 3, ACM_STREAMCONVERTF_BLOCKALIGN, 4, 2},
        {false, 6, 64, 0, 6, 3},
    };
    for (const Case& c : cases) {
        Stream s(driver->handle(), c.decoding ? mulawStereo : pcmStereo, c.decoding ? pcmStereo : mulawStereo);
        ASSERT_EQ(s.openResult(), MMSYSERR_NOERROR);
        const auto out = acmtest::convert(s.handle(), std::vector<uint8_t>(c.sourceBytes, 0x80), c.capacity, c.flags);
        EXPECT_EQ(out.result, MMSYSERR_NOERROR);
        EXPECT_EQ(out.sourceUsed, c.sourceUsed) << c.decoding << " " << c.sourceBytes << "/" << c.capacity;
        EXPECT_EQ(out.output.size(), c.destinationUsed) << c.decoding << " " << c.sourceBytes << "/" << c.capacity;
    }
}

// The platform's own G.711 driver: found among the ACM's drivers as one that
// takes mu-law and is no copy of ours (this one may also be installed in the
// prefix).
BOOL CALLBACK findOtherMulaw(HACMDRIVERID id, DWORD_PTR found, DWORD)
{
    // `found` points to a pair: `first` is the id of the driver under test, `second` receives the
    // match. Returning TRUE goes on to the next driver and FALSE ends the enumeration, so the
    // first match is kept. A driver whose details cannot be read or that does not open is passed
    // over.
    auto* result = reinterpret_cast<std::pair<HACMDRIVERID, HACMDRIVERID>*>(found);
    ACMDRIVERDETAILSW ours{}, details{};
    ours.cbStruct = details.cbStruct = sizeof details;
    if (id == result->first || acmDriverDetailsW(result->first, &ours, 0) != MMSYSERR_NOERROR ||
        acmDriverDetailsW(id, &details, 0) != MMSYSERR_NOERROR ||
        (details.wMid == ours.wMid && details.wPid == ours.wPid))
        return TRUE;
    ACMFORMATTAGDETAILSW t{};
    t.cbStruct = sizeof t;
    t.dwFormatTag = WAVE_FORMAT_MULAW;
    HACMDRIVER had = nullptr;
    if (acmDriverOpen(&had, id, 0) != MMSYSERR_NOERROR)
        return TRUE;
    const bool takesMulaw = acmFormatTagDetailsW(had, &t, ACM_FORMATTAGDETAILSF_FORMATTAG) == MMSYSERR_NOERROR;
    // Closed before the answer is looked at, so that both ways out leave no driver open.
    acmDriverClose(had, 0);
    if (!takesMulaw)
        return TRUE;
    result->second = id;
    return FALSE;
}

TEST_F(Cvmlaw, AgreesWithThePlatformsG711Codec)
{
    std::pair<HACMDRIVERID, HACMDRIVERID> ids{driver->id(), nullptr};
    acmDriverEnum(findOtherMulaw, reinterpret_cast<DWORD_PTR>(&ids), 0);
    ASSERT_NE(ids.second, nullptr) << "no other mu-law driver in this ACM";
    HACMDRIVER platform = nullptr;
    ASSERT_EQ(acmDriverOpen(&platform, ids.second, 0), MMSYSERR_NOERROR);

    const auto pcm = allSamples();
    std::vector<uint8_t> ours, theirs;
    // Both drivers encode the same samples through the same steps; the handle decides which vector
    // gets the output.
    for (HACMDRIVER had : {driver->handle(), platform}) {
        Stream s(had, pcmFormat(1, 8000), kMulawMono);
        ASSERT_EQ(s.openResult(), MMSYSERR_NOERROR);
        (had == platform ? theirs : ours) = acmtest::convert(s.handle(), pcm, 65536).output;
    }
    // The loop below indexes both outputs together, so their lengths must agree first.
    ASSERT_EQ(theirs.size(), ours.size());
    // The only difference allowed: the platform drops the two low bits of a
    // sample first (14-bit coding), which rounds a negative sample down to a
    // multiple of 4 and can carry it across a decision level; this driver
    // codes the 16-bit magnitude itself.
    int differences = 0;
    for (int i = 0; i < 65536; ++i) {
        const int x = i - 32768;
        if (ours[i] == theirs[i])
            continue;
        ++differences;
        // Sample -1 shows the difference: it becomes -4, whose biased magnitude 136 falls in the
        // next step, so the platform gives 0x7E where this driver gives 0x7F. Samples of 0 and
        // above must agree, because their decision levels are multiples of 4 and dropping two bits
        // never crosses one.
        const auto truncated = static_cast<int16_t>(x & ~3);
        ASSERT_TRUE(x < 0 && theirs[i] == g711::linearToMulaw(truncated))
            << "sample " << x << ": ours " << int(ours[i]) << ", platform " << int(theirs[i]);
    }
    // The number of differences goes into the test report and is not itself checked.
    RecordProperty("differences", differences);

    std::vector<uint8_t> oursPcm, theirsPcm;
    for (HACMDRIVER had : {driver->handle(), platform}) {
        Stream s(had, kMulawMono, pcmFormat(1, 8000));
        ASSERT_EQ(s.openResult(), MMSYSERR_NOERROR);
        (had == platform ? theirsPcm : oursPcm) = acmtest::convert(s.handle(), allCodes(), 512).output;
    }
    ASSERT_EQ(theirsPcm.size(), 512u);
    // Decoding has no allowance: both drivers must give the same value for every code.
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(sampleAt(oursPcm, c), sampleAt(theirsPcm, c)) << "code " << c;
    acmDriverClose(platform, 0);
}

}  // namespace
