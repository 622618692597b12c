// Vector arithmetic, the dot product, polar to complex, conjugate extension,
// the exponential and the scalar helpers.
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "dsptest.h"

namespace {

using dsptest::Dsp;

constexpr int kLen = 13;  // not a multiple of any unrolling step

// The starts and steps used here are small binary fractions, so elements and sums are exact floats
// and can be compared with EXPECT_EQ: ramp(1, 0.5) runs from 1 to 7.
std::vector<float> ramp(float start, float step)
{
    std::vector<float> v(kLen);
    for (int i = 0; i < kLen; ++i)
        v[i] = start + step * static_cast<float>(i);
    return v;
}

std::vector<VdxComplex> complexRamp(float start)
{
    std::vector<VdxComplex> v(kLen);
    for (int i = 0; i < kLen; ++i)
        v[i] = {start + static_cast<float>(i), 0.5f * start - static_cast<float>(i)};
    return v;
}

TEST_F(Dsp, RealVectorOperations)
{
    const std::vector<float> a = ramp(1.0f, 0.5f), b = ramp(-3.0f, 2.0f);
    std::vector<float> d = a;
    // The two-operand form adds into its destination, so d has to start as a copy of a.
    vdxsbAdd2(b.data(), d.data(), kLen);
    for (int i = 0; i < kLen; ++i)
        EXPECT_EQ(d[i], a[i] + b[i]);
    vdxsbAdd3(a.data(), b.data(), d.data(), kLen);
    for (int i = 0; i < kLen; ++i)
        EXPECT_EQ(d[i], a[i] + b[i]);
    // A destination may be one of the sources.
    d = a;
    vdxsbAdd3(d.data(), d.data(), d.data(), kLen);
    for (int i = 0; i < kLen; ++i)
        EXPECT_EQ(d[i], 2 * a[i]);
    // d holds 2 * a from the call before, and a factor of -0.25 brings it to -0.5 * a without
    // rounding.
    vdxsbMpy1(-0.25f, d.data(), kLen);
    for (int i = 0; i < kLen; ++i)
        EXPECT_EQ(d[i], -0.5f * a[i]);
    vdxsbCopy(b.data(), d.data(), kLen);
    EXPECT_EQ(d, b);
    // One element fewer than the buffer holds: d[11] must become zero while d[12] keeps 21 from
    // the copy, which shows that the write ends at n.
    vdxsbZero(d.data(), kLen - 1);
    EXPECT_EQ(d[kLen - 2], 0.0f);
    EXPECT_EQ(d[kLen - 1], b[kLen - 1]);
    EXPECT_EQ(vdxStatusGet(), VDX_StatusOk);
}

TEST_F(Dsp, ComplexVectorOperations)
{
    const std::vector<VdxComplex> a = complexRamp(2.0f), b = complexRamp(-1.5f);
    std::vector<VdxComplex> d(kLen);
    vdxcbAdd3(a.data(), b.data(), d.data(), kLen);
    for (int i = 0; i < kLen; ++i) {
        EXPECT_EQ(d[i].re, a[i].re + b[i].re);
        EXPECT_EQ(d[i].im, a[i].im + b[i].im);
    }
    vdxcbMpy3(a.data(), b.data(), d.data(), kLen);
    for (int i = 0; i < kLen; ++i) {
        EXPECT_FLOAT_EQ(d[i].re, a[i].re * b[i].re - a[i].im * b[i].im);
        EXPECT_FLOAT_EQ(d[i].im, a[i].im * b[i].re + a[i].re * b[i].im);
    }
    // In place on the first operand.
    std::vector<VdxComplex> e = a;
    // Both parts of a product need both parts of the operand, so a kernel that stored re before
    // reading the old re for im would fail here.
    vdxcbMpy3(e.data(), b.data(), e.data(), kLen);
    for (int i = 0; i < kLen; ++i) {
        EXPECT_EQ(e[i].re, d[i].re);
        EXPECT_EQ(e[i].im, d[i].im);
    }
    vdxcbCopy(b.data(), e.data(), kLen);
    for (int i = 0; i < kLen; ++i)
        EXPECT_EQ(e[i].im, b[i].im);
}

TEST_F(Dsp, DotProductSumsWithoutConjugation)
{
    const std::vector<VdxComplex> a = complexRamp(1.0f), b = complexRamp(0.25f);
    // The reference is summed in double. The first terms, (1, 0.5) and (0.25, 0.125), add 0.25 -
    // 0.0625 = 0.1875 to re; conjugating one operand would give 0.3125 instead.
    double re = 0, im = 0;
    for (int i = 0; i < kLen; ++i) {
        re += double(a[i].re) * b[i].re - double(a[i].im) * b[i].im;
        im += double(a[i].im) * b[i].re + double(a[i].re) * b[i].im;
    }
    // The full length has to come first, because the second pass takes term 12 back out of the
    // running sums. The two lengths, 13 and 12, are an odd and an even one.
    for (int n : {kLen, kLen - 1}) {
        if (n == kLen - 1) {
            re -= double(a[n].re) * b[n].re - double(a[n].im) * b[n].im;
            im -= double(a[n].im) * b[n].re + double(a[n].re) * b[n].im;
        }
        const VdxComplex r = vdxcDotProd(a.data(), b.data(), n);
        EXPECT_FLOAT_EQ(r.re, static_cast<float>(re));
        EXPECT_FLOAT_EQ(r.im, static_cast<float>(im));
    }
    // An empty product is zero and raises no error.
    const VdxComplex zero = vdxcDotProd(a.data(), b.data(), 0);
    EXPECT_EQ(zero.re, 0.0f);
    EXPECT_EQ(zero.im, 0.0f);
    EXPECT_TRUE(dsptest::raised().empty());
}

TEST_F(Dsp, PolarToComplex)
{
    const float mag[] = {1, 2, 0.5f, 3};
    const float phase[] = {0, std::numbers::pi_v<float> / 2, std::numbers::pi_v<float>, -1.0f};
    VdxComplex d[4];
    vdxcbPolarToCart(mag, phase, d, 4);
    // The float nearest pi / 2 is not exact, so the second re is about -9e-8 rather than 0. That
    // calls for an absolute tolerance.
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(d[i].re, mag[i] * std::cos(phase[i]), 1e-6);
        EXPECT_NEAR(d[i].im, mag[i] * std::sin(phase[i]), 1e-6);
    }
}

