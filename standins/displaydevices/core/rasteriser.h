// The stand-in device's software rasteriser: filled polygons, lines and
// points in a raster, flat coloured, optionally tested against and written
// into a z raster (larger z values are nearer), clipped to a rectangle.
#pragma once

#include <cstdint>

#include "qddevice.h"

namespace qddl {

struct ScreenPoint {
    double x, y;    // pixels in the raster
    double z;       // z value
};

struct Target {
    QdRaster* colour;
    QdRaster* z;  // NULL: no depth test
    QdRect clip;  // raster coordinates; further limited to the rasters
};

// Pixels whose centres lie inside the polygon (any simple polygon; the
// left and top edges belong to it, the right and bottom ones do not).
void fillPolygon(const Target& target, const ScreenPoint* points, int count, std::uint32_t pixel);
void drawLine(const Target& target, ScreenPoint a, ScreenPoint b, std::uint32_t pixel);
void drawPoint(const Target& target, ScreenPoint p, std::uint32_t pixel);

}  // namespace qddl
