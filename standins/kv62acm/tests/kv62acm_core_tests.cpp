// The stand-in's core against the coder itself: packet lengths as the coder
// consumes them, whole-packet decoding with lost-frame bytes, whole-frame
// encoding, and the formats and stream sizes the driver answers with.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "kv62formats.h"
#include "kv62stream.h"
#include "speech.h"

namespace {

using acmfmt::Verdict;
using acmfmt::WaveFormat;

// Owns a bare context of the coder and closes it on every way out of a test, including a failed
// ASSERT. Each instance starts without history, which the comparisons below depend on.
struct Coder {
    KV62Context* c = nullptr;
    Coder() { KV62_CodecOpen(&c); }
    ~Coder() { KV62_CodecClose(c); }
};

// Packets of the first `frames` frames of the speech fixture, all coded by one context because its
// state carries over between frames. Tests that index the result in steps of 16 rely on each of
// these frames giving a 16-byte packet.
std::vector<uint8_t> encodeFixture(int frames)
{
    const auto speech = kv62eval::speechFixture();
    Coder coder;
    std::vector<uint8_t> packets;
    for (int f = 0; f < frames; ++f) {
        uint8_t p[KV62_MAX_PACKET_BYTES], length;
        KV62_SpeechEncode(coder.c, speech.data() + f * KV62_FRAME_SAMPLES, p, &length);
        packets.insert(packets.end(), p, p + length);
    }
    return packets;
}

// The reference: the coder's own walk over a packet buffer.
std::vector<uint8_t> decodeDirectly(const std::vector<uint8_t>& packets)
{
    Coder coder;
    std::vector<uint8_t> out;
    for (std::size_t at = 0; at < packets.size();) {
        int16_t frame[KV62_FRAME_SAMPLES];
        uint8_t consumed;
        // There is no check that a packet is complete, so callers must pass whole packets only. A
        // refused byte adds no samples, yet the walk still moves on by what was consumed.
        if (KV62_SpeechDecode(coder.c, packets.data() + at, frame, &consumed) == KV62_OK) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(frame);
            out.insert(out.end(), bytes, bytes + sizeof frame);
        }
        at += consumed;
    }
    return out;
}

TEST(Kv62AcmCore, PacketLengthsAreWhatTheCoderConsumes)
{
    const auto frame = encodeFixture(1);
    for (int b = 0; b < 256; ++b) {
        // A real frame supplies the bytes after the first, and 16 of them cover the longest
        // packet, so the coder does not read past the array.
        std::array<uint8_t, 16> p{};
        std::memcpy(p.data(), frame.data(), 16);
        p[0] = static_cast<uint8_t>(b);
        // A new coder for each value keeps one odd packet from influencing the next.
        Coder coder;
        int16_t out[KV62_FRAME_SAMPLES];
        uint8_t consumed = 0;
        KV62_SpeechDecode(coder.c, p.data(), out, &consumed);
        EXPECT_EQ(kv62acm::packetLength(static_cast<uint8_t>(b)), consumed) << "first byte " << b;
    }
}

