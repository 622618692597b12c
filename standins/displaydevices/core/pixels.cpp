// Pixel formats, packing and the device's raster buffers.
#include "pixels.h"

#include <algorithm>
#include <cstring>

namespace qddl {

namespace {


// Colours are turned into raster pixel values and back, pixels are stored in raster memory, and
// the buffers behind that memory are kept here. The masks from setFormat drive packPixel and
// unpackPixel, while its bit count gives the byte size used by readPixel, writePixel and
// RasterStore::allocate, so a format has to be set before pixels are allocated. Reading and
// writing single pixels does no bounds check, so callers clip first, as fillRect does.
std::uint32_t channel(std::uint32_t pixel, std::uint32_t mask)
{
    // A zero mask has no lowest set bit and would make the maximum zero, so it must leave before
    // the shift and the division.
    if (mask == 0)
        return 0;
    const int shift = __builtin_ctz(mask);
    const std::uint32_t max = mask >> shift;
    return ((pixel & mask) >> shift) * 255 / max;
}

std::uint32_t place(std::uint8_t value, std::uint32_t mask)
{
    if (mask == 0)
        return 0;
    // Scaling truncates, so narrow channels lose detail: 200 under mask 0x07E0 has maximum 63 and
    // becomes 49, which channel() turns back into 198.
    const int shift = __builtin_ctz(mask);
    const std::uint32_t max = mask >> shift;
    return (value * max / 255) << shift;
}

}  // namespace

bool setFormat(QdRaster& raster, int depth)
{
    raster.alphaMask = 0;
    switch (depth) {
    // A z raster holds raw 32-bit words, so it has no colour masks and packPixel would give 0 for
    // it.
    case 0:
        raster.kind = QD_RASTER_DIRECT;
        raster.bitsPerPixel = 32;
        raster.redMask = raster.greenMask = raster.blueMask = 0;
        return true;
    case 8:
        raster.kind = QD_RASTER_PALETTISED;
        raster.bitsPerPixel = 8;
        raster.redMask = raster.greenMask = raster.blueMask = 0;
        return true;
    case 16:
        raster.kind = QD_RASTER_DIRECT;
        raster.bitsPerPixel = 16;
        raster.redMask = 0xF800;
        raster.greenMask = 0x07E0;
        raster.blueMask = 0x001F;
        return true;
    case 24:
    case 32:
        raster.kind = QD_RASTER_DIRECT;
        raster.bitsPerPixel = depth;
        raster.redMask = 0xFF0000;
        raster.greenMask = 0xFF00;
        raster.blueMask = 0xFF;
        return true;
    default:
        return false;
    }
}

std::uint32_t packPixel(const QdRaster& raster, Rgb c)
{
    // The weights add up to 256, so white stays 255 after the shift and pure red gives 19635 >> 8
    // = 76.
    if (raster.kind == QD_RASTER_PALETTISED)
        return (c.r * 77u + c.g * 150u + c.b * 29u) >> 8;
    return place(c.r, raster.redMask) | place(c.g, raster.greenMask) | place(c.b, raster.blueMask);
}

Rgb unpackPixel(const QdRaster& raster, std::uint32_t pixel, const QdPaletteEntry* palette)
{
    if (raster.kind == QD_RASTER_PALETTISED) {
        const std::uint8_t index = static_cast<std::uint8_t>(pixel);
        if (palette)
            return {palette[index].red, palette[index].green, palette[index].blue};
        return {index, index, index};
    }
    return {static_cast<std::uint8_t>(channel(pixel, raster.redMask)),
            static_cast<std::uint8_t>(channel(pixel, raster.greenMask)),
            static_cast<std::uint8_t>(channel(pixel, raster.blueMask))};
}

int bytesPerPixel(const QdRaster& raster) { return (raster.bitsPerPixel + 7) / 8; }

std::uint32_t readPixel(const QdRaster& raster, int x, int y)
{
    const std::uint8_t* p = raster.pixels + static_cast<std::ptrdiff_t>(y) * raster.stride + x * bytesPerPixel(raster);
    switch (bytesPerPixel(raster)) {
    case 1:
        return p[0];
    case 2:
        return p[0] | p[1] << 8;
    // The first byte is the most significant, which puts red first in memory under the 24-bit
    // masks.
    case 3:
        return std::uint32_t{p[0]} << 16 | p[1] << 8 | p[2];
    default:
        // The last byte is widened to unsigned before the shift, since shifting a promoted int by
        // 24 could reach its sign bit.
        return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24;
    }
}

void writePixel(QdRaster& raster, int x, int y, std::uint32_t pixel)
{
    std::uint8_t* p = raster.pixels + static_cast<std::ptrdiff_t>(y) * raster.stride + x * bytesPerPixel(raster);
    switch (bytesPerPixel(raster)) {
    case 1:
        p[0] = static_cast<std::uint8_t>(pixel);
        break;
    case 2:
        p[0] = static_cast<std::uint8_t>(pixel);
        p[1] = static_cast<std::uint8_t>(pixel >> 8);
        break;
    case 3:  // byte0 << 16 | byte1 << 8 | byte2
        p[0] = static_cast<std::uint8_t>(pixel >> 16);
        p[1] = static_cast<std::uint8_t>(pixel >> 8);
        p[2] = static_cast<std::uint8_t>(pixel);
        break;
    default:
        // The copy needs no alignment and uses the host's byte order, which matches readPixel on a
        // little-endian machine.
        std::memcpy(p, &pixel, 4);
        break;
    }
}

void fillRect(QdRaster& raster, QdRect rect, std::uint32_t pixel)
{
    if (!raster.pixels)
        return;
    // Only the overlap with the raster is visited; a rectangle wholly outside gives an empty range
    // and writes nothing.
    const int x0 = std::max(rect.x, 0), y0 = std::max(rect.y, 0);
    const int x1 = std::min(rect.x + rect.width, raster.width), y1 = std::min(rect.y + rect.height, raster.height);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            writePixel(raster, x, y, pixel);
}

bool RasterStore::allocate(QdRaster& raster, int width, int height)
{
    if (width < 0 || height < 0 || width > kMaxRasterSide || height > kMaxRasterSide)
        return false;
    // Rows are padded to a multiple of four bytes: 5 pixels of 3 bytes take 15 and get a stride of
    // 16.
    const int stride = (width * bytesPerPixel(raster) + 3) & ~3;
    // Allocating again for the same raster reuses its entry and replaces the contents, so pixel
    // pointers taken earlier must be dropped.
    std::vector<std::uint8_t>& buffer = buffers_[&raster];
    buffer.assign(static_cast<std::size_t>(stride) * height, 0);
    raster.width = width;
    raster.height = height;
    raster.stride = stride;
    raster.pixels = buffer.empty() ? nullptr : buffer.data();
    raster.flags |= QD_RASTER_DEVICE_MANAGED;
    return true;
}

// The raster itself is not changed, so its pixel pointer must not be used afterwards. Releasing a
// raster without a buffer does nothing.
void RasterStore::release(const QdRaster* raster) { buffers_.erase(raster); }

}  // namespace qddl
