// The numeric toolkit: table square roots and their accuracy, fast
// normalisation, saturating fixed point, the winding test and the random
// generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "maths/fastmath.h"
#include "qddevice.h"
#include "qdlib.h"

namespace {

class Maths : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(QdInitialize(nullptr), 1); }
    void TearDown() override
    {
        QdRelease();
        QdGetError();
    }
};

TEST_F(Maths, TableSquareRootExactValuesAndAccuracy)
{
    struct Case {
        float in, out;
    };
    for (Case c : {Case{4.0f, 2.0f}, Case{1.0f, 1.0f}, Case{-4.0f, 2.0f}, Case{0.0f, 0.0f}, Case{-0.0f, 0.0f},
                   Case{16.0f, 4.0f}, Case{0.25f, 0.5f}})
        EXPECT_EQ(_qdFastSqrt(&c.in), c.out) << c.in;

    // About 11 bits over the whole float range, both exponent parities.
    double worst = 0;
    for (float v = 1e-30f; v < 1e30f; v *= 1.0137f) {
        const double error = std::fabs(_qdFastSqrt(&v) / std::sqrt(static_cast<double>(v)) - 1.0);
        worst = std::max(worst, error);
    }
    EXPECT_LT(worst, 1.0 / 2048);
}

TEST_F(Maths, FixedPointSquareRoot)
{
    EXPECT_EQ(_qdlsqrt(0), 0);
    EXPECT_EQ(_qdlsqrt(0x10000), 0x10000);
    EXPECT_EQ(_qdlsqrt(0x40000), 0x20000);
    EXPECT_EQ(_qdlsqrt(0x90000), 0x30000);
    // The largest inputs round to the table's last entry, sqrt(4).
    EXPECT_EQ(_qdlsqrt(0xFFFFFFFFu), 0x1000000);
    EXPECT_EQ(_qdlsqrt(0x3FFFFFFFu), 0x800000);
    for (std::uint32_t a = 1; a < 0xFFFF0000u; a = a * 3 + 7) {
        const double exact = std::sqrt(static_cast<double>(a) * 65536.0);
        EXPECT_NEAR(_qdlsqrt(a), exact, exact / 1024 + 1) << a;
    }
}

TEST_F(Maths, SaturatingMultiplyAndDivide)
{
    struct Case {
        int32_t a, b, product, quotient;
    };
    const Case cases[] = {
        {0x10000, 0x10000, 0x10000, 0x10000},
        {0x01000000, 0x01000000, INT32_MAX, 0x10000},
        {182 << 16, 182 << 16, INT32_MAX, 0x10000},
        {-0x01000000, 0x01000000, INT32_MIN, -0x10000},
        {0x30000, 0x20000, 0x60000, 0x18000},
        {-0x30000, 0x20000, -0x60000, -0x18000},
        {0x10000, 0, 0, 0x10000},
        {0, 0x20000, 0, 0},
        {0x40000000, 0x100, 0x400000, INT32_MAX},
        // A quotient of 2^15 is already past 16.16: saturated as well.
        {0x40000000, 0x8000, 0x20000000, INT32_MAX},
        {0x40000000, -0x8000, -0x20000000, INT32_MIN},
        {0x3FFFFFFF, 0x8000, 0x1FFFFFFF, 0x7FFFFFFE},  // just under 2^15
        {0x7FFF8000, 0x10000, 0x7FFF8000, 0x7FFF8000},
        {-0x40000000, 0x100, -0x400000, INT32_MIN},
        {INT32_MIN, 0x10000, INT32_MIN, INT32_MIN},
        {INT32_MIN, 0x20000, INT32_MIN, -0x40000000},
        {INT32_MIN, -0x20000, INT32_MAX, 0x40000000},
        {INT32_MAX, 0x10000, INT32_MAX, INT32_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_qdFixMul(c.a, c.b), c.product) << c.a << " * " << c.b;
        EXPECT_EQ(_qdFixDiv(c.a, c.b), c.quotient) << c.a << " / " << c.b;
    }
}

