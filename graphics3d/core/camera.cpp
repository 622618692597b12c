// Cameras: creation on a device raster, orientation and view settings, the
// view matrix and depth scale, and the two damage maps of 32 x 32 tiles from
// which clearing, backdrop tiling and showing are driven.
#include "camera.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "errorstate.h"
#include "freelist.h"
#include "globals.h"
#include "material.h"
#include "matrix.h"
#include "qdlib.h"
#include "raster.h"
#include "userdraw.h"

namespace {

// Cameras come from a free list and hang on a global list, so _qdInitCameras must run before the
// first is created. Setters that affect the view bump a change counter and mark the view matrix
// stale; _qdupdateViewMatrix rebuilds it when asked. Damage gathers in damageA, clearing paints
// and empties that map, and showing then presents the result. With a single buffer, damageB
// collects what was cleared but not yet shown; with two buffers it holds the other buffer's
// damage, and showing swaps the maps. Device entry points are called through a table in which
// entries may be null.
QdFreeList* cameraList = nullptr;
// Counts down by one for each camera created, while a camera's own copy counts up as its view
// changes.
std::int32_t nextChangeCounter = -1;
bool zPass = false;

constexpr int kTileUnits = 32;
constexpr int kMapRows = 32;
// 32 columns of 32 units: the largest extent one 32-bit row can describe without a tile shift.
constexpr int kLargestShiftedExtent = 1024;
constexpr float kMinimumClip = 0.015f;
constexpr float kDefaultNear = 0.05f;
constexpr float kDefaultFar = 2147483648.0f;
// A clip range this narrow or narrower is replaced by 1, which keeps the division in the depth
// scale away from zero.
constexpr float kSmallestDepthSpan = 1.0f / 16384.0f;
constexpr float kDepthSpan = 2130706176.0f;
constexpr int kPaletteEntries = 256;
constexpr std::uint32_t kFlagRenderOffset = 0x2;
constexpr int kZBuffered = 2, kNoZBuffer = 1;

QdDevice& device() { return _qdGlobals.device; }

// Reports a null argument as an error and yields false, so callers can simply return.
bool check(const void* p) { return p || (_qdSetError(QD_ERR_BAD_ARGUMENT), false); }

bool doubleBuffered(const QdCamera* c) { return c->flags & QD_DEVICE_DOUBLE_BUFFERED; }

// For changes to the view. Code that writes view members directly has to call this, or
// _qdupdateViewMatrix returns early and leaves the old matrix.
void viewChanged(QdCamera* c)
{
    ++c->changeCounter;
    c->viewMatrix.changed = 1;
}

int rasterWidth(const QdCamera* c) { return c->raster ? c->raster->width : 0; }
int rasterHeight(const QdCamera* c) { return c->raster ? c->raster->height : 0; }

// Floor and ceiling of v / 32 for any sign.
int floorTile(std::int64_t v) { return static_cast<int>(v >= 0 ? v / kTileUnits : -((-v + kTileUnits - 1) / kTileUnits)); }
// Negating twice turns the floor into a ceiling: 33 gives -floorTile(-33) = 2.
int ceilTile(std::int64_t v) { return -floorTile(-v); }

// Columns from `first` up to but not including `end`: 1 and 3 give binary 110. The clamping keeps
// the shift count below 32.
std::uint32_t columnBits(int first, int end)
{
    std::uint32_t bits = 0;
    for (int k = std::max(first, 0); k < std::min(end, 32); ++k)
        bits |= 1u << k;
    return bits;
}

void setRows(std::uint32_t* map, int firstRow, int endRow, std::uint32_t bits, bool set)
{
    for (int r = std::max(firstRow, 0); r < std::min(endRow, kMapRows); ++r)
        map[r] = set ? (map[r] | bits) : (map[r] & ~bits);
}

// The rectangle is relative to the viewport's corner. It is clipped to the viewport and rounded
// outwards to tiles: at shift 0, x 30 and width 10 cover pixels 30 to 39 and so mark columns 0 and
// 1.
void damage(QdCamera* c, int x, int y, int w, int h)
{
    const int s = c->tileShift;
    // The sums are 64-bit, so a huge width cannot wrap before it is clipped.
    std::int64_t x0 = x >> s, y0 = y >> s, x1 = x0 + (w >> s), y1 = y0 + (h >> s);
    x0 = std::max<std::int64_t>(x0, 0);
    y0 = std::max<std::int64_t>(y0, 0);
    x1 = std::min<std::int64_t>(x1, c->viewport.width >> s);
    y1 = std::min<std::int64_t>(y1, c->viewport.height >> s);
    if (x1 <= x0 || y1 <= y0)
        return;
    const std::uint32_t bits = columnBits(floorTile(x0), floorTile(x1 - 1) + 1);
    setRows(c->damageA, floorTile(y0), floorTile(y1 - 1) + 1, bits, true);
    // Each of the two buffers needs its own repaint, so both maps are marked. With one buffer,
    // damageB is filled when the damage is cleared.
    if (doubleBuffered(c))
        setRows(c->damageB, floorTile(y0), floorTile(y1 - 1) + 1, bits, true);
}

// The tile range wholly inside [at, at + extent), the edge tile of the
// viewport included when the range reaches beyond it.
std::pair<int, int> innerTiles(int at, int extent, int viewportExtent)
{
    // Rounds inwards, the opposite of damage(): position 10 with extent 60 ends at 70 and yields
    // tile 1 alone. In a viewport of 100, an extent of 200 from 0 would end at tile 6 and is cut
    // to 4, which takes in the partial edge tile.
    const int first = at < 0 ? 0 : ceilTile(at);
    int end = floorTile(static_cast<std::int64_t>(at) + extent);
    if (static_cast<std::int64_t>(end) * kTileUnits > viewportExtent)
        end = ceilTile(viewportExtent);
    return {first, std::min(end, 32)};
}

void undamage(QdCamera* c, int x, int y, int w, int h)
{
    // Only tiles wholly inside lose their mark, since a tile reaching outside the rectangle still
    // has pixels to repaint.
    const int s = c->tileShift;
    const auto [c0, c1] = innerTiles(x >> s, w >> s, c->viewport.width >> s);
    const auto [r0, r1] = innerTiles(y >> s, h >> s, c->viewport.height >> s);
    if (c1 <= c0 || r1 <= r0)
        return;
    const std::uint32_t bits = columnBits(c0, c1);
    setRows(c->damageA, r0, r1, bits, false);
    // With one buffer, damageB is the list of what waits to be shown, so the area leaves it too.
    // With two, it describes the other buffer and is left alone.
    if (!doubleBuffered(c))
        setRows(c->damageB, r0, r1, bits, false);
}

void invalidate(QdCamera* c)
{
    // Zeroing first drops marks that lie outside the present viewport, for instance after it
    // shrank. With one buffer, damageB stays, because it holds areas still waiting to be shown.
    std::memset(c->damageA, 0, sizeof c->damageA);
    if (doubleBuffered(c))
        std::memset(c->damageB, 0, sizeof c->damageB);
    damage(c, 0, 0, c->viewport.width, c->viewport.height);
}

void damageBackdropRect(QdCamera* c)
{
    const QdRect& b = c->backdropViewport;
    damage(c, b.x, b.y, b.width, b.height);
}

// Turns a map into rectangles: runs of set bits per row, a row's single run
// extended over the following identical rows; each rectangle in viewport
// pixels, cut at the viewport's edges.
template <typename Handle>
void coalesce(const QdCamera* c, const std::uint32_t* map, Handle&& handle)
{
    // Tiles are in shifted units, so rectangles are scaled back to pixels before they are handed
    // on. Rows 0 and 1 both binary 1110, shift 0, viewport 100 x 100: one run of 96 from x 32,
    // height 64, cut to {32,0,68,64}.
    const int s = c->tileShift;
    const int vw = c->viewport.width, vh = c->viewport.height;
    for (int r = 0; r < kMapRows; ++r) {
        const std::uint32_t row = map[r];
        const int top = r * kTileUnits;
        bool hadRun = false;
        int k = 0, x = 0;
        while (k < 32) {
            if (!(row & (1u << k))) {
                x += kTileUnits, ++k;
                continue;
            }
            const int start = k;
            while (k < 32 && (row & (1u << k)))
                ++k;
            const int w = (k - start) * kTileUnits;
            int height = kTileUnits;
            // The test for 32 comes first because shifting a 32-bit value by 32 is undefined.
            const bool nothingFollows = k == 32 || (row >> k) == 0;
            if (!hadRun && nothingFollows) {
                // Only a row with a single run may grow downwards, as one rectangle then stands
                // for the whole row. Advancing `r` here keeps the outer loop from visiting the
                // absorbed rows again.
                while (r + 1 < kMapRows && map[r + 1] == row)
                    height += kTileUnits, ++r;
            }
            hadRun = true;
            QdRect rect{x << s, top << s, w << s, height << s};
            rect.width = std::min(rect.width, vw - rect.x);
            bool cut = false;
            if (rect.height > vh - rect.y) {
                rect.height = vh - rect.y;
                cut = true;
            }
            if (rect.width > 0 && rect.height > 0)
                handle(rect);
            if (cut)
                return;
            x += w;
        }
    }
}

// A backdrop with pixels to tile; one of no width or height counts as none.
const QdRaster* usableBackdrop(const QdCamera* c)
{
    const QdRaster* b = c->backdrop;
    return b && b->width > 0 && b->height > 0 ? b : nullptr;
}

// C++ remainders take the sign of the dividend, so the size is added back: -5 with size 32 gives
// 27. `size` must be positive, which usableBackdrop ensures for the backdrop's extents.
int positiveModulo(std::int64_t v, int size) { return static_cast<int>(((v % size) + size) % size); }

// Whether the rectangle's far edges are representable, so that no sum on it
// overflows.
bool representable(int x, int y, int w, int h)
{
    // Negative extents are refused as well.
    const auto edge = [](int at, int extent) {
        return extent >= 0 && static_cast<std::int64_t>(at) + extent <= std::numeric_limits<int>::max();
    };
    return edge(x, w) && edge(y, h);
}

void clearRect(QdCamera* c, const QdRect& r)
{
    if (device().clearRect)
        device().clearRect(c, &r);
}

// Clears what of `r` lies outside `b`, last piece first.
void clearOutside(QdCamera* c, const QdRect& b, const QdRect& r)
{
    // `r` must overlap `b`, as _qdSplitRect requires; callers classify the pair first.
    QdRect pieces[4];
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
    const auto source = [&](int x, int y, int w, int h) {
        // With the backdrop rectangle at x 10, offset 0 and a backdrop 64 wide, x 5 lies 5 before
        // the corner and reads from column 59.
        return QdRect{positiveModulo(x - std::int64_t{b.x} + ox, backdrop.width),
                      positiveModulo(y - std::int64_t{b.y} + oy, backdrop.height), w, h};
    };
    // `b` is the area the backdrop may fill and `r` the damaged one: their common part is tiled,
    // and the rest of `r` gets the plain clear.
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
        const int x0 = std::max(b.x, r.x), y0 = std::max(b.y, r.y);
        // These sums stay in range because QdSetCameraBackdropViewportRect refuses rectangles
        // whose far edges do not fit an int.
        const int x1 = std::min(b.x + b.width, r.x + r.width), y1 = std::min(b.y + b.height, r.y + r.height);
        _qdTileCameraBackdrop(c, source(x0, y0, x1 - x0, y1 - y0), x0, y0);
        break;
    }
    default:
        clearRect(c, r);
    }
}

