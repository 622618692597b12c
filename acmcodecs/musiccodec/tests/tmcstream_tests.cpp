// Stream checks, sizes and the framing of the codec stream: with scripted
// codecs for the bounds, and with the stand-in codec for a real round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "littleendian.h"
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

// An encoder is told the codec format's bit rate; a decoder none.
TEST(TmcStream, StreamInitBlockCarriesTheCodecBitRate)
{
    struct Case {
        WaveFormat source, destination;
        uint32_t bitRate;
    };
    const Case cases[] = {
        {kPcmMono22, kCodecMono22, 8000},
        {kPcmStereo44, kCodecStereo44, 56000},
        {kCodecStereo44, kPcmStereo44, 0},
        {kPcmMono22, {0x181E, 1, 22050, 0x20000000, 46, 1, 0}, 0xFFFFFFFF},  // times 8 would wrap
    };
    for (const Case& c : cases)
        EXPECT_EQ(uint32_t{tmc::streamInitBlock(c.source, c.destination).bitRate}, c.bitRate)
            << c.destination.avgBytesPerSec;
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

// The frame a source ends inside is taken and kept: the next source
// finishes it, whichever byte the cut fell on, its count's included.
TEST_F(TmcFraming, ACutFrameIsTakenAndFinishedByTheNextSource)
{
    const auto stream = framed({46, 40, 46});
    for (const uint32_t cut : {1u, 48u, 49u, 50u, 89u, 90u, 91u, 137u}) {
        decoderScript = {};
        const auto frames = tmc::FrameDecoder::create(1, 48);
        const auto first = decode(*frames, {stream.begin(), stream.begin() + cut}, 3 * 2048);
        EXPECT_EQ(first.source, cut);
        const auto second = decode(*frames, {stream.begin() + cut, stream.end()}, 3 * 2048);
        EXPECT_EQ(second.source, stream.size() - cut);
        EXPECT_TRUE(decoderScript.stateZeroAtFirstCall);
        EXPECT_EQ(first.destination + second.destination, 3u * 2048) << cut;
        EXPECT_EQ(decoderScript.frameBytes, (std::vector<uint32_t>{46, 40, 46})) << cut;
    }
    // In pieces smaller than any frame.
    decoderScript = {};
    const auto frames = tmc::FrameDecoder::create(1, 48);
    uint32_t used = 0;
    for (size_t at = 0; at < stream.size(); at += 5)
        used += decode(*frames, {stream.begin() + at, stream.begin() + std::min(at + 5, stream.size())}, 2048).source;
    EXPECT_EQ(used, stream.size());
    EXPECT_EQ(decoderScript.frameBytes, (std::vector<uint32_t>{46, 40, 46}));
}

// Frames longer than a block decode, also when cut; a count longer than
// four blocks (what an encoder is promised per frame) is damage.
TEST_F(TmcFraming, FramesLongerThanABlockDecode)
{
    const auto stream = framed(std::vector<uint16_t>(8, 48));
    for (const uint32_t piece : {400u, 100u, 46u, 7u}) {
        decoderScript = {};
        const auto frames = tmc::FrameDecoder::create(1, 46);
        acmfmt::Used used;
        for (uint32_t at = 0; at < stream.size(); at += piece) {
            const auto u = decode(*frames, {stream.begin() + at, stream.begin() + std::min<size_t>(at + piece, 400)},
                                  8 * 2048);
            used.source += u.source;
            used.destination += u.destination;
        }
        EXPECT_EQ(used.source, 400u) << piece;
        EXPECT_EQ(used.destination, 8u * 2048) << piece;
        EXPECT_EQ(decoderScript.frameBytes, std::vector<uint32_t>(8, 48)) << piece;
    }
    struct Case {
        uint16_t count;
        std::vector<uint32_t> frameBytes;
    };
    // Over a stream of whole blocks: the longest frame takes four of them;
    // a byte more, and the count is concealed and the next block decoded.
    const Case cases[] = {{4 * 12 - 2, {46, 10}}, {4 * 12 - 1, {0, 10, 10, 10, 10}}};  // 0: the concealment's
    for (const Case& c : cases) {
        decoderScript = {};
        auto source = framed({10, 10, 10, 10, 10});
        acmfmt::put16(source.data(), c.count);
        const auto frames = tmc::FrameDecoder::create(1, 12);
        decode(*frames, source, 8 * 2048);
        EXPECT_EQ(decoderScript.frameBytes, c.frameBytes) << c.count;
    }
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

// A refused frame, or one whose count is damage, is concealed once and the
// next block decoded: in one source, or with the cut anywhere in it.
TEST_F(TmcFraming, ARefusedOrDamagedFrameIsConcealedOnceAndTheNextBlockDecoded)
{
    struct Case {
        const char* label;
        int failOnCall;
        std::vector<uint8_t> count;  // written over the second frame's, when given
        std::vector<uint32_t> frameBytes;
    };
    const Case cases[] = {
        {"refused", 1, {}, {10, 0, 10}},  // 0: the concealment's
        {"refused short count", 1, {3, 0}, {10, 0, 10}},
        {"count past the longest frame", -1, {0xFF, 0xFF}, {10, 0, 10}},
    };
    for (const Case& c : cases) {
        auto source = framed({10, 10, 10});
        std::copy(c.count.begin(), c.count.end(), source.begin() + 12);
        for (uint32_t cut = 0; cut <= source.size(); ++cut) {
            decoderScript = {};
            decoderScript.failOnCall = c.failOnCall;
            const auto frames = tmc::FrameDecoder::create(1, 12);
            const auto a = decode(*frames, {source.begin(), source.begin() + cut}, 4 * 2048);
            const auto b = decode(*frames, {source.begin() + cut, source.end()}, 4 * 2048);
            EXPECT_EQ(a.source + b.source, 36u) << c.label << ", cut at " << cut;
            EXPECT_EQ(a.destination + b.destination, 3u * 2048) << c.label << ", cut at " << cut;
            EXPECT_EQ(decoderScript.frameBytes, c.frameBytes) << c.label << ", cut at " << cut;
        }
    }
}

// A restart forgets the frame a source ended inside, and what was to be
// skipped after a damaged one; so does a concealment request.
TEST_F(TmcFraming, ARestartOrAConcealmentRequestDropsWhatWasKept)
{
    const auto stream = framed({10, 10, 10});
    auto damaged = stream;
    damaged[0] = 3;  // the first frame's count: 5 bytes, then 7 skipped to the block's end
    struct Case {
        const char* label;
        std::vector<uint8_t> before;
    };
    const Case cases[] = {
        {"a cut frame", {stream.begin(), stream.begin() + 17}},
        {"a cut count", {stream.begin(), stream.begin() + 13}},
        {"bytes to skip", {damaged.begin(), damaged.begin() + 6}},
    };
    for (const Case& c : cases) {
        for (const bool request : {false, true}) {
            decoderScript = {};
            decoderScript.failOnCall = c.label == std::string("bytes to skip") ? 0 : -1;
            const auto frames = tmc::FrameDecoder::create(1, 12);
            decode(*frames, c.before, 4 * 2048);
            std::vector<uint8_t> out(2048);
            if (request)
                frames->conceal(scriptedDecode, 1, out.data(), 2048);
            else
                frames->restart();
            decoderScript.frameBytes.clear();
            const auto used = decode(*frames, stream, 4 * 2048);
            EXPECT_EQ(used.source, 36u) << c.label << (request ? ", request" : ", restart");
            EXPECT_EQ(decoderScript.frameBytes, (std::vector<uint32_t>{10, 10, 10}))
                << c.label << (request ? ", request" : ", restart");
        }
    }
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

// Each frame is its count and what the codec wrote into all the room left
// behind that count.
TEST_F(TmcEncoding, TwoMonoFramesEachGetTheFreeRoom)
{
    std::vector<uint8_t> pcm(2 * 2048 + 100);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> out(100, 0xEE);
    const auto used = tmc::encodeFrames(scriptedEncode, pcm.data(), static_cast<uint32_t>(pcm.size()), out.data(),
                                        static_cast<uint32_t>(out.size()), 1, tmc::PartialFrame::wait, work.data());
    EXPECT_EQ(used.source, 4096u);
    EXPECT_EQ(used.destination, 64u);
    for (size_t frame : {0, 32}) {
        EXPECT_EQ(out[frame], 30);
        EXPECT_EQ(out[frame + 1], 0);
        EXPECT_EQ(out[frame + 2], 0x5A);
        EXPECT_EQ(out[frame + 31], 0x5A);
    }
    EXPECT_EQ(out[64], 0xEE);
    EXPECT_EQ(encoderScript.rooms, (std::vector<uint32_t>{98, 66}));
    ASSERT_EQ(encoderScript.inputs.size(), 2u);
    const auto& widened = encoderScript.inputs[1];
    ASSERT_EQ(widened.size(), 4096u);
    for (size_t i = 0; i < 1024; ++i) {
        ASSERT_EQ(widened[4 * i], pcm[2048 + 2 * i]);
        ASSERT_EQ(widened[4 * i + 2], pcm[2048 + 2 * i]);
        ASSERT_EQ(widened[4 * i + 3], pcm[2048 + 2 * i + 1]);
    }
}

TEST_F(TmcEncoding, NeverWritesPastTheDestinationOrTheCount)
{
    std::vector<uint8_t> pcm(4096);
    struct Case {
        uint32_t destinationBytes;
        uint32_t produce, report;  // report 0: what was written
        std::vector<uint32_t> rooms;
        uint32_t used;
    };
    const Case cases[] = {
        {2, 30, 0, {}, 0},                       // no room behind a count
        {3, 30, 0, {1}, 3},                      // a byte
        {140, 30, 139, {138}, 0},                // claims more than its room
        {0x20000, 0x10000, 0, {0xFFFF}, 0x10001},  // one frame: its count says at most 16 bits
    };
    for (const Case& c : cases) {
        encoderScript = {};
        encoderScript.produce = c.produce;
        encoderScript.report = c.report;
        std::vector<uint8_t> out(c.destinationBytes);
        const auto used = tmc::encodeFrames(scriptedEncode, pcm.data(), 4096, out.data(),
                                            c.destinationBytes, 2, tmc::PartialFrame::wait, work.data());
        EXPECT_EQ(encoderScript.rooms, c.rooms) << c.destinationBytes;
        EXPECT_EQ(used.destination, c.used) << c.destinationBytes;
        if (c.used != 0) {
            EXPECT_EQ(out[0] | out[1] << 8, static_cast<int>(c.used / c.rooms.size() - 2)) << c.destinationBytes;
        }
    }
}

// At the end of a stream the last partial frame is coded, padded with
// silence; before the end it waits for the rest.
TEST_F(TmcEncoding, TheLastPartialFrameIsPaddedWithSilenceAtTheEnd)
{
    struct Case {
        uint16_t channels;
        uint32_t bytes;
        bool last;
        uint32_t used;
        size_t frames;
    };
    const Case cases[] = {
        {1, 44100, true, 44100, 22}, {1, 44100, false, 21 * 2048, 21}, {2, 4096 + 6, true, 4096 + 6, 2},
        {2, 6, false, 0, 0},         {1, 0, true, 0, 0},
    };
    for (const Case& c : cases) {
        encoderScript = {};
        std::vector<uint8_t> pcm(c.bytes);
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = static_cast<uint8_t>(1 + i % 200);
        std::vector<uint8_t> out(32 * 40);
        const auto used = tmc::encodeFrames(scriptedEncode, pcm.data(), c.bytes, out.data(),
                                            static_cast<uint32_t>(out.size()), c.channels,
                                            c.last ? tmc::PartialFrame::pad : tmc::PartialFrame::wait, work.data());
        EXPECT_EQ(used.source, c.used) << c.bytes;
        ASSERT_EQ(encoderScript.inputs.size(), c.frames) << c.bytes;
        if (!c.last || c.frames == 0)
            continue;
        // The tail as it came (mono widened), then zeros.
        const auto& tail = encoderScript.inputs.back();
        const uint32_t frameIn = 2048u * c.channels;
        const uint32_t rest = c.bytes - (c.bytes - 1) / frameIn * frameIn;
        const uint8_t* from = pcm.data() + c.bytes - rest;
        const uint32_t samples = rest / 2 / c.channels;
        for (uint32_t i = 0; i < 1024; ++i)
            for (uint32_t ch = 0; ch < 2; ++ch) {
                const uint32_t at = 4 * i + 2 * ch;
                const uint32_t in = 2 * (i * c.channels + (c.channels == 1 ? 0 : ch));
                const uint8_t lo = i < samples ? from[in] : 0, hi = i < samples ? from[in + 1] : 0;
                ASSERT_EQ(tail[at], lo) << c.bytes << " sample " << i;
                ASSERT_EQ(tail[at + 1], hi) << c.bytes << " sample " << i;
            }
    }
}

TEST_F(TmcEncoding, ARefusedFirstFrameIsAStall)
{
    std::vector<uint8_t> pcm(2 * 4096);
    std::vector<uint8_t> out(2 * 72);
    encoderScript.report = 1000;  // more than its room: refused
    const auto used = tmc::encodeFrames(scriptedEncode, pcm.data(), static_cast<uint32_t>(pcm.size()), out.data(),
                                        static_cast<uint32_t>(out.size()), 2, tmc::PartialFrame::wait, work.data());
    EXPECT_TRUE(tmc::stalled(false, 2, 70, static_cast<uint32_t>(pcm.size()), 144, used));
    // Too little to code, or too little room for a nominal frame and its count, is no stall; nor is progress.
    EXPECT_FALSE(tmc::stalled(false, 2, 70, 4095, 144, {}));
    EXPECT_FALSE(tmc::stalled(false, 2, 70, 4096, 71, {}));
    EXPECT_TRUE(tmc::stalled(false, 2, 70, 4096, 72, {}));
    EXPECT_FALSE(tmc::stalled(true, 2, 70, 69, 4096, {}));
    EXPECT_TRUE(tmc::stalled(true, 2, 70, 70, 4096, {}));
    EXPECT_FALSE(tmc::stalled(true, 2, 70, 70, 4096, {70, 4096}));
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
                                               static_cast<uint32_t>(coded.size()), c.pcm.channels, tmc::PartialFrame::wait,
                                               work.data());
        TMCEncoderEnd();
        ASSERT_EQ(encoded.source, 2 * input.size());
        // The stand-in codes a frame of the bit rate, its count included: a block.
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
