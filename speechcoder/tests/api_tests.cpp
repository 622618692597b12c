// The coder as a client sees it, through its four exports (the DLL on
// Windows): argument checks, packet classes, the two frame forms, and the
// independence of encoder, decoder and contexts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kv62p32.h"
#include "speech.h"

namespace {

using Frame = std::array<int16_t, KV62_FRAME_SAMPLES>;
using Packet = std::array<uint8_t, KV62_MAX_PACKET_BYTES>;

// Opens contexts through the exported calls, feeds them packets and compares results sample for
// sample, usually between two contexts that should agree or against values worked out here.
// encodeSpeech supplies genuine packets, and the bit helpers turn them into short frames or change
// one field. Speech decoding depends on the packets that came before, so contexts under comparison
// must see the same speech history in the same order. Decoded frames start out filled with
// kSentinel, which makes a sample the decoder left unwritten visible.
constexpr int16_t kSentinel = -12345;

class Codec {
public:
    // A fatal ASSERT cannot be used in a constructor, so a failed open is only recorded and the
    // test runs on.
    Codec() { EXPECT_EQ(KV62_CodecOpen(&context_), KV62_OK); }
    ~Codec() { KV62_CodecClose(context_); }
    // The destructor closes the context, so a copy would close the same one twice.
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;
    KV62Context* get() const { return context_; }

    // Reads KV62_FRAME_SAMPLES samples from the pointer without a check; the caller must have that
    // many left. Each call advances the encoder's state, so call order matters.
    Packet encode(const int16_t* samples)
    {
        Packet p{};
        uint8_t length = 0;
        EXPECT_EQ(KV62_SpeechEncode(context_, samples, p.data(), &length), KV62_OK);
        EXPECT_EQ(length, KV62_MAX_PACKET_BYTES);
        return p;
    }
    // A null packet is allowed and stands for a lost frame. The result code is not checked here: a
    // caller that cares must pass resultOut.
    Frame decode(const uint8_t* packet, uint8_t* consumedOut = nullptr, int32_t* resultOut = nullptr)
    {
        Frame f;
        f.fill(kSentinel);
        // 0xEE matches none of the counts the tests expect (0, 1, 2, 14 or 16), so a count that
        // was never written fails the comparison.
        uint8_t consumed = 0xEE;
        const int32_t result = KV62_SpeechDecode(context_, packet, f.data(), &consumed);
        if (consumedOut)
            *consumedOut = consumed;
        if (resultOut)
            *resultOut = result;
        return f;
    }

private:
    KV62Context* context_ = nullptr;
};

std::vector<Packet> encodeSpeech(int frames)
{
    // Starts 20 frames into the fixture, so it must hold at least frames + 20 frames. With 120
    // samples a frame, frame f begins at sample 2400 + 120 f.
    const auto speech = kv62eval::speechFixture();
    Codec encoder;
    std::vector<Packet> packets;
    for (int f = 0; f < frames; ++f)
        packets.push_back(encoder.encode(speech.data() + 20 * KV62_FRAME_SAMPLES + f * KV62_FRAME_SAMPLES));
    return packets;
}

// Bit access most significant bit first, written here apart from the coder.
bool bitAt(const uint8_t* p, int i) { return (p[i / 8] >> (7 - i % 8)) & 1; }
void setBit(uint8_t* p, int i, bool v)
{
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (i % 8));
    // Clears as well as sets, so a field can be written over old contents.
    p[i / 8] = static_cast<uint8_t>(v ? p[i / 8] | mask : p[i / 8] & ~mask);
}
// The value's top bit lands at offset. Writing 105 (1101001) with width 7 at offset 47 puts the
// first 1 in the lowest bit of byte 5 and 101001 in the top six bits of byte 6. Value bits above
// the width are dropped.
void setField(uint8_t* p, int offset, int width, uint32_t value)
{
    for (int b = 0; b < width; ++b)
        setBit(p, offset + b, (value >> (width - 1 - b)) & 1);
}

// The 14-byte form of a 16-byte frame: header 00 instead of 010, without
// the 15 parity bits that follow the 29 frequency bits.
std::array<uint8_t, 14> shortForm(const Packet& longForm)
{
    std::vector<bool> bits{false, false};
    // Bits 3 to 31 give 29 and bits 47 to 127 give 81; with the two header bits that makes 112,
    // exactly 14 bytes.
    for (int i = 3; i < 128; ++i)
        if (i < 32 || i >= 47)
            bits.push_back(bitAt(longForm.data(), i));
    EXPECT_EQ(bits.size(), 112u);
    std::array<uint8_t, 14> out{};
    for (std::size_t i = 0; i < bits.size(); ++i)
        setBit(out.data(), static_cast<int>(i), bits[i]);
    return out;
}

