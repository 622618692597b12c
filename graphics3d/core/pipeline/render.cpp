// Drawing one clump through the current camera: cull by its box, find its
// screen rectangle, transform its vertices once per camera change, damage,
// then hand its polygons to the device directly or through the clip chain.
#include "render.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "base/errorstate.h"
#include "base/globals.h"
#include "base/pointerarray.h"
#include "axisalignment.h"
#include "camera.h"
#include "clip.h"
#include "geometry/clump.h"
#include "geometry/hints.h"
#include "geometry/polygonorder.h"
#include "geometry/vertextable.h"
#include "lighting.h"
#include "materials/material.h"
#include "maths/fastmath.h"
#include "maths/matrix.h"
#include "qdlib.h"
#include "renderguard.h"
#include "scene.h"
#include "userdraw.h"

namespace {

// Box corner records 6 and 1 are read as the low and high ends of the box on all three axes;
// classification needs no other corner.
constexpr std::uint8_t kMinCorner = 6, kMaxCorner = 1;
// Each face lists its corners around the edge: neighbouring entries differ in one bit of the
// corner index, as in 0, 1, 3, 2. An order such as 0, 1, 2, 3 would make the outline cross itself.
constexpr std::uint8_t kBoxFaces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                          {0, 4, 6, 2}, {2, 6, 7, 3}, {1, 3, 7, 5}};
// Depth range the rectangle is measured with, whatever the clump's depth.
constexpr float kRectangleDepthRange[2] = {0.015f, 2147483648.0f};

using QdImmediateCallback = void(QDAPI*)(QdGlobals* globals, QdClump* clump);

// The screen-extent accumulators of the box-face pass.
struct Extent {
    // Index 0 is the minimum and 1 the maximum. They are shared because the function ending the
    // clip chain receives nothing but the polygon.
    float x[2], y[2], depth[2];
    int faces; // faces that reached the end of the chain
} extent;

// min and max of a + b.x * p.x + ... over the box, a coefficient of -0
// counting as non-negative.
void columnRange(const QdVector& lo, const QdVector& hi, float cx, float cy, float cz, float t, float out[2])
{
    // Chooses the end of the interval by the sign of the coefficient. For c = -2 over 1 .. 3 the
    // minimum uses 3 and gives -6, the maximum uses 1 and gives -2.
    auto pick = [](float c, float l, float h, bool wantMax) { return c * ((c >= 0.0f) == wantMax ? h : l); };
    out[0] = t + pick(cx, lo.x, hi.x, false) + pick(cy, lo.y, hi.y, false) + pick(cz, lo.z, hi.z, false);
    out[1] = t + pick(cx, lo.x, hi.x, true) + pick(cy, lo.y, hi.y, true) + pick(cz, lo.z, hi.z, true);
}

// Tests the crossing bits alone: a box that is merely outside does not count as crossing.
bool crossing(std::uint32_t outcode) { return (outcode & QD_CLIP_CODE_BITS) != 0; }

