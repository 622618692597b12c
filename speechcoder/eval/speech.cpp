// Deterministic speech-like test signals.
#include "speech.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace kv62eval {

// Builds a repeatable voiced signal without random numbers: a pulse train drives three resonators
// in series, whose frequencies switch from vowel to vowel. synthesiseVowels sums the pitch from
// vowelPitch into a phase, so a caller can ask vowelPitch for the pitch behind any sample. At 120
// Hz and a glide of 0.15 the pitch sways between 102 and 138 Hz.
double vowelPitch(int sample, double pitchHz, double glide)
{
    return pitchHz * (1.0 + glide * std::sin(2 * std::numbers::pi * 0.7 * sample / 8000.0));
}

std::vector<int16_t> synthesiseVowels(int samples, double pitchHz, double glide)
{
    // Formants of a few vowels, each held for 0.3 s.
    constexpr std::array<std::array<double, 3>, 4> kVowels = {
        {{730, 1090, 2440}, {270, 2290, 3010}, {530, 1840, 2480}, {300, 870, 2240}}};
    constexpr double kRate = 8000.0, kBandwidth = 90.0, kPeak = 16000.0;
    std::vector<double> v(static_cast<std::size_t>(samples));
    std::array<std::array<double, 2>, 3> state{};
    double phase = 0.0, peak = 0.0;
    for (int n = 0; n < samples; ++n) {
        const double t = n / kRate;
        phase += vowelPitch(n, pitchHz, glide) / kRate;
        double x = 0.0;
        // The phase counts pitch periods. Keeping the remainder instead of resetting to 0 stops
        // the rounding of pulses to whole samples from adding up to a pitch error.
        if (phase >= 1.0) {
            phase -= 1.0;
            x = 1.0;
        }
        const auto& formants = kVowels[static_cast<std::size_t>(t / 0.3) % kVowels.size()];
        for (int k = 0; k < 3; ++k) {
            const double r = std::exp(-std::numbers::pi * kBandwidth / kRate);
            const double c = 2 * r * std::cos(2 * std::numbers::pi * formants[k] / kRate);
            const double y = x + c * state[k][0] - r * r * state[k][1];
            state[k][1] = state[k][0];
            state[k][0] = y;
            x = y;
        }
        v[n] = x;
        peak = std::max(peak, std::abs(x));
    }
    // Scaling needs the peak of the whole signal, hence a second pass; the loudest sample comes
    // out at 16000 in magnitude.
    std::vector<int16_t> out(v.size());
    for (std::size_t n = 0; n < v.size(); ++n)
        out[n] = static_cast<int16_t>(std::lround(v[n] * kPeak / peak));
    return out;
}

} // namespace kv62eval
