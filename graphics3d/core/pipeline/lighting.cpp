// Lighting a clump: the scene's on-lights are carried into the clump's space
// once, then each polygon centre (facet sampling) or vertex (vertex
// sampling) sums ambient, diffuse and a tabled specular term per light.
// Intensities run 0 .. 31 and are stored in 16.16 for the rasterisers.
#include "lighting.h"

#include <algorithm>
#include <cmath>

#include "base/errorstate.h"
#include "base/globals.h"
#include "base/pointerarray.h"
#include "geometry/clump.h"
#include "geometry/vertextable.h"
#include "light.h"
#include "materials/material.h"
#include "maths/fastmath.h"
#include "maths/matrix.h"
#include "maths/vector.h"
#include "scene.h"

namespace {

constexpr float kFullIntensity = 31.0f;
// Equals kFullIntensity in 16.16, 31 * 65536 = 0x1F0000. store() tests against the float and
// writes this one, so the two must change together.
constexpr std::int32_t kFullFixed = 0x1F0000;
// 255 / 256: a point or spot factor held to this gives at most index 255 when shade() multiplies
// it by 256.
constexpr float kLimitFactor = 0.99609375f;
constexpr float kSpecularThreshold = 0.7f;
// 32 squared. Distances are compared squared, so a positional light stops contributing at 32 times
// its radius.
constexpr float kFarRadii2 = 1024.0f;
constexpr std::uint32_t kFacetSampling = 1, kVertexSampling = 2;
constexpr int kDepth8 = 8;

// Read by shade() as the depth where fading starts, so the software cue and the device's own cue
// share one distance.
float cueDistance = 0.0f;
int cueType = 1;

// Borrows the colour arrays of a material or vertex record; each must hold as many floats as the
// channel count passed to shade().
struct Surface {
    const float* ambient;
    const float* diffuse;
    const float* specular;
};

// The factor of one light at P with normal N; 0 when it gives nothing.
float lightFactor(const QdLight& l, const QdVector& p, const QdVector& n)
{
    // No distance falloff here, and no kLimitFactor cap either, so this branch is the one that can
    // return 1 or more.
    if (l.type == QD_LIGHT_DIRECTIONAL) {
        const float f = _qdDot(n, l.clumpDirection);
        return f > 0.0f ? f : 0.0f;
    }
    const QdVector v = _qdSubtracted(l.clumpPosition, p);
    // v keeps its length, so k is the cosine times the distance. Its sign alone settles whether
    // the light is in front, before any root is taken.
    const float k = _qdDot(n, v);
    if (!(k > 0.0f))
        return 0.0f;
    const float d2 = _qdDot(v, v);
    if (d2 >= l.clumpRadius1024)
        return 0.0f;
    // g is the cosine times the distance, so the cone test works on squares without a root.
    // Multiplying g by its own magnitude keeps the sign, so points behind the light don't pass a
    // positive limit. With coneCosine 0.75 and d2 4, g * |g| must reach 3.
    if (l.type == QD_LIGHT_SPOT) {
        const float g = _qdDot(l.clumpDirection, v);
        if (!(g * std::fabs(g) >= l.coneCosine * d2))
            return 0.0f;
    }
    // Inside the radius this is the plain cosine; beyond it the cosine is scaled by radius /
    // distance, and both forms agree at the radius. With radius 10, distance 20 and cosine 0.8, k
    // is 16 and d2 is 400, giving 16 / 400 * 10 = 0.4.
    const float f = d2 <= l.clumpRadius2 ? k / _qdFastSqrtf(d2) : k / d2 * l.clumpRadius;
    return std::min(f, kLimitFactor);
}

// Channel sums for `channels` channels (1: red only).
void shade(const QdScene& scene, const QdVector& p, const QdVector& n, const Surface& s, int channels, float z,
           float sum[3])
{
    const float* table = _qdSpecularTable();
    for (int c = 0; c < channels; ++c)
        sum[c] = s.ambient[c] * kFullIntensity;
    for (const QdLight* l = scene.onLights; l; l = l->next) {
        const float f = lightFactor(*l, p, n);
        if (f <= 0.0f)
            continue;
        // A normal longer than one would index past the table.
        const int index = std::clamp(static_cast<int>(f * 256.0f), 0, kQdSpecularEntries - 1);
        // The highlight is added only above a factor of 0.7, read from the table in steps of
        // 1/256: a factor of 0.75 reads entry 192.
        for (int c = 0; c < channels; ++c) {
            float h = s.diffuse[c] * f;
            if (f > kSpecularThreshold)
                h += table[index] * s.specular[c];
            sum[c] += h * l->colour[c];
        }
    }
    // Applied after the lights are summed, so ambient fades too. The fade is linear from full at
    // cueDistance to black at the far plane: with cue distance 10, far 110 and z 60 the factor is
    // 50 / 100 = 0.5.
    if (_qdGlobals.lightingWord == QD_LIGHTING_DEPTH_CUE && z > cueDistance && _qdGlobals.currentCamera) {
        const float far = _qdGlobals.currentCamera->farClip;
        const float factor = (far - z) / (far - cueDistance);
        for (int c = 0; c < channels; ++c)
            sum[c] = factor > 0.0f ? sum[c] * factor : 0.0f;
    }
}

void store(const float sum[3], int channels, std::int32_t out[3])
{
    // Only the upper end is limited. 15.5 becomes 1015808, and 31 or more becomes kFullFixed.
    // Entries of `out` past `channels` keep their old values.
    for (int c = 0; c < channels; ++c)
        out[c] = sum[c] < kFullIntensity ? static_cast<std::int32_t>(sum[c] * 65536.0f) : kFullFixed;
}

// Writes the results into the light records themselves, so they hold for one clump at a time. It
// must run with this clump's inverse matrix before lightPolygons() or lightVertices().
void transformLights(const QdScene& scene, const QdMatrix& m)
{
    const QdVector x{m.m[0][0], m.m[0][1], m.m[0][2]};
    for (QdLight* l = scene.onLights; l; l = l->next) {
        if (l->type != QD_LIGHT_POINT) {
            // The light's third axis is negated so the vector points back towards the source; its
            // dot product with a normal facing the light is then positive.
            QdVector d{-l->matrix.m[2][0], -l->matrix.m[2][1], -l->matrix.m[2][2]};
            QdVector r{d.x * m.m[0][0] + d.y * m.m[1][0] + d.z * m.m[2][0],
                       d.x * m.m[0][1] + d.y * m.m[1][1] + d.z * m.m[2][1],
                       d.x * m.m[0][2] + d.y * m.m[1][2] + d.z * m.m[2][2]};
            // A scaled clump changes the length of the vector, and lightFactor() needs unit length
            // for its dot product to be a cosine.
            QdNormalize(&r);
            l->clumpDirection = r;
        }
        if (l->type != QD_LIGHT_DIRECTIONAL) {
            QdVector p{l->matrix.m[3][0], l->matrix.m[3][1], l->matrix.m[3][2]};
            QdTransformPoint(&p, &m);
            l->clumpPosition = p;
            // The length of the matrix's first row stands for the scale on every axis. For a clump
            // enlarged twice the inverse row has length 0.5, so a radius of 10 becomes 5 in clump
            // space.
            const float xx = _qdDot(x, x);
            l->clumpRadius = l->radius * _qdFastSqrtf(xx);
            l->clumpRadius2 = l->clumpRadius * l->clumpRadius;
            l->clumpRadius1024 = kFarRadii2 * l->clumpRadius2;
        }
    }
}

void lightPolygons(const QdScene& scene, const QdPointerArray* polygons, int channels)
{
    for (int i = 0; i < polygons->count; ++i) {
        auto* p = static_cast<QdPolygonRecord*>(polygons->entries[i]);
        // A polygon without a material has no reflectances to light and keeps its earlier
        // litColour.
        const QdMaterial* m = p->material;
        if (!m || p->sideCount == 0)
            continue;
        float sum[3];
        // The cue depth comes from the first vertex, not the centre, so cameraPosition must
        // already be current for this camera.
        shade(scene, p->centre, p->normal, {m->ambient, m->diffuse, m->specular}, channels,
              p->vertices[0]->cameraPosition.z, sum);
        store(sum, channels, p->litColour);
    }
}

void lightVertices(const QdScene& scene, QdVertexTable* table, int channels)
{
    // The first kQdBoxCorners records are the corners of the bounding box, not vertices of the
    // model.
    for (int i = kQdBoxCorners; i < table->count; ++i) {
        QdVertexRecord& v = table->records[i];
        float sum[3];
        shade(scene, v.position, v.normal, {v.averageAmbient, v.averageDiffuse, v.averageSpecular}, channels,
              v.cameraPosition.z, sum);
        store(sum, channels, v.litColour);
    }
}

}  // namespace

