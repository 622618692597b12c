// Cameras: creation on a device raster, orientation and view settings, the
// view matrix and depth scale, and clearing, backdrop tiling and showing as
// the damage maps (damage.cpp) drive them.
#include "camera.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/errorstate.h"
#include "base/freelist.h"
#include "base/globals.h"
#include "damage.h"
#include "materials/material.h"
#include "maths/matrix.h"
#include "maths/vector.h"
#include "qdlib.h"
#include "rasters/raster.h"
#include "renderguard.h"
#include "stereocamera.h"
#include "userdraw.h"

namespace {

// Made by _qdInitCameras and destroyed by _qdReleaseCameras; cameras can be created only between
// the two.
QdFreeList* cameraList = nullptr;
// Each new camera takes the next lower start value (-1, -2, -3), while changes to a camera count
// its own counter upwards.
std::int32_t nextChangeCounter = -1;
bool zPass = false;

// The least distance accepted for either clip plane, which also keeps the near distance, a factor
// of the perspective depth scale, above zero.
constexpr float kMinimumClip = 0.015f;
constexpr float kDefaultNear = 0.05f;
constexpr float kDefaultFar = 2147483648.0f;
// A depth span this small or smaller is replaced by 1 before the division in
// _qdUpdateCameraDepthScale.
constexpr float kSmallestDepthSpan = 1.0f / 16384.0f;
constexpr float kDepthSpan = 2130706176.0f;
constexpr std::uint32_t kFlagRenderOffset = 0x2;

// Every setter that alters what the view matrix is built from must end here. The matrix is only
// flagged; _qdupdateViewMatrix rebuilds it on demand, so several changes in a row cost one
// rebuild.
void viewChanged(QdCamera* c)
{
    ++c->changeCounter;
    c->viewMatrix.changed = 1;
}

int rasterWidth(const QdCamera* c) { return c->raster ? c->raster->width : 0; }
int rasterHeight(const QdCamera* c) { return c->raster ? c->raster->height : 0; }

// Marks the backdrop's rectangle for redrawing. Callers that move the rectangle need it both
// before and after the move.
void damageBackdropRect(QdCamera* c)
{
    const QdRect& b = c->backdropViewport;
    _qdDamageCamera(c, b.x, b.y, b.width, b.height);
}

// A backdrop with pixels to tile; one of no width or height counts as none.
const QdRaster* usableBackdrop(const QdCamera* c)
{
    const QdRaster* b = c->backdrop;
    return b && b->width > 0 && b->height > 0 ? b : nullptr;
}

// The % operator keeps the sign of its left operand, hence the second step: for v = -3 and size 8,
// -3 + 8 = 5 and the result is 5. The size must be above zero.
int positiveModulo(std::int64_t v, int size) { return static_cast<int>(((v % size) + size) % size); }

// Whether the rectangle's far edges are representable, so that no sum on it
// overflows.
bool representable(int x, int y, int w, int h)
{
    const auto edge = [](int at, int extent) {
        // The sum is made in 64 bits, so the test itself cannot overflow: at 2147483640 with an
        // extent of 10 is refused. Negative extents are refused too.
        return extent >= 0 && static_cast<std::int64_t>(at) + extent <= std::numeric_limits<int>::max();
    };
    return edge(x, w) && edge(y, h);
}

void clearRect(QdCamera* c, const QdRect& r)
{
    if (_qdDevice().clearRect)
        _qdDevice().clearRect(c, &r);
}

// Clears what of `r` lies outside `b`, last piece first.
void clearOutside(QdCamera* c, const QdRect& b, const QdRect& r)
{
    QdRect pieces[4];
    // _qdSplitRect fills `pieces` and returns how many it used; none means `r` has nothing outside
    // `b`.
    for (int n = _qdSplitRect(&b, &r, pieces); n > 0; --n)
        clearRect(c, pieces[n - 1]);
}

// The backdrop is tiled from its rectangle's corner moved by the offset;
// every source position is taken into the backdrop here, so any offset and
// any rectangle position give sums in range (the tiling repeats anyway).
void clearWithBackdrop(QdCamera* c, const QdRect& r, const QdRaster& backdrop)
{
    const QdRect& b = c->backdropViewport;
    const std::int64_t ox = c->backdropOffset[0], oy = c->backdropOffset[1];
    // Turns a screen position into a backdrop position; the size passes through unwrapped, since
    // _qdTileCameraBackdrop does the repeating. With b.x = 100, an offset of 5 and a backdrop 16
    // wide, x = 120 gives 25, which wraps to 9.
    const auto source = [&](int x, int y, int w, int h) {
        return QdRect{positiveModulo(x - std::int64_t{b.x} + ox, backdrop.width),
                      positiveModulo(y - std::int64_t{b.y} + oy, backdrop.height), w, h};
    };
    // A is the backdrop's rectangle and B the damaged one. Each case tiles just the part they
    // share and clears the rest to the background colour, so no pixel is left with its old
    // contents.
    switch (_qdClassifyRects(&b, &r)) {
    case QD_RECT_A_CONTAINS_B:
        _qdTileCameraBackdrop(c, source(r.x, r.y, r.width, r.height), r.x, r.y);
        break;
    case QD_RECT_B_CONTAINS_A:
        clearOutside(c, b, r);
        _qdTileCameraBackdrop(c, source(b.x, b.y, b.width, b.height), b.x, b.y);
        break;
    case QD_RECTS_OVERLAP: {
        clearOutside(c, b, r);
        // The shared part runs from the larger of the near edges to the smaller of the far edges.
        // The sums stay in range for `b` because QdSetCameraBackdropViewportRect refuses
        // rectangles whose far edge would not fit.
        const int x0 = std::max(b.x, r.x), y0 = std::max(b.y, r.y);
        const int x1 = std::min(b.x + b.width, r.x + r.width), y1 = std::min(b.y + b.height, r.y + r.height);
        _qdTileCameraBackdrop(c, source(x0, y0, x1 - x0, y1 - y0), x0, y0);
        break;
    }
    default:
        clearRect(c, r);
    }
}

// A NaN fails this comparison, so it is never stored as a clip distance.
bool acceptableClip(float distance) { return distance >= kMinimumClip; }

// Rebuilds the scale from the clip planes and keeps a copy in savedZScale. Call it after the clip
// distances, projection or depth state it depends on have been stored.
void refreshDepthScale(QdCamera* c)
{
    const float range[2] = {c->nearClip, c->farClip};
    _qdUpdateCameraDepthScale(c, range);
    c->savedZScale = c->zScale;
}

bool unitComponent(float v) { return v >= 0.0f && v <= 1.0f; }

// Keeps the colour in two forms: an 8-bit pixel for the device and a device colour. The conversion
// to bytes truncates, so 0.5 gives 127. Components must already be within 0 to 1, or the cast to a
// byte could go out of range.
void storeBackColour(QdCamera* c, float r, float g, float b)
{
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(r * 255.0f), static_cast<std::uint8_t>(g * 255.0f),
                                   static_cast<std::uint8_t>(b * 255.0f)};
    c->backPixel = _qdDevice().backColourPixel ? _qdDevice().backColourPixel(bytes) & 0xFF : 0;
    c->backColour = _qdDeviceColourOf(r, g, b);
}

