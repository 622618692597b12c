// Rasters: one record per raster, its pixels made by the device (which may
// keep them itself behind lock and unlock), duplication, user rasters and
// rasters made from device bitmaps.
#include "raster.h"

#include <cstring>

#include "base/errorstate.h"
#include "base/freelist.h"
#include "base/globals.h"
#include "pipeline/renderguard.h"
#include "qdlib.h"
#include "textures/textures.h"

namespace {

// Creates, fills, copies and frees raster records drawn from one shared free list, which
// _qdInitializeRasterModule has to create first. Records start in newRecord, where the device's
// hook completes them. The flags then decide who owns the pixels: the device, the caller of a user
// raster, or the library's allocator. QdDestroyRaster refuses rasters still owned by a texture or
// camera and may defer the rest, while _qdFreeRaster does the actual release. Code that touches
// pixels brackets the access with lock and unlock, which do nothing for rasters the device does
// not manage.
QdFreeList* rasterList = nullptr;

// Room for 256 entries of three bytes, enough for an 8-bit index.
constexpr int kPaletteBytes = 768;
constexpr std::uint32_t kBitmapFlagLimit = 0x20;
constexpr std::uint32_t kDitherAuto = 0x01, kDitherAlways = 0x02, kFit = 0x04, kKeepIndices = 0x08, kGamma = 0x10;


bool deviceManaged(const QdRaster* r) { return r->flags & QD_RASTER_DEVICE_MANAGED; }

// Succeeds at once when the device does not manage the raster or has no lock hook; a refusal by
// the hook sets the bad-argument error.
bool lock(QdRaster* r)
{
    return !deviceManaged(r) || !_qdDevice().lockRaster || _qdDevice().lockRaster(r) ||
           (_qdSetError(QD_ERR_BAD_ARGUMENT), false);
}

bool unlock(QdRaster* r)
{
    return !deviceManaged(r) || !_qdDevice().unlockRaster || _qdDevice().unlockRaster(r) ||
           (_qdSetError(QD_ERR_BAD_ARGUMENT), false);
}

QdRaster* newRecord(int width, int height, int depth)
{
    auto* r = _qdAllocFrom<QdRaster>(rasterList);
    if (!r)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    std::memset(r, 0, sizeof *r);
    // Size and depth are set before the hook runs, so the device can read them from the record.
    r->width = width;
    r->height = height;
    r->depth = depth;
    if (!_qdDevice().createRaster || !_qdDevice().createRaster(r)) {
        // The record goes straight back to the list, without the destroy hook, because the device
        // never accepted it. No error is set here.
        _qdReturnToFreeList(rasterList, r);
        return nullptr;
    }
    return r;
}

// The raster gets its own copy, or a zeroed palette when `from` is NULL. An earlier palette is not
// freed here.
bool setPalette(QdRaster* r, const std::uint8_t* from)
{
    auto* palette = static_cast<std::uint8_t*>(_qdAllocateCleared(kPaletteBytes, 1));
    if (!palette)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), false;
    if (from)
        std::memcpy(palette, from, kPaletteBytes);
    r->palette = palette;
    r->paletteSize = kPaletteBytes;
    return true;
}

void freePalette(QdRaster* r)
{
    // A zero size marks a borrowed palette, as QdDuplicateRaster may leave; its pointer is dropped
    // but not freed.
    if (r->paletteSize)
        _qdFree(r->palette);
    r->palette = nullptr;
    r->paletteSize = 0;
}

}  // namespace

void _qdCopyRasterRows(QdRaster* to, const std::uint8_t* from, std::int32_t fromStride, std::int32_t height)
{
    if (!from || !to->pixels)
        return;
    // The smaller stride and height win, so neither buffer is overrun: strides 16 and 12 copy 12
    // bytes per row. Target bytes beyond that keep their contents.
    const std::int32_t rowBytes = to->stride < fromStride ? to->stride : fromStride;
    const std::int32_t rows = to->height < height ? to->height : height;
    for (std::int32_t y = 0; y < rows; ++y)
        std::memcpy(to->pixels + static_cast<std::ptrdiff_t>(y) * to->stride,
                    from + static_cast<std::ptrdiff_t>(y) * fromStride, static_cast<std::size_t>(rowBytes));
}

