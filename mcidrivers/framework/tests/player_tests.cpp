// The player end to end under Wine: clips in TQAF files, fed packet by packet
// from another thread, decoded by the codec drivers of this build and played
// through waveOut into the capture.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "acmtestdriver.h"
#include "audiocapture.h"
#include "cvtmcmsg.h"
#include "mcidrivertest.h"
#include "packetplan.h"
#include "playback.h"
#include "resample.h"
#include "tqauplayer.h"
#include "tqafwriter.h"

namespace {

using playback::Bytes;

// One fixed set of glide settings for all tests here, so that only length and rate vary. The
// result is 16-bit mono, two bytes per sample.
Bytes glidePcm(std::size_t samples, double rate)
{
    return mcidrivertest::GlidePcm(samples, rate, {200, 1800, 12000, 7, 100});
}

// `blocksPerPacket` doubles as the samples per packet, which holds only where a block is one
// sample, as with PCM and mu-law. MusicPlayer builds its clip itself for that reason.
playback::Clip packClip(const WAVEFORMATEX& format, const Bytes& audio, std::size_t blocksPerPacket)
{
    playback::Clip clip;
    clip.format = mcidrivertest::FormatBytes(format);
    clip.packets = tqafwriter::packetsOfBlocks(audio, format.nBlockAlign, blocksPerPacket);
    clip.clip = tqafwriter::packetClipParameters(clip.packets, static_cast<std::uint32_t>(blocksPerPacket));
    return clip;
}

using mcidrivertest::CapturesAt;

// Drivers other than ours that take `tag` are switched off for the test,
// so that the player's search by tag finds the driver meant.
class OnlyDriverFor {
public:
    OnlyDriverFor(HACMDRIVERID ours, WORD tag) : ours_(ours), tag_(tag)
    {
        // The drivers are collected first and disabled afterwards, so the list does not change
        // while it is being enumerated. Without flags the enumeration leaves out drivers already
        // disabled, so the destructor does not switch those on.
        acmDriverEnum(collect, reinterpret_cast<DWORD_PTR>(this), 0);
        for (HACMDRIVERID id : others_)
            acmDriverPriority(id, 0, ACM_DRIVERPRIORITYF_DISABLE);
    }
    ~OnlyDriverFor()
    {
        for (HACMDRIVERID id : others_)
            acmDriverPriority(id, 0, ACM_DRIVERPRIORITYF_ENABLE);
    }

private:
    static BOOL CALLBACK collect(HACMDRIVERID id, DWORD_PTR self, DWORD)
    {
        auto* me = reinterpret_cast<OnlyDriverFor*>(self);
        // Returning TRUE continues the enumeration, here and for drivers that cannot be opened.
        if (id == me->ours_)
            return TRUE;
        HACMDRIVER driver = nullptr;
        if (acmDriverOpen(&driver, id, 0) != 0)
            return TRUE;
        ACMFORMATTAGDETAILSW details{};
        details.cbStruct = sizeof details;
        details.dwFormatTag = me->tag_;
        // Success means that the driver knows the tag, which makes it a rival in the search.
        if (acmFormatTagDetailsW(driver, &details, ACM_FORMATTAGDETAILSF_FORMATTAG) == 0)
            me->others_.push_back(id);
        acmDriverClose(driver, 0);
        return TRUE;
    }