const QdMatrix& _qdClumpInverseLTM(QdClump* c)
{
    // Clearing the flag marks the inverse as current, so a caller that needs to know whether the
    // clump moved must read the flag first.
    if (c->ltm.changed) {
        _qdInvertMatrix(&c->ltm, &c->inverseLtm);
        c->ltm.changed = 0;
    }
    return c->inverseLtm;
}

void _qdLightClump(QdClump* c)
{
    _qdSettleVertices(c->vertexTable);
    // With a period of 2, two calls return early and the third lights; a period of 0 lets every
    // call through. The counter returns to 0 once a due check is completed.
    ++c->lightCounter;
    if (!c->forceRelight && c->lightPeriod >= c->lightCounter)
        return;
    const QdScene* scene = _qdClumpScene(c);
    if (!scene || !_qdSpecularTable())
        return;
    const bool cueing = _qdGlobals.lightingWord == QD_LIGHTING_DEPTH_CUE;
    // Must be read before the next line, which clears the flag.
    const bool moved = c->ltm.changed != 0;
    const QdMatrix& inverse = _qdClumpInverseLTM(c);
    // A forced relight goes on even when nothing else changed.
    if (!cueing && !moved && !c->forceRelight && c->lightStamp == scene->lightStamp) {
        c->lightCounter = 0;
        return;
    }
    transformLights(*scene, inverse);
    const int channels = _qdGlobals.device.depth == kDepth8 ? 1 : 3;
    const auto sampling = static_cast<std::uint32_t>(c->lightSampling);
    if ((sampling & kFacetSampling) && c->polygons)
        lightPolygons(*scene, _qdClumpPolygons(c), channels);
    if ((sampling & kVertexSampling) && c->vertexTable)
        lightVertices(*scene, c->vertexTable, channels);
    // While cueing, 0 is stored in place of the scene's stamp, so a later call without cueing
    // relights unless the scene's stamp is itself 0.
    c->lightStamp = cueing ? 0 : scene->lightStamp;
    c->forceRelight = 0;
    c->lightCounter = 0;
}

