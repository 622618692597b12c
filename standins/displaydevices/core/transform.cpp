// The vertex transform: p . M for every record, then the clip code against
// the view volume 0 <= x, y <= w, near <= z <= far, the screen position
// (x / z, y / z times the screen scales, or x, y for a parallel camera) and
// the z value, affine in 1 / z (perspective) or z (parallel).
#include "transform.h"

#include <cmath>
#include <limits>

namespace qddl {

namespace {

QdVector times(const QdVector& p, const QdMatrix& m)
{
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

bool perspective(const QdCamera& camera) { return camera.projection != QD_PROJECTION_PARALLEL; }

}  // namespace

std::int32_t toInt32(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

std::uint8_t clipCode(const QdVector& p, const QdCamera& camera)
{
    const float w = perspective(camera) ? p.z : 1.0f;
    std::uint8_t code = 0;
    if (p.x < 0.0f)
        code |= QD_CLIP_LEFT;
    else if (p.x > w)
        code |= QD_CLIP_RIGHT;
    if (p.y < 0.0f)
        code |= QD_CLIP_TOP;
    else if (p.y > w)
        code |= QD_CLIP_BOTTOM;
    if (p.z < camera.nearClip)
        code |= QD_CLIP_NEAR;
    else if (p.z > camera.farClip)
        code |= QD_CLIP_FAR;
    return code;
}

void transformVertices(QdVertexRecord* first, int count, const QdMatrix& matrix, const QdCamera& camera, int mode)
{
    const bool persp = perspective(camera);
    const double far = camera.zRange[1];
    for (int i = 0; i < count; ++i) {
        QdVertexRecord& v = first[i];
        const QdVector c = times(v.position, matrix);
        v.cameraPosition = c;
        const std::uint8_t code = mode == QD_TRANSFORM_CLIP ? clipCode(c, camera) : 0;
        v.flags = static_cast<std::uint8_t>((v.flags & ~QD_CLIP_CODE_BITS) | code);
        const double divisor = persp ? c.z : 1.0;
        v.screenX = toInt32(camera.screenScale[0] * (c.x / divisor));
        v.screenY = toInt32(camera.screenScale[1] * (c.y / divisor));
        v.zValue = toInt32((far - c.z) / divisor * camera.zScale + QD_Z_FAR_VALUE);
    }
}

}  // namespace qddl
