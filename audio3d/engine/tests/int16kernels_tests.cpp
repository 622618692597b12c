// The SIMD forms of the 16-bit kernels against their scalar twins, on random
// and full-scale input, for run lengths around every vector width.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "halfband.h"
#include "int16kernels.h"
#include "interpolation.h"
#include "pinnedvectorform.h"
#include "vectorform.h"

namespace ambio {
namespace {

// Around each vector width: 4 outputs per interpolation step, 8 and 16 lanes.
constexpr int kLengths[] = {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 63, 64, 100, 1024};

std::vector<std::int16_t> noise(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(-32768, 32767);
    std::vector<std::int16_t> v(n);
    for (auto& s : v) {
        const int r = pick(rng);
        // A fair share of full-scale samples, where saturation matters.
        s = static_cast<std::int16_t>(r % 7 == 0 ? (r < 0 ? -32768 : 32767) : r);
    }
    return v;
}

// Runs both forms of one kernel on the same input and compares the outputs.
struct KernelCase {
    const char* name;
    // (simd?, input, n, output) -> writes output
    std::function<void(bool, const std::vector<std::int16_t>&, int, std::vector<std::int16_t>&)> run;
};

TEST(Int16Kernels, SimdFormsMatchTheirScalarTwins)
{
    std::mt19937 rng(7);
    const auto gain = static_cast<std::int16_t>(rng() % 32768);
    const auto start = static_cast<std::int16_t>(rng() % 32768);
    const auto end = static_cast<std::int16_t>(rng() % 32768);
    const KernelCase cases[] = {
        {"AddSaturateInt16",
         [](bool simd, const auto& in, int n, auto& out) {
             out.assign(in.begin() + n, in.begin() + 2 * n);
             (simd ? AddSaturateInt16 : scalar::AddSaturateInt16)(out.data(), in.data(), n);
         }},
        {"ShiftScaleInt16 8 lanes",
         [gain](bool simd, const auto& in, int n, auto& out) {
             (simd ? sse2::ShiftScaleInt16 : scalar::ShiftScaleInt16)(in.data(), out.data(), gain, n);
         }},
        {"ShiftScaleInt16 16 lanes",
         [gain](bool simd, const auto& in, int n, auto& out) {
             (simd && vdxVectorFormRuns(VdxVectorForm::Avx2) ? avx2::ShiftScaleInt16 : scalar::ShiftScaleInt16)(
                 in.data(), out.data(), gain, n);
         }},
        {"ScaleInt16",
         [gain](bool simd, const auto& in, int n, auto& out) {
             (simd ? ScaleInt16 : scalar::ScaleInt16)(in.data(), out.data(), gain, n);
         }},
        {"RampInt16 rising",
         [](bool simd, const auto& in, int n, auto& out) {
             (simd ? RampInt16 : scalar::RampInt16)(in.data(), out.data(), 0, 32767, n);
         }},
        {"RampInt16 falling",
         [start, end](bool simd, const auto& in, int n, auto& out) {
             (simd ? RampInt16 : scalar::RampInt16)(in.data(), out.data(), end, start / 3, n);
         }},
        {"ScaleAddInt16 8 lanes",
         [gain](bool simd, const auto& in, int n, auto& out) {
             out.assign(in.begin() + n, in.begin() + 2 * n);
             (simd ? sse2::ScaleAddInt16 : scalar::ScaleAddInt16)(in.data(), out.data(), gain, n);
         }},
        {"ScaleAddInt16 16 lanes",
         [gain](bool simd, const auto& in, int n, auto& out) {
             out.assign(in.begin() + n, in.begin() + 2 * n);
             (simd && vdxVectorFormRuns(VdxVectorForm::Avx2) ? avx2::ScaleAddInt16 : scalar::ScaleAddInt16)(
                 in.data(), out.data(), gain, n);
         }},
        {"PanAddInt16 8 lanes",
         [gain, start](bool simd, const auto& in, int n, auto& out) {
             out.assign(in.begin() + n, in.begin() + 3 * n);
             (simd ? sse2::PanAddInt16 : scalar::PanAddInt16)(in.data(), out.data(), out.data() + n, gain,
                                                               start, n);
         }},
        {"PanAddInt16 16 lanes",
         [gain, start](bool simd, const auto& in, int n, auto& out) {
             out.assign(in.begin() + n, in.begin() + 3 * n);
             (simd && vdxVectorFormRuns(VdxVectorForm::Avx2) ? avx2::PanAddInt16 : scalar::PanAddInt16)(
                 in.data(), out.data(), out.data() + n, gain, start, n);
         }},
        {"RampAddInt16 rising",
         [](bool simd, const auto& in, int n, auto& out) {
             out.assign(in.begin() + n, in.begin() + 2 * n);
             (simd ? RampAddInt16 : scalar::RampAddInt16)(in.data(), out.data(), 0, 32767, n);
         }},
        {"RampAddInt16 falling",
         [start, end](bool simd, const auto& in, int n, auto& out) {
             out.assign(in.begin() + n, in.begin() + 2 * n);
             (simd ? RampAddInt16 : scalar::RampAddInt16)(in.data(), out.data(), end, start / 3, n);
         }},
        {"FoldStereoInt16",
         [gain](bool simd, const auto& in, int n, auto& out) {
             (simd ? FoldStereoInt16 : scalar::FoldStereoInt16)(in.data(), out.data(), n, gain);
         }},
        {"HalfBandUpInt16",
         [](bool simd, const auto& in, int n, auto& out) {
             (simd ? HalfBandUpInt16 : scalar::HalfBandUpInt16)(in.data() + kHalfBandHistory,
                                                                  out.data(), 2 * (n / 2));
         }},
        {"HalfBandDownInt16",
         [](bool simd, const auto& in, int n, auto& out) {
             (simd ? HalfBandDownInt16 : scalar::HalfBandDownInt16)(in.data() + kHalfBandHistory,
                                                                      out.data(), n / 2);
         }},
        {"InterpolateInt16 up",
         [](bool simd, const auto& in, int n, auto& out) {
             (simd ? InterpolateInt16 : scalar::InterpolateInt16)(in.data(), n + 17, out.data(), n,
                                                                   0.3f, 0.9f);
         }},
        {"InterpolateInt16 down",
         [](bool simd, const auto& in, int n, auto& out) {
             (simd ? InterpolateInt16 : scalar::InterpolateInt16)(in.data(), 4 * n + 17,
                                                                   out.data(), n, 3.9f, 2.5f);
         }},
        {"InterpolateInt16 4 lanes",
         [](bool simd, const auto& in, int n, auto& out) {
             (simd ? sse2::InterpolateInt16 : scalar::InterpolateInt16)(in.data(), 3 * n + 17,
                                                                         out.data(), n, 0.7f, 3.1f);
         }},
        {"InterpolateInt16 8 lanes",
         [](bool simd, const auto& in, int n, auto& out) {
             (simd && vdxVectorFormRuns(VdxVectorForm::Avx2) ? avx2::InterpolateInt16 : scalar::InterpolateInt16)(
                 in.data(), 3 * n + 17, out.data(), n, 0.7f, 3.1f);
         }},
        // A step that holds still (no increment), its taps inside the input
        // and clamped near its end.
        {"InterpolateInt16 8 lanes, steady step",
         [](bool simd, const auto& in, int n, auto& out) {
             (simd && vdxVectorFormRuns(VdxVectorForm::Avx2) ? avx2::InterpolateInt16 : scalar::InterpolateInt16)(
                 in.data(), 2 * n + 17, out.data(), n, 1.37f, 1.37f);
         }},
        {"InterpolateInt16 8 lanes, steady step, clamped",
         [](bool simd, const auto& in, int n, auto& out) {
             (simd && vdxVectorFormRuns(VdxVectorForm::Avx2) ? avx2::InterpolateInt16 : scalar::InterpolateInt16)(
                 in.data(), n + 17, out.data(), n, 1.37f, 1.37f);
         }},
        // Samples within 27,685 of zero keep every whole sum within 32 bits:
        // the 8-lane form then sums the rows whole.
        {"InterpolateInt16 8 lanes, quieter samples",
         [](bool simd, const auto& in, int n, auto& out) {
             std::vector<std::int16_t> quiet(in.size());
             for (std::size_t k = 0; k < in.size(); ++k)
                 quiet[k] = static_cast<std::int16_t>(in[k] * 27685 / 32768);
             (simd && vdxVectorFormRuns(VdxVectorForm::Avx2) ? avx2::InterpolateInt16 : scalar::InterpolateInt16)(
                 quiet.data(), 3 * n + 17, out.data(), n, 0.7f, 3.1f);
         }},
        {"WriteStereo16Int16",
         [](bool simd, const auto& in, int n, auto& out) {
             (simd ? WriteStereo16Int16 : scalar::WriteStereo16Int16)(in.data(), in.data() + n,
                                                                       out.data(), n);
         }},
        {"WriteMono8Int16",
         [](bool simd, const auto& in, int n, auto& out) {
             (simd ? WriteMono8Int16 : scalar::WriteMono8Int16)(
                 in.data(), reinterpret_cast<std::uint8_t*>(out.data()), n);
         }},
        {"WriteStereo8Int16",
         [](bool simd, const auto& in, int n, auto& out) {
             (simd ? WriteStereo8Int16 : scalar::WriteStereo8Int16)(
                 in.data(), in.data() + n, reinterpret_cast<std::uint8_t*>(out.data()), n);
         }},
    };
    for (const KernelCase& c : cases)
        for (int n : kLengths) {
            const auto in = noise(4 * static_cast<std::size_t>(n) + 64, static_cast<unsigned>(n) + 1);
            std::vector<std::int16_t> simd(2 * n + 8, 0x5555), reference(2 * n + 8, 0x5555);
            c.run(true, in, n, simd);
            c.run(false, in, n, reference);
            ASSERT_EQ(simd, reference) << c.name << " over " << n;
        }
}

// Full-scale input shaped like the taps drives the 32-bit tap sums past
// their range: the sample saturates instead of wrapping into a click.
TEST(Int16Kernels, FullScaleFilterSumsSaturate)
{
    std::vector<std::int16_t> x(kHalfBandHistory + 32);
    std::int16_t* first = x.data() + kHalfBandHistory;
    for (int t = 0; t < 16; ++t)
        first[t - 15] = kHalfBandUpTaps.tap[t] > 0 ? 32767 : -32768;
    std::int16_t out[2], ref[2];
    HalfBandUpInt16(first, out, 2);
    scalar::HalfBandUpInt16(first, ref, 2);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(ref[0], 32767);
    for (int t = 0; t < 16; ++t)
        first[t - 15] = static_cast<std::int16_t>(-first[t - 15] - 1);
    HalfBandUpInt16(first, out, 2);
    EXPECT_EQ(out[0], -32768);

    // Same for the interpolator: a step of 0.5 from rest reads its first
    // output from offset 0 on row 63, half-way between two samples, where the
    // taps sum to the most.
    const auto& row = InterpolationKernelInt16()[63];
    std::vector<std::int16_t> work(64, 0);
    for (int k = 0; k < 16; ++k)
        work[k] = row[k] >= 0 ? 32767 : -32768;
    std::int16_t y, yRef;
    InterpolateInt16(work.data(), static_cast<int>(work.size()), &y, 1, 0.5f, 0.5f);
    scalar::InterpolateInt16(work.data(), static_cast<int>(work.size()), &yRef, 1, 0.5f, 0.5f);
    EXPECT_EQ(y, 32767);
    EXPECT_EQ(yRef, 32767);
}

// The vector interpolators sum each half row of taps in 32 bits: that holds
// while a half row's taps stay below 2^16 in magnitude. Full-scale samples of
// random sign then take many whole sums past 32 bits; they saturate as the
// scalar form's do.
TEST(Int16Kernels, InterpolatorSumsHoldAtFullScale)
{
    const auto& kernel = InterpolationKernelInt16();
    for (int r = 0; r < kInterpolationPhases; ++r)
        for (int half = 0; half < 2; ++half) {
            int sum = 0;
            for (int k = 8 * half; k < 8 * half + 8; ++k)
                sum += std::abs(kernel[r][k]);
            ASSERT_LT(sum, 1 << 16) << "row " << r;
        }

    std::mt19937 rng(5);
    std::vector<std::int16_t> work(3 * 1024 + 17);
    for (auto& s : work)
        s = (rng() & 1) ? 32767 : -32768;
    struct Step {
        float start, end;
    };
    const Step steps[] = {{0.5f, 0.5f}, {1.0f, 1.0f}, {0.7f, 2.9f}, {1.5f, 1.25f}};
    int saturated = 0;
    for (const Step& step : steps) {
        std::vector<std::int16_t> got(1024), want(1024);
        const int available = static_cast<int>(work.size());
        if (vdxVectorFormRuns(VdxVectorForm::Avx2))
            avx2::InterpolateInt16(work.data(), available, got.data(), 1024, step.start, step.end);
        else
            scalar::InterpolateInt16(work.data(), available, got.data(), 1024, step.start, step.end);
        scalar::InterpolateInt16(work.data(), available, want.data(), 1024, step.start, step.end);
        ASSERT_EQ(got, want) << step.start << " to " << step.end;
        std::vector<std::int16_t> four(1024);
        sse2::InterpolateInt16(work.data(), available, four.data(), 1024, step.start, step.end);
        ASSERT_EQ(four, want) << step.start << " to " << step.end;
        for (std::int16_t y : want)
            saturated += y == 32767 || y == -32768;
    }
    EXPECT_GT(saturated, 100);

    // The row with the largest sum of magnitudes, its samples signed as its
    // taps: at 27,685 the whole sum just fits 32 bits, one more and it does
    // not. Both saturate; a whole sum that wrapped would come out negative.
    int widest = 0, most = 0;
    for (int r = 0; r < kInterpolationPhases; ++r) {
        int sum = 0;
        for (std::int16_t tap : kernel[r])
            sum += std::abs(tap);
        if (sum > most) {
            most = sum;
            widest = r;
        }
    }
    const float start = static_cast<float>(kInterpolationPhases - 1 - widest) / kInterpolationPhases;
    for (int magnitude : {27685, 27686, 32767}) {
        std::vector<std::int16_t> signed16(64, 0);
        for (int k = 0; k < kInterpolationTaps; ++k)
            signed16[k] = static_cast<std::int16_t>(kernel[widest][k] >= 0 ? magnitude : -magnitude);
        std::vector<std::int16_t> got(8), want(8);
        if (vdxVectorFormRuns(VdxVectorForm::Avx2))
            avx2::InterpolateInt16(signed16.data(), 64, got.data(), 8, start, start);
        else
            sse2::InterpolateInt16(signed16.data(), 64, got.data(), 8, start, start);
        scalar::InterpolateInt16(signed16.data(), 64, want.data(), 8, start, start);
        EXPECT_EQ(got, want) << magnitude;
        EXPECT_EQ(want[0], 32767) << magnitude;
    }
}

// Each run of these tests is named for a form: the kernels must take that
// one, or a run meant for the narrow form would test the wide one again.
TEST(VectorForms, TheKernelsRunTheFormTheRunNames)
{
    const std::optional<VdxVectorForm> form = pinned::NamedVectorForm();
    ASSERT_TRUE(form);
    if (*form == VdxVectorForm::Automatic)
        GTEST_SKIP() << "this run names no form";
    const bool wide = *form == VdxVectorForm::Avx2;
    EXPECT_EQ(vdxWideVectors(false), wide) << "the 16-bit kernels";
    EXPECT_EQ(vdxWideVectors(true), wide) << "the transforms";
    EXPECT_TRUE(vdxVectorFormRuns(VdxVectorForm::Sse2));
}

}  // namespace
}  // namespace ambio
