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

// Whether an input's header (BMP or Sun raster) claims more pixels than the
// fuzzer spends its time on: zeroing rasters of millions of pixels teaches it
// nothing about the decoders, and the limits themselves are tested elsewhere.
inline bool claimsManyPixels(const std::uint8_t* data, std::size_t size)
{
    constexpr std::uint64_t kMostPixels = 1 << 18;
    std::uint64_t width = 0, height = 0;
    if (size >= 26 && data[0] == 'B' && data[1] == 'M') {
        const bool os2 = _qdLittle32(data + 14) == 12;
        const auto w = static_cast<std::int32_t>(os2 ? _qdLittle16(data + 18) : _qdLittle32(data + 18));
        const auto h = static_cast<std::int32_t>(os2 ? _qdLittle16(data + 20) : _qdLittle32(data + 22));
        width = static_cast<std::uint64_t>(w < 0 ? -std::int64_t{w} : w);
        height = static_cast<std::uint64_t>(h < 0 ? -std::int64_t{h} : h);
    } else if (size >= 12) {
        width = _qdBig32(data + 4);
        height = _qdBig32(data + 8);
    }
    return width > kMostPixels || height > kMostPixels || width * height > kMostPixels;
}

inline void fuzzImageReader(const std::uint8_t* data, std::size_t size)
{
    if (claimsManyPixels(data, size))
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