void _qdResetDepthCue()
{
    cueDistance = 0.0f;
    cueType = 1;
}

extern "C" {

intptr_t QDAPI QdCreateDepthCueColor(float r, float g, float b)
{
    QdDevice& d = _qdGlobals.device;
    if (!d.createDepthCueColour)
        return _qdSetError(QD_ERR_NO_DEPTH_CUE), 0;
    // Components are clamped to 0 .. 1 first, so 0.5 becomes 32768 and anything above 1 becomes
    // 65536.
    auto fixed = [](float v) { return static_cast<std::int32_t>(std::clamp(v, 0.0f, 1.0f) * 65536.0f); };
    const std::int32_t rgb[3] = {fixed(r), fixed(g), fixed(b)};
    return d.createDepthCueColour(rgb);
}

intptr_t QDAPI QdCreateDepthCueColorStruct(const QdRGB* c)
{
    if (!_qdCheckArgument(c))
        return 0;
    return QdCreateDepthCueColor(c->r, c->g, c->b);
}

int QDAPI QdDestroyDepthCueColor(intptr_t handle)
{
    if (!handle)
        return _qdSetError(QD_ERR_BAD_ARGUMENT), 0;
    if (!_qdGlobals.device.destroyDepthCueColour)
        return _qdSetError(QD_ERR_NO_DEPTH_CUE), 0;
    return _qdGlobals.device.destroyDepthCueColour(handle);
}

int QDAPI QdSetDepthCueColor(intptr_t handle)
{
    if (!_qdGlobals.device.setDepthCueColour)
        return _qdSetError(QD_ERR_NO_DEPTH_CUE), 0;
    return _qdGlobals.device.setDepthCueColour(handle);
}

int QDAPI QdSetDepthCueDistance(float distance)
{
    // Kept even when the device has no hook, because shade() uses it; that case counts as success.
    cueDistance = distance;
    return _qdGlobals.device.setDepthCueDistance ? _qdGlobals.device.setDepthCueDistance(distance) : 1;
}

float QDAPI QdGetDepthCueDistance() { return cueDistance; }

int QDAPI QdSetDepthCueType(int type)
{
    // Without a device hook type 1 is the one accepted value, and the stored type stays as it is.
    if (!_qdGlobals.device.setDepthCueType)
        return type == 1 ? 1 : 0;
    // A device that refuses the type is not a success.
    if (!_qdGlobals.device.setDepthCueType(type))
        return 0;
    cueType = type;
    return 1;
}

int QDAPI QdGetDepthCueType() { return cueType; }

}  // extern "C"
