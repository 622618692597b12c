// Immediate mode: triangles and lines that belong to no clump, drawn with
// the rasterisers through the same clip chain and back-face test as clump
// polygons, and callbacks that draw a clump their own way.
#include <algorithm>
#include <cstring>

#include "base/errorstate.h"
#include "base/globals.h"
#include "base/pointerarray.h"
#include "camera.h"
#include "clip.h"
#include "geometry/clump.h"
#include "geometry/vertextable.h"
#include "materials/material.h"
#include "maths/fastmath.h"
#include "qdlib.h"
#include "render.h"

// Draws single triangles and lines straight from a caller's record. A begin call prepares the
// current camera, the z use and the clipper in the globals. Each render call then picks a material
// and a rasteriser, points the polygon at its vertices according to the record's kind, transforms
// them if they are in world space, and sends the polygon through the clip test or directly to the
// winding test. The remaining calls give clump callbacks access to a clump's vertices and polygons
// and convert camera-space values to screen and z values.
static_assert(offsetof(QdImmediatePolygon, vertices) == offsetof(QdPolygonRecord, vertices));
static_assert(offsetof(QdImmediatePolygon, sideCount) == offsetof(QdPolygonRecord, sideCount));
static_assert(offsetof(QdImmediatePolygon, owner) == offsetof(QdPolygonRecord, owner));

