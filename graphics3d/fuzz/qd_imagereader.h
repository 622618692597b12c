// The shared body of the image-reader fuzz targets: the library's bounded
// reader over the input, decoded as stored and fitted to a 64 x 64 texture
// size, each raster read back whole and destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "images/imagereaders.h"
#include "nativedevice.h"
#include "qdlib.h"

// The pixel count an input's header claims (BMP or Sun raster), so that the
// fuzzer spends its time on the decoders rather than on zeroing rasters of
// millions of pixels; the limits themselves are tested elsewhere.
inline std::int64_t claimedPixels(const std::uint8_t* data, std::size_t size)
{
    if (size >= 26 && data[0] == 'B' && data[1] == 'M') {
        if (_qdLittle32(data + 14) == 12)
            return std::int64_t{_qdLittle16(data + 18)} * _qdLittle16(data + 20);
        return std::int64_t{static_cast<std::int32_t>(_qdLittle32(data + 18))} *
               static_cast<std::int32_t>(_qdLittle32(data + 22));
    }
    if (size >= 12)
        return std::int64_t{_qdBig32(data + 4)} * _qdBig32(data + 8);
    return 0;
}

inline void fuzzImageReader(const std::uint8_t* data, std::size_t size)
{
    constexpr std::int64_t kMostPixels = 1 << 18;
    if (claimedPixels(data, size) > kMostPixels || claimedPixels(data, size) < -kMostPixels)
        return;
    static const bool ready = [] {
        qddl::registerNativeRecorder();
        QdInitialize(nullptr);
        return QdOpenDisplayDevice("QDDLRecord", "depth=24;texture=64,64") != nullptr;
    }();
    if (!ready)
        return;
    for (const int flags : {0, static_cast<int>(QD_READ_FIT)}) {
        QdMemoryImageSource source(data, size);
        QdRaster* raster = _qdDecodeImage(source, flags);
        if (raster) {
            // Every byte of every row is the raster's own.
            volatile std::uint8_t sum = 0;
            const std::size_t rowBytes = static_cast<std::size_t>(raster->width) * (raster->bitsPerPixel / 8);
            for (int y = 0; y < raster->height; ++y)
                for (std::size_t x = 0; x < rowBytes; ++x)
                    sum = sum + raster->pixels[static_cast<std::ptrdiff_t>(y) * raster->stride + x];
            QdDestroyRaster(raster);
        }
        QdGetError();
    }
}