std::int64_t toFixed64(double value)
{
    // Written so that NaN fails as well. Converting a value that doesn't fit in 64 bits is
    // undefined, so such values give the minimum instead.
    if (!(value > -9.2233720368547758e18 && value < 9.2233720368547758e18))
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// Plain division rounds towards zero, which would put -0.5 in pixel 0. Here -1 and -65536 both
// give -1, and -65537 gives -2. Adding 1 before negating also keeps the smallest 64-bit value from
// overflowing.
std::int64_t floorPixels(std::int64_t fixed) { return fixed >= 0 ? fixed / 65536 : -((-(fixed + 1)) / 65536) - 1; }

// Pixel edges are held within 2^29 of the origin: far beyond any viewport,
// and any sum made with them later (an edge and an extent, an extent and one)
// stays in range.
std::int64_t pixelEdge(std::int64_t fixed)
{
    constexpr std::int64_t kLimit = std::int64_t{1} << 29;
    return std::clamp(floorPixels(fixed), -kLimit, kLimit);
}

// Width and height are differences between pixel edges, not counts: 10.2 to 14.7 gives x 10 and
// width 4, though columns 10 to 14 are touched. Users that need the covered area add 1.
QdRect pixelRect(std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1)
{
    const std::int64_t x = pixelEdge(x0), y = pixelEdge(y0);
    return {static_cast<int>(x), static_cast<int>(y), static_cast<int>(pixelEdge(x1) - x),
            static_cast<int>(pixelEdge(y1) - y)};
}

// A box face as a 4-sided polygon of corner records.
struct FacePolygon {
    // The record ends in an array of vertex pointers, so room for four is added after its offset.
    // The bytes are zeroed, so fields that clipBoxFaces() doesn't fill read as zero in the clip
    // stages.
    alignas(QdPolygonRecord) unsigned char bytes[offsetof(QdPolygonRecord, vertices) + 4 * sizeof(QdVertexRecord*)]{};
    QdPolygonRecord* record() { return reinterpret_cast<QdPolygonRecord*>(bytes); }
};

// The deductions when no face of the box reached the view: the box is
// outside the plane opposite to the one its range says it is not outside.
std::uint32_t outsideByRanges(const QdBoxRanges& r, const QdCamera& camera)
{
    std::uint32_t bits = 0;
    if (r.x[0] > 0.0f)
        bits |= QD_OUTSIDE_RIGHT;
    if (r.y[0] > 0.0f)
        bits |= QD_OUTSIDE_BOTTOM;
    if (r.right[0] > 0.0f)
        bits |= QD_OUTSIDE_LEFT;
    if (r.bottom[0] > 0.0f)
        bits |= QD_OUTSIDE_TOP;
    if (r.depth[0] > camera.nearClip)
        bits |= QD_OUTSIDE_FAR;
    if (r.depth[1] < camera.farClip)
        bits |= QD_OUTSIDE_NEAR;
    return bits;
}

// Clips the six box faces with the face-extent end function; the outcode
// the faces give.
std::uint32_t clipBoxFaces(QdVertexRecord* corners, std::uint32_t outcode, const QdBoxRanges& ranges,
                           const QdCamera& camera)
{
    // The clip chain has one end function shared by its users; it is put back below so that later
    // polygons aren't sent to the box measurement.
    const QdClipStage savedEnd = _qdGetClipEndFunction();
    const QdClipStage first = _qdSelectClipper(_qdAccumulateFaceExtent, outcode);
    // Starts with minimum above maximum, so the first point that arrives sets both.
    extent = {{FLT_MAX, -FLT_MAX}, {FLT_MAX, -FLT_MAX}, {FLT_MAX, -FLT_MAX}, 0};
    std::uint32_t faceBits = 0;
    if (first) {
        for (const auto& face : kBoxFaces) {
            FacePolygon p;
            QdPolygonRecord* polygon = p.record();
            polygon->sideCount = 4;
            for (int i = 0; i < 4; ++i)
                polygon->vertices[i] = &corners[face[i]];
            const std::uint32_t r = first(polygon);
            // The outside bits are shifted down onto the crossing bits, so a face rejected by a
            // plane still marks that plane as one the clump's polygons must be clipped against.
            faceBits |= (r & QD_CLIP_CODE_BITS) | ((r >> QD_OUTSIDE_SHIFT) & QD_CLIP_CODE_BITS);
        }
    }
    _qdSetClipEndFunction(savedEnd);
    // No face survived, or no chain could be chosen, so the accumulators still hold their starting
    // values and must not be turned into a rectangle.
    if (extent.faces == 0)
        return outcode | outsideByRanges(ranges, camera);
    return faceBits;
}

// Steps of the screen rectangle: outcode, rectangle and depth range of the
// clump, with M the object-to-camera matrix.
struct ScreenPlacement {
    std::uint32_t outcode;
    QdRect rect;
    float depth[2];
};

ScreenPlacement placeOnScreen(QdClump* clump, QdCamera* camera, const QdMatrix& m)
{
    // The rectangle is measured under a fixed depth range, so the camera's own values are kept
    // here and put back before returning. In a z pass the range isn't replaced, as the clumps
    // there share one.
    const float keptRange[2] = {camera->zRange[0], camera->zRange[1]};
    const float keptScale = camera->zScale;
    if (!_qdInZPass())
        _qdUpdateCameraDepthScale(camera, kRectangleDepthRange);

    // From here on the device may read any of the clump's records.
    _qdSettleVertices(clump->vertexTable);
    QdVertexRecord* corners = clump->vertexTable->records;
    QdBoxRanges ranges{};
    ScreenPlacement out{};
    out.outcode = _qdClassifyClumpBBox(camera, &m, corners, &ranges);
    out.depth[0] = ranges.depth[0];
    out.depth[1] = ranges.depth[1];
    QdDevice& device = _qdGlobals.device;

    // The whole box is in view, so its corners can be projected directly and their bounds enclose
    // the clump.
    if (out.outcode == 0) {
        device.vertexTransform(corners, kQdBoxCorners, &m, camera, QD_TRANSFORM_PROJECT);
        std::int32_t x0 = INT32_MAX, x1 = INT32_MIN, y0 = INT32_MAX, y1 = INT32_MIN;
        for (int i = 0; i < kQdBoxCorners; ++i) {
            x0 = std::min(x0, corners[i].screenX), x1 = std::max(x1, corners[i].screenX);
            y0 = std::min(y0, corners[i].screenY), y1 = std::max(y1, corners[i].screenY);
        }
        out.rect = pixelRect(x0, x1, y0, y1);
    } else if (!(out.outcode & QD_OUTSIDE_BITS)) {
        // Parts beyond the near or far plane are never drawn, so the depth range shrinks to what
        // can be seen: a box from -5 to 40 with near 1 becomes 1 to 40.
        if (out.outcode & kQdClipDepthBits) {
            out.depth[0] = std::max(out.depth[0], camera->nearClip);
            out.depth[1] = std::min(out.depth[1], camera->farClip);
        }
        // The corners are prepared for clipping instead of being projected, as one of them may lie
        // behind the eye.
        device.vertexTransform(corners, kQdBoxCorners, &m, camera, QD_TRANSFORM_CLIP);
        QdBoxRanges clamped = ranges;
        clamped.depth[0] = out.depth[0];
        clamped.depth[1] = out.depth[1];
        // The faces' outcode replaces the one from the ranges. It can drop planes that no face
        // really meets, or report the box as outside after all.
        out.outcode = clipBoxFaces(corners, out.outcode, clamped, *camera);
        // The extents are in view units; the screen scale brings them to 16.16 pixels. Doubles
        // keep an extreme extent finite until toFixed64() checks it.
        const double sx = camera->screenScale[0], sy = camera->screenScale[1];
        out.rect = pixelRect(toFixed64(extent.x[0] * sx), toFixed64(extent.x[1] * sx), toFixed64(extent.y[0] * sy),
                             toFixed64(extent.y[1] * sy));
    }
    if (out.outcode & QD_OUTSIDE_BITS)
        out.rect = {};

    camera->zRange[0] = keptRange[0];
    camera->zRange[1] = keptRange[1];
    camera->zScale = keptScale;
    return out;
}

// Brings the clump's camera-space vertices up to date; the cache is keyed
// on the clump's own depth range, which is what the z values depend on.
void transformVertices(QdClump* clump, QdCamera* camera, const QdMatrix& m, const ScreenPlacement& placed)
{
    // Must come before the cache test, which compares the camera's z range and scale as they stand
    // after this call.
    if (!_qdInZPass())
        _qdUpdateCameraDepthScale(camera, placed.depth);
    // The key holds camera state only. Code that changes the clump's matrix or its vertices has to
    // void the cached fields where it makes the change, or the old positions stay in use.
    if (clump->cachedCamera == camera && clump->cachedChange == camera->changeCounter &&
        clump->cachedZNear == camera->zRange[0] && clump->cachedZFar == camera->zRange[1] &&
        clump->cachedZScale == camera->zScale)
        return;
    QdVertexTable* table = clump->vertexTable;
    // The box corners at the front of the table were already transformed by placeOnScreen(). When
    // the box crosses a plane the vertices are prepared for the clip chain instead of being
    // projected at once.
    if (table->count > kQdBoxCorners)
        _qdGlobals.device.vertexTransform(table->records + kQdBoxCorners, table->count - kQdBoxCorners, &m, camera,
                                          crossing(placed.outcode) ? QD_TRANSFORM_CLIP : QD_TRANSFORM_PROJECT);
    clump->cachedCamera = camera;
    clump->cachedChange = camera->changeCounter;
    clump->cachedZNear = camera->zRange[0];
    clump->cachedZFar = camera->zRange[1];
    clump->cachedZScale = camera->zScale;
}

bool clearsZ(const QdClump* clump) { return _qdClumpDrawingMode(clump) == QD_DRAWING_MODE_Z_BUFFERED; }

void clearZUnder(const QdRect& rect)
{
    if (_qdGlobals.device.clearZRect)
        _qdGlobals.device.clearZRect(&rect);
}

// The draw function for the clump's polygons, clearing z under the clump
// first when its drawing mode asks for it.
QdRasteriser chooseDrawFunction(const QdClump* clump, const QdRect& rect)
{
    // In a z pass the polygons are drawn with z but nothing is cleared, as clearing under one
    // clump would wipe the depths of those drawn before it.
    bool z = _qdInZPass();
    if (!z && clearsZ(clump)) {
        clearZUnder(rect);
        z = true;
    }
    QdRasteriser* slots = _qdGlobals.device.rasterisers;
    // When the polygons share one render kind its rasteriser is called directly, which saves a
    // lookup per polygon. The z versions sit QD_Z_RASTERISER_OFFSET slots further on.
    if (clump->singleKind && clump->sharedKind < kQdRenderKindLimit)
        return slots[clump->sharedKind + (z ? QD_Z_RASTERISER_OFFSET : 0)];
    return z ? _qdDrawPolygonZ : _qdDrawPolygon;
}

bool textured(const QdMaterial* material) { return material && material->texture; }

// A polygon wholly inside the view: back faces culled unless double-sided.
void drawOne(QdPolygonRecord* p, QdRasteriser draw)
{
    // Lines and points are dropped here even with a double-sided material.
    if (p->sideCount < 3)
        return;
    const bool front = _qdFrontFacing(p) != 0;
    if (front || _qdIsDoubleSided(p->material))
        draw(p, front ? 0 : QD_BACK_FACE);
}

// The polygon list is used without a null test, so callers check clump->polygons first.
void drawPolygons(const QdClump* clump, QdRasteriser draw)
{
    const QdPointerArray* polygons = _qdClumpPolygons(clump);
    for (int i = 0; i < polygons->count; ++i)
        drawOne(static_cast<QdPolygonRecord*>(polygons->entries[i]), draw);
}

void clipPolygons(const QdClump* clump, QdCamera* camera, QdRasteriser draw, std::uint32_t outcode)
{
    // The draw function is what the chain calls with the finished pieces, so it has to be in place
    // before the first polygon enters.
    _qdSetPolygonDrawFunction(draw);
    const QdClipStage first = _qdSelectClipper(_qdProjectionStage(camera), outcode);
    if (!first)
        return;
    const QdPointerArray* polygons = _qdClumpPolygons(clump);
    for (int i = 0; i < polygons->count; ++i)
        first(static_cast<QdPolygonRecord*>(polygons->entries[i]));
}

bool drawsInOrder(const QdClump* clump)
{
    return !_qdInZPass() && _qdClumpDrawingMode(clump) == QD_DRAWING_MODE_HIDDEN_SURFACE;
}

// A hidden-surface clump: its order's runs alternate between the plain and
// the z-buffered draw function, z cleared under the clump when any run needs
// it; through the clip chain from `first` when that is given.
void drawInOrder(QdClump* clump, const QdRect& rect, QdClipStage first)
{
    // If no order can be prepared the clump is left undrawn; list order would show hidden surfaces
    // through nearer ones.
    if (!_qdPrepareClumpPolygonOrder(clump))
        return;
    const QdPolygonOrder* order = _qdClumpPolygonOrder(clump);
    if (!order)
        return;
    // Runs alternate, so with two or more at least one needs z even when the first doesn't.
    if (order->firstNeedsZ || order->groupCount > 1)
        clearZUnder(rect);
    QdRasteriser plain = _qdDrawPolygon, z = _qdDrawPolygonZ;
    QdRasteriser* slots = _qdGlobals.device.rasterisers;
    if (clump->singleKind && clump->sharedKind < kQdRenderKindLimit) {
        plain = slots[clump->sharedKind];
        z = slots[clump->sharedKind + QD_Z_RASTERISER_OFFSET];
    }
    bool needsZ = order->firstNeedsZ != 0;
    // `at` runs on through the groups while needsZ flips with each one. Groups of 5, 3 and 2 with
    // firstNeedsZ 0 draw polygons 0 to 4 plain, 5 to 7 with z, and 8 and 9 plain.
    for (int g = 0, at = 0; g < order->groupCount; ++g, needsZ = !needsZ) {
        const QdRasteriser draw = needsZ ? z : plain;
        // The chain ends in whichever draw function was set last, so it is set again for each run.
        if (first)
            _qdSetPolygonDrawFunction(draw);
        for (int end = at + order->groups[g]; at < end; ++at) {
            if (first)
                first(order->polygons[at]);
            else
                drawOne(order->polygons[at], draw);
        }
    }
}

// What the globals publish of the clump being drawn; a callback that draws
// another clump finds its own clump's state put back afterwards.
struct Published {
    QdClump* clump;
    QdMatrix* matrix;
    QdRect* rect;
    std::int32_t outcode;
    // A clip stage held as an integer; 0 means the clump needs no clipping or no chain could be
    // chosen.
    intptr_t clipFunction;
    std::int32_t immediateZ;

    // Copies pointers, not what they point to, so the outer clump's matrix and rectangle must stay
    // alive until publish() puts them back.
    static Published current()
    {
        const QdGlobals& g = _qdGlobals;
        return {g.drawClump, g.drawMatrix, g.drawRect, g.outcode, g.clipFunction, g.immediateZ};
    }
    void publish() const
    {
        QdGlobals& g = _qdGlobals;
        g.drawClump = clump, g.drawMatrix = matrix, g.drawRect = rect;
        g.outcode = outcode, g.clipFunction = clipFunction, g.immediateZ = immediateZ;
    }
};

void runImmediateCallback(QdClump* clump, QdCamera* camera, std::uint32_t outcode, QdMatrix& m, QdRect& rect)
{
    const Published outer = Published::current();
    // Points at the matrix and rectangle of the caller's frame, so what the callback finds in the
    // globals is valid only while it runs.
    Published mine{clump, &m, &rect, static_cast<std::int32_t>(outcode), 0, 0};
    if (_qdInZPass()) {
        mine.immediateZ = 1;
    } else if (clearsZ(clump)) {
        clearZUnder(rect);
        mine.immediateZ = 1;
    }
    if (crossing(outcode)) {
        // No draw function is known yet; _qdDrawImmediateClump() installs the real one if the
        // callback calls it.
        _qdSetPolygonDrawFunction(nullptr);
        mine.clipFunction = reinterpret_cast<intptr_t>(_qdSelectClipper(_qdProjectionStage(camera), outcode));
    }
    mine.publish();
    reinterpret_cast<QdImmediateCallback>(clump->immediateCallback)(&_qdGlobals, clump);
    outer.publish();
}

}  // namespace