TEST_F(Dsp, ConjugateExtension)
{
    const VdxComplex src[3] = {{1, 2}, {3, 4}, {5, 6}};
    const VdxComplex want[6] = {{1, 2}, {3, 4}, {5, 6}, {5, -6}, {3, -4}, {1, -2}};
    VdxComplex dst[6] = {};
    // Three elements become six: element i also lands, conjugated, at 5 - i, so (5, 6) is followed
    // directly by (5, -6).
    vdxcbConjExtend2(src, dst, 3);
    VdxComplex inPlace[6] = {{1, 2}, {3, 4}, {5, 6}};
    vdxcbConjExtend2(inPlace, inPlace, 3);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(dst[i].re, want[i].re);
        EXPECT_EQ(dst[i].im, want[i].im);
        EXPECT_EQ(inPlace[i].re, want[i].re);
        EXPECT_EQ(inPlace[i].im, want[i].im);
    }
    VdxComplex one[2] = {{7, 8}};
    vdxcbConjExtend2(one, one, 1);
    EXPECT_EQ(one[1].re, 7.0f);
    EXPECT_EQ(one[1].im, -8.0f);
}

TEST_F(Dsp, ExponentialAtItsCutOffs)
{
    const float inf = std::numeric_limits<float>::infinity();
    float v[] = {0, 1e-9f, -100, 100, 1, -1e-9f, 88.8f, -87.4f, inf, -inf,
                 std::numeric_limits<float>::quiet_NaN()};
    // -87.4 must give 0 although its exponential, about 1.1e-38, would still fit a subnormal
    // float. 88.8 lies past the largest finite result, and NaN is expected to come out as
    // infinity.
    const float want[] = {1, 1, 0, inf, std::numbers::e_v<float>, 1, inf, 0, inf, 0, inf};
    vdxsbExp1(v, static_cast<int>(std::size(v)));
    for (size_t i = 0; i < std::size(v); ++i)
        EXPECT_FLOAT_EQ(v[i], want[i]) << i;
}

