// Splines: the curve passes through its points, parameters wrap and ease,
// and the frames along it are orthonormal.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modellingfixture.h"

namespace {

// The tests make splines from known points, sample them by at() or as whole frames, and compare
// with expectNear from the fixture. Each test destroys its own splines. In the matrices a frame is
// stored by rows: row 1 is up, row 2 the direction of travel, row 3 the position.
class Splines : public ModellingFixture {
protected:
    // An irregular space curve, so that no axis or spacing hides an error.
    static std::vector<QdVector> wiggle(int n)
    {
        std::vector<QdVector> points;
        for (int i = 0; i < n; ++i) {
            const float f = static_cast<float>(i);
            // The slope of x is 1.5 + cos f, never less than 0.5, so x keeps growing and no two
            // points coincide.
            points.push_back({f * 1.5f + std::sin(f), std::cos(f * 1.3f) * 2.0f, f * f * 0.1f - f});
        }
        return points;
    }
    static QdVector at(const QdSpline* s, float t, int kind = QD_SPLINE_UNIFORM)
    {
        // NAN stands in for a result: if the call fails and leaves p alone, a later comparison
        // fails instead of matching by chance.
        QdVector p{NAN, NAN, NAN};
        QdSplinePoint(s, kind, t, &p, nullptr);
        return p;
    }
    static float dot(const QdVector& a, const QdVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    static QdVector row(QdMatrix* m, int r)
    {
        return {QdGetMatrixElement(m, r, 0), QdGetMatrixElement(m, r, 1), QdGetMatrixElement(m, r, 2)};
    }
    // Rows 0 .. 2 unit, pairwise perpendicular and right-handed.
    static testing::AssertionResult orthonormal(QdMatrix* m)
    {
        const QdVector r = row(m, 0), u = row(m, 1), a = row(m, 2);
        // For a right-handed frame up cross direction gives row 0, so the dot product is 1; a
        // mirrored frame gives -1 and is off by 2.
        QdVector ua{};
        QdCrossProduct(&u, &a, &ua);
        const float checks[] = {dot(r, r) - 1, dot(u, u) - 1, dot(a, a) - 1, dot(r, u), dot(r, a), dot(u, a),
                                dot(ua, r) - 1};
        for (float c : checks)
            if (std::fabs(c) > 1e-4f)
                return testing::AssertionFailure() << "off by " << c;
        return testing::AssertionSuccess();
    }
};

// Each failing call is followed at once by QdGetError, so the number belongs to that call. Four
// points are the fewest accepted.
TEST_F(Splines, CreationErrors)
{
    const std::vector<QdVector> p = wiggle(4);
    EXPECT_EQ(QdCreateSpline(3, QD_SPLINE_OPEN, p.data()), nullptr);
    EXPECT_EQ(QdGetError(), QD_ERR_OUT_OF_RANGE);
    EXPECT_EQ(QdCreateSpline(4, 3, p.data()), nullptr);
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_SPLINE_TYPE);
    EXPECT_EQ(QdCreateSpline(4, QD_SPLINE_CLOSED, nullptr), nullptr);
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_ARGUMENT);
    // The array holds only four points, so the count has to be refused before the points are read.
    EXPECT_EQ(QdCreateSpline(0x7FFFFFFF, QD_SPLINE_CLOSED, p.data()), nullptr) << "sizes would overflow";
    EXPECT_EQ(QdGetError(), QD_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(QdGetSplineNumPoints(nullptr), 0);
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(QdDestroySpline(nullptr), 0);
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_ARGUMENT);
}

// Short splines are solved exactly; past ten points a window of ten is used,
// which still lands within a small fraction of the spacing.
TEST_F(Splines, CurvePassesThroughItsPoints)
{
    struct Case {
        int n, type;
        float tolerance;
    };
    for (Case c : {Case{4, QD_SPLINE_OPEN, 1e-4f}, Case{5, QD_SPLINE_OPEN, 1e-4f}, Case{7, QD_SPLINE_OPEN, 1e-3f},
                   Case{10, QD_SPLINE_OPEN, 1e-3f}, Case{16, QD_SPLINE_OPEN, 2e-2f}, Case{4, QD_SPLINE_CLOSED, 1e-4f},
                   Case{5, QD_SPLINE_CLOSED, 1e-4f}, Case{9, QD_SPLINE_CLOSED, 1e-3f}, Case{10, QD_SPLINE_CLOSED, 1e-3f},
                   Case{13, QD_SPLINE_CLOSED, 5e-2f}}) {
        const std::vector<QdVector> p = wiggle(c.n);
        QdSpline* s = QdCreateSpline(c.n, c.type, p.data());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(QdGetSplineNumPoints(s), c.n);
        // A closed spline has one segment more, from the last point back to the first. With five
        // points, an open one meets them at 0, 0.25, 0.5, 0.75 and 1, a closed one at 0, 0.2, 0.4,
        // 0.6 and 0.8.
        const int segments = c.type == QD_SPLINE_OPEN ? c.n - 1 : c.n;
        for (int i = 0; i < c.n; ++i)
            expectNear(at(s, static_cast<float>(i) / static_cast<float>(segments)), p[i], c.tolerance)
                << c.n << (c.type == QD_SPLINE_OPEN ? " open, point " : " closed, point ") << i;
        // At exactly 1 an open spline must give its end and not wrap to its start, while a closed
        // one is back at its first point.
        if (c.type == QD_SPLINE_OPEN)
            expectNear(at(s, 1.0f), p[c.n - 1], c.tolerance) << c.n << " open, the end";
        else
            expectNear(at(s, 1.0f), p[0], c.tolerance) << c.n << " closed, back at the start";
        QdDestroySpline(s);
    }
}

