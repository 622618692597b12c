// The real FFTs beside their peers (FFTW when it is installed, and a plain
// radix-2 transform of our own), and the 16-bit conversions beside a plain
// loop. A closing table gives each figure as a ratio to its peers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "vdx.h"

#ifdef MM_PEER_FFTW3F
#include <fftw3.h>
#endif

namespace {

constexpr int kMinOrder = 7;
constexpr int kMaxOrder = 12;

std::vector<float> signal(size_t n)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n + 2);
    for (size_t i = 0; i < n; ++i)
        v[i] = dist(rng);
    return v;
}

void BM_VdxRealForward(benchmark::State& state)
{
    const int order = static_cast<int>(state.range(0));
    const std::vector<float> x = signal(size_t{1} << order);
    std::vector<float> v = x;
    vdxsRealFft(nullptr, order, VDX_PrepareOnly);
    // In place, so each run starts from a copy of the signal.
    for (auto _ : state) {
        std::copy(x.begin(), x.end(), v.begin());
        vdxsRealFft(v.data(), order, VDX_Forw);
        benchmark::DoNotOptimize(v.data());
    }
}

void BM_VdxRealInverse(benchmark::State& state)
{
    const int order = static_cast<int>(state.range(0));
    std::vector<float> spectrum = signal(size_t{1} << order);
    vdxsRealFft(spectrum.data(), order, VDX_Forw);
    std::vector<float> v = spectrum;
    for (auto _ : state) {
        std::copy(spectrum.begin(), spectrum.end(), v.begin());
        vdxsCcsFft(v.data(), order, VDX_Inv);
        benchmark::DoNotOptimize(v.data());
    }
}

// The plain peer: an iterative radix-2 complex FFT over the real input.
class PlainFft {
public:
    explicit PlainFft(size_t n) : n_(n), data_(n), twiddle_(n / 2)
    {
        for (size_t k = 0; k < n / 2; ++k)
            twiddle_[k] = std::polar(1.0f, static_cast<float>(-2 * std::numbers::pi * k / n));
    }
    void forward(const float* in, std::complex<float>* out)
    {
        int bits = 0;
        while ((size_t{1} << bits) < n_)
            ++bits;
        for (size_t i = 0; i < n_; ++i) {
            size_t r = 0;
            for (int b = 0; b < bits; ++b)
                r |= ((i >> b) & 1) << (bits - 1 - b);
            data_[r] = in[i];
        }
        for (size_t len = 2; len <= n_; len *= 2)
            for (size_t base = 0; base < n_; base += len)
                for (size_t k = 0; k < len / 2; ++k) {
                    const std::complex<float> t = twiddle_[k * (n_ / len)] * data_[base + k + len / 2];
                    data_[base + k + len / 2] = data_[base + k] - t;
                    data_[base + k] += t;
                }
        std::copy(data_.begin(), data_.begin() + n_ / 2 + 1, out);
    }

private:
    size_t n_;
    std::vector<std::complex<float>> data_, twiddle_;
};

