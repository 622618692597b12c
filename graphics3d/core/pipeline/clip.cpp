// Clip stages: each cuts a polygon against one plane of the view volume, or a
// pair of parallel planes, and passes the rest on to the next stage. New
// vertices live in storage of the stage's level, sized from the device.
#include "clip.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "base/errorstate.h"
#include "base/globals.h"

namespace {

// A chain passes at most one stage of each level: depth, then y, then x.
enum Level { kDepthLevel, kYLevel, kXLevel, kLevels };

// Cutting a convex polygon at one level adds at most two vertices, so the
// storage holds the accepted sides plus two per level; the 8-bit side count
// of the polygon record caps what can be accepted.
constexpr int kAddedPerLevel = 2;
constexpr int kMinAcceptedSides = 3;
constexpr int kMaxAcceptedSides = 255 - kAddedPerLevel * kLevels;

struct LevelStorage {
    QdPolygonRecord* polygon = nullptr; // header and `capacity` vertex references
    QdVertexRecord* created = nullptr;  // `capacity` new vertices
};

struct Storage {
    void* block = nullptr;
    int capacity = 0;
    int accepted = 0; // sides a polygon entering the chain may have
    LevelStorage level[kLevels];
};

Storage storage;
QdClipState state;

std::size_t polygonBytes(int capacity)
{
    const std::size_t bytes = offsetof(QdPolygonRecord, vertices) + capacity * sizeof(QdVertexRecord*);
    const std::size_t align = alignof(QdVertexRecord);
    return (bytes + align - 1) / align * align;
}

bool sizeStorage(int maxSides)
{
    const int accepted = std::clamp(maxSides, kMinAcceptedSides, kMaxAcceptedSides);
    const int capacity = accepted + kAddedPerLevel * kLevels;
    if (capacity > storage.capacity) {
        const std::size_t head = polygonBytes(capacity);
        const std::size_t levelBytes = head + capacity * sizeof(QdVertexRecord);
        auto* block = static_cast<unsigned char*>(_qdAllocate(levelBytes * kLevels));
        if (!block)
            return false;
        _qdReleaseClipStorage();
        storage.block = block;
        storage.capacity = capacity;
        for (int i = 0; i < kLevels; ++i) {
            storage.level[i].polygon = reinterpret_cast<QdPolygonRecord*>(block + i * levelBytes);
            storage.level[i].created = reinterpret_cast<QdVertexRecord*>(block + i * levelBytes + head);
        }
    }
    storage.accepted = accepted;
    return true;
}

// The output of one stage, refusing to grow beyond its storage.
struct Builder {
    QdPolygonRecord* polygon;
    QdVertexRecord* created;
    int capacity;
    int count = 0;
    int made = 0;
    bool full = false;