// Works on the object-space box and the matrix, with no vertex transformed. The first plane that
// has the whole box on its wrong side returns its outside bit alone; otherwise the crossing bits
// are gathered, and 0 means wholly inside.
std::uint32_t _qdClassifyClumpBBox(const QdCamera* camera, const QdMatrix* objectToCamera,
                                   const QdVertexRecord* corners, QdBoxRanges* r)
{
    const QdVector& lo = corners[kMinCorner].position;
    const QdVector& hi = corners[kMaxCorner].position;
    const auto& m = objectToCamera->m;
    const bool perspective = camera->projection == QD_PROJECTION_PERSPECTIVE;
    std::uint32_t code = 0;

    // Points are rows multiplied by the matrix, so column 2 with its translation m[3][2] gives the
    // depth. Near and far are tested first because the perspective side tests use depth as their
    // limit.
    columnRange(lo, hi, m[0][2], m[1][2], m[2][2], m[3][2], r->depth);
    if (r->depth[1] < camera->nearClip)
        return QD_OUTSIDE_NEAR;
    if (r->depth[0] < camera->nearClip)
        code |= QD_CLIP_NEAR;
    if (r->depth[0] > camera->farClip)
        return QD_OUTSIDE_FAR;
    if (r->depth[1] > camera->farClip)
        code |= QD_CLIP_FAR;

    // The view runs from 0 to w in x and y, so the left and top planes are sign tests on the
    // transformed coordinate.
    columnRange(lo, hi, m[0][0], m[1][0], m[2][0], m[3][0], r->x);
    if (r->x[1] < 0.0f)
        return QD_OUTSIDE_LEFT;
    if (r->x[0] < 0.0f)
        code |= QD_CLIP_LEFT;
    columnRange(lo, hi, m[0][1], m[1][1], m[2][1], m[3][1], r->y);
    if (r->y[1] < 0.0f)
        return QD_OUTSIDE_TOP;
    if (r->y[0] < 0.0f)
        code |= QD_CLIP_TOP;

    // w - x' and w - y', w the depth (perspective) or 1.
    auto side = [&](int column, float out[2]) {
        // The columns are subtracted before the range is taken, because subtracting two finished
        // ranges would be too loose. If x' and w are equal and both run from 1 to 5, this gives
        // exactly 0, while separate ranges would give -4 to 4.
        if (perspective)
            columnRange(lo, hi, m[0][2] - m[0][column], m[1][2] - m[1][column], m[2][2] - m[2][column],
                        m[3][2] - m[3][column], out);
        else
            columnRange(lo, hi, -m[0][column], -m[1][column], -m[2][column], 1.0f - m[3][column], out);
    };
    side(0, r->right);
    if (r->right[1] < 0.0f)
        return QD_OUTSIDE_RIGHT;
    if (r->right[0] < 0.0f)
        code |= QD_CLIP_RIGHT;
    side(1, r->bottom);
    if (r->bottom[1] < 0.0f)
        return QD_OUTSIDE_BOTTOM;
    if (r->bottom[0] < 0.0f)
        code |= QD_CLIP_BOTTOM;
    return code;
}

