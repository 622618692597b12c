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

inline void fuzzImageReader(const std::uint8_t* data, std::size_t size)
{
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
