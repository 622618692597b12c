// The sample kernels of the engine on both numeric paths: each 16-bit SIMD
// kernel beside its scalar twin and the float form of the same step.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "crosstalk.h"
#include "halfband.h"
#include "int16kernels.h"
#include "mixing.h"
#include "outputstage.h"
#include "resampler.h"
#include "reverberator.h"
#include "sourceprocessor.h"
#include "vectorform.h"

namespace ambio {
namespace {

// Output frames per pass for the kernel benchmarks below. Inputs are sized from it: half for the
// x2 stage, double for the /2 stage and for the interpolators. It must stay even, because the x2
// stage reads kFrames / 2 samples to make kFrames.
constexpr int kFrames = 4096;

// The generator is seeded with 1 on each call, so calls of the same length return the same samples
// and runs can be compared. One sample stays within 16 bits, but the sum of two can reach 40000
// and pass 32767, which gives the saturating adds something to clip.
std::vector<std::int16_t> noise16(std::size_t n)
{
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> d(-20000, 20000);
    std::vector<std::int16_t> v(n);
    for (auto& s : v)
        s = static_cast<std::int16_t>(d(rng));
    return v;
}

std::vector<float> noiseFloat(std::size_t n)
{
    // Drawing the integers first gives the float kernels the same values as the 16-bit ones, on
    // the 16-bit scale rather than -1 to 1.
    const auto s = noise16(n);
    // The braces hold an iterator pair, so this builds n floats by converting each sample, not a
    // vector of two elements.
    return {s.begin(), s.end()};
}

// Call this after the timing loop, when iterations() is the final count. n is the number of
// samples in one pass, so stereo callers pass twice their frame count.
void samples(benchmark::State& state, std::size_t n)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// Mixing: the accumulator's add.
void BM_MixAddInt16Simd(benchmark::State& state)
{
    // Both vectors come from the same seed and therefore start out equal; only their storage
    // differs.
    auto a = noise16(kFrames), b = noise16(kFrames);
    for (auto _ : state) {
        AddSaturateInt16(a.data(), b.data(), kFrames);
        // Makes the result count as used, so the optimiser can't drop the kernel call from the
        // timed loop.
        benchmark::DoNotOptimize(a.data());
    }
    samples(state, kFrames);
}
void BM_MixAddInt16Scalar(benchmark::State& state)
{
    auto a = noise16(kFrames), b = noise16(kFrames);
    for (auto _ : state) {
        scalar::AddSaturateInt16(a.data(), b.data(), kFrames);
        benchmark::DoNotOptimize(a.data());
    }
    samples(state, kFrames);
}
void BM_MixAddFloat(benchmark::State& state)
{
    auto a = noiseFloat(kFrames), b = noiseFloat(kFrames);
    MixAccumulator mix(kFrames, 1, false);
    for (auto _ : state) {
        // One pass covers the reset and two adds, and is counted as kFrames items. The accumulator
        // is built once outside the loop, so its construction isn't timed.
        mix.Reset();
        mix.Add(a.data());
        mix.Add(b.data());
        benchmark::DoNotOptimize(a.data());
    }
    samples(state, kFrames);
}

// Gain ramps.
void BM_RampInt16Simd(benchmark::State& state)
{
    const auto a = noise16(kFrames);
    // The output has its own buffer, so each pass reads the same unscaled input.
    std::vector<std::int16_t> out(kFrames);
    for (auto _ : state) {
        RampInt16(a.data(), out.data(), 1000, 30000, kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    samples(state, kFrames);
}
void BM_RampInt16Scalar(benchmark::State& state)
{
    const auto a = noise16(kFrames);
    std::vector<std::int16_t> out(kFrames);
    for (auto _ : state) {
        scalar::RampInt16(a.data(), out.data(), 1000, 30000, kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    samples(state, kFrames);
}
void BM_RampFloat(benchmark::State& state)
{
    const auto a = noiseFloat(kFrames);
    std::vector<float> out(kFrames);
    for (auto _ : state) {
        // The end points are close to those of the 16-bit ramps: 1000 / 32768 is about 0.03 and
        // 30000 / 32768 about 0.92.
        RampFloat(a.data(), out.data(), 0.03f, 0.9f, kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    samples(state, kFrames);
}

// Rate converters: one x2 interpolation stage and one /2 decimation stage.
template <bool simd>
void BM_HalfBandUpInt16(benchmark::State& state)
{
    // The first kHalfBandHistory samples lie before the pointer handed to the kernel, so the
    // filter can reach back without leaving the buffer. After them come 2048 new samples for 4096
    // outputs.
    const auto x = noise16(kHalfBandHistory + kFrames / 2);
    std::vector<std::int16_t> out(kFrames);
    for (auto _ : state) {
        (simd ? HalfBandUpInt16 : scalar::HalfBandUpInt16)(x.data() + kHalfBandHistory, out.data(), kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    samples(state, kFrames);
}
void BM_HalfBandUpFloat(benchmark::State& state)
{
    const auto x = noiseFloat(kHalfBandHistory + kFrames / 2);
    std::vector<float> out(kFrames);
    for (auto _ : state) {
        HalfBandUpFloat(x.data() + kHalfBandHistory, out.data(), kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    samples(state, kFrames);
}
// The flag is a constant in each instantiation, and the conditional picks one of two functions.
// Both must keep the same signature, or the expression no longer compiles.
template <bool simd>
void BM_HalfBandDownInt16(benchmark::State& state)
{
    // Decimation takes two new samples per output: 8192 for 4096, behind the same run of history
    // as in the x2 stage.
    const auto x = noise16(kHalfBandHistory + 2 * kFrames);
    std::vector<std::int16_t> out(kFrames);
    for (auto _ : state) {
        (simd ? HalfBandDownInt16 : scalar::HalfBandDownInt16)(x.data() + kHalfBandHistory, out.data(), kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    samples(state, kFrames);
}
void BM_HalfBandDownFloat(benchmark::State& state)
{
    const auto x = noiseFloat(kHalfBandHistory + 2 * kFrames);
    std::vector<float> out(kFrames);
    for (auto _ : state) {
        HalfBandDownFloat(x.data() + kHalfBandHistory, out.data(), kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    samples(state, kFrames);
}

// The per-source interpolator at a step just off 1.0.
template <bool simd>
void BM_InterpolateInt16(benchmark::State& state)
{
    // The steps 1.02 and 1.03 average 1.025, so 4096 outputs advance about 4198 input samples. The
    // 8256 samples here leave ample room past the last position.
    const auto work = noise16(2 * kFrames + 64);
    std::vector<std::int16_t> out(kFrames);
    for (auto _ : state) {
        (simd ? InterpolateInt16 : scalar::InterpolateInt16)(work.data(), static_cast<int>(work.size()),
                                                              out.data(), kFrames, 1.02f, 1.03f);
        benchmark::DoNotOptimize(out.data());
    }
    samples(state, kFrames);
}
// One form of the 16-bit interpolator (the 256-bit one where the processor has it).
void BM_InterpolateForm(benchmark::State& state,
                        void (*form)(const std::int16_t*, int, std::int16_t*, int, float, float))
{
    // This test has to come before the first call, since 256-bit instructions fault on a processor
    // that lacks them. Other forms pass straight through. A skipped run shows up in the report
    // with its message instead of a time.
    if (form == avx2::InterpolateInt16 && !vdxVectorFormRuns(VdxVectorForm::Avx2)) {
        state.SkipWithError("no 256-bit vectors");
        return;
    }
    const auto work = noise16(2 * kFrames);
    std::vector<std::int16_t> out(kFrames);
    for (auto _ : state) {
        form(work.data(), static_cast<int>(work.size()), out.data(), kFrames, 1.02f, 1.03f);
        benchmark::DoNotOptimize(out.data());
    }
    samples(state, kFrames);
}

// One form of the float interpolator, or the serial reference.
void BM_InterpolateFloatForm(benchmark::State& state,
                             void (*form)(const float*, int, float*, int, float, float))
{
    // Only the 256-bit form is held back; the other forms registered for this function run without
    // a processor check.
    if (form == avx2::InterpolateFloat && !vdxVectorFormRuns(VdxVectorForm::Avx2)) {
        state.SkipWithError("no 256-bit vectors");
        return;
    }
    const auto work = noiseFloat(2 * kFrames);
    std::vector<float> out(kFrames);
    for (auto _ : state) {
        form(work.data(), static_cast<int>(work.size()), out.data(), kFrames, 1.02f, 1.03f);
        benchmark::DoNotOptimize(out.data());
    }
    samples(state, kFrames);
}

void BM_InterpolateFloat(benchmark::State& state)
{
    // Same input length and steps as BM_InterpolateInt16, so the two numeric paths can be compared
    // directly.
    const auto work = noiseFloat(2 * kFrames + 64);
    std::vector<float> out(kFrames);
    for (auto _ : state) {
        InterpolateFloat(work.data(), static_cast<int>(work.size()), out.data(), kFrames, 1.02f, 1.03f);
        benchmark::DoNotOptimize(out.data());
    }
    samples(state, kFrames);
}
void BM_HoldResampleFloat(benchmark::State& state)
{
    const auto in = noiseFloat(2 * kFrames);
    std::vector<float> out(kFrames);
    for (auto _ : state) {
        HoldResampleRising(in.data(), static_cast<int>(in.size()), out.data(), kFrames, 1.02f, 1.03f);
        benchmark::DoNotOptimize(out.data());
    }
    samples(state, kFrames);
}

// Whole converters per block (stereo, a 1024-frame output block).
void BM_Resampler(benchmark::State& state)
{
    const bool int16 = state.range(0) != 0;
    const int groupRate = static_cast<int>(state.range(1));
    // The constructor fills this in through the pointer, and the input buffers are sized from it.
    // They must therefore be created after the resampler.
    int groupBlock = 0;
    HResult hr;
    Resampler r(groupRate, 44100, 2, int16, 1024, &groupBlock, &hr);
    auto s = noise16(2 * groupBlock);
    auto f = noiseFloat(2 * groupBlock);
    void* out;
    for (auto _ : state) {
        // The cast gives the conditional a common type, void*, which int16_t* and float* don't
        // have on their own. The buffer chosen must match the int16 flag given to the constructor.
        r.Process(int16 ? static_cast<void*>(s.data()) : f.data(), &out);
        benchmark::DoNotOptimize(out);
    }
    // Counts output samples, so the figures for different group rates share one basis although
    // their input blocks differ in length.
    samples(state, 2 * 1024);
}

// Filters over a stereo block of 4096 frames.
void BM_Crosstalk(benchmark::State& state)
{
    const bool int16 = state.range(0) != 0;
    HResult hr;
    CrosstalkFilter f(44100, kFrames, 2, 2, 0, int16, &hr);
    // Both sample types are prepared whichever one is used; that happens outside the timed loop
    // and costs the result nothing.
    auto s = noise16(2 * kFrames);
    auto x = noiseFloat(2 * kFrames);
    void* out;
    for (auto _ : state) {
        f.Process(int16 ? static_cast<void*>(s.data()) : x.data(), &out);
        benchmark::DoNotOptimize(out);
    }
    samples(state, 2 * kFrames);
}
void BM_Reverberator(benchmark::State& state)
{
    const bool int16 = state.range(0) != 0;
    HResult hr;
    Reverberator r(kFrames, 44100, 2, int16, &hr);
    // The input holds one sample per frame, half as many as in BM_Crosstalk, and the item count
    // follows it.
    auto s = noise16(kFrames);
    auto x = noiseFloat(kFrames);
    void* out;
    for (auto _ : state) {
        r.Process(int16 ? static_cast<void*>(s.data()) : x.data(), &out, 0.3f);
        benchmark::DoNotOptimize(out);
    }
    samples(state, kFrames);
}

// PCM writers of a stereo block.
template <bool simd>
void BM_WriteStereo16Int16(benchmark::State& state)
{
    // One buffer serves as two separate channels: the first 4096 samples and the 4096 after them.
    // The writer combines them into an output of 8192 samples.
    const auto mix = noise16(2 * kFrames);
    std::vector<std::int16_t> out(2 * kFrames);
    for (auto _ : state) {
        (simd ? WriteStereo16Int16 : scalar::WriteStereo16Int16)(mix.data(), mix.data() + kFrames, out.data(), kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    samples(state, 2 * kFrames);
}
void BM_WriteStereo16Float(benchmark::State& state)
{
    const auto mix = noiseFloat(2 * kFrames);
    std::vector<std::int16_t> out(2 * kFrames);
    for (auto _ : state) {
        WriteStereo16Float(mix.data(), mix.data() + kFrames, out.data(), kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    samples(state, 2 * kFrames);
}
template <bool simd>
void BM_WriteStereo8Int16(benchmark::State& state)
{
    const auto mix = noise16(2 * kFrames);
    // One byte per sample here, against two in the 16-bit writers, for the same number of samples.
    std::vector<std::uint8_t> out(2 * kFrames);
    for (auto _ : state) {
        (simd ? WriteStereo8Int16 : scalar::WriteStereo8Int16)(mix.data(), mix.data() + kFrames, out.data(), kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    samples(state, 2 * kFrames);
}
void BM_WriteStereo8Float(benchmark::State& state)
{
    const auto mix = noiseFloat(2 * kFrames);
    std::vector<std::uint8_t> out(2 * kFrames);
    for (auto _ : state) {
        WriteStereo8Float(mix.data(), mix.data() + kFrames, out.data(), kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    samples(state, 2 * kFrames);
}

}  // namespace
}  // namespace ambio

using namespace ambio;
// Benchmarks run in the order they are registered, so the variants of a kernel print next to each
// other.
BENCHMARK(BM_MixAddInt16Simd);
BENCHMARK(BM_MixAddInt16Scalar);
BENCHMARK(BM_MixAddFloat);
BENCHMARK(BM_RampInt16Simd);
BENCHMARK(BM_RampInt16Scalar);
BENCHMARK(BM_RampFloat);
// Name() replaces the template spelling, so the report and the filter option see a plain Simd or
// Scalar suffix.
BENCHMARK(BM_HalfBandUpInt16<true>)->Name("BM_HalfBandUpInt16Simd");
BENCHMARK(BM_HalfBandUpInt16<false>)->Name("BM_HalfBandUpInt16Scalar");
BENCHMARK(BM_HalfBandUpFloat);
BENCHMARK(BM_HalfBandDownInt16<true>)->Name("BM_HalfBandDownInt16Simd");
BENCHMARK(BM_HalfBandDownInt16<false>)->Name("BM_HalfBandDownInt16Scalar");
BENCHMARK(BM_HalfBandDownFloat);
BENCHMARK(BM_InterpolateInt16<true>)->Name("BM_InterpolateInt16Simd");
BENCHMARK(BM_InterpolateInt16<false>)->Name("BM_InterpolateInt16Scalar");
BENCHMARK(BM_InterpolateFloat);
// The second macro argument becomes a suffix, as in BM_InterpolateForm/sse2, and the third is
// passed on as the form pointer.
BENCHMARK_CAPTURE(BM_InterpolateForm, sse2, sse2::InterpolateInt16);
BENCHMARK_CAPTURE(BM_InterpolateForm, avx2, avx2::InterpolateInt16);
BENCHMARK_CAPTURE(BM_InterpolateFloatForm, ours, InterpolateFloat);
BENCHMARK_CAPTURE(BM_InterpolateFloatForm, sse2, sse2::InterpolateFloat);
BENCHMARK_CAPTURE(BM_InterpolateFloatForm, avx2, avx2::InterpolateFloat);
BENCHMARK_CAPTURE(BM_InterpolateFloatForm, serial, scalar::InterpolateFloat);
BENCHMARK(BM_HoldResampleFloat);
// Two sample types times four rates make eight runs. Against the fixed 44100 output, the group
// rates are ratios of x4, x2, /2 and /4.
BENCHMARK(BM_Resampler)->ArgNames({"int16", "group"})->ArgsProduct({{0, 1}, {11025, 22050, 88200, 176400}});
BENCHMARK(BM_Crosstalk)->ArgName("int16")->Arg(0)->Arg(1);
BENCHMARK(BM_Reverberator)->ArgName("int16")->Arg(0)->Arg(1);
BENCHMARK(BM_WriteStereo16Int16<true>)->Name("BM_WriteStereo16Int16Simd");
BENCHMARK(BM_WriteStereo16Int16<false>)->Name("BM_WriteStereo16Int16Scalar");
BENCHMARK(BM_WriteStereo16Float);
BENCHMARK(BM_WriteStereo8Int16<true>)->Name("BM_WriteStereo8Int16Simd");
BENCHMARK(BM_WriteStereo8Int16<false>)->Name("BM_WriteStereo8Int16Scalar");
BENCHMARK(BM_WriteStereo8Float);
BENCHMARK_MAIN();
