// Source geometry relative to the listener, emitter ellipses and 3-vectors.
#include "sourcegeometry.h"

#include <cmath>
#include <numbers>

namespace ambio {

namespace {
constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kHalfPi = kPi / 2.0f;
}  // namespace

void Vec3Subtract(const Vec3& a, const Vec3& b, Vec3* out) { *out = {a.x - b.x, a.y - b.y, a.z - b.z}; }

void Vec3Length(const Vec3& v, float* out) { *out = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

void Vec3Normalize(const Vec3& v, Vec3* out)
{
    float length;
    Vec3Length(v, &length);
    // A zero vector has no direction, so out keeps whatever it held before the call.
    if (length == 0.0f)
        return;
    *out = {v.x / length, v.y / length, v.z / length};
}

void Vec3Dot(const Vec3& a, const Vec3& b, float* out) { *out = a.x * b.x + a.y * b.y + a.z * b.z; }

void Vec3ToBasis(const Vec3& v, const Vec3& xAxis, const Vec3& yAxis, const Vec3& zAxis, Vec3* out)
{
    // Collected in a local, so out may be the same object as v or one of the axes.
    Vec3 r;
    Vec3Dot(v, xAxis, &r.x);
    Vec3Dot(v, yAxis, &r.y);
    Vec3Dot(v, zAxis, &r.z);
    *out = r;
}

void Vec3Cross(const Vec3& a, const Vec3& b, Vec3* out)
{
    *out = {b.y * a.z - b.z * a.y, b.z * a.x - b.x * a.z, b.x * a.y - b.y * a.x};
}

void DirectionFromVector(const Vec3& v, float* azimuth, float* elevation, float* length)
{
    // Azimuth is 0 straight ahead, positive towards negative x and negative towards positive x.
    float az;
    if (v.z != 0.0f)
        az = -std::atan(v.x / v.z);
    else
        az = v.x < 0.0f ? kHalfPi : v.x > 0.0f ? -kHalfPi : 0.0f;
    // atan cannot tell front from back, so half a turn is added behind: x = 1, z = -1 gives pi/4 +
    // pi. Results therefore run from -pi/2 to just under 3pi/2, not within one turn centred on
    // zero.
    if (v.z < 0.0f)
        az += kPi;
    *azimuth = az;
    const float h = std::sqrt(v.z * v.z + v.x * v.x);
    if (h != 0.0f)
        *elevation = std::atan(v.y / h);
    else
        *elevation = v.y > 0.0f ? kHalfPi : v.y < 0.0f ? -kHalfPi : 0.0f;
    *length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

void EllipseFromRanges(float front, float back, float* eccentricity, float* semiLatusRectum)
{
    // Both ranges zero would make a zero and the division below 0/0.
    if (front == 0.0f && back == 0.0f) {
        *eccentricity = 0.0f;
        *semiLatusRectum = 0.0f;
        return;
    }
    // The emitter sits at a focus: a is half the long axis and h the distance from centre to
    // focus. Front 30 and back 10 give a = 20, h = 10, e = 0.5 and a semi-latus rectum of 15, so
    // EllipseRadius returns 15 / 0.5 = 30 ahead and 15 / 1.5 = 10 behind.
    const double a = (static_cast<double>(back) + front) / 2.0;
    const double h = a - back;
    const double q = std::sqrt(a * a - h * h) / a;
    const auto e = static_cast<float>(std::sqrt(1.0 - q * q));
    *eccentricity = e;
    *semiLatusRectum = static_cast<float>(a * (1.0 - static_cast<double>(e) * e));
}

EmitterEllipse MakeEmitterEllipse(float front, float back)
{
    EmitterEllipse ellipse{0.0f, 0.0f, front};
    EllipseFromRanges(front, back, &ellipse.eccentricity, &ellipse.semiLatusRectum);
    return ellipse;
}

float EllipseRadius(const EmitterEllipse& ellipse, float cosTheta)
{
    const float denominator = 1.0f - ellipse.eccentricity * cosTheta;
    // 0/0 straight ahead of a zero back range: its limit is the front range.
    if (!(denominator > 0.0f))
        return ellipse.frontRange;
    return ellipse.semiLatusRectum / denominator;
}

HResult SourceGeometry::Compute(const ListenerPose* listener, int /*flag*/, float speedOfSound,
                                GeometryResult* result) const
{
    *result = GeometryResult{};
    // The result has already been reset, so a failing call leaves defaults in it, not values of an
    // earlier one.
    if (!emitter_ || !listener)
        return kEInvalidArg;
    const EmitterShape& shape = emitter_->Shape();
    Vec3 d;
    Vec3Subtract(shape.position, listener->position, &d);
    float dist;
    Vec3Length(d, &dist);
    // At or beyond the cutoff only the delay is computed; direction, gain and blend keep their
    // defaults.
    if (shape.cutoffRange > dist) {
        Vec3 local;
        Vec3ToBasis(d, listener->right, listener->up, listener->front, &local);
        float ignored;
        DirectionFromVector(local, &result->azimuth, &result->elevation, &ignored);

        // With the listener at the emitter there is no angle, and the front radius is used without
        // dividing by zero.
        float cosTheta = 1.0f;
        if (dist > 0.0f) {
            Vec3 toListener;
            Vec3Subtract(listener->position, shape.position, &toListener);
            float u;
            Vec3Dot(shape.orientation, toListener, &u);
            u /= dist;
            // Rounding can push the quotient slightly past 1, which would put the angle outside
            // what the ellipse formula accepts. The orientation is not normalised here, so it has
            // to come in with unit length.
            cosTheta = u > 1.0f ? 1.0f : u < -1.0f ? -1.0f : u;
        }
        const float rOut = EllipseRadius(shape.outer, cosTheta);
        const float rIn = EllipseRadius(shape.inner, cosTheta);
        if (dist <= rIn) {
            result->distanceGain = 1.0f;
            result->inRange = 1;
            const float near = 0.75f * rIn;
            // Blend stays 1 up to three quarters of the inner radius and falls to 0 at its edge:
            // with rIn = 10, a distance of 9 gives 1 - 1.5 / 2.5 = 0.4. If rIn is zero the first
            // case applies and nothing is divided.
            result->blend = dist <= near ? 1.0f : 1.0f - (dist - near) / (rIn - near);
        } else if (dist <= rOut) {
            result->inRange = 1;
            // Gain falls exponentially from 1 at the inner edge to 0.01 at the outer: with radii
            // 10 and 30, a distance of 20 gives 10^-1 = 0.1. The branch is reached only when rOut
            // exceeds rIn, so the divisor is positive.
            result->distanceGain = std::pow(10.0f, -20.0f * (dist - rIn) / (rOut - rIn) * 0.1f);
        }
    }
    result->delay = speedOfSound > 0.0f ? dist / speedOfSound : 0.0f;
    return kSOk;
}

}  // namespace ambio
