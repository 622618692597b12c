// Reading rasters from image files: decode into a raw raster, then keep its
// indices, or convert it through the device (as a mask, or with dithering and
// gamma correction) and build its packed mipmaps when asked.
#include "rasterread.h"

#include "base/errorstate.h"
#include "base/globals.h"
#include "imagereaders.h"
#include "rasters/mipmaps.h"
#include "rasters/raster.h"

namespace {

// Reads an image file into a raw raster and makes of it what the device can use. The flags choose
// between a mask conversion, keeping the palette indices, and a colour conversion whose mode comes
// from the gamma and dither flags. The raw raster is either the result itself or is destroyed
// after conversion, so mipmaps have to be built from it before that. QdReadRaster settles the
// flags first and checks the depth of the result last.
constexpr int kMaskReadFlags = QD_READ_FIT | QD_READ_KEEP_INDICES;
constexpr int kMaskConvertMode = 4;
// QdReadRaster refuses these together with kept indices. The mask read does combine fitting with
// kept indices, but it does not pass through that check.
constexpr int kMatchingBits = QD_READ_DITHER_AUTO | QD_READ_DITHER_ALWAYS | QD_READ_FIT | QD_READ_GAMMA;

// The device leaves item 7 indices free after item 6: image index 255 goes
// to item 6, every other index v to v + item 7 + 1.
void moveIntoFreeRange(QdRaster* raw)
{
    std::int32_t freeIndex = 0, freeCount = 0;
    QdGetDeviceInfo(QD_INFO_FREE_PALETTE_INDEX, &freeIndex, sizeof freeIndex);
    QdGetDeviceInfo(QD_INFO_FREE_PALETTE_COUNT, &freeCount, sizeof freeCount);
    const std::size_t bytes = static_cast<std::size_t>(raw->stride) * static_cast<std::size_t>(raw->height);
    for (std::size_t i = 0; i < bytes; ++i) {
        const std::uint8_t v = raw->pixels[i];
        // The cast keeps the low eight bits: with a free count of 9, index 5 becomes 15 and 250
        // becomes 4.
        raw->pixels[i] = static_cast<std::uint8_t>(v == 255 ? freeIndex : v + freeCount + 1);
    }
}

// The height must be at least the width: for a texture width of 128, 128 by 128 passes and 128 by
// 64 does not. A second width of zero is ignored.
bool mipmapShaped(const QdRaster* r)
{
    const QdDevice& d = _qdDevice();
    return (r->width == d.textureWidth && r->height >= d.textureWidth) ||
           (d.textureWidth2 && r->width == d.textureWidth2 && r->height >= d.textureWidth2);
}

}  // namespace

QdRaster* _qdReadConvertedRaster(const char* fileName, int flags, bool mask)
{
    QdRaster* raw = _qdReadImageFile(fileName, flags);
    if (!raw)
        return nullptr;
    if (mask) {
        QdRaster* result = _qdConvertToDeviceDepth(raw, kMaskConvertMode);
        QdDestroyRaster(raw);
        return result;
    }
    // Gamma correction changes colours, not indices, so it sends the image through the conversion
    // below even when indices were to be kept.
    if ((flags & QD_READ_KEEP_INDICES) && !(flags & QD_READ_GAMMA)) {
        _qdFreeRasterPalette(raw);
        if ((flags & QD_READ_OWN_PALETTE) && raw->bitsPerPixel == 8)
            moveIntoFreeRange(raw);
        return raw;
    }
    // Gamma contributes 2 and dithering 1, so 3 means both. Automatic dithering applies only to
    // 24-bit images.
    int mode = (flags & QD_READ_GAMMA) ? 2 : 0;
    if ((flags & QD_READ_DITHER_ALWAYS) || ((flags & QD_READ_DITHER_AUTO) && raw->bitsPerPixel == 24))
        mode += 1;
    QdRaster* converted = _qdConvertToDeviceDepth(raw, mode);
    if (converted) {
        converted->userData = 0;
        // The shape is judged on the converted raster, but the mipmaps are made from the raw one
        // with the same mode.
        if ((flags & QD_READ_MIPMAPS) && mipmapShaped(converted))
            converted->userData = reinterpret_cast<intptr_t>(_qdBuildMipmaps(raw, mode, nullptr));
    }
    QdDestroyRaster(raw);
    return converted;
}

extern "C" {

QdRaster* QDAPI QdReadRaster(const char* fileName, int flags)
{
    if (flags < 0 || flags >= 0x80)
        return _qdSetError(QD_ERR_BAD_READ_FLAGS), nullptr;
    // Done before the conflict check, so an own palette combined with dithering is refused as
    // well.
    if ((flags & QD_READ_OWN_PALETTE) && !(flags & QD_READ_KEEP_INDICES))
        flags |= QD_READ_KEEP_INDICES;
    if ((flags & QD_READ_KEEP_INDICES) && (flags & kMatchingBits))
        return _qdSetError(QD_ERR_BAD_READ_FLAGS), nullptr;
    // Cleared only after the check, so a conflicting combination is an error at every device
    // depth.
    if (_qdDevice().depth != 8)
        flags &= ~(QD_READ_KEEP_INDICES | QD_READ_OWN_PALETTE);
    QdRaster* r = _qdReadConvertedRaster(fileName, flags, false);
    if (r && r->depth != _qdDevice().depth) {
        // The mipmaps are reachable only through userData, so they go before the raster that holds
        // it.
        if (r->userData)
            QdDestroyRaster(reinterpret_cast<QdRaster*>(r->userData));
        QdDestroyRaster(r);
        return _qdSetError(QD_ERR_DEPTH_MISMATCH), nullptr;
    }
    return r;
}

QdRaster* QDAPI QdReadMaskRaster(const char* fileName) { return _qdReadConvertedRaster(fileName, kMaskReadFlags, true); }

}  // extern "C"
