// Texture coordinates of clump vertices: 16.16 values pulled 1/256 inward so
// that 0 and 1 stay inside the texture, per vertex, per polygon, and three
// generators (cubic, spherical and environment mapping).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "base/errorstate.h"
#include "base/globals.h"
#include "geometry/clump.h"
#include "geometry/vertextable.h"
#include "maths/matrix.h"
#include "pipeline/lighting.h"
#include "qdlib.h"
#include "textures.h"

namespace {

// Converts between float texture coordinates and the values stored in vertex records, and
// generates coordinates for whole clumps. The polygon calls turn each corner into a vertex index
// and go through the vertex calls, so range checks and conversion live in one place. The
// generators write straight to the records through forEachVertex and use fraction, whose scale
// provides the margin that toStored gets from kPull. _qdFormatStoredUV tests its text with
// toStored, so the two must change together.
constexpr float kMaxUV = 32.0f;
constexpr std::int32_t kPull = 256;
constexpr float kFractionScale = 32256.0f;  // 0x7E00: stays strictly inside 0 .. 1
constexpr float kHalfPi = 1.5707963267948966f;

// Indices count from 1 and the upper limit lies below the record count: with 12 records, 1 to 4
// are accepted. A clump without a table reports a bad index.
QdVertexRecord* vertexAt(QdClump* c, int index)
{
    QdVertexTable* table = c->vertexTable;
    if (!table || index < 1 || index >= table->count - 7)
        return _qdSetError(QD_ERR_BAD_INDEX), nullptr;
    return _qdGetVertexByIndex(table, index);
}

// Moves 0 up to 256 and 1.0, which is 65536, down to 65280. The product is truncated, not rounded,
// which _qdFormatStoredUV has to allow for.
std::int32_t toStored(float c)
{
    const auto x = static_cast<std::int32_t>(c * 65536.0f);
    return x >= 65536 ? x - kPull : x + kPull;
}

// The side is chosen by trying the addition: 65280 + 256 reaches 65536 and gives 1.0, while 256 +
// 256 does not, so 256 is subtracted and gives 0.
float fromStored(std::int32_t x) { return static_cast<float>(x + kPull >= 65536 ? x + kPull : x - kPull) / 65536.0f; }

// A value of -1 .. 1 as a fraction of the texture.
std::int32_t fraction(float c, float scale)
{
    // With kFractionScale, -1 becomes 512 and 1 becomes 65024. Larger input wraps round the
    // texture through the mask: 1.5 gives 81152, stored as 15616. A negative scale flips the
    // direction.
    return (static_cast<std::int32_t>(c * scale) + 32768) & 0xFFFF;
}

float clampUnit(float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }

// A zero vector comes back unchanged, which avoids a division by zero.
QdVector normalised(QdVector v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return length > 0.0f ? QdVector{v.x / length, v.y / length, v.z / length} : v;
}

// Starts past the first kQdBoxCorners records, so those keep their coordinates. A clump without a
// vertex table is returned with nothing visited.
template <typename Each>
QdClump* forEachVertex(QdClump* c, Each&& each)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    QdVertexTable* table = c->vertexTable;
    _qdSettleVertices(table);
    for (int i = kQdBoxCorners; table && i < table->count; ++i)
        each(table->records[i]);
    return c;
}

// The polygon's vertex indices in its owning clump, for the UV walks.
template <typename Each>
bool forPolygonVertices(QdPolygonRecord* p, Each&& each)
{
    // The corners are looked up in the owner's vertex table, so a polygon without an owner is an
    // error. The walk stops at the first corner that fails.
    QdClump* c = p->owner;
    if (!c || !c->vertexTable)
        return _qdSetError(QD_ERR_BAD_ARGUMENT), false;
    for (int i = 0; i < p->sideCount; ++i)
        if (!each(c, _qdGetVertexIndex(c->vertexTable, p->vertices[i]), i))
            return false;
    return true;
}

}  // namespace

