// Texture sampling. The frame is the square of rows the texture's frame
// pointer starts; texel (0, 0) is its first pixel and u runs along a row.
#include "texturing.h"

#include <algorithm>
#include <cmath>

#include "materials/material.h"
#include "materials/texture.h"

namespace qddl {

namespace {

// A coordinate to a texel index of a side of `size`, repeating.
int wrap(double coordinate, int size)
{
    const double scaled = std::floor(coordinate * size);
    const double index = scaled - std::floor(scaled / size) * size;
    return std::clamp(static_cast<int>(index), 0, size - 1);
}

std::uint8_t modulate(std::uint8_t texel, std::uint8_t light) { return static_cast<std::uint8_t>(texel * light / 255); }

}  // namespace

std::optional<TextureFrame> TextureFrame::of(const QdPolygonRecord& polygon)
{
    const QdMaterial* material = polygon.material;
    const QdTexture* texture = material ? material->texture : nullptr;
    const QdRaster* raster = texture ? texture->raster : nullptr;
    if (!raster || !raster->pixels || raster->width <= 0 || raster->height < raster->width)
        return std::nullopt;
    // The frame must lie inside the raster.
    const std::ptrdiff_t start = texture->framePixels - raster->pixels;
    const std::ptrdiff_t frameBytes = static_cast<std::ptrdiff_t>(raster->width) * raster->stride;
    if (!texture->framePixels || start < 0 || start + frameBytes > static_cast<std::ptrdiff_t>(raster->height) * raster->stride)
        return std::nullopt;
    QdRaster frame = *raster;
    frame.pixels = texture->framePixels;
    frame.height = raster->width;
    return TextureFrame(frame, (material->modes & QD_MATERIAL_LIT) != 0);
}

std::uint32_t TextureFrame::texel(double u, double v) const
{
    return readPixel(frame_, wrap(u, frame_.width), wrap(v, frame_.height));
}

std::uint32_t TextureFrame::shade(const QdRaster& target, double u, double v, Rgb light) const
{
    const std::uint32_t raw = texel(u, v);
    if (target.kind == QD_RASTER_PALETTISED && frame_.kind == QD_RASTER_PALETTISED)
        return raw;
    Rgb c = unpackPixel(frame_, raw, nullptr);
    if (lit_)
        c = {modulate(c.r, light.r), modulate(c.g, light.g), modulate(c.b, light.b)};
    return packPixel(target, c);
}

}  // namespace qddl