TEST(Kv62AcmCore, DecodesWholePacketsAndLostFrameBytes)
{
    // Frames, a lost frame, silence, a DTMF digit, a byte of no class, a
    // short-form frame and the first 10 bytes of a frame cut off.
    const auto frames = encodeFixture(4);
    std::vector<uint8_t> buffer(frames.begin(), frames.begin() + 32);
    buffer.push_back(0x70);
    buffer.insert(buffer.end(), {0x80, 0x00, 0x65, 0xC3});
    const std::vector<uint8_t> shortFrame(14, 0x11);
    buffer.insert(buffer.end(), shortFrame.begin(), shortFrame.end());
    // 32 + 1 + 2 + 1 + 1 + 14 = 51 bytes, the point where decoding has to stop.
    const std::size_t whole = buffer.size();
    // The fourth frame's first byte promises more than the 10 bytes given here.
    buffer.insert(buffer.end(), frames.begin() + 48, frames.begin() + 58);

    kv62acm::StreamCoder coder;
    ASSERT_TRUE(coder.open());
    // Room for 20 frames, so the source and not the destination ends the decoding.
    std::vector<uint8_t> out(20 * kv62acm::kPcmFrameBytes);
    const auto used = coder.decode(buffer.data(), static_cast<uint32_t>(buffer.size()), out.data(),
                                   static_cast<uint32_t>(out.size()));
    EXPECT_EQ(used.source, whole) << "the cut-off frame stays for the next buffer";
    out.resize(used.destination);
    const auto expected = decodeDirectly(std::vector<uint8_t>(buffer.begin(), buffer.begin() + whole));
    // Two speech frames, the lost one, silence, the digit and the short form make six; 0xC3 is
    // consumed without giving a frame.
    EXPECT_EQ(out.size(), 6 * kv62acm::kPcmFrameBytes);
    EXPECT_EQ(out, expected);
}

TEST(Kv62AcmCore, StopsWhereTheDestinationIsFull)
{
    const auto frames = encodeFixture(5);
    kv62acm::StreamCoder coder;
    ASSERT_TRUE(coder.open());
    // After two frames 100 bytes remain, too few for a third, so three of the five packets stay
    // unread.
    std::vector<uint8_t> out(2 * kv62acm::kPcmFrameBytes + 100);
    auto used = coder.decode(frames.data(), 80, out.data(), static_cast<uint32_t>(out.size()));
    EXPECT_EQ(used.source, 32u);
    EXPECT_EQ(used.destination, 2 * kv62acm::kPcmFrameBytes);

    // Two packets leave 8 bytes, less than the 16 that encode() asks for before each frame.
    std::vector<uint8_t> packets(40);
    const auto speech = kv62eval::speechFixture();
    used = coder.encode(reinterpret_cast<const uint8_t*>(speech.data()), 3 * kv62acm::kPcmFrameBytes + 50,
                        packets.data(), static_cast<uint32_t>(packets.size()));
    EXPECT_EQ(used.source, 2 * kv62acm::kPcmFrameBytes) << "room for two packets only";
    EXPECT_EQ(used.destination, 32u);
    // The same coder has just decoded two packets, so this equality also requires that decoding
    // does not disturb the encoder's state.
    EXPECT_EQ(std::vector<uint8_t>(packets.begin(), packets.begin() + 32), encodeFixture(2));
}

// At the stream's end a partial frame is coded as the frame it starts, the
// rest silence; before the end it waits.
TEST(Kv62AcmCore, TheEndCodesThePartialLastFramePaddedWithSilence)
{
    const auto speech = kv62eval::speechFixture();
    const auto* bytes = reinterpret_cast<const uint8_t*>(speech.data());
    // In bytes, thus 50 samples: a partial frame that still ends on a sample boundary.
    constexpr uint32_t kTail = 100;
    std::vector<int16_t> padded(speech.begin(), speech.begin() + 2 * KV62_FRAME_SAMPLES + kTail / 2);
    // Grows 290 samples to 360 with zeros, the silence that encode() is expected to add by itself.
    padded.resize(3 * KV62_FRAME_SAMPLES);
    for (const bool last : {true, false}) {
        kv62acm::StreamCoder coder, reference;
        ASSERT_TRUE(coder.open());
        ASSERT_TRUE(reference.open());
        std::vector<uint8_t> out(64), expected(64);
        const auto used = coder.encode(bytes, 2 * kv62acm::kPcmFrameBytes + kTail, out.data(), 64, last);
        // 580 bytes are used at the end of the stream and 480 before it, where the tail stays with
        // the caller.
        EXPECT_EQ(used.source, 2 * kv62acm::kPcmFrameBytes + (last ? kTail : 0));
        ASSERT_EQ(used.destination, last ? 48u : 32u);
        // The reference gets three full frames and needs no end flag. It yields three packets in
        // both runs, so the comparison below takes only as many bytes as the tested coder wrote.
        reference.encode(reinterpret_cast<const uint8_t*>(padded.data()), 3 * kv62acm::kPcmFrameBytes,
                         expected.data(), 64);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + used.destination),
                  std::vector<uint8_t>(expected.begin(), expected.begin() + used.destination));
    }
}

