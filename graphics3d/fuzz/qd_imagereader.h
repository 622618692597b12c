// The shared body of the image-reader fuzz targets: the library's bounded
// reader over the input, decoded as stored and fitted to a 16 x 16 texture
// size, each raster's rows checked to be its own and destroyed. Whatever
// size a header claims is the library's to refuse or bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QD_FUZZ_ADDRESS_CHECKS 1
#endif
#endif
#ifdef QD_FUZZ_ADDRESS_CHECKS
#include <sanitizer/allocator_interface.h>
#endif

#include "images/imagereaders.h"
#include "nativedevice.h"
#include "qdlib.h"

// Whether `bytes` bytes from `first` lie in one block of the allocator: the
// block's bounds, not a loop over the bytes (an image may claim millions).
inline bool withinOneBlock(const std::uint8_t* first, std::size_t bytes)
{
#ifdef QD_FUZZ_ADDRESS_CHECKS
    const void* begin = __sanitizer_get_allocated_begin(first);
    if (!begin)
        return false;
    const auto* end = static_cast<const std::uint8_t*>(begin) + __sanitizer_get_allocated_size(begin);
    return bytes <= static_cast<std::size_t>(end - first);
#else
    // Without the allocator's bounds (a replay built by another compiler),
    // the first and last byte are read where a sanitizer checks them.
    volatile std::uint8_t ends = static_cast<std::uint8_t>(first[0] + first[bytes - 1]);
    (void)ends;
    return true;
#endif
}

inline void fuzzImageReader(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = [] {
        qddl::registerNativeRecorder();
        QdInitialize(nullptr);
        return QdOpenDisplayDevice("QDDLRecord", "depth=24;texture=16,16") != nullptr;
    }();
    if (!ready)
        return;
    for (const int flags : {0, static_cast<int>(QD_READ_FIT)}) {
        QdMemoryImageSource source(data, size);
        QdRaster* raster = _qdDecodeImage(source, flags);
        if (raster) {
            // Every byte of every row is the raster's own.
            const std::size_t rowBytes = static_cast<std::size_t>(raster->width) * (raster->bitsPerPixel / 8);
            const std::size_t span = static_cast<std::size_t>(raster->height - 1) * raster->stride + rowBytes;
            if (raster->height < 1 || rowBytes > static_cast<std::size_t>(raster->stride) ||
                !withinOneBlock(raster->pixels, span))
                __builtin_trap();
            QdDestroyRaster(raster);
        }
        QdGetError();
    }
}
