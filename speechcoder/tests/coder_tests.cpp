// Encoder and decoder behaviour inside the coder: silence, pitch search and
// tracking, the longest lag, concealment over runs of lost frames, corrupt
// frames, and the round trip's quality on synthesised speech.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "context.h"
#include "decoder.h"
#include "encoder.h"
#include "kv62p32.h"
#include "quality.h"

namespace {

using kv62::Decoder;
using kv62::Encoder;
using kv62::FrameFields;
using kv62::kFrame;

using Frame = std::array<int16_t, kFrame>;

// What no input takes a state of either half of the coder beyond.
constexpr float kStateBound = Decoder::kStateBound;

FrameFields encode(Encoder& e, const int16_t* samples)
{
    std::array<uint8_t, kv62::kLongFrameBytes> packet{};
    e.encodeFrame(std::span<const int16_t, kFrame>(samples, kFrame), packet);
    return e.lastFields();
}

std::vector<FrameFields> encodeAll(std::span<const int16_t> signal)
{
    Encoder e;
    std::vector<FrameFields> frames;
    for (std::size_t at = 0; at + kFrame <= signal.size(); at += kFrame)
        frames.push_back(encode(e, signal.data() + at));
    return frames;
}

Frame decode(Decoder& d, const FrameFields* f)
{
    Frame out{};
    d.decodeFrame(f, out);
    return out;
}

std::array<int, 2> lags(const FrameFields& f)
{
    const int lag0 = static_cast<int>(f.sub[0].lagCode) + kv62::kMinLag;
    return {lag0, lag0 + static_cast<int>(f.sub[1].lagCode) - 2};
}

double energy(const Frame& f)
{
    double e = 0.0;
    for (int16_t v : f)
        e += static_cast<double>(v) * v;
    return e;
}

TEST(Kv62Encoder, SilenceSendsNoPulsesAndAFlatSpectrum)
{
    const std::vector<int16_t> zeros(10 * kFrame, 0);
    for (const FrameFields& f : encodeAll(zeros)) {
        for (const auto& sub : f.sub)
            EXPECT_EQ(kv62::unpackPulseIndex(sub.pulseIndex).digits, (std::array<int, 6>{}));
        // A flat A(z) has its line-spectral frequencies at k / 22.
        const kv62::Lsf q = kv62::decodeLsf(f.lsf);
        for (int k = 0; k < kv62::kOrder; ++k)
            EXPECT_NEAR(q[k], (k + 1) / 22.0, 0.015) << "frequency " << k;
    }
}

TEST(Kv62Encoder, LagsStayInRangeAndTheSecondNearTheFirst)
{
    const auto vowels = kv62eval::synthesiseVowels(8000);
    for (const auto& signal : {kv62eval::speechFixture(), std::span<const int16_t>(vowels)}) {
        for (const FrameFields& f : encodeAll(signal)) {
            const auto [lag0, lag1] = lags(f);
            EXPECT_GE(lag0, kv62::kMinLag);
            EXPECT_LE(lag0, kv62::kMaxLag);
            EXPECT_GE(lag1, std::max(kv62::kMinLag, lag0 - 2));
            EXPECT_LE(lag1, std::min(kv62::kMaxLag, lag0 + 1));
        }
    }
}

TEST(Kv62Encoder, OpenLoopPitchFollowsAGlidingVoice)
{
    const auto vowels = kv62eval::synthesiseVowels(16000);
    const auto frames = encodeAll(vowels);
    int near = 0, counted = 0;
    for (std::size_t k = 3; k < frames.size(); ++k) {
        // Subframe 0 of frame k covers input samples 120 k - 40 .. 120 k + 19.
        const double period = 8000.0 / kv62eval::vowelPitch(static_cast<int>(k * kFrame - 10));
        near += std::abs(lags(frames[k])[0] - period) <= 3.0;
        ++counted;
    }
    EXPECT_GE(near, counted * 9 / 10) << near << " of " << counted << " frames on the pitch";
}

TEST(Kv62Encoder, TheLongestLagCodesAndDecodesInStep)
{
    // A steady 66.7 Hz voice: period 120, whose taps reach 121 samples back.
    const auto voice = kv62eval::synthesiseVowels(16000, 8000.0 / 120.0, 0.0);
    int at120 = 0;
    const auto frames = encodeAll(voice);
    for (const auto& f : frames)
        at120 += lags(f)[0] == kv62::kMaxLag;
    EXPECT_GE(at120, static_cast<int>(frames.size()) * 3 / 4);
    const auto q = kv62eval::measureQuality(kv62eval::kv62FilterPath(voice), kv62eval::kv62RoundTrip(voice));
    EXPECT_GT(q.segmentalSnrDb, 8.0);
}

TEST(Kv62Encoder, PitchPredictionReachesOneSampleBeyondTheLag)
{
    std::array<float, kv62::kExcitationPast + kv62::kSubframe> history{};
    float* current = history.data() + kv62::kExcitationPast;
    current[-121] = 1.0f;
    kv62::predictFromPitch(current, kv62::kMaxLag, {0.0f, 0.0f, 0.5f});
    EXPECT_FLOAT_EQ(current[0], 0.5f);
    for (int n = 1; n < kv62::kSubframe; ++n)
        EXPECT_FLOAT_EQ(current[n], 0.0f) << n;
}

TEST(Kv62Concealment, LostFramesDecayToSilenceAndGoodOnesRestoreTheGain)
{
    const auto vowels = kv62eval::synthesiseVowels(24 * kFrame);
    const auto frames = encodeAll(vowels);
    Decoder d;
    for (int k = 0; k < 20; ++k)
        decode(d, &frames[k]);
    EXPECT_FLOAT_EQ(d.concealmentGain(), 1.0f);

    const int lastLag = lags(frames[19])[1];
    const float expectedGain[] = {0.8f, 0.6f, 0.4f, 0.2f, 0.0f};
    std::vector<double> energies;
    for (int k = 0; k < 5; ++k) {
        const Frame out = decode(d, nullptr);
        EXPECT_NEAR(d.concealmentGain(), expectedGain[k], 1e-5) << "after lost frame " << k;
        energies.push_back(energy(out));
        if (k == 0) {
            // The first lost frame repeats the last pitch period.
            double c = 0.0, e0 = 0.0, e1 = 0.0;
            for (int n = lastLag; n < kFrame; ++n) {
                c += static_cast<double>(out[n]) * out[n - lastLag];
                e0 += static_cast<double>(out[n]) * out[n];
                e1 += static_cast<double>(out[n - lastLag]) * out[n - lastLag];
            }
            EXPECT_GT(c / std::sqrt(e0 * e1), 0.5);
        }
        if (k > 0) {
            EXPECT_LT(energies[k], energies[k - 1]) << "lost frame " << k;
        }
    }
    EXPECT_LT(energies[4], 1e-3 * energies[0]);

    const Frame resumed = decode(d, &frames[20]);
    EXPECT_NEAR(d.concealmentGain(), 0.8f, 1e-5);
    EXPECT_GT(energy(resumed), energies[4]);
    decode(d, &frames[21]);
    EXPECT_FLOAT_EQ(d.concealmentGain(), 1.0f);
}

TEST(Kv62Concealment, GainOverALongLossEndsAtZeroAndNeverGoesNegative)
{
    const auto vowels = kv62eval::synthesiseVowels(24 * kFrame);
    const auto frames = encodeAll(vowels);
    Decoder d;
    for (int k = 0; k < 20; ++k)
        decode(d, &frames[k]);
    const float expectedGain[] = {0.8f, 0.6f, 0.4f, 0.2f, 0.0f, 0.0f, 0.0f};
    double fifth = 0.0;
    for (int k = 0; k < 7; ++k) {
        const Frame out = decode(d, nullptr);
        EXPECT_GE(d.concealmentGain(), 0.0f) << "after lost frame " << k;
        EXPECT_NEAR(d.concealmentGain(), expectedGain[k], 1e-5) << "after lost frame " << k;
        if (k == 4)
            fifth = energy(out);
        if (k > 4) {
            EXPECT_LE(energy(out), fifth) << "silence does not come back, lost frame " << k;
        }
    }
    EXPECT_EQ(d.concealmentGain(), 0.0f);
}

TEST(Kv62Concealment, FirstLostFrameKeepsMostOfTheLastGoodOnesEnergy)
{
    // Concealment runs on the mean taps of the last good frame: losing a
    // tap, or a subframe's share, makes the first lost frame fall away.
    const auto vowels = kv62eval::synthesiseVowels(24 * kFrame);
    const auto frames = encodeAll(vowels);
    for (int good : {12, 16, 20}) {
        Decoder d;
        Frame last{};
        for (int k = 0; k < good; ++k)
            last = decode(d, &frames[k]);
        const Frame concealed = decode(d, nullptr);
        EXPECT_GT(energy(concealed), 0.5 * energy(last)) << "after " << good << " good frames";
    }
}

TEST(Kv62Concealment, LostFramesBeforeAnyGoodOneAreSilent)
{
    Decoder d;
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(decode(d, nullptr), Frame{}) << k;
}

TEST(Kv62Decoder, CorruptTopTrackDigitPlacesNoPulse)
{
    const auto frames = encodeAll(kv62eval::speechFixture().first(20 * kFrame));
    // 0x7FFFFFFF has track digits 21, ..., gain 22; less 21 x 21^5 x 25 it has
    // the same digits with the top one 0.
    FrameFields corrupt = frames[10], clean = frames[10];
    corrupt.sub[0].pulseIndex = 0x7FFFFFFF;
    clean.sub[0].pulseIndex = 0x7FFFFFFFu - 21u * 4084101u * 25u;
    ASSERT_EQ(kv62::unpackPulseIndex(clean.sub[0].pulseIndex).digits[0], 0);
    Decoder a, b;
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(decode(a, &frames[k]), decode(b, &frames[k]));
    EXPECT_EQ(decode(a, &corrupt), decode(b, &clean));
    for (int k = 11; k < 20; ++k)
        EXPECT_EQ(decode(a, &frames[k]), decode(b, &frames[k])) << "frame " << k;
}

TEST(Kv62Decoder, ArbitraryFramesDecodeAndSpeechRecoversAfterThem)
{
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    const auto speech = kv62eval::speechFixture();
    const auto frames = encodeAll(speech);
    Decoder garbled, clean;
    for (int k = 0; k < 400; ++k) {
        FrameFields f;
        for (auto& i : f.lsf)
            i = static_cast<uint8_t>(next() >> 29);
        f.lsf[9] &= 3;
        for (auto& s : f.sub) {
            s.lagCode = next() >> 25;
            s.tapIndex = next() >> 27;
            s.pulseIndex = next() >> 1;
        }
        f.sub[1].lagCode &= 3;
        decode(garbled, k % 7 == 3 ? nullptr : &f);
        ASSERT_LE(garbled.largestState(), kStateBound) << "frame " << k;
    }
    // Good frames after the garbage: within a second the output is that of a
    // decoder that never saw it.
    std::vector<int16_t> a, b;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const Frame x = decode(garbled, &frames[k]), y = decode(clean, &frames[k]);
        if (k >= 67) {
            a.insert(a.end(), x.begin(), x.end());
            b.insert(b.end(), y.begin(), y.end());
        }
    }
    EXPECT_GT(kv62eval::measureQuality(b, a, 0).segmentalSnrDb, 20.0);
}

