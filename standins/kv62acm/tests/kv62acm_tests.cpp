// The stand-in driver through the system's ACM, added to this process: its
// details, and speech converted to packets and back in buffers of any size,
// with lost frames given as single 0x70 bytes.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <cstring>
#include <string>
#include <vector>

#include "acmtestdriver.h"
#include "kv62p32.h"
#include "speech.h"

namespace {

// Drives the codec through ACM streams and compares the bytes with what the KV62 coder gives when
// called directly, or with a second stream. Each test loads the driver through the fixture and
// opens its streams on that driver's handle, or on none to test the search by tag. Input goes in
// as chunks that need not end on a frame, and what a call leaves over is put in front of the next
// chunk. PCM moves in 240-byte frames, while coded frames differ in length: 16 bytes for speech,
// one for a lost frame, two for the silent one.
constexpr WORD kTagKv62 = 0x1C07;
constexpr DWORD kPcmFrameBytes = 2 * KV62_FRAME_SAMPLES;

WAVEFORMATEX pcm() { return acmtest::pcmFormat(1, 8000); }
WAVEFORMATEX packets() { return acmtest::waveFormat(kTagKv62, 1, 8000, 1067, 16, 0); }

std::vector<uint8_t> fixtureBytes(int frames)
{
    const auto speech = kv62eval::speechFixture();
    const auto* bytes = reinterpret_cast<const uint8_t*>(speech.data());
    // The fixture must hold at least `frames` frames, since the length is not checked here; the
    // largest request in these tests is 200 frames, or 48000 bytes.
    return {bytes, bytes + frames * kPcmFrameBytes};
}

// Feeds `input` in chunks of `chunk` bytes, carrying what a conversion left.
std::vector<uint8_t> convertInChunks(HACMSTREAM stream, const std::vector<uint8_t>& input, std::size_t chunk,
                                     DWORD capacity)
{
    // `pending` holds the bytes not yet consumed. A 1000-byte PCM chunk is four frames of 240 and
    // 40 bytes over, and those 40 must lead the next call or every later frame would be shifted.
    std::vector<uint8_t> pending, output;
    for (std::size_t at = 0; at < input.size(); at += chunk) {
        pending.insert(pending.end(), input.begin() + at, input.begin() + std::min(input.size(), at + chunk));
        const auto c = acmtest::convert(stream, pending, capacity);
        EXPECT_EQ(c.result, MMSYSERR_NOERROR);
        output.insert(output.end(), c.output.begin(), c.output.end());
        pending.erase(pending.begin(), pending.begin() + c.sourceUsed);
    }
    // Holds only when the input is made of whole frames, so callers pass complete frames or
    // packets.
    EXPECT_TRUE(pending.empty()) << pending.size() << " bytes left";
    return output;
}

class Kv62Acm : public testing::Test {
protected:
    // googletest builds a new fixture object for each test, so no test inherits a loaded driver
    // from another. Loading can fail, which is why the tests check `driver.ok()` first.
    acmtest::LoadedDriver driver{L"kv62acm.dll"};
};

TEST_F(Kv62Acm, DescribesItselfAndItsFormats)
{
    ASSERT_TRUE(driver.ok());
    ACMDRIVERDETAILSW d{};
    d.cbStruct = sizeof d;
    ASSERT_EQ(acmDriverDetailsW(driver.id(), &d, 0), MMSYSERR_NOERROR);
    EXPECT_STREQ(d.szShortName, L"KV62 Speech");
    EXPECT_STREQ(d.szLongName, L"KV62 CELP Speech Codec");
    EXPECT_EQ(d.cFormatTags, 2u);

    ACMFORMATTAGDETAILSW tag{};
    tag.cbStruct = sizeof tag;
    tag.dwFormatTag = kTagKv62;
    ASSERT_EQ(acmFormatTagDetailsW(driver.handle(), &tag, ACM_FORMATTAGDETAILSF_FORMATTAG), MMSYSERR_NOERROR);
    EXPECT_STREQ(tag.szFormatTag, L"KV62 CELP");
    EXPECT_EQ(tag.cStandardFormats, 1u);

    WAVEFORMATEX source = pcm();
    WAVEFORMATEX suggested{};
    // With the WFORMATTAG flag only the tag is a demand; the zero fields are for the driver to
    // fill in from the source format.
    suggested.wFormatTag = kTagKv62;
    ASSERT_EQ(acmFormatSuggest(driver.handle(), &source, &suggested, sizeof suggested, ACM_FORMATSUGGESTF_WFORMATTAG),
              MMSYSERR_NOERROR);
    EXPECT_EQ(suggested.nBlockAlign, 16);
    EXPECT_EQ(suggested.nSamplesPerSec, 8000u);
    EXPECT_EQ(suggested.nChannels, 1);
}

TEST_F(Kv62Acm, SpeechConvertsToPacketsAndBackWithLostFrames)
{
    ASSERT_TRUE(driver.ok());
    constexpr int kFrames = 40;
    const auto speech = fixtureBytes(kFrames);

    acmtest::Stream encoder(driver.handle(), pcm(), packets());
    ASSERT_EQ(encoder.openResult(), MMSYSERR_NOERROR);
    // 40 frames are 9600 bytes, so the 1000-byte chunks split frames at most call boundaries.
    // Equality with the direct coding below then shows that chunking leaves no trace in the
    // packets.
    const auto coded = convertInChunks(encoder.handle(), speech, 1000, 4096);
    ASSERT_EQ(coded.size(), kFrames * 16u);

    // The same through the coder directly.
    KV62Context* context = nullptr;
    ASSERT_EQ(KV62_CodecOpen(&context), KV62_OK);
    std::vector<uint8_t> direct;
    for (int f = 0; f < kFrames; ++f) {
        uint8_t p[16], length;
        KV62_SpeechEncode(context, reinterpret_cast<const int16_t*>(speech.data() + f * kPcmFrameBytes), p, &length);
        direct.insert(direct.end(), p, p + length);
    }
    EXPECT_EQ(coded, direct);

    // Frames 10 and 11 lost: one erasure byte each, as the players hand them.
    std::vector<uint8_t> received(coded.begin(), coded.begin() + 10 * 16);
    received.insert(received.end(), {0x70, 0x70});
    received.insert(received.end(), coded.begin() + 12 * 16, coded.end());

    acmtest::Stream decoder(driver.handle(), packets(), pcm());
    ASSERT_EQ(decoder.openResult(), MMSYSERR_NOERROR);
    DWORD capacity = 0;
    // The size is asked for the whole input, so the answer must allow for all 40 frames although
    // two of them take only one byte each.
    ASSERT_EQ(acmStreamSize(decoder.handle(), static_cast<DWORD>(received.size()), &capacity, ACM_STREAMSIZEF_SOURCE),
              MMSYSERR_NOERROR);
    EXPECT_GE(capacity, kFrames * kPcmFrameBytes);
    // 100 bytes are six packets and 4 bytes, so packets are cut across calls and have to be
    // completed from the carried bytes.
    const auto decoded = convertInChunks(decoder.handle(), received, 100, capacity);
    ASSERT_EQ(decoded.size(), kFrames * kPcmFrameBytes);

    // The context has coded 40 frames by now. It is reopened so that the reference decoding starts
    // from the same fresh state as the driver's decoder stream.
    KV62_CodecClose(context);
    ASSERT_EQ(KV62_CodecOpen(&context), KV62_OK);
    std::vector<uint8_t> expected;
    for (std::size_t at = 0; at < received.size();) {
        int16_t frame[KV62_FRAME_SAMPLES];
        uint8_t consumed;
        ASSERT_EQ(KV62_SpeechDecode(context, received.data() + at, frame, &consumed), KV62_OK);
        const auto* bytes = reinterpret_cast<const uint8_t*>(frame);
        expected.insert(expected.end(), bytes, bytes + sizeof frame);
        // Packets differ in length, so only the decoder's own count tells where the next one
        // starts.
        at += consumed;
    }
    KV62_CodecClose(context);
    EXPECT_EQ(decoded, expected);
}

// Two seconds cut short: at the stream's end the last partial frame is coded
// too, in the room the stream size promised for it.
TEST_F(Kv62Acm, TheEndOfAStreamCodesItsLastPartialFrame)
{
    ASSERT_TRUE(driver.ok());
    auto speech = fixtureBytes(67);
    // 67 frames are 16080 bytes; cutting 80 of them leaves the last frame incomplete.
    speech.resize(16000);  // 66 frames and 160 bytes
    for (const DWORD flags : {DWORD{ACM_STREAMCONVERTF_END}, DWORD{0}}) {
        // A stream for each flag value, so that ending the first one cannot affect the second.
        acmtest::Stream encoder(driver.handle(), pcm(), packets());
        ASSERT_EQ(encoder.openResult(), MMSYSERR_NOERROR);
        DWORD room = 0;
        // The same room serves both runs, so it must cover the larger result: 67 packets, or 1072
        // bytes, against 1056 without the end flag.
        ASSERT_EQ(acmStreamSize(encoder.handle(), 16000, &room, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
        const auto coded = acmtest::convert(encoder.handle(), speech, room, flags);
        // Without the end flag the 160 spare bytes stay unconsumed for a later call; with it they
        // are used up and yield one more packet.
        EXPECT_EQ(coded.sourceUsed, flags != 0 ? 16000u : 66u * kPcmFrameBytes) << flags;
        EXPECT_EQ(coded.output.size(), (flags != 0 ? 67u : 66u) * 16) << flags;
    }
}

TEST_F(Kv62Acm, ACraftedPacketRepeatedLeavesLaterSpeechAsAFreshStreamHearsIt)
{
    ASSERT_TRUE(driver.ok());
    constexpr int kFrames = 200;
    const auto speech = fixtureBytes(kFrames);
    acmtest::Stream encoder(driver.handle(), pcm(), packets());
    ASSERT_EQ(encoder.openResult(), MMSYSERR_NOERROR);
    const auto coded = convertInChunks(encoder.handle(), speech, 4000, 4096);
    ASSERT_EQ(coded.size(), kFrames * 16u);

    // 30 crafted frames from a peer, then 50 lost frames and a silent one
    // before the speech.
    const auto& crafted = kv62eval::kCraftedPacket;
    std::vector<uint8_t> received;
    for (int k = 0; k < 30; ++k)
        received.insert(received.end(), crafted.begin(), crafted.end());
    received.insert(received.end(), 50, 0x70);
    received.insert(received.end(), {0x80, 0x00});
    // Counted in frames, not bytes: the 532 bytes put in front decode to 81 frames, because each
    // lost frame is one byte and the silent one is two.
    const std::size_t before = 30 + 50 + 1;
    received.insert(received.end(), coded.begin(), coded.end());

    // Opens a new stream on each call, so the two decodings share no decoder state and differ only
    // in what came before the speech.
    auto decodeAll = [&](const std::vector<uint8_t>& in, std::size_t frames) {
        acmtest::Stream decoder(driver.handle(), packets(), pcm());
        EXPECT_EQ(decoder.openResult(), MMSYSERR_NOERROR);
        // A chunk of 1000 bytes could hold 1000 one-byte frames, so the room is counted as one PCM
        // frame per input byte.
        auto out = convertInChunks(decoder.handle(), in, 1000, 1000 * kPcmFrameBytes);
        EXPECT_EQ(out.size(), frames * kPcmFrameBytes);
        std::vector<int16_t> samples(out.size() / 2);
        std::memcpy(samples.data(), out.data(), samples.size() * 2);
        return samples;
    };
    const auto attacked = decodeAll(received, before + kFrames), fresh = decodeAll(coded, kFrames);
    ASSERT_EQ(attacked.size(), (before + kFrames) * KV62_FRAME_SAMPLES);
    ASSERT_EQ(fresh.size(), kFrames * std::size_t{KV62_FRAME_SAMPLES});
    // From the tenth speech frame on, the attacked stream sounds as the fresh one.
    double signal = 0.0, noise = 0.0;
    // Sample n of the fresh stream lines up with sample 81 * 120 + n of the other. The first ten
    // speech frames are left out to let the decoder state settle.
    for (std::size_t n = 10 * KV62_FRAME_SAMPLES; n < fresh.size(); ++n) {
        const double v = fresh[n], e = v - attacked[before * KV62_FRAME_SAMPLES + n];
        signal += v * v;
        noise += e * e;
    }
    EXPECT_GT(signal, 0.0);
    // The energy of the difference must stay below 1% of the speech energy, a signal-to-noise
    // ratio above 20 dB.
    EXPECT_LT(noise, 0.01 * signal);
}

TEST_F(Kv62Acm, IsFoundByItsTag)
{
    ASSERT_TRUE(driver.ok());
    WAVEFORMATEX source = packets(), destination = pcm();
    HACMSTREAM stream = nullptr;
    // No driver handle is given, so the ACM has to find the driver that the fixture added by
    // matching the two formats.
    ASSERT_EQ(acmStreamOpen(&stream, nullptr, &source, &destination, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
    const std::vector<uint8_t> lost(3, 0x70);
    const auto c = acmtest::convert(stream, lost, 3 * kPcmFrameBytes);
    EXPECT_EQ(c.result, MMSYSERR_NOERROR);
    EXPECT_EQ(c.output, std::vector<uint8_t>(3 * kPcmFrameBytes, 0)) << "lost frames before any speech are silent";
    acmStreamClose(stream, 0);

    WAVEFORMATEX wrongRate = acmtest::pcmFormat(1, 11025);
    // The query flag only asks whether the conversion is possible and leaves no stream to close.
    // The packets are at 8000 Hz, and the driver must refuse to change the rate.
    EXPECT_EQ(acmStreamOpen(&stream, driver.handle(), &source, &wrongRate, nullptr, 0, 0, ACM_STREAMOPENF_QUERY),
              ACMERR_NOTPOSSIBLE);
}

} // namespace
