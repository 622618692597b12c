// Stream checks, sizes and the framing of the codec stream: with scripted
// codecs for the bounds, and with the stand-in codec for a real round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "tmcformats.h"
#include "tmcstandin.h"
#include "tmcstream.h"

namespace {

using acmfmt::Verdict;
using acmfmt::WaveFormat;

constexpr WaveFormat kPcmMono22{1, 1, 22050, 44100, 2, 16, 0};
constexpr WaveFormat kPcmStereo44{1, 2, 44100, 176400, 4, 16, 0};
constexpr WaveFormat kCodecMono22{0x181E, 1, 22050, 1000, 46, 1, 0};
constexpr WaveFormat kCodecStereo44{0x181E, 2, 44100, 7000, 162, 1, 0};

TEST(TmcStream, Checks)
{
    struct Case {
        WaveFormat source, destination;
        Verdict verdict;
    };
    const Case cases[] = {
        {kPcmMono22, kCodecMono22, Verdict::accepted},
        {kCodecStereo44, kPcmStereo44, Verdict::accepted},
        {kPcmMono22, {0x181E, 2, 22050, 1000, 46, 1, 0}, Verdict::notSupported},  // channels 1 and 2
        {kCodecMono22, {1, 1, 44100, 88200, 2, 16, 0}, Verdict::notSupported},
        {kPcmMono22, kPcmMono22, Verdict::notPossible},
        {kCodecMono22, kCodecMono22, Verdict::notPossible},
        {{0x181E, 1, 22050, 1000, 0, 1, 0}, kPcmMono22, Verdict::notPossible},
        {kPcmMono22, {0x181E, 1, 22050, 1000, 2, 1, 0}, Verdict::notPossible},  // no room behind the count
        {kPcmMono22, {0x181E, 1, 22050, 65, 3, 1, 0}, Verdict::accepted},
        // The block must be a frame at the bit rate, rounded either way.
        {kPcmStereo44, {0x181E, 2, 44100, 7000, 3, 1, 0}, Verdict::notPossible},
        {{0x181E, 2, 44100, 7000, 10, 1, 0}, kPcmStereo44, Verdict::notPossible},
        {kPcmMono22, {0x181E, 1, 22050, 1000, 1000, 1, 0}, Verdict::notPossible},
        {kPcmMono22, {0x181E, 1, 22050, 1000, 47, 1, 0}, Verdict::accepted},
        {kPcmMono22, {0x181E, 1, 22050, 1000, 45, 1, 0}, Verdict::notPossible},
        {{1, 1, 0, 0, 2, 16, 0}, {0x181E, 1, 0, 1000, 46, 1, 0}, Verdict::notPossible},  // no rate to divide by
    };
    for (const Case& c : cases)
        EXPECT_EQ(tmc::checkStream(c.source, c.destination), c.verdict)
            << c.source.tag << "/" << c.source.channels << " -> " << c.destination.tag;
}

TEST(TmcStream, Sizes)
{
    struct Case {
        WaveFormat source, destination;
        uint32_t bytes;
        Verdict verdict;
        uint32_t expected;
    };
    const Case cases[] = {
        {kCodecMono22, kPcmMono22, 100, Verdict::accepted, 18432},  // 3 frames
        {kCodecMono22, kPcmMono22, 46, Verdict::accepted, 6144},
        {kCodecMono22, kPcmMono22, 45, Verdict::accepted, 6144},  // may finish a cut frame
        {kCodecMono22, kPcmMono22, 0, Verdict::notPossible, 0},
        {kCodecStereo44, kPcmStereo44, 0xFFFFFFFF, Verdict::notPossible, 0},  // would overflow
        {kPcmStereo44, kCodecStereo44, 4095, Verdict::notPossible, 0},  // below one stereo frame
        {kPcmStereo44, kCodecStereo44, 8191, Verdict::accepted, 648},
        {kPcmStereo44, kCodecStereo44, 8192, Verdict::accepted, 2 * 648},
        {kPcmMono22, kCodecMono22, 4096 + 100, Verdict::accepted, 2 * 46 * 4},
        {{7, 1, 8000, 8000, 1, 8, 0}, kPcmMono22, 100, Verdict::notSupported, 0},
    };
    for (const Case& c : cases) {
        const auto answer = tmc::destinationSize(c.source, c.destination, c.bytes);
        EXPECT_EQ(answer.verdict, c.verdict) << c.bytes;
        EXPECT_EQ(answer.bytes, c.expected) << c.bytes;
    }
}

TEST(TmcStream, InitBlockCarriesThePcmFormatAndFrameLength)
{
    const TmcInitBlock block = tmc::initBlock({1, 2, 44100, 176400, 4, 16, 7}, 56000);
    const auto pcm = acmfmt::readWaveFormat(block.pcmFormat, sizeof block.pcmFormat);
    EXPECT_EQ(pcm, (WaveFormat{1, 2, 44100, 176400, 4, 16, 0}));
    // Packed fields: compared as copies.
    EXPECT_EQ(uint32_t{block.reserved[0]}, 0u);
    EXPECT_EQ(uint32_t{block.reserved[1]}, 0u);
    EXPECT_EQ(uint32_t{block.bitRate}, 56000u);
    EXPECT_EQ(uint32_t{block.frameLength}, 1024u);
}

// A codec told this bit rate plans frames of exactly the room it will get.
TEST(TmcStream, FrameBitRateBudgetsTheBlockLessItsCount)
{
    std::vector<WaveFormat> formats;
    for (uint32_t i = 0; tmc::formatAt(0x181E, i); ++i)
        formats.push_back(*tmc::formatAt(0x181E, i));
    formats.push_back({0x181E, 2, 44100, 100, 3, 1, 0});
    formats.push_back({0x181E, 1, 8000, 100, 0xFFFF, 1, 0});
    for (const WaveFormat& f : formats) {
        const uint64_t budget = uint64_t{tmc::frameBitRate(f)} * 1024 / (8 * uint64_t{f.samplesPerSec});
        EXPECT_EQ(budget, f.blockAlign - 2u) << f.samplesPerSec << "/" << f.blockAlign;
    }
    EXPECT_EQ(tmc::frameBitRate({0x181E, 1, 22050, 1000, 2, 1, 0}), 0u);
}

// A scripted decoder: records its calls and reports what it is told to.
struct ScriptedDecoder {
    int calls = 0;
    int failOnCall = -1;
    uint32_t reported = 2048;
    std::vector<uint32_t> frameBytes;
    bool sawNullFrame = false;
    bool stateZeroAtFirstCall = false;
} decoderScript;

int32_t TMCAPI scriptedDecode(int32_t one, const uint8_t* frame, uint32_t bytes, uint8_t* out, uint32_t* produced,
                              uint32_t* a, uint32_t* b)
{
    if (decoderScript.calls == 0)
        decoderScript.stateZeroAtFirstCall = *a == 0 && *b == 0;
    *a += 1;
    if (decoderScript.calls++ == decoderScript.failOnCall || one != 1)
        return 1;
    decoderScript.frameBytes.push_back(bytes);
    decoderScript.sawNullFrame |= frame == nullptr;
    std::memset(out, 0x11, std::min<uint32_t>(decoderScript.reported, 2048));
    *produced = decoderScript.reported;
    return 0;
}

std::vector<uint8_t> framed(const std::vector<uint16_t>& sizes)
{
    std::vector<uint8_t> stream;
    for (uint16_t n : sizes) {
        stream.push_back(static_cast<uint8_t>(n));
        stream.push_back(static_cast<uint8_t>(n >> 8));
        stream.insert(stream.end(), n, 0xAB);
    }
    return stream;
}

class TmcFraming : public ::testing::Test {
protected:
    void SetUp() override { decoderScript = {}; }
    // One conversion of `source` into `capacity` bytes through `frames`.
    static acmfmt::Used decode(tmc::FrameDecoder& frames, std::vector<uint8_t> source, uint32_t capacity)
    {
        std::vector<uint8_t> out(capacity);  // exact-size heap copies: reading past them is caught
        return frames.decode(scriptedDecode, source.data(), static_cast<uint32_t>(source.size()), out.data(),
                             capacity);
    }
};

TEST_F(TmcFraming, DecodesWholeFramesAndLeavesACutOneUnused)
{
    auto source = framed({46, 40, 46});
    source.resize(source.size() - 10);  // the last frame is cut short
    const auto frames = tmc::FrameDecoder::create(1, 48);
    const auto used = decode(*frames, source, 3 * 2048);
    EXPECT_EQ(used.source, 48u + 42u);
    EXPECT_EQ(used.destination, 2u * 2048);
    EXPECT_EQ(decoderScript.frameBytes, (std::vector<uint32_t>{46, 40}));
    EXPECT_TRUE(decoderScript.stateZeroAtFirstCall);
}

TEST_F(TmcFraming, DecodingNeverReadsACountPastTheSource)
{
    struct Case {
        std::vector<uint8_t> source;
        uint32_t frames;
    };
    const Case cases[] = {
        {{0x05}, 0},                     // one byte: no room for a count
        {framed({4}), 1},
        {[] { auto s = framed({4}); s.pop_back(); return s; }(), 0},          // one byte short of 2 + 4
        {[] { auto s = framed({4, 9}); s.pop_back(); return s; }(), 1},       // the second one byte short
        {framed({4, 9}), 2},
        {[] { auto s = framed({4}); s.push_back(0x01); return s; }(), 1},
        {[] { auto s = framed({4}); s.insert(s.end(), {0x01, 0x00, 0xAB}); return s; }(), 2},
    };
    for (const Case& c : cases) {
        decoderScript = {};
        const auto frames = tmc::FrameDecoder::create(1, 11);
        decode(*frames, c.source, 4 * 2048);
        EXPECT_EQ(decoderScript.frameBytes.size(), c.frames) << c.source.size();
    }
}

TEST_F(TmcFraming, DecodingStopsAtAFullDestination)
{
    decoderScript.reported = 4096;
    const auto frames = tmc::FrameDecoder::create(2, 12);
    const auto used = decode(*frames, framed({10, 10, 10}), 2 * 4096 - 1);
    EXPECT_EQ(used.source, 12u);  // the second stereo frame would not fit
    EXPECT_EQ(decoderScript.calls, 1);
}

// A refused frame, or one whose count runs past its block, is concealed and
// the next block decoded.
TEST_F(TmcFraming, ARefusedOrDamagedFrameIsConcealedAndTheNextBlockDecoded)
{
    struct Case {
        const char* label;
        int failOnCall;
        size_t damagedCount;  // offset of a count made too big, 0 for none
        std::vector<uint32_t> frameBytes;
    };
    const Case cases[] = {
        {"refused", 1, 0, {10, 0, 10}},  // 0: the concealment's
        {"count past the block", -1, 12, {10, 0, 10}},
    };
    for (const Case& c : cases) {
        decoderScript = {};
        decoderScript.failOnCall = c.failOnCall;
        auto source = framed({10, 10, 10});
        if (c.damagedCount != 0)
            source[c.damagedCount] = 11;
        const auto frames = tmc::FrameDecoder::create(1, 12);
        const auto used = decode(*frames, source, 4 * 2048);
        EXPECT_EQ(used.source, 36u) << c.label;
        EXPECT_EQ(used.destination, 3u * 2048) << c.label;
        EXPECT_EQ(decoderScript.frameBytes, c.frameBytes) << c.label;
        EXPECT_TRUE(decoderScript.sawNullFrame) << c.label;
    }
}

// The end of one source and the start of the next: offered again, dropped
// (the next source goes on inside the frame), or dropped for a new start.
TEST_F(TmcFraming, ACutFrameIsDecodedOnceWhetherOfferedAgainOrDropped)
{
    std::vector<uint8_t> stream = framed({10, 10, 10});
    for (size_t i = 0; i < stream.size(); ++i)
        if (i % 12 >= 2)
            stream[i] = static_cast<uint8_t>(i);
    const std::vector<uint8_t> first(stream.begin(), stream.begin() + 17);  // 5 bytes into the second frame
    struct Case {
        const char* label;
        std::vector<uint8_t> second;
        uint32_t used;
        std::vector<uint32_t> frameBytes;
    };
    const Case cases[] = {
        {"offered again", {stream.begin() + 12, stream.end()}, 24, {10, 10, 10}},
        {"dropped", {stream.begin() + 17, stream.end()}, 19, {10, 10, 10}},
        {"a new start", {stream.begin() + 24, stream.end()}, 12, {10, 10}},
    };
    for (const Case& c : cases) {
        decoderScript = {};
        const auto frames = tmc::FrameDecoder::create(1, 12);
        const auto a = decode(*frames, first, 4 * 2048);
        EXPECT_EQ(a.source, 12u) << c.label;
        const auto b = decode(*frames, c.second, 4 * 2048);
        EXPECT_EQ(b.source, c.used) << c.label;
        EXPECT_EQ(decoderScript.frameBytes, c.frameBytes) << c.label;
    }
    // Dropped again and again in pieces smaller than the rest of the frame.
    decoderScript = {};
    const auto frames = tmc::FrameDecoder::create(1, 12);
    uint32_t used = 0;
    for (size_t at = 0; at < stream.size(); at += 5)
        used += decode(*frames, {stream.begin() + at, stream.begin() + std::min(at + 5, stream.size())}, 2 * 2048).source;
    EXPECT_EQ(decoderScript.frameBytes, (std::vector<uint32_t>{10, 10, 10}));
    EXPECT_EQ(used, 36u - 5 - 3 - 1);  // what each piece ended with inside a frame was left unused, then joined
}

TEST_F(TmcFraming, ProducedBytesBeyondTheFrameAreNotTrusted)
{
    decoderScript.reported = 2049;
    const auto frames = tmc::FrameDecoder::create(1, 12);
    const auto used = decode(*frames, framed({10, 10}), 8 * 2048);
    EXPECT_EQ(used.source, 0u);  // neither the frame nor its concealment
    EXPECT_EQ(used.destination, 0u);

    decoderScript = {};
    decoderScript.reported = 3000;
    std::vector<uint8_t> out(8 * 2048);
    EXPECT_EQ(frames->conceal(scriptedDecode, 3, out.data(), static_cast<uint32_t>(out.size())), 0u);
}

TEST_F(TmcFraming, ConcealmentAsksForNullFramesWhileTheyFit)
{
    std::vector<uint8_t> out(2 * 2048 + 100);
    const auto frames = tmc::FrameDecoder::create(1, 12);
    EXPECT_EQ(frames->conceal(scriptedDecode, 3, out.data(), static_cast<uint32_t>(out.size())), 2u * 2048);
    EXPECT_EQ(decoderScript.calls, 2);
    EXPECT_TRUE(decoderScript.sawNullFrame);
    EXPECT_EQ(decoderScript.frameBytes, (std::vector<uint32_t>{0, 0}));
}

// A codec set up afresh is given the stream's last frame and the
// concealment since.
TEST_F(TmcFraming, ReplayDecodesTheLastFrameAndTheConcealmentSince)
{
    const auto frames = tmc::FrameDecoder::create(1, 12);
    frames->replay(scriptedDecode);
    EXPECT_EQ(decoderScript.calls, 0);  // nothing decoded yet: nothing to replay
    decode(*frames, framed({10, 7}), 4 * 2048);
    std::vector<uint8_t> out(2 * 2048);
    frames->conceal(scriptedDecode, 2, out.data(), static_cast<uint32_t>(out.size()));
    decoderScript = {};
    frames->replay(scriptedDecode);
    EXPECT_EQ(decoderScript.frameBytes, (std::vector<uint32_t>{7, 0, 0}));
}

// A scripted encoder: keeps what it was offered and writes `produce` bytes.
struct ScriptedEncoder {
    std::vector<uint32_t> rooms;
    std::vector<std::vector<uint8_t>> inputs;
    uint32_t produce = 30;
    uint32_t report = 0;  // 0: report what was written
} encoderScript;

int32_t TMCAPI scriptedEncode(int32_t, const uint8_t* pcm, uint32_t bytes, uint8_t* out, uint32_t* room, uint32_t*,
                              uint32_t*)
{
    encoderScript.rooms.push_back(*room);
    encoderScript.inputs.emplace_back(pcm, pcm + bytes);
    const uint32_t n = std::min(encoderScript.produce, *room);
    std::memset(out, 0x5A, n);
    *room = encoderScript.report != 0 ? encoderScript.report : n;
    return 0;
}

class TmcEncoding : public ::testing::Test {
protected:
    void SetUp() override { encoderScript = {}; }
    std::vector<uint8_t> work = std::vector<uint8_t>(tmc::kEncoderInputBytes);
};

TEST_F(TmcEncoding, TwoMonoFramesBecomeTwoBlocks)
{
    std::vector<uint8_t> pcm(2 * 2048 + 100);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> out(100, 0xEE);
    const auto used = tmc::encodeFrames(scriptedEncode, pcm.data(), static_cast<uint32_t>(pcm.size()), out.data(),
                                        static_cast<uint32_t>(out.size()), 1, 40, work.data());
    EXPECT_EQ(used.source, 4096u);
    EXPECT_EQ(used.destination, 80u);
    // Each block: the count of the rest of the block, 30 codec bytes, zeros.
    for (size_t block : {0, 40}) {
        EXPECT_EQ(out[block], 38);
        EXPECT_EQ(out[block + 1], 0);
        EXPECT_EQ(out[block + 2], 0x5A);
        EXPECT_EQ(out[block + 31], 0x5A);
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + block + 32, out.begin() + block + 40), std::vector<uint8_t>(8, 0));
    }
    EXPECT_EQ(out[80], 0xEE);
    EXPECT_EQ(encoderScript.rooms, (std::vector<uint32_t>{38, 38}));  // the block less its count
    ASSERT_EQ(encoderScript.inputs.size(), 2u);
    const auto& widened = encoderScript.inputs[1];
    ASSERT_EQ(widened.size(), 4096u);
    for (size_t i = 0; i < 1024; ++i) {
        ASSERT_EQ(widened[4 * i], pcm[2048 + 2 * i]);
        ASSERT_EQ(widened[4 * i + 2], pcm[2048 + 2 * i]);
        ASSERT_EQ(widened[4 * i + 3], pcm[2048 + 2 * i + 1]);
    }
}