// The decoder's every sample, pinned: speech, a run of lost frames, arbitrary
// fields and speech again go through one decoder, and the output's FNV-1a
// hash must stay what it was when the decoder was last changed on purpose.
TEST(Kv62Decoder, OutputIsPinnedSampleForSample)
{
    const auto frames = encodeAll(kv62eval::speechFixture());
    uint32_t seed = 2024;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    std::vector<const FrameFields*> sequence;
    std::vector<FrameFields> arbitrary(60);
    for (auto& f : arbitrary) {
        for (auto& i : f.lsf)
            i = static_cast<uint8_t>(next() >> 29);
        for (auto& s : f.sub) {
            s.lagCode = next() >> 25;
            s.tapIndex = next() >> 27;
            s.pulseIndex = next() >> 1;
        }
        f.sub[1].lagCode &= 3;
    }
    for (std::size_t k = 0; k < frames.size(); ++k)
        sequence.push_back(k % 50 >= 45 ? nullptr : &frames[k]);
    for (const auto& f : arbitrary)
        sequence.push_back(&f);
    for (std::size_t k = 0; k < 100; ++k)
        sequence.push_back(&frames[k]);

    Decoder d;
    uint64_t hash = 14695981039346656037u;
    for (const FrameFields* f : sequence)
        for (int16_t v : decode(d, f))
            for (int b = 0; b < 2; ++b) {
                hash ^= (static_cast<uint16_t>(v) >> (8 * b)) & 0xFF;
                hash *= 1099511628211u;
            }
    EXPECT_EQ(hash, 9976042171375963379u);
}

