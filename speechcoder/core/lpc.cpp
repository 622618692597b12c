// Shared linear-prediction arithmetic of encoder and decoder.
#include "lpc.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv62 {

namespace {

// Sizes the stack buffers of the runs below; a run given more samples than this would write past
// them.
constexpr int kMaxFilterRun = 64;
constexpr double kTwoPi = 6.2832; // as the coder has always used it

// Multiplies the polynomial p (degree n) by (1 + c z^-1 + z^-2) in place.
void multiplyQuadratic(std::array<double, kOrder + 2>& p, int n, double c)
{
    // Going down from the top keeps p[k - 1] and p[k - 2] at their old values until they have been
    // used. From p = 1 and c = -1 this gives 1, -1, 1.
    for (int k = n + 2; k >= 0; --k) {
        double v = p[k];
        if (k >= 1)
            v += c * p[k - 1];
        if (k >= 2)
            v += p[k - 2];
        p[k] = v;
    }
}

} // namespace

// Ten evenly spaced frequencies from 0.048 to 0.48 of the sampling rate. Encoder and decoder both
// start from them, so their first interpolated frames agree.
Lsf initialLsf()
{
    Lsf f{};
    for (int k = 0; k < kOrder; ++k)
        f[k] = 0.048f * static_cast<float>(k + 1);
    return f;
}

Lsf decodeLsf(std::span<const uint8_t, kLsfSections> indices)
{
    Lsf f{};
    float sum = 0.0f;
    for (int k = 0; k < kLsfSections; ++k) {
        const auto levels = lsfLevels(k);
        // Each index codes the step from the frequency before it, so changing one index moves all
        // later frequencies too. An index beyond the table takes the last level.
        sum += levels[std::min<std::size_t>(indices[k], levels.size() - 1)];
        f[k] = sum;
    }
    return f;
}

Lsf interpolateLsf(const Lsf& previous, const Lsf& current, float weight)
{
    Lsf f{};
    for (int k = 0; k < kOrder; ++k)
        f[k] = weight * current[k] + (1.0f - weight) * previous[k];
    return f;
}

// The frequencies are taken by value, so a repair stays local and does not alter the spectrum the
// caller interpolates from next.
Lpc lsfToLpc(Lsf f)
{
    bool repaired = false;
    if (f[0] <= 0.0f) {
        f[0] = 0.022f;
        repaired = true;
    }
    if (f[kOrder - 1] >= 0.5f) {
        f[kOrder - 1] = 0.499f;
        repaired = true;
    }
    if (repaired) {
        // A repair respaces the whole set, not just the end that was out of range. From 0.022 and
        // 0.499 the step is 0.0477, and the tenth value comes out at 0.4513.
        const float step = (f[kOrder - 1] - f[0]) / 10.0f;
        for (int k = 1; k < kOrder; ++k)
            f[k] = f[k - 1] + step;
    }

    // P(z) = (1 + z^-1) prod over even-indexed, Q(z) = (1 - z^-1) prod over odd-indexed.
    std::array<double, kOrder + 2> p{}, q{};
    p[0] = q[0] = 1.0;
    for (int i = 0; i < kOrder / 2; ++i) {
        multiplyQuadratic(p, 2 * i, -2.0 * std::cos(kTwoPi * f[2 * i]));
        multiplyQuadratic(q, 2 * i, -2.0 * std::cos(kTwoPi * f[2 * i + 1]));
    }
    Lpc a{};
    a[0] = 1.0f;
    // The factors (1 + z^-1) and (1 - z^-1) are applied here, while P and Q are averaged. Their
    // terms of degree 11 are +1 and -1 and cancel, so the loop can stop at kOrder.
    for (int k = 1; k <= kOrder; ++k) {
        const double pk = p[k] + p[k - 1];
        const double qk = q[k] - q[k - 1];
        a[k] = static_cast<float>(0.5 * (pk + qk));
    }
    return a;
}

// Scales coefficient k by gamma to the power k, which pulls the filter's poles towards the origin.
// At 0.75 the second coefficient keeps 0.5625 of its value and the tenth about 0.056.
Lpc expandBandwidth(const Lpc& a, float gamma)
{
    Lpc out = a;
    float g = 1.0f;
    for (int k = 1; k <= kOrder; ++k) {
        g *= gamma;
        out[k] = a[k] * g;
    }
    return out;
}