bool _qdIsDoubleSided(const QdMaterial* material)
{
    // A missing material counts as single-sided.
    return material && (material->modes & QD_MATERIAL_MODE_DOUBLE);
}

std::uint32_t QDAPI _qdAccumulateFaceExtent(QdPolygonRecord* face)
{
    const QdClipState& state = _qdClipState();
    std::uint8_t code = 0;
    for (int i = 0; i < face->sideCount; ++i) {
        const QdVertexRecord& v = *face->vertices[i];
        // Under perspective the point is divided by its depth here, since the corners were not
        // projected. A box that crosses the near plane has been cut there before its faces arrive.
        const QdVector& c = v.cameraPosition;
        const float px = state.perspective ? c.x / c.z : c.x;
        const float py = state.perspective ? c.y / c.z : c.y;
        extent.x[0] = std::min(extent.x[0], px), extent.x[1] = std::max(extent.x[1], px);
        extent.y[0] = std::min(extent.y[0], py), extent.y[1] = std::max(extent.y[1], py);
        extent.depth[0] = std::min(extent.depth[0], c.z), extent.depth[1] = std::max(extent.depth[1], c.z);
        // Gathers the planes that the surviving corners still carry in their flags; clipBoxFaces()
        // merges the result into the clump's outcode.
        code |= v.flags & QD_CLIP_CODE_BITS;
    }
    ++extent.faces;
    return code;
}