using kv62eval::kCraftedPacket;

// How a decoder sounds on speech after whatever it went through, against a
// fresh one: the SNR of frames 10 to 29 of the speech.
double recoveryDb(Decoder& d)
{
    constexpr int kSettle = 10, kFrames = 30;
    static const std::vector<FrameFields> speech = encodeAll(kv62eval::speechFixture().first(kFrames * kFrame));
    static const std::vector<Frame> fresh = [] {
        Decoder clean;
        std::vector<Frame> out;
        for (const auto& f : speech)
            out.push_back(decode(clean, &f));
        return out;
    }();
    double signal = 0.0, noise = 0.0;
    for (int k = 0; k < kFrames; ++k) {
        const Frame x = decode(d, &speech[k]);
        for (int n = 0; k >= kSettle && n < kFrame; ++n) {
            const double v = fresh[k][n], e = v - x[n];
            signal += v * v;
            noise += e * e;
        }
    }
    return noise == 0.0 ? 99.0 : 10.0 * std::log10(signal / noise);
}

TEST(Kv62Hostile, RepeatedCraftedFrameKeepsTheDecoderBoundedAndSpeechRecovers)
{
    const FrameFields crafted = kv62::readFrame(kCraftedPacket);
    Decoder d;
    for (int k = 0; k < 200; ++k) {
        decode(d, &crafted);
        ASSERT_LE(d.largestState(), kStateBound) << "after crafted frame " << k;
    }
    for (int k = 0; k < 50; ++k) {
        decode(d, nullptr);
        ASSERT_LE(d.largestState(), kStateBound) << "after lost frame " << k;
    }
    EXPECT_GT(recoveryDb(d), 20.0);
}

