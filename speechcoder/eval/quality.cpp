// Quality measures (segmental SNR and spectral-envelope distortion after delay
// alignment), the coder round trip and the coder's fixed filter path.
#include "quality.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

#include "kv62p32.h"
#include "lpc.h"

namespace kv62eval {

namespace {

// Compares a coded signal with its original, and produces signals for such comparisons.
// measureQuality first finds the delay with the strongest correlation, then scores the aligned
// signals twice, by the noise in short segments and by the distance between spectral envelopes,
// leaving quiet stretches of the original out of both. kv62RoundTrip runs a signal through the
// encoder and decoder, while kv62FilterPath applies just the fixed filters, so that their loss can
// be told apart from that of coding.
constexpr int kSegment = 120;
constexpr int kEnvelopeFrame = 240;
constexpr int kEnvelopeOrder = 10;
constexpr int kEnvelopeBins = 129;
constexpr double kActiveBelowPeakDb = 40.0;

double energy(std::span<const int16_t> x, std::size_t from, std::size_t n)
{
    double e = 0.0;
    for (std::size_t i = from; i < from + n; ++i)
        e += static_cast<double>(x[i]) * x[i];
    return e;
}

// Correlates the overlapping samples without normalising, and ties keep the smaller delay. From d
// = b.size() on there is no overlap and each sum is 0, so the strict comparison cannot pick a
// delay beyond b.size(); measureQuality needs that for its subspan.
int bestDelay(std::span<const int16_t> a, std::span<const int16_t> b, int maxDelay)
{
    int best = 0;
    double bestCorrelation = -1e300;
    for (int d = 0; d <= maxDelay; ++d) {
        double c = 0.0;
        for (std::size_t i = 0; i + d < b.size() && i < a.size(); ++i)
            c += static_cast<double>(a[i]) * b[i + d];
        if (c > bestCorrelation) {
            bestCorrelation = c;
            best = d;
        }
    }
    return best;
}

// Spectral envelope in dB of one Hann-windowed frame: the gain over A(z) of
// an order-10 autocorrelation fit, on 129 bins from 0 to 4 kHz.
std::array<double, kEnvelopeBins> envelopeDb(std::span<const int16_t> x)
{
    std::array<double, kEnvelopeFrame> w{};
    for (int n = 0; n < kEnvelopeFrame; ++n)
        w[n] = x[n] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * (n + 0.5) / kEnvelopeFrame));
    std::array<double, kEnvelopeOrder + 1> r{};
    for (int k = 0; k <= kEnvelopeOrder; ++k)
        for (int n = k; n < kEnvelopeFrame; ++n)
            r[k] += w[n] * w[n - k];
    // The added 1.0 keeps the error above zero for a silent frame, which then comes out as a flat
    // 0 dB envelope; the factor 1.0001 acts as a faint white-noise floor that steadies the fit.
    r[0] = r[0] * (1.0 + 1e-4) + 1.0;
    std::array<double, kEnvelopeOrder + 1> a{1.0};
    double error = r[0];
    for (int i = 1; i <= kEnvelopeOrder; ++i) {
        double acc = r[i];
        for (int j = 1; j < i; ++j)
            acc += a[j] * r[i - j];
        const double k = -acc / error;
        // The update of a[j] needs the old a[i - j], which the same loop may already have
        // overwritten, hence the copy.
        const auto before = a;
        for (int j = 1; j < i; ++j)
            a[j] = before[j] + k * before[i - j];
        a[i] = k;
        error *= 1.0 - k * k;
    }
    std::array<double, kEnvelopeBins> out{};
    for (int b = 0; b < kEnvelopeBins; ++b) {
        std::complex<double> sum = 0.0;
        for (int k = 0; k <= kEnvelopeOrder; ++k)
            sum += a[k] * std::polar(1.0, -std::numbers::pi * b * k / (kEnvelopeBins - 1));
        out[b] = 10.0 * std::log10(error / std::norm(sum));
    }
    return out;
}

} // namespace