QdRaster* _qdDeviceConvertRaster(QdRaster* from, QdRaster* to, int mode)
{
    const QdDevice& d = _qdDevice();
    return d.convertRaster ? d.convertRaster(from, to, mode) : nullptr;
}

QdRaster* _qdConvertToDeviceDepth(QdRaster* from, int mode)
{
    // The target starts empty at the device's depth and is handed to the convert hook. If that
    // yields nothing the target is destroyed; `from` stays with the caller either way.
    QdRaster* to = newRecord(0, 0, _qdDevice().depth);
    if (!to)
        return nullptr;
    QdRaster* done = _qdDeviceConvertRaster(from, to, mode);
    if (!done)
        QdDestroyRaster(to);
    return done;
}

QdRaster* _qdCreateRasterOfDepth(int width, int height, int depth) { return newRecord(width, height, depth); }

QdRaster* _qdCreateRawRaster()
{
    // Depth 0 tells _qdExpandPixelRow that the format is still open, and the zeroed palette is
    // there for a reader to fill.
    QdRaster* r = newRecord(0, 0, 0);
    if (r && !setPalette(r, nullptr)) {
        QdDestroyRaster(r);
        return nullptr;
    }
    return r;
}

bool _qdGiveRasterLibraryPixels(QdRaster* r, int width, int height, int stride)
{
    if (width < 0 || height < 0 || stride < 0)
        return false;
    const std::size_t bytes = static_cast<std::size_t>(height) * static_cast<std::size_t>(stride);
    // Allocated before the device's storage is released, so a failure leaves the record as it was.
    // An empty raster still gets one byte, because QdRowStore takes non-null pixels as the sign
    // that it has started.
    auto* pixels = static_cast<std::uint8_t*>(_qdAllocateCleared(bytes ? bytes : 1, 1));
    if (!pixels)
        return false;
    // Whatever the device keeps for the empty record goes back to it first.
    if (deviceManaged(r) && _qdDevice().destroyRaster)
        _qdDevice().destroyRaster(r);
    // With the flag cleared, lock and unlock skip the device and _qdFreeRaster returns the pixels
    // to the library's allocator.
    r->flags &= ~static_cast<std::uint32_t>(QD_RASTER_DEVICE_MANAGED);
    r->pixels = pixels;
    r->width = width;
    r->height = height;
    r->stride = stride;
    return true;
}

QdRaster* _qdCreateLibraryRaster(const QdRasterInfo& format, int depth, int width, int height, int stride)
{
    QdRaster* r = newRecord(0, 0, 0);
    if (!r)
        return nullptr;
    // Overwrites the leading fields of the record, which QdRasterInfo mirrors, so depth and pixels
    // are set afterwards.
    std::memcpy(r, &format, sizeof format);
    r->depth = depth;
    if (!_qdGiveRasterLibraryPixels(r, width, height, stride)) {
        QdDestroyRaster(r);
        return nullptr;
    }
    return r;
}

void _qdFreeRasterPalette(QdRaster* r) { freePalette(r); }

bool _qdLockRaster(QdRaster* r) { return lock(r); }
bool _qdUnlockRaster(QdRaster* r) { return unlock(r); }

bool _qdInitializeRasterModule()
{
    rasterList = _qdCreateFreeListOf<QdRaster>("rasterlist");
    return rasterList != nullptr;
}

void _qdReleaseRasterModule()
{
    _qdDestroyFreeList(rasterList);
    rasterList = nullptr;
}

