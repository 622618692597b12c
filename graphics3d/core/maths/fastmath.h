// The numeric toolkit every module leans on: table square roots, fast
// normalisation, saturating 16.16 fixed point, the screen winding test and
// sines and cosines of degrees.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "qddevice.h"
#include "qdlib.h"

// The square-root tables live from start-up to release; before start-up the
// square roots fall back to the exact ones.
bool _qdInitSqrtTables();
void _qdReleaseSqrtTables();

// Sizes of the tables (entries): the fixed-point table has one entry more
// than the indices 0 .. 3071 of its input range, for inputs that round up.
inline constexpr int kQdSqrtTableEntries = 2048;
inline constexpr int kQdFixedSqrtTableEntries = 3073;

namespace qdsqrt {
// The even-exponent table, then the odd one: bit 23 of the rounded input
// (the exponent's lowest bit) picks the half as the index's top bit.
// Null before start-up.
extern std::uint32_t* floatTables;
inline constexpr std::uint32_t kTableStep = 4096;  // one table step in the significand
}  // namespace qdsqrt

// Table square root of |value|, good to about 11 bits. Inline: it is most of
// every normalisation, and a call cost as much as the root.
inline float _qdFastSqrtf(float value)
{
    using namespace qdsqrt;
    const std::uint32_t a = std::bit_cast<std::uint32_t>(value) & 0x7FFFFFFF;
    if (a == 0 || !floatTables) [[unlikely]]
        return std::sqrt(std::bit_cast<float>(a));
    const std::uint32_t rounded = a + kTableStep / 2;
    const std::uint32_t index = (rounded >> 12) & (2 * kQdSqrtTableEntries - 1);
    return std::bit_cast<float>(((rounded & 0x7F800000) >> 1) + floatTables[index]);
}
float _qdDegreeSin(float degrees);
float _qdDegreeCos(float degrees);
// Truncates towards zero, saturating where the value leaves 32 bits; NaN is
// 0. Inline: three of them place every vertex that clipping makes.
inline std::int32_t _qdTruncateToInt32(double value)
{
    if (!(value > -2147483648.0))
        return std::isnan(value) ? 0 : INT32_MIN;
    if (value >= 2147483647.0)
        return INT32_MAX;
    return static_cast<std::int32_t>(value);
}

// e1.x * e2.y > e1.y * e2.x exactly, for edges of any size (33 bits), in
// 64-bit arithmetic: edges under 2^31 (any triangle within 32,768 pixels)
// make products under 2^62, compared directly; larger ones go the long way.
int _qdWideScreenWinding(std::int64_t e1x, std::int64_t e1y, std::int64_t e2x, std::int64_t e2y);
inline int _qdEdgeWinding64(std::int64_t e1x, std::int64_t e1y, std::int64_t e2x, std::int64_t e2y)
{
    constexpr std::uint64_t kNarrow = std::uint64_t{1} << 31;
    const auto narrow = [](std::int64_t e) { return static_cast<std::uint64_t>(e) + kNarrow < 2 * kNarrow; };
    if (narrow(e1x) && narrow(e1y) && narrow(e2x) && narrow(e2y)) [[likely]]
        return e1x * e2y > e1y * e2x;
    return _qdWideScreenWinding(e1x, e1y, e2x, e2y);
}

// Front-facing (1) when the first three vertices q, p, r turn
// counter-clockwise as the projection lays them out (screen y grows
// downwards); the API's _qdScreenWinding. Inline for the draw loops. Where
// the compiler has 128-bit integers the 66-bit products are compared in
// them, without a branch.
inline int _qdFrontFacing(const QdPolygonRecord* polygon)
{
    const QdVertexRecord* q = polygon->vertices[0];
    const QdVertexRecord* p = polygon->vertices[1];
    const QdVertexRecord* r = polygon->vertices[2];
    const std::int64_t e1x = std::int64_t{p->screenX} - q->screenX, e1y = std::int64_t{p->screenY} - q->screenY;
    const std::int64_t e2x = std::int64_t{p->screenX} - r->screenX, e2y = std::int64_t{p->screenY} - r->screenY;
#ifdef __SIZEOF_INT128__
    __extension__ using Wide = __int128;
    return Wide{e1x} * e2y > Wide{e1y} * e2x;
#else
    return _qdEdgeWinding64(e1x, e1y, e2x, e2y);
#endif
}