TEST_F(Dsp, ExponentialIsAccurateOverTheWholeRange)
{
    std::vector<float> v;
    // The range stays inside the cut-offs, so each result is a normal, finite float.
    for (float x = -87.3f; x < 88.7f; x += 0.0173f)
        v.push_back(x);
    std::vector<float> e = v;
    vdxsbExp1(e.data(), static_cast<int>(e.size()));
    for (size_t i = 0; i < v.size(); ++i) {
        const double want = std::exp(static_cast<double>(v[i]));
        // Results run from about 1e-38 to 1e38, so the ratio is checked, not the difference; 3e-7
        // is about two and a half float steps at 1.
        ASSERT_NEAR(e[i] / want, 1.0, 3e-7) << v[i];
    }
}

TEST(ScalarHelpers, ComplexArithmeticAndReducedSines)
{
    const VdxComplex a = vdxcSet(1, 2), b = vdxcSet(3, -4);
    // The product is (3 + 8) + (6 - 4)i = 11 + 2i.
    const VdxComplex sum = vdxcAdd(a, b), diff = vdxcSub(a, b), prod = vdxcMpy(a, b),
                     c = vdxcConj(a);
    EXPECT_EQ(sum.re, 4.0f);
    EXPECT_EQ(sum.im, -2.0f);
    EXPECT_EQ(diff.re, -2.0f);
    EXPECT_EQ(diff.im, 6.0f);
    EXPECT_EQ(prod.re, 11.0f);
    EXPECT_EQ(prod.im, 2.0f);
    EXPECT_EQ(c.im, -2.0f);
    EXPECT_NEAR(vdxSinReduced(0.5), std::sin(0.5), 1e-15);
    EXPECT_NEAR(vdxCosReducedF(0.5f), std::cos(0.5f), 1e-7);
    EXPECT_TRUE(std::isnan(vdxSinReduced(std::numeric_limits<double>::infinity())));
}

// From 2^63 on an argument is reduced before the sine; values from a
// high-precision reduction.
TEST(ScalarHelpers, SinesOfHugeArguments)
{
    // Doubles from 2^63 up lie at least 2048 apart, many periods of the sine, so each expected
    // value belongs to that exact double. 1.5e19 lies between 2^63 and 2^64, and -3e19 beyond
    // both.
    const struct {
        double x, sin, cos;
    } cases[] = {
        {9223372036854775808.0, 0.9999303766734422, 0.01180007651280026},
        {1e22, -0.8522008497671889, 0.5232147853951388},
        {1.7e308, -0.5952560848632078, 0.8035360560879179},
        {-3e19, -0.4058538432483061, 0.9139379945710646},
        {1.5e19, -0.20743915424641407, -0.9782479221984233},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(vdxSinReduced(c.x), c.sin, 1e-15) << c.x;
        EXPECT_NEAR(vdxCosReduced(c.x), c.cos, 1e-15) << c.x;
    }
    // 1e22f is a different number from the double 1e22, hence the different expected values.
    EXPECT_NEAR(vdxSinReducedF(1e22f), -0.7340815352961013, 1e-7);
    EXPECT_NEAR(vdxCosReducedF(1e22f), 0.6790613370950512, 1e-7);
}

}  // namespace
