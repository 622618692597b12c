// The real FFTs beside their peers, and the 16-bit conversions beside a plain
// loop. Each pair does the same work: the transform copies its input into the
// buffer it works on before every run (ours works in place, so the peers copy
// too), and no inverse scales its result. Every buffer a transform reads or
// writes, on either side, starts on a 64-byte line, or 16 bytes past one in
// the rows named `16mod32`: a transform's time depends on the placement of
// its buffer, a client's buffer lies wherever its heap put it, and the heap's
// placement of a vector changes with what the process did before. The
// conversions run between two buffers and in place. Names carry `ours` or `peer-<name>`;
// the closing table gives the median of the repetitions, their spread and the
// ratio of ours to each peer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "vdx.h"
#include "vdxinternal.h"
#include "vectorform.h"

#ifdef MM_PEER_FFTW3F
#include <fftw3.h>
#endif
#ifdef MM_PEER_KISSFFT
#include <kiss_fftr.h>
#endif

namespace {

constexpr int kMinOrder = 6;
constexpr int kMaxOrder = 14;

// A buffer of `count` values that starts `offset` bytes past a 64-byte line.
template <typename T>
class LineBuffer {
public:
    explicit LineBuffer(size_t count, size_t offset = 0)
        : count_(count),
          block_(static_cast<char*>(::operator new(count * sizeof(T) + offset, kLine))),
          values_(reinterpret_cast<T*>(block_.get() + offset))
    {
        std::memset(values_, 0, count * sizeof(T));
    }
    T* data() const { return values_; }
    T* begin() const { return values_; }
    T* end() const { return values_ + count_; }

private:
    static constexpr std::align_val_t kLine{64};
    struct Free {
        void operator()(char* p) const { ::operator delete(p, kLine); }
    };
    size_t count_;
    std::unique_ptr<char, Free> block_;
    T* values_;
};

// Where a transform's buffer starts: on a line, or half a 32-byte vector past one.
constexpr size_t kOnALine = 0;
constexpr size_t kOffALine = 16;

LineBuffer<float> signal(size_t n)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    LineBuffer<float> v(n + 2);
    for (size_t i = 0; i < n; ++i)
        v.data()[i] = dist(rng);
    return v;
}

LineBuffer<float> spectrum(int order)
{
    LineBuffer<float> v = signal(size_t{1} << order);
    vdxsRealFft(v.data(), order, VDX_Forw);
    return v;
}

// Ours with a kernel family (skipped where the processor lacks it).
void oursForward(benchmark::State& state, VdxVectorForm kernels, size_t offset)
{
    if (!vdxUseVectorForm(kernels)) {
        state.SkipWithError("kernels not available");
        return;
    }
    const int order = static_cast<int>(state.range(0));
    const LineBuffer<float> x = signal(size_t{1} << order);
    LineBuffer<float> v(x.end() - x.begin(), offset);
    vdxsRealFft(nullptr, order, VDX_PrepareOnly);
    for (auto _ : state) {
        std::copy(x.begin(), x.end(), v.begin());
        vdxsRealFft(v.data(), order, VDX_Forw);
        benchmark::DoNotOptimize(v.data());
    }
    vdxUseVectorForm(VdxVectorForm::Automatic);
}

void oursInverse(benchmark::State& state, VdxVectorForm kernels, size_t offset)
{
    if (!vdxUseVectorForm(kernels)) {
        state.SkipWithError("kernels not available");
        return;
    }
    const int order = static_cast<int>(state.range(0));
    const LineBuffer<float> x = spectrum(order);
    LineBuffer<float> v(x.end() - x.begin(), offset);
    for (auto _ : state) {
        std::copy(x.begin(), x.end(), v.begin());
        vdxsCcsFft(v.data(), order, VDX_Inv | VDX_NoScale);
        benchmark::DoNotOptimize(v.data());
    }
    vdxUseVectorForm(VdxVectorForm::Automatic);
}

#ifdef MM_PEER_FFTW3F
// The peer's plan for a size, direction and placement: its most patient
// planning, done once in the process on buffers of its own that every
// repetition then reuses, so that no repetition runs a plan picked by a
// noisier measurement.
struct PeerPlan {
    fftwf_plan plan;
    LineBuffer<float> real;
    LineBuffer<fftwf_complex> complex;
};