// A null packet is absent from the decode checks because it is valid input, the lost frame tested
// further down.
TEST(Kv62Api, NullArgumentsAreRefused)
{
    EXPECT_EQ(KV62_CodecOpen(nullptr), KV62_ERR_BAD_ARGUMENT);

    Codec codec;
    Frame samples{};
    Packet packet{};
    // Reset to 99 before a refused call, so that a 0 afterwards proves the call itself wrote it.
    uint8_t length = 99;
    EXPECT_EQ(KV62_SpeechEncode(nullptr, samples.data(), packet.data(), &length), KV62_ERR_BAD_ARGUMENT);
    EXPECT_EQ(length, 0);
    length = 99;
    EXPECT_EQ(KV62_SpeechEncode(codec.get(), nullptr, packet.data(), &length), KV62_ERR_BAD_ARGUMENT);
    EXPECT_EQ(length, 0);
    length = 99;
    EXPECT_EQ(KV62_SpeechEncode(codec.get(), samples.data(), nullptr, &length), KV62_ERR_BAD_ARGUMENT);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(KV62_SpeechEncode(codec.get(), samples.data(), packet.data(), nullptr), KV62_ERR_BAD_ARGUMENT);
    EXPECT_EQ(packet, Packet{}) << "nothing encoded without a length to report";

    const uint8_t silence[2] = {0x80, 0};
    uint8_t consumed = 99;
    EXPECT_EQ(KV62_SpeechDecode(nullptr, silence, samples.data(), &consumed), KV62_ERR_BAD_ARGUMENT);
    EXPECT_EQ(consumed, 0);
    EXPECT_EQ(KV62_SpeechDecode(codec.get(), silence, nullptr, &consumed), KV62_ERR_BAD_ARGUMENT);
    // Refilled so that a single sample written by the refused call would show.
    samples.fill(kSentinel);
    EXPECT_EQ(KV62_SpeechDecode(codec.get(), silence, samples.data(), nullptr), KV62_ERR_BAD_ARGUMENT);
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s == kSentinel; }));

    EXPECT_EQ(KV62_CodecClose(nullptr), KV62_OK);
}

// Both bounds are inclusive. The table below covers 0x00 to 0xFF without gap or overlap.
struct ClassRange {
    int first, last;
    int32_t result;
    uint8_t consumed;
    const char* what;
};

TEST(Kv62Api, EveryFirstByteHasItsClass)
{
    const ClassRange ranges[] = {
        {0x00, 0x3F, KV62_OK, 14, "short frame"}, {0x40, 0x5F, KV62_OK, 16, "long frame"},
        {0x60, 0x6F, KV62_OK, 1, "DTMF"},         {0x70, 0x70, KV62_OK, 1, "erased frame"},
        {0x71, 0x7F, KV62_ERR_BAD_ARGUMENT, 1, "invalid"},
        {0x80, 0xBF, KV62_OK, 2, "silence"},      {0xC0, 0xFF, KV62_ERR_BAD_ARGUMENT, 1, "invalid"}};
    // Gives 16 bytes behind the replaced first byte, enough for the longest class. Under a short
    // header the later fields no longer line up, which does no harm as only class, count and
    // coverage are checked.
    const Packet speech = encodeSpeech(1)[0];
    for (const auto& range : ranges) {
        for (int b = range.first; b <= range.last; ++b) {
            SCOPED_TRACE(testing::Message() << "first byte 0x" << std::hex << b << " (" << range.what << ")");
            Packet p = speech;
            p[0] = static_cast<uint8_t>(b);
            Codec codec;
            uint8_t consumed;
            int32_t result;
            const Frame out = codec.decode(p.data(), &consumed, &result);
            EXPECT_EQ(result, range.result);
            EXPECT_EQ(consumed, range.consumed);
            // A good packet must write the whole frame and a refused one none of it. This relies
            // on no decoded sample happening to equal kSentinel.
            const auto untouched = std::count(out.begin(), out.end(), kSentinel);
            EXPECT_EQ(untouched, result == KV62_OK ? 0 : KV62_FRAME_SAMPLES);
        }
    }
}