TEST_F(TmcEncoding, StopsWhenTheCodecClaimsMoreThanItsRoom)
{
    std::vector<uint8_t> pcm(3 * 4096);
    std::vector<uint8_t> out(140);
    encoderScript.report = 69;  // room is 68
    const auto used = tmc::encodeFrames(scriptedEncode, pcm.data(), static_cast<uint32_t>(pcm.size()), out.data(),
                                        static_cast<uint32_t>(out.size()), 2, 70, work.data());
    EXPECT_EQ(used.source, 0u);
    EXPECT_EQ(used.destination, 0u);

    encoderScript = {};
    std::vector<uint8_t> big(0x20000);
    const auto widest = tmc::encodeFrames(scriptedEncode, pcm.data(), 4096, big.data(),
                                          static_cast<uint32_t>(big.size()), 2, 0xFFFF, work.data());
    EXPECT_EQ(encoderScript.rooms, (std::vector<uint32_t>{0xFFFD}));
    EXPECT_EQ(widest.destination, 0xFFFFu);
    EXPECT_EQ(big[0] | big[1] << 8, 0xFFFD);
}

// A codec that refuses the first frame offered leaves a stalled conversion.
TEST_F(TmcEncoding, ARefusedFirstFrameIsAStall)
{
    std::vector<uint8_t> pcm(2 * 4096);
    std::vector<uint8_t> out(2 * 70);
    encoderScript.report = 69;  // more than the room of 68: refused
    const auto used = tmc::encodeFrames(scriptedEncode, pcm.data(), static_cast<uint32_t>(pcm.size()), out.data(),
                                        static_cast<uint32_t>(out.size()), 2, 70, work.data());
    EXPECT_TRUE(tmc::stalled(false, 2, 70, static_cast<uint32_t>(pcm.size()), 140, used));
    // Too little to code is no stall, nor is progress.
    EXPECT_FALSE(tmc::stalled(false, 2, 70, 4095, 140, {}));
    EXPECT_FALSE(tmc::stalled(false, 2, 70, 4096, 69, {}));
    EXPECT_FALSE(tmc::stalled(true, 2, 70, 69, 4096, {}));
    EXPECT_TRUE(tmc::stalled(true, 2, 70, 70, 4096, {}));
    EXPECT_FALSE(tmc::stalled(true, 2, 70, 70, 4096, {70, 4096}));
}

