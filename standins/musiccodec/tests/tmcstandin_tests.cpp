// The stand-in music codec on its own: what it takes, its bit budget, the
// frames it refuses and its concealment.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tmcstandin.h"

namespace {

// Builds init blocks byte by byte and passes them to the codec's entries, then checks frame sizes,
// refusals and decoded samples. The codec keeps its state for the whole process, so each test must
// match its successful Inits with Ends. The coding tests share a fixture that does this around a
// mono stream at 22050 Hz and 8000 bit/s. Its helpers turn a refusal into an empty frame or a
// count of 0, and an empty frame given to the decoder means a missing one.
TmcInitBlock initFor(uint16_t channels, uint32_t rate, uint32_t bitRate, uint16_t bits = 16, uint32_t frame = 1024)
{
    TmcInitBlock b{};
    const uint16_t block = static_cast<uint16_t>(bits / 8 * channels);
    const uint32_t avg = block * rate;
    const uint8_t f[18] = {1, 0, static_cast<uint8_t>(channels), 0,
                           static_cast<uint8_t>(rate), static_cast<uint8_t>(rate >> 8), static_cast<uint8_t>(rate >> 16), 0,
                           static_cast<uint8_t>(avg), static_cast<uint8_t>(avg >> 8), static_cast<uint8_t>(avg >> 16), 0,
                           static_cast<uint8_t>(block), 0, static_cast<uint8_t>(bits), 0, 0, 0};
    std::memcpy(b.pcmFormat, f, sizeof f);
    b.bitRate = bitRate;
    b.frameLength = frame;
    return b;
}

TEST(TmcStandIn, InitRefusesWhatItCannotCode)
{
    struct Case {
        TmcInitBlock block;
        bool encoder, decoder;
    };
    const Case cases[] = {
        {initFor(2, 44100, 56000), true, true},
        {initFor(1, 96000, 56000), false, false},
        {initFor(1, 7999, 56000), false, false},
        {initFor(3, 22050, 56000), false, false},
        {initFor(1, 22050, 56000, 8), false, false},
        {initFor(1, 22050, 56000, 16, 512), false, false},
        {initFor(1, 22050, 0), false, true},    // the decoder learns the rate from the frames
        {initFor(2, 44100, 2000), false, true},  // 5 bytes a frame, 3 behind the count: too few for two channels
        {initFor(1, 22050, 2600), true, true},   // 6 bytes a frame, 4 behind the count: two points
    };
    for (const Case& c : cases) {
        // Encoder and decoder are tried on the same block because their limits differ: the encoder
        // also needs a bit rate that leaves room for two points per channel, while the decoder
        // does not look at it.
        const bool encoder = TMCEncoderInit(&c.block) == 0;
        const bool decoder = TMCDecoderInit(&c.block) == 0;
        EXPECT_EQ(encoder, c.encoder) << c.block.bitRate;
        EXPECT_EQ(decoder, c.decoder) << c.block.bitRate;
        // End is called only after an Init that succeeded, since a refused one adds no user.
        // Skipping it would leave the codec initialised for the tests that follow.
        if (encoder)
            TMCEncoderEnd();
        if (decoder)
            TMCDecoderEnd();
    }
    EXPECT_EQ(TMCEncoderInit(nullptr), 1);
}

TEST(TmcStandIn, PointsFillTheBudgetExactly)
{
    for (int channels = 1; channels <= 2; ++channels) {
        // The range runs past the point where the count reaches its cap, at 135 bytes for mono and
        // 268 for stereo, so the capped case is covered too.
        for (size_t budget = 0; budget < 400; ++budget) {
            const int points = tmcstandin::pointsForBudget(budget, channels);
            if (points < tmcstandin::kMinPoints) {
                // Too few points must mean that even the smallest frame does not fit: 7 bytes for
                // mono, 12 for stereo.
                ASSERT_GT(tmcstandin::frameBytes(tmcstandin::kMinPoints, channels), budget);
                continue;
            }
            ASSERT_LE(tmcstandin::frameBytes(points, channels), budget);
            if (points < tmcstandin::kMaxPoints) {
                // One more point must not fit. A stereo budget of 45 gives 34 points in 44 bytes,
                // while 35 points would take 46. At the cap there is no larger count to try.
                ASSERT_GT(tmcstandin::frameBytes(points + 1, channels), budget) << budget;
            }
        }
    }
}

class TmcStandInCoding : public ::testing::Test {
protected:
    void SetUp() override
    {
        const TmcInitBlock b = initFor(1, 22050, 8000);
        ASSERT_EQ(TMCEncoderInit(&b), 0);
        ASSERT_EQ(TMCDecoderInit(&b), 0);
        for (size_t i = 0; i < 1024; ++i) {
            // A sawtooth from -15000 to 14700 with a period of 100 samples. The subtraction wraps
            // in size_t for the lower half, and the cast brings back the negative value.
            const auto x = static_cast<int16_t>((i % 100) * 300 - 15000);
            std::memcpy(stereo.data() + 4 * i, &x, 2);
            // The encoder takes stereo input even for this mono stream, so the same sample is
            // written to both channels.
            std::memcpy(stereo.data() + 4 * i + 2, &x, 2);
        }
    }
    void TearDown() override
    {
        TMCEncoderEnd();
        TMCDecoderEnd();
    }
    std::vector<uint8_t> encode(uint32_t room)
    {
        std::vector<uint8_t> out(room);
        uint32_t a = 0, b = 0;
        // `room` goes in as the space offered and comes back as the frame's length, to which the
        // buffer is then cut.
        if (TMCEncoder(1, stereo.data(), 4096, out.data(), &room, &a, &b) != 0)
            return {};
        out.resize(room);
        return out;
    }
    uint32_t decode(const std::vector<uint8_t>& frame, std::vector<int16_t>& pcm)
    {
        // The buffer is filled with a marker value, so samples the decoder failed to write would
        // show up in the comparisons.
        pcm.assign(1024, 0x7777);
        uint32_t produced = 0, a = 0, b = 0;
        // An empty vector is passed as a null pointer, which the decoder takes as a missing frame;
        // a non-null frame of no bytes would be refused.
        const int32_t r = TMCDecoder(1, frame.empty() ? nullptr : frame.data(), static_cast<uint32_t>(frame.size()),
                                     reinterpret_cast<uint8_t*>(pcm.data()), &produced, &a, &b);
        return r == 0 ? produced : 0;
    }
    std::vector<uint8_t> stereo = std::vector<uint8_t>(4096);
};

TEST_F(TmcStandInCoding, FillsExactlyTheBudgetItWasInitialisedFor)
{
    const auto frame = encode(400);
    EXPECT_EQ(frame.size(), 44u);  // 8 kbit/s at 22050 Hz: 46 bytes a frame, its count included
    EXPECT_EQ(encode(400), frame);  // deterministic
    EXPECT_EQ(encode(44), frame);
    // The second byte holds the point count less kMinPoints. Here it is 74, and 76 points take 2 +
    // 4 + 38 = 44 bytes.
    const size_t steps = tmcstandin::frameBytes(frame[1] + tmcstandin::kMinPoints, 1);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + steps, frame.end()), std::vector<uint8_t>(44 - steps, 0));
    // Less room than the budget: no frame, however much would fit a smaller one.
    EXPECT_TRUE(encode(43).empty());
    EXPECT_TRUE(encode(6).empty());
}