TEST(Kv62Api, LostFramesConcealWithOrWithoutAPacket)
{
    // Good frames come first because a decoder without any conceals with silence, and two silent
    // outputs would agree whatever the code did.
    const auto packets = encodeSpeech(4);
    Codec byNull, byByte;
    for (const auto& p : packets)
        EXPECT_EQ(byNull.decode(p.data()), byByte.decode(p.data()));
    const uint8_t erased = KV62_ERASED_FRAME;
    for (int i = 0; i < 3; ++i) {
        uint8_t nullConsumed, byteConsumed;
        int32_t nullResult, byteResult;
        const Frame a = byNull.decode(nullptr, &nullConsumed, &nullResult);
        const Frame b = byByte.decode(&erased, &byteConsumed, &byteResult);
        EXPECT_EQ(a, b);
        EXPECT_EQ(nullConsumed, 0);
        EXPECT_EQ(byteConsumed, 1);
        EXPECT_EQ(nullResult, KV62_OK);
        EXPECT_EQ(byteResult, KV62_OK);
    }
}

TEST(Kv62Api, EncodedPacketsAreLongFrames)
{
    for (const auto& p : encodeSpeech(30)) {
        EXPECT_EQ(p[0] >> 5, 0b010);
        // Parity i is frequency index i XOR index i + 5.
        auto field = [&](int offset, int width) {
            uint32_t v = 0;
            for (int b = 0; b < width; ++b)
                v = v << 1 | bitAt(p.data(), offset + b);
            return v;
        };
        for (int i = 0; i < 5; ++i) {
            const uint32_t low = field(3 + 3 * i, 3);
            // Index 9 has only two bits (9 x 3 + 2 = 29), so parity 4 takes it zero-extended to
            // three.
            const uint32_t high = i + 5 == 9 ? field(30, 2) : field(3 + 3 * (i + 5), 3);
            EXPECT_EQ(field(32 + 3 * i, 3), low ^ high) << "parity " << i;
        }
    }
}

TEST(Kv62Api, ShortAndLongFormsDecodeAlike)
{
    // The trailing underscore keeps this variable from hiding the shortForm function called in the
    // loop.
    Codec longForm, shortForm_;
    for (const auto& p : encodeSpeech(40)) {
        const auto s = shortForm(p);
        uint8_t consumedLong, consumedShort;
        const Frame a = longForm.decode(p.data(), &consumedLong);
        const Frame b = shortForm_.decode(s.data(), &consumedShort);
        EXPECT_EQ(a, b);
        EXPECT_EQ(consumedLong, 16);
        EXPECT_EQ(consumedShort, 14);
    }
}

TEST(Kv62Api, LagsBeyond120DecodeAs120)
{
    constexpr int kLag0Offset = 47; // header 3, frequencies 29, parity 15
    const auto packets = encodeSpeech(6);
    // The lag matters only with a history: five good frames, then the sixth
    // with its lag field changed.
    auto decodeWithLagCode = [&](uint32_t code) {
        Codec codec;
        for (int k = 0; k < 5; ++k)
            codec.decode(packets[k].data());
        Packet p = packets[5];
        setField(p.data(), kLag0Offset, 7, code);
        return codec.decode(p.data());
    };
    // A code is the lag less 15, so 105 means 120, while 106 to 127 would mean 121 to 142.
    const Frame at120 = decodeWithLagCode(120 - 15);
    for (uint32_t code : {106u, 110u, 127u})
        EXPECT_EQ(decodeWithLagCode(code), at120) << "lag code " << code;
    // The control case: lag 115 must sound different, or the equalities above would also hold if
    // the field were ignored.
    EXPECT_NE(decodeWithLagCode(100), at120);
}

TEST(Kv62Api, OutputIsDeterministicAndContextsIndependent)
{
    const auto speech = kv62eval::speechFixture();
    constexpr int kFrames = 30;
    // One context encoding and decoding interleaved, beside separate ones.
    Codec both, encoder, decoder;
    for (int f = 0; f < kFrames; ++f) {
        const int16_t* in = speech.data() + f * KV62_FRAME_SAMPLES;
        const Packet a = both.encode(in);
        const Frame da = both.decode(a.data());
        const Packet b = encoder.encode(in);
        const Frame db = decoder.decode(b.data());
        // Equal packets show that decoding on the same context leaves its encoder undisturbed, and
        // give the two decoders the same input.
        ASSERT_EQ(a, b) << "frame " << f;
        ASSERT_EQ(da, db) << "frame " << f;
    }
}

// Sample n of a DTMF tone pair as the packets define it.
int16_t dtmfSample(int low, int high, int n)
{
    // About 2 pi / 8000, the angle per sample of 1 Hz at 8000 samples a second, but slightly
    // short: 8000 k is 6.28318. Exact pi would drift far enough over 8000 samples to break the
    // exact comparison.
    const double k = 2.0 * 0.00039269875;
    return static_cast<int16_t>(std::nearbyint(8000.0 * (std::cos(k * low * n) + std::cos(k * high * n))));
}