void _qdFormatStoredUV(std::int32_t stored, char (&text)[kQdUVTextBytes])
{
    // The setter's 16.16 value before its pull, as QdGetClumpVertexUV undoes it.
    constexpr std::int64_t kMax = static_cast<std::int64_t>(kMaxUV) * 65536;
    // Widened to 64 bits because adding the pull to a stored value near the 32-bit limit would
    // overflow.
    std::int64_t t = std::int64_t{stored} + kPull >= 65536 ? std::int64_t{stored} + kPull : std::int64_t{stored} - kPull;
    t = t < 0 ? 0 : (t > kMax ? kMax : t);
    // Equal to stored unless t was clamped, in which case it is the nearest value the setter can
    // produce.
    const std::int32_t wanted = static_cast<std::int32_t>(t >= 65536 ? t - kPull : t + kPull);
    // Six decimals may fall just short of t; half a step up never does.
    for (const double value : {static_cast<double>(t) / 65536.0, (static_cast<double>(t) + 0.5) / 65536.0}) {
        // For stored 257, t is 1 and prints as 0.000015, which truncates back to 0. The second try
        // prints 0.000023, which comes back as 1.
        std::snprintf(text, sizeof text, "%f", value);
        const float back = std::strtof(text, nullptr);
        if (back >= 0.0f && back <= kMaxUV && toStored(back) == wanted)
            return;
    }
    std::snprintf(text, sizeof text, "%f", static_cast<double>(t) / 65536.0);
}

extern "C" {

// The range test is written as a negation so that NaN is refused as well. It precedes the write,
// so a refused call leaves the vertex alone.
QdClump* QDAPI QdSetClumpVertexUV(QdClump* c, int index, float u, float v)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    // -0.0 passes: it is not less than 0.
    if (!(u >= 0.0f && u <= kMaxUV) || !(v >= 0.0f && v <= kMaxUV))
        return _qdSetError(QD_ERR_OUT_OF_RANGE), nullptr;
    QdVertexRecord* vertex = vertexAt(c, index);
    if (!vertex)
        return nullptr;
    vertex->u = toStored(u);
    vertex->v = toStored(v);
    vertex->flags |= QD_VERTEX_UV_SET;
    return c;
}

float* QDAPI QdGetClumpVertexUV(QdClump* c, int index, float* out)
{
    if (!_qdCheckArgument(c) || !_qdCheckArgument(out))
        return nullptr;
    const QdVertexRecord* vertex = vertexAt(c, index);
    if (!vertex)
        return nullptr;
    out[0] = fromStored(vertex->u);
    out[1] = fromStored(vertex->v);
    return out;
}

// Reads two floats per side. Coordinates belong to the vertex, so another polygon using the same
// vertex changes too. If a corner fails, those before it keep their new values.
QdPolygonRecord* QDAPI QdSetPolygonUV(QdPolygonRecord* p, const float* uv)
{
    if (!_qdCheckArgument(p) || !_qdCheckArgument(uv))
        return nullptr;
    const bool done = forPolygonVertices(
        p, [uv](QdClump* c, int index, int i) { return QdSetClumpVertexUV(c, index, uv[2 * i], uv[2 * i + 1]) != nullptr; });
    return done ? p : nullptr;
}

// out needs room for two floats per side.
float* QDAPI QdGetPolygonUV(QdPolygonRecord* p, float* out)
{
    if (!_qdCheckArgument(p) || !_qdCheckArgument(out))
        return nullptr;
    const bool done = forPolygonVertices(
        p, [out](QdClump* c, int index, int i) { return QdGetClumpVertexUV(c, index, out + 2 * i) != nullptr; });
    return done ? out : nullptr;
}