// The mirrored scale leaves left at (-1, 0, 0), up at (0, 1, 0) and the look direction at (0, 0,
// -1): the camera looks along negative z with positive x to its right. The view window goes back
// to 1 by 1 without offset.
void resetOrientation(QdCamera* c)
{
    const QdVector mirror{-1.0f, 1.0f, -1.0f};
    _qdScaleMatrix(&c->matrix, &mirror, QD_COMBINE_REPLACE);
    c->viewOffset[0] = c->viewOffset[1] = c->viewOffset[2] = 0.0f;
    c->viewWindowReciprocal[0] = c->viewWindowReciprocal[1] = 1.0f;
}

// The camera must leave the global list before its memory goes back to the free list, or the list
// would run through a recycled block.
void freeCamera(QdCamera* c)
{
    _qdUnlinkCamera(c);
    _qdForgetDestruction(c);
    _qdReturnToFreeList(cameraList, c);
}

QdVector row(const QdMatrix& m, int r) { return {m.m[r][0], m.m[r][1], m.m[r][2]}; }

// Points are row vectors here: output component `column` is the dot product of the point with `v`,
// plus the translation held in row 3.
void setColumn(QdMatrix& m, int column, const QdVector& v, float translation)
{
    m.m[0][column] = v.x;
    m.m[1][column] = v.y;
    m.m[2][column] = v.z;
    m.m[3][column] = translation;
}

QdCamera* rotateAbout(QdCamera* c, QdVector axis, float degrees)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    // Concatenated in front, the rotation acts in the camera's own axes and leaves its position
    // alone. The axes are made orthonormal again each time, so rounding does not build up over
    // many small turns.
    _qdRotateMatrix(&c->matrix, &axis, degrees, QD_COMBINE_PRECONCAT);
    _qdOrthonormaliseMatrix(&c->matrix, &c->matrix);
    viewChanged(c);
    return c;
}

QdVector* copyOut(const QdVector& v, QdVector* out)
{
    if (!_qdCheckArgument(out))
        return nullptr;
    *out = v;
    return out;
}

}  // namespace

// Sets the depth range in use and the factor from depth to device units. In the buffered state the
// caller's range is ignored and the clip planes are used, so all depths written to one buffer
// share a scale.
void _qdUpdateCameraDepthScale(QdCamera* c, const float range[2])
{
    const float nearFar[2] = {c->nearClip, c->farClip};
    const float* use = c->zState == QD_Z_STATE_BUFFERED ? nearFar : range;
    c->zRange[0] = use[0];
    c->zRange[1] = use[1];
    float d = use[1] - use[0];
    // Catches an empty or reversed range as well, so the division below has a positive divisor.
    if (d <= kSmallestDepthSpan)
        d = 1.0f;
    // A parallel camera with range 2 to 10 gets 2130706176 / 8 = 266338272; a perspective one
    // multiplies that by the near distance 2 and gets 532676544. A change of projection therefore
    // needs a new scale.
    c->zScale = kDepthSpan / d;
    if (c->projection == QD_PROJECTION_PERSPECTIVE)
        c->zScale *= use[0];
    // This is shared by all cameras: setting the scale of any one of them discards the best depth
    // of a pick in progress.
    _qdGlobals.bestPickDepth = 0;
}