    void add(QdVertexRecord* vertex)
    {
        if (count == capacity)
            full = true;
        else
            polygon->vertices[count++] = vertex;
    }
    QdVertexRecord* fresh()
    {
        if (made == capacity) {
            full = true;
            return nullptr;
        }
        return &created[made++];
    }
};

// Negative on the bit pattern, so that -0.0 is inside.
bool strictlyNegative(float value) { return std::bit_cast<std::uint32_t>(value) > 0x80000000u; }

// Code bits of one axis: `low` below 0, twice `low` beyond w, else none.
std::uint8_t axisBits(float value, float w, std::uint8_t low)
{
    if (strictlyNegative(value))
        return low;
    return value > w ? static_cast<std::uint8_t>(low << 1) : 0;
}

std::uint8_t lowestBit(std::uint8_t bits) { return static_cast<std::uint8_t>(bits & -bits); }

// The plane an outside vertex is cut at: a stage of one plane knows it, and
// the cut then folds its plane switches away.
template <std::uint8_t Planes>
std::uint8_t planeOf(std::uint8_t outside)
{
    if constexpr (std::has_single_bit(Planes))
        return Planes;
    else
        return lowestBit(outside);
}

// Distance of a camera-space point to a plane, positive inside.
template <bool Perspective>
float distance(const QdVector& c, std::uint8_t plane)
{
    const float w = Perspective ? c.z : 1.0f;
    switch (plane) {
    case QD_CLIP_LEFT:
        return c.x;
    case QD_CLIP_RIGHT:
        return w - c.x;
    case QD_CLIP_TOP:
        return c.y;
    case QD_CLIP_BOTTOM:
        return w - c.y;
    case QD_CLIP_NEAR:
        return c.z - state.camera->nearClip;
    default:
        return state.camera->farClip - c.z;
    }
}

// 16.16 interpolation; the same as inside + _qdFixMul(t16, outside - inside)
// wherever that difference fits in 32 bits, and it cannot wrap where it does not.
std::int32_t lerpFixed(std::int32_t inside, std::int32_t outside, std::int32_t t16)
{
    const std::int64_t difference = std::int64_t{outside} - inside;
    return static_cast<std::int32_t>(inside + ((difference * t16) >> 16));
}

// The vertex where the edge from `in` (inside the plane) to `out` meets the
// plane. Always computed in this direction, so a shared edge gives the same
// vertex in both polygons.
template <bool Perspective>
[[gnu::always_inline]] inline void cutEdge(const QdVertexRecord& in, const QdVertexRecord& out, std::uint8_t plane,
                                           bool textured, QdVertexRecord& v)
{
    const float dIn = distance<Perspective>(in.cameraPosition, plane);
    const float dOut = distance<Perspective>(out.cameraPosition, plane);
    float t = dIn / (dIn - dOut);
    if (!(t >= 0.0f)) // codes that disagree with the positions
        t = 0.0f;
    else if (t > 1.0f)
        t = 1.0f;

    v = in;
    const QdVector& a = in.cameraPosition;
    const QdVector& b = out.cameraPosition;
    QdVector& c = v.cameraPosition;
    c.x = a.x + (b.x - a.x) * t;
    c.y = a.y + (b.y - a.y) * t;
    c.z = a.z + (b.z - a.z) * t;
    switch (plane) {
    case QD_CLIP_LEFT:
        c.x = 0.0f;
        break;
    case QD_CLIP_RIGHT:
        c.x = Perspective ? c.z : 1.0f;
        break;
    case QD_CLIP_TOP:
        c.y = 0.0f;
        break;
    case QD_CLIP_BOTTOM:
        c.y = Perspective ? c.z : 1.0f;
        break;
    case QD_CLIP_NEAR:
        c.z = state.camera->nearClip;
        break;
    default:
        c.z = state.camera->farClip;
        break;
    }

    const auto t16 = static_cast<std::int32_t>(t * 65536.0f);
    for (int i = 0; i < 3; ++i)
        v.litColour[i] = lerpFixed(in.litColour[i], out.litColour[i], t16);
    if (textured) {
        v.u = lerpFixed(in.u, out.u, t16);
        v.v = lerpFixed(in.v, out.v, t16);
    }

    // The code names the plane the vertex lies on; the axes a stage does not
    // cut keep the outside endpoint's bits or are measured again.
    const std::uint8_t oc = out.flags;
    const float w = Perspective ? c.z : 1.0f;
    std::uint8_t code;
    if (plane & (QD_CLIP_LEFT | QD_CLIP_RIGHT))
        code = static_cast<std::uint8_t>((oc & ~(QD_CLIP_LEFT | QD_CLIP_RIGHT)) | plane);
    else if (plane & (QD_CLIP_TOP | QD_CLIP_BOTTOM))
        code = static_cast<std::uint8_t>((oc & 0xF0) | plane | axisBits(c.x, w, QD_CLIP_LEFT));
    else
        code = static_cast<std::uint8_t>((oc & 0xC0) | plane | axisBits(c.y, w, QD_CLIP_TOP) |
                                         axisBits(c.x, w, QD_CLIP_LEFT));
    v.flags = code;
}

std::uint32_t refuse(std::uint32_t crossed)
{
    _qdSetError(QD_ERR_OUT_OF_RANGE);
    return crossed | kQdClipRefused;
}

// The temporary polygon keeps what rasterisers read of the input polygon.
void carryOver(const QdPolygonRecord& from, QdPolygonRecord& to, int sides)
{
    to.material = from.material;
    std::memcpy(to.litColour, from.litColour, sizeof to.litColour);
    to.normal = from.normal;
    to.centre = from.centre;
    to.userData = 0;
    to.parent = from.parent;
    to.nextSub = nullptr;
    to.owner = from.owner;
    to.tag = 0;
    to.sideCount = static_cast<std::uint8_t>(sides);
    to.reserved = 0;
}

constexpr Level levelOf(std::uint8_t planes)
{
    return (planes & kQdClipDepthBits) ? kDepthLevel : (planes & (QD_CLIP_TOP | QD_CLIP_BOTTOM)) ? kYLevel : kXLevel;
}

// The cut of a polygon that crosses a plane of the stage, out of line: most
// polygons pass a stage whole, and its frame and saved registers cost them
// as much as the test.
template <std::uint8_t Planes, bool Perspective>
[[gnu::noinline]] std::uint32_t cutAgainst(QdPolygonRecord* polygon, std::uint32_t crossed, QdClipStage next)
{
    constexpr Level level = levelOf(Planes);
    const int n = polygon->sideCount;
    if (n > storage.accepted + kAddedPerLevel * level)
        return refuse(crossed);

    const bool textured = state.material.textured && state.material.textured(polygon->material);
    LevelStorage& out = storage.level[level];
    Builder b{out.polygon, out.created, storage.capacity};
    QdVertexRecord* prev = polygon->vertices[n - 1];
    for (int i = 0; i < n && !b.full; ++i) {
        QdVertexRecord* cur = polygon->vertices[i];
        const std::uint8_t prevOut = prev->flags & Planes;
        const std::uint8_t curOut = cur->flags & Planes;
        if (!(prevOut & curOut)) {
            if (prevOut)
                if (QdVertexRecord* v = b.fresh()) {
                    cutEdge<Perspective>(*cur, *prev, planeOf<Planes>(prevOut), textured, *v);
                    b.add(v);
                }
            if (!curOut)
                b.add(cur);
            else if (QdVertexRecord* v = b.fresh()) {
                cutEdge<Perspective>(*prev, *cur, planeOf<Planes>(curOut), textured, *v);
                b.add(v);
            }
        }
        prev = cur;
    }
    if (b.full)
        return refuse(crossed);
    carryOver(*polygon, *b.polygon, b.count);
    return next(b.polygon) | crossed;
}

template <std::uint8_t Planes, bool Perspective>
std::uint32_t clipAgainst(QdPolygonRecord* polygon)
{
    constexpr Level level = levelOf(Planes);
    const int n = polygon->sideCount;
    std::uint8_t all = n ? QD_CLIP_CODE_BITS : 0, any = 0;
    for (int i = 0; i < n; ++i) {
        const std::uint8_t code = polygon->vertices[i]->flags & QD_CLIP_CODE_BITS;
        all &= code;
        any |= code;
    }
    const std::uint32_t crossed = any & Planes;
    if (all)
        return std::uint32_t{all} << QD_OUTSIDE_SHIFT | crossed;

    const int slot = level == kXLevel ? 0 : level == kYLevel ? (any & (QD_CLIP_LEFT | QD_CLIP_RIGHT)) : (any & kQdClipSideBits);
    const QdClipStage next = state.table[slot];
    if (!crossed)
        return next(polygon);
    return cutAgainst<Planes, Perspective>(polygon, crossed, next);
}

// Stages whose code rebuilding depends on the camera's kind of projection.
template <std::uint8_t Planes>
std::uint32_t clipForCamera(QdPolygonRecord* polygon)
{
    return state.perspective ? clipAgainst<Planes, true>(polygon) : clipAgainst<Planes, false>(polygon);
}

constexpr std::uint8_t kXBoth = QD_CLIP_LEFT | QD_CLIP_RIGHT;
constexpr std::uint8_t kYBoth = QD_CLIP_TOP | QD_CLIP_BOTTOM;

std::uint32_t QDAPI unselectedEnd(QdPolygonRecord*) { return 0; }

}  // namespace