int QDAPI _qdDrawPolygon(QdPolygonRecord* polygon, std::int32_t backFace)
{
    // The remainder keeps any render kind within the table. The material is read without a test,
    // so a polygon drawn this way must have one.
    _qdGlobals.device.rasterisers[polygon->material->renderKind % kQdRenderKindLimit](polygon, backFace);
    return 0;
}

int QDAPI _qdDrawPolygonZ(QdPolygonRecord* polygon, std::int32_t backFace)
{
    // The remainder is taken before the offset is added, so the slot stays in the z half of the
    // table.
    const std::uint32_t slot = polygon->material->renderKind % kQdRenderKindLimit + QD_Z_RASTERISER_OFFSET;
    _qdGlobals.device.rasterisers[slot](polygon, backFace);
    return 0;
}

int _qdDrawClump(QdClump* clump)
{
    QdCamera* camera = _qdGlobals.currentCamera;
    // Without vertices the box corners hold no box at all.
    if (clump->state == QD_CLUMP_OFF || _qdClumpWithdrawn(clump) || _qdVertexCount(clump->vertexTable) == 0)
        return 0;
    _qdupdateViewMatrix(camera);
    // Must precede the product below, which reads the clump's LTM, and it stays in scope until
    // drawing ends.
    const QdAlignedLTM aligned(clump, camera);
    QdMatrix m;
    _qdMatrixProduct(&clump->ltm, &camera->viewMatrix, &m);

    const ScreenPlacement placed = placeOnScreen(clump, camera, m);
    // Stored even when the clump turns out to be outside, so the field always describes the latest
    // attempt that got this far.
    clump->outcode = static_cast<std::int32_t>(placed.outcode);
    if ((placed.outcode & QD_OUTSIDE_BITS) || placed.rect.width == 0 || placed.rect.height == 0)
        return 0;
    QdRect rect = placed.rect;

    transformVertices(clump, camera, m, placed);
    // The rectangle's size is the difference between its edges, so 1 is added to damage the last
    // column and row as well.
    QdDamageCameraViewport(camera, rect.x, rect.y, rect.width + 1, rect.height + 1);
    // The device's hook and the lighting see the polygons without gaps.
    _qdClumpPolygons(clump);
    // chooseDrawFunction() and drawInOrder() rely on singleKind and sharedKind, so the summary
    // must be fresh before either is called.
    if (clump->summaryStale)
        _qdUpdateClumpMaterialSummary(clump);
    // Comes after the vertex transform because the depth cue reads camera-space z, and before the
    // device hook so that the hook sees lit colours.
    _qdLightClump(clump);
    if (_qdGlobals.device.preDrawClump)
        _qdGlobals.device.preDrawClump(clump);

    // The callback takes the place of the clump's own polygon drawing and runs even when the clump
    // has no polygons.
    if (clump->immediateCallback) {
        runImmediateCallback(clump, camera, placed.outcode, m, rect);
    } else {
        if (!clump->polygons || clump->polygons->count == 0)
            return 1;
        if (drawsInOrder(clump)) {
            const QdClipStage first =
                crossing(placed.outcode) ? _qdSelectClipper(_qdProjectionStage(camera), placed.outcode) : nullptr;
            // A null `first` can mean that no clipping is needed or that no chain was found. In
            // the second case nothing is drawn, as unclipped polygons would reach beyond the view.
            if (first || !crossing(placed.outcode))
                drawInOrder(clump, rect, first);
        } else {
            const QdRasteriser draw = chooseDrawFunction(clump, rect);
            if (crossing(placed.outcode))
                clipPolygons(clump, camera, draw, placed.outcode);
            else
                drawPolygons(clump, draw);
        }
    }
    _qdPlaceUserDraws(clump, rect, camera, m);
    return 1;
}