namespace {

// The runs keep their history in double (each value exactly the float it
// stands for), so no tap converts it again.
using WideLpc = std::array<double, kOrder + 1>;

WideLpc widened(const Lpc& a)
{
    WideLpc w{};
    for (int k = 0; k <= kOrder; ++k)
        w[k] = a[k];
    return w;
}

void synthesisRun(const WideLpc& a, std::span<const float> x, std::span<float> y, FilterMemory& m, double limit)
{
    const int n = static_cast<int>(x.size());
    double buf[kOrder + kMaxFilterRun];
    std::copy(m.past.begin(), m.past.end(), buf);
    for (int i = 0; i < n; ++i) {
        double acc = x[i];
        for (int k = 1; k <= kOrder; ++k)
            acc -= a[k] * buf[kOrder + i - k];
        // The limited value, rounded to float, is what feeds back, so the recursion and the stored
        // memory stay within the limit as well. Each input is read before its output is written,
        // so x and y may be the same buffer.
        const float out = static_cast<float>(std::clamp(acc, -limit, limit));
        buf[kOrder + i] = out;
        y[i] = out;
    }
    // Keeps the last ten outputs, oldest first. A run shorter than ten samples carries part of the
    // old memory over: with n = 4, six old values remain.
    for (int k = 0; k < kOrder; ++k)
        m.past[k] = static_cast<float>(buf[n + k]);
}

// Two independent filters share one loop, with the same arithmetic for each as synthesisRun. The
// two memories must be different objects, since both are loaded at the start and stored at the
// end.
void synthesisPairRun(const WideLpc& a, const WideLpc& b, const SynthesisRun& first, const SynthesisRun& second,
                      std::size_t off, std::size_t count)
{
    const auto x1 = first.x.subspan(off, count), x2 = second.x.subspan(off, count);
    const auto y1 = first.y.subspan(off, count), y2 = second.y.subspan(off, count);
    FilterMemory &m1 = first.m, &m2 = second.m;
    const double limit1 = first.limit, limit2 = second.limit;
    const int n = static_cast<int>(x1.size());
    double p[kOrder + kMaxFilterRun], q[kOrder + kMaxFilterRun];
    std::copy(m1.past.begin(), m1.past.end(), p);
    std::copy(m2.past.begin(), m2.past.end(), q);
    for (int i = 0; i < n; ++i) {
        double u = x1[i], v = x2[i];
        for (int k = 1; k <= kOrder; ++k) {
            u -= a[k] * p[kOrder + i - k];
            v -= b[k] * q[kOrder + i - k];
        }
        const float outU = static_cast<float>(std::clamp(u, -limit1, limit1));
        const float outV = static_cast<float>(std::clamp(v, -limit2, limit2));
        p[kOrder + i] = outU;
        q[kOrder + i] = outV;
        y1[i] = outU;
        y2[i] = outV;
    }
    for (int k = 0; k < kOrder; ++k) {
        m1.past[k] = static_cast<float>(p[n + k]);
        m2.past[k] = static_cast<float>(q[n + k]);
    }
}

void analysisRun(const WideLpc& a, std::span<const float> x, std::span<float> y, FilterMemory& m)
{
    const int n = static_cast<int>(x.size());
    double buf[kOrder + kMaxFilterRun];
    std::copy(m.past.begin(), m.past.end(), buf);
    // The whole input is copied before any output is written, so filtering in place works. The
    // memory holds past inputs here, not outputs as in synthesis, so one memory must not serve
    // both kinds of filter.
    std::copy(x.begin(), x.end(), buf + kOrder);
    for (int i = 0; i < n; ++i) {
        double acc = buf[kOrder + i];
        for (int k = 1; k <= kOrder; ++k)
            acc += a[k] * buf[kOrder + i - k];
        y[i] = static_cast<float>(acc);
    }
    for (int k = 0; k < kOrder; ++k)
        m.past[k] = static_cast<float>(buf[n + k]);
}

// Filters run on one stack buffer of memory plus input, so long inputs go in chunks.
template <typename Run>
void inChunks(std::span<const float> x, std::span<float> y, Run run)
{
    // The memory passes from chunk to chunk, so 150 samples run as 64, 64 and 22 with the result
    // of a single run. An empty input leaves it untouched. The output must be at least as long as
    // the input.
    for (std::size_t off = 0; off < x.size(); off += kMaxFilterRun) {
        const std::size_t n = std::min<std::size_t>(kMaxFilterRun, x.size() - off);
        run(x.subspan(off, n), y.subspan(off, n));
    }
}

} // namespace

void synthesisFilter(const Lpc& a, std::span<const float> x, std::span<float> y, FilterMemory& m, float limit)
{
    const WideLpc wide = widened(a);
    inChunks(x, y, [&](auto xs, auto ys) { synthesisRun(wide, xs, ys, m, limit); });
}

void synthesisFilterPair(const SynthesisRun& first, const SynthesisRun& second)
{
    const WideLpc a = widened(first.a), b = widened(second.a);
    // Only the length common to both is filtered; the rest of a longer run is neither written nor
    // taken into its memory.
    const std::size_t size = std::min(first.x.size(), second.x.size());
    for (std::size_t off = 0; off < size; off += kMaxFilterRun) {
        const std::size_t n = std::min<std::size_t>(kMaxFilterRun, size - off);
        synthesisPairRun(a, b, first, second, off, n);
    }
}

void analysisFilter(const Lpc& a, std::span<const float> x, std::span<float> y, FilterMemory& m)
{
    const WideLpc wide = widened(a);
    inChunks(x, y, [&](auto xs, auto ys) { analysisRun(wide, xs, ys, m); });
}

int32_t DcRemover::step(int16_t x)
{
    const int32_t scaled = 16383 * static_cast<int32_t>(x);
    // A first-order high-pass in fixed point that rounds down. A constant input of 1000 gives 499
    // and then 495, decaying by 32511/32768 per sample. The sum is kept in 64 bits so that it
    // cannot overflow before the shift.
    const int64_t acc = int64_t{32511} * previousOutput + scaled - previousInput;
    previousOutput = static_cast<int32_t>(acc >> 15);
    previousInput = scaled;
    return previousOutput;
}

double dot(const float* a, const float* b, int n)
{
    // Products are formed and summed in double, which keeps small differences between neighbouring
    // lags from drowning in float rounding.
    double s = 0.0;
    for (int i = 0; i < n; ++i)
        s += static_cast<double>(a[i]) * b[i];
    return s;
}

float largestMagnitude(std::initializer_list<std::span<const float>> states)
{
    float largest = 0.0f;
    for (const auto& state : states)
        for (float v : state) {
            // Tested explicitly because std::max would silently pass over a NaN in this argument
            // order.
            if (!std::isfinite(v))
                return std::numeric_limits<float>::infinity();
            largest = std::max(largest, std::abs(v));
        }
    return largest;
}

} // namespace kv62