// Builds the ray through the centre of a pixel from the camera's axes, without the view matrix. px
// and py count from the viewport's corner. The direction is not normalised; callers that need a
// unit vector must do that themselves.
QdVector* _qdGetCameraPixelRay(const QdCamera* c, int px, int py, QdVector* origin, QdVector* direction)
{
    const QdVector left = row(c->matrix, 0), up = row(c->matrix, 1), at = row(c->matrix, 2),
                   position = row(c->matrix, 3);
    const QdVector right = _qdScaled(left, -1.0f);
    const float ox = c->viewOffset[0], oy = c->viewOffset[1];
    const QdVector eye = _qdAdded(_qdAdded(position, _qdScaled(right, ox)), _qdScaled(up, oy));
    // The window's centre stays one unit ahead of the camera's position while the eye moves by the
    // view offset, so an offset slants the rays instead of shifting the picture at that distance.
    const QdVector centre = _qdAdded(_qdAdded(position, at), _qdScaled(eye, -1.0f));
    const float w = static_cast<float>(c->viewport.width), h = static_cast<float>(c->viewport.height);
    const float width = 1.0f / c->viewWindowReciprocal[0], height = 1.0f / c->viewWindowReciprocal[1];
    // Pixel rows count downwards and `up` points upwards, so y is reversed. For 4 rows and a
    // window height of 1, row 0 gives (4 - 0 - 1) / 4 = 0.75 and row 3 gives -0.75. A viewport
    // without size gives the central ray instead of a division by zero.
    const float ny = h != 0.0f ? height * (h - 2.0f * static_cast<float>(py) - 1.0f) / h : 0.0f;
    const float nx = w != 0.0f ? width * (2.0f * static_cast<float>(px) + 1.0f - w) / w : 0.0f;
    const QdVector offset = _qdAdded(_qdScaled(up, ny), _qdScaled(right, nx));
    switch (c->projection) {
    // In perspective all rays share the eye and differ in direction; in parallel projection they
    // share the direction and differ in origin.
    case QD_PROJECTION_PERSPECTIVE:
        *origin = eye;
        *direction = _qdAdded(centre, offset);
        return direction;
    case QD_PROJECTION_PARALLEL:
        *origin = _qdAdded(eye, offset);
        *direction = centre;
        return direction;
    default:
        // Neither output has been written at this point.
        return _qdSetError(QD_ERR_BAD_RENDER_KIND), nullptr;
    }
}

QdMatrix* _qdGetCameraMatrix(QdCamera* c) { return &c->matrix; }

void _qdUnlinkCamera(QdCamera* camera)
{
    // Walking the links instead of the cameras lets the head of the list be removed like any other
    // entry. A camera that is not linked changes nothing.
    for (QdCamera** link = &_qdGlobals.cameras; *link; link = &(*link)->next)
        if (*link == camera) {
            *link = camera->next;
            break;
        }
    // Otherwise later drawing could go through a camera that has been freed.
    if (_qdGlobals.currentCamera == camera)
        _qdGlobals.currentCamera = nullptr;
}

// Cuts the area wherever the backdrop repeats, as copyBackdrop gets only pieces lying wholly
// inside it. A source at x = 10, 20 wide, on a backdrop 16 wide, becomes a band of 6 from x = 10
// and a band of 14 from x = 0.
void _qdTileCameraBackdrop(QdCamera* c, const QdRect& source, int x, int y)
{
    const QdRaster* backdrop = usableBackdrop(c);
    if (!backdrop || !_qdDevice().copyBackdrop)
        return;
    const int bw = backdrop->width, bh = backdrop->height;
    for (int done = 0; done < source.width;) {
        const int sx = positiveModulo(std::int64_t{source.x} + done, bw);
        // The wrapped start is below the backdrop's width, so each band is at least one pixel wide
        // and the loop always advances.
        const int band = std::min(source.width - done, bw - sx);
        for (int down = 0; down < source.height;) {
            const int sy = positiveModulo(std::int64_t{source.y} + down, bh);
            const int piece = std::min(source.height - down, bh - sy);
            const QdRect from{sx, sy, band, piece};
            _qdDevice().copyBackdrop(c, &from, x + done, y + down);
            down += piece;
        }
        done += band;
    }
}

// The flag is raised by _qdBeginCameraUpdate and lowered by _qdEndCameraUpdate for cameras in the
// buffered state.
void _qdBeginZPass() { zPass = true; }
void _qdEndZPass() { zPass = false; }
bool _qdInZPass() { return zPass; }

void _qdClearZRects(const QdRectNode* list)
{
    if (!_qdDevice().clearZRect)
        return;
    for (; list; list = list->next)
        _qdDevice().clearZRect(&list->rect);
}

void _qdDestroyAllCameras()
{
    while (_qdGlobals.cameras)
        QdDestroyCamera(_qdGlobals.cameras);
}

// Must run before the first camera is created. It empties the global list without freeing what was
// on it, and returns false if the free list could not be made.
bool _qdInitCameras()
{
    _qdGlobals.cameras = nullptr;
    _qdGlobals.currentCamera = nullptr;
    zPass = false;
    cameraList = _qdCreateFreeListOf<QdCamera>("cameralist");
    return cameraList != nullptr;
}

void _qdReleaseCameras()
{
    while (QdCamera* c = _qdGlobals.cameras) {
        // The device hook runs first, while the camera's fields are still valid; freeCamera then
        // unlinks it, which is what moves the loop on. The free list itself can go only after its
        // last camera.
        if (_qdDevice().destroyCamera)
            _qdDevice().destroyCamera(c);
        freeCamera(c);
    }
    _qdDestroyFreeList(cameraList);
    cameraList = nullptr;
}

