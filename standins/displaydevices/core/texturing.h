// Textures as the stand-in device draws them: the current frame of the
// texture a polygon's material wears, sampled at the nearest texel with
// coordinates that repeat past 1, and lit by the polygon's colour when the
// material's texture modes say so.
#pragma once

#include <cstdint>
#include <optional>

#include "pixels.h"
#include "qddevice.h"

namespace qddl {

class TextureFrame {
public:
    // Nothing when the polygon's material has no texture with pixels.
    static std::optional<TextureFrame> of(const QdPolygonRecord& polygon);

    // The texel's pixel in the texture's own format.
    std::uint32_t texel(double u, double v) const;
    // The pixel for `target` at (u, v): palettised texels keep their index,
    // others are multiplied by `light` when the material is lit.
    std::uint32_t shade(const QdRaster& target, double u, double v, Rgb light) const;

private:
    TextureFrame(const QdRaster& frame, bool lit) : frame_(frame), lit_(lit) {}

    QdRaster frame_;  // the texture raster cut to its current frame
    bool lit_;
};

}  // namespace qddl