// A repeated frame of one tap entry, lag and variant: 32 x 7 x 3 patterns.
// The variants vary what the taps act on: spectra in the middle, at the top
// (whose repair respaces them) and packed at the bottom (a synthesis filter
// that float coefficients leave unstable), one pulse or six, and a second
// subframe's lag one above, equal to or two below the first's.
FrameFields repeatedPattern(int tap, int lag, int variant)
{
    FrameFields f;
    const uint8_t level[] = {3, 7, 0};
    f.lsf.fill(level[variant]);
    f.lsf[9] &= 3;
    if (variant == 2)
        f.lsf[8] = f.lsf[9] = 1;
    kv62::PulseCode pulses;
    pulses.gainIndex = kv62::kGainLevelCount - 1;
    for (int t = variant == 1 ? 0 : kv62::kTrackCount - 1; t < kv62::kTrackCount; ++t)
        pulses.digits[t] = kv62::pulseDigit(kv62::kSubframe - kv62::kTrackCount + t, +1);
    const uint32_t secondLag[] = {2, 3, 0};
    for (auto& sub : f.sub) {
        sub.tapIndex = static_cast<uint32_t>(tap);
        sub.pulseIndex = kv62::packPulseIndex(pulses);
    }
    f.sub[0].lagCode = static_cast<uint32_t>(lag - kv62::kMinLag);
    f.sub[1].lagCode = secondLag[variant];
    return f;
}

