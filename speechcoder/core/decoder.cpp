// The speech decoder with its pitch and formant postfilters, concealment of
// erased frames, and the DTMF tone generator.
#include "decoder.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace kv62 {

namespace {

constexpr float kNumeratorExpansion = 0.6f;
constexpr float kDenominatorExpansion = 0.75f;
constexpr float kOutputGain = 2.0f; // undoes the encoder's halving
constexpr float kConcealmentRise = 0.4f;
constexpr float kConcealmentFall = 0.1f;
constexpr double kHalfPiPer8000 = 0.00039269875; // pi / 8000 as the tones have always used it
constexpr int kDtmfWrap = 8000;

// Search range of a postfilter lag around a centre.
struct LagRange {
    int from;
    int to;
};

LagRange postfilterRange(int centre)
{
    if (centre + 3 > kMaxLag)
        return {kMaxLag - 6, kMaxLag};
    const int from = std::max(centre - 3, kMinLag);
    return {from, from + 6};
}

// Rounds to nearest even as nearbyint does in the default rounding mode,
// without a call per sample.
int16_t toSample(float v)
{
    const float clamped = std::clamp(v, -32768.0f, 32767.0f);
#if defined(__SSE__) || defined(_M_X64)
    return static_cast<int16_t>(_mm_cvtss_si32(_mm_set_ss(clamped)));
#else
    return static_cast<int16_t>(std::nearbyint(clamped));
#endif
}

} // namespace

void Decoder::decodeFrame(const FrameFields* fields, std::span<int16_t, kFrame> out)
{
    const Lsf current = fields ? decodeLsf(fields->lsf) : previousLsf_;
    if (fields)
        savedTaps_ = {};
    // Subframe 1's synthesis filter never waits for subframe 0's formant
    // postfilter, so it runs side by side with that postfilter's trial.
    std::array<float, kSubframe> s0, s1, trial;
    const Lpc a0 = excite(0, current, fields, s0);
    synthesisFilter(a0, s0, s0, synthesis_, kFilterLimit);
    const Lpc a1 = excite(1, current, fields, s1);
    const FormantInput f0 = formantInput(a0, s0);
    FilterMemory trialMemory = postDenominator_;
    synthesisFilterPair({f0.denominator, f0.r, trial, trialMemory, kFilterLimit},
                        {a1, s1, s1, synthesis_, kFilterLimit});
    formantOutput(f0, trial, s0);
    emit(s0, out.first<kSubframe>());

    const FormantInput f1 = formantInput(a1, s1);
    trialMemory = postDenominator_;
    synthesisFilter(f1.denominator, f1.r, trial, trialMemory, kFilterLimit);
    formantOutput(f1, trial, s1);
    emit(s1, out.last<kSubframe>());
    previousLsf_ = current;
}

float Decoder::largestState() const
{
    return largestMagnitude({excitation_, synthesis_.past, postNumerator_.past, postDenominator_.past,
                             std::span<const float>(&tiltPrevious_, 1), std::span<const float>(&highPass_.w1, 1),
                             std::span<const float>(&highPass_.w2, 1)});
}

float Decoder::largestLimitedMemory() const
{
    return largestMagnitude({synthesis_.past, postDenominator_.past});
}

Lpc Decoder::excite(int j, const Lsf& current, const FrameFields* fields, std::span<float, kSubframe> s)
{
    int lag = lastLag_;
    std::array<float, 3> taps = savedTaps_;
    if (fields) {
        const SubframeFields& f = fields->sub[j];
        lag = j == 0 ? static_cast<int>(f.lagCode) + kMinLag : lastLag_ + static_cast<int>(f.lagCode) - 2;
        lag = std::min(lag, kMaxLag);
        taps = pitchTaps(pitchTapTable(*books_, lag)[f.tapIndex]);
        for (int i = 0; i < 3; ++i)
            savedTaps_[i] += 0.5f * taps[i];
    }
    lastLag_ = lag;

    const Lpc a = lsfToLpc(interpolateLsf(previousLsf_, current, kLsfInterpolation[j]));

    float* exc = excitation_.data() + kExcitationPast;
    predictFromPitch(exc, lag, taps);

    if (fields) {
        const PulseCode code = unpackPulseIndex(fields->sub[j].pulseIndex);
        const float amplitude = kGainLevels[code.gainIndex];
        for (int t = 0; t < kTrackCount; ++t)
            if (const auto pulse = pulseOfDigit(t, code.digits[t]))
                exc[pulse->position] += static_cast<float>(pulse->sign) * amplitude;
        concealmentGain_ = std::min(1.0f, concealmentGain_ + kConcealmentRise);
    } else {
        for (int n = 0; n < kSubframe; ++n)
            exc[n] *= concealmentGain_;
        concealmentGain_ = std::max(0.0f, concealmentGain_ - kConcealmentFall);
    }

    limitExcitation(exc);

    pitchPostfilter(lag, s.data());
    std::copy(excitation_.begin() + kSubframe, excitation_.end(), excitation_.begin());
    std::fill(excitation_.end() - kSubframe, excitation_.end(), 0.0f);
    return a;
}

void Decoder::emit(std::span<const float, kSubframe> s, std::span<int16_t, kSubframe> out)
{
    for (int n = 0; n < kSubframe; ++n)
        out[n] = toSample(highPass_.step(s[n], kOutputGain));
}