// Projects each position along the largest axis of its normal. When x and y tie above z, y wins;
// any tie with z, or a zero normal, falls to the last case. Positions beyond -1 .. 1 repeat the
// texture.
QdClump* QDAPI QdCubicTexturizeClump(QdClump* c)
{
    return forEachVertex(c, [](QdVertexRecord& v) {
        const QdVector& p = v.position;
        const float ax = std::fabs(v.normal.x), ay = std::fabs(v.normal.y), az = std::fabs(v.normal.z);
        float u, w;
        if (ay >= ax && ay > az) {
            u = p.x;
            w = p.z;
        } else if (ax > ay && ax > az) {
            u = p.z;
            w = p.y;
        } else {
            u = p.x;
            w = p.y;
        }
        v.u = fraction(u, kFractionScale);
        v.v = fraction(w, -kFractionScale);
        v.flags |= QD_VERTEX_UV_SET;
    });
}

// u comes from the arcsine of the horizontal normal's x, so normals differing only in the sign of
// z share it. A vertical normal is given the x axis, which puts u at 65024.
QdClump* QDAPI QdSphericalTexturizeClump(QdClump* c)
{
    return forEachVertex(c, [](QdVertexRecord& v) {
        QdVector h{v.normal.x, 0.0f, v.normal.z};
        if (h.x == 0.0f && h.z == 0.0f)
            h = {1.0f, 0.0f, 0.0f};
        h = normalised(h);
        // Rounding can leave h.x slightly above 1, where asin would return NaN; the clamp prevents
        // that.
        v.u = fraction(std::asin(clampUnit(h.x)) / kHalfPi, kFractionScale);
        v.v = fraction(v.normal.y, kFractionScale);
        v.flags |= QD_VERTEX_UV_SET;
    });
}

// Looks up the view direction reflected at each vertex, so the result holds only for the current
// camera and clump position and must be generated again when either moves. QD_VERTEX_UV_SET is
// left as it was.
QdClump* QDAPI QdEnvMapClump(QdClump* c)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    QdCamera* camera = _qdGlobals.currentCamera;
    if (!camera)
        return _qdSetError(QD_ERR_NO_CURRENT_CAMERA), nullptr;
    // Must come before ltm and its inverse are read, or the reflections would use an old position.
    _qdBringLTMsUpToDate(c);
    const QdMatrix& m = c->ltm;
    const QdMatrix& inverse = _qdClumpInverseLTM(c);
    const bool parallel = camera->projection == QD_PROJECTION_PARALLEL;
    const float* eye = camera->matrix.m[3];
    const float* at = camera->matrix.m[2];
    return forEachVertex(c, [&](QdVertexRecord& v) {
        const QdVector& n = v.normal;
        // Multiplies by the transposed inverse, which keeps normals perpendicular to the surface
        // under uneven scaling.
        const QdVector N = normalised({n.x * inverse.m[0][0] + n.y * inverse.m[0][1] + n.z * inverse.m[0][2],
                                       n.x * inverse.m[1][0] + n.y * inverse.m[1][1] + n.z * inverse.m[1][2],
                                       n.x * inverse.m[2][0] + n.y * inverse.m[2][1] + n.z * inverse.m[2][2]});
        const QdVector& p = v.position;
        QdVector V{p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
                   p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
                   p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
        // A parallel camera has one view direction for the whole clump; otherwise it runs from the
        // eye to the vertex.
        if (parallel)
            V = {at[0], at[1], at[2]};
        else
            V = {V.x - eye[0], V.y - eye[1], V.z - eye[2]};
        // Positive when the horizontal part of the normal points away from the viewer. That part
        // is then reversed for the reflection, and x and z of the result are negated.
        const float e = V.x * N.x + V.z * N.z;
        QdVector R;
        if (e > 0.0f) {
            const float h = 2.0f * (V.y * N.y - e);
            R = {-(V.x + h * N.x), V.y - h * N.y, -(V.z + h * N.z)};
        } else {
            const float h = 2.0f * (V.y * N.y + e);
            R = {V.x - h * N.x, V.y - h * N.y, V.z - h * N.z};
        }
        // V has any length, so R is brought to unit length before its x and y serve as
        // coordinates. A reflection straight along z lands on 32768, the middle.
        R = normalised(R);
        v.u = fraction(clampUnit(R.x), kFractionScale);
        v.v = fraction(clampUnit(-R.y), kFractionScale);
    });
}

}  // extern "C"