namespace {

constexpr std::uint32_t kAllPlanes = QD_CLIP_CODE_BITS;

// The cast rests on the offset checks above: vertices, sideCount and owner must sit at the same
// place in both types, so a change to either layout has to keep them aligned.
QdPolygonRecord* polygonOf(QdImmediate* r) { return reinterpret_cast<QdPolygonRecord*>(&r->polygon); }

// The API index a clump-kind vertex record carries in its polygon-count word.
std::int32_t indexOf(const QdVertexRecord& v)
{
    // Copies the raw bits, so the word is read as a signed index without converting its value.
    std::int32_t index;
    std::memcpy(&index, &v.polygonCount, sizeof index);
    return index;
}

QdCamera* currentCamera()
{
    QdCamera* c = _qdGlobals.currentCamera;
    return c ? c : (_qdSetError(QD_ERR_NO_CURRENT_CAMERA), nullptr);
}

// The polygon's material for one call: the record's, else the current one,
// put back as the caller left it when the call ends.
class CallMaterial {
public:
    // Remembers the given pointer even when it is null, so a record without a material picks up
    // the current one afresh at each call.
    explicit CallMaterial(QdPolygonRecord* p) : polygon_(p), given_(p->material)
    {
        if (!p->material)
            p->material = QdCurrentMaterial();
    }
    ~CallMaterial() { polygon_->material = given_; }
    QdMaterial* get() const { return polygon_->material; }

private:
    QdPolygonRecord* polygon_;
    QdMaterial* given_;
};

QdRasteriser rasteriserFor(const QdImmediate* r, const QdMaterial* m)
{
    // The z variants of the rasterisers sit at a fixed offset after the plain ones. They are used
    // only when both the record asks for z and QdImmediateBegin enabled it.
    const std::uint32_t z = (_qdGlobals.immediateZ && r->useZ) ? QD_Z_RASTERISER_OFFSET : 0;
    return _qdGlobals.device.rasterisers[m->renderKind % kQdRenderKindLimit + z];
}

// Winding test, then the rasteriser; a back face of a single-sided
// material is not drawn.
int windAndDraw(QdPolygonRecord* p, QdRasteriser draw)
{
    // Fewer than three sides have no winding and count as front, so a line is not dropped here.
    const bool front = p->sideCount < 3 || _qdScreenWinding(p) != 0;
    if (!front && !_qdIsDoubleSided(p->material))
        return 0;
    return draw(p, front ? 0 : QD_BACK_FACE);
}

// With the outcode word set: rejected when every vertex lies beyond one
// plane, clipped when any crosses, else drawn as it is.
int clipOrDraw(QdPolygonRecord* p, QdRasteriser draw)
{
    if (_qdGlobals.outcode == 0)
        return windAndDraw(p, draw);
    // The AND of the codes finds a plane that all vertices are beyond, the OR finds any crossing.
    // Codes left, left and left-plus-top share left and are rejected; left, 0 and 0 share nothing
    // but need clipping.
    std::uint8_t all = kAllPlanes, any = 0;
    for (int i = 0; i < p->sideCount; ++i) {
        const std::uint8_t code = p->vertices[i]->flags & kAllPlanes;
        all &= code;
        any |= code;
    }
    if (all)
        return 0;
    if (!any)
        return windAndDraw(p, draw);
    const auto clip = reinterpret_cast<QdClipStage>(_qdGlobals.clipFunction);
    if (!clip)
        return 0;
    // The draw function must be set before the chain starts, as the chain's last stage hands the
    // finished polygon to it.
    _qdSetPolygonDrawFunction(draw);
    clip(p);
    // The clipper's outcome is not passed back, so a caller cannot tell a clipped polygon from a
    // rejected one by the result.
    return 0;
}

// The clump's records at the API indices of the immediate records; false
// with error 25 without a clump being drawn or for an index outside it.
bool pointAtClumpVertices(QdImmediate* r, QdPolygonRecord* p)
{
    QdClump* clump = _qdGlobals.drawClump;
    // Without a clump the count is 0, so the first index already fails the range test and the null
    // clump is not dereferenced.
    const int n = clump ? _qdVertexCount(clump->vertexTable) : 0;
    for (int i = 0; i < p->sideCount; ++i) {
        const std::int32_t index = indexOf(r->vertices[i]);
        if (index < 1 || index > n)
            return _qdSetError(QD_ERR_BAD_INDEX), false;
        p->vertices[i] = _qdGetVertexByIndex(clump->vertexTable, index);
        _qdSettleVertex(p->vertices[i]);
    }
    return true;
}

void pointAtOwnRecords(QdImmediate* r, QdPolygonRecord* p)
{
    for (int i = 0; i < p->sideCount; ++i)
        p->vertices[i] = &r->vertices[i];
}

void clearCodes(QdPolygonRecord* p)
{
    // Screen-space records skip the vertex transform, so codes left from an earlier use would
    // otherwise persist. Only the plane bits are cleared; other flags stay.
    for (int i = 0; i < p->sideCount; ++i)
        p->vertices[i]->flags &= static_cast<std::uint8_t>(~kAllPlanes);
}

// World-space records go through the clump's matrix inside its callback,
// else through the current camera's view matrix.
const QdMatrix* immediateMatrix(QdCamera* camera)
{
    return _qdGlobals.drawClump && _qdGlobals.drawMatrix ? _qdGlobals.drawMatrix : &camera->viewMatrix;
}

int render(QdImmediate* r, int sides)
{
    if (!_qdCheckArgument(r))
        return 0;
    QdCamera* camera = currentCamera();
    if (!camera)
        return 0;
    QdPolygonRecord* p = polygonOf(r);
    // Set before anything else uses the polygon, because the pointing, clipping and winding steps
    // all loop or branch on this count.
    p->sideCount = static_cast<std::uint8_t>(sides);
    // Lives until render returns, so the record's own material is put back on every path, errors
    // included.
    const CallMaterial material(p);
    if (!material.get())
        return _qdSetError(QD_ERR_BAD_ARGUMENT), 0;
    const QdRasteriser draw = rasteriserFor(r, material.get());
    switch (r->kind) {
    case QD_IMMEDIATE_SCREEN:
        pointAtOwnRecords(r, p);
        clearCodes(p);
        return windAndDraw(p, draw);
    case QD_IMMEDIATE_CLUMP:
        if (!pointAtClumpVertices(r, p))
            return 0;
        return clipOrDraw(p, draw);
    case QD_IMMEDIATE_WORLD: {
        // The pointers are set again at each call, since an earlier draw as clump kind may have
        // left them on a clump's vertices.
        pointAtOwnRecords(r, p);
        const bool clip = _qdGlobals.outcode != 0;
        // With clipping on, the codes written here steer clipOrDraw; with it off, the vertices are
        // projected at once and go straight to the winding test.
        _qdGlobals.device.vertexTransform(r->vertices, sides, immediateMatrix(camera), camera,
                                          clip ? QD_TRANSFORM_CLIP : QD_TRANSFORM_PROJECT);
        return clip ? clipOrDraw(p, draw) : windAndDraw(p, draw);
    }
    default:
        return _qdSetError(QD_ERR_BAD_ARGUMENT), 0;
    }
}

QdImmediate* setup(QdImmediate* r, int sides, bool withUV)
{
    if (!_qdCheckArgument(r))
        return nullptr;
    r->kind = QD_IMMEDIATE_WORLD;
    r->useZ = 0;
    r->polygon.material = nullptr;
    std::memset(r->polygon.litColour, 0, sizeof r->polygon.litColour);
    r->polygon.sideCount = static_cast<std::uint8_t>(sides);
    for (int i = 0; i < sides; ++i) {
        QdVertexRecord& v = r->vertices[i];
        v.position = {0, 0, 0};
        v.screenX = v.screenY = 0;
        std::memset(v.litColour, 0, sizeof v.litColour);
        // Only triangles get their texture coordinates reset; for a line u and v keep what the
        // memory held.
        if (withUV)
            v.u = v.v = 0;
        r->polygon.vertices[i] = &v;
    }
    return r;
}

// The camera's z value of a camera-space depth.
std::int32_t depthValue(const QdCamera* c, float z)
{
    // At the far end of the range the span is 0 and the result is QD_Z_FAR_VALUE. With a far end
    // of 10 and z of 5, perspective adds 5 / 5 = 1 times the scale, parallel adds 5 times. A
    // perspective depth must not be 0.
    const double span = double{c->zRange[1]} - z;
    const double scaled = c->projection == QD_PROJECTION_PERSPECTIVE ? span / z * c->zScale : span * c->zScale;
    return _qdTruncateToInt32(scaled) + QD_Z_FAR_VALUE;
}

}  // namespace