TEST_F(Splines, ParametersFoldAndEase)
{
    const std::vector<QdVector> p = wiggle(5);
    QdSpline* open = QdCreateSpline(5, QD_SPLINE_OPEN, p.data());
    QdSpline* closed = QdCreateSpline(5, QD_SPLINE_CLOSED, p.data());
    ASSERT_TRUE(open && closed);
    // With four segments p[1] lies at 0.25. The sign is dropped, so -0.25 becomes 0.25, and then
    // the whole part: 1.25 also gives p[1], not p[3] as a reflection at the end would.
    expectNear(at(open, -0.25f), p[1]);
    expectNear(at(open, 1.25f), p[1]);
    expectNear(at(closed, 2.2f), at(closed, 0.2f), 1e-4f);
    // Easing starts and ends slowly, evenly about the middle. The two samples fit 2t² in the first
    // half, 2 * 0.0625 = 0.125, and 1 - 2(1 - t)² in the second, 1 - 0.125 = 0.875.
    expectNear(at(open, 0.25f, QD_SPLINE_EASED), at(open, 0.125f), 1e-5f);
    expectNear(at(open, 0.75f, QD_SPLINE_EASED), at(open, 0.875f), 1e-5f);
    QdVector out{};
    EXPECT_EQ(QdSplinePoint(open, 3, 0.5f, &out, nullptr), nullptr);
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_SPLINE_KIND);
    EXPECT_EQ(QdSplinePoint(open, QD_SPLINE_UNIFORM, NAN, &out, nullptr), nullptr);
    EXPECT_EQ(QdGetError(), QD_ERR_OUT_OF_RANGE);
    // The position is required. The tangent may be null, as it is whenever at() calls.
    EXPECT_EQ(QdSplinePoint(open, QD_SPLINE_UNIFORM, 0.5f, nullptr, nullptr), nullptr);
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_ARGUMENT);
    // The float just below 1 stays on the last segment.
    expectNear(at(open, std::nextafter(1.0f, 0.0f)), p[4], 1e-4f);
    QdDestroySpline(open);
    QdDestroySpline(closed);
}

// Points are numbered from 1 here, so with six points 0 and 7 are refused and 6 is p[5].
TEST_F(Splines, PointsAreReplacedAndCopied)
{
    const std::vector<QdVector> p = wiggle(6);
    QdSpline* s = QdCreateSpline(6, QD_SPLINE_OPEN, p.data());
    ASSERT_NE(s, nullptr);
    QdVector v{};
    EXPECT_EQ(QdSetSplinePoint(s, 0, &p[0]), nullptr);
    EXPECT_EQ(QdGetError(), QD_ERR_OUT_OF_RANGE);
    EXPECT_EQ(QdGetSplinePoint(s, 7, &v), nullptr);
    EXPECT_EQ(QdGetError(), QD_ERR_OUT_OF_RANGE);
    ASSERT_NE(QdGetSplinePoint(s, 6, &v), nullptr);
    expectNear(v, p[5]);

    // Copied before the point is moved, so the copy must still run through the old one.
    QdSpline* copy = QdDuplicateSpline(s);
    ASSERT_NE(copy, nullptr);
    const QdVector moved{10, -3, 4};
    ASSERT_EQ(QdSetSplinePoint(s, 3, &moved), s);
    // Point 3 is the third of six and lies at 2 / 5 = 0.4.
    expectNear(at(s, 0.4f), moved, 1e-4f);
    expectNear(at(copy, 0.4f), p[2], 1e-4f) << "the copy keeps its own points";
    QdSetSplineData(copy, 77);
    EXPECT_EQ(QdGetSplineData(copy), 77);
    EXPECT_EQ(QdGetSplineData(s), 0);
    QdDestroySpline(copy);
    QdDestroySpline(s);
}

TEST_F(Splines, FramesAreOrthonormalAndFollowTheCurve)
{
    const std::vector<QdVector> p = wiggle(8);
    QdSpline* s = QdCreateSpline(8, QD_SPLINE_CLOSED, p.data());
    ASSERT_NE(s, nullptr);
    QdMatrix* m = scratch();
    const QdVector up{0.2f, 1, 0.1f};
    // The step is 1/16, which a float holds exactly, so t takes sixteen values without drift and
    // stops before 1.
    for (float t = 0.0f; t < 1.0f; t += 0.0625f) {
        // The cast gives both entries one type, without which the braced list can't be deduced.
        // Null leaves the choice of up to the library.
        for (const QdVector* given : {static_cast<const QdVector*>(nullptr), &up}) {
            QdSplineTransform(s, QD_SPLINE_UNIFORM, t, given, m);
            EXPECT_TRUE(orthonormal(m)) << t << (given ? " with up" : "");
            QdVector position{}, tangent{};
            QdSplinePoint(s, QD_SPLINE_UNIFORM, t, &position, &tangent);
            expectNear(row(m, 3), position, 1e-5f) << t;
            expectNear(row(m, 2), tangent, 1e-4f) << t;
            if (given) {
                // The given up is neither of unit length nor perpendicular to the curve, so row 1
                // can't equal it; only the side is checked.
                EXPECT_GT(dot(row(m, 1), up), 0.0f) << "up stays on the given side";
            }
        }
    }
    QdDestroySpline(s);
}

// A straight line has no bend from which to take an up direction, so the frame must fall back on
// the y axis, without a division by zero and without setting an error.
TEST_F(Splines, StraightLineGetsAnUprightFrame)
{
    const QdVector along[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    const QdVector rising[] = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}};
    QdSpline* flat = QdCreateSpline(4, QD_SPLINE_OPEN, along);
    QdSpline* slope = QdCreateSpline(4, QD_SPLINE_OPEN, rising);
    ASSERT_TRUE(flat && slope);
    QdMatrix* m = scratch();
    EXPECT_EQ(QdSplineTransform(flat, QD_SPLINE_UNIFORM, 0.5f, nullptr, m), 0.0f);
    expectNear(row(m, 1), {0, 1, 0});
    expectNear(row(m, 2), {1, 0, 0});
    EXPECT_TRUE(orthonormal(m));
    EXPECT_EQ(QdSplineTransform(slope, QD_SPLINE_UNIFORM, 0.5f, nullptr, m), 0.0f);
    // The direction is (0.707, 0.707, 0), which is not perpendicular to y. Taking that part out of
    // (0, 1, 0) leaves (-0.5, 0.5, 0), or (-0.707, 0.707, 0) at unit length, whose y is still
    // positive.
    EXPECT_TRUE(orthonormal(m)) << "up is straightened against the slope";
    EXPECT_GT(row(m, 1).y, 0.0f);
    EXPECT_EQ(QdGetError(), 0);
    QdDestroySpline(flat);
    QdDestroySpline(slope);
}

// Setting the points one by one, in either order, gives the curve a spline
// made from the final points has: the control points a set leaves alone are
// those its point does not reach.
TEST_F(Splines, SettingEveryPointMatchesASplineMadeFromTheFinalPoints)
{
    for (int type : {QD_SPLINE_OPEN, QD_SPLINE_CLOSED}) {
        // 6 is below the ten points up to which splines are solved exactly, 40 well above, so both
        // ways of finding control points are covered.
        for (int n : {6, 40}) {
            std::vector<QdVector> start, final;
            for (int i = 0; i < n; ++i) {
                const float a = static_cast<float>(i);
                // Start and final points share their x and differ in y and mostly in z, so a
                // control point left stale shows up there.
                start.push_back({a, std::sin(a), 0});
                final.push_back({a, std::cos(a), 0.5f * static_cast<float>(i % 3)});
            }
            for (bool backwards : {false, true}) {
                QdSpline* set = QdCreateSpline(n, type, start.data());
                ASSERT_NE(set, nullptr);
                for (int k = 0; k < n; ++k) {
                    // With six points, going backwards takes i from 5 down to 0. The setter counts
                    // from 1, hence i + 1 below.
                    const int i = backwards ? n - 1 - k : k;
                    ASSERT_NE(QdSetSplinePoint(set, i + 1, &final[static_cast<std::size_t>(i)]), nullptr);
                }
                QdSpline* made = QdCreateSpline(n, type, final.data());
                // 65 samples, both ends included. Most fall between the points, where a wrong
                // control point bends the curve even if the points themselves are met.
                for (int step = 0; step <= 64; ++step) {
                    const float t = static_cast<float>(step) / 64.0f;
                    QdVector a{}, b{};
                    ASSERT_NE(QdSplinePoint(set, QD_SPLINE_UNIFORM, t, &a, nullptr), nullptr);
                    ASSERT_NE(QdSplinePoint(made, QD_SPLINE_UNIFORM, t, &b, nullptr), nullptr);
                    EXPECT_NEAR(a.x, b.x, 1e-4f) << type << " " << n << " " << backwards << " at " << t;
                    EXPECT_NEAR(a.y, b.y, 1e-4f) << type << " " << n << " " << backwards << " at " << t;
                    EXPECT_NEAR(a.z, b.z, 1e-4f) << type << " " << n << " " << backwards << " at " << t;
                }
                QdDestroySpline(made);
                QdDestroySpline(set);
            }
        }
    }
}

}  // namespace