// Written so that a NaN fails as well.
bool acceptableClip(float distance) { return distance >= kMinimumClip; }

void refreshDepthScale(QdCamera* c)
{
    // Passing the camera's own clip distances makes the outcome the same whether or not it is
    // z-buffered.
    const float range[2] = {c->nearClip, c->farClip};
    _qdUpdateCameraDepthScale(c, range);
    c->savedZScale = c->zScale;
}

bool unitComponent(float v) { return v >= 0.0f && v <= 1.0f; }

void storeBackColour(QdCamera* c, float r, float g, float b)
{
    // The conversion truncates, so 0.5 becomes 127. Components must already lie in 0 to 1, which
    // QdSetCameraBackColor checks.
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(r * 255.0f), static_cast<std::uint8_t>(g * 255.0f),
                                   static_cast<std::uint8_t>(b * 255.0f)};
    c->backPixel = device().backColourPixel ? device().backColourPixel(bytes) & 0xFF : 0;
    c->backColour = _qdDeviceColourOf(r, g, b);
}

// Afterwards the camera looks down negative z with y up, and row 0, which points left, is (-1, 0,
// 0). Mirroring two axes instead of one keeps the matrix a rotation, with determinant +1.
void resetOrientation(QdCamera* c)
{
    const QdVector mirror{-1.0f, 1.0f, -1.0f};
    _qdScaleMatrix(&c->matrix, &mirror, QD_COMBINE_REPLACE);
    c->viewOffset[0] = c->viewOffset[1] = c->viewOffset[2] = 0.0f;
    c->viewWindowReciprocal[0] = c->viewWindowReciprocal[1] = 1.0f;
}

