// Pixel storage of the stand-in device: the formats it gives its rasters
// (8-bit palettised, 16-bit 5-6-5, 24- and 32-bit RGB, 32-bit z words),
// pixel packing, and buffers the device owns, keyed by raster.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "qddevice.h"

namespace qddl {

// The largest raster side the device makes.
inline constexpr int kMaxRasterSide = 16384;

struct Rgb {
    std::uint8_t r, g, b;
};

// Sets the raster's kind, bits and masks for a depth (0: z raster); false
// for a depth the device does not offer.
bool setFormat(QdRaster& raster, int depth);

std::uint32_t packPixel(const QdRaster& raster, Rgb colour);
// 8-bit pixels read through `palette` (256 entries) when given, else as grey.
Rgb unpackPixel(const QdRaster& raster, std::uint32_t pixel, const QdPaletteEntry* palette);

int bytesPerPixel(const QdRaster& raster);
std::uint32_t readPixel(const QdRaster& raster, int x, int y);
void writePixel(QdRaster& raster, int x, int y, std::uint32_t pixel);
// Fills the part of the rectangle (raster coordinates) inside the raster.
void fillRect(QdRaster& raster, QdRect rect, std::uint32_t pixel);

class RasterStore {
public:
    // Gives the raster zeroed pixels of its format for width x height (none
    // for an empty size); the raster becomes device-managed.
    bool allocate(QdRaster& raster, int width, int height);
    void release(const QdRaster* raster);
    void releaseAll() { buffers_.clear(); }
    bool owns(const QdRaster* raster) const { return buffers_.count(raster) != 0; }

private:
    std::map<const QdRaster*, std::vector<std::uint8_t>> buffers_;
};

}  // namespace qddl