// A polygon record over three vertices with the given screen positions.
struct Triangle {
    QdVertexRecord v[3]{};
    alignas(QdPolygonRecord) unsigned char storage[sizeof(QdPolygonRecord) + 3 * sizeof(QdVertexRecord*)]{};
    Triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
    {
        const int32_t xy[3][2] = {{x0, y0}, {x1, y1}, {x2, y2}};
        auto* p = reinterpret_cast<QdPolygonRecord*>(storage);
        p->sideCount = 3;
        for (int i = 0; i < 3; ++i) {
            v[i].screenX = xy[i][0];
            v[i].screenY = xy[i][1];
            p->vertices[i] = &v[i];
        }
    }
    int winding() const { return _qdScreenWinding(reinterpret_cast<const QdPolygonRecord*>(storage)); }
};

TEST(Winding, OrderDecidesAndExtremeCoordinatesStayExact)
{
    const int32_t one = 0x10000;
    const Triangle t(0, 0, 10 * one, 0, 0, 10 * one);
    const Triangle swapped(0, 0, 0, 10 * one, 10 * one, 0);
    EXPECT_NE(t.winding(), swapped.winding());
    EXPECT_EQ(t.winding() + swapped.winding(), 1);
    EXPECT_EQ(Triangle(0, 0, one, one, 2 * one, 2 * one).winding(), 0) << "collinear: not front-facing";

    // Edges spanning the whole 32-bit range: products need more than 64 bits.
    const Triangle huge(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX);
    const Triangle hugeSwapped(INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN);
    EXPECT_EQ(huge.winding(), t.winding());
    EXPECT_EQ(hugeSwapped.winding(), swapped.winding());
    // Same signs and products near 2^64: a cross product of -1.
    const Triangle wide(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX - 1, INT32_MIN + 1, INT32_MIN + 1);
    const Triangle wideSwapped(INT32_MIN, INT32_MIN, INT32_MIN + 1, INT32_MIN + 1, INT32_MAX, INT32_MAX - 1);
    EXPECT_EQ(wide.winding(), 0);
    EXPECT_EQ(wideSwapped.winding(), 1);
}

TEST_F(Maths, NormalisationScalesByPowersOfTwo)
{
    QdVector zero{0, 0, 0};
    EXPECT_EQ(_qdLengthNormaliseVector(&zero, &zero), 0.0f);
    EXPECT_EQ(zero.x + zero.y + zero.z, 0.0f);

    struct Case {
        QdVector in;
        float length;
        QdVector unit;
    };
    const Case cases[] = {
        {{3, 0, 4}, 5, {0.6f, 0, 0.8f}},
        {{1e-30f, 0, 0}, 1e-30f, {1, 0, 0}},
        {{1e30f, 0, 0}, 1e30f, {1, 0, 0}},
        {{0, -2e-20f, 0}, 2e-20f, {0, -1, 0}},
        {{-1, -1, -1}, std::sqrt(3.0f), {-0.57735f, -0.57735f, -0.57735f}},
        {{1e30f, 1e-30f, 0}, 1e30f, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        QdVector out;
        const float length = _qdLengthNormaliseVector(&out, &c.in);
        EXPECT_NEAR(length / c.length, 1.0f, 1e-3f) << c.in.x << "," << c.in.y << "," << c.in.z;
        EXPECT_NEAR(out.x, c.unit.x, 1e-3f);
        EXPECT_NEAR(out.y, c.unit.y, 1e-3f);
        EXPECT_NEAR(out.z, c.unit.z, 1e-3f);
        QdVector inPlace = c.in;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(_qdLengthNormaliseVector(&inPlace, &inPlace)),
                  std::bit_cast<std::uint32_t>(length));
        EXPECT_EQ(std::memcmp(&inPlace, &out, sizeof out), 0) << "in place, bit for bit";
    }
    QdVector v{0, 0, 7};
    EXPECT_EQ(QdNormalize(&v), &v);
    EXPECT_NEAR(v.z, 1.0f, 1e-3f);
}