// Lets an immediate callback draw its clump's polygons from the state that runImmediateCallback()
// published; outside such a callback the globals may name no clump, and 0 is returned.
int _qdDrawImmediateClump()
{
    QdClump* clump = _qdGlobals.drawClump;
    QdCamera* camera = _qdGlobals.currentCamera;
    if (!clump || !camera || !clump->polygons)
        return 0;
    _qdSettleVertices(clump->vertexTable);
    if (clump->summaryStale)
        _qdUpdateClumpMaterialSummary(clump);
    const auto first = reinterpret_cast<QdClipStage>(_qdGlobals.clipFunction);
    const bool clips = _qdGlobals.outcode && first;
    // Submitted as the render pipeline submits it: a hidden-surface clump
    // in its order, under the rectangle the globals publish.
    if (drawsInOrder(clump)) {
        if (_qdGlobals.drawRect)
            drawInOrder(clump, *_qdGlobals.drawRect, clips ? first : nullptr);
        return 1;
    }
    // Z was already cleared under the clump before the callback, so here the flag only selects the
    // rasteriser.
    const bool z = _qdGlobals.immediateZ != 0;
    QdRasteriser draw = z ? _qdDrawPolygonZ : _qdDrawPolygon;
    if (clump->singleKind && clump->sharedKind < kQdRenderKindLimit)
        draw = _qdGlobals.device.rasterisers[clump->sharedKind + (z ? QD_Z_RASTERISER_OFFSET : 0)];
    if (clips) {
        _qdSetPolygonDrawFunction(draw);
        const QdPointerArray* polygons = _qdClumpPolygons(clump);
        for (int i = 0; i < polygons->count; ++i)
            first(static_cast<QdPolygonRecord*>(polygons->entries[i]));
    } else {
        drawPolygons(clump, draw);
    }
    return 1;
}

