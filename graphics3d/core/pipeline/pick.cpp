// Picking in a clump: each polygon's projection is clipped to the pixel's
// window; in list order the nearest hit wins (z-buffered modes), in mode 0
// the last polygon drawn that covers the pixel.
#include "pick.h"

#include <algorithm>
#include <cstdint>

#include "base/errorstate.h"
#include "base/globals.h"
#include "base/pointerarray.h"
#include "axisalignment.h"
#include "camera.h"
#include "clip.h"
#include "geometry/clump.h"
#include "geometry/hints.h"
#include "geometry/polygon.h"
#include "geometry/vertextable.h"
#include "materials/material.h"
#include "maths/matrix.h"
#include "maths/vector.h"
#include "render.h"
#include "scene.h"

namespace {

constexpr std::int32_t kOne = 0x10000;
// Room for the 255 corners pixelClipper() takes at most, plus the points added by clipping.
constexpr int kMaxClipped = 2 * 255 + 8;

// Carries the pixel in and the hit out, because a polygon draw function has no parameter for
// either. It is a single shared object, so one pick must finish before another starts. The bounds
// are 64-bit so that adding one pixel to a 32-bit coordinate can't overflow.
struct PickWindow {
    std::int64_t x0, x1, y0, y1;
    QdPolygonRecord* hit;
    std::int32_t z;
} window;

struct Point {
    std::int64_t x, y, z;
};

// Keeps the part of `in` where coordinate `axis` (0 x, 1 y) is >= bound
// (keepAbove) or <= bound; new vertices lie on the bound.
int clipAgainst(const Point* in, int n, Point* out, int axis, std::int64_t bound, bool keepAbove)
{
    auto coord = [axis](const Point& p) { return axis == 0 ? p.x : p.y; };
    auto inside = [&](const Point& p) { return keepAbove ? coord(p) >= bound : coord(p) <= bound; };
    int m = 0;
    for (int i = 0; i < n; ++i) {
        // Walks the edges from a to b, wrapping at the end: a corner inside is kept, and an edge
        // that changes sides adds its crossing point.
        const Point& a = in[i];
        const Point& b = in[(i + 1) % n];
        if (inside(a))
            out[m++] = a;
        if (inside(a) != inside(b) && m < kMaxClipped) {
            // The ends lie on different sides, so da - db is never zero. With the bound at 100, a
            // at 90 and b at 130, da is -10 and db is 30, giving t = 0.25.
            const std::int64_t da = coord(a) - bound, db = coord(b) - bound;
            const double t = static_cast<double>(da) / static_cast<double>(da - db);
            Point p{};
            // The clipped coordinate is set to the bound exactly; an interpolated one could round
            // to the wrong side and fail a later test.
            p.x = axis == 0 ? bound : a.x + static_cast<std::int64_t>((b.x - a.x) * t);
            p.y = axis == 1 ? bound : a.y + static_cast<std::int64_t>((b.y - a.y) * t);
            p.z = a.z + static_cast<std::int64_t>((b.z - a.z) * t);
            out[m++] = p;
        }
    }
    return m;
}

// Records a hit when the projected polygon reaches into the pixel's window.
int QDAPI pixelClipper(QdPolygonRecord* p, std::int32_t)
{
    const int n = std::min<int>(p->sideCount, 255);
    Point a[kMaxClipped], b[kMaxClipped];
    for (int i = 0; i < n; ++i)
        a[i] = {p->vertices[i]->screenX, p->vertices[i]->screenY, p->vertices[i]->zValue};
    // The passes swap buffers, so after the fourth the result is back in `a`, which is read below.
    // Adding or removing a pass would change that.
    int m = clipAgainst(a, n, b, 1, window.y0, true);
    m = clipAgainst(b, m, a, 1, window.y1, false);
    m = clipAgainst(a, m, b, 0, window.x0, true);
    m = clipAgainst(b, m, a, 0, window.x1, false);
    if (m > 0) {
        // A piece that has a parent reports the parent, so callers get the clump's own polygon
        // rather than a clipped copy.
        window.hit = p->parent ? p->parent : p;
        // This is the depth at the first corner of what remains in the window, not at the pixel's
        // centre.
        window.z = static_cast<std::int32_t>(a[0].z);
    }
    return 0;
}

// Tests one polygon; true when it was hit.
bool test(QdPolygonRecord* p, QdClipStage first)
{
    // Cleared for each polygon, so that a hit left by the one before isn't taken for this one.
    window.hit = nullptr;
    if (first) {
        first(p);
    } else {
        // Without a clip chain the facing test has to be made here. A polygon with fewer than
        // three sides counts as not front, so it is tested only when its material is double-sided.
        const bool front = p->sideCount >= 3 && _qdScreenWinding(p) != 0;
        if (!front && !_qdIsDoubleSided(p->material))
            return false;
        pixelClipper(p, front ? 0 : QD_BACK_FACE);
    }
    return window.hit != nullptr;
}

}  // namespace