#ifdef __SIZEOF_INT128__
// Edges either side of 2^31, where the 64-bit comparison (the 32-bit
// build's) hands over to the long one: every answer, its and the API's, is
// the exact sign of the cross product.
TEST(Winding, EdgesAroundTwoToThe31AgreeWithAWideCrossProduct)
{
    const std::int64_t near[] = {INT32_MIN, INT32_MIN + 1, -(1 << 30) - 1, -1, 0, 1, 1 << 30, INT32_MAX - 1, INT32_MAX};
    std::mt19937 random(5);
    const auto coordinate = [&] {
        const std::int64_t base = near[random() % std::size(near)];
        const std::int64_t c = base + static_cast<std::int64_t>(random() % 5) - 2;
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(c, INT32_MIN, INT32_MAX));
    };
    int fast = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::int32_t x0 = coordinate(), y0 = coordinate(), x1 = coordinate(), y1 = coordinate(),
                           x2 = coordinate(), y2 = coordinate();
        const __int128 e1x = __int128{x1} - x0, e1y = __int128{y1} - y0, e2x = __int128{x1} - x2, e2y = __int128{y1} - y2;
        const int expected = e1x * e2y > e1y * e2x;
        ASSERT_EQ(Triangle(x0, y0, x1, y1, x2, y2).winding(), expected)
            << x0 << "," << y0 << " " << x1 << "," << y1 << " " << x2 << "," << y2;
        ASSERT_EQ(_qdEdgeWinding64(static_cast<std::int64_t>(e1x), static_cast<std::int64_t>(e1y),
                                   static_cast<std::int64_t>(e2x), static_cast<std::int64_t>(e2y)),
                  expected)
            << x0 << "," << y0 << " " << x1 << "," << y1 << " " << x2 << "," << y2;
        const auto small = [](__int128 e) { return e >= -(__int128{1} << 31) && e < (__int128{1} << 31); };
        fast += small(e1x) && small(e1y) && small(e2x) && small(e2y);
    }
    EXPECT_GT(fast, 1000) << "both ways taken";
    EXPECT_LT(fast, 19000);
}
#endif