    HACMDRIVERID ours_;
    WORD tag_;
    std::vector<HACMDRIVERID> others_;
};

// The driver that a search by tag finds for `source` to 16-bit PCM.
HACMDRIVERID driverFoundFor(const WAVEFORMATEX& source)
{
    // Copies, because acmStreamOpen takes non-const formats. Only the plain structure is copied,
    // so the source must be a format without extra bytes.
    WAVEFORMATEX s = source;
    WAVEFORMATEX d = acmtest::pcmFormat(source.nChannels, source.nSamplesPerSec);
    HACMSTREAM stream = nullptr;
    // No driver is named, so the ACM searches its enabled drivers just as for any client that
    // opens by format. Null is returned if none accepts the conversion.
    if (acmStreamOpen(&stream, nullptr, &s, &d, nullptr, 0, 0, 0) != 0)
        return nullptr;
    HACMDRIVERID id = nullptr;
    // The ID is asked of the open stream, which gives the driver actually chosen.
    acmDriverID(reinterpret_cast<HACMOBJ>(stream), &id, 0);
    acmStreamClose(stream, 0);
    return id;
}

// Gives each test an empty capture list, so that counting captures afterwards sees only its own
// playback.
class Player : public ::testing::Test {
protected:
    void SetUp() override
    {
        mmtest::clearCaptures();
        // A null key deletes the whole section, so the player starts from its defaults. TearDown
        // repeats this so that a setting such as ResampleNon11x does not reach the next test.
        WriteProfileStringA("mcistream", nullptr, nullptr);
    }
    void TearDown() override { WriteProfileStringA("mcistream", nullptr, nullptr); }
};

TEST_F(Player, Pcm22kPlaysExactly)
{
    const WAVEFORMATEX format = acmtest::pcmFormat(1, 22050);
    // One and a half seconds are 33075 samples, which at 2205 per packet make exactly the 15
    // packets expected below.
    const Bytes pcm = glidePcm(22050 * 3 / 2, 22050);
    const playback::Clip clip = packClip(format, pcm, 2205);
    const auto result = playback::play(clip, {}, 1, "player-pcm.tqaf");
    ASSERT_EQ(result.open, 0u);
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.received, 15u);
    EXPECT_EQ(result.lost, 0u);
    EXPECT_EQ(result.statuses.front(), "Buffering...");
    EXPECT_NE(std::find(result.statuses.begin(), result.statuses.end(), "Buffering 100%"), result.statuses.end());
    EXPECT_NE(std::find(result.statuses.begin(), result.statuses.end(), "Playing..."), result.statuses.end());

    const auto captures = CapturesAt(22050);
    ASSERT_EQ(captures.size(), 1u) << "no resampling at a multiple of 11025 Hz";
    EXPECT_EQ(captures[0].channels, 1u);
    // The slack of 4410 bytes is one packet, 2205 samples of two bytes.
    EXPECT_TRUE(playback::sameAudio(captures[0], pcm, 4410));
}

// Prepares a mu-law clip and the PCM that the driver itself makes of it, so that the tests compare
// playback with the driver's own output and not with the lossy original.
class MulawPlayer : public Player {
protected:
    void SetUp() override
    {
        Player::SetUp();
        ASSERT_TRUE(driver.ok());
        // The rivals have to be switched off before the search is checked on the next line, and
        // the driver must be loaded first, as its ID is needed.
        only.emplace(driver.id(), WAVE_FORMAT_MULAW);
        ASSERT_EQ(driverFoundFor(kMulaw), driver.id()) << "the search by tag finds cvmlaw";
        pcm = glidePcm(12000, 8000);
        // 12000 samples are 24000 bytes of PCM, 12000 of mu-law and 24000 again once decoded. The
        // last argument is the room for the output, here exactly what is needed.
        mulaw = convert(acmtest::pcmFormat(1, 8000), kMulaw, pcm, pcm.size() / 2);
        ASSERT_EQ(mulaw.size(), 12000u);
        decoded = convert(kMulaw, acmtest::pcmFormat(1, 8000), mulaw, mulaw.size() * 2);
        ASSERT_EQ(decoded.size(), 24000u);
    }
    void TearDown() override
    {
        // Switches the other drivers back on, also when a test or SetUp has failed; reset does
        // nothing if `only` was never filled.
        only.reset();
        Player::TearDown();
    }
    Bytes convert(const WAVEFORMATEX& from, const WAVEFORMATEX& to, const Bytes& in, DWORD capacity)
    {
        acmtest::Stream stream(driver.handle(), from, to);
        return acmtest::convert(stream.handle(), in, capacity).output;
    }