std::int32_t _qdLastPickDepth() { return window.z; }

QdPolygonRecord* _qdPickPolygonAtPixel(std::uint32_t outcode, QdClump* clump, std::int32_t x, std::int32_t y)
{
    // x and y are already 16.16, so the window is the pixel square from its corner to one whole
    // pixel further, edges included.
    window = {x, static_cast<std::int64_t>(x) + kOne, y, static_cast<std::int64_t>(y) + kOne, nullptr, 0};
    const QdPointerArray* list = _qdClumpPolygons(clump);
    if (!list)
        return nullptr;
    QdClipStage first = nullptr;
    // When the box crosses a plane, the polygons must be clipped and projected first, with
    // pixelClipper as the draw function at the end of the chain. Otherwise `first` stays null and
    // test() uses the projected vertices directly.
    if (outcode & QD_CLIP_CODE_BITS) {
        _qdSetPolygonDrawFunction(pixelClipper);
        first = _qdSelectClipper(_qdProjectionStage(_qdGlobals.currentCamera), outcode);
        if (!first)
            return nullptr;
    }
    const bool listOrder = _qdClumpDrawingMode(clump) == QD_DRAWING_MODE_LIST_ORDER && !_qdInZPass();
    if (listOrder) {
        // Later polygons are painted over earlier ones, so the search runs from the end of the
        // list and the first hit is the visible one.
        for (int i = list->count - 1; i >= 0; --i)
            if (test(static_cast<QdPolygonRecord*>(list->entries[i]), first))
                return window.hit;
        return nullptr;
    }
    // During a z pass the best depth carries over from clump to clump, so a later clump must match
    // or beat what earlier ones found.
    if (!_qdInZPass())
        _qdGlobals.bestPickDepth = 0;
    QdPolygonRecord* best = nullptr;
    std::int32_t bestZ = 0;
    // A larger z value counts as nearer, and on a tie the later polygon wins.
    for (int i = 0; i < list->count; ++i)
        if (test(static_cast<QdPolygonRecord*>(list->entries[i]), first) && window.z >= _qdGlobals.bestPickDepth) {
            _qdGlobals.bestPickDepth = window.z;
            best = window.hit;
            bestZ = window.z;
        }
    // Later hits that lost have overwritten window.z; the winner's depth is put back for
    // _qdLastPickDepth().
    window.z = bestZ;
    return best;
}

int _qdNearestPolygonVertex(const QdPolygonRecord* p, int x, int y, std::int32_t* distance)
{
    // The shift drops the fraction, so distances are in whole pixels: a vertex at 12.9 is 2 away
    // from pixel 10.
    auto squared = [&](const QdVertexRecord* v) {
        const std::int64_t dx = (v->screenX >> 16) - x, dy = (v->screenY >> 16) - y;
        return dx * dx + dy * dy;
    };
    int chosen = 0;
    std::int64_t best = squared(p->vertices[0]);
    // The strict comparison means vertex 0 wins any tie it is part of, and among the others the
    // higher index wins. The polygon needs at least one vertex.
    for (int i = p->sideCount - 1; i >= 1; --i) {
        const std::int64_t d = squared(p->vertices[i]);
        if (d < best)
            best = d, chosen = i;
    }
    *distance = static_cast<std::int32_t>(std::min<std::int64_t>(best, INT32_MAX));
    return _qdGetVertexIndex(p->owner->vertexTable, p->vertices[chosen]);
}