extern "C" {

QdImmediate* QDAPI QdSetupImmediateTriangle(QdImmediate* r) { return setup(r, 3, true); }
QdImmediate* QDAPI QdSetupImmediateLine(QdImmediate* r) { return setup(r, 2, false); }

QdMatrix* QDAPI QdImmediateBegin(const QdRect* rect)
{
    QdCamera* c = currentCamera();
    if (!c)
        return nullptr;
    _qdupdateViewMatrix(c);
    // Restores the depth mapping from the clip distances and the saved scale, so each begin starts
    // from the camera's own range.
    c->zRange[0] = c->nearClip;
    c->zRange[1] = c->farClip;
    c->zScale = c->savedZScale;
    // Z stays off unless a rectangle is given and some of it lies on the raster.
    _qdGlobals.immediateZ = 0;
    if (rect && c->raster) {
        QdRect r = *rect;
        if (r.x < 0)
            r.width += r.x, r.x = 0;
        if (r.y < 0)
            r.height += r.y, r.y = 0;
        // Computed in 64 bits so the subtraction cannot overflow. On a raster 100 wide, x 80 and
        // width 50 leave 20; a rectangle starting past the edge gets a width of 0 or less and is
        // dropped below.
        r.width = std::min<std::int64_t>(r.width, std::int64_t{c->raster->width} - r.x);
        r.height = std::min<std::int64_t>(r.height, std::int64_t{c->raster->height} - r.y);
        if (r.width > 0 && r.height > 0) {
            if (_qdGlobals.device.clearZRect)
                _qdGlobals.device.clearZRect(&r);
            _qdGlobals.immediateZ = 1;
        }
    }
    _qdGlobals.clipFunction = reinterpret_cast<intptr_t>(_qdSelectClipper(_qdProjectionStage(c), kAllPlanes));
    // A non-zero outcode is what makes render ask for clip codes and take the clipping path, so it
    // belongs together with the clipper chosen above.
    _qdGlobals.outcode = kAllPlanes;
    _qdGlobals.drawMatrix = &c->viewMatrix;
    // The caller gets the camera's own matrix, not a copy.
    return &c->viewMatrix;
}

// Changes nothing: the clipper, outcode and z flag set by QdImmediateBegin remain in the globals.
void QDAPI QdImmediateEnd(void) {}

int QDAPI QdSetImmediateZRange(float nearZ, float farZ)
{
    QdCamera* c = currentCamera();
    if (!c)
        return 0;
    const float range[2] = {nearZ, farZ};
    _qdUpdateCameraDepthScale(c, range);
    return 1;
}

int QDAPI QdRenderImmediateTriangle(QdImmediate* r) { return render(r, 3); }

int QDAPI QdRenderImmediateLine(QdImmediate* r)
{
    if (!_qdCheckArgument(r))
        return 0;
    // Lines have no face to cull: double-sided for the call.
    QdMaterial* m = r->polygon.material ? r->polygon.material : QdCurrentMaterial();
    if (!m)
        return _qdSetError(QD_ERR_BAD_ARGUMENT), 0;
    // The material may be shared, so its whole mode byte is saved and written back after render,
    // whatever the result; one that was already double-sided stays so.
    const std::uint8_t kept = m->modes;
    m->modes |= QD_MATERIAL_MODE_DOUBLE;
    const int result = render(r, 2);
    m->modes = kept;
    return result;
}

int QDAPI QdRenderImmediateClump(void) { return _qdDrawImmediateClump(); }

QdClump* QDAPI QdSetClumpImmediateCallBack(QdClump* clump, QdImmediateCallBack callback)
{
    if (!clump)
        return nullptr;
    clump->immediateCallback = reinterpret_cast<void*>(callback);
    return clump;
}

QdImmediateCallBack QDAPI QdGetClumpImmediateCallBack(const QdClump* clump)
{
    return clump ? reinterpret_cast<QdImmediateCallBack>(clump->immediateCallback) : nullptr;
}

QdVertexRecord* QDAPI QdGetClumpImmVertex(QdClump* clump, int index)
{
    if (!_qdCheckArgument(clump))
        return nullptr;
    if (index < 1 || index > _qdVertexCount(clump->vertexTable))
        return _qdSetError(QD_ERR_BAD_INDEX), nullptr;
    QdVertexRecord* v = _qdGetVertexByIndex(clump->vertexTable, index);
    _qdSettleVertex(v);
    return v;
}

QdPolygonRecord* QDAPI QdGetClumpImmPolygon(QdClump* clump, int index)
{
    if (!_qdCheckArgument(clump))
        return nullptr;
    // Polygons are refused while the clump has split parents, before any index is looked at.
    if (clump->splitParents && clump->splitParents->count != 0)
        return _qdSetError(QD_ERR_IMM_POLYGONS_SPLIT), nullptr;
    const QdPointerArray* polygons = _qdClumpPolygons(clump);
    if (!polygons || index < 1 || index > polygons->count)
        return _qdSetError(QD_ERR_IMM_POLYGON_INDEX), nullptr;
    // Indices count from 1, the array from 0.
    auto* p = static_cast<QdPolygonRecord*>(polygons->entries[index - 1]);
    _qdSettlePolygonVertices(p);
    return p;
}

QdVertexRecord* QDAPI QdImmVertexPixelSpace(QdVertexRecord* v)
{
    const QdCamera* c = _qdGlobals.currentCamera;
    // Vertices without a clip code are left alone, as the vertex transform already placed them. A
    // depth of 0 is also turned away, since the perspective branch divides by it.
    if (!v || !c || !(v->flags & kAllPlanes) || v->cameraPosition.z == 0.0f)
        return v;
    const QdVector& p = v->cameraPosition;
    const bool perspective = c->projection == QD_PROJECTION_PERSPECTIVE;
    // With a scale of 320, x 2 and z 4 give 160 in perspective, while a parallel camera multiplies
    // x alone.
    v->screenX = _qdTruncateToInt32(double{c->screenScale[0]} * (perspective ? p.x / p.z : p.x));
    v->screenY = _qdTruncateToInt32(double{c->screenScale[1]} * (perspective ? p.y / p.z : p.y));
    v->zValue = depthValue(c, p.z);
    return v;
}

int32_t QDAPI QdImmZBufferDepth(QdCamera* camera, float depth)
{
    if (!_qdCheckArgument(camera))
        return 0;
    return depthValue(camera, depth);
}

}  // extern "C"