extern "C" {

// Rebuilds the matrix that takes world points to a screen running from 0 to 1 from left to right
// and from top to bottom. Does nothing while no change is flagged, so it can be called before
// every use.
void QDAPI _qdupdateViewMatrix(QdCamera* c)
{
    if (!c || !c->viewMatrix.changed)
        return;
    ++c->changeCounter;
    const QdVector L = row(c->matrix, 0), U = row(c->matrix, 1), A = row(c->matrix, 2), P = row(c->matrix, 3);
    // Negative because row 0 points left while screen x grows to the right, and up points up while
    // screen y grows downwards. The half maps a window reaching one window width to either side of
    // the centre onto 0 to 1.
    const float kx = -0.5f * c->viewWindowReciprocal[0], ky = -0.5f * c->viewWindowReciprocal[1];
    const float ox = c->viewOffset[0], oy = c->viewOffset[1];
    const bool perspective = c->projection == QD_PROJECTION_PERSPECTIVE;
    // In perspective x and y are still to be divided by depth, so the centre of 0.5 is carried as
    // 0.5 times the depth. With a window width of 1 and no offset, a point 1 to the right and 2
    // ahead gives 0.5 + 1 = 1.5, and 1.5 / 2 = 0.75.
    const float centre = perspective ? 0.5f : 0.0f;
    const float ax = centre - ox * kx, ay = centre + oy * ky;
    QdMatrix& v = c->viewMatrix;
    const QdVector column0 = _qdAdded(_qdScaled(L, kx), _qdScaled(A, ax));
    const QdVector column1 = _qdAdded(_qdScaled(U, ky), _qdScaled(A, ay));
    // The translation takes out the camera's position and the offset's share at depth 1, so points
    // on the plane one unit ahead do not move with the view offset. This agrees with
    // _qdGetCameraPixelRay.
    setColumn(v, 0, column0, 0.5f - (_qdDot(P, column0) + ax));
    setColumn(v, 1, column1, 0.5f - (_qdDot(P, column1) + ay));
    // The third output is the distance from the camera along its look direction, not yet scaled to
    // device units.
    setColumn(v, 2, A, -_qdDot(P, A));
    setColumn(v, 3, {0.0f, 0.0f, 0.0f}, 1.0f);
    v.isIdentity = 0;
    v.changed = 0;
}

// Without a raster the camera gets one of its own and frees it when destroyed; a raster passed in
// stays the caller's. Any failure returns null with the camera already taken off the list.
QdCamera* QDAPI QdCreateCamera(int width, int height, QdRaster* raster)
{
    if (width < 0 || height < 0)
        return _qdSetError(QD_ERR_BAD_ARGUMENT), nullptr;
    auto* c = _qdAllocFrom<QdCamera>(cameraList);
    if (!c)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    // Blocks from the free list may hold an earlier camera's values, and the failure paths below
    // read fields such as ownsRaster.
    std::memset(c, 0, sizeof *c);
    c->flags = _qdDevice().version & QD_DEVICE_DOUBLE_BUFFERED;
    c->changeCounter = nextChangeCounter--;
    // Linked first so that every failure below can go through one unlink.
    c->next = _qdGlobals.cameras;
    _qdGlobals.cameras = c;
    // The camera's own raster starts at 0 by 0; the requested size goes to the device's
    // createCamera.
    if (!raster) {
        raster = _qdCreateRasterOfDepth(0, 0, _qdDevice().depth);
        c->ownsRaster = raster != nullptr;
    }
    c->zRaster = raster ? _qdCreateRasterOfDepth(0, 0, 0) : nullptr;
    c->raster = c->imageRaster = raster;
    // The device has not seen the camera yet, so this path frees only what was made here. Once
    // createCamera has been called, a failure goes through QdDestroyCamera instead.
    if (!raster || !c->zRaster) {
        if (c->ownsRaster && raster)
            _qdFreeRaster(raster);
        freeCamera(c);
        return nullptr;
    }
    if (!_qdDevice().createCamera || !_qdDevice().createCamera(c, width, height)) {
        QdDestroyCamera(c);
        return nullptr;
    }
    resetOrientation(c);
    c->viewMatrix.changed = 1;
    c->nearClip = kDefaultNear;
    c->farClip = kDefaultFar;
    c->projection = QD_PROJECTION_PERSPECTIVE;
    c->zState = QD_Z_STATE_NONE;
    // Needs the clip planes, projection and depth state set just above.
    refreshDepthScale(c);
    storeBackColour(c, 0.0f, 0.0f, 0.0f);
    return c;
}

int QDAPI QdDestroyCamera(QdCamera* c)
{
    if (!_qdCheckArgument(c))
        return 0;
    // A camera may not be freed while something still uses it: the request is then either put off,
    // which returns 1, or not accepted, which returns 0. Only `now` goes on to the teardown.
    if (const QdDestruction d = _qdDeferDestruction(QdDeferred::camera, c); d != QdDestruction::now)
        return d == QdDestruction::later;
    // Records elsewhere that refer to the camera are dropped while it is still intact, before the
    // device and the rasters go.
    _qdForgetStereoCamera(c);
    _qdDropCameraUserDraws(c);
    if (_qdDevice().destroyCamera)
        _qdDevice().destroyCamera(c);
    if (c->ownsRaster && c->raster) {
        // Its pixels went with the device's camera.
        c->raster->pixels = nullptr;
        c->raster->width = c->raster->height = 0;
        _qdFreeRaster(c->raster);
    }
    // The depth raster is always made by QdCreateCamera, so it is freed whether or not the image
    // raster is the camera's own.
    if (c->zRaster)
        _qdFreeRaster(c->zRaster);
    freeCamera(c);
    return 1;
}

// The copy shares the source's backdrop raster and user data. Given a null raster it gets its own,
// of the source's size.
QdCamera* QDAPI QdDuplicateCamera(QdCamera* source, QdRaster* raster)
{
    if (!_qdCheckArgument(source))
        return nullptr;
    QdCamera* c = QdCreateCamera(rasterWidth(source), rasterHeight(source), raster);
    if (!c)
        return nullptr;
    // Near goes before far because each setter checks against the other plane. For a source of
    // 0.02 to 0.04, setting far first would fail against the default near of 0.05, and the setter
    // would silently keep the old value.
    QdSetCameraNearClipping(c, source->nearClip);
    QdSetCameraFarClipping(c, source->farClip);
    c->projection = source->projection;
    c->userData = source->userData;
    _qdCopyMatrix(&source->matrix, &c->matrix);
    const QdRect& v = source->viewport;
    // Goes through the setter so that the rectangle is fitted to the new raster, which may be
    // smaller than the source's.
    QdSetCameraViewport(c, v.x, v.y, v.width, v.height);
    c->viewWindowReciprocal[0] = source->viewWindowReciprocal[0];
    c->viewWindowReciprocal[1] = source->viewWindowReciprocal[1];
    QdRGB back{};
    QdGetCameraBackColor(source, &back);
    QdSetCameraBackColorStruct(c, &back);
    c->zState = source->zState;
    c->backdropOffset[0] = source->backdropOffset[0];
    c->backdropOffset[1] = source->backdropOffset[1];
    // Stored before the backdrop, so that QdSetCameraBackdrop damages the copied rectangle.
    c->backdropViewport = source->backdropViewport;
    QdSetCameraBackdrop(c, source->backdrop);
    // The clip setters above worked out a scale for the default projection; the source's values
    // replace it and must therefore come after them.
    c->zRange[0] = source->zRange[0];
    c->zRange[1] = source->zRange[1];
    c->zScale = source->zScale;
    c->savedZScale = source->savedZScale;
    std::memcpy(c->viewOffset, source->viewOffset, sizeof c->viewOffset);
    viewChanged(c);
    return c;
}

// Puts back orientation, view offset and view window only; clip planes, projection, viewport and
// colours stay.
QdCamera* QDAPI QdResetCamera(QdCamera* c)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    resetOrientation(c);
    viewChanged(c);
    return c;
}