QdPickResult* _qdPickClump(QdClump* clump, int x, int y, QdCamera* camera, QdPickResult* result)
{
    // Set before any test, so the early returns hand back a valid result that says nothing was
    // picked.
    result->picked = 0;
    if (x < 0 || y < 0 || x > camera->viewport.width - 1 || y > camera->viewport.height - 1 ||
        clump->state == QD_CLUMP_OFF || _qdClumpWithdrawn(clump))
        return result;
    _qdupdateViewMatrix(camera);
    // Turned towards the camera for the whole pick, hit point included.
    const QdAlignedLTM aligned(clump, camera);
    QdMatrix m;
    QdRect r;
    float depth[2];
    const std::uint32_t outcode = _qdGetClumpScreenRect(clump, &m, camera, &r, depth);
    if ((outcode & QD_OUTSIDE_BITS) || r.width == 0 || r.height == 0 || x < r.x || x > r.x + r.width ||
        y < r.y || y > r.y + r.height)
        return result;
    // The pick reads screenX, screenY and zValue, so the vertices must be current for this camera
    // before it runs.
    _qdTransformClumpForCamera(clump, camera, m, outcode, depth);
    QdPolygonRecord* found =
        _qdPickPolygonAtPixel(outcode, clump, static_cast<std::int32_t>(x) * kOne, static_cast<std::int32_t>(y) * kOne);
    if (!found)
        return result;
    QdPolygonRecord* parent = found->parent ? found->parent : found;
    result->picked = 1;
    result->clump = clump;
    result->polygon = parent;
    result->vertexIndex = _qdNearestPolygonVertex(parent, x, y, &result->distance);

    float plane[4];
    _qdGetPolygonWorldPlane(found, plane);
    QdVector o, dir;
    if (!_qdGetCameraPixelRay(camera, x, y, &o, &dir))
        return nullptr;
    QdNormalize(&dir);
    const QdVector n{plane[0], plane[1], plane[2]};
    // a is the ray's slope against the plane normal and b is the eye's distance from the plane.
    // Unless the eye is in front and looking towards the plane, no usable crossing exists and the
    // nearest vertex, carried into world space, stands in.
    const float a = _qdDot(dir, n), b = _qdDot(o, n) + plane[3];
    if (a >= 0.0f || b <= 0.0f) {
        QdVector p = _qdGetVertexByIndex(clump->vertexTable, result->vertexIndex)->position;
        QdTransformPoint(&p, &clump->ltm);
        result->hitPoint = p;
    } else {
        // a is negative here, so the point lies ahead of the eye: with b = 10 and a = -0.5 it is
        // 20 units along the ray.
        result->hitPoint = _qdSubtracted(o, _qdScaled(dir, b / a));
    }
    return result;
}

extern "C" QdPickResult* QDAPI QdPickClump(QdClump* clump, int x, int y, QdCamera* camera, QdPickResult* result)
{
    if (!_qdCheckArgument(clump) || !_qdCheckArgument(camera) || !_qdCheckArgument(result))
        return nullptr;
    const QdOwnCameraScope own(camera);
    // _qdPickPolygonAtPixel() leaves the best depth alone in a z pass, so a single pick has to
    // start it from 0 itself.
    if (camera->zState == QD_Z_STATE_BUFFERED)
        _qdGlobals.bestPickDepth = 0;
    _qdBringLTMsUpToDate(clump);
    return _qdPickClump(clump, x, y, camera, result);
}