QdClipState& _qdClipState() { return state; }

// x = 0 needs no w: its codes keep every other bit.
std::uint32_t QDAPI _qdClipXMin(QdPolygonRecord* p) { return clipAgainst<QD_CLIP_LEFT, false>(p); }
std::uint32_t QDAPI _qdClipXMaxParallel(QdPolygonRecord* p) { return clipAgainst<QD_CLIP_RIGHT, false>(p); }
std::uint32_t QDAPI _qdClipXMaxPerspective(QdPolygonRecord* p) { return clipAgainst<QD_CLIP_RIGHT, true>(p); }
std::uint32_t QDAPI _qdClipXBothParallel(QdPolygonRecord* p) { return clipAgainst<kXBoth, false>(p); }
std::uint32_t QDAPI _qdClipXBothPerspective(QdPolygonRecord* p) { return clipAgainst<kXBoth, true>(p); }
std::uint32_t QDAPI _qdClipYMin(QdPolygonRecord* p) { return clipForCamera<QD_CLIP_TOP>(p); }
std::uint32_t QDAPI _qdClipYMaxParallel(QdPolygonRecord* p) { return clipAgainst<QD_CLIP_BOTTOM, false>(p); }
std::uint32_t QDAPI _qdClipYMaxPerspective(QdPolygonRecord* p) { return clipAgainst<QD_CLIP_BOTTOM, true>(p); }
std::uint32_t QDAPI _qdClipYBothParallel(QdPolygonRecord* p) { return clipAgainst<kYBoth, false>(p); }
std::uint32_t QDAPI _qdClipYBothPerspective(QdPolygonRecord* p) { return clipAgainst<kYBoth, true>(p); }
std::uint32_t QDAPI _qdClipNear(QdPolygonRecord* p) { return clipForCamera<QD_CLIP_NEAR>(p); }
std::uint32_t QDAPI _qdClipFar(QdPolygonRecord* p) { return clipForCamera<QD_CLIP_FAR>(p); }
std::uint32_t QDAPI _qdClipNearFar(QdPolygonRecord* p) { return clipForCamera<kQdClipDepthBits>(p); }