void BM_PlainRealForward(benchmark::State& state)
{
    const size_t n = size_t{1} << state.range(0);
    std::vector<float> v = signal(n);
    std::vector<std::complex<float>> out(n / 2 + 1);
    PlainFft fft(n);
    for (auto _ : state) {
        fft.forward(v.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}

#ifdef MM_PEER_FFTW3F
void BM_FftwRealForward(benchmark::State& state)
{
    const int n = 1 << state.range(0);
    float* in = fftwf_alloc_real(n);
    fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    const std::vector<float> v = signal(n);
    std::copy(v.begin(), v.begin() + n, in);
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}

void BM_FftwRealInverse(benchmark::State& state)
{
    const int n = 1 << state.range(0);
    fftwf_complex* in = fftwf_alloc_complex(n / 2 + 1);
    float* out = fftwf_alloc_real(n);
    // c2r destroys its input, as ours does; the plan is measured on it.
    fftwf_plan plan = fftwf_plan_dft_c2r_1d(n, in, out, FFTW_MEASURE);
    std::vector<float> v = signal(n);
    vdxsRealFft(v.data(), static_cast<int>(state.range(0)), VDX_Forw);
    // The same copy of the spectrum per run as the peer above makes.
    for (auto _ : state) {
        std::copy(v.begin(), v.end(), reinterpret_cast<float*>(in));
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}
#endif

constexpr int kSamples = 4096;

// Samples of the given peak: 30000 stays in range, 40000 clips about one in four.
std::vector<float> audio(float peak)
{
    std::vector<float> v = signal(kSamples);
    for (float& x : v)
        x *= peak;
    return v;
}

void BM_VdxFloatToInt16(benchmark::State& state)
{
    const std::vector<float> src = audio(static_cast<float>(state.range(0)));
    std::vector<int16_t> dst(kSamples);
    for (auto _ : state) {
        vdxsbFloatToInt(src.data(), dst.data(), kSamples, 16, VDX_Round | VDX_Saturate);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

void BM_PlainFloatToInt16(benchmark::State& state)
{
    const std::vector<float> src = audio(static_cast<float>(state.range(0)));
    std::vector<int16_t> dst(kSamples);
    for (auto _ : state) {
        for (int i = 0; i < kSamples; ++i)
            dst[i] = static_cast<int16_t>(std::clamp(std::nearbyint(src[i]), -32768.0f, 32767.0f));
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

void BM_VdxInt16ToFloat(benchmark::State& state)
{
    std::vector<int16_t> src(kSamples);
    for (int i = 0; i < kSamples; ++i)
        src[i] = static_cast<int16_t>(i * 37);
    std::vector<float> dst(kSamples);
    for (auto _ : state) {
        vdxsbIntToFloat(src.data(), dst.data(), kSamples, 16, 0);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

void BM_PlainInt16ToFloat(benchmark::State& state)
{
    std::vector<int16_t> src(kSamples);
    for (int i = 0; i < kSamples; ++i)
        src[i] = static_cast<int16_t>(i * 37);
    std::vector<float> dst(kSamples);
    for (auto _ : state) {
        for (int i = 0; i < kSamples; ++i)
            dst[i] = static_cast<float>(src[i]);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

// Collects the times and closes with our figure over each peer's (run with
// --benchmark_repetitions=N to take the best of N).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // The best of the repetitions: the least disturbed by other load.
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            const auto [it, fresh] = ns_.try_emplace(run.run_name.str(), run.GetAdjustedRealTime());
            if (!fresh)
                it->second = std::min(it->second, run.GetAdjustedRealTime());
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-28s %12s %12s %10s\n", "ours / peer", "ours ns", "peer ns", "ratio");
        for (int order = kMinOrder; order <= kMaxOrder; ++order) {
            std::string o = "/";
            o += std::to_string(order);
            ratio("BM_VdxRealForward" + o, "BM_FftwRealForward" + o);
            ratio("BM_VdxRealForward" + o, "BM_PlainRealForward" + o);
            ratio("BM_VdxRealInverse" + o, "BM_FftwRealInverse" + o);
        }
        for (const char* peak : {"/30000", "/40000"})
            ratio(std::string("BM_VdxFloatToInt16") + peak, std::string("BM_PlainFloatToInt16") + peak);
        ratio("BM_VdxInt16ToFloat", "BM_PlainInt16ToFloat");
    }

private:
    void ratio(const std::string& ours, const std::string& peer)
    {
        const auto a = ns_.find(ours), b = ns_.find(peer);
        if (a == ns_.end() || b == ns_.end())
            return;
        std::printf("%-28s %12.1f %12.1f %10.2f  (%s)\n", ours.c_str(), a->second, b->second,
                    a->second / b->second, peer.c_str());
    }
    std::map<std::string, double> ns_;
};

}  // namespace

BENCHMARK(BM_VdxRealForward)->DenseRange(kMinOrder, kMaxOrder);
BENCHMARK(BM_VdxRealInverse)->DenseRange(kMinOrder, kMaxOrder);
BENCHMARK(BM_PlainRealForward)->DenseRange(kMinOrder, kMaxOrder);
#ifdef MM_PEER_FFTW3F
BENCHMARK(BM_FftwRealForward)->DenseRange(kMinOrder, kMaxOrder);
BENCHMARK(BM_FftwRealInverse)->DenseRange(kMinOrder, kMaxOrder);
#endif
BENCHMARK(BM_VdxFloatToInt16)->Arg(30000)->Arg(40000);
BENCHMARK(BM_PlainFloatToInt16)->Arg(30000)->Arg(40000);
BENCHMARK(BM_VdxInt16ToFloat);
BENCHMARK(BM_PlainInt16ToFloat);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