TEST_F(TmcStandInCoding, RefusesMalformedFrames)
{
    const auto frame = encode(400);
    std::vector<int16_t> pcm;
    // The undamaged frame must decode first, so that the refusals below can only come from the
    // damage.
    ASSERT_EQ(decode(frame, pcm), 2048u);
    auto wrongChannels = frame;
    wrongChannels[0] = 2;
    const std::vector<uint8_t> truncated(frame.begin(), frame.end() - 1);
    // Three different checks are reached: a channel count other than the configured one, 43 bytes
    // where the points need 44, and a frame shorter than its two-byte header.
    const std::vector<std::vector<uint8_t>> malformed{wrongChannels, truncated, std::vector<uint8_t>(1, 1)};
    for (const auto& bad : malformed)
        EXPECT_EQ(decode(bad, pcm), 0u) << bad.size();
}

// The driver fills each frame up to its block; the fill changes nothing.
TEST_F(TmcStandInCoding, IgnoresFillAfterTheFrame)
{
    const auto frame = encode(400);
    std::vector<int16_t> plain, filled;
    ASSERT_EQ(decode(frame, plain), 2048u);
    // Zeros and a non-zero pattern are both tried, since fill taken for steps could go unnoticed
    // if it were only zeros.
    for (const uint8_t fill : {0x00, 0xA5}) {
        auto padded = frame;
        padded.insert(padded.end(), 17, fill);
        ASSERT_EQ(decode(padded, filled), 2048u) << int{fill};
        EXPECT_EQ(filled, plain) << int{fill};
    }
}

TEST_F(TmcStandInCoding, ConcealsWithAFadingRepeat)
{
    std::vector<int16_t> pcm;
    ASSERT_EQ(decode({}, pcm), 2048u);  // nothing decoded yet: silence
    EXPECT_EQ(pcm, std::vector<int16_t>(1024, 0));

    std::vector<int16_t> decoded, first, second;
    ASSERT_EQ(decode(encode(400), decoded), 2048u);
    ASSERT_EQ(decode({}, first), 2048u);
    ASSERT_EQ(decode({}, second), 2048u);
    EXPECT_EQ(first[0], decoded[0]);  // continues at full gain
    // A stride of 97 against the signal's period of 100 samples different places on the sawtooth.
    for (size_t i = 0; i < 1024; i += 97) {
        // At the same position the second fade has exactly half the gain of the first, before
        // rounding; the tolerance covers the rounding of both frames.
        EXPECT_NEAR(second[i], first[i] / 2.0, 2.0) << i;  // a frame later, half the gain
        EXPECT_LE(std::abs(first[i]), std::abs(decoded[i]));
    }
}

TEST(TmcStandIn, EntriesFailBeforeInit)
{
    uint8_t out[8192];
    uint32_t n = sizeof out, a = 0, b = 0;
    const uint8_t pcm[4096] = {};
    // The arguments would be accepted after an Init, so the failure can only come from the user
    // count being zero. That relies on the other tests having ended what they initialised.
    EXPECT_NE(TMCEncoder(1, pcm, 4096, out, &n, &a, &b), 0);
    EXPECT_NE(TMCDecoder(1, nullptr, 0, out, &n, &a, &b), 0);
}

}  // namespace