// Sizes and positions outside the raster are fitted, not refused. Everything visible depends on
// the viewport, so the whole camera is invalidated.
QdCamera* QDAPI QdSetCameraViewport(QdCamera* c, int x, int y, int w, int h)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    const int wr = rasterWidth(c), hr = rasterHeight(c);
    w = std::clamp(w, 0, wr);
    h = std::clamp(h, 0, hr);
    if (_qdCameraDoubleBuffered(c)) {
        // The corner is brought inside the raster first, then the size is cut to what remains: on
        // a raster 640 wide, x = 600 with a width of 100 keeps 40.
        x = std::clamp(x, 0, std::max(wr - 1, 0));
        y = std::clamp(y, 0, std::max(hr - 1, 0));
        w = std::clamp(w, 0, std::max(wr - x, 0));
        h = std::clamp(h, 0, std::max(hr - y, 0));
    } else {
        // Here x and y are stored as given and the size is limited by the render offset instead:
        // an offset of 600 on a raster 640 wide leaves at most 40.
        w = std::min(w, std::max(wr - c->renderOffset[0], 0));
        h = std::min(h, std::max(hr - c->renderOffset[1], 0));
    }
    c->viewport = {x, y, w, h};
    c->screenScale[0] = static_cast<float>(w) * 65536.0f;
    c->screenScale[1] = static_cast<float>(h) * 65536.0f;
    // The damage tile size follows the viewport, so it must be up to date before the invalidation
    // below.
    c->tileShift = _qdDamageTileShift(w, h);
    viewChanged(c);
    _qdInvalidateCamera(c);
    return c;
}

QdCamera* QDAPI QdGetCameraViewport(QdCamera* c, int* x, int* y, int* w, int* h)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    if (x) *x = c->viewport.x;
    if (y) *y = c->viewport.y;
    if (w) *w = c->viewport.width;
    if (h) *h = c->viewport.height;
    return c;
}

QdCamera* QDAPI QdSetCameraRenderOffset(QdCamera* c, int x, int y)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    c->renderOffset[0] = std::max(x, 0);
    c->renderOffset[1] = std::max(y, 0);
    // Keeps corner plus offset on the raster: with a width of 640 and an offset of 600, a corner
    // at 100 moves to 39. The outer max keeps it from going negative on a small raster.
    c->viewport.x = std::max(0, std::min(c->viewport.x, rasterWidth(c) - 1 - c->renderOffset[0]));
    c->viewport.y = std::max(0, std::min(c->viewport.y, rasterHeight(c) - 1 - c->renderOffset[1]));
    c->flags |= kFlagRenderOffset;
    _qdInvalidateCamera(c);
    return c;
}

QdCamera* QDAPI QdGetCameraRenderOffset(QdCamera* c, int* x, int* y)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    if (x) *x = c->renderOffset[0];
    if (y) *y = c->renderOffset[1];
    return c;
}

QdCamera* QDAPI QdSetCameraViewwindow(QdCamera* c, float width, float height)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    // Negated so that NaN is refused too. Only the reciprocals are stored, so a zero size could
    // not be represented.
    if (!(width > 0.0f) || !(height > 0.0f))
        return _qdSetError(QD_ERR_OUT_OF_RANGE), nullptr;
    c->viewWindowReciprocal[0] = 1.0f / width;
    c->viewWindowReciprocal[1] = 1.0f / height;
    viewChanged(c);
    return c;
}

