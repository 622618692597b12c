// Damage maps: marking and clearing tiles, and the bookkeeping of the two
// maps around clearing and showing; the damage calls of the API.
#include "damage.h"

#include <cstring>
#include <utility>

#include "base/errorstate.h"

namespace {

// Records which tiles of a camera's viewport must be redrawn and copied, as rows of bits in which
// column k is bit k. The public calls check the camera and pass on to the internal functions,
// which shift pixels down by the camera's tile shift, turn the horizontal range into a column mask
// and apply it to a span of rows. The clear and show steps then move damage between maps A and B,
// along different paths for single-buffered and double-buffered cameras.
constexpr int kTileUnits = kQdDamageTileUnits;
constexpr int kMapRows = kQdDamageMapRows;
constexpr int kLargestShiftedExtent = 1024;

// Floor and ceiling of v / 32 for any sign.
int floorTile(std::int64_t v) { return static_cast<int>(v >= 0 ? v / kTileUnits : -((-v + kTileUnits - 1) / kTileUnits)); }
int ceilTile(std::int64_t v) { return -floorTile(-v); }

std::uint32_t columnBits(int first, int end)
{
    std::uint32_t bits = 0;
    // The clamps keep k within 0 to 31, as a shift by 32 or more is undefined. A first of 1 and an
    // end of 3 give bits 1 and 2, the value 6.
    for (int k = std::max(first, 0); k < std::min(end, 32); ++k)
        bits |= 1u << k;
    return bits;
}

void setRows(std::uint32_t* map, int firstRow, int endRow, std::uint32_t bits, bool set)
{
    for (int r = std::max(firstRow, 0); r < std::min(endRow, kMapRows); ++r)
        map[r] = set ? (map[r] | bits) : (map[r] & ~bits);
}

// The tile range wholly inside [at, at + extent), the edge tile of the
// viewport included when the range reaches beyond it.
std::pair<int, int> innerTiles(int at, int extent, int viewportExtent)
{
    // Rounds inwards, so a partly covered tile keeps its damage: at 10 with extent 60 the range
    // ends at 70, which leaves only tile 1 (32 to 64).
    const int first = at < 0 ? 0 : ceilTile(at);
    int end = floorTile(static_cast<std::int64_t>(at) + extent);
    if (static_cast<std::int64_t>(end) * kTileUnits > viewportExtent)
        end = ceilTile(viewportExtent);
    return {first, std::min(end, 32)};
}

}  // namespace

int _qdDamageTileShift(int width, int height)
{
    int shift = 0;
    // A 1920 x 1080 viewport is halved once to 960, so the shift is 1 and a tile covers 64 pixels.
    for (int e = std::max(width, height); e > kLargestShiftedExtent; e /= 2)
        ++shift;
    return shift;
}

void _qdDamageCamera(QdCamera* c, int x, int y, int w, int h)
{
    const int s = c->tileShift;
    std::int64_t x0 = x >> s, y0 = y >> s, x1 = x0 + (w >> s), y1 = y0 + (h >> s);
    x0 = std::max<std::int64_t>(x0, 0);
    y0 = std::max<std::int64_t>(y0, 0);
    x1 = std::min<std::int64_t>(x1, c->viewport.width >> s);
    y1 = std::min<std::int64_t>(y1, c->viewport.height >> s);
    if (x1 <= x0 || y1 <= y0)
        return;
    // x1 is exclusive, hence x1 - 1: a range from 10 to 70 touches tiles 0 to 2, while one ending
    // at 64 stops at tile 1.
    const std::uint32_t bits = columnBits(floorTile(x0), floorTile(x1 - 1) + 1);
    setRows(c->damageA, floorTile(y0), floorTile(y1 - 1) + 1, bits, true);
    if (_qdCameraDoubleBuffered(c))
        setRows(c->damageB, floorTile(y0), floorTile(y1 - 1) + 1, bits, true);
}

void _qdUndamageCamera(QdCamera* c, int x, int y, int w, int h)
{
    const int s = c->tileShift;
    const auto [c0, c1] = innerTiles(x >> s, w >> s, c->viewport.width >> s);
    const auto [r0, r1] = innerTiles(y >> s, h >> s, c->viewport.height >> s);
    if (c1 <= c0 || r1 <= r0)
        return;
    const std::uint32_t bits = columnBits(c0, c1);
    setRows(c->damageA, r0, r1, bits, false);
    // With a single buffer, B is damage still waiting to be shown, so it goes too. With two, B
    // belongs to the other buffer and must stay.
    if (!_qdCameraDoubleBuffered(c))
        setRows(c->damageB, r0, r1, bits, false);
}

void _qdInvalidateCamera(QdCamera* c)
{
    // A single-buffered camera keeps B here, because those tiles are still owed to the next show.
    std::memset(c->damageA, 0, sizeof c->damageA);
    if (_qdCameraDoubleBuffered(c))
        std::memset(c->damageB, 0, sizeof c->damageB);
    _qdDamageCamera(c, 0, 0, c->viewport.width, c->viewport.height);
}

void _qdFinishDamageClear(QdCamera* c)
{
    // Merges with OR, so tiles from earlier clears that were not shown yet are not lost.
    if (!_qdCameraDoubleBuffered(c))
        for (int r = 0; r < kMapRows; ++r)
            c->damageB[r] |= c->damageA[r];
    std::memset(c->damageA, 0, sizeof c->damageA);
}

void _qdTakeShownDamage(QdCamera* c, std::uint32_t shown[kQdDamageMapRows])
{
    for (int r = 0; r < kMapRows; ++r)
        shown[r] = 0;
    if (_qdCameraDoubleBuffered(c))
        return;
    for (int r = 0; r < kMapRows; ++r)
        shown[r] = c->damageA[r] | c->damageB[r];
    // A stays set: its tiles still wait for a clear, which a show does not replace.
    std::memset(c->damageB, 0, sizeof c->damageB);
}

void _qdFinishDamageShow(QdCamera* c)
{
    // The maps are arrays, so this exchanges their contents row by row and pointers to either map
    // stay valid.
    if (_qdCameraDoubleBuffered(c))
        std::swap(c->damageA, c->damageB);
}

extern "C" {

QdCamera* QDAPI QdDamageCameraViewport(QdCamera* c, int x, int y, int w, int h)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    _qdDamageCamera(c, x, y, w, h);
    return c;
}

QdCamera* QDAPI QdUndamageCameraViewport(QdCamera* c, int x, int y, int w, int h)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    _qdUndamageCamera(c, x, y, w, h);
    return c;
}

QdCamera* QDAPI QdInvalidateCameraViewport(QdCamera* c)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    _qdInvalidateCamera(c);
    return c;
}

}  // extern "C"
