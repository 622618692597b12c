// The speech encoder: input filters, frame analysis, open-loop pitch with its
// tracker, closed-loop pitch taps, the six-track pulse search and the gains.
#include "encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "analysis.h"

namespace kv62 {

namespace {

// speech_ holds 160 old samples in front of the 120 new ones. The two subframes coded now start at
// 120 and 180, so samples 240 to 279 are look-ahead that this frame does not code. After the shift
// by 120 at the end of the frame, index 240 becomes 120 and coding resumes without a gap.
constexpr int kSpeechKept = 160;
constexpr int kWindowStart = 40;
constexpr int kFirstSubframe = 120;
constexpr float kAnalysisExpansion = 0.985f;
constexpr float kWeighting = 0.75f;

// Open-loop pitch on the residual decimated by 4.
constexpr int kDecimation = 4;
// Thirty past samples let the longest decimated lag read from the very start of the buffer.
// Decimated lags 3 to 30 stand for 12 to 120 at the full rate.
constexpr int kDecimatedPast = 30;
constexpr int kDecimatedSubframe = 15;
constexpr int kDecimatedMinLag = 3;
constexpr int kDecimatedMaxLag = 30;

constexpr int kImpulseLength = 15;

template <std::size_t N>
void shiftLeft(std::array<float, N>& a, int by)
{
    // The destination lies before the source, so a forward copy handles the overlap. The tail is
    // zeroed and waits for new samples.
    std::copy(a.begin() + by, a.end(), a.begin());
    std::fill(a.end() - by, a.end(), 0.0f);
}

} // namespace

void Encoder::encodeFrame(std::span<const int16_t, kFrame> samples, std::span<uint8_t, kLongFrameBytes> packet)
{
    if (tracker_.firstFrame) {
        tracker_.decimated.fill(0.0f);
        tracker_.firstFrame = false;
    }
    filterInput(samples);
    FrameFields fields;
    const Lsf current = analyseFrame(fields);
    for (int j = 0; j < 2; ++j)
        encodeSubframe(j, current, fields);
    // Both subframes interpolate from the previous frame's spectrum, and analyseFrame falls back
    // on it, so it may be replaced only after the loop.
    previousLsf_ = current;
    shiftLeft(speech_, kFrame);
    fields_ = fields;
    writeLongFrame(fields, packet);
}

float Encoder::largestState() const
{
    return largestMagnitude({speech_, residual_, excitation_, weightedSpeech_.past, weightedSynthesis_.past,
                             tracker_.filter, tracker_.decimated, std::span<const float>(&highPass_.w1, 1),
                             std::span<const float>(&highPass_.w2, 1)});
}

void Encoder::filterInput(std::span<const int16_t, kFrame> samples)
{
    // The DC remover scales by 16383/32768, so everything downstream works at about half the input
    // amplitude.
    for (int n = 0; n < kFrame; ++n)
        speech_[kSpeechKept + n] = highPass_.step(static_cast<float>(dcRemover_.step(samples[n])), 1.0f);
}

Lsf Encoder::analyseFrame(FrameFields& fields)
{
    const auto r = analysisAutocorrelation(std::span<const float, kWindowLength>(speech_.data() + kWindowStart, kWindowLength));
    const Lpc a = expandBandwidth(levinsonDurbin(r), kAnalysisExpansion);
    // Without ten roots on the grid the previous spectrum stands.
    const Lsf target = lpcToLsf(a).value_or(previousLsf_);
    fields.lsf = quantiseLsf(target);
    // Returns the spectrum rebuilt from the indices, not the target, so that the subframe filters
    // are derived from what the packet carries.
    return decodeLsf(fields.lsf);
}

void Encoder::encodeSubframe(int j, const Lsf& current, FrameFields& fields)
{
    SubframeFields& out = fields.sub[j];
    const Lpc a = lsfToLpc(interpolateLsf(previousLsf_, current, kLsfInterpolation[j]));
    // Both histories move before anything is written, so that the samples just before the current
    // subframe are the most recent ones and a lag is a plain negative offset.
    shiftLeft(residual_, kSubframe);
    shiftLeft(excitation_, kSubframe);

    float* res = residual_.data() + kResidualPast;
    const float* speech = speech_.data() + kFirstSubframe + j * kSubframe;
    // The residual comes from the input speech, with the filter's past read straight from speech_:
    // the first sample of subframe 0 reads indices 110 to 119. No separate filter memory is
    // needed.
    for (int n = 0; n < kSubframe; ++n) {
        double acc = speech[n];
        for (int k = 1; k <= kOrder; ++k)
            acc += static_cast<double>(a[k]) * speech[n - k];
        res[n] = static_cast<float>(acc);
    }

    // Runs for both subframes although only the first one searches the decimated signal; otherwise
    // the filter state and the history would have a hole.
    decimateResidual();
    int lag;
    if (j == 0) {
        lag = fullPitchSearch();
        out.lagCode = static_cast<uint32_t>(lag - kMinLag);
    } else {
        const int lag0 = static_cast<int>(fields.sub[0].lagCode) + kMinLag;
        lag = deltaPitchSearch(lag0);
        // The second lag is sent as an offset of -2 to +1 from the first, coded 0 to 3. With lag0
        // = 50, a lag of 51 gives code 3.
        out.lagCode = static_cast<uint32_t>(lag - lag0 + 2);
    }
    trackPitch(lag);

    // Target in the weighted domain: weighted speech less the ringing of the
    // weighted synthesis filter.
    const Lpc weighted = expandBandwidth(a, kWeighting);
    std::array<float, kSubframe> target{}, ringing{};
    synthesisFilter(weighted, std::span<const float>(res, kSubframe), target, weightedSpeech_);
    // The ringing is the filter's response to zero input. It runs on a copy, because the real
    // memory may advance only once the final excitation is known.
    FilterMemory ringingMemory = weightedSynthesis_;
    synthesisFilter(weighted, ringing, ringing, ringingMemory);
    for (int n = 0; n < kSubframe; ++n)
        target[n] -= ringing[n];

    float* exc = excitation_.data() + kExcitationPast;
    // A lag of 60 or less makes the tap search read into the current subframe, whose excitation
    // does not exist yet; the residual stands in for it there.
    std::copy(res, res + kSubframe, exc);
    const auto taps = searchPitchTaps(weighted, target.data(), lag, out.tapIndex);
    predictFromPitch(exc, lag, taps);

    out.pulseIndex = searchPulses(weighted, target.data(), exc);
    // Limiting comes before the memory update below, so the pitch history and the filter memory
    // both describe the same limited excitation.
    limitExcitation(exc);

    std::array<float, kSubframe> scratch{};
    // Only the memory matters here; the output is discarded. The next subframe's ringing starts
    // from this state.
    synthesisFilter(weighted, std::span<const float>(exc, kSubframe), scratch, weightedSynthesis_);
}

void Encoder::decimateResidual()
{
    const float* res = residual_.data() + kResidualPast;
    auto& w = tracker_.filter;
    for (int n = 0; n < kSubframe; ++n) {
        // Third-order recursive low-pass. The state advances on every sample, but the output is
        // formed only for n = 3, 7, ..., 59, which fills decimated entries 30 to 44. Its gain of
        // about 19 at zero frequency does no harm, since the search only compares correlations
        // with one another.
        const float v = res[n] + 2.2875f * w[0] - 1.956f * w[1] + 0.5959f * w[2];
        if (n % kDecimation == kDecimation - 1)
            tracker_.decimated[kDecimatedPast + n / kDecimation] = v + w[2] - 0.312f * (w[0] + w[1]);
        w = {v, w[0], w[1]};
    }
}

double Encoder::residualCorrelation(int lag) const
{
    const float* res = residual_.data() + kResidualPast;
    return dot(res, res - lag, kSubframe);
}

// First maximum of the full-rate correlation over from..to.
int Encoder::bestResidualLag(int from, int to, double& best) const
{
    // The first lag is scored before the loop, so from is returned for silence, for ties and for a
    // range that holds no further lag.
    int lag = from;
    best = residualCorrelation(from);
    for (int l = from + 1; l <= to; ++l) {
        const double c = residualCorrelation(l);
        if (c > best) {
            best = c;
            lag = l;
        }
    }
    return lag;
}

int Encoder::fullPitchSearch()
{
    const auto& d = tracker_.decimated;
    auto decimatedCorrelation = [&](int lag) {
        return dot(d.data() + kDecimatedPast, d.data() + kDecimatedPast - lag, kDecimatedSubframe);
    };
    auto bestDecimated = [&](int from, int to, double& best) {
        int lag = from;
        best = decimatedCorrelation(from);
        for (int l = from + 1; l <= to; ++l) {
            const double c = decimatedCorrelation(l);
            if (c > best) {
                best = c;
                lag = l;
            }
        }
        return lag;
    };

    double coarseBest;
    int coarse = bestDecimated(kDecimatedMinLag, kDecimatedMaxLag, coarseBest);
    const int tracked = tracker_.lag;
    // Near the tracked lag a slightly weaker peak beats a multiple of it.
    if (tracked != 0 && std::abs(tracked - kDecimation * coarse) >= 3) {
        const int from = std::max(kDecimatedMinLag, tracked / kDecimation - 2);
        const int to = std::min(kDecimatedMaxLag, from + 4);
        double nearBest;
        const int nearLag = bestDecimated(from, to, nearBest);
        if (coarse > to && nearBest > 0.825 * coarseBest)
            coarse = nearLag;
    }

    double best;
    // Refines the coarse lag to single samples: a coarse 10 tries 37 to 43, cut to the valid
    // range.
    int lag = bestResidualLag(std::max(kMinLag, kDecimation * coarse - 3),
                              std::min(kMaxLag, kDecimation * coarse + 3), best);
    if (tracked != 0) {
        const int from = std::max(kMinLag, tracked - 6);
        const int to = std::min(kMaxLag, tracked + 6);
        double windowBest;
        const int windowLag = bestResidualLag(from, to, windowBest);
        // The window around the tracked lag wins easily over a longer lag, at 62.5% of its
        // correlation, but must beat a shorter one outright. This again favours the period over
        // its multiples.
        if ((lag > to && windowBest > 0.625 * best) || (lag < from && windowBest > best))
            lag = windowLag;
    }
    return lag;
}

int Encoder::deltaPitchSearch(int lag0)
{
    double best;
    // These bounds keep the offset within the four codes that encodeSubframe can send.
    return bestResidualLag(std::max(kMinLag, lag0 - 2), std::min(kMaxLag, lag0 + 1), best);
}

void Encoder::trackPitch(int lag)
{
    const float* res = residual_.data() + kResidualPast;
    const double energy = dot(res - lag, res - lag, kSubframe);
    // The gain is that of the best one-tap predictor, held to 0..1. A silent past would divide by
    // zero and counts as unvoiced.
    const double gain = energy == 0.0 ? 0.0 : std::clamp(residualCorrelation(lag) / energy, 0.0, 1.0);
    if (gain > 0.4) {
        tracker_.lag = lag;
        tracker_.gain = static_cast<float>(gain);
    } else {
        // The tracked lag survives short unvoiced stretches. From a gain of 1.0, four weak
        // subframes leave 0.316 and the fifth gives 0.237, which drops the lag.
        tracker_.gain *= 0.75f;
        if (tracker_.gain < 0.3f)
            tracker_.lag = 0;
    }
    auto& d = tracker_.decimated;
    // Must follow the pitch search, which needs the unshifted layout. The last 15 entries stay
    // stale until decimateResidual overwrites them.
    std::copy(d.begin() + kDecimatedSubframe, d.end(), d.begin());
}

std::array<float, 3> Encoder::searchPitchTaps(const Lpc& weighted, const float* target, int lag, uint32_t& index)
{
    // Contributions of the lags L + 1, L and L - 1 through the weighted
    // synthesis filter, from one 62-sample run.
    const float* exc = excitation_.data() + kExcitationPast;
    std::array<float, kSubframe + 2> y{};
    FilterMemory zero;
    synthesisFilter(weighted, std::span<const float>(exc - lag - 1, y.size()), y, zero);
    // The three contributions are overlapping views of one run: y0 belongs to lag L - 1, y1 to L
    // and y2 to L + 1. For a lag of 40, y[0] comes from exc[-41] and y0[0] from exc[-39].
    const float* y0 = y.data() + 2;
    const float* y1 = y.data() + 1;
    const float* y2 = y.data();
    TapSearchSample sample{lag,
                           {dot(target, y0, kSubframe), dot(target, y1, kSubframe), dot(target, y2, kSubframe),
                            dot(y0, y1, kSubframe), dot(y1, y2, kSubframe), dot(y0, y2, kSubframe),
                            dot(y0, y0, kSubframe), dot(y1, y1, kSubframe), dot(y2, y2, kSubframe)},
                           dot(target, target, kSubframe)};
    if (observer_)
        observer_->observe(sample);

    const PitchTapTable& table = pitchTapTable(*books_, lag);
    double best = 0.0;
    // The nine table columns must keep the order of the correlations above, as the score is their
    // plain inner product. The target energy is the same for all entries and is left out.
    for (int i = 0; i < kPitchTapEntries; ++i) {
        double score = 0.0;
        for (int k = 0; k < 9; ++k)
            score += table[i][k] * sample.correlations[k];
        // Entry 0 is taken unconditionally, so index is set even if every score is negative; on
        // ties the lower index stays.
        if (i == 0 || score > best) {
            best = score;
            index = static_cast<uint32_t>(i);
        }
    }
    return pitchTaps(table[index]);
}

uint32_t Encoder::searchPulses(const Lpc& weighted, const float* target, float* exc)
{
    // Target in the excitation domain, less the pitch excitation.
    std::array<float, kSubframe> t{};
    FilterMemory zero;
    // Inverse filtering undoes the weighted synthesis, both from zero state, so the pitch
    // excitation can be subtracted directly.
    analysisFilter(weighted, std::span<const float>(target, kSubframe), t, zero);
    for (int n = 0; n < kSubframe; ++n)
        t[n] -= exc[n];

    std::array<float, kImpulseLength> h{};
    h[0] = 1.0f;
    FilterMemory impulseMemory;
    synthesisFilter(weighted, h, h, impulseMemory);
    std::array<double, kImpulseLength> phi{};
    // The correlation depends on distance alone: a pulse near the end of the subframe is treated
    // as if its whole 15-sample response fitted in.
    for (int k = 0; k < kImpulseLength; ++k)
        phi[k] = dot(h.data(), h.data() + k, kImpulseLength - k);
    auto phiAt = [&](int distance) { return distance < kImpulseLength ? phi[distance] : 0.0; };

    std::array<double, kSubframe> d{};
    // d[n] is the correlation of the filtered target with a pulse response at n. Distances beyond
    // 14 contribute nothing, so n = 30 sums m from 16 to 44.
    for (int n = 0; n < kSubframe; ++n)
        for (int m = std::max(0, n - (kImpulseLength - 1)); m <= std::min(kSubframe - 1, n + kImpulseLength - 1); ++m)
            d[n] += t[m] * phi[std::abs(m - n)];

    // Greedy search, one pulse per track: the first at the strongest
    // position, then whichever addition scores best while it does not lose.
    struct Placed {
        int position;
        int sign;
    };
    std::array<Placed, kTrackCount> placed{};
    std::array<bool, kTrackCount> trackUsed{};
    int count = 0;
    int first = 0;
    for (int n = 1; n < kSubframe; ++n)
        if (std::abs(d[n]) >= std::abs(d[first]))
            first = n;
    // The first sign is provisionally positive even where d is negative. The score squares c, so
    // only relative signs matter until the flip at the end.
    placed[count++] = {first, +1};
    trackUsed[first % kTrackCount] = true;
    double c = d[first];
    double e = phi[0];

    for (int round = 1; round < kTrackCount; ++round) {
        // Starting from the present score ends the search once no addition keeps up. With c = 4, e
        // = 1 and an uncorrelated pulse of phi[0] = 1, d = 2 gives 36/2 = 18 against 16 and is
        // taken; d = 1 gives 12.5 and is not.
        double bestScore = c * c / e;
        int bestPosition = -1, bestSign = 0;
        double bestC = 0.0, bestE = 0.0;
        for (int p = 0; p < kSubframe; ++p) {
            if (trackUsed[p % kTrackCount])
                continue;
            double cross = 0.0;
            for (int i = 0; i < count; ++i)
                cross += placed[i].sign * phiAt(std::abs(p - placed[i].position));
            for (int sign : {+1, -1}) {
                const double c2 = c + sign * d[p];
                const double e2 = e + phi[0] + 2.0 * sign * cross;
                if (!(e2 > 0.0))
                    continue;
                const double score = c2 * c2 / e2;
                if (score >= bestScore) {
                    bestScore = score;
                    bestPosition = p;
                    bestSign = sign;
                    bestC = c2;
                    bestE = e2;
                }
            }
        }
        if (bestPosition < 0)
            break;
        placed[count++] = {bestPosition, bestSign};
        trackUsed[bestPosition % kTrackCount] = true;
        c = bestC;
        e = bestE;
    }

    PulseCode code;
    const double optimal = std::abs(c) / e;
    const auto& thresholds = gainThresholds();
    code.gainIndex = static_cast<int>(std::count_if(thresholds.begin(), thresholds.end(),
                                                    [&](float th) { return optimal > th; }));
    // The error changes by g*g*e - 2*g*|c|, which is positive once g exceeds twice the optimal
    // gain. For c = 3 and e = 2, a level of 4 adds 8 and is dropped, while 2 removes 4.
    const double g = kGainLevels[code.gainIndex];
    // Pulses at this amplitude would only add error: send none.
    if (g * (g * e - 2.0 * std::abs(c)) > 0.0)
        return packPulseIndex(code);
    const int flip = c < 0.0 ? -1 : 1;
    for (int i = 0; i < count; ++i) {
        const int sign = placed[i].sign * flip;
        // Each track was used at most once, so no digit overwrites another.
        code.digits[placed[i].position % kTrackCount] = pulseDigit(placed[i].position, sign);
        exc[placed[i].position] += static_cast<float>(sign * g);
    }
    return packPulseIndex(code);
}

} // namespace kv62