QdCamera* QDAPI QdGetCameraViewwindow(QdCamera* c, float* width, float* height)
{
    if (!_qdCheckArgument(c) || !_qdCheckArgument(width) || !_qdCheckArgument(height))
        return nullptr;
    *width = 1.0f / c->viewWindowReciprocal[0];
    *height = 1.0f / c->viewWindowReciprocal[1];
    return c;
}

QdCamera* QDAPI QdSetCameraViewOffset(QdCamera* c, float x, float y)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    c->viewOffset[0] = x;
    c->viewOffset[1] = y;
    c->viewOffset[2] = 0.0f;
    viewChanged(c);
    return c;
}

QdVector* QDAPI QdGetCameraViewOffset(QdCamera* c, QdVector* out)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    return copyOut({c->viewOffset[0], c->viewOffset[1], 0.0f}, out);
}

// A distance that is too small or beyond the far plane is ignored without an error: the camera is
// still returned and keeps its old value, so callers must read it back to know. Equal planes are
// allowed.
QdCamera* QDAPI QdSetCameraNearClipping(QdCamera* c, float distance)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    if (acceptableClip(distance) && distance <= c->farClip) {
        c->nearClip = distance;
        viewChanged(c);
        refreshDepthScale(c);
    }
    return c;
}

float QDAPI QdGetCameraNearClipping(QdCamera* c) { return _qdCheckArgument(c) ? c->nearClip : -1.0f; }

QdCamera* QDAPI QdSetCameraFarClipping(QdCamera* c, float distance)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    if (acceptableClip(distance) && distance >= c->nearClip) {
        c->farClip = distance;
        viewChanged(c);
        refreshDepthScale(c);
    }
    return c;
}

float QDAPI QdGetCameraFarClipping(QdCamera* c) { return _qdCheckArgument(c) ? c->farClip : -1.0f; }

QdCamera* QDAPI QdSetCameraZState(QdCamera* c, int state)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    if (state != QD_Z_STATE_NONE && state != QD_Z_STATE_BUFFERED)
        return _qdSetError(QD_ERR_BAD_STATE), nullptr;
    // The depth scale is not rebuilt here; for the buffered state _qdBeginCameraUpdate does that
    // at the start of each update.
    c->zState = state;
    viewChanged(c);
    return c;
}

int QDAPI QdGetCameraZState(QdCamera* c) { return _qdCheckArgument(c) ? c->zState : 0; }
// The range last used for the depth scale, which outside the buffered state may be narrower than
// the clip planes.
float QDAPI QdGetCameraZNear(QdCamera* c) { return _qdCheckArgument(c) ? c->zRange[0] : -1.0f; }
float QDAPI QdGetCameraZFar(QdCamera* c) { return _qdCheckArgument(c) ? c->zRange[1] : -1.0f; }

QdCamera* QDAPI QdSetCameraProjection(QdCamera* c, int projection)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    if (projection != QD_PROJECTION_PERSPECTIVE && projection != QD_PROJECTION_PARALLEL)
        return _qdSetError(QD_ERR_BAD_PROJECTION), nullptr;
    c->projection = projection;
    viewChanged(c);
    // The perspective scale carries the near distance as a factor and the parallel one does not.
    refreshDepthScale(c);
    return c;
}

int QDAPI QdGetCameraProjection(QdCamera* c) { return _qdCheckArgument(c) ? c->projection : 0; }

QdCamera* QDAPI QdSetCameraBackColor(QdCamera* c, float r, float g, float b)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    if (!unitComponent(r) || !unitComponent(g) || !unitComponent(b))
        return _qdSetError(QD_ERR_OUT_OF_RANGE), nullptr;
    storeBackColour(c, r, g, b);
    _qdInvalidateCamera(c);
    return c;
}

QdCamera* QDAPI QdSetCameraBackColorStruct(QdCamera* c, const QdRGB* colour)
{
    if (!_qdCheckArgument(colour))
        return nullptr;
    return QdSetCameraBackColor(c, colour->r, colour->g, colour->b);
}

// Read back from the stored device colour, so it may differ from what was set by the device's
// precision. Components are in units of 1/65536 (32768 gives 0.5); without a conversion hook the
// result is black.
QdRGB* QDAPI QdGetCameraBackColor(QdCamera* c, QdRGB* out)
{
    if (!_qdCheckArgument(c) || !_qdCheckArgument(out))
        return nullptr;
    std::int32_t rgb[3] = {0, 0, 0};
    if (_qdDevice().deviceToColour)
        _qdDevice().deviceToColour(c->backColour, rgb);
    *out = {rgb[0] / 65536.0f, rgb[1] / 65536.0f, rgb[2] / 65536.0f};
    return out;
}

// Null removes the backdrop. Only the pointer is kept, so the raster must outlive its use here.
// The rectangle is damaged either way, because the old picture has to go as well.
QdCamera* QDAPI QdSetCameraBackdrop(QdCamera* c, QdRaster* backdrop)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    c->backdrop = backdrop;
    damageBackdropRect(c);
    return c;
}

QdRaster* QDAPI QdGetCameraBackdrop(QdCamera* c) { return _qdCheckArgument(c) ? c->backdrop : nullptr; }

QdCamera* QDAPI QdSetCameraBackdropOffset(QdCamera* c, int x, int y)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    c->backdropOffset[0] = x;
    c->backdropOffset[1] = y;
    if (c->backdrop)
        damageBackdropRect(c);
    return c;
}

QdCamera* QDAPI QdGetCameraBackdropOffset(QdCamera* c, int* x, int* y)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    if (x) *x = c->backdropOffset[0];
    if (y) *y = c->backdropOffset[1];
    return c;
}

