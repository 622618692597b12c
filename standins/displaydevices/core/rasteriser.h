// The stand-in device's software rasteriser: filled polygons, lines and
// points in a raster, flat coloured or textured, optionally tested against
// and written into a z raster (larger z values are nearer), clipped to a
// rectangle.
#pragma once

#include <cstdint>
#include <functional>

#include "qddevice.h"

namespace qddl {

struct ScreenPoint {
    double x, y;    // pixels in the raster
    double z;       // z value
};

// Texture coordinates at a vertex and the weight that makes their
// interpolation perspective-correct: 1 / camera depth (1 for a parallel view).
struct TexturePoint {
    double u, v;
    double w;
};

struct Target {
    QdRaster* colour;
    QdRaster* z;  // NULL: no depth test
    QdRect clip;  // raster coordinates; further limited to the rasters
};

// The pixel drawn where the polygon has texture coordinates (u, v).
using TextureShader = std::function<std::uint32_t(double u, double v)>;

// Pixels whose centres lie inside the polygon (any simple polygon; the
// left and top edges belong to it, the right and bottom ones do not).
void fillPolygon(const Target& target, const ScreenPoint* points, int count, std::uint32_t pixel);
// The same pixels, each from the shader at its own texture coordinates.
void fillTexturedPolygon(const Target& target, const ScreenPoint* points, const TexturePoint* coordinates, int count,
                         const TextureShader& shade);
void drawLine(const Target& target, ScreenPoint a, ScreenPoint b, std::uint32_t pixel);
void drawPoint(const Target& target, ScreenPoint p, std::uint32_t pixel);

}  // namespace qddl