namespace {

// The lags a search tries, and one more so that the sums fill whole vectors.
constexpr int kLagsPerSearch = 7;
constexpr int kLagSlots = 8;
static_assert(kExcitationPast >= kMaxLag + kLagSlots - kLagsPerSearch);

// The excitation from the subframe's last sample back to kExcitationPast
// before it, in double and in reverse, so that the terms of consecutive
// lags lie side by side.
struct ReversedExcitation {
    std::array<double, kExcitationPast + kSubframe> values;
    explicit ReversedExcitation(const float* e)
    {
        for (int t = 0; t < kExcitationPast + kSubframe; ++t)
            values[t] = e[kSubframe - 1 - t];
    }
    // e[n - lag]
    const double* delayed(int n, int lag) const { return values.data() + (kSubframe - 1 - n + lag); }
};

// Correlations of the subframe with its past at each lag of a range, all in
// one pass: the sums are independent, so they run side by side, and each adds
// its terms in the order dot() does, so each equals dot()'s value.
std::array<double, kLagSlots> correlations(const float* e, const ReversedExcitation& r, int from)
{
    std::array<double, kLagSlots> c{};
    for (int n = 0; n < kSubframe; ++n) {
        const double x = e[n];
        const double* past = r.delayed(n, from);
        for (int j = 0; j < kLagSlots; ++j)
            c[j] += x * past[j];
    }
    return c;
}

} // namespace

void Decoder::pitchPostfilter(int lag, float* u) const
{
    const float* e = excitation_.data() + kExcitationPast;
    const ReversedExcitation reversed(e);
    // Best lag of positive correlation around a centre, with its gain; a gain
    // of 0 when no correlation there is positive.
    auto search = [&](int centre, int& best) {
        const LagRange range = postfilterRange(centre);
        const auto c = correlations(e, reversed, range.from);
        double bestCorrelation = 0.0;
        best = 0;
        for (int j = 0; j < kLagsPerSearch; ++j) {
            if (c[j] > bestCorrelation) {
                bestCorrelation = c[j];
                best = range.from + j;
            }
        }
        if (best == 0)
            return 0.0;
        const double energy = dot(e - best, e - best, kSubframe);
        const double gain = energy == 0.0 ? 0.0 : bestCorrelation / energy;
        return gain < 0.4 ? 0.0 : gain;
    };
    int m1, m2;
    double g1 = search(lag, m1);
    double g2 = search(2 * lag, m2);
    if (!(g1 + g2 > 0.0)) {
        std::copy(e, e + kSubframe, u);
        return;
    }
    g1 = 0.5 * std::min(g1, 1.0);
    g2 = 0.5 * std::min(g2, 1.0);
    double energyU = 0.0, energyE = 0.0;
    for (int n = 0; n < kSubframe; ++n) {
        double v = e[n];
        if (g1 > 0.0)
            v += g1 * e[n - m1];
        if (g2 > 0.0)
            v += g2 * e[n - m2];
        u[n] = static_cast<float>(v);
        // dot(u, u) and dot(e, e) side by side, each in its own order
        energyU += static_cast<double>(u[n]) * u[n];
        energyE += static_cast<double>(e[n]) * e[n];
    }
    if (energyU != 0.0) {
        const float scale = static_cast<float>(std::sqrt(energyE / energyU));
        for (int n = 0; n < kSubframe; ++n)
            u[n] *= scale;
    }
}

Decoder::FormantInput Decoder::formantInput(const Lpc& a, std::span<const float, kSubframe> s)
{
    const Lpc numerator = expandBandwidth(a, kNumeratorExpansion);
    FormantInput f{expandBandwidth(a, kDenominatorExpansion), {}};
    analysisFilter(numerator, s, f.r, postNumerator_);

    const float mu = dot(s.data() + 2, s.data() + 3, kSubframe - 3) >= 0.0 ? 0.25f : -0.25f;
    float previous = tiltPrevious_;
    for (float& v : f.r) {
        const float raw = v;
        v = raw - mu * previous;
        previous = raw;
    }
    tiltPrevious_ = previous;
    return f;
}

void Decoder::formantOutput(const FormantInput& f, std::span<const float, kSubframe> trial,
                            std::span<float, kSubframe> s)
{
    double sumS = 0.0, sumY = 0.0;
    for (int n = 0; n < kSubframe; ++n) {
        sumS += std::abs(s[n]);
        sumY += std::abs(trial[n]);
    }
    const float gain = sumY == 0.0 ? 1.0f : static_cast<float>(sumS / sumY);
    std::array<float, kSubframe> r = f.r;
    for (float& v : r)
        v *= gain;
    synthesisFilter(f.denominator, r, s, postDenominator_, kFilterLimit);
}

void DtmfGenerator::render(int digit, std::span<int16_t, kFrame> out)
{
    const DtmfTones tones = kDtmfTones[static_cast<std::size_t>(digit) & 15];
    for (int i = 0; i < kFrame; ++i) {
        const double n = counter_ + i;
        const double v = 8000.0 * (std::cos(2.0 * kHalfPiPer8000 * tones.low * n) +
                                   std::cos(2.0 * kHalfPiPer8000 * tones.high * n));
        out[i] = static_cast<int16_t>(std::nearbyint(v));
    }
    counter_ = (counter_ + kFrame) % kDtmfWrap;
}

} // namespace kv62
