// cvtmc32.dll with the stand-in codec libraries, through the system's ACM
// (the driver added to this process only) and through its DriverProc.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "acmtestdriver.h"
#include "cvtmcmsg.h"
#include "littleendian.h"
#include "tmcstandin.h"
#include "tmcstream.h"

namespace {

using acmtest::DirectInstance;
using acmtest::LoadedDriver;
using acmtest::Stream;
using acmtest::pcmFormat;
using acmtest::waveFormat;

// The block is the bytes one 1024-sample frame takes at the byte rate, rounded down: 1000 * 1024 /
// 22050 is 46.4, so 46. The driver refuses a block that disagrees with the rate, so the two
// numbers must change together.
const WAVEFORMATEX kCodecMono22 = waveFormat(WAVE_FORMAT_TMC, 1, 22050, 1000, 46, 1);
// 7000 * 1024 / 44100 is 162.5, so the block is 162. One block stands for 4096 bytes of stereo
// PCM, against 2048 for the mono format; the sizes in the tests below are multiples of these.
const WAVEFORMATEX kCodecStereo44 = waveFormat(WAVE_FORMAT_TMC, 2, 44100, 7000, 162, 1);

class Cvtmc32 : public acmtest::DriverSuite<Cvtmc32> {
public:
    static constexpr const wchar_t* kFile = L"cvtmc32.dll";
};

// A sine per channel, 200 Hz on the first and 350 Hz on the second, so that mixed-up channels
// would show in a comparison. The peak of 10000 stays well inside 16 bits. The length is counted
// in codec frames, so the result is a whole number of them.
std::vector<uint8_t> tone(size_t frames, WORD channels, DWORD rate)
{
    // 1024 samples per channel and frame, 2 bytes each: two stereo frames make 8192 bytes.
    std::vector<uint8_t> pcm(frames * 1024 * channels * 2);
    for (size_t i = 0; i < frames * 1024; ++i)
        for (WORD c = 0; c < channels; ++c) {
            const auto x = static_cast<int16_t>(
                std::lround(10000 * std::sin(2 * std::numbers::pi * (200.0 + 150 * c) * static_cast<double>(i) / rate)));
            // Samples are interleaved: in stereo, sample 3 of channel 1 goes to byte 2 * (3 * 2 +
            // 1) = 14.
            std::memcpy(pcm.data() + 2 * (i * channels + c), &x, 2);
        }
    return pcm;
}

// Signal-to-noise ratio over the part both buffers have. A decoding that stops early can still
// score well, so callers compare the sizes first. An empty input gives minus infinity, which fails
// a lower bound.
double snrDb(const std::vector<uint8_t>& reference, const std::vector<uint8_t>& decoded)
{
    double signal = 0, noise = 0;
    // Testing i + 1 keeps both bytes of a sample inside each buffer; an odd last byte is left out.
    for (size_t i = 0; i + 1 < reference.size() && i + 1 < decoded.size(); i += 2) {
        int16_t x, y;
        std::memcpy(&x, reference.data() + i, 2);
        std::memcpy(&y, decoded.data() + i, 2);
        // Summed as doubles: two samples can differ by 65535, whose square already overflows a
        // 32-bit int.
        signal += double(x) * x;
        noise += (double(y) - x) * (double(y) - x);
    }
    // The floor of 1 keeps identical buffers from dividing by zero. A result of 12 dB means about
    // 16 times as much signal power as noise, 6 dB about 4 times.
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

// A concealment request as the MCI drivers send it.
struct Concealment {
    LRESULT result;
    DWORD sourceUsed, destinationUsed;
};
// Takes the format by value so that the message can point to a local copy. The header starts
// zeroed and the driver writes the used lengths only on success, so a refused request comes back
// with both at 0.
Concealment conceal(HACMDRIVER had, WAVEFORMATEX format, DWORD lostBytes, DWORD capacity)
{
    // One byte beyond the stated lengths keeps both vectors non-empty, so that data() points to
    // storage even for a length of 0.
    std::vector<uint8_t> src(lostBytes + 1), dst(capacity + 1);
    ACMSTREAMHEADER h{};
    // The driver refuses a header whose stated size ends before dwDstUser, as the used lengths
    // would then not be covered.
    h.cbStruct = sizeof h;
    h.pbSrc = src.data();
    h.cbSrcLength = lostBytes;
    h.pbDst = dst.data();
    h.cbDstLength = capacity;
    const LRESULT r = acmDriverMessage(had, CVTMC_MSG_CONCEAL, reinterpret_cast<LPARAM>(&format),
                                       reinterpret_cast<LPARAM>(&h));
    return {r, h.cbSrcLengthUsed, h.cbDstLengthUsed};
}

// A stream coded by the stand-in coder in this process: frames of whole
// blocks, as the driver writes them, or with `budget` the codec bytes of
// every frame.
std::vector<uint8_t> standInStream(const std::vector<uint8_t>& input, const WAVEFORMATEX& codec, uint32_t budget = 0)
{
    // The bytes of a frame with its 16-bit count: a budget of 48 gives 50, no budget gives the
    // block, 46 for the mono format.
    const uint32_t frame = budget != 0 ? budget + 2u : codec.nBlockAlign;
    // Bytes per frame turned into bits per second, times 1024 until the division below. The 64-bit
    // type keeps the product of the three factors from wrapping.
    const uint64_t bits = uint64_t{frame} * 8 * codec.nSamplesPerSec;
    const acmfmt::WaveFormat pcm{1, codec.nChannels, codec.nSamplesPerSec, 2u * codec.nChannels * codec.nSamplesPerSec,
                                 static_cast<uint16_t>(2 * codec.nChannels), 16, 0};
    // Rounded up, because a rate rounded down falls short of the frame: 46 * 8 * 22050 / 1024 is
    // 7924.2, and 7924 bits per second would give 45.99 bytes per frame, where 7925 gives just
    // over 46.
    const TmcInitBlock init = tmc::initBlock(pcm, static_cast<uint32_t>((bits + 1023) / 1024));
    EXPECT_EQ(TMCEncoderInit(&init), 0);
    // Room as large as the PCM is ample, since a mono frame shrinks from 2048 bytes to about 50.
    // The work buffer is where mono input is widened to the stereo that the encoder takes.
    std::vector<uint8_t> coded(input.size()), work(tmc::kEncoderInputBytes);
    const auto used = tmc::encodeFrames(TMCEncoder, input.data(), static_cast<uint32_t>(input.size()), coded.data(),
                                        static_cast<uint32_t>(coded.size()), codec.nChannels, tmc::PartialFrame::wait, work.data());
    // The codec holds its state inside the library and not in a handle, so this setup has to end
    // before another begins.
    TMCEncoderEnd();
    coded.resize(used.destination);
    return coded;
}

// The frames of `frameBytes` in which two decodings differ; a frame one of
// them lacks differs too.
std::vector<size_t> differingFrames(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                                    size_t frameBytes = 2048)
{
    // Walks to the end of the longer buffer, so with 3 frames against 2 the answer includes frame
    // 2. A trailing piece shorter than a frame is reported as differing even if both buffers hold
    // the same bytes. The default frame size is for mono; stereo needs 4096.
    std::vector<size_t> frames;
    for (size_t f = 0; f * frameBytes < std::max(a.size(), b.size()); ++f) {
        const size_t at = f * frameBytes;
        // The two length tests come first because std::equal would otherwise read past the end of
        // the shorter buffer.
        if (at + frameBytes > a.size() || at + frameBytes > b.size() ||
            !std::equal(a.begin() + at, a.begin() + at + frameBytes, b.begin() + at))
            frames.push_back(f);
    }
    return frames;
}

TEST_F(Cvtmc32, DriverDetailsThroughTheAcm)
{
    ACMDRIVERDETAILSW d{};
    d.cbStruct = sizeof d;
    ASSERT_EQ(acmDriverDetailsW(driver->id(), &d, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(d.fccType, ACMDRIVERDETAILS_FCCTYPE_AUDIOCODEC);
    EXPECT_EQ(d.wMid, 0);
    EXPECT_EQ(d.wPid, 0);
    // One for each row of the driver's tag table, the codec and PCM.
    EXPECT_EQ(d.cFormatTags, 2u);
    EXPECT_STREQ(d.szShortName, L"OrbisoundTM KT90300R");
    EXPECT_STREQ(d.szLongName, L"OrbisoundTM KT90300R Music Codec");
    EXPECT_STREQ(d.szFeatures, L"Compressed and decompresses OrbisoundTM KT90300R data");
    EXPECT_NE(d.szCopyright[0], L'\0');
    EXPECT_NE(d.szLicensing[0], L'\0');
    EXPECT_NE(d.hicon, nullptr);
}

TEST_F(Cvtmc32, PrivateAndConfigurationMessages)
{
    const DirectInstance a(driver->proc()), b(driver->proc());
    // The two configuration messages are answered with 0: there is no dialog to show.
    EXPECT_EQ(a.send(DRV_CONFIGURE), 0);
    EXPECT_EQ(a.send(DRV_QUERYCONFIGURE), 0);
    EXPECT_EQ(static_cast<DWORD>(a.send(CVTMC_MSG_IDENTIFY)), CVTMC_IDENTIFICATION);
    // Asked a second time on the same instance, then on another one and through the ACM: the
    // answer is a constant and depends on neither earlier messages nor the instance. MCI drivers
    // rely on that before they ask for concealment.
    EXPECT_EQ(static_cast<DWORD>(a.send(CVTMC_MSG_IDENTIFY)), CVTMC_IDENTIFICATION);
    EXPECT_EQ(static_cast<DWORD>(b.send(CVTMC_MSG_IDENTIFY)), CVTMC_IDENTIFICATION);
    EXPECT_EQ(static_cast<DWORD>(acmDriverMessage(driver->handle(), CVTMC_MSG_IDENTIFY, 0, 0)), CVTMC_IDENTIFICATION);
    // The first number after the two private messages, which falls to the default case.
    EXPECT_EQ(a.send(CVTMC_MSG_IDENTIFY + 2), MMSYSERR_NOTSUPPORTED);
}

TEST_F(Cvtmc32, FormatTags)
{
    struct Case {
        DWORD index;
        DWORD tag;
        DWORD formats;
        const wchar_t* name;
    };
    // The index follows the order of the driver's tag table, the codec first and PCM second. The
    // format counts are those of the table's rows, and callers use them as the limit for format
    // indexes.
    for (const Case& c : {Case{0, WAVE_FORMAT_TMC, 14, L"OrbisoundTM KT90300R music codec"},
                          Case{1, WAVE_FORMAT_PCM, 20, L"PCM"}}) {
        ACMFORMATTAGDETAILSW t{};
        t.cbStruct = sizeof t;
        t.dwFormatTagIndex = c.index;
        ASSERT_EQ(acmFormatTagDetailsW(driver->handle(), &t, ACM_FORMATTAGDETAILSF_INDEX), MMSYSERR_NOERROR);
        EXPECT_EQ(t.dwFormatTag, c.tag);
        EXPECT_EQ(t.cStandardFormats, c.formats);
        // Neither format carries extra bytes, so a plain WAVEFORMATEX is the largest a caller must
        // provide for.
        EXPECT_EQ(t.cbFormatSize, sizeof(WAVEFORMATEX));
        EXPECT_STREQ(t.szFormatTag, c.name);
    }
    const DirectInstance instance(driver->proc());
    ACMFORMATTAGDETAILSW t{};
    t.cbStruct = sizeof t;
    // One past the last tag. This goes to DriverProc directly to get the driver's own refusal and
    // not one by the ACM.
    t.dwFormatTagIndex = 2;
    EXPECT_EQ(instance.send(acmdrv::kFormatTagDetails, reinterpret_cast<LPARAM>(&t), ACM_FORMATTAGDETAILSF_INDEX),
              ACMERR_NOTPOSSIBLE);
    // A tag the driver does not have. The query for the largest size goes by tag, so the index
    // left in the structure does not matter.
    t.dwFormatTag = WAVE_FORMAT_MULAW;
    EXPECT_EQ(instance.send(acmdrv::kFormatTagDetails, reinterpret_cast<LPARAM>(&t), ACM_FORMATTAGDETAILSF_LARGESTSIZE),
              ACMERR_NOTPOSSIBLE);
}

// The formats a format chooser lists under each tag name: it groups the
// driver's tags by name and enumerates every tag of a name.
std::map<std::wstring, std::vector<WAVEFORMATEX>> formatsByTagName(HACMDRIVER had)
{
    std::vector<ACMFORMATTAGDETAILSW> tags;
    ACMFORMATTAGDETAILSW t{};
    t.cbStruct = sizeof t;
    // The first pass gathers the tags and the second lists their formats, so one enumeration has
    // finished before the next starts.
    acmFormatTagEnumW(
        had, &t,
        [](HACMDRIVERID, LPACMFORMATTAGDETAILSW d, DWORD_PTR p, DWORD) -> BOOL {
            // Copied, because the structure belongs to the enumeration and is valid only during
            // the callback.
            reinterpret_cast<std::vector<ACMFORMATTAGDETAILSW>*>(p)->push_back(*d);
            return TRUE;
        },
        reinterpret_cast<DWORD_PTR>(&tags), 0);
    std::map<std::wstring, std::vector<WAVEFORMATEX>> listed;
    for (const auto& tag : tags) {
        // Only the tag has to be filled in: ACM_FORMATENUMF_WFORMATTAG limits the enumeration to
        // the wFormatTag found here and ignores the zeros in the other fields.
        WAVEFORMATEX format{};
        format.wFormatTag = static_cast<WORD>(tag.dwFormatTag);
        ACMFORMATDETAILSW d{};
        d.cbStruct = sizeof d;
        d.dwFormatTag = tag.dwFormatTag;
        d.pwfx = &format;
        d.cbwfx = sizeof format;
        // Tags of the same name share one entry, so their formats would run together here just as
        // they would in a chooser's list.
        auto& formats = listed[tag.szFormatTag];
        acmFormatEnumW(
            had, &d,
            [](HACMDRIVERID, LPACMFORMATDETAILSW f, DWORD_PTR p, DWORD) -> BOOL {
                // Copying the fixed part loses nothing, as the driver's formats have no extra
                // bytes behind it.
                reinterpret_cast<std::vector<WAVEFORMATEX>*>(p)->push_back(*f->pwfx);
                return TRUE;
            },
            reinterpret_cast<DWORD_PTR>(&formats), ACM_FORMATENUMF_WFORMATTAG);
    }
    return listed;
}

TEST_F(Cvtmc32, ChooserListsEachTagUnderItsOwnName)
{
    const auto listed = formatsByTagName(driver->handle());
    ASSERT_EQ(listed.size(), 2u);  // the two tags' names differ
    struct Expected {
        const wchar_t* name;
        WORD tag;
        size_t formats;
    };
    for (const Expected& e : {Expected{L"OrbisoundTM KT90300R music codec", WAVE_FORMAT_TMC, 14},
                              Expected{L"PCM", WAVE_FORMAT_PCM, 20}}) {
        // Checked before the lookup below, since at() throws for a name that is missing.
        ASSERT_EQ(listed.count(e.name), 1u) << e.tag;
        const auto& formats = listed.at(e.name);
        EXPECT_EQ(formats.size(), e.formats) << e.tag;
        for (const auto& f : formats) {
            EXPECT_EQ(f.wFormatTag, e.tag);
            if (e.tag == WAVE_FORMAT_PCM) {
                // The sample size tells whether formats of the other tag slipped into the list:
                // codec formats state 1 bit per sample, PCM ones 8 or 16.
                EXPECT_TRUE(f.wBitsPerSample == 8 || f.wBitsPerSample == 16);
            } else {
                EXPECT_EQ(f.wBitsPerSample, 1);
            }
        }
    }
}

// What a details query left behind: the result code, the format as filled in, its name and the
// support flags. On a refusal the format is whatever was passed in, unless the driver changed it.
struct Details {
    MMRESULT result;
    WAVEFORMATEX format;
    std::wstring name;
    DWORD support;
};

// Format details of `format` asked through `ask` (the ACM or DriverProc).
template <class Ask>
Details askFormatDetails(Ask ask, WAVEFORMATEX format, DWORD index, DWORD flags)
{
    // The by-value parameter is both input and output: pwfx points to it, the driver fills it, and
    // the caller's format stays as it was. Since the structure starts zeroed, an empty name or
    // support of 0 means that nothing was written there.
    ACMFORMATDETAILSW d{};
    d.cbStruct = sizeof d;
    d.dwFormatTag = format.wFormatTag;
    d.dwFormatIndex = index;
    d.pwfx = &format;
    d.cbwfx = sizeof format;
    // The query runs in a statement of its own, so that the format and the name are read after
    // they have been filled in.
    const auto r = static_cast<MMRESULT>(ask(d, flags));
    return {r, format, d.szFormat, d.fdwSupport};
}

Details formatDetails(HACMDRIVER had, WAVEFORMATEX format, DWORD index, DWORD flags)
{
    return askFormatDetails([had](ACMFORMATDETAILSW& d, DWORD f) { return acmFormatDetailsW(had, &d, f); }, format,
                            index, flags);
}

// The ACM checks indexes itself and names unnamed formats, so the driver's
// own answers are asked of its DriverProc.
Details driverFormatDetails(const DirectInstance& instance, WAVEFORMATEX format, DWORD index, DWORD flags)
{
    const Details d = askFormatDetails(
        [&instance](ACMFORMATDETAILSW& q, DWORD f) {
            return instance.send(acmdrv::kFormatDetails, reinterpret_cast<LPARAM>(&q), f);
        },
        format, index, flags);
    // Checked on each direct query: the driver reports itself as a codec when it accepts and
    // leaves the flags at 0 when it refuses.
    EXPECT_EQ(d.support, d.result == MMSYSERR_NOERROR ? ACMDRIVERDETAILS_SUPPORTF_CODEC : 0u);
    return d;
}

TEST_F(Cvtmc32, FormatDetails)
{
    // Index 13 is the last of the 14 codec formats. The name gives the bit rate: 7000 bytes per
    // second are 56 kbaud.
    auto last = formatDetails(driver->handle(), waveFormat(WAVE_FORMAT_TMC, 0, 0, 0, 0, 0), 13, ACM_FORMATDETAILSF_INDEX);
    ASSERT_EQ(last.result, MMSYSERR_NOERROR);
    EXPECT_EQ(0, std::memcmp(&last.format, &kCodecStereo44, sizeof(WAVEFORMATEX)));
    EXPECT_EQ(last.name, L"44 kHz, stereo, 56 kbaud");
    // Asked by format, not by index. The block agrees exactly, 3000 * 1024 / 32000 = 96, and the
    // format is a listed one, so it has a name.
    const auto named = formatDetails(driver->handle(), waveFormat(WAVE_FORMAT_TMC, 2, 32000, 3000, 96, 1), 0,
                                     ACM_FORMATDETAILSF_FORMAT);
    EXPECT_EQ(named.result, MMSYSERR_NOERROR);
    EXPECT_EQ(named.name, L"32 kHz, stereo, 24 kbaud");

    const DirectInstance instance(driver->proc());
    // Index 19 is the last of the 20 PCM formats. The driver gives it no name of its own and
    // leaves that to the ACM.
    const auto pcm = driverFormatDetails(instance, waveFormat(WAVE_FORMAT_PCM, 0, 0, 0, 0, 0), 19, ACM_FORMATDETAILSF_INDEX);
    ASSERT_EQ(pcm.result, MMSYSERR_NOERROR);
    const WAVEFORMATEX stereo44 = pcmFormat(2, 44100);
    EXPECT_EQ(0, std::memcmp(&pcm.format, &stereo44, sizeof(WAVEFORMATEX)));  // cbSize 0, as PCM has no extra bytes
    EXPECT_EQ(pcm.name, L"");
    // One past the end of each list, 20 for PCM and 14 for the codec, is refused. The valid
    // formats passed along do not rescue a bad index.
    EXPECT_EQ(driverFormatDetails(instance, pcmFormat(1, 22050), 20, ACM_FORMATDETAILSF_INDEX).result, ACMERR_NOTPOSSIBLE);
    EXPECT_EQ(driverFormatDetails(instance, kCodecMono22, 14, ACM_FORMATDETAILSF_INDEX).result, ACMERR_NOTPOSSIBLE);
    // A block of 97 is one above the listed 96. The format is still valid, so the query succeeds,
    // but no listed format matches it and the name stays empty. A block of 0, below, is not valid
    // at all.
    const auto unnamed = driverFormatDetails(instance, waveFormat(WAVE_FORMAT_TMC, 2, 32000, 3000, 97, 1), 0,
                                             ACM_FORMATDETAILSF_FORMAT);
    EXPECT_EQ(unnamed.result, MMSYSERR_NOERROR);
    EXPECT_EQ(unnamed.name, L"");
    EXPECT_EQ(driverFormatDetails(instance, waveFormat(WAVE_FORMAT_TMC, 2, 32000, 3000, 0, 1), 0,
                                  ACM_FORMATDETAILSF_FORMAT).result,
              ACMERR_NOTPOSSIBLE);
    // The value 2 is neither the query by index (0) nor the one by format (1).
    EXPECT_EQ(driverFormatDetails(instance, kCodecMono22, 0, 2).result, MMSYSERR_NOTSUPPORTED);
}

TEST_F(Cvtmc32, Suggest)
{
    struct Case {
        WAVEFORMATEX source;
        DWORD flags;
        MMRESULT result;
        WAVEFORMATEX expected;
    };
    // For the mono source the suggestion is 3000 bytes per second, hence a block of 3000 * 1024 /
    // 22050 = 139. An 8000 Hz source has no codec format to go with it. The results left empty are
    // not looked at, since those cases fail.
    const Case cases[] = {
        {pcmFormat(2, 44100), 0, MMSYSERR_NOERROR, kCodecStereo44},  // a listed format, 1 bit per sample
        {pcmFormat(1, 22050), ACM_FORMATSUGGESTF_WFORMATTAG, MMSYSERR_NOERROR,
         waveFormat(WAVE_FORMAT_TMC, 1, 22050, 3000, 139, 1)},
        {pcmFormat(1, 8000), 0, ACMERR_NOTPOSSIBLE, {}},
        {kCodecStereo44, 0, MMSYSERR_NOERROR, pcmFormat(2, 44100)},
        {kCodecStereo44, ACM_FORMATSUGGESTF_NCHANNELS, ACMERR_NOTPOSSIBLE, {}},  // pinned to the 0 below
    };
    for (const Case& c : cases) {
        WAVEFORMATEX source = c.source;
        // The zeros matter in the last case: its flag makes nChannels a demand, and no format has
        // 0 channels.
        WAVEFORMATEX d{};
        // The tag to convert to. It is binding only where the flags include
        // ACM_FORMATSUGGESTF_WFORMATTAG; elsewhere the driver chooses and must arrive at the same
        // tag.
        d.wFormatTag = c.source.wFormatTag == WAVE_FORMAT_PCM ? WAVE_FORMAT_TMC : WAVE_FORMAT_PCM;
        EXPECT_EQ(acmFormatSuggest(driver->handle(), &source, &d, sizeof d, c.flags), c.result) << c.source.nSamplesPerSec;
        if (c.result == MMSYSERR_NOERROR) {
            // A byte comparison works because WAVEFORMATEX is packed to 18 bytes, with no padding
            // of unknown content.
            EXPECT_EQ(0, std::memcmp(&d, &c.expected, sizeof d)) << c.source.nSamplesPerSec;
        }
    }
}

TEST_F(Cvtmc32, StreamOpenAndSizes)
{
    // Mono to stereo is refused with another code than PCM to PCM below: in the first case the two
    // sides disagree, in the second there is no codec side. A client can tell the two apart.
    EXPECT_EQ(Stream(driver->handle(), pcmFormat(1, 22050), waveFormat(WAVE_FORMAT_TMC, 2, 22050, 3000, 139, 1),
                     ACM_STREAMOPENF_QUERY).openResult(),
              MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(Stream(driver->handle(), pcmFormat(1, 22050), pcmFormat(1, 22050)).openResult(), ACMERR_NOTPOSSIBLE);

    Stream decoder(driver->handle(), kCodecMono22, pcmFormat(1, 22050));
    ASSERT_EQ(decoder.openResult(), MMSYSERR_NOERROR);
    DWORD size = 0;
    // 18432 bytes are 9 mono frames of 2048, though 100 bytes hold just two whole blocks of 46.
    // The answer is generous because frames may be shorter than a block, so a buffer can hold more
    // of them than its block count suggests.
    ASSERT_EQ(acmStreamSize(decoder.handle(), 100, &size, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
    EXPECT_EQ(size, 18432u);

    Stream encoder(driver->handle(), pcmFormat(2, 44100), kCodecStereo44);
    ASSERT_EQ(encoder.openResult(), MMSYSERR_NOERROR);
    // One byte less than a stereo frame of 4096 bytes. No frame comes of it, so the driver gives
    // an error instead of a size of 0.
    EXPECT_EQ(acmStreamSize(encoder.handle(), 4095, &size, ACM_STREAMSIZEF_SOURCE), ACMERR_NOTPOSSIBLE);
    // Two whole frames, with room for four blocks each: 2 * 162 * 4 = 1296 bytes.
    ASSERT_EQ(acmStreamSize(encoder.handle(), 8192, &size, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
    EXPECT_EQ(size, 2u * 162 * 4);
}

TEST_F(Cvtmc32, EncodesAndDecodesThroughTheStandIns)
{
    struct Case {
        WAVEFORMATEX pcm, codec;
        double minSnr;
    };
    const Case cases[] = {{pcmFormat(1, 22050), kCodecMono22, 12}, {pcmFormat(2, 44100), kCodecStereo44, 12}};
    for (const Case& c : cases) {
        const auto input = tone(2, c.pcm.nChannels, c.pcm.nSamplesPerSec);
        Stream encoder(driver->handle(), c.pcm, c.codec);
        ASSERT_EQ(encoder.openResult(), MMSYSERR_NOERROR);
        // Four blocks for each of the two frames, the same room that the driver's own size answer
        // asks for.
        const auto coded = acmtest::convert(encoder.handle(), input, 4 * 2 * c.codec.nBlockAlign);
        ASSERT_EQ(coded.result, MMSYSERR_NOERROR);
        EXPECT_EQ(coded.sourceUsed, input.size());
        // Two frames, each behind its 16-bit count.
        ASSERT_GE(coded.output.size(), 4u);
        // The count is stored low byte first and leaves out its own two bytes, so the next count
        // stands at 2 + first.
        const size_t first = coded.output[0] | coded.output[1] << 8;
        // Keeps the two reads below inside the output, should the first count be wrong.
        ASSERT_LT(first + 4, coded.output.size());
        const size_t second = coded.output[2 + first] | coded.output[3 + first] << 8;
        // Both frames and their two counts must account for the whole output, with no filler
        // between or after them. Mono blocks give 44 + 44 + 4 = 92.
        EXPECT_EQ(coded.output.size(), first + second + 4);
        EXPECT_LE(first, c.codec.nBlockAlign);

        Stream decoder(driver->handle(), c.codec, c.pcm);
        ASSERT_EQ(decoder.openResult(), MMSYSERR_NOERROR);
        DWORD capacity = 0;
        // The room for decoding is what the driver itself asks for, so this also shows that its
        // answer is large enough.
        ASSERT_EQ(acmStreamSize(decoder.handle(), static_cast<DWORD>(coded.output.size()), &capacity,
                                ACM_STREAMSIZEF_SOURCE),
                  MMSYSERR_NOERROR);
        const auto decoded = acmtest::convert(decoder.handle(), coded.output, capacity);
        ASSERT_EQ(decoded.result, MMSYSERR_NOERROR);
        EXPECT_EQ(decoded.sourceUsed, coded.output.size());
        // Must hold before the ratio means anything, since that looks only at the length both
        // buffers share.
        ASSERT_EQ(decoded.output.size(), input.size());
        EXPECT_GT(snrDb(input, decoded.output), c.minSnr);
    }
}

// Every listed format: the codec is told the format's bit rate and given all
// the free room, and fills each frame as told, so that the frame and its
// count make a block and nothing is cut or left unused.
TEST_F(Cvtmc32, EveryListedFormatEncodesFramesOfItsBitRate)
{
    // The indexes of the whole codec list; its length is fixed by the driver's tag table.
    for (DWORD index = 0; index < 14; ++index) {
        // The format is read back from the driver, so a changed row in its list is tested with its
        // new values.
        const WAVEFORMATEX codec =
            formatDetails(driver->handle(), waveFormat(WAVE_FORMAT_TMC, 0, 0, 0, 0, 0), index, ACM_FORMATDETAILSF_INDEX)
                .format;
        const WAVEFORMATEX pcm = pcmFormat(codec.nChannels, codec.nSamplesPerSec);
        Stream encoder(driver->handle(), pcm, codec);
        ASSERT_EQ(encoder.openResult(), MMSYSERR_NOERROR) << index;
        const auto input = tone(2, codec.nChannels, codec.nSamplesPerSec);
        const auto coded = acmtest::convert(encoder.handle(), input, 4 * 2 * codec.nBlockAlign);
        EXPECT_EQ(coded.result, MMSYSERR_NOERROR) << index;
        EXPECT_EQ(coded.sourceUsed, input.size()) << index;
        ASSERT_EQ(coded.output.size(), 2u * codec.nBlockAlign) << index;
        // Stepping by the block works because the size check above has passed. Each count is the
        // block less its own two bytes, 160 in a block of 162.
        for (size_t at = 0; at < coded.output.size(); at += codec.nBlockAlign)
            EXPECT_EQ(coded.output[at] | coded.output[at + 1] << 8, codec.nBlockAlign - 2) << index;

        Stream decoder(driver->handle(), codec, pcm);
        ASSERT_EQ(decoder.openResult(), MMSYSERR_NOERROR) << index;
        const auto decoded = acmtest::convert(decoder.handle(), coded.output, 3 * static_cast<DWORD>(input.size()));
        EXPECT_EQ(decoded.output.size(), input.size()) << index;
        // A lower bar than the 12 dB asked elsewhere, since it has to hold for the whole list of
        // formats and bit rates.
        EXPECT_GT(snrDb(input, decoded.output), 6.0) << index;
    }
}

// A caller's format opens only when its frames can be coded: a block that
// disagrees with the bit rate, or one too small for the codec's smallest
// frame, is refused by the query as by the open itself. What opens, moves.
TEST_F(Cvtmc32, CallerFormatsOpenOnlyWhenTheirFramesCanBeCoded)
{
    // Each direction has its own expected result, because a block too small for the encoder may
    // still be one that the decoder accepts.
    struct Case {
        WAVEFORMATEX codec;
        MMRESULT encoding, decoding;
    };
    // The first three blocks disagree with their byte rates, which call for 162, 162 and 46. The
    // fourth has a sample rate of 0, from which no frame size can be derived. Rounding the frame
    // up is accepted as well as rounding it down: 1000 * 1024 / 22050 is 46.4, so both 46 and 47
    // pass.
    const Case cases[] = {
        {waveFormat(WAVE_FORMAT_TMC, 2, 44100, 7000, 3, 1), ACMERR_NOTPOSSIBLE, ACMERR_NOTPOSSIBLE},
        {waveFormat(WAVE_FORMAT_TMC, 2, 44100, 7000, 10, 1), ACMERR_NOTPOSSIBLE, ACMERR_NOTPOSSIBLE},
        {waveFormat(WAVE_FORMAT_TMC, 1, 22050, 1000, 1000, 1), ACMERR_NOTPOSSIBLE, ACMERR_NOTPOSSIBLE},
        {waveFormat(WAVE_FORMAT_TMC, 1, 0, 1000, 46, 1), ACMERR_NOTPOSSIBLE, ACMERR_NOTPOSSIBLE},
        // Its block agrees with its bit rate, but no stereo frame fits 8 bytes.
        {waveFormat(WAVE_FORMAT_TMC, 2, 44100, 430, 10, 1), MMSYSERR_NOTENABLED, MMSYSERR_NOERROR},
        {waveFormat(WAVE_FORMAT_TMC, 2, 44100, 1000, 23, 1), MMSYSERR_NOERROR, MMSYSERR_NOERROR},
        {waveFormat(WAVE_FORMAT_TMC, 1, 22050, 1000, 47, 1), MMSYSERR_NOERROR, MMSYSERR_NOERROR},  // rounded up
    };
    for (const Case& c : cases) {
        const WAVEFORMATEX pcm = pcmFormat(c.codec.nChannels, c.codec.nSamplesPerSec);
        const std::string label = std::to_string(c.codec.nSamplesPerSec) + " Hz, " +
                                  std::to_string(c.codec.nAvgBytesPerSec) + " B/s, block " +
                                  std::to_string(c.codec.nBlockAlign);
        // A query and a real open must agree. For encoding, the query has to load and set up the
        // codec to find out, as the block of 10 shows: the format checks accept it and only the
        // encoder refuses it.
        for (const DWORD flags : {DWORD{ACM_STREAMOPENF_QUERY}, DWORD{0}}) {
            EXPECT_EQ(Stream(driver->handle(), pcm, c.codec, flags).openResult(), c.encoding) << label << " " << flags;
            EXPECT_EQ(Stream(driver->handle(), c.codec, pcm, flags).openResult(), c.decoding) << label << " " << flags;
        }
        // Without an encoder there is nothing to convert; these cases end with the refusals above.
        if (c.encoding != MMSYSERR_NOERROR)
            continue;
        Stream encoder(driver->handle(), pcm, c.codec);
        const auto input = tone(2, c.codec.nChannels, c.codec.nSamplesPerSec);
        const auto coded = acmtest::convert(encoder.handle(), input, 4 * 2 * c.codec.nBlockAlign);
        EXPECT_EQ(coded.sourceUsed, input.size()) << label;
        // A frame and its count: the nominal frame of the bit rate, whatever the block says.
        EXPECT_EQ(coded.output.size(), 2u * (c.codec.nAvgBytesPerSec * 1024 / c.codec.nSamplesPerSec)) << label;
    }
}

// A file's data decoded in buffers of `size` bytes. Like the system's
// players, the client hands each buffer over once; only when `reoffer` is set
// does it put the unused rest in front of the next one.
struct PiecewiseDecode {
    std::vector<uint8_t> pcm;
    bool everyBufferUsedWhole = true;
};
PiecewiseDecode decodeInPieces(HACMSTREAM stream, const std::vector<uint8_t>& coded, size_t size, bool reoffer)
{
    PiecewiseDecode d;
    std::vector<uint8_t> pending;
    // With reoffer set, the loop also goes on after the last piece for as long as unused bytes
    // remain; n is then 0 and the rest is offered alone.
    for (size_t at = 0; at < coded.size() || (reoffer && !pending.empty());) {
        const size_t n = std::min(size, coded.size() - at);
        pending.insert(pending.end(), coded.begin() + at, coded.begin() + at + n);
        at += n;
        DWORD capacity = 0;
        // If the driver gives no size, the bytes stay in pending and the next piece joins them,
        // with or without reoffer: a buffer that was not converted has not been handed over yet.
        if (acmStreamSize(stream, static_cast<DWORD>(pending.size()), &capacity, ACM_STREAMSIZEF_SOURCE) != 0) {
            if (at < coded.size())
                continue;  // less than a block so far
            // The file has ended and what is left is too short to convert.
            break;
        }
        const auto c = acmtest::convert(stream, pending, capacity);
        EXPECT_EQ(c.result, MMSYSERR_NOERROR);
        EXPECT_LE(c.sourceUsed, pending.size());
        // One buffer with bytes left over clears the flag for the whole run.
        d.everyBufferUsedWhole &= c.sourceUsed == pending.size();
        d.pcm.insert(d.pcm.end(), c.output.begin(), c.output.end());
        // A client that offers bytes again removes just the used ones; the other empties the
        // buffer, so anything the driver did not take is lost to it.
        pending.erase(pending.begin(), reoffer ? pending.begin() + c.sourceUsed : pending.end());
        // A conversion that takes nothing when no more input is coming would repeat forever with
        // reoffer set.
        if (c.sourceUsed == 0 && at >= coded.size())
            break;
    }
    return d;
}

TEST_F(Cvtmc32, BuffersOfAnySizeDecodeToTheSamePcm)
{
    for (const WAVEFORMATEX& codec : {waveFormat(WAVE_FORMAT_TMC, 1, 22050, 3000, 139, 1), kCodecStereo44}) {
        const WAVEFORMATEX pcm = pcmFormat(codec.nChannels, codec.nSamplesPerSec);
        Stream encoder(driver->handle(), pcm, codec);
        // 80 frames, long enough for the larger piece sizes to cut the stream in several places.
        const auto input = tone(80, codec.nChannels, codec.nSamplesPerSec);
        const auto coded = acmtest::convert(encoder.handle(), input, 80 * 4 * codec.nBlockAlign).output;
        EXPECT_EQ(coded.size(), 80u * codec.nBlockAlign);  // whole blocks

        Stream decoder(driver->handle(), codec, pcm);
        ASSERT_EQ(decoder.openResult(), MMSYSERR_NOERROR);
        // The reference is the same data decoded in one buffer by the same stream.
        const auto whole = acmtest::convert(decoder.handle(), coded, 80 * 3 * 2048 * codec.nChannels);
        ASSERT_EQ(whole.output.size(), input.size());
        // Every cut falls inside a frame: the driver takes the cut frame and
        // finishes it with the next buffer, so a client that offers unused
        // bytes again and one that drops them, as the wave mapper does, both
        // hear it.
        for (const size_t odd : {size_t{codec.nBlockAlign}, size_t{3} * codec.nBlockAlign, size_t{101},
                                 size_t{3} * codec.nBlockAlign + 7, size_t{1000}, size_t{7919}}) {
            // The decoder stays open from one run to the next. That works because each run hands
            // over the complete stream and ends on a frame boundary, so no partial frame is left
            // to join the next run.
            for (const bool reoffer : {true, false}) {
                const auto d = decodeInPieces(decoder.handle(), coded, odd, reoffer);
                EXPECT_TRUE(d.everyBufferUsedWhole) << odd << (reoffer ? " offered again" : " dropped");
                EXPECT_EQ(d.pcm.size(), whole.output.size()) << odd << (reoffer ? " offered again" : " dropped");
                EXPECT_TRUE(d.pcm == whole.output) << odd << (reoffer ? " offered again" : " dropped");
            }
        }
    }
}

// A frame the decoder refuses (a wrong channel byte, a count of 0, a count
// too short for the frame) is concealed once, like a lost one, and decoding
// goes on with the next block.
TEST_F(Cvtmc32, AFrameTheDecoderRefusesIsConcealedOnceAndDecodingGoesOn)
{
    const WAVEFORMATEX pcm = pcmFormat(1, 22050);
    const auto coded = standInStream(tone(8, 1, 22050), kCodecMono22);
    ASSERT_EQ(coded.size(), 8u * 46);
    Stream decoder(driver->handle(), kCodecMono22, pcm);
    // The undamaged decoding, which the damaged ones are compared with frame by frame.
    const auto clean = acmtest::convert(decoder.handle(), coded, 8 * 3 * 2048);
    ASSERT_EQ(clean.output.size(), 8u * 2048);

    struct Damage {
        const char* label;
        size_t offset;
        std::vector<uint8_t> bytes;
    };
    // Frame 3 starts at 3 * 46 = 138 with its count, and its channel byte follows at 140. The last
    // entry writes a count of 10 where 44 belongs.
    const Damage damages[] = {
        {"channel byte", 3 * 46 + 2, {2}}, {"frame count 0", 3 * 46, {0, 0}}, {"short frame", 3 * 46, {10, 0}}};
    for (const Damage& damage : damages) {
        auto bad = coded;
        std::copy(damage.bytes.begin(), damage.bytes.end(), bad.begin() + damage.offset);
        // The whole stream, one block at a time, and 100 bytes at a time. With the last, frame 2
        // is cut after 8 bytes and the damaged frame lies inside the second buffer, so it comes
        // right after a frame that was joined from two.
        for (const size_t piece : {bad.size(), size_t{46}, size_t{100}}) {
            const auto d = decodeInPieces(decoder.handle(), bad, piece, false);
            EXPECT_TRUE(d.everyBufferUsedWhole) << damage.label << ", pieces of " << piece;
            // Eight frames in all means that the bad one was replaced exactly once, neither
            // dropped nor concealed twice.
            ASSERT_EQ(d.pcm.size(), clean.output.size()) << damage.label << ", pieces of " << piece;
            for (size_t frame = 0; frame < 8; ++frame) {
                const bool same = std::equal(d.pcm.begin() + frame * 2048, d.pcm.begin() + (frame + 1) * 2048,
                                             clean.output.begin() + frame * 2048);
                // Frame 3 must differ, as it is concealed, and the others must match. A match at
                // frame 4 shows that the decoder found the next block again.
                EXPECT_EQ(same, frame != 3) << damage.label << ", pieces of " << piece << ", frame " << frame;
            }
        }
    }
}

// A count damaged where a buffer cuts its frame costs that frame only, for a
// client that drops what was not used and one that offers it again.
TEST_F(Cvtmc32, ADamagedCountAtABufferEdgeCostsOnlyItsFrame)
{
    const WAVEFORMATEX pcm = pcmFormat(1, 22050);
    struct Case {
        size_t frames, damaged, buffer;
    };
    // 100-byte buffers cut frame 2 after 8 bytes; 4,096-byte ones frame 89 after its count.
    const Case cases[] = {{40, 2, 100}, {200, 89, 4096}, {40, 2, 40 * 46}};
    for (const Case& c : cases) {
        const auto coded = standInStream(tone(c.frames, 1, 22050), kCodecMono22);
        ASSERT_EQ(coded.size(), c.frames * 46);
        // Decoded by a stream of its own, which closes when the lambda returns, so it leaves
        // nothing behind for the runs below.
        const auto intact = [&] {
            Stream decoder(driver->handle(), kCodecMono22, pcm);
            return acmtest::convert(decoder.handle(), coded, static_cast<DWORD>(3 * 2048 * c.frames)).output;
        }();
        ASSERT_EQ(intact.size(), c.frames * 2048);
        auto bad = coded;
        // The true count is 44. Following the false one would look for the next frame 12 bytes on:
        // for frame 2 that is offset 92 + 12 = 104 and not 138, and the frames after it would be
        // lost too.
        acmfmt::put16(bad.data() + c.damaged * 46, 10);
        for (const bool reoffer : {false, true}) {
            // A new stream for each run, so that the concealed frame is built from the same
            // history each time.
            Stream decoder(driver->handle(), kCodecMono22, pcm);
            const auto d = decodeInPieces(decoder.handle(), bad, c.buffer, reoffer);
            // Also fails if frames are missing or added, because a frame that one side lacks
            // counts as differing.
            EXPECT_EQ(differingFrames(d.pcm, intact), std::vector<size_t>{c.damaged})
                << c.frames << " frames in buffers of " << c.buffer << (reoffer ? ", offered again" : ", dropped");
        }
    }
}

// A conversion flagged as a stream's start forgets what earlier ones left:
// the stream then decodes as a fresh one, its concealment included.
TEST_F(Cvtmc32, AStartForgetsWhatEarlierConversionsLeft)
{
    const WAVEFORMATEX pcm = pcmFormat(1, 22050);
    const auto coded = standInStream(tone(40, 1, 22050), kCodecMono22);
    auto bad = coded;
    acmfmt::put16(bad.data(), 10);  // the first frame's count
    // Three mono frames of room for each of the 40 frames, so that no conversion stops for lack of
    // space.
    const DWORD room = 3 * 2048 * 40;
    const auto fresh = [&](const std::vector<uint8_t>& stream) {
        Stream decoder(driver->handle(), kCodecMono22, pcm);
        return acmtest::convert(decoder.handle(), stream, room).output;
    };
    const auto intact = fresh(coded);
    // With its first frame damaged, a new stream has nothing earlier to conceal from. This output
    // is what a restarted stream has to reproduce.
    const auto freshBad = fresh(bad);
    ASSERT_EQ(differingFrames(freshBad, intact), std::vector<size_t>{0});

    // Three whole frames and 7 bytes of the fourth leave two things in the stream: a frame to
    // conceal from, and the beginning of one. If either outlived the start, the output would
    // differ from that of the new stream.
    const std::vector<uint8_t> partial(coded.begin(), coded.begin() + 3 * 46 + 7);
    // Starting with the whole data and with one byte, which is just half of the first count.
    for (const size_t first : {bad.size(), size_t{1}}) {
        Stream decoder(driver->handle(), kCodecMono22, pcm);
        ASSERT_EQ(acmtest::convert(decoder.handle(), partial, room).result, MMSYSERR_NOERROR);
        const auto started = acmtest::convert(decoder.handle(), {bad.begin(), bad.begin() + first}, room,
                                              ACM_STREAMCONVERTF_START);
        // Even a single byte is taken and kept, so a client that drops unused bytes loses nothing.
        EXPECT_EQ(started.sourceUsed, first);
        auto out = started.output;
        if (first < bad.size()) {
            EXPECT_TRUE(out.empty()) << "a byte starts a frame and ends nothing";
            // The rest follows without the start flag; another start would throw away the byte
            // being held.
            const auto rest = acmtest::convert(decoder.handle(), {bad.begin() + first, bad.end()}, room);
            out.insert(out.end(), rest.output.begin(), rest.output.end());
        }
        EXPECT_EQ(differingFrames(out, freshBad), std::vector<size_t>{}) << "start with " << first << " bytes";
    }
}

// Frames longer than a block, as an encoder writes that uses more than the
// nominal room, decode whole, in one buffer or cut.
TEST_F(Cvtmc32, FramesLongerThanABlockDecode)
{
    const WAVEFORMATEX pcm = pcmFormat(1, 22050);
    const auto input = tone(8, 1, 22050);
    // A budget of 48 codec bytes makes frames of 50 with their counts, 4 more than the format's
    // block of 46.
    const auto coded = standInStream(input, kCodecMono22, 48);
    ASSERT_EQ(coded.size(), 8u * 50);
    for (const size_t piece : {coded.size(), size_t{100}}) {
        Stream decoder(driver->handle(), kCodecMono22, pcm);
        const auto d = decodeInPieces(decoder.handle(), coded, piece, false);
        EXPECT_TRUE(d.everyBufferUsedWhole) << piece;
        // Splitting the data by blocks would put the frame starts in the wrong places, so the full
        // length shows that the counts are followed even where they exceed the block.
        ASSERT_EQ(d.pcm.size(), input.size()) << piece;
        EXPECT_GT(snrDb(input, d.pcm), 12.0) << piece;
    }
}

// At a stream's end the last partial frame is encoded, padded with silence.
TEST_F(Cvtmc32, TheEndOfAStreamEncodesItsLastPartialFrame)
{
    const WAVEFORMATEX pcm = pcmFormat(1, 22050);
    const auto second = tone(22, 1, 22050);
    const std::vector<uint8_t> input(second.begin(), second.begin() + 44100);  // 21 frames and 546 samples
    // With the end flag the driver pads the last frame; without it the driver waits for the rest
    // of the frame.
    for (const DWORD flags : {DWORD{ACM_STREAMCONVERTF_END}, DWORD{0}}) {
        Stream encoder(driver->handle(), pcm, kCodecMono22);
        DWORD room = 0;
        // The source is not a whole number of frames, so the room asked for here must also hold
        // the padded one.
        ASSERT_EQ(acmStreamSize(encoder.handle(), 44100, &room, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
        const auto coded = acmtest::convert(encoder.handle(), input, room, flags);
        ASSERT_EQ(coded.result, MMSYSERR_NOERROR);
        const size_t frames = flags != 0 ? 22 : 21;
        // Without the flag, the last 44100 - 43008 = 1092 bytes are reported as unused, and the
        // client can offer them again together with what follows.
        EXPECT_EQ(coded.sourceUsed, flags != 0 ? 44100u : 21u * 2048) << flags;
        ASSERT_EQ(coded.output.size(), frames * 46) << flags;

        Stream decoder(driver->handle(), kCodecMono22, pcm);
        const auto decoded = acmtest::convert(decoder.handle(), coded.output, 3 * 2048 * 22);
        ASSERT_EQ(decoded.output.size(), frames * 2048) << flags;
        // Without the flag there is no padded frame whose tail could be examined.
        if (flags == 0)
            continue;
        // The tail as played: its samples, then silence (as near as the
        // stand-in's 4-bit steps come to it).
        const std::vector<uint8_t> tail(input.begin() + 21 * 2048, input.end());
        // The last frame has 2048 bytes: 1092 of tail and 956 of padding. The ratio below covers
        // just the tail, because it stops at the shorter buffer.
        const std::vector<uint8_t> heard(decoded.output.begin() + 21 * 2048, decoded.output.end());
        EXPECT_GT(snrDb(tail, heard), 6.0);
        const auto rms = [](auto from, auto to) {
            double sum = 0;
            size_t n = 0;
            for (auto p = from; p + 1 < to; p += 2, ++n) {
                int16_t x;
                std::memcpy(&x, &*p, 2);
                sum += double(x) * x;
            }
            // The minimum of 1 avoids dividing by zero for an empty range.
            return std::sqrt(sum / std::max<size_t>(n, 1));
        };
        // Skips the first 200 bytes, or 100 samples, after the tail, where the codec still settles
        // from the sudden stop. The other 756 bytes must stay below 15 percent of the tail's
        // level.
        EXPECT_LT(rms(heard.begin() + tail.size() + 200, heard.end()), 0.15 * rms(tail.begin(), tail.end()))
            << "nearly silent after the tail";
    }
}

TEST_F(Cvtmc32, ConcealsThroughThePrivateMessage)
{
    EXPECT_EQ(conceal(driver->handle(), kCodecMono22, 3 * 46, 4 * 2048).result, ACMERR_NOTPOSSIBLE);  // no decoder yet

    Stream decoder(driver->handle(), kCodecMono22, pcmFormat(1, 22050));
    ASSERT_EQ(decoder.openResult(), MMSYSERR_NOERROR);
    // 138 lost bytes are 3 blocks, so three frames come back although there is room for four: here
    // the source length sets the number, unlike a conversion with an empty source.
    const auto c = conceal(driver->handle(), kCodecMono22, 3 * 46, 4 * 2048);
    EXPECT_EQ(c.result, MMSYSERR_NOERROR);
    EXPECT_EQ(c.sourceUsed, 3u * 46);
    EXPECT_EQ(c.destinationUsed, 3u * 2048);
    // The room limits the result to whole frames: the odd byte after two of them stays unused.
    EXPECT_EQ(conceal(driver->handle(), kCodecMono22, 3 * 46, 2 * 2048 + 1).destinationUsed, 2u * 2048);
    // The search compares channels and sample rate, and the one open decoder is mono.
    EXPECT_EQ(conceal(driver->handle(), kCodecStereo44, 162, 4096).result, ACMERR_NOTPOSSIBLE);  // no such stream
    // A block of 0 has to be refused before the driver divides the lost bytes by it.
    EXPECT_EQ(conceal(driver->handle(), waveFormat(WAVE_FORMAT_TMC, 1, 22050, 1000, 0, 1), 46, 4096).result,
              MMSYSERR_INVALPARAM);

    // Another handle of the same driver has no decoding stream.
    HACMDRIVER other = nullptr;
    // Opening the driver again makes a second instance with a stream list of its own, so the
    // decoder still open on the first handle is not found from here.
    ASSERT_EQ(acmDriverOpen(&other, driver->id(), 0), MMSYSERR_NOERROR);
    EXPECT_EQ(conceal(other, kCodecMono22, 46, 4096).result, ACMERR_NOTPOSSIBLE);
    acmDriverClose(other, 0);

}

// A conversion with an empty source conceals as many frames as fit.
TEST_F(Cvtmc32, EmptySourceConcealsOnRequest)
{
    Stream decoder(driver->handle(), kCodecStereo44, pcmFormat(2, 44100));
    ASSERT_EQ(decoder.openResult(), MMSYSERR_NOERROR);
    // The room is 12192 bytes, one short of nothing but a third frame: 12192 / 2 / 2048 is 2.98,
    // so two frames are written and the last 4000 bytes stay unused.
    const auto c = acmtest::convert(decoder.handle(), {}, 2 * 4096 + 4000);
    ASSERT_EQ(c.result, MMSYSERR_NOERROR);
    EXPECT_EQ(c.sourceUsed, 0u);
    EXPECT_EQ(c.output.size(), 2u * 4096);
}

TEST_F(Cvtmc32, StreamsOnOneHandleKeepTheirOwnCodec)
{
    // The encoder lives only inside the lambda, so it is closed before the streams under test
    // open.
    const auto coded = [&] {
        Stream encoder(driver->handle(), pcmFormat(1, 22050), kCodecMono22);
        return acmtest::convert(encoder.handle(), tone(1, 1, 22050), 400).output;
    }();
    ASSERT_FALSE(coded.empty());
    // Held by pointer so that it can be closed in the middle of the test, while the two streams
    // opened after it stay in use.
    auto first = std::make_unique<Stream>(driver->handle(), kCodecMono22, pcmFormat(1, 22050));
    // Opened between the two decoders, so it also stands between them in the driver's stream list,
    // where a search for a decoder has to pass over encoders.
    Stream encoding(driver->handle(), pcmFormat(1, 22050), kCodecMono22);
    Stream second(driver->handle(), kCodecMono22, pcmFormat(1, 22050));
    ASSERT_EQ(first->openResult(), MMSYSERR_NOERROR);
    ASSERT_EQ(second.openResult(), MMSYSERR_NOERROR);
    // The list runs from newest to oldest, so this removes its last entry and must leave the other
    // two linked.
    first.reset();  // its codec ends and its library is freed; the second's stays

    const auto decoded = acmtest::convert(second.handle(), coded, 3 * 2048);
    EXPECT_EQ(decoded.result, MMSYSERR_NOERROR);
    EXPECT_EQ(decoded.output.size(), 2048u);
    // Concealment by message finds the decoder that is still open and not the closed one.
    EXPECT_EQ(conceal(driver->handle(), kCodecMono22, 46, 2048).destinationUsed, 2048u);
    EXPECT_EQ(acmtest::convert(encoding.handle(), tone(1, 1, 22050), 400).output.size(), coded.size());
}

// Streams of two formats side by side, each converting a frame at a time in
// turn with the other: each one's output is what it gives alone. The codec
// keeps one setup per process, so each turn must find it set up for its own
// stream, its concealment included.
class TwoFormats {
public:
    // The driver handle is borrowed; the caller keeps it open for as long as this object is used.
    explicit TwoFormats(HACMDRIVER had) : had_(had) {}

    // A format with six frames of tone, as PCM and as coded by the driver, so that the same
    // material can be run in either direction.
    struct Side {
        WAVEFORMATEX codec;
        std::vector<uint8_t> pcm, coded;
    };
    Side side(const WAVEFORMATEX& codec) const
    {
        Side s{codec, tone(6, codec.nChannels, codec.nSamplesPerSec), {}};
        Stream encoder(had_, pcmOf(codec), codec);
        s.coded = acmtest::convert(encoder.handle(), s.pcm, 6 * 4 * codec.nBlockAlign).output;
        return s;
    }
    // One step of a stream: a frame, or (`conceal`) a frame of concealment.
    static std::vector<uint8_t> step(HACMSTREAM stream, const Side& s, size_t frame, bool decoding, bool conceal)
    {
        // One frame of PCM, 2048 bytes for mono and 4096 for stereo. When decoding it is also the
        // room given, so a step yields at most one frame.
        const DWORD pcmFrame = 2048u * s.codec.nChannels;
        // Encoding has no concealment, so the conceal argument has no effect here.
        if (!decoding) {
            const std::vector<uint8_t> in(s.pcm.begin() + frame * pcmFrame, s.pcm.begin() + (frame + 1) * pcmFrame);
            return acmtest::convert(stream, in, 4 * s.codec.nBlockAlign).output;
        }
        // An empty source asks the driver for as many concealed frames as fit, which is one with
        // this room.
        if (conceal)
            return acmtest::convert(stream, {}, pcmFrame).output;
        // A sixth of the coded data is one frame only if the frames are equally long, which the
        // test checks before it takes steps: 276 / 6 = 46 and 972 / 6 = 162.
        const size_t bytes = s.coded.size() / 6;
        const std::vector<uint8_t> in(s.coded.begin() + frame * bytes, s.coded.begin() + (frame + 1) * bytes);
        return acmtest::convert(stream, in, pcmFrame).output;
    }
    static WAVEFORMATEX pcmOf(const WAVEFORMATEX& codec) { return pcmFormat(codec.nChannels, codec.nSamplesPerSec); }

private:
    HACMDRIVER had_;
};

TEST_F(Cvtmc32, StreamsOfTwoFormatsEachGiveWhatTheyGiveAlone)
{
    const TwoFormats two(driver->handle());
    const TwoFormats::Side sides[] = {two.side(kCodecMono22), two.side(kCodecStereo44)};
    ASSERT_EQ(sides[0].coded.size(), 6u * 46);
    ASSERT_EQ(sides[1].coded.size(), 6u * 162);
    // Two frames in a row, so the second concealment has to build on the first, and the decoding
    // of frame 5 on both.
    const auto concealed = [](size_t frame) { return frame == 3 || frame == 4; };
    for (const bool decoding : {true, false}) {
        const auto open = [&](const TwoFormats::Side& s) {
            return decoding ? std::make_unique<Stream>(driver->handle(), s.codec, TwoFormats::pcmOf(s.codec))
                            : std::make_unique<Stream>(driver->handle(), TwoFormats::pcmOf(s.codec), s.codec);
        };
        std::vector<uint8_t> alone[2], together[2];
        // Each stream closes before the next one opens, so these outputs come from a codec that no
        // other stream in the loop has used.
        for (int i = 0; i < 2; ++i) {
            const auto stream = open(sides[i]);
            for (size_t f = 0; f < 6; ++f) {
                const auto out = TwoFormats::step(stream->handle(), sides[i], f, decoding, concealed(f));
                alone[i].insert(alone[i].end(), out.begin(), out.end());
            }
        }
        // Both are open before either converts. The loops below then switch streams after each
        // frame, so each turn follows one of the other format and the driver must set the codec up
        // again and, for a decoder, bring it back to where the stream was.
        const std::unique_ptr<Stream> streams[] = {open(sides[0]), open(sides[1])};
        for (size_t f = 0; f < 6; ++f)
            for (int i = 0; i < 2; ++i) {
                const auto out = TwoFormats::step(streams[i]->handle(), sides[i], f, decoding, concealed(f));
                together[i].insert(together[i].end(), out.begin(), out.end());
            }
        for (int i = 0; i < 2; ++i) {
            const char* label = decoding ? "decoding" : "encoding";
            // Checked against the known length as well, since two empty outputs would also be
            // equal.
            EXPECT_EQ(alone[i].size(), decoding ? 6u * 2048 * sides[i].codec.nChannels : sides[i].coded.size())
                << label << " " << i;
            EXPECT_EQ(together[i].size(), alone[i].size()) << label << " " << i;
            EXPECT_TRUE(together[i] == alone[i]) << label << " " << i;
        }
    }
    // Concealment asked through the driver handle, after the other stream's frame.
    const auto concealAfterAFrame = [&](bool besideStereo) {
        // Mono opens first and stereo after it, so stereo heads the stream list and is the last to
        // use the codec. The request must pass over it and then restore the mono decoder, frame 0
        // included, before concealing.
        Stream mono(driver->handle(), kCodecMono22, TwoFormats::pcmOf(kCodecMono22));
        std::unique_ptr<Stream> stereo;
        if (besideStereo)
            stereo = std::make_unique<Stream>(driver->handle(), kCodecStereo44, TwoFormats::pcmOf(kCodecStereo44));
        TwoFormats::step(mono.handle(), sides[0], 0, true, false);
        if (stereo)
            TwoFormats::step(stereo->handle(), sides[1], 0, true, false);
        // The content of the lost bytes does not matter; the driver uses only their number, 46 for
        // one block.
        std::vector<uint8_t> lost(46), out(2048);
        ACMSTREAMHEADER h{};
        h.cbStruct = sizeof h;
        h.pbSrc = lost.data();
        h.cbSrcLength = 46;
        h.pbDst = out.data();
        h.cbDstLength = 2048;
        WAVEFORMATEX format = kCodecMono22;
        EXPECT_EQ(acmDriverMessage(driver->handle(), CVTMC_MSG_CONCEAL, reinterpret_cast<LPARAM>(&format),
                                   reinterpret_cast<LPARAM>(&h)),
                  MMSYSERR_NOERROR);
        EXPECT_EQ(h.cbDstLengthUsed, 2048u);
        return out;
    };
    const auto alone = concealAfterAFrame(false);
    // Guards the comparison below: two silent frames would be equal even if the decoder had
    // forgotten its last frame.
    EXPECT_NE(alone, std::vector<uint8_t>(2048, 0));  // the last frame repeated
    EXPECT_TRUE(concealAfterAFrame(true) == alone);
}

TEST_F(Cvtmc32, RefusedCodecOpenLeavesNothingLoaded)
{
    // The stand-in decoder takes no 96 kHz stream: its Init refuses.
    ASSERT_EQ(GetModuleHandleW(L"tmcrx.dll"), nullptr);
    // The block agrees with the byte rate, 7000 * 1024 / 96000 = 74.7, so the driver's format
    // checks pass and the refusal comes from the codec.
    const WAVEFORMATEX codec96 = waveFormat(WAVE_FORMAT_TMC, 1, 96000, 7000, 74, 1);
    EXPECT_EQ(Stream(driver->handle(), codec96, pcmFormat(1, 96000)).openResult(), MMSYSERR_NOTENABLED);
    // The library was loaded in order to call its Init, so the failed open has to free it again.
    EXPECT_EQ(GetModuleHandleW(L"tmcrx.dll"), nullptr);
    {
        // An accepted stream does keep the library loaded, which gives the checks for its absence
        // their meaning. Closing the stream at the end of this block releases it.
        Stream decoder(driver->handle(), kCodecMono22, pcmFormat(1, 22050));
        ASSERT_EQ(decoder.openResult(), MMSYSERR_NOERROR);
        EXPECT_NE(GetModuleHandleW(L"tmcrx.dll"), nullptr);
    }
    EXPECT_EQ(GetModuleHandleW(L"tmcrx.dll"), nullptr);
}

// A copy of the driver in a folder of its own finds no codec there, even
// though the application's folder has one that a bare-name load would take.
TEST(Cvtmc32Placement, LoadsTheCodecOnlyFromItsOwnFolder)
{
    wchar_t exe[MAX_PATH];
    ASSERT_NE(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
    const std::filesystem::path bin = std::filesystem::path(exe).parent_path();
    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    // The process id keeps the folders of test runs at the same time apart.
    const std::filesystem::path folder =
        std::filesystem::path(temp) / ("cvtmc32-placement-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(folder);
    // The driver is copied alone at first; the codec library follows after the first attempt to
    // open a stream.
    std::filesystem::copy_file(bin / "cvtmc32.dll", folder / "cvtmc32.dll");
    // Without a codec beside the test program the refusal below would prove nothing, as a search
    // of the application's folder would fail too.
    ASSERT_TRUE(std::filesystem::exists(bin / "tmcrx.dll"));
    {
        // The inner block unloads the driver before the folder is removed; Windows does not delete
        // a DLL that is still loaded.
        LoadedDriver alone((folder / "cvtmc32.dll").c_str());
        ASSERT_TRUE(alone.ok());
        EXPECT_EQ(Stream(alone.handle(), kCodecMono22, pcmFormat(1, 22050)).openResult(), MMSYSERR_NOTENABLED);
        // The same loaded driver now finds the codec, so the library is looked for at each open
        // and the missing file was what the first one failed on.
        std::filesystem::copy_file(bin / "tmcrx.dll", folder / "tmcrx.dll");
        EXPECT_EQ(Stream(alone.handle(), kCodecMono22, pcmFormat(1, 22050)).openResult(), MMSYSERR_NOERROR);
    }
    std::error_code ignored;
    // With the error_code argument, a folder that cannot be removed does not throw and so does not
    // fail the test.
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace
