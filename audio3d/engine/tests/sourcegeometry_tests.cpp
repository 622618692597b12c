// Source geometry: ellipses, directions and the distance model, with the
// values worked out by hand for the cases the model turns on.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "sourcegeometry.h"

namespace ambio {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// The emitter sits at a focus of the ellipse. With front f and back b, the eccentricity is (f - b)
// / (f + b) and the semi-latus rectum 2fb / (f + b): for 10 and 2 that is 8/12 = 2/3 and 40/12 =
// 10/3. The radius p / (1 - e cos theta) then gives 10 ahead and 2 behind.
TEST(EmitterEllipse, FromRangesAndRadii)
{
    struct Case {
        float front, back;
        float e, p;
        float ahead, behind, side;  // radius at theta 0, pi, pi/2
    };
    // Two zero ranges must give a zero eccentricity, although the formula would divide 0 by 0.
    const Case cases[] = {
        {10, 2, 2.0f / 3.0f, 10.0f / 3.0f, 10, 2, 10.0f / 3.0f},
        {5, 5, 0, 5, 5, 5, 5},
        {0, 0, 0, 0, 0, 0, 0},
        // Zero back range: a degenerate ellipse whose radius straight ahead
        // is the front range (0/0 in the polar form), 0 elsewhere.
        {8, 0, 1, 0, 8, 0, 0},
    };
    for (const Case& c : cases) {
        const EmitterEllipse el = MakeEmitterEllipse(c.front, c.back);
        EXPECT_NEAR(el.eccentricity, c.e, 1e-6) << c.front << "/" << c.back;
        EXPECT_NEAR(el.semiLatusRectum, c.p, 1e-5) << c.front << "/" << c.back;
        // EllipseRadius takes the cosine of the angle, not the angle: 1 is straight ahead, -1
        // behind and 0 to the side.
        EXPECT_NEAR(EllipseRadius(el, 1.0f), c.ahead, 1e-4) << c.front << "/" << c.back;
        EXPECT_NEAR(EllipseRadius(el, -1.0f), c.behind, 1e-4) << c.front << "/" << c.back;
        EXPECT_NEAR(EllipseRadius(el, 0.0f), c.side, 1e-4) << c.front << "/" << c.back;
    }
}

TEST(DirectionFromVector, AzimuthGrowsToTheLeftAndBehindIsPi)
{
    struct Case {
        Vec3 v;
        float azimuth, elevation, length;
    };
    // Azimuth runs from -pi/2 to 3pi/2, not from -pi to pi: behind to the right is 5pi/4, not
    // -3pi/4. Crossing the right-hand side therefore jumps by a full turn. Straight up, straight
    // down and the zero vector have azimuth 0.
    const Case cases[] = {
        {{0, 0, 1}, 0, 0, 1},
        {{-2, 0, 0}, kPi / 2, 0, 2},
        {{2, 0, 0}, -kPi / 2, 0, 2},
        {{0, 0, -1}, kPi, 0, 1},
        {{-1, 0, -1}, 3 * kPi / 4, 0, std::sqrt(2.0f)},
        {{1, 0, -1}, 5 * kPi / 4, 0, std::sqrt(2.0f)},
        {{1, 0, 1}, -kPi / 4, 0, std::sqrt(2.0f)},
        {{0, 3, 0}, 0, kPi / 2, 3},
        {{0, -3, 0}, 0, -kPi / 2, 3},
        {{0, 1, 1}, 0, kPi / 4, std::sqrt(2.0f)},
        {{0, 0, 0}, 0, 0, 0},
        {{-1, 0, -0.0f}, kPi / 2, 0, 1},  // a negative zero z adds no pi
    };
    for (const Case& c : cases) {
        float az, el, len;
        DirectionFromVector(c.v, &az, &el, &len);
        EXPECT_NEAR(az, c.azimuth, 1e-6) << c.v.x << "," << c.v.y << "," << c.v.z;
        EXPECT_NEAR(el, c.elevation, 1e-6) << c.v.x << "," << c.v.y << "," << c.v.z;
        EXPECT_NEAR(len, c.length, 1e-6) << c.v.x << "," << c.v.y << "," << c.v.z;
    }
}

TEST(Vec3Helpers, CrossTakesItsArgumentsReversedAndZeroDoesNotNormalize)
{
    Vec3 out;
    Vec3Cross({1, 0, 0}, {0, 1, 0}, &out);
    EXPECT_EQ(out.z, -1.0f) << "b x a";
    // A zero vector leaves the output as it was, so a caller has to put a usable value there
    // first.
    Vec3 kept{7, 8, 9};
    Vec3Normalize({0, 0, 0}, &kept);
    EXPECT_EQ(kept.x, 7.0f);
    Vec3Normalize({0, 3, 4}, &kept);
    EXPECT_FLOAT_EQ(kept.y, 0.6f);
    // Each result is the dot product of the vector with one axis, in the order the axes are
    // passed: 3, 1 and 2 here.
    Vec3ToBasis({1, 2, 3}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, &out);
    EXPECT_EQ(out.x, 3.0f);
    EXPECT_EQ(out.y, 1.0f);
    EXPECT_EQ(out.z, 2.0f);
}

class FixedEmitter final : public EngineEmitter {
public:
    EmitterShape shape{};
    const EmitterShape& Shape() const override { return shape; }
    HResult PullSamples(int, void*, float, int* produced) override
    {
        *produced = 0;
        return kSOk;
    }
};

// Listener at the origin looking along +z; emitter facing the listener from
// `at` with inner and outer ranges (front, back).
GeometryResult place(Vec3 at, float innerFront, float innerBack, float outerFront, float outerBack,
                     float speed = 0.0f, Vec3 facing = {0, 0, 0})
{
    FixedEmitter e;
    e.shape.position = at;
    // A zero facing, the default argument, means towards the listener. For an emitter at the
    // origin the computed direction is zero as well, and Vec3Normalize leaves it so.
    if (facing.x == 0 && facing.y == 0 && facing.z == 0) {
        facing = {-at.x, -at.y, -at.z};
        Vec3Normalize(facing, &facing);
    }
    e.shape.orientation = facing;
    e.shape.inner = MakeEmitterEllipse(innerFront, innerBack);
    e.shape.outer = MakeEmitterEllipse(outerFront, outerBack);
    // The cutoff is the longer outer range, so with 10 ahead and 2 behind, a listener 5 behind the
    // emitter is inside the cutoff and is ruled out by the ellipse alone.
    e.shape.cutoffRange = std::max(outerFront, outerBack);
    const ListenerPose listener{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    GeometryResult r;
    EXPECT_EQ(SourceGeometry(&e).Compute(&listener, 0, speed, &r), kSOk);
    return r;
}

// Gain is 1 up to the inner ellipse and then falls evenly in decibels to -40 dB at the outer one.
// With radii 1 and 10, a distance of 5.5 is (5.5 - 1) / 9 = 0.5 of the way, giving 10^(-2 x 0.5) =
// 0.1. Blend drops from 1 to 0 within the outer part of the inner ellipse.
TEST(SourceGeometry, DistanceModelBetweenTheTwoEllipses)
{
    struct Case {
        const char* name;
        GeometryResult r;
        float gain, blend;
        int inRange;
    };
    // The geometry is computed while this table is built, so a failure inside place() is reported
    // before the loop and without the case name.
    const Case cases[] = {
        {"at the emitter", place({0, 0, 0}, 1, 1, 10, 10), 1.0f, 1.0f, 1},
        {"inner near zone", place({0, 0, 3}, 4, 4, 10, 10), 1.0f, 1.0f, 1},
        {"half-way through the inner rim", place({0, 0, 3.5f}, 4, 4, 10, 10), 1.0f, 0.5f, 1},
        {"half-way between the ellipses: -20 dB", place({0, 0, 5.5f}, 1, 1, 10, 10), 0.1f, 0.0f, 1},
        {"on the outer ellipse: -40 dB", place({0, 0, 9.99f}, 1, 1, 10, 10), 0.01f, 0.0f, 1},
        {"behind the emitter, past its back range", place({0, 0, 5}, 1, 1, 10, 2, 0, {0, 0, 1}), 0.0f, 0.0f, 0},
        {"past the cutoff", place({0, 0, 12}, 1, 1, 10, 10), 0.0f, 0.0f, 0},
        // A zero back range gives no NaN straight ahead.
        {"ahead of a zero back range", place({0, 0, 4}, 8, 0, 20, 0), 1.0f, 1.0f, 1},
        // Sharply directed outer ellipse, the listener straight ahead off an
        // axis: the cosine rounds to just above 1 and must be clamped, or
        // the front radius breaks away from 10.
        {"ahead of a sharply directed emitter", place({-1, 0, 4}, 1, 1, 10, 1e-6f),
         std::pow(10.0f, -2.0f * (std::sqrt(17.0f) - 1.0f) / 9.0f), 0.0f, 1},
    };
    for (const Case& c : cases) {
        // The tolerance is wide enough for the case at 9.99, whose gain is about 0.01005 and not
        // quite 0.01.
        EXPECT_NEAR(c.r.distanceGain, c.gain, 2e-4) << c.name;
        EXPECT_NEAR(c.r.blend, c.blend, 1e-5) << c.name;
        EXPECT_EQ(c.r.inRange, c.inRange) << c.name;
    }
    // With a speed of 300 a distance of 3 takes 0.01 seconds. The table above leaves the speed at
    // 0 and does not look at the delay.
    const GeometryResult left = place({-3, 0, 0}, 1, 1, 10, 10, 300.0f);
    EXPECT_NEAR(left.azimuth, kPi / 2, 1e-6);
    EXPECT_NEAR(left.delay, 0.01f, 1e-7);
    const GeometryResult far = place({0, 0, 30}, 1, 1, 10, 10, 300.0f);
    EXPECT_NEAR(far.delay, 0.1f, 1e-7) << "out of range sources still get their delay";
    EXPECT_EQ(far.azimuth, 0.0f);
}

TEST(SourceGeometry, MissingListenerOrEmitterIsRefused)
{
    FixedEmitter e;
    const ListenerPose listener{};
    // Starting from ones shows that a refused call clears the result instead of leaving old values
    // in it.
    GeometryResult r{1, 1, 1, 1, 1, 1};
    EXPECT_EQ(SourceGeometry(&e).Compute(nullptr, 0, 1.0f, &r), kEInvalidArg);
    EXPECT_EQ(r.distanceGain, 0.0f);
    EXPECT_EQ(r.inRange, 0);
    // A null emitter is accepted by the constructor and refused only by Compute.
    EXPECT_EQ(SourceGeometry(nullptr).Compute(&listener, 0, 1.0f, &r), kEInvalidArg);
}

}  // namespace
}  // namespace ambio