QdCamera* QDAPI QdSetCameraBackdropViewportRect(QdCamera* c, int x, int y, int w, int h)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    // clearWithBackdrop later adds position and size as plain ints; this check keeps those sums in
    // range.
    if (!representable(x, y, w, h))
        return _qdSetError(QD_ERR_OUT_OF_RANGE), nullptr;
    // Both the old and the new place need redrawing: the old one to lose the backdrop, the new one
    // to gain it.
    if (c->backdrop)
        damageBackdropRect(c);
    c->backdropViewport = {x, y, w, h};
    if (c->backdrop)
        damageBackdropRect(c);
    return c;
}

QdCamera* QDAPI QdGetCameraBackdropViewportRect(QdCamera* c, int* x, int* y, int* w, int* h)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    if (x) *x = c->backdropViewport.x;
    if (y) *y = c->backdropViewport.y;
    if (w) *w = c->backdropViewport.width;
    if (h) *h = c->backdropViewport.height;
    return c;
}

QdCamera* QDAPI QdSetCameraData(QdCamera* c, intptr_t data)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    c->userData = data;
    return c;
}

intptr_t QDAPI QdGetCameraData(QdCamera* c) { return _qdCheckArgument(c) ? c->userData : 0; }

QdCamera* QDAPI QdSetCameraPosition(QdCamera* c, float x, float y, float z)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    const QdVector p{x, y, z};
    _qdSetMatrixPosition(&c->matrix, &p);
    viewChanged(c);
    return c;
}

QdVector* QDAPI QdGetCameraPosition(QdCamera* c, QdVector* out)
{
    return _qdCheckArgument(c) ? copyOut(row(c->matrix, 3), out) : nullptr;
}

QdCamera* QDAPI QdSetCameraLookAt(QdCamera* c, float x, float y, float z)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    const QdVector at{x, y, z};
    // A refused direction returns before the view is marked as changed.
    if (!_qdSetMatrixLookAt(&c->matrix, &at))
        return nullptr;
    viewChanged(c);
    return c;
}

QdVector* QDAPI QdGetCameraLookAt(QdCamera* c, QdVector* out)
{
    return _qdCheckArgument(c) ? copyOut(row(c->matrix, 2), out) : nullptr;
}

QdCamera* QDAPI QdSetCameraLookUp(QdCamera* c, float x, float y, float z)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    const QdVector up{x, y, z};
    if (!_qdSetMatrixLookUp(&c->matrix, &up))
        return nullptr;
    viewChanged(c);
    return c;
}

QdVector* QDAPI QdGetCameraLookUp(QdCamera* c, QdVector* out)
{
    return _qdCheckArgument(c) ? copyOut(row(c->matrix, 1), out) : nullptr;
}

QdVector* QDAPI QdGetCameraLookRight(QdCamera* c, QdVector* out)
{
    return _qdCheckArgument(c) ? copyOut(_qdScaled(row(c->matrix, 0), -1.0f), out) : nullptr;
}

QdCamera* QDAPI QdPointCamera(QdCamera* c, float x, float y, float z)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    // The look direction is the target minus the camera's position, so a camera that is moved
    // later does not keep facing the target.
    const QdVector p = row(c->matrix, 3);
    return QdSetCameraLookAt(c, x - p.x, y - p.y, z - p.z);
}

// These turn about the camera's own axes, not the world's, so the order of pan, tilt and revolve
// calls matters.
QdCamera* QDAPI QdPanCamera(QdCamera* c, float degrees) { return rotateAbout(c, {0.0f, 1.0f, 0.0f}, degrees); }
QdCamera* QDAPI QdTiltCamera(QdCamera* c, float degrees) { return rotateAbout(c, {1.0f, 0.0f, 0.0f}, degrees); }
QdCamera* QDAPI QdRevolveCamera(QdCamera* c, float degrees) { return rotateAbout(c, {0.0f, 0.0f, 1.0f}, degrees); }

QdCamera* QDAPI QdVCMoveCamera(QdCamera* c, float x, float y, float z)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    // Row 0 points left: a move to the right is along its negation.
    const QdVector by{-x, y, z};
    // Concatenated in front, the step is taken along the camera's own axes, z being the look
    // direction; QdWCMoveCamera concatenates behind and so moves along the world's axes.
    _qdTranslateMatrix(&c->matrix, &by, QD_COMBINE_PRECONCAT);
    viewChanged(c);
    return c;
}

QdCamera* QDAPI QdWCMoveCamera(QdCamera* c, float x, float y, float z)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    const QdVector by{x, y, z};
    _qdTranslateMatrix(&c->matrix, &by, QD_COMBINE_POSTCONCAT);
    viewChanged(c);
    return c;
}

QdCamera* QDAPI QdTransformCamera(QdCamera* c, const QdMatrix* matrix, int combine)
{
    if (!_qdCheckArgument(c) || !_qdCheckArgument(matrix))
        return nullptr;
    if (!_qdRigidTransformMatrix(&c->matrix, matrix, combine))
        return nullptr;
    viewChanged(c);
    return c;
}