QdClipStage _qdParallelClipTable[kQdClipTableSlots] = {
    unselectedEnd,        _qdClipXMin,          _qdClipXMaxParallel,  _qdClipXBothParallel,
    _qdClipYMin,          _qdClipYMin,          _qdClipYMin,          _qdClipYMin,
    _qdClipYMaxParallel,  _qdClipYMaxParallel,  _qdClipYMaxParallel,  _qdClipYMaxParallel,
    _qdClipYBothParallel, _qdClipYBothParallel, _qdClipYBothParallel, _qdClipYBothParallel,
};

QdClipStage _qdPerspectiveClipTable[kQdClipTableSlots] = {
    unselectedEnd,           _qdClipXMin,             _qdClipXMaxPerspective,  _qdClipXBothPerspective,
    _qdClipYMin,             _qdClipYMin,             _qdClipYMin,             _qdClipYMin,
    _qdClipYMaxPerspective,  _qdClipYMaxPerspective,  _qdClipYMaxPerspective,  _qdClipYMaxPerspective,
    _qdClipYBothPerspective, _qdClipYBothPerspective, _qdClipYBothPerspective, _qdClipYBothPerspective,
};

QdClipStage QDAPI _qdSelectClipper(QdClipStage end, std::uint32_t outcode)
{
    QdCamera* camera = _qdGlobals.currentCamera;
    if (!camera || !end)
        return _qdSetError(QD_ERR_BAD_ARGUMENT), nullptr;
    if (!sizeStorage(_qdGlobals.device.maxSides))
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    state.camera = camera;
    state.perspective = camera->projection == QD_PROJECTION_PERSPECTIVE;
    state.table = state.perspective ? _qdPerspectiveClipTable : _qdParallelClipTable;
    state.table[0] = end;
    switch (outcode & kQdClipDepthBits) {
    case QD_CLIP_NEAR:
        return _qdClipNear;
    case QD_CLIP_FAR:
        return _qdClipFar;
    case kQdClipDepthBits:
        return _qdClipNearFar;
    default:
        return state.table[outcode & kQdClipSideBits];
    }
}

void _qdSetPolygonDrawFunction(QdRasteriser draw) { state.draw = draw; }
QdRasteriser _qdGetPolygonDrawFunction() { return state.draw; }

void _qdSetClipEndFunction(QdClipStage end)
{
    if (state.table)
        state.table[0] = end ? end : unselectedEnd;
}
QdClipStage _qdGetClipEndFunction() { return state.table ? state.table[0] : nullptr; }

void _qdSetClipMaterialQueries(const QdClipMaterialQueries& queries) { state.material = queries; }

int _qdClipSidesAccepted() { return storage.accepted; }

void _qdReleaseClipStorage()
{
    if (storage.block)
        _qdFree(storage.block);
    storage = Storage{};
}

QdOwnCameraScope::QdOwnCameraScope(QdCamera* camera)
    : previous_(_qdGlobals.currentCamera), state_(state), end_(_qdGetClipEndFunction())
{
    _qdGlobals.currentCamera = camera;
}

QdOwnCameraScope::~QdOwnCameraScope()
{
    _qdGlobals.currentCamera = previous_;
    state = state_;
    _qdSetClipEndFunction(end_);
}