    static inline const WAVEFORMATEX kMulaw = acmtest::waveFormat(WAVE_FORMAT_MULAW, 1, 8000, 8000, 1, 8);
    acmtest::LoadedDriver driver{L"cvmlaw.dll"};
    // Optional because it can only be built once the driver is known to have loaded.
    std::optional<OnlyDriverFor> only;
    Bytes pcm, mulaw, decoded;
};

TEST_F(MulawPlayer, PlaysTheDecodedClipExactly)
{
    const auto result = playback::play(packClip(kMulaw, mulaw, 800), {}, 1, "player-mulaw.tqaf");
    ASSERT_EQ(result.open, 0u);
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.received, 15u);
    const auto captures = CapturesAt(8000);
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].bits, 16u);
    // One decoded packet of slack: 800 samples of two bytes.
    EXPECT_TRUE(playback::sameAudio(captures[0], decoded, 1600));
}

TEST_F(MulawPlayer, DroppedPacketsPlayAsSilenceInTheirPlace)
{
    // A single loss, two in a row and another single one, with neither the first nor the last
    // packet among them. 15 packets less 4 leaves the 11 received.
    const std::set<std::size_t> dropped = {3, 7, 8, 12};
    const auto result = playback::play(packClip(kMulaw, mulaw, 800), dropped, 1, "player-mulaw-loss.tqaf");
    ASSERT_EQ(result.open, 0u);
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.received, 11u);
    EXPECT_EQ(result.lost, 4u);
    EXPECT_EQ(std::count(result.statuses.begin(), result.statuses.end(), "Lost packet detected"), 4);

    // Each lost packet is replaced by its own 1600 bytes of zeros, so packet 3 blanks bytes 4800
    // to 6399. As this silence is part of `expected`, withoutSinkSilence keeps it and removes only
    // silence beyond it.
    Bytes expected = decoded;
    for (std::size_t p : dropped)
        std::fill(expected.begin() + p * 1600, expected.begin() + (p + 1) * 1600, 0);
    const auto captures = CapturesAt(8000);
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_TRUE(playback::sameAudio(captures[0], expected, 1600));
}

TEST_F(MulawPlayer, ResamplesTo11025WhenAskedTo)
{
    // Written before play() so that it is in place when the player is opened.
    WriteProfileStringA("mcistream", "ResampleNon11x", "yes");
    const auto result = playback::play(packClip(kMulaw, mulaw, 800), {}, 1, "player-mulaw-11k.tqaf");
    ASSERT_EQ(result.open, 0u);
    EXPECT_TRUE(result.ended);

    const std::uint32_t waveBytes = mcifw::resampledBufferBytes(1600, 8000, 2);
    Bytes expected;
    // Each packet is resampled on its own because the rounding is per packet: 15 * 2206 gives
    // 33090 bytes, while the clip converted in one piece would come to about 33076.
    for (std::size_t p = 0; p < 15; ++p) {
        Bytes out(waveBytes);
        mcifw::ResampleLinear(out, std::span(decoded).subspan(p * 1600, 1600), 1);
        expected.insert(expected.end(), out.begin(), out.end());
    }
    // The device must not have been opened at the source rate as well.
    EXPECT_TRUE(CapturesAt(8000).empty());
    const auto captures = CapturesAt(11025);
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_TRUE(playback::sameAudio(captures[0], expected, waveBytes)) << "the same duration at 11025 Hz";
}