void freeCamera(QdCamera* c)
{
    // Unlinking comes first: the list must not lead through a node that the free list may hand out
    // again.
    _qdUnlinkCamera(c);
    _qdReturnToFreeList(cameraList, c);
}

// Row 0 of a camera matrix points left, row 1 up, row 2 ahead, and row 3 is the position.
QdVector row(const QdMatrix& m, int r) { return {m.m[r][0], m.m[r][1], m.m[r][2]}; }
float dot(const QdVector& a, const QdVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
QdVector plus(const QdVector& a, const QdVector& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
QdVector times(const QdVector& a, float s) { return {a.x * s, a.y * s, a.z * s}; }

void setColumn(QdMatrix& m, int column, const QdVector& v, float translation)
{
    m.m[0][column] = v.x;
    m.m[1][column] = v.y;
    m.m[2][column] = v.z;
    m.m[3][column] = translation;
}

QdCamera* rotateAbout(QdCamera* c, QdVector axis, float degrees)
{
    if (!check(c))
        return nullptr;
    // Combining in front turns the camera about its own axes rather than the world's.
    _qdRotateMatrix(&c->matrix, &axis, degrees, QD_COMBINE_PRECONCAT);
    // Rounding errors would build up over many small turns; making the rows orthonormal again
    // after each one stops the drift.
    _qdOrthonormaliseMatrix(&c->matrix, &c->matrix);
    viewChanged(c);
    return c;
}

QdVector* copyOut(const QdVector& v, QdVector* out)
{
    if (!check(out))
        return nullptr;
    *out = v;
    return out;
}

bool paletteRange(int first, int count, const void* entries)
{
    if (!check(entries))
        return false;
    // Subtracting from the table size instead of adding `first` and `count` avoids overflow. First
    // 250 with count 10 is refused, because 250 exceeds 246.
    if (count <= 0 || first < 0 || first > kPaletteEntries - count)
        return _qdSetError(QD_ERR_OUT_OF_RANGE), false;
    return true;
}

}  // namespace

void _qdUpdateCameraDepthScale(QdCamera* c, const float range[2])
{
    const float nearFar[2] = {c->nearClip, c->farClip};
    // A z-buffered camera uses its clip distances whatever `range` says; otherwise the caller's
    // range counts.
    const float* use = c->zState == kZBuffered ? nearFar : range;
    c->zRange[0] = use[0];
    c->zRange[1] = use[1];
    float d = use[1] - use[0];
    if (d <= kSmallestDepthSpan)
        d = 1.0f;
    // With near 2 and far 6 the span is 4, so the scale is kDepthSpan / 4, doubled under
    // perspective by the near distance.
    c->zScale = kDepthSpan / d;
    if (c->projection == QD_PROJECTION_PERSPECTIVE)
        c->zScale *= use[0];
    _qdGlobals.bestPickDepth = 0;
}

QdVector* _qdGetCameraPixelRay(const QdCamera* c, int px, int py, QdVector* origin, QdVector* direction)
{
    const QdVector left = row(c->matrix, 0), up = row(c->matrix, 1), at = row(c->matrix, 2),
                   position = row(c->matrix, 3);
    const QdVector right = times(left, -1.0f);
    const float ox = c->viewOffset[0], oy = c->viewOffset[1];
    const QdVector eye = plus(plus(position, times(right, ox)), times(up, oy));
    // The window's centre stays at position plus the look-at row while the offset moves the eye,
    // so this vector leads from the moved eye back to that centre.
    const QdVector centre = plus(plus(position, at), times(eye, -1.0f));
    const float w = static_cast<float>(c->viewport.width), h = static_cast<float>(c->viewport.height);
    const float width = 1.0f / c->viewWindowReciprocal[0], height = 1.0f / c->viewWindowReciprocal[1];
    // Rays go through pixel centres, and y is flipped because rows count downwards. With a view
    // window of 1 and a viewport 4 wide, columns 0 and 3 give -0.75 and 0.75. An empty viewport
    // gives 0 instead of dividing by zero.
    const float ny = h != 0.0f ? height * (h - 2.0f * static_cast<float>(py) - 1.0f) / h : 0.0f;
    const float nx = w != 0.0f ? width * (2.0f * static_cast<float>(px) + 1.0f - w) / w : 0.0f;
    const QdVector offset = plus(times(up, ny), times(right, nx));
    // Under perspective the rays share the eye and differ in direction; in parallel they share the
    // direction and differ in origin. The direction is not normalised, and an unknown projection
    // leaves both outputs untouched.
    switch (c->projection) {
    case QD_PROJECTION_PERSPECTIVE:
        *origin = eye;
        *direction = plus(centre, offset);
        return direction;
    case QD_PROJECTION_PARALLEL:
        *origin = plus(eye, offset);
        *direction = centre;
        return direction;
    default:
        return _qdSetError(QD_ERR_BAD_RENDER_KIND), nullptr;
    }
}

QdMatrix* _qdGetCameraMatrix(QdCamera* c) { return &c->matrix; }

void _qdUnlinkCamera(QdCamera* camera)
{
    // Walking the links rather than the cameras makes removing the head no special case. A camera
    // that is not on the list changes nothing here.
    for (QdCamera** link = &_qdGlobals.cameras; *link; link = &(*link)->next)
        if (*link == camera) {
            *link = camera->next;
            break;
        }
    // Otherwise the global would go on pointing at a camera that is about to be recycled.
    if (_qdGlobals.currentCamera == camera)
        _qdGlobals.currentCamera = nullptr;
}

void _qdTileCameraBackdrop(QdCamera* c, const QdRect& source, int x, int y)
{
    const QdRaster* backdrop = usableBackdrop(c);
    if (!backdrop || !device().copyBackdrop)
        return;
    const int bw = backdrop->width, bh = backdrop->height;
    // Each copy stops where the backdrop wraps. A width of 100 from source x 50 on a backdrop 64
    // wide is copied in bands of 14, 64 and 22. The backdrop's positive size guarantees progress
    // on each turn.
    for (int done = 0; done < source.width;) {
        const int sx = positiveModulo(std::int64_t{source.x} + done, bw);
        const int band = std::min(source.width - done, bw - sx);
        for (int down = 0; down < source.height;) {
            const int sy = positiveModulo(std::int64_t{source.y} + down, bh);
            const int piece = std::min(source.height - down, bh - sy);
            const QdRect from{sx, sy, band, piece};
            device().copyBackdrop(c, &from, x + done, y + down);
            down += piece;
        }
        done += band;
    }
}

void _qdBeginZPass() { zPass = true; }
void _qdEndZPass() { zPass = false; }
bool _qdInZPass() { return zPass; }

void _qdClearZRects(const QdRectNode* list)
{
    if (!device().clearZRect)
        return;
    for (; list; list = list->next)
        device().clearZRect(&list->rect);
}

void _qdDestroyAllCameras()
{
    // Destroying the head unlinks it, which is what brings this loop to its end.
    while (_qdGlobals.cameras)
        QdDestroyCamera(_qdGlobals.cameras);
}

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
        if (device().destroyCamera)
            device().destroyCamera(c);
        freeCamera(c);
    }
    // The cameras have been handed back by now; the list can go only after its nodes.
    _qdDestroyFreeList(cameraList);
    cameraList = nullptr;
}