TEST(Kv62Hostile, SimpleRepeatedPatternsKeepTheDecoderBoundedAndSpeechRecovers)
{
    int unbounded = 0, unrecovered = 0, patterns = 0;
    for (int variant = 0; variant < 3; ++variant)
        for (int lag : {15, 16, 30, 59, 60, 90, 120})
            for (int tap = 0; tap < kv62::kPitchTapEntries; ++tap) {
                const FrameFields f = repeatedPattern(tap, lag, variant);
                Decoder d;
                float largest = 0.0f;
                for (int k = 0; k < 60; ++k) {
                    decode(d, &f);
                    largest = std::max(largest, d.largestState());
                }
                const double db = recoveryDb(d);
                const bool bounded = largest <= kStateBound, recovered = db > 20.0;
                unbounded += !bounded;
                unrecovered += !recovered;
                ++patterns;
                if ((!bounded || !recovered) && unbounded + unrecovered <= 5)
                    ADD_FAILURE() << "variant " << variant << " lag " << lag << " tap " << tap << ": state "
                                  << largest << ", speech after it " << db << " dB";
            }
    EXPECT_EQ(unbounded, 0) << "of " << patterns << " patterns";
    EXPECT_EQ(unrecovered, 0) << "of " << patterns << " patterns";
}

struct ContextCloser {
    void operator()(KV62Context* c) const { KV62_CodecClose(c); }
};

TEST(Kv62Hostile, EveryPacketKindBetweenCraftedFramesKeepsTheContextBounded)
{
    // The crafted frame's short form: header 00 and no parity fields.
    std::array<uint8_t, kv62::kShortFrameBytes> craftedShort{};
    kv62::writeShortFrame(kv62::readFrame(kCraftedPacket), craftedShort);
    const uint8_t erased[] = {KV62_ERASED_FRAME}, silence[] = {0x80, 0xFF}, digit[] = {0x6B}, invalid71[] = {0x71},
                  invalidC0[] = {0xC0};
    struct Kind {
        const char* what;
        const uint8_t* packet; // null: a lost frame without a packet
    };
    const Kind kinds[] = {{"erased", erased},      {"no packet", nullptr},       {"silence", silence},
                          {"DTMF", digit},         {"invalid 0x71", invalid71},  {"invalid 0xC0", invalidC0},
                          {"short form", craftedShort.data()}};
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        KV62Context* opened = nullptr;
        ASSERT_EQ(KV62_CodecOpen(&opened), KV62_OK);
        const std::unique_ptr<KV62Context, ContextCloser> c(opened);
        Frame out;
        uint8_t consumed;
        // One crafted frame to one, two or three of the other kind.
        for (int k = 0; k < 240; ++k) {
            KV62_SpeechDecode(c.get(), k % 4 == 0 ? kCraftedPacket.data() : kind.packet, out.data(), &consumed);
            ASSERT_LE(c->decoder.largestState(), kStateBound) << "packet " << k;
            ASSERT_LT(c->dtmf.counter(), 8000);
        }
        EXPECT_GT(recoveryDb(c->decoder), 20.0);
    }
}