TEST_F(Player, UnusableFormatsAndParametersAreRefusedAtOpen)
{
    struct Case {
        const char* name;
        WAVEFORMATEX format;
        DWORD formatBytes;
        mcifw::ClipParameters clip;
    };
    const WAVEFORMATEX pcm = acmtest::pcmFormat(1, 22050);
    WAVEFORMATEX noBlock = pcm;
    noBlock.nBlockAlign = 0;
    WAVEFORMATEX longExtra = pcm;
    // Claims 4000 extra bytes while the size passed to Open covers only the structure, so
    // believing it would mean reading past the format.
    longExtra.cbSize = 4000;
    const mcifw::ClipParameters good{24, 0, 2205, 4410, 4410, 10};
    // Each row departs from the valid pair of `pcm` and `good` in one value, so a refusal can be
    // traced to that value.
    const Case cases[] = {
        {"block align 0", noBlock, sizeof(WAVEFORMATEX), good},
        {"extra bytes beyond the format", longExtra, sizeof(WAVEFORMATEX), good},
        {"average packet bytes 0", pcm, sizeof(WAVEFORMATEX), {24, 0, 2205, 4410, 0, 10}},
        {"largest packet 0", pcm, sizeof(WAVEFORMATEX), {24, 0, 2205, 0, 4410, 10}},
        {"record size 20", pcm, sizeof(WAVEFORMATEX), {20, 0, 2205, 4410, 4410, 10}},
    };
    for (const Case& c : cases) {
        // A new player for each row, so no state carries over from an earlier refusal.
        TQauPlayer player(GetModuleHandleA(nullptr));
        EXPECT_EQ(player.Open(&c.format, c.formatBytes, c.clip, nullptr, nullptr, nullptr, 0, 44100, 1, FALSE),
                  static_cast<MMRESULT>(MMSYSERR_INVALPARAM))
            << c.name;
        EXPECT_EQ(player.PacketIn(reinterpret_cast<const BYTE*>("x"), 1, 0), 1) << "not open: ignored";
    }
    TQauPlayer player(GetModuleHandleA(nullptr));
    EXPECT_EQ(player.PlanPacketSize(&noBlock, sizeof noBlock), 0u);
    // Before Open, the size is planned from the format alone: 731 blocks of two bytes. After Open
    // with these parameters it is the clip's mean packet size, 4410.
    EXPECT_EQ(player.PlanPacketSize(&pcm, sizeof pcm), 1462u);
    // The same arguments as in the refused rows but with nothing spoiled, which shows that those
    // failed for their altered value. The total of 44100 is ten packets of 4410.
    EXPECT_EQ(player.Open(&pcm, sizeof pcm, good, nullptr, nullptr, nullptr, 0, 44100, 1, FALSE), 0u);
    EXPECT_EQ(player.PacketSize(), 4410u);
    EXPECT_EQ(player.GetMode(), static_cast<DWORD>(MCI_MODE_STOP)) << "until the first packet";
    EXPECT_TRUE(player.Close());
}

// Energy of 16-bit samples, relative to full scale.
double rms(const Bytes& pcm, std::size_t from, std::size_t bytes)
{
    double sum = 0;
    // Steps over whole 16-bit samples and ignores an odd last byte. The range must lie within
    // `pcm`.
    for (std::size_t i = from; i + 1 < from + bytes; i += 2) {
        std::int16_t s;
        // memcpy reads a sample from the byte vector without breaking the aliasing rules.
        std::memcpy(&s, &pcm[i], 2);
        sum += double(s) * s;
    }
    // The divisor is the number of samples, so `bytes` must be at least 2 or the result is not a
    // number.
    return std::sqrt(sum / (bytes / 2)) / 32768;
}

// Encodes a glide with the driver and decodes it again, so that the tests compare playback with
// the driver's own decoding. The encoded frames are packed two to a packet.
class MusicPlayer : public Player {
protected:
    void SetUp() override
    {
        Player::SetUp();
        ASSERT_TRUE(driver.ok());
        // No other drivers are switched off here, so the tests go no further if the search finds
        // another one for this tag.
        ASSERT_EQ(driverFoundFor(kMusic), driver.id());
        // 32 frames of 1024 samples, which packed in pairs give the 16 packets checked at the end
        // of SetUp.
        pcm = glidePcm(32 * 1024, 22050);
        {
            // The scope closes the encoder before the decoder is opened on the same driver. The
            // 200 bytes allowed per frame leave room above the nominal 139.
            acmtest::Stream encoder(driver.handle(), acmtest::pcmFormat(1, 22050), kMusic);
            stream = acmtest::convert(encoder.handle(), pcm, 32 * 200).output;
        }
        {
            acmtest::Stream decoder(driver.handle(), kMusic, acmtest::pcmFormat(1, 22050));
            decoded = acmtest::convert(decoder.handle(), stream, 32 * 6144).output;
        }
        ASSERT_EQ(decoded.size(), pcm.size()) << "32 frames each way";
        clip.format = mcidrivertest::FormatBytes(kMusic);
        auto packets = tqafwriter::packetsOfMusicFrames(stream, 2);
        ASSERT_TRUE(packets);
        clip.packets = *packets;
        // The second argument is the samples per packet: two frames of 1024.
        clip.clip = tqafwriter::packetClipParameters(clip.packets, 2048);
        ASSERT_EQ(clip.clip.packetCount, 16u);
    }