const PeerPlan& peerPlan(int order, bool inverse, size_t offset)
{
    static std::map<std::tuple<int, bool, size_t>, PeerPlan> plans;
    const auto at = plans.find({order, inverse, offset});
    if (at != plans.end())
        return at->second;
    const int n = 1 << order;
    PeerPlan p{nullptr, LineBuffer<float>(n, offset), LineBuffer<fftwf_complex>(n / 2 + 1, offset)};
    // c2r destroys its input, as ours does.
    p.plan = inverse ? fftwf_plan_dft_c2r_1d(n, p.complex.data(), p.real.data(), FFTW_PATIENT)
                     : fftwf_plan_dft_r2c_1d(n, p.real.data(), p.complex.data(), FFTW_PATIENT);
    return plans.emplace(std::tuple{order, inverse, offset}, std::move(p)).first->second;
}

void fftwForward(benchmark::State& state, size_t offset)
{
    const int order = static_cast<int>(state.range(0));
    const LineBuffer<float> x = signal(size_t{1} << order);
    const PeerPlan& p = peerPlan(order, false, offset);
    for (auto _ : state) {
        std::copy(x.begin(), x.begin() + (1 << order), p.real.data());
        fftwf_execute(p.plan);
        benchmark::DoNotOptimize(p.complex.data());
    }
}

void fftwInverse(benchmark::State& state, size_t offset)
{
    const int order = static_cast<int>(state.range(0));
    const LineBuffer<float> x = spectrum(order);
    const PeerPlan& p = peerPlan(order, true, offset);
    for (auto _ : state) {
        std::copy(x.begin(), x.end(), reinterpret_cast<float*>(p.complex.data()));
        fftwf_execute(p.plan);
        benchmark::DoNotOptimize(p.real.data());
    }
}
#endif