void _qdFreeRaster(QdRaster* r)
{
    freePalette(r);
    // The device's storage is never the library's to free, even once the
    // device that made it is gone.
    if (deviceManaged(r)) {
        if (_qdDevice().destroyRaster)
            _qdDevice().destroyRaster(r);
    } else if (!(r->flags & QD_RASTER_USER) && r->pixels) {
        _qdFree(r->pixels);
    }
    // Has to come before the record returns to the list, where a later raster could reuse the same
    // address.
    _qdForgetDestruction(r);
    _qdReturnToFreeList(rasterList, r);
}

namespace {

// A camera's own image raster and its z raster go with the camera.
bool ownedByCamera(const QdRaster* r)
{
    for (const QdCamera* c = _qdGlobals.cameras; c; c = c->next)
        if ((c->ownsRaster && c->raster == r) || c->zRaster == r)
            return true;
    return false;
}

}  // namespace

extern "C" {

QdRaster* QDAPI QdCreateRaster(int width, int height) { return newRecord(width, height, _qdDevice().depth); }

QdRaster* QDAPI QdCreateUserRaster(int width, int height, int stride, void* pixels)
{
    // Created empty, with the size filled in afterwards, so the device is not asked for pixels of
    // that size. The pixels remain the caller's and _qdFreeRaster leaves them alone.
    QdRaster* r = newRecord(0, 0, _qdDevice().depth);
    if (!r)
        return nullptr;
    r->width = width;
    r->height = height;
    r->stride = stride;
    r->pixels = static_cast<std::uint8_t*>(pixels);
    r->flags |= QD_RASTER_USER | QD_RASTER_USER_PARAMETERS;
    return r;
}

int QDAPI QdSetUserRasterParameters(QdRaster* r, int stride, void* pixels)
{
    if (!_qdCheckArgument(r))
        return 0;
    if (!(r->flags & QD_RASTER_USER))
        return _qdSetError(QD_ERR_NOT_USER_RASTER), 0;
    // Once a texture owns the raster its pixels may be replaced but its stride may not change.
    if (r->owner && stride != r->stride)
        return _qdSetError(QD_ERR_STRIDE_CHANGE), 0;
    r->stride = stride;
    r->pixels = static_cast<std::uint8_t*>(pixels);
    r->flags |= QD_RASTER_USER_PARAMETERS;
    _qdReselectTextureFrame(r->owner);
    return 1;
}

int QDAPI QdDestroyRaster(QdRaster* r)
{
    if (!_qdCheckArgument(r))
        return 0;
    if (r->owner || ownedByCamera(r))
        return _qdSetError(QD_ERR_RASTER_OWNED), 0;
    // Any answer other than `now` leaves the record untouched here; `later` counts as success and
    // returns 1.
    if (const QdDestruction d = _qdDeferDestruction(QdDeferred::raster, r); d != QdDestruction::now)
        return d == QdDestruction::later;
    _qdFreeRaster(r);
    return 1;
}

QdRaster* QDAPI QdDuplicateRaster(QdRaster* source)
{
    if (!_qdCheckArgument(source))
        return nullptr;
    QdRaster* copy = newRecord(source->width, source->height, source->depth);
    if (!copy)
        return nullptr;
    // An owned palette is copied so that each raster frees its own; a borrowed one is shared by
    // pointer.
    if (source->paletteSize) {
        if (!setPalette(copy, source->palette)) {
            QdDestroyRaster(copy);
            return nullptr;
        }
    } else {
        copy->palette = source->palette;
    }
    copy->userData = source->userData;
    copy->deviceData = 0;
    // Both rasters stay locked during the copy, and a failed second lock releases the first before
    // the copy is destroyed.
    if (!lock(source)) {
        QdDestroyRaster(copy);
        return nullptr;
    }
    if (!lock(copy)) {
        unlock(source);
        QdDestroyRaster(copy);
        return nullptr;
    }
    _qdCopyRasterRows(copy, source->pixels, source->stride, source->height);
    copy->flags |= QD_RASTER_ACCESSED;
    unlock(copy);
    unlock(source);
    return copy;
}

void* QDAPI QdGetRasterPixels(QdRaster* r)
{
    // The lock comes before the pointer is read, since the device may supply the pixels only then.
    // It is held until QdReleaseRasterPixels.
    if (!_qdCheckArgument(r) || !lock(r))
        return nullptr;
    r->flags |= QD_RASTER_ACCESSED;
    return r->pixels;
}

QdRaster* QDAPI QdReleaseRasterPixels(QdRaster* r)
{
    if (!_qdCheckArgument(r) || !unlock(r))
        return nullptr;
    return r;
}

int QDAPI QdGetRasterWidth(const QdRaster* r) { return _qdCheckArgument(r) ? r->width : -1; }
int QDAPI QdGetRasterHeight(const QdRaster* r) { return _qdCheckArgument(r) ? r->height : -1; }
int QDAPI QdGetRasterDepth(const QdRaster* r) { return _qdCheckArgument(r) ? r->depth : -1; }
int QDAPI QdGetRasterStride(const QdRaster* r) { return _qdCheckArgument(r) ? r->stride : -1; }
QdRaster* QDAPI QdSetRasterData(QdRaster* r, intptr_t data)
{
    if (!_qdCheckArgument(r))
        return nullptr;
    r->userData = data;
    return r;
}
// A result of 0 can mean a refused argument as well as stored data of 0.
intptr_t QDAPI QdGetRasterData(const QdRaster* r) { return _qdCheckArgument(r) ? r->userData : 0; }

QdRaster* QDAPI QdGetRasterInfo(QdRaster* r, QdRasterInfo* out)
{
    if (!_qdCheckArgument(r) || !_qdCheckArgument(out))
        return nullptr;
    static_assert(sizeof(QdRasterInfo) == 6 * sizeof(std::int32_t));
    // Relies on the record beginning with the same six 32-bit fields in the same order; the
    // assertion checks only the size of QdRasterInfo.
    std::memcpy(out, r, sizeof *out);
    return r;
}

QdRaster* QDAPI QdBitmapRaster(void* bitmap, int flags)
{
    const auto f = static_cast<std::uint32_t>(flags);
    // The two dither flags exclude each other. Negative flags turn into large unsigned values and
    // are refused by the limit too.
    if (((f & kDitherAuto) && (f & kDitherAlways)) || f >= kBitmapFlagLimit)
        return _qdSetError(QD_ERR_BAD_READ_FLAGS), nullptr;
    QdRaster* r = newRecord(0, 0, 0);
    if (!r)
        return nullptr;
    if (!setPalette(r, nullptr)) {
        QdDestroyRaster(r);
        return nullptr;
    }
    const int fit = (f & kFit) ? 1 : 0;
    const std::int32_t size = _qdDevice().rasterFromBitmap ? _qdDevice().rasterFromBitmap(bitmap, fit, r) : 0;
    if (size == 0 || r->depth == 0) {
        QdDestroyRaster(r);
        return nullptr;
    }
    // Indices are returned unconverted, without their palette. Gamma rules this out, as it needs
    // the conversion below.
    if (r->bitsPerPixel == 8 && (f & kKeepIndices) && !(f & kGamma)) {
        freePalette(r);
        return r;
    }
    const QdDevice& d = _qdDevice();
    // The zero test guards the modulo. A strip whose height is a multiple of the texture height is
    // not oversized: with 256 x 256 textures, 256 x 1024 passes and 256 x 300 does not.
    const bool oversized = r->width > d.textureWidth ||
                           (r->height > d.textureHeight && d.textureHeight && r->height % d.textureHeight != 0);
    // Gamma contributes 2 and dithering 1, so flags 0x11 on a 24-bit bitmap give mode 3.
    int mode = (f & kGamma) ? 2 : 0;
    if ((f & kDitherAlways) || ((f & kDitherAuto) && (r->bitsPerPixel == 24 || ((f & kFit) && oversized))))
        mode += 1;
    QdRaster* result = _qdConvertToDeviceDepth(r, mode);
    // The intermediate raster goes whether or not the conversion worked; on failure the result is
    // NULL.
    QdDestroyRaster(r);
    return result;
}

}  // extern "C"