    // 22 kHz, mono, 24 kbit/s: nominal frames of 139 bytes.
    static inline const WAVEFORMATEX kMusic = acmtest::waveFormat(WAVE_FORMAT_TMC, 1, 22050, 3000, 139, 1);
    static constexpr std::size_t kPacketPcm = 2 * 2048;  // two frames of mono PCM
    acmtest::LoadedDriver driver{L"cvtmc32.dll"};
    Bytes pcm, stream, decoded;
    playback::Clip clip;
};

TEST_F(MusicPlayer, PlaysTheDecodedClip)
{
    const auto result = playback::play(clip, {}, 1, "player-music.tqaf");
    ASSERT_EQ(result.open, 0u);
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.received, 16u);
    const auto captures = CapturesAt(22050);
    ASSERT_EQ(captures.size(), 1u);
    // The stand-in decodes each frame on its own, so priming changes nothing.
    EXPECT_TRUE(playback::sameAudio(captures[0], decoded, kPacketPcm));
}

TEST_F(MusicPlayer, DroppedPacketsAreConcealedByTheDriverInTheirPlace)
{
    // One packet lost alone and two in a row, so concealment is tried after a good packet and
    // after another loss.
    const std::set<std::size_t> dropped = {4, 9, 10};
    const auto result = playback::play(clip, dropped, 1, "player-music-loss.tqaf");
    ASSERT_EQ(result.open, 0u);
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.lost, 3u);
    // For this codec each loss is reported as recovered, where the mu-law test expects "Lost
    // packet detected" and silence.
    EXPECT_EQ(std::count(result.statuses.begin(), result.statuses.end(), "Lost packet recovered"), 3);

    const auto captures = CapturesAt(22050);
    ASSERT_EQ(captures.size(), 1u);
    // The content of concealed packets is up to the driver, so their bytes are flagged as unknown
    // when the sink's silences are taken out.
    std::vector<bool> concealed(decoded.size());
    for (std::size_t p : dropped)
        std::fill_n(concealed.begin() + p * kPacketPcm, kPacketPcm, true);
    const Bytes played = playback::withoutSinkSilence(captures[0], decoded, 0, concealed);
    // This also guards against silent concealment: whole periods of zeros in a flagged packet
    // would be removed as the sink's, leaving fewer bytes than the clip has. The slices below rely
    // on this length too.
    ASSERT_GE(played.size(), decoded.size()) << "every lost packet keeps its length";
    for (std::size_t p = 0; p < 16; ++p) {
        const std::size_t at = p * kPacketPcm;
        const Bytes got(played.begin() + at, played.begin() + at + kPacketPcm);
        const Bytes want(decoded.begin() + at, decoded.begin() + at + kPacketPcm);
        // A packet that was received must match byte for byte, including those right after a loss,
        // which shows that concealment did not shift or alter what follows.
        if (!dropped.count(p)) {
            EXPECT_EQ(got, want) << "packet " << p;
        } else if (!dropped.count(p - 1)) {
            // Reached for the first packet of a loss, here 4 and 9; packet 10 follows another loss
            // and its level is not checked. The bound is a fifth of the original's level. Packet 0
            // must not be in `dropped`, as p - 1 would wrap around.
            EXPECT_GT(rms(played, at, kPacketPcm), 0.2 * rms(decoded, at, kPacketPcm))
                << "packet " << p << ": concealment is heard, not silence";
        }
    }
}

}  // namespace