TEST(Kv62Encoder, FullScaleInputsKeepItsStateBounded)
{
    // Periodic full-scale patterns of random samples, square waves and sparse
    // impulses, the inputs that drive the encoder's pitch loop hardest.
    uint32_t seed = 77;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int trial = 0; trial < 60; ++trial) {
        const int period = 15 + static_cast<int>(next() >> 26);
        std::vector<int16_t> pattern(static_cast<std::size_t>(period));
        for (auto& v : pattern) {
            const uint32_t r = next();
            const int16_t full = (r & 1) ? int16_t{32767} : int16_t{-32768};
            v = trial % 3 == 0 ? static_cast<int16_t>(r >> 16) : trial % 3 == 1 ? full : (r >> 29) == 0 ? full : 0;
        }
        Encoder e;
        Frame in;
        std::array<uint8_t, kv62::kLongFrameBytes> packet;
        for (int k = 0, at = 0; k < 100; ++k) {
            for (auto& v : in)
                v = pattern[static_cast<std::size_t>(at++ % period)];
            e.encodeFrame(in, packet);
            ASSERT_LE(e.largestState(), kStateBound) << "trial " << trial << " frame " << k;
        }
    }
}

// Frames whose filters float coefficients leave unstable (the crafted frame,
// and the patterns packed at the bottom of the spectrum), repeated: the
// filters whose outputs are held keep their memories within that bound, and
// the excitation within its own.
TEST(Kv62Hostile, RepeatedUnstableFramesKeepTheLimitedFiltersWithinTheirBound)
{
    std::vector<FrameFields> frames{kv62::readFrame(kCraftedPacket)};
    for (int tap = 0; tap < kv62::kPitchTapEntries; ++tap)
        for (int lag : {15, 60, 120})
            frames.push_back(repeatedPattern(tap, lag, 2));
    float largest = 0.0f, excitation = 0.0f;
    for (const FrameFields& f : frames) {
        Decoder d;
        for (int k = 0; k < 60; ++k) {
            decode(d, k % 10 == 9 ? nullptr : &f);
            largest = std::max(largest, d.largestLimitedMemory());
            for (float v : d.excitationHistory())
                excitation = std::max(excitation, std::abs(v));
        }
    }
    RecordProperty("largest_limited_memory", std::to_string(largest));
    EXPECT_LE(largest, kv62::kFilterLimit);
    EXPECT_LE(excitation, kv62::kExcitationLimit);
}

// Codebooks whose every entry grows what it predicts from (taps summing to
// 1.5 or 1.8), with the voiced input they fit: the excitation history is
// driven past its limit. The encoder's stays within it, and stays what the
// decoder of its packets holds, so the two go on predicting from one past.
TEST(Kv62Encoder, ExcitationHistoryStaysWithinItsLimitAndInStepWithTheDecoder)
{
    kv62::PitchTapCodebooks growing{};
    for (int i = 0; i < kv62::kPitchTapEntries; ++i) {
        growing.shortLags[static_cast<std::size_t>(i)] = kv62::pitchTapEntry(0.1, 1.3 + 0.01 * i, 0.1);
        growing.longLags[static_cast<std::size_t>(i)] = kv62::pitchTapEntry(0.2, 1.2 + 0.01 * i, 0.4);
    }
    float largest = 0.0f;
    for (const int period : {40, 80}) {
        Encoder e(growing);
        Decoder d(growing);
        Frame in;
        std::array<uint8_t, kv62::kLongFrameBytes> packet;
        for (int k = 0, at = 0; k < 80; ++k) {
            for (auto& v : in) {
                const int phase = at++ % period;
                v = static_cast<int16_t>(phase < 3 ? 32767 : phase < 6 ? -32768 : 0);
            }
            e.encodeFrame(in, packet);
            const FrameFields fields = kv62::readFrame(packet);
            decode(d, &fields);
            const auto ours = e.excitationHistory(), theirs = d.excitationHistory();
            for (int n = 0; n < kv62::kExcitationPast; ++n) {
                largest = std::max(largest, std::abs(ours[n]));
                ASSERT_LE(std::abs(ours[n]), kv62::kExcitationLimit) << "period " << period << " frame " << k;
                ASSERT_NEAR(ours[n], theirs[n], 1e-3f * std::max(1.0f, std::abs(theirs[n])))
                    << "period " << period << " frame " << k << " sample " << n;
            }
        }
    }
    RecordProperty("largest_excitation", std::to_string(largest));
    EXPECT_EQ(largest, kv62::kExcitationLimit) << "driven to the limit";
}