Quality measureQuality(std::span<const int16_t> original, std::span<const int16_t> coded, int maxDelay)
{
    Quality q{0.0, 0.0, bestDelay(original, coded, maxDelay)};
    const std::size_t n = std::min(original.size(), coded.size() - std::min<std::size_t>(coded.size(), q.delay));
    const auto aligned = coded.subspan(static_cast<std::size_t>(q.delay));

    double peak = 0.0;
    for (std::size_t at = 0; at + kSegment <= n; at += kSegment)
        peak = std::max(peak, energy(original, at, kSegment));
    // 40 dB below the loudest segment is 1/10000 of its energy. For an all-zero original the floor
    // is 0, and as the tests below also skip energies equal to it, no segment counts and both
    // measures stay 0.
    const double floor = peak * std::pow(10.0, -kActiveBelowPeakDb / 10.0);

    double snrSum = 0.0;
    int segments = 0;
    for (std::size_t at = 0; at + kSegment <= n; at += kSegment) {
        const double signal = energy(original, at, kSegment);
        if (signal <= floor)
            continue;
        double noise = 0.0;
        for (std::size_t i = at; i < at + kSegment; ++i) {
            const double d = static_cast<double>(original[i]) - aligned[i];
            noise += d * d;
        }
        // Identical samples would divide by zero, so they score the 35 dB ceiling directly. The
        // clamp keeps a single near-perfect or ruined segment from dominating the mean.
        const double snr = noise == 0.0 ? 35.0 : 10.0 * std::log10(signal / noise);
        snrSum += std::clamp(snr, -10.0, 35.0);
        ++segments;
    }
    q.segmentalSnrDb = segments ? snrSum / segments : 0.0;

    // Bins are 4000 / 128 = 31.25 Hz apart, so 125 Hz is bin 4 and 3500 Hz is bin 112, both
    // exactly, and each mean runs over 109 bins.
    const int lowBin = 125 * (kEnvelopeBins - 1) / 4000, highBin = 3500 * (kEnvelopeBins - 1) / 4000;
    double sdSum = 0.0;
    int frames = 0;
    for (std::size_t at = 0; at + kEnvelopeFrame <= n; at += kSegment) {
        // The floor is an energy over 120 samples, so it is doubled for a frame of 240. Frames
        // advance by 120 and so overlap by half.
        if (energy(original, at, kEnvelopeFrame) <= floor * kEnvelopeFrame / kSegment)
            continue;
        const auto a = envelopeDb(original.subspan(at, kEnvelopeFrame));
        const auto b = envelopeDb(aligned.subspan(at, kEnvelopeFrame));
        double sum = 0.0;
        for (int k = lowBin; k <= highBin; ++k)
            sum += (a[k] - b[k]) * (a[k] - b[k]);
        sdSum += std::sqrt(sum / (highBin - lowBin + 1));
        ++frames;
    }
    q.spectralDistortionDb = frames ? sdSum / frames : 0.0;
    return q;
}

std::vector<int16_t> kv62RoundTrip(std::span<const int16_t> original)
{
    KV62Context* encoder = nullptr;
    KV62Context* decoder = nullptr;
    KV62_CodecOpen(&encoder);
    KV62_CodecOpen(&decoder);
    std::vector<int16_t> out;
    uint8_t packet[KV62_MAX_PACKET_BYTES];
    int16_t frame[KV62_FRAME_SAMPLES];
    for (std::size_t at = 0; at + KV62_FRAME_SAMPLES <= original.size(); at += KV62_FRAME_SAMPLES) {
        uint8_t length = 0, consumed = 0;
        KV62_SpeechEncode(encoder, original.data() + at, packet, &length);
        KV62_SpeechDecode(decoder, packet, frame, &consumed);
        out.insert(out.end(), frame, frame + KV62_FRAME_SAMPLES);
    }
    KV62_CodecClose(encoder);
    KV62_CodecClose(decoder);
    return out;
}

std::vector<int16_t> kv62FilterPath(std::span<const int16_t> original)
{
    kv62::DcRemover dc;
    kv62::HighPass input, output;
    std::vector<int16_t> out(original.size());
    for (std::size_t i = 0; i < original.size(); ++i) {
        // The DC remover halves the signal, and the gain of 2 in the last stage restores its
        // level. Clamping before rounding keeps the cast within 16 bits.
        const float v = output.step(input.step(static_cast<float>(dc.step(original[i])), 1.0f), 2.0f);
        out[i] = static_cast<int16_t>(std::lround(std::clamp(v, -32768.0f, 32767.0f)));
    }
    return out;
}

} // namespace kv62eval