#ifdef MM_PEER_KISSFFT
void kissForward(benchmark::State& state)
{
    const int order = static_cast<int>(state.range(0));
    const int n = 1 << order;
    const LineBuffer<float> x = signal(n);
    LineBuffer<float> in(n);
    LineBuffer<kiss_fft_cpx> out(n / 2 + 1);
    kiss_fftr_cfg cfg = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    for (auto _ : state) {
        std::copy(x.begin(), x.begin() + n, in.begin());
        kiss_fftr(cfg, in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    kiss_fftr_free(cfg);
}

void kissInverse(benchmark::State& state)
{
    const int order = static_cast<int>(state.range(0));
    const int n = 1 << order;
    const LineBuffer<float> x = spectrum(order);
    LineBuffer<kiss_fft_cpx> in(n / 2 + 1);
    LineBuffer<float> out(n);
    kiss_fftr_cfg cfg = kiss_fftr_alloc(n, 1, nullptr, nullptr);
    for (auto _ : state) {
        std::copy(x.begin(), x.end(), reinterpret_cast<float*>(in.data()));
        kiss_fftri(cfg, in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    kiss_fftr_free(cfg);
}
#endif

constexpr int kSamples = 4096;

// Samples of the given peak: 30000 stays in range, 40000 clips about one in four.
std::vector<float> audio(float peak)
{
    const LineBuffer<float> samples = signal(kSamples);
    std::vector<float> v(samples.begin(), samples.end());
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

std::vector<int16_t> samples16()
{
    std::vector<int16_t> src(kSamples);
    for (int i = 0; i < kSamples; ++i)
        src[i] = static_cast<int16_t>(i * 37);
    return src;
}

void BM_VdxInt16ToFloat(benchmark::State& state)
{
    const std::vector<int16_t> src = samples16();
    std::vector<float> dst(kSamples);
    for (auto _ : state) {
        vdxsbIntToFloat(src.data(), dst.data(), kSamples, 16, 0);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

void BM_PlainInt16ToFloat(benchmark::State& state)
{
    const std::vector<int16_t> src = samples16();
    std::vector<float> dst(kSamples);
    for (auto _ : state) {
        for (int i = 0; i < kSamples; ++i)
            dst[i] = static_cast<float>(src[i]);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

// In place: the samples at the start of the buffer their floats fill, put
// back before every conversion on both sides; the plain loop runs from the
// end, so that no float lands on a sample not yet read.
template <typename Convert>
void int16ToFloatInPlace(benchmark::State& state, Convert convert)
{
    const std::vector<int16_t> src = samples16();
    std::vector<float> buffer(kSamples);
    auto* samples = reinterpret_cast<int16_t*>(buffer.data());
    for (auto _ : state) {
        std::copy(src.begin(), src.end(), samples);
        benchmark::ClobberMemory();
        convert(samples, buffer.data());
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

void BM_VdxInt16ToFloatInPlace(benchmark::State& state)
{
    int16ToFloatInPlace(state, [](const int16_t* s, float* d) { vdxsbIntToFloat(s, d, kSamples, 16, 0); });
}

void BM_PlainInt16ToFloatInPlace(benchmark::State& state)
{
    int16ToFloatInPlace(state, [](const int16_t* s, float* d) {
        for (int i = kSamples; i-- > 0;)
            d[i] = static_cast<float>(s[i]);
    });
}

// Median and spread of the repetitions of every benchmark (CPU time, which
// other load on a shared machine disturbs least), then each ours
// over each peer of the same name (the name without its ours/peer segment).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                times_[run.run_name.str()].push_back(run.GetAdjustedCPUTime() * 1e9 /
                                                     benchmark::GetTimeUnitMultiplier(run.time_unit));
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        struct Side {
            std::string name;
            double median, low, high;
        };
        std::map<std::string, std::vector<Side>> ours, peers;
        for (auto& [name, t] : times_) {
            std::sort(t.begin(), t.end());
            const Side side{name, t[t.size() / 2], t.front(), t.back()};
            const auto [key, who] = split(name);
            (who.rfind("ours", 0) == 0 ? ours : peers)[key].push_back(side);
        }
        std::printf("\n%-34s %-26s %10s %17s %10s %17s %7s\n", "ours", "peer", "ours ns", "spread",
                    "peer ns", "spread", "ratio");
        for (const auto& [key, mine] : ours)
            for (const Side& a : mine)
                for (const Side& b : peers[key])
                    std::printf("%-34s %-26s %10.1f %8.1f-%-8.1f %10.1f %8.1f-%-8.1f %7.2f\n",
                                a.name.c_str(), b.name.c_str(), a.median, a.low, a.high, b.median,
                                b.low, b.high, a.median / b.median);
    }

private:
    // "fft_forward/peer-fftw/7" -> {"fft_forward/7", "peer-fftw"}
    static std::pair<std::string, std::string> split(const std::string& name)
    {
        std::string key, who;
        size_t start = 0;
        while (start <= name.size()) {
            const size_t end = std::min(name.find('/', start), name.size());
            const std::string part = name.substr(start, end - start);
            if (who.empty() && (part.rfind("ours", 0) == 0 || part.rfind("peer-", 0) == 0))
                who = part;
            else
                key += (key.empty() ? "" : "/") + part;
            start = end + 1;
        }
        return {key, who};
    }
    std::map<std::string, std::vector<double>> times_;
};

void registerFfts()
{
    auto orders = [](benchmark::internal::Benchmark* b) { b->DenseRange(kMinOrder, kMaxOrder); };
    orders(benchmark::RegisterBenchmark("fft_forward/ours", oursForward, VdxVectorForm::Automatic, kOnALine));
    orders(benchmark::RegisterBenchmark("fft_forward/ours-sse2", oursForward, VdxVectorForm::Sse2, kOnALine));
    orders(benchmark::RegisterBenchmark("fft_inverse/ours", oursInverse, VdxVectorForm::Automatic, kOnALine));
    orders(benchmark::RegisterBenchmark("fft_inverse/ours-sse2", oursInverse, VdxVectorForm::Sse2, kOnALine));
    orders(benchmark::RegisterBenchmark("fft_forward_16mod32/ours", oursForward, VdxVectorForm::Automatic, kOffALine));
    orders(benchmark::RegisterBenchmark("fft_inverse_16mod32/ours", oursInverse, VdxVectorForm::Automatic, kOffALine));
#ifdef MM_PEER_FFTW3F
    orders(benchmark::RegisterBenchmark("fft_forward/peer-fftw", fftwForward, kOnALine));
    orders(benchmark::RegisterBenchmark("fft_inverse/peer-fftw", fftwInverse, kOnALine));
    orders(benchmark::RegisterBenchmark("fft_forward_16mod32/peer-fftw", fftwForward, kOffALine));
    orders(benchmark::RegisterBenchmark("fft_inverse_16mod32/peer-fftw", fftwInverse, kOffALine));
#endif
#ifdef MM_PEER_KISSFFT
    orders(benchmark::RegisterBenchmark("fft_forward/peer-kissfft", kissForward));
    orders(benchmark::RegisterBenchmark("fft_inverse/peer-kissfft", kissInverse));
#endif
    for (int peak : {30000, 40000}) {
        benchmark::RegisterBenchmark("float_to_int16/ours", BM_VdxFloatToInt16)->Arg(peak);
        benchmark::RegisterBenchmark("float_to_int16/peer-plain", BM_PlainFloatToInt16)->Arg(peak);
    }
    benchmark::RegisterBenchmark("int16_to_float/ours", BM_VdxInt16ToFloat);
    benchmark::RegisterBenchmark("int16_to_float/peer-plain", BM_PlainInt16ToFloat);
    benchmark::RegisterBenchmark("int16_to_float_in_place/ours", BM_VdxInt16ToFloatInPlace);
    benchmark::RegisterBenchmark("int16_to_float_in_place/peer-plain", BM_PlainInt16ToFloatInPlace);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    registerFfts();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