// The speech raised to full scale: nothing in the coder's fixed-point input
// stage or its output clamp may cost more than a fraction of a decibel of
// what the same speech gets at its own level.
TEST(Kv62RoundTrip, FullScaleSpeechKeepsItsQuality)
{
    const auto speech = kv62eval::speechFixture();
    int peak = 1;
    for (int16_t v : speech)
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    std::vector<int16_t> loud(speech.size());
    for (std::size_t i = 0; i < speech.size(); ++i)
        loud[i] = static_cast<int16_t>(std::clamp(std::lround(speech[i] * 32767.0 / peak), -32768L, 32767L));
    // The reference through the coder's fixed filters, worked out here in
    // doubles: the coder's own filter path would share a fault of its input
    // stage.
    const auto reference = [](const std::vector<int16_t>& x) {
        std::vector<int16_t> y(x.size());
        double dc = 0, previous = 0, in1 = 0, in2 = 0, out1 = 0, out2 = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            dc = std::floor((32511 * dc + 16383.0 * x[i] - 16383.0 * previous) / 32768);
            previous = x[i];
            const double w = 0.8613 * dc + 1.8126 * in1 - 0.8357 * in2;
            const double v = w - 2 * in1 + in2;
            in2 = in1;
            in1 = w;
            const double u = 0.8613 * v + 1.8126 * out1 - 0.8357 * out2;
            y[i] = static_cast<int16_t>(std::clamp(std::lround(2 * (u - 2 * out1 + out2)), -32768L, 32767L));
            out2 = out1;
            out1 = u;
        }
        return y;
    };
    // Over the whole signal, where the loudest passages weigh most.
    const auto snrDb = [&](const std::vector<int16_t>& x) {
        const auto want = reference(x), got = kv62eval::kv62RoundTrip(x);
        const int delay = kv62eval::measureQuality(want, got).delay;
        double signal = 0, noise = 0;
        for (std::size_t i = 0; i + static_cast<std::size_t>(delay) < got.size(); ++i) {
            const double v = want[i], e = v - got[i + static_cast<std::size_t>(delay)];
            signal += v * v;
            noise += e * e;
        }
        return 10 * std::log10(signal / std::max(noise, 1.0));
    };
    const double atItsLevel = snrDb(std::vector<int16_t>(speech.begin(), speech.end()));
    const double atFullScale = snrDb(loud);
    RecordProperty("full_scale_snr_db", std::to_string(atFullScale));
    std::printf("SNR %.2f dB at its level, %.2f dB at full scale (peak %d raised to 32767)\n", atItsLevel,
                atFullScale, peak);
    EXPECT_GT(atFullScale, atItsLevel - 0.3);
}

TEST(Kv62RoundTrip, SynthesisedSpeechComesBackRecognisablyClose)
{
    const auto speech = kv62eval::speechFixture();
    const auto decoded = kv62eval::kv62RoundTrip(speech);
    // The coder's fixed high-passes shift the phase of the low band, so its
    // coding noise shows against the original through those filters alone.
    const auto filtered = kv62eval::measureQuality(kv62eval::kv62FilterPath(speech), decoded);
    const auto plain = kv62eval::measureQuality(speech, decoded);
    RecordProperty("segmental_snr_db", std::to_string(filtered.segmentalSnrDb));
    RecordProperty("spectral_distortion_db", std::to_string(plain.spectralDistortionDb));
    std::printf("segmental SNR %.2f dB (against the filtered original), spectral distortion %.2f dB\n",
                filtered.segmentalSnrDb, plain.spectralDistortionDb);
    EXPECT_EQ(filtered.delay, 40); // the look-ahead of the analysis window
    EXPECT_GT(filtered.segmentalSnrDb, 7.0);
    EXPECT_LT(plain.spectralDistortionDb, 7.0);
}

} // namespace