extern "C" {

void QDAPI _qdupdateViewMatrix(QdCamera* c)
{
    // Rebuilding happens only when a setter has marked the matrix stale, so repeated calls are
    // cheap.
    if (!c || !c->viewMatrix.changed)
        return;
    ++c->changeCounter;
    const QdVector L = row(c->matrix, 0), U = row(c->matrix, 1), A = row(c->matrix, 2), P = row(c->matrix, 3);
    // The results run from 0 to 1 across the window. Row 0 points left, hence the negative factor
    // that makes x grow to the right; the one for y makes it grow downwards.
    const float kx = -0.5f * c->viewWindowReciprocal[0], ky = -0.5f * c->viewWindowReciprocal[1];
    const float ox = c->viewOffset[0], oy = c->viewOffset[1];
    const bool perspective = c->projection == QD_PROJECTION_PERSPECTIVE;
    // Perspective output is divided by depth later, so the centring half is multiplied by depth
    // through the look-at row; in parallel it sits in the translation. With a view window of 1, a
    // point one unit right at depth 1 gives 0.5 + 0.5 = 1, the right edge.
    const float centre = perspective ? 0.5f : 0.0f;
    // The offset enters here and, with opposite sign, in the translation. The two cancel at depth
    // 1, so points there stay put while nearer and farther ones shift.
    const float ax = centre - ox * kx, ay = centre + oy * ky;
    QdMatrix& v = c->viewMatrix;
    const QdVector column0 = plus(times(L, kx), times(A, ax));
    const QdVector column1 = plus(times(U, ky), times(A, ay));
    setColumn(v, 0, column0, 0.5f - (dot(P, column0) + ax));
    setColumn(v, 1, column1, 0.5f - (dot(P, column1) + ay));
    setColumn(v, 2, A, -dot(P, A));
    setColumn(v, 3, {0.0f, 0.0f, 0.0f}, 1.0f);
    v.isIdentity = 0;
    v.changed = 0;
}

QdCamera* QDAPI QdCreateCamera(int width, int height, QdRaster* raster)
{
    if (width < 0 || height < 0)
        return _qdSetError(QD_ERR_BAD_ARGUMENT), nullptr;
    auto* c = _qdAllocFrom<QdCamera>(cameraList);
    if (!c)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    // The failure paths below test ownsRaster and zRaster, so these must start out as zero.
    std::memset(c, 0, sizeof *c);
    c->flags = device().version & QD_DEVICE_DOUBLE_BUFFERED;
    c->changeCounter = nextChangeCounter--;
    // Linked first so that every failure below can go through one unlink.
    c->next = _qdGlobals.cameras;
    _qdGlobals.cameras = c;
    // Without a raster from the caller the camera makes an empty one at the device's depth and
    // remembers that it owns it.
    if (!raster) {
        raster = _qdCreateRasterOfDepth(0, 0, device().depth);
        c->ownsRaster = raster != nullptr;
    }
    c->zRaster = raster ? _qdCreateRasterOfDepth(0, 0, 0) : nullptr;
    c->raster = c->imageRaster = raster;
    if (!raster || !c->zRaster) {
        // The device has not seen this camera yet, so it is taken down by hand rather than through
        // QdDestroyCamera. Only a raster made here is destroyed; the caller keeps its own.
        if (c->ownsRaster && raster)
            QdDestroyRaster(raster);
        freeCamera(c);
        return nullptr;
    }
    if (!device().createCamera || !device().createCamera(c, width, height)) {
        QdDestroyCamera(c);
        return nullptr;
    }
    resetOrientation(c);
    c->viewMatrix.changed = 1;
    c->nearClip = kDefaultNear;
    c->farClip = kDefaultFar;
    c->projection = QD_PROJECTION_PERSPECTIVE;
    c->zState = kNoZBuffer;
    // Needs the clip distances, projection and z state, so it follows their defaults.
    refreshDepthScale(c);
    storeBackColour(c, 0.0f, 0.0f, 0.0f);
    return c;
}

int QDAPI QdDestroyCamera(QdCamera* c)
{
    if (!check(c))
        return 0;
    // The device goes first, while the camera and its rasters are still intact.
    if (device().destroyCamera)
        device().destroyCamera(c);
    if (c->ownsRaster && c->raster) {
        // Its pixels went with the device's camera.
        c->raster->pixels = nullptr;
        c->raster->width = c->raster->height = 0;
        QdDestroyRaster(c->raster);
    }
    if (c->zRaster)
        QdDestroyRaster(c->zRaster);
    freeCamera(c);
    return 1;
}

QdCamera* QDAPI QdDuplicateCamera(QdCamera* source, QdRaster* raster)
{
    if (!check(source))
        return nullptr;
    QdCamera* c = QdCreateCamera(rasterWidth(source), rasterHeight(source), raster);
    if (!c)
        return nullptr;
    // Near goes before far, since each setter silently ignores a value that crosses the other.
    // With near 0.02 and far 0.03, setting far first would fail against the default near of 0.05.
    QdSetCameraNearClipping(c, source->nearClip);
    QdSetCameraFarClipping(c, source->farClip);
    c->projection = source->projection;
    c->userData = source->userData;
    _qdCopyMatrix(&source->matrix, &c->matrix);
    const QdRect& v = source->viewport;
    QdSetCameraViewport(c, v.x, v.y, v.width, v.height);
    c->viewWindowReciprocal[0] = source->viewWindowReciprocal[0];
    c->viewWindowReciprocal[1] = source->viewWindowReciprocal[1];
    QdRGB back{};
    QdGetCameraBackColor(source, &back);
    QdSetCameraBackColorStruct(c, &back);
    c->zState = source->zState;
    c->backdropOffset[0] = source->backdropOffset[0];
    c->backdropOffset[1] = source->backdropOffset[1];
    c->backdropViewport = source->backdropViewport;
    // The copy shares the backdrop raster. This follows the backdrop rectangle because setting a
    // backdrop damages that rectangle.
    QdSetCameraBackdrop(c, source->backdrop);
    // The clipping setters above computed their own range and scale; the source's values replace
    // them here.
    c->zRange[0] = source->zRange[0];
    c->zRange[1] = source->zRange[1];
    c->zScale = source->zScale;
    c->savedZScale = source->savedZScale;
    std::memcpy(c->viewOffset, source->viewOffset, sizeof c->viewOffset);
    viewChanged(c);
    return c;
}

QdCamera* QDAPI QdResetCamera(QdCamera* c)
{
    if (!check(c))
        return nullptr;
    // Position, orientation, view offset and view window return to their defaults; clipping,
    // projection and viewport stay.
    resetOrientation(c);
    viewChanged(c);
    return c;
}

QdCamera* QDAPI QdSetCameraViewport(QdCamera* c, int x, int y, int w, int h)
{
    if (!check(c))
        return nullptr;
    const int wr = rasterWidth(c), hr = rasterHeight(c);
    w = std::clamp(w, 0, wr);
    h = std::clamp(h, 0, hr);
    // With two buffers the corner is moved into the raster and the size cut to what remains: on a
    // raster 640 wide, x 600 and width 100 give width 40. With one buffer the corner is kept as
    // given, and the render offset limits the size.
    if (doubleBuffered(c)) {
        x = std::clamp(x, 0, std::max(wr - 1, 0));
        y = std::clamp(y, 0, std::max(hr - 1, 0));
        w = std::clamp(w, 0, std::max(wr - x, 0));
        h = std::clamp(h, 0, std::max(hr - y, 0));
    } else {
        w = std::min(w, std::max(wr - c->renderOffset[0], 0));
        h = std::min(h, std::max(hr - c->renderOffset[1], 0));
    }
    c->viewport = {x, y, w, h};
    c->screenScale[0] = static_cast<float>(w) * 65536.0f;
    c->screenScale[1] = static_cast<float>(h) * 65536.0f;
    c->tileShift = 0;
    // Halves the longer side until it fits the 32 x 32 map. At 1920 x 1080 one halving gives 960,
    // so the shift is 1 and a tile covers 64 pixels.
    for (int e = std::max(w, h); e > kLargestShiftedExtent; e /= 2)
        ++c->tileShift;
    viewChanged(c);
    // Must follow the new viewport and shift, which decide what each bit of the maps stands for.
    invalidate(c);
    return c;
}

QdCamera* QDAPI QdGetCameraViewport(QdCamera* c, int* x, int* y, int* w, int* h)
{
    if (!check(c))
        return nullptr;
    if (x) *x = c->viewport.x;
    if (y) *y = c->viewport.y;
    if (w) *w = c->viewport.width;
    if (h) *h = c->viewport.height;
    return c;
}

QdCamera* QDAPI QdSetCameraRenderOffset(QdCamera* c, int x, int y)
{
    if (!check(c))
        return nullptr;
    c->renderOffset[0] = std::max(x, 0);
    c->renderOffset[1] = std::max(y, 0);
    // Keeps the offset corner inside the raster: width 640 with offset 100 allows x up to 539. The
    // outer maximum takes over when the offset alone passes the edge.
    c->viewport.x = std::max(0, std::min(c->viewport.x, rasterWidth(c) - 1 - c->renderOffset[0]));
    c->viewport.y = std::max(0, std::min(c->viewport.y, rasterHeight(c) - 1 - c->renderOffset[1]));
    c->flags |= kFlagRenderOffset;
    invalidate(c);
    return c;
}

QdCamera* QDAPI QdGetCameraRenderOffset(QdCamera* c, int* x, int* y)
{
    if (!check(c))
        return nullptr;
    if (x) *x = c->renderOffset[0];
    if (y) *y = c->renderOffset[1];
    return c;
}

QdCamera* QDAPI QdSetCameraViewwindow(QdCamera* c, float width, float height)
{
    if (!check(c))
        return nullptr;
    // The negated comparisons refuse NaN along with zero and negative sizes, so the reciprocals
    // below are defined.
    if (!(width > 0.0f) || !(height > 0.0f))
        return _qdSetError(QD_ERR_OUT_OF_RANGE), nullptr;
    c->viewWindowReciprocal[0] = 1.0f / width;
    c->viewWindowReciprocal[1] = 1.0f / height;
    viewChanged(c);
    return c;
}

QdCamera* QDAPI QdGetCameraViewwindow(QdCamera* c, float* width, float* height)
{
    if (!check(c) || !check(width) || !check(height))
        return nullptr;
    *width = 1.0f / c->viewWindowReciprocal[0];
    *height = 1.0f / c->viewWindowReciprocal[1];
    return c;
}

QdCamera* QDAPI QdSetCameraViewOffset(QdCamera* c, float x, float y)
{
    if (!check(c))
        return nullptr;
    c->viewOffset[0] = x;
    c->viewOffset[1] = y;
    c->viewOffset[2] = 0.0f;
    viewChanged(c);
    return c;
}

QdVector* QDAPI QdGetCameraViewOffset(QdCamera* c, QdVector* out)
{
    if (!check(c))
        return nullptr;
    return copyOut({c->viewOffset[0], c->viewOffset[1], 0.0f}, out);
}

QdCamera* QDAPI QdSetCameraNearClipping(QdCamera* c, float distance)
{
    if (!check(c))
        return nullptr;
    // An unacceptable distance is ignored without an error and the camera is still returned. The
    // test keeps near at or below far.
    if (acceptableClip(distance) && distance <= c->farClip) {
        c->nearClip = distance;
        viewChanged(c);
        refreshDepthScale(c);
    }
    return c;
}

// -1 marks a null camera and cannot be mistaken for a distance, since accepted ones are at least
// kMinimumClip.
float QDAPI QdGetCameraNearClipping(QdCamera* c) { return check(c) ? c->nearClip : -1.0f; }

QdCamera* QDAPI QdSetCameraFarClipping(QdCamera* c, float distance)
{
    if (!check(c))
        return nullptr;
    if (acceptableClip(distance) && distance >= c->nearClip) {
        c->farClip = distance;
        viewChanged(c);
        refreshDepthScale(c);
    }
    return c;
}

float QDAPI QdGetCameraFarClipping(QdCamera* c) { return check(c) ? c->farClip : -1.0f; }

QdCamera* QDAPI QdSetCameraZState(QdCamera* c, int state)
{
    if (!check(c))
        return nullptr;
    if (state != kNoZBuffer && state != kZBuffered)
        return _qdSetError(QD_ERR_BAD_STATE), nullptr;
    // The depth scale is not recomputed here; QdBeginCameraUpdate does that for a z-buffered
    // camera.
    c->zState = state;
    viewChanged(c);
    return c;
}

int QDAPI QdGetCameraZState(QdCamera* c) { return check(c) ? c->zState : 0; }
float QDAPI QdGetCameraZNear(QdCamera* c) { return check(c) ? c->zRange[0] : -1.0f; }
float QDAPI QdGetCameraZFar(QdCamera* c) { return check(c) ? c->zRange[1] : -1.0f; }

QdCamera* QDAPI QdSetCameraProjection(QdCamera* c, int projection)
{
    if (!check(c))
        return nullptr;
    if (projection != QD_PROJECTION_PERSPECTIVE && projection != QD_PROJECTION_PARALLEL)
        return _qdSetError(QD_ERR_BAD_PROJECTION), nullptr;
    c->projection = projection;
    viewChanged(c);
    // Comes after the projection is stored, because perspective multiplies the scale by the near
    // distance.
    refreshDepthScale(c);
    return c;
}

int QDAPI QdGetCameraProjection(QdCamera* c) { return check(c) ? c->projection : 0; }

QdCamera* QDAPI QdSetCameraBackColor(QdCamera* c, float r, float g, float b)
{
    if (!check(c))
        return nullptr;
    if (!unitComponent(r) || !unitComponent(g) || !unitComponent(b))
        return _qdSetError(QD_ERR_OUT_OF_RANGE), nullptr;
    storeBackColour(c, r, g, b);
    // The colour shows only where clearing paints, so the whole viewport is marked.
    invalidate(c);
    return c;
}

QdCamera* QDAPI QdSetCameraBackColorStruct(QdCamera* c, const QdRGB* colour)
{
    if (!check(colour))
        return nullptr;
    return QdSetCameraBackColor(c, colour->r, colour->g, colour->b);
}

QdRGB* QDAPI QdGetCameraBackColor(QdCamera* c, QdRGB* out)
{
    if (!check(c) || !check(out))
        return nullptr;
    // The device reports components in units of 1/65536, so 32768 reads as 0.5. The answer is
    // derived from the stored device colour and may differ slightly from what was set. Without the
    // device's conversion it is black.
    std::int32_t rgb[3] = {0, 0, 0};
    if (device().deviceToColour)
        device().deviceToColour(c->backColour, rgb);
    *out = {rgb[0] / 65536.0f, rgb[1] / 65536.0f, rgb[2] / 65536.0f};
    return out;
}

QdCamera* QDAPI QdSetCameraBackdrop(QdCamera* c, QdRaster* backdrop)
{
    if (!check(c))
        return nullptr;
    c->backdrop = backdrop;
    // Done for a null backdrop too, so that the area the old one covered is cleared again. The
    // camera only borrows the raster: QdDestroyCamera does not destroy it.
    damageBackdropRect(c);
    return c;
}

QdRaster* QDAPI QdGetCameraBackdrop(QdCamera* c) { return check(c) ? c->backdrop : nullptr; }

QdCamera* QDAPI QdSetCameraBackdropOffset(QdCamera* c, int x, int y)
{
    if (!check(c))
        return nullptr;
    c->backdropOffset[0] = x;
    c->backdropOffset[1] = y;
    if (c->backdrop)
        damageBackdropRect(c);
    return c;
}

QdCamera* QDAPI QdGetCameraBackdropOffset(QdCamera* c, int* x, int* y)
{
    if (!check(c))
        return nullptr;
    if (x) *x = c->backdropOffset[0];
    if (y) *y = c->backdropOffset[1];
    return c;
}

QdCamera* QDAPI QdSetCameraBackdropViewportRect(QdCamera* c, int x, int y, int w, int h)
{
    if (!check(c))
        return nullptr;
    if (!representable(x, y, w, h))
        return _qdSetError(QD_ERR_OUT_OF_RANGE), nullptr;
    // The old area has to lose the backdrop and the new one to gain it, so damage is recorded on
    // both sides of the assignment.
    if (c->backdrop)
        damageBackdropRect(c);
    c->backdropViewport = {x, y, w, h};
    if (c->backdrop)
        damageBackdropRect(c);
    return c;
}

QdCamera* QDAPI QdGetCameraBackdropViewportRect(QdCamera* c, int* x, int* y, int* w, int* h)
{
    if (!check(c))
        return nullptr;
    if (x) *x = c->backdropViewport.x;
    if (y) *y = c->backdropViewport.y;
    if (w) *w = c->backdropViewport.width;
    if (h) *h = c->backdropViewport.height;
    return c;
}

QdCamera* QDAPI QdSetCameraData(QdCamera* c, intptr_t data)
{
    if (!check(c))
        return nullptr;
    c->userData = data;
    return c;
}

intptr_t QDAPI QdGetCameraData(QdCamera* c) { return check(c) ? c->userData : 0; }

QdCamera* QDAPI QdSetCameraPosition(QdCamera* c, float x, float y, float z)
{
    if (!check(c))
        return nullptr;
    const QdVector p{x, y, z};
    _qdSetMatrixPosition(&c->matrix, &p);
    viewChanged(c);
    return c;
}

QdVector* QDAPI QdGetCameraPosition(QdCamera* c, QdVector* out)
{
    return check(c) ? copyOut(row(c->matrix, 3), out) : nullptr;
}

QdCamera* QDAPI QdSetCameraLookAt(QdCamera* c, float x, float y, float z)
{
    if (!check(c))
        return nullptr;
    const QdVector at{x, y, z};
    // On failure the view is not marked as changed.
    if (!_qdSetMatrixLookAt(&c->matrix, &at))
        return nullptr;
    viewChanged(c);
    return c;
}

QdVector* QDAPI QdGetCameraLookAt(QdCamera* c, QdVector* out)
{
    return check(c) ? copyOut(row(c->matrix, 2), out) : nullptr;
}

QdCamera* QDAPI QdSetCameraLookUp(QdCamera* c, float x, float y, float z)
{
    if (!check(c))
        return nullptr;
    const QdVector up{x, y, z};
    if (!_qdSetMatrixLookUp(&c->matrix, &up))
        return nullptr;
    viewChanged(c);
    return c;
}

QdVector* QDAPI QdGetCameraLookUp(QdCamera* c, QdVector* out)
{
    return check(c) ? copyOut(row(c->matrix, 1), out) : nullptr;
}

QdVector* QDAPI QdGetCameraLookRight(QdCamera* c, QdVector* out)
{
    return check(c) ? copyOut(times(row(c->matrix, 0), -1.0f), out) : nullptr;
}

QdCamera* QDAPI QdPointCamera(QdCamera* c, float x, float y, float z)
{
    if (!check(c))
        return nullptr;
    const QdVector p = row(c->matrix, 3);
    // The look-at row is a direction, so the camera's position is subtracted from the target
    // point.
    return QdSetCameraLookAt(c, x - p.x, y - p.y, z - p.z);
}

QdCamera* QDAPI QdPanCamera(QdCamera* c, float degrees) { return rotateAbout(c, {0.0f, 1.0f, 0.0f}, degrees); }
QdCamera* QDAPI QdTiltCamera(QdCamera* c, float degrees) { return rotateAbout(c, {1.0f, 0.0f, 0.0f}, degrees); }
QdCamera* QDAPI QdRevolveCamera(QdCamera* c, float degrees) { return rotateAbout(c, {0.0f, 0.0f, 1.0f}, degrees); }

QdCamera* QDAPI QdVCMoveCamera(QdCamera* c, float x, float y, float z)
{
    if (!check(c))
        return nullptr;
    // Row 0 points left: a move to the right is along its negation.
    const QdVector by{-x, y, z};
    // Combining in front moves along the camera's own axes; QdWCMoveCamera combines behind and so
    // moves along the world's.
    _qdTranslateMatrix(&c->matrix, &by, QD_COMBINE_PRECONCAT);
    viewChanged(c);
    return c;
}

QdCamera* QDAPI QdWCMoveCamera(QdCamera* c, float x, float y, float z)
{
    if (!check(c))
        return nullptr;
    const QdVector by{x, y, z};
    _qdTranslateMatrix(&c->matrix, &by, QD_COMBINE_POSTCONCAT);
    viewChanged(c);
    return c;
}

QdCamera* QDAPI QdTransformCamera(QdCamera* c, const QdMatrix* matrix, int combine)
{
    if (!check(c) || !check(matrix))
        return nullptr;
    if (!_qdRigidTransformMatrix(&c->matrix, matrix, combine))
        return nullptr;
    viewChanged(c);
    return c;
}

QdCamera* QDAPI QdTransformCameraOrientation(QdCamera* c, const QdMatrix* matrix)
{
    if (!check(c) || !check(matrix))
        return nullptr;
    constexpr float kLeastDeterminant = 0.9f;
    // Works on a copy, so a refused transform leaves the camera as it was. Only the upper 3 x 3
    // part is multiplied, which keeps the position.
    QdMatrix turned = c->matrix;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            turned.m[r][k] = c->matrix.m[r][0] * matrix->m[0][k] + c->matrix.m[r][1] * matrix->m[1][k] +
                             c->matrix.m[r][2] * matrix->m[2][k];
    turned.isIdentity = 0;
    // A rotation has determinant 1. Shrinking evenly by 0.9 gives 0.729 and is refused, as are
    // mirrorings, which turn it negative, and NaN, through the negated test.
    if (!(_qdMatrixDeterminant(&turned) > kLeastDeterminant))
        return _qdSetError(QD_ERR_DEGENERATE), nullptr;
    _qdOrthonormaliseMatrix(&turned, &c->matrix);
    viewChanged(c);
    return c;
}

QdMatrix* QDAPI QdGetCameraLTM(QdCamera* c, QdMatrix* out)
{
    if (!check(c) || !check(out))
        return nullptr;
    // The caller's matrix receives a copy, but the returned pointer is the camera's own matrix.
    _qdCopyMatrix(&c->matrix, out);
    return &c->matrix;
}

QdRaster* QDAPI QdGetCameraRaster(QdCamera* c) { return check(c) ? c->raster : nullptr; }
QdRaster* QDAPI QdGetCameraImage(QdCamera* c) { return check(c) ? c->imageRaster : nullptr; }

QdRaster* QDAPI QdGetCameraZRaster(QdCamera* c)
{
    if (!check(c))
        return nullptr;
    return c->zRaster ? c->zRaster : (_qdSetError(QD_ERR_NO_Z_RASTER), nullptr);
}

QdCamera* QDAPI QdDamageCameraViewport(QdCamera* c, int x, int y, int w, int h)
{
    if (!check(c))
        return nullptr;
    damage(c, x, y, w, h);
    return c;
}

QdCamera* QDAPI QdUndamageCameraViewport(QdCamera* c, int x, int y, int w, int h)
{
    if (!check(c))
        return nullptr;
    undamage(c, x, y, w, h);
    return c;
}

QdCamera* QDAPI QdInvalidateCameraViewport(QdCamera* c)
{
    if (!check(c))
        return nullptr;
    invalidate(c);
    return c;
}

QdCamera* QDAPI QdClearCameraViewport(QdCamera* c)
{
    if (!check(c))
        return nullptr;
    const QdRaster* backdrop = usableBackdrop(c);
    // The depth buffer is cleared over the same rectangles as the image, so the two stay in step.
    coalesce(c, c->damageA, [&](const QdRect& r) {
        if (backdrop)
            clearWithBackdrop(c, r, *backdrop);
        else
            clearRect(c, r);
        if (c->zState == kZBuffered && device().clearZRect)
            device().clearZRect(&r);
    });
    // Added rather than assigned, because several clears may come before the next show. It has to
    // happen before damageA is emptied.
    if (!doubleBuffered(c))
        for (int r = 0; r < kMapRows; ++r)
            c->damageB[r] |= c->damageA[r];
    std::memset(c->damageA, 0, sizeof c->damageA);
    return c;
}

QdCamera* QDAPI QdShowCameraImage(QdCamera* c, void* argument)
{
    if (!check(c))
        return nullptr;
    QdShowFunction user = nullptr;
    // For a raster flagged QD_RASTER_USER, `argument` is the function that does the showing, so it
    // cannot be null; otherwise it is passed through to the device.
    if (c->raster && (c->raster->flags & QD_RASTER_USER)) {
        if (!argument)
            return _qdSetError(QD_ERR_BAD_ARGUMENT), nullptr;
        user = reinterpret_cast<QdShowFunction>(argument);
    }
    // Between begin and end of its update a camera presents nothing, although a double-buffered
    // one still swaps its maps below.
    if (_qdGlobals.currentCamera != c) {
        std::uint32_t shown[kMapRows] = {};
        if (!doubleBuffered(c)) {
            // Shows what was cleared since the last show together with damage not yet cleared.
            // Only damageB is emptied, as damageA still awaits its clear.
            for (int r = 0; r < kMapRows; ++r)
                shown[r] = c->damageA[r] | c->damageB[r];
            std::memset(c->damageB, 0, sizeof c->damageB);
        }
        coalesce(c, shown, [&](const QdRect& r) {
            if (user)
                user(c, &r);
            else if (device().showImage)
                device().showImage(c, &r, argument);
        });
        // A call with an empty rectangle follows the pieces. For a double-buffered camera `shown`
        // is empty, so this is the only call the device gets.
        if (!user && device().showImage) {
            const QdRect none{0, 0, 0, 0};
            device().showImage(c, &none, argument);
        }
    }
    if (doubleBuffered(c))
        std::swap(c->damageA, c->damageB);
    return c;
}

QdCamera* QDAPI QdBeginCameraUpdate(QdCamera* c, void* argument)
{
    if (!check(c))
        return nullptr;
    if (c->zState == kZBuffered) {
        // An earlier call may have left another depth range in place, so the clip distances are
        // restored before drawing starts.
        refreshDepthScale(c);
        _qdBeginZPass();
    }
    // Set before the device is told, so its handler already finds this camera current.
    _qdGlobals.currentCamera = c;
    if (device().beginCameraUpdate)
        device().beginCameraUpdate(c, argument);
    return c;
}

QdCamera* QDAPI QdEndCameraUpdate(QdCamera* c)
{
    if (!check(c))
        return nullptr;
    if (_qdGlobals.currentCamera == c) {
        // The z pass is raised and dropped according to zState at each call, so that state should
        // not change between begin and end.
        if (c->zState == kZBuffered)
            _qdEndZPass();
        if (device().endCameraUpdate)
            device().endCameraUpdate(c);
        // User draws run after the device has finished but while this camera is still the current
        // one.
        _qdRunCameraUserDraws(c);
    }
    _qdGlobals.currentCamera = nullptr;
    return c;
}

int QDAPI QdSetPaletteEntries(int first, int count, const QdPaletteEntry* entries)
{
    if (!paletteRange(first, count, entries))
        return 0;
    if (!device().setPalette || !device().setPalette(first, count, entries))
        return 0;
    // Images drawn under the old palette no longer match, so each camera on the list is marked for
    // a full repaint. This is reached only once the device has accepted the entries.
    for (QdCamera* c = _qdGlobals.cameras; c; c = c->next) {
        invalidate(c);
        if (device().paletteChanged)
            device().paletteChanged(c);
    }
    return count;
}

QdPaletteEntry* QDAPI QdGetPaletteEntries(int first, int count, QdPaletteEntry* entries)
{
    if (!paletteRange(first, count, entries))
        return nullptr;
    if (!device().getPalette || !device().getPalette(first, count, entries))
        return nullptr;
    return entries;
}

}  // extern "C"