TEST_F(TmcEncoding, EncodesOnlyIntoWholeBlocks)
{
    std::vector<uint8_t> pcm(3 * 4096);
    std::vector<uint8_t> out(3 * 70);
    struct Case {
        uint32_t destinationBytes;
        uint16_t blockAlign;
        size_t calls;
    };
    const Case cases[] = {{139, 70, 1}, {140, 70, 2}, {69, 70, 0}, {100, 2, 0}, {100, 0, 0}};
    for (const Case& c : cases) {
        encoderScript = {};
        const auto used = tmc::encodeFrames(scriptedEncode, pcm.data(), static_cast<uint32_t>(pcm.size()), out.data(),
                                            c.destinationBytes, 2, c.blockAlign, work.data());
        EXPECT_EQ(encoderScript.rooms.size(), c.calls) << c.destinationBytes << "/" << c.blockAlign;
        EXPECT_EQ(used.destination, c.calls * c.blockAlign) << c.destinationBytes << "/" << c.blockAlign;
    }
}

// PCM through the driver's framing and the stand-in codec and back.
std::vector<int16_t> tone(size_t frames, int channels, double rate)
{
    std::vector<int16_t> pcm(frames * 1024 * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames * 1024; ++i)
        for (int c = 0; c < channels; ++c)
            pcm[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = static_cast<int16_t>(
                std::lround(12000 * std::sin(2 * std::numbers::pi * (220.0 + 110 * c) * static_cast<double>(i) / rate)));
    return pcm;
}

double snrDb(const std::vector<int16_t>& reference, const int16_t* decoded)
{
    double signal = 0, noise = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        const double x = reference[i], y = decoded[i];
        signal += x * x;
        noise += (y - x) * (y - x);
    }
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

TEST(TmcRoundTrip, StandInCodecThroughTheFraming)
{
    struct Case {
        WaveFormat codec;
        WaveFormat pcm;
    };
    const Case cases[] = {
        {*tmc::formatAt(0x181E, 0), kPcmMono22},     // 22 kHz mono 8 kbaud
        {*tmc::formatAt(0x181E, 13), kPcmStereo44},  // 44 kHz stereo 56 kbaud
    };
    for (const Case& c : cases) {
        const int channels = c.pcm.channels;
        const auto input = tone(6, channels, c.pcm.samplesPerSec);
        std::vector<uint8_t> work(tmc::kEncoderInputBytes);
        const TmcInitBlock encoding = tmc::streamInitBlock(c.pcm, c.codec);
        ASSERT_EQ(TMCEncoderInit(&encoding), 0);
        const auto size = tmc::destinationSize(c.pcm, c.codec, static_cast<uint32_t>(2 * input.size()));
        std::vector<uint8_t> coded(size.bytes);
        const auto encoded = tmc::encodeFrames(TMCEncoder, reinterpret_cast<const uint8_t*>(input.data()),
                                               static_cast<uint32_t>(2 * input.size()), coded.data(),
                                               static_cast<uint32_t>(coded.size()), c.pcm.channels,
                                               c.codec.blockAlign, work.data());
        TMCEncoderEnd();
        ASSERT_EQ(encoded.source, 2 * input.size());
        // Every frame fills exactly one block align, its count included.
        EXPECT_EQ(encoded.destination, 6u * c.codec.blockAlign);
        for (size_t at = 0; at < encoded.destination; at += c.codec.blockAlign)
            EXPECT_EQ(coded[at] | coded[at + 1] << 8, c.codec.blockAlign - 2) << at;

        const TmcInitBlock decoding = tmc::streamInitBlock(c.codec, c.pcm);
        ASSERT_EQ(TMCDecoderInit(&decoding), 0);
        const auto frames = tmc::FrameDecoder::create(c.pcm.channels, c.codec.blockAlign);
        std::vector<int16_t> decoded(input.size() + 3 * 1024 * static_cast<size_t>(channels));
        const auto out = frames->decode(TMCDecoder, coded.data(), encoded.destination,
                                        reinterpret_cast<uint8_t*>(decoded.data()),
                                        static_cast<uint32_t>(2 * decoded.size()));
        EXPECT_EQ(out.source, encoded.destination);
        ASSERT_EQ(out.destination, 2 * input.size());
        EXPECT_GT(snrDb(input, decoded.data()), 12.0) << c.codec.blockAlign;

        // Three lost frames: the last one repeated, fading out.
        std::vector<int16_t> hidden(3 * 1024 * static_cast<size_t>(channels));
        ASSERT_EQ(frames->conceal(TMCDecoder, 3, reinterpret_cast<uint8_t*>(hidden.data()),
                                  static_cast<uint32_t>(2 * hidden.size())),
                  2 * hidden.size());
        TMCDecoderEnd();
        double previous = 1e300;
        for (int f = 0; f < 3; ++f) {
            double energy = 0;
            for (size_t i = 0; i < 1024 * static_cast<size_t>(channels); ++i)
                energy += std::pow(hidden[f * 1024 * static_cast<size_t>(channels) + i], 2.0);
            EXPECT_GT(energy, 0.0);
            EXPECT_LT(energy, previous);
            previous = energy;
        }
        EXPECT_NEAR(hidden[0], decoded[input.size() - static_cast<size_t>(channels) * 1024], 1);
    }
}

}  // namespace