std::uint32_t _qdGetClumpScreenRect(QdClump* clump, QdMatrix* objectToCamera, QdCamera* camera, QdRect* rect,
                                    float depth[2])
{
    *rect = {};
    // An empty clump has no meaningful box and is reported outside every plane, with an empty
    // rectangle; the matrix and depth range are left unwritten.
    if (_qdVertexCount(clump->vertexTable) == 0)
        return QD_OUTSIDE_BITS;
    const QdAlignedLTM aligned(clump, camera);
    _qdMatrixProduct(&clump->ltm, &camera->viewMatrix, objectToCamera);
    const ScreenPlacement placed = placeOnScreen(clump, camera, *objectToCamera);
    *rect = placed.rect;
    if (depth) {
        depth[0] = placed.depth[0];
        depth[1] = placed.depth[1];
    }
    return placed.outcode;
}

void _qdTransformClumpForCamera(QdClump* clump, QdCamera* camera, const QdMatrix& objectToCamera,
                                std::uint32_t outcode, const float depth[2])
{
    // The rectangle stays empty, since transformVertices() reads nothing but the outcode and depth
    // range. Both should come from _qdGetClumpScreenRect() for the same camera and matrix.
    ScreenPlacement placed{};
    placed.outcode = outcode;
    placed.depth[0] = depth[0];
    placed.depth[1] = depth[1];
    transformVertices(clump, camera, objectToCamera, placed);
}