TEST(Kv62Api, DtmfPacketsRenderTheirTonesWithoutPhaseJumps)
{
    struct Digit {
        uint8_t packet;
        int low, high;
    };
    // In the DTMF standard these pairs are the keys 5, #, 0 and D.
    for (const Digit d : {Digit{0x65, 770, 1336}, Digit{0x6B, 941, 1477}, Digit{0x60, 941, 1336},
                          Digit{0x6F, 941, 1633}}) {
        SCOPED_TRACE(testing::Message() << "packet 0x" << std::hex << int(d.packet));
        Codec codec;
        // 70 packets run the counter past 8000 samples: packet 67 starts at 40.
        for (int k = 0; k < 70; ++k) {
            uint8_t consumed;
            const Frame out = codec.decode(&d.packet, &consumed);
            ASSERT_EQ(consumed, 1);
            // The count wraps between packets, not inside one: packet 66 starts at 7920 and runs
            // on to 8039. As k falls short of the exact angle, samples n and n - 8000 can differ,
            // so the place of the wrap matters.
            const int start = (k * KV62_FRAME_SAMPLES) % 8000;
            for (int i = 0; i < KV62_FRAME_SAMPLES; ++i)
                ASSERT_EQ(out[i], dtmfSample(d.low, d.high, start + i)) << "packet " << k << " sample " << i;
        }
    }
    Codec codec;
    const uint8_t five = 0x65;
    // Both cosines are 1 at sample 0, giving 2 x 8000: a new context starts its tones at phase
    // zero.
    EXPECT_EQ(codec.decode(&five)[0], 16000);
}

TEST(Kv62Api, SilenceAndDtmfLeaveTheSpeechDecoderAlone)
{
    const auto packets = encodeSpeech(6);
    const uint8_t silence[2] = {0x80, 0x5A}, digit = 0x63;
    Codec plain, interrupted;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const Frame expected = plain.decode(packets[i].data());
        // Silence goes in before frames 2 and 4 and a digit before frame 3. The speech frame that
        // follows must match the uninterrupted decoder, so neither kind may reset or advance the
        // speech state.
        if (i == 2 || i == 4) {
            uint8_t consumed;
            const Frame zeros = interrupted.decode(silence, &consumed);
            EXPECT_EQ(consumed, 2);
            EXPECT_TRUE(std::all_of(zeros.begin(), zeros.end(), [](int16_t v) { return v == 0; }));
        }
        if (i == 3)
            interrupted.decode(&digit);
        EXPECT_EQ(interrupted.decode(packets[i].data()), expected) << "frame " << i;
    }
}

TEST(Kv62Api, ACraftedPacketRepeatedLeavesLaterSpeechAsAFreshDecoderHearsIt)
{
    const auto& crafted = kv62eval::kCraftedPacket;
    const uint8_t erased = KV62_ERASED_FRAME, silence[2] = {0x80, 0x00};
    const auto speech = encodeSpeech(300);
    Codec attacked, fresh;
    for (int k = 0; k < 30; ++k)
        attacked.decode(crafted.data());
    // Concealment fades with each lost frame, so 50 of them leave the decoder fully muted before
    // speech returns.
    for (int k = 0; k < 50; ++k)
        attacked.decode(&erased);
    attacked.decode(silence);

    long heard = 0, expected = 0;
    double signal = 0.0, noise = 0.0;
    for (std::size_t k = 0; k < speech.size(); ++k) {
        const Frame a = attacked.decode(speech[k].data()), b = fresh.decode(speech[k].data());
        for (int n = 0; n < KV62_FRAME_SAMPLES; ++n) {
            // Counting nonzero samples catches a decoder that stays muted after the crafted
            // frames.
            heard += a[n] != 0;
            expected += b[n] != 0;
            // The first 10 frames, 1200 samples, are left out of the noise figure to let the old
            // history die away.
            if (k >= 10) {
                signal += static_cast<double>(b[n]) * b[n];
                noise += (static_cast<double>(a[n]) - b[n]) * (static_cast<double>(a[n]) - b[n]);
            }
        }
    }
    EXPECT_GT(heard, expected * 9 / 10) << "of " << expected << " samples a fresh decoder gives";
    // Noise below a hundredth of the signal energy means more than 20 dB; exact equality is not
    // asked for, since the histories differed.
    EXPECT_LT(noise, 0.01 * signal) << "after the first 10 frames";
}

} // namespace

