// Where a source sits for the listener: azimuth and elevation in the
// listener's frame, a distance gain from the emitter's two ellipses, a
// near-field blend, the in-range flag and the propagation delay. Also the
// emitter ellipse and the 3-vector helpers shared with the listener.
#pragma once

#include "enginetypes.h"

namespace ambio {

void Vec3Subtract(const Vec3& a, const Vec3& b, Vec3* out);
void Vec3Length(const Vec3& v, float* out);
// A zero vector leaves out unchanged.
void Vec3Normalize(const Vec3& v, Vec3* out);
void Vec3Dot(const Vec3& a, const Vec3& b, float* out);
void Vec3ToBasis(const Vec3& v, const Vec3& xAxis, const Vec3& yAxis, const Vec3& zAxis, Vec3* out);
// b x a: the arguments in the reverse of the usual order.
void Vec3Cross(const Vec3& a, const Vec3& b, Vec3* out);

// Azimuth grows to the left (-pi/2 right, 0 front, pi/2 left, pi behind, up
// to 3pi/2); elevation from -pi/2 to pi/2.
void DirectionFromVector(const Vec3& v, float* azimuth, float* elevation, float* length);

// Ellipse with the emitter at a focus, its front vertex at the front range
// and its back vertex at the back range (front >= back >= 0).
void EllipseFromRanges(float front, float back, float* eccentricity, float* semiLatusRectum);

struct EmitterEllipse {
    float eccentricity;
    float semiLatusRectum;
    // Kept for the degenerate ellipse of a zero back range, whose radius
    // straight ahead is 0/0 in the polar form.
    float frontRange;
};

EmitterEllipse MakeEmitterEllipse(float front, float back);
// Distance from the focus to the ellipse at angle theta from the front.
float EllipseRadius(const EmitterEllipse& ellipse, float cosTheta);

// What the engine reads of an emitter every block, in engine coordinates.
struct EmitterShape {
    Vec3 position;
    Vec3 orientation;  // unit vector the emitter faces
    EmitterEllipse outer;
    EmitterEllipse inner;
    float cutoffRange;  // the larger maximum range
    float intensity;
    float pitch;
};

// A source of samples for the engine (the streaming emitter).
class EngineEmitter {
public:
    virtual const EmitterShape& Shape() const = 0;
    // Writes `frames` planar frames at the emitter's rate in the engine's
    // sample type; a zero gain consumes them unwritten. produced is 1 when
    // anything was written; running dry fills the rest with silence.
    virtual HResult PullSamples(int frames, void* destination, float gain, int* produced) = 0;

protected:
    ~EngineEmitter() = default;
};

// Listener position and its unit basis, in engine coordinates.
struct ListenerPose {
    Vec3 position;
    Vec3 right;
    Vec3 up;
    Vec3 front;
};

struct GeometryResult {
    float azimuth;
    float elevation;
    float distanceGain;
    float delay;  // seconds
    float blend;  // 1.0 inside the near zone of the inner ellipse
    int inRange;
};

class SourceGeometry {
public:
    explicit SourceGeometry(const EngineEmitter* emitter) : emitter_(emitter) {}

    // E_INVALIDARG with a zeroed result without emitter or listener.
    HResult Compute(const ListenerPose* listener, int flag, float speedOfSound,
                    GeometryResult* result) const;

private:
    const EngineEmitter* emitter_;
};

}  // namespace ambio