// Hands the clip chain its two questions about a material, whether it is textured and whether it
// is double-sided, so clipping needn't know the material's layout.
void _qdInitRenderPipeline() { _qdSetClipMaterialQueries({textured, _qdIsDoubleSided}); }

extern "C" QdClump* QDAPI QdGetClumpViewportRect(QdClump* clump, QdCamera* camera, int* x, int* y, int* width,
                                                 int* height)
{
    if (!_qdCheckArgument(clump) || !_qdCheckArgument(camera) || !_qdCheckArgument(x) || !_qdCheckArgument(y) ||
        !_qdCheckArgument(width) || !_qdCheckArgument(height))
        return nullptr;
    // The view matrix and the LTMs are brought up to date first because the measurement multiplies
    // them as they stand.
    _qdupdateViewMatrix(camera);
    _qdBringLTMsUpToDate(clump);
    QdMatrix m;
    QdRect r;
    std::uint32_t outcode;
    {
        // Box faces that cross a plane are clipped through the chain of
        // the current camera: the given one, for the measurement.
        const QdOwnCameraScope own(camera);
        outcode = _qdGetClumpScreenRect(clump, &m, camera, &r, nullptr);
    }
    if (outcode & QD_OUTSIDE_BITS)
        r = {};
    *x = r.x, *y = r.y, *width = r.width, *height = r.height;
    return clump;
}

extern "C" QdClump* QDAPI QdRenderClump(QdClump* clump)
{
    if (!clump)
        return _qdSetError(QD_ERR_BAD_ARGUMENT), nullptr;
    if (!_qdGlobals.currentCamera)
        return _qdSetError(QD_ERR_NO_CURRENT_CAMERA), nullptr;
    const QdRenderGuard guard;
    _qdBringLTMsUpToDate(clump);
    _qdDrawClump(clump);
    // The clump is returned even when it was off, empty or out of view; null is kept for a missing
    // clump or camera.
    return clump;
}