TEST(Truncation, TowardsZeroSaturatingAtBothEndsAndNaNIsZero)
{
    struct Case {
        double in;
        std::int32_t out;
    };
    const Case cases[] = {
        {0.9, 0},
        {-0.9, 0},
        {-7.5, -7},
        {2147483646.5, 2147483646},
        {2147483647.0, INT32_MAX},
        {1e300, INT32_MAX},
        {INFINITY, INT32_MAX},
        {-2147483647.9, -2147483647},
        {-2147483648.0, INT32_MIN},
        {-2147483648.5, INT32_MIN},
        {-INFINITY, INT32_MIN},
        {NAN, 0},
        {-NAN, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_qdTruncateToInt32(c.in), c.out) << c.in;
}

// The power-of-two scaling on the bit patterns: going up, zeros keep their
// sign and are not moved; going down, a component the step would take to or
// below the normal range's bottom becomes +0 (a threshold strictly passed).
TEST_F(Maths, NormalisationKeepsZerosUpAndFlushesBelowNormalDown)
{
    const float bottom = std::bit_cast<float>(0x01800000u);   // 2^-124: exactly the step down from 1
    const float justOver = std::bit_cast<float>(0x01800001u);
    struct Case {
        const char* name;
        QdVector in;
        std::uint32_t zeroBits[3];  // expected bits of the zero components, else 1: non-zero
    };
    const Case cases[] = {
        {"down: a tiny negative and -0 become +0", {1e30f, -1e-30f, -0.0f}, {1, 0, 0}},
        {"down: at the threshold flushed to +0, one past kept", {1.0f, -bottom, justOver}, {1, 0, 1}},
        {"up: -0 and +0 unmoved", {-0.0f, 1e-30f, 0.0f}, {0x80000000u, 1, 0}},
        {"none: the largest already in place", {0.2f, -0.0f, 0.0f}, {1, 0x80000000u, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QdVector out;
        const float length = _qdLengthNormaliseVector(&out, &c.in);
        EXPECT_NEAR(length / std::max({std::fabs(c.in.x), std::fabs(c.in.y), std::fabs(c.in.z)}), 1.0f, 1e-3f);
        const float got[3] = {out.x, out.y, out.z};
        for (int i = 0; i < 3; ++i) {
            const std::uint32_t bits = std::bit_cast<std::uint32_t>(got[i]);
            if (c.zeroBits[i] == 1)
                EXPECT_NE(bits & 0x7FFFFFFF, 0u) << i;
            else
                EXPECT_EQ(bits, c.zeroBits[i]) << i;
        }
    }
}

// Before start-up and after release the table root falls back to the exact
// one; with the tables, inputs either side of an exponent step (the table's
// two halves) and a significand that rounds up into the next exponent.
TEST(TableSquareRoot, ExactWithoutTablesAndBothHalvesWithThem)
{
    const float inputs[] = {2.0f, 3.0f, 0.5f, std::nextafter(4.0f, 0.0f), 1e-30f, 1e30f};
    for (float x : inputs)
        EXPECT_EQ(_qdFastSqrtf(x), std::sqrt(x)) << x;
    EXPECT_EQ(_qdFastSqrtf(-0.0f), 0.0f);
    ASSERT_EQ(QdInitialize(nullptr), 1);
    for (float x : inputs) {
        const double error = std::fabs(_qdFastSqrtf(x) / std::sqrt(static_cast<double>(x)) - 1.0);
        EXPECT_LT(error, 1.0 / 2048) << x;
        EXPECT_EQ(_qdFastSqrtf(-x), _qdFastSqrtf(x)) << x;
    }
    EXPECT_EQ(_qdFastSqrtf(0.0f), 0.0f);
    EXPECT_EQ(_qdFastSqrtf(std::nextafter(4.0f, 0.0f)), 2.0f) << "rounds into the next exponent";
    QdRelease();
    for (float x : inputs)
        EXPECT_EQ(_qdFastSqrtf(x), std::sqrt(x)) << x;
}

TEST(Vectors, ArithmeticMayWriteOverItsInputs)
{
    QdVector a{1, 2, 3};
    const QdVector b{4, 5, 6};
    EXPECT_EQ(QdDotProduct(&a, &b), 32.0f);
    QdVector c;
    QdCrossProduct(&a, &b, &c);
    EXPECT_EQ(c.x, -3.0f);
    EXPECT_EQ(c.y, 6.0f);
    EXPECT_EQ(c.z, -3.0f);
    QdCrossProduct(&a, &b, &a);
    EXPECT_EQ(a.y, 6.0f) << "the output may be an input";
    a = {1, 2, 3};
    _qdAddScaledVector(&a, &b, 2.0f, &a);
    EXPECT_EQ(a.z, 15.0f);
    QdSubtractVector(&a, &b, &a);
    EXPECT_EQ(a.x, 5.0f);
    QdAddVector(&a, &a, &a);
    QdScaleVector(&a, 0.5f, &a);
    EXPECT_EQ(a.x, 5.0f);
}

// Runs before any other draw of the process (the first test that draws).
TEST(Random, UnseededIsTheStateOfSeedOne)
{
    std::vector<int32_t> unseeded, seeded;
    for (int i = 0; i < 100; ++i)
        unseeded.push_back(QdRandom());
    QdSRandom(1);
    for (int i = 0; i < 100; ++i)
        seeded.push_back(QdRandom());
    EXPECT_EQ(unseeded, seeded);
}

TEST(Random, AdditiveFeedbackOfDegree31AndSeparation3)
{
    QdSRandom(12345);
    std::vector<int32_t> r;
    for (int i = 0; i < 500; ++i)
        r.push_back(QdRandom());
    for (std::size_t n = 31; n < r.size(); ++n) {
        ASSERT_GE(r[n], 0);
        // Each word is the sum of the words 31 and 3 back; the outputs drop
        // the lowest bit, so the sum may be off by one carry.
        const std::uint32_t sum = (static_cast<std::uint32_t>(r[n - 31]) + static_cast<std::uint32_t>(r[n - 3])) &
                                  0x7FFFFFFF;
        const std::uint32_t difference = (static_cast<std::uint32_t>(r[n]) - sum) & 0x7FFFFFFF;
        EXPECT_LE(difference, 1u) << n;
    }
    QdSRandom(12345);
    EXPECT_EQ(QdRandom(), r[0]) << "a seed repeats its sequence";
    QdSRandom(12346);
    EXPECT_NE(QdRandom(), r[0]);
}

}  // namespace