TEST(Kv62AcmCore, FormatsAndSizes)
{
    // Both formats are written out as numbers instead of taken from the core, so a wrong constant
    // there shows up here.
    const WaveFormat pcm{acmfmt::kTagPcm, 1, 8000, 16000, 2, 16, 0};
    const WaveFormat kv62{kv62acm::kTagKv62, 1, 8000, 1067, 16, 0, 0};
    EXPECT_EQ(kv62acm::standardFormat(acmfmt::kTagPcm, 0), pcm);
    EXPECT_EQ(kv62acm::standardFormat(kv62acm::kTagKv62, 0), kv62);
    EXPECT_FALSE(kv62acm::standardFormat(kv62acm::kTagKv62, 1));
    EXPECT_EQ(kv62acm::suggest(pcm), kv62);
    EXPECT_EQ(kv62acm::suggest(kv62), pcm);

    struct Case {
        WaveFormat source, destination;
        Verdict verdict;
    };
    // The first rows need both sides valid and of different kinds. The 14-byte packet row fails on
    // its block size, and packets to packets fails although each side is valid alone. Tag 7 is the
    // one unknown source, hence the other refusal.
    const Case cases[] = {
        {pcm, kv62, Verdict::accepted},
        {kv62, pcm, Verdict::accepted},
        {{1, 2, 8000, 32000, 4, 16, 0}, kv62, Verdict::notPossible},   // stereo
        {{1, 1, 16000, 32000, 2, 16, 0}, kv62, Verdict::notPossible},  // another rate
        {{1, 1, 8000, 8000, 1, 8, 0}, kv62, Verdict::notPossible},     // 8-bit
        {{kv62acm::kTagKv62, 1, 8000, 933, 14, 0, 0}, pcm, Verdict::notPossible},
        {kv62, kv62, Verdict::notPossible},
        {{7, 1, 8000, 8000, 1, 8, 0}, pcm, Verdict::notSupported},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kv62acm::checkStream(c.source, c.destination), c.verdict)
            << c.source.tag << "/" << c.source.channels << "/" << c.source.samplesPerSec << " to "
            << c.destination.tag;

    // Any packet byte may be a one-byte packet, each a whole frame of PCM.
    EXPECT_EQ(kv62acm::destinationSize(kv62, 32).bytes, 32u * 240);
    // 33554432 * 240 is about 8.05 billion, beyond the 4294967295 that 32 bits hold; the largest
    // length that still gets an answer is 17895697.
    EXPECT_EQ(kv62acm::destinationSize(kv62, 0x02000000).verdict, Verdict::notPossible);
    // Room for a partial last frame, which a stream's end codes.
    EXPECT_EQ(kv62acm::destinationSize(pcm, 1000).bytes, 5u * 16);
    // 960 is exactly 4 frames, so no packet is added for a remainder; 100 bytes are less than one
    // frame and still need a packet.
    EXPECT_EQ(kv62acm::destinationSize(pcm, 960).bytes, 4u * 16);
    EXPECT_EQ(kv62acm::destinationSize(pcm, 100).bytes, 16u);
    EXPECT_EQ(kv62acm::destinationSize(pcm, 0).verdict, Verdict::notPossible);
    // Here the 40 bytes beyond 4 frames are dropped, unlike the rounding up above, since a frame
    // has to fit whole.
    EXPECT_EQ(kv62acm::sourceSize(kv62, 1000).bytes, 4u * 16);
    // The last 8 of the 40 bytes cannot take a packet, so two frames of PCM are enough.
    EXPECT_EQ(kv62acm::sourceSize(pcm, 40).bytes, 2u * 240);
}

} // namespace