QdCamera* QDAPI QdTransformCameraOrientation(QdCamera* c, const QdMatrix* matrix)
{
    if (!_qdCheckArgument(c) || !_qdCheckArgument(matrix))
        return nullptr;
    constexpr float kLeastDeterminant = 0.9f;
    // Worked out in a copy, which leaves the camera unchanged on failure and its old rows readable
    // throughout. Row 3 comes along with the copy, so the position does not turn.
    QdMatrix turned = c->matrix;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            turned.m[r][k] = c->matrix.m[r][0] * matrix->m[0][k] + c->matrix.m[r][1] * matrix->m[1][k] +
                             c->matrix.m[r][2] * matrix->m[2][k];
    // The copy may have inherited the identity flag, which no longer describes it.
    turned.isIdentity = 0;
    // Refuses mirrored, flattened, clearly shrinking and NaN results: a uniform scale of 0.9 gives
    // about 0.729. Enlarging ones pass, and the orthonormalisation takes the scale out.
    if (!(_qdMatrixDeterminant(&turned) > kLeastDeterminant))
        return _qdSetError(QD_ERR_DEGENERATE), nullptr;
    _qdOrthonormaliseMatrix(&turned, &c->matrix);
    viewChanged(c);
    return c;
}

QdMatrix* QDAPI QdGetCameraLTM(QdCamera* c, QdMatrix* out)
{
    if (!_qdCheckArgument(c) || !_qdCheckArgument(out))
        return nullptr;
    _qdCopyMatrix(&c->matrix, out);
    // The return value is the camera's live matrix and not `out`, which holds a copy. Writing
    // through it does not mark the view as changed.
    return &c->matrix;
}

QdRaster* QDAPI QdGetCameraRaster(QdCamera* c) { return _qdCheckArgument(c) ? c->raster : nullptr; }
QdRaster* QDAPI QdGetCameraImage(QdCamera* c) { return _qdCheckArgument(c) ? c->imageRaster : nullptr; }

QdRaster* QDAPI QdGetCameraZRaster(QdCamera* c)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    return c->zRaster ? c->zRaster : (_qdSetError(QD_ERR_NO_Z_RASTER), nullptr);
}

QdCamera* QDAPI QdClearCameraViewport(QdCamera* c)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    const QdRaster* backdrop = usableBackdrop(c);
    // Only the damaged rectangles are cleared, the depth buffer along with the picture so that the
    // two stay in step. The damage is closed off once all of them are done.
    _qdForEachDamageRect(c, c->damageA, [&](const QdRect& r) {
        if (backdrop)
            clearWithBackdrop(c, r, *backdrop);
        else
            clearRect(c, r);
        if (c->zState == QD_Z_STATE_BUFFERED && _qdDevice().clearZRect)
            _qdDevice().clearZRect(&r);
    });
    _qdFinishDamageClear(c);
    return c;
}

QdCamera* QDAPI QdShowCameraImage(QdCamera* c, void* argument)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    QdShowFunction user = nullptr;
    if (c->raster && (c->raster->flags & QD_RASTER_USER)) {
        if (!argument)
            return _qdSetError(QD_ERR_BAD_ARGUMENT), nullptr;
        // For a raster with the user flag the argument is itself the show function, hence the null
        // check above; otherwise it is handed to the device untouched.
        user = reinterpret_cast<QdShowFunction>(argument);
    }
    const QdRenderGuard guard; // the show function is the client's
    // Nothing is copied out while this camera is inside its own update. The damage is first taken
    // into a local map, and the callbacks run from that.
    if (_qdGlobals.currentCamera != c) {
        std::uint32_t shown[kQdDamageMapRows];
        _qdTakeShownDamage(c, shown);
        _qdForEachDamageRect(c, shown, [&](const QdRect& r) {
            if (user)
                user(c, &r);
            else if (_qdDevice().showImage)
                _qdDevice().showImage(c, &r, argument);
        });
        if (!user && _qdDevice().showImage) {
            // After the last rectangle the device gets one empty rectangle, even when nothing was
            // damaged, so a showImage hook must accept a zero size.
            const QdRect none{0, 0, 0, 0};
            _qdDevice().showImage(c, &none, argument);
        }
    }
    _qdFinishDamageShow(c);
    return c;
}

QdCamera* QDAPI QdBeginCameraUpdate(QdCamera* c, void* argument)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    // A render draws through the current camera until it returns.
    if (c != _qdGlobals.currentCamera && _qdRefusedWhileRendering())
        return nullptr;
    return _qdBeginCameraUpdate(c, argument);
}

QdCamera* QDAPI QdEndCameraUpdate(QdCamera* c)
{
    if (!_qdCheckArgument(c) || _qdRefusedWhileRendering())
        return nullptr;
    return _qdEndCameraUpdate(c);
}

}  // extern "C"

// The part without checks: `c` must not be null. The depth scale is refreshed before the depth
// pass begins, and the camera becomes current before the device hook runs.
QdCamera* _qdBeginCameraUpdate(QdCamera* c, void* argument)
{
    if (c->zState == QD_Z_STATE_BUFFERED) {
        refreshDepthScale(c);
        _qdBeginZPass();
    }
    _qdGlobals.currentCamera = c;
    if (_qdDevice().beginCameraUpdate)
        _qdDevice().beginCameraUpdate(c, argument);
    return c;
}

QdCamera* _qdEndCameraUpdate(QdCamera* c)
{
    // The depth pass ends before the device finishes the update, and the user-draws come last, on
    // top of the finished picture. A camera that is not current skips all of this.
    if (_qdGlobals.currentCamera == c) {
        const QdRenderGuard guard; // the user-draws are the client's
        if (c->zState == QD_Z_STATE_BUFFERED)
            _qdEndZPass();
        if (_qdDevice().endCameraUpdate)
            _qdDevice().endCameraUpdate(c);
        _qdRunCameraUserDraws(c);
    }
    // Cleared only after the user-draws, which still run with this camera as the current one.
    _qdGlobals.currentCamera = nullptr;
    return c;
}
