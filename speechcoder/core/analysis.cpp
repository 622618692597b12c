// Frame analysis of the encoder: autocorrelation, Levinson-Durbin, the
// line-spectral-frequency root search and the frequency quantiser.
#include "analysis.h"

#include <cmath>

namespace kv62 {

namespace {

constexpr double kWhiteNoiseCorrection = 1.0009765625;
constexpr int kCoarseStep = 4;
constexpr double kBig = 1e30;

// Sum and difference polynomials with their trivial roots removed, middle
// coefficient halved: f(x) = c0 T5(x) + c1 T4(x) + ... + c4 T1(x) + c5.
using HalfPolynomial = std::array<double, 6>;

double chebyshev(const HalfPolynomial& c, double x)
{
    double tPrev = 1.0, t = x;
    double sum = c[5] + c[4] * x;
    for (int n = 2; n <= 5; ++n) {
        const double next = 2.0 * x * t - tPrev;
        tPrev = t;
        t = next;
        sum += c[5 - n] * t;
    }
    return sum;
}

} // namespace

Autocorrelation analysisAutocorrelation(std::span<const float, kWindowLength> speech)
{
    const auto& window = analysisWindow();
    std::array<float, kWindowLength> x{};
    for (int n = 0; n < kWindowLength; ++n)
        x[n] = speech[n] * window[n];
    Autocorrelation r{};
    for (int k = 0; k <= kOrder; ++k)
        r[k] = dot(x.data() + k, x.data(), kWindowLength - k);
    r[0] *= kWhiteNoiseCorrection;
    for (int k = 1; k <= kOrder; ++k)
        r[k] *= kLagWindow[k - 1];
    return r;
}

Lpc levinsonDurbin(const Autocorrelation& r)
{
    if (!(r[0] > 0.0))
        return kFlatLpc;
    std::array<double, kOrder + 1> a{1.0};
    double error = r[0];
    for (int i = 1; i <= kOrder; ++i) {
        double acc = r[i];
        for (int j = 1; j < i; ++j)
            acc += a[j] * r[i - j];
        const double k = -acc / error;
        const auto before = a;
        for (int j = 1; j < i; ++j)
            a[j] = before[j] + k * before[i - j];
        a[i] = k;
        error *= 1.0 - k * k;
        if (!(error > 0.0))
            return kFlatLpc;
    }
    Lpc out{};
    for (int k = 0; k <= kOrder; ++k)
        out[k] = static_cast<float>(a[k]);
    return out;
}

std::optional<Lsf> lpcToLsf(const Lpc& a)
{
    HalfPolynomial p{}, q{};
    p[0] = q[0] = 1.0;
    for (int k = 1; k <= 5; ++k) {
        p[k] = a[k] + a[kOrder + 1 - k] - p[k - 1];
        q[k] = a[k] - a[kOrder + 1 - k] + q[k - 1];
    }
    p[5] *= 0.5;
    q[5] *= 0.5;
    const HalfPolynomial* polys[2] = {&p, &q};
    const auto& grid = lsfCosineGrid();

    // The roots interlace, lowest on p: search p and q in turn, each resuming
    // at the coarse point where the other found its root.
    Lsf f{};
    double last[2] = {kBig, kBig};
    int found = 0, which = 0, k = 0;
    while (found < kOrder) {
        const HalfPolynomial& poly = *polys[which];
        auto at = [&](int point) { return chebyshev(poly, grid[point]); };
        const bool wasPositive = last[which] > 0.0;
        auto changed = [&](double v) { return wasPositive ? v <= 0.0 : v >= 0.0; };
        const double v = at(k);
        if (!changed(v)) {
            last[which] = v;
            k += kCoarseStep;
            if (k >= kLsfGridPoints)
                break;
            continue;
        }
        int lo = k, hi = k;
        if (k > 0) {
            // Halve the coarse step twice to a change within one grid point.
            const int mid = k - 2;
            if (changed(at(mid))) {
                lo = k - 4;
                hi = mid;
            } else {
                lo = mid;
            }
            if (changed(at(lo + 1)))
                hi = lo + 1;
            else
                lo = lo + 1;
        }
        const int point = std::abs(at(hi)) < std::abs(at(lo)) ? hi : lo;
        float freq = static_cast<float>(point) * kLsfGridStep;
        // A root of the other polynomial inside the same coarse step can land
        // below the one just found; keep the order.
        if (found > 0 && freq < f[found - 1])
            freq = f[found - 1];
        f[found++] = freq;
        last[which] = wasPositive ? -kBig : kBig;
        which ^= 1;
    }
    if (found < kOrder)
        return std::nullopt;
    return f;
}

std::array<uint8_t, kLsfSections> quantiseLsf(const Lsf& f)
{
    std::array<uint8_t, kLsfSections> indices{};
    float sum = 0.0f;
    for (int k = 0; k < kLsfSections; ++k) {
        const float target = f[k] - sum;
        const auto levels = lsfLevels(k);
        std::size_t best = 0;
        for (std::size_t i = 1; i < levels.size(); ++i)
            if (std::abs(target - levels[i]) < std::abs(target - levels[best]))
                best = i;
        indices[k] = static_cast<uint8_t>(best);
        sum += levels[best];
    }
    return indices;
}

} // namespace kv62
