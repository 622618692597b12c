// Textures: a raster of one of the device's texture widths holding square
// frames stacked vertically, an optional packed mipmap raster, the current
// frame's pointers into both, and masks.
#include <cstring>

#include "base/errorstate.h"
#include "base/freelist.h"
#include "base/globals.h"
#include "base/iteration.h"
#include "dictionaries/texturedict.h"
#include "images/rasterread.h"
#include "materials/material.h"
#include "pipeline/renderguard.h"
#include "qdlib.h"
#include "rasters/mipmaps.h"
#include "rasters/raster.h"
#include "textures.h"

#if defined(_WIN32) && !defined(_WIN64)
// Makes, changes and destroys texture records and keeps their frame pointers in step with the
// rasters they own. Reading a file gives a loose raster with its mipmaps hanging from userData;
// QdReadTexture separates the two and hands each to a setter, which checks it, takes ownership and
// selects frame 0. A raster points back to its texture through owner, which stops a second texture
// from taking it. Attaching a raster is preceded by _qdKeepRoomForDestruction, and
// _qdDetachTextureRaster gives that room back. _qdInitTextureRecords has to run before a texture
// can be made.
static_assert(sizeof(QdTexture) == 36);
#endif

namespace {

QdFreeList* textureList = nullptr;

bool hasMipmapCapability()
{
    const QdDeviceInfo* info = _qdDevice().info;
    return info && (info->capabilityFlags & QD_DEVICE_MIPMAPS);
}

// textureWidth2 is 0 on a device with a single texture width, so it is compared only when set; the
// test for a positive width keeps 0 from matching an unset size.
bool acceptedWidth(int width)
{
    const QdDevice& d = _qdDevice();
    return width > 0 && (width == d.textureWidth || (d.textureWidth2 && width == d.textureWidth2));
}

// Must run after a change of frame, raster or mipmap raster. Frames are square, so with w = 64
// frame 2 starts at row 128 of the raster. Its packed mipmaps take 32 + 16 = 48 rows a frame, so
// there it starts at row 96. The cast widens the product before it can overflow an int.
void setFramePointers(QdTexture* t)
{
    const int w = t->raster ? t->raster->width : 0;
    t->framePixels = t->raster ? t->raster->pixels + static_cast<std::ptrdiff_t>(t->frame) * w * t->raster->stride
                               : nullptr;
    t->mipmapFramePixels =
        t->mipmapRaster ? t->mipmapRaster->pixels + static_cast<std::ptrdiff_t>(t->frame) * (w / 2 + w / 4) *
                                                        t->mipmapRaster->stride
                        : nullptr;
}

// Detaches and destroys the raster in the slot; an empty slot counts as success. clean is only
// ever lowered, so one flag can gather the result of several calls.
void releaseRaster(QdRaster*& slot, bool& clean)
{
    if (!slot)
        return;
    // Detaching empties the slot, so the pointer is kept aside for the destroy call.
    QdRaster* r = slot;
    _qdDetachTextureRaster(slot);
    if (!QdDestroyRaster(r))
        clean = false;
}

void attach(QdTexture* t, QdRaster* r)
{
    r->owner = t;
    r->flags |= QD_RASTER_ACCESSED;
}

// For a raster that no texture has taken yet: the mipmaps in its userData have no other holder and
// must go with it.
void destroyLoose(QdRaster* raster)
{
    if (!raster)
        return;
    if (auto* mipmaps = reinterpret_cast<QdRaster*>(raster->userData)) {
        raster->userData = 0;
        QdDestroyRaster(mipmaps);
    }
    QdDestroyRaster(raster);
}

}  // namespace

bool _qdInitTextureRecords()
{
    textureList = _qdCreateFreeListOf<QdTexture>("texturelist");
    return textureList != nullptr;
}

// Only forgets the list. _qdDestroyFreeList does nothing, and the blocks stay allocated until
// _qdReleaseAllFreeLists.
void _qdReleaseTextureRecords()
{
    _qdDestroyFreeList(textureList);
    textureList = nullptr;
}

QdTexture* _qdCreateEmptyTexture()
{
    auto* t = _qdAllocFrom<QdTexture>(textureList);
    if (!t)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    // A recycled record still holds old bytes and the free chain's link, so everything is cleared
    // before the one default that is not zero.
    std::memset(t, 0, sizeof *t);
    t->frameStep = 1;
    return t;
}

QdRaster* _qdReadTextureRaster(const char* fileName)
{
    if (!_qdCheckArgument(fileName))
        return nullptr;
    QdRaster* r = QdReadRaster(fileName, _qdTextureReadFlags());
    if (!r)
        return nullptr;
    const QdDevice& d = _qdDevice();
    int error = 0;
    // Width first, since it decides which of the two device heights is the minimum. A taller
    // raster passes, as it may hold more frames.
    if (!acceptedWidth(r->width))
        error = QD_ERR_BAD_TEXTURE_WIDTH;
    else if (r->height < (r->width == d.textureWidth ? d.textureHeight : d.textureHeight2))
        error = QD_ERR_BAD_TEXTURE_HEIGHT;
    if (error) {
        destroyLoose(r);
        return _qdSetError(error), nullptr;
    }
    return r;
}

// The frame pointers are not touched here and still point into the detached raster, so the caller
// must recompute them or drop the record.
void _qdDetachTextureRaster(QdRaster*& slot)
{
    if (!slot)
        return;
    slot->owner = nullptr;
    _qdGiveBackRoomForDestruction();
    slot = nullptr;
}

void _qdReselectTextureFrame(QdTexture* t)
{
    if (t && t->raster)
        setFramePointers(t);
}

extern "C" {

QdTexture* QDAPI QdCreateTexture(QdRaster* raster)
{
    QdTexture* t = _qdCreateEmptyTexture();
    // A refused raster was never attached, so destroying the texture leaves it with the caller. A
    // null raster is refused too.
    if (t && !QdSetTextureRaster(t, raster)) {
        QdDestroyTexture(t);
        return nullptr;
    }
    return t;
}

QdTexture* QDAPI QdReadTexture(const char* fileName)
{
    QdRaster* raster = _qdReadTextureRaster(fileName);
    if (!raster)
        return nullptr;
    // The mipmaps are taken out of userData before the raster is attached; from here on they have
    // to be destroyed separately on failure.
    auto* mipmaps = reinterpret_cast<QdRaster*>(raster->userData);
    raster->userData = 0;
    QdTexture* t = _qdCreateEmptyTexture();
    if (!t || !QdSetTextureRaster(t, raster)) {
        if (t)
            QdDestroyTexture(t);
        QdDestroyRaster(raster);
        if (mipmaps)
            QdDestroyRaster(mipmaps);
        return nullptr;
    }
    // The texture owns the raster by now, so destroying the texture covers it and only the mipmaps
    // are still loose. On a device without mipmaps a file that carries them fails to load here.
    if (mipmaps && !QdSetTextureMipmapRaster(t, mipmaps)) {
        QdDestroyRaster(mipmaps);
        QdDestroyTexture(t);
        return nullptr;
    }
    return t;
}

// Destruction goes through to the end even when a step fails; 0 then reports the failure, but the
// record is gone either way.
int QDAPI QdDestroyTexture(QdTexture* t)
{
    if (!_qdCheckArgument(t))
        return 0;
    bool clean = true;
    if (t->dictionary && !_qdRemoveTextureFromItsDict(t))
        clean = false;
    t->dictionary = nullptr;
    _qdForgetTexture(t);
    releaseRaster(t->raster, clean);
    releaseRaster(t->mipmapRaster, clean);
    _qdStrikeFromWalks(QdWalked::texture, t);
    // Comes last because the free list writes its link into the record.
    _qdReturnToFreeList(textureList, t);
    return clean ? 1 : 0;
}

QdTexture* QDAPI QdSetTextureRaster(QdTexture* t, QdRaster* r)
{
    if (!_qdCheckArgument(t) || !_qdCheckArgument(r))
        return nullptr;
    // A raster the texture already owns changes nothing, not even the current frame.
    if (r->owner == t)
        return t;
    if (r->owner)
        return _qdSetError(QD_ERR_RASTER_OWNED), nullptr;
    if (!acceptedWidth(r->width))
        return _qdSetError(QD_ERR_BAD_TEXTURE_WIDTH), nullptr;
    // Whole frames only: a raster 64 wide and 200 high has 3, and its last 8 rows are unused. With
    // mipmaps attached the count must stay the same, as they are packed per frame.
    const int frames = r->height / r->width;
    if (frames < 1 || (t->mipmapRaster && frames != t->frameCount))
        return _qdSetError(QD_ERR_BAD_TEXTURE_HEIGHT), nullptr;
    if (r->depth != _qdDevice().depth)
        return _qdSetError(QD_ERR_BAD_TEXTURE_DEPTH), nullptr;
    // A replacement keeps the old width, so attached mipmaps remain half as wide as the raster.
    if (t->raster && r->width != t->raster->width)
        return _qdSetError(QD_ERR_BAD_TEXTURE_WIDTH), nullptr;
    if (!t->raster && t->mipmapRaster && r->width != 2 * t->mipmapRaster->width)
        return _qdSetError(QD_ERR_BAD_TEXTURE_WIDTH), nullptr;
    // The last step that can refuse, placed before the old raster is released, so a failed call
    // leaves the texture as it was.
    if (!_qdKeepRoomForDestruction())
        return nullptr;
    bool clean = true;
    releaseRaster(t->raster, clean);
    attach(t, r);
    t->raster = r;
    t->frame = 0;
    t->frameCount = frames;
    setFramePointers(t);
    return t;
}

// A null m removes the mipmaps, though this also needs a device that supports them. The current
// frame goes back to 0 in both cases.
QdTexture* QDAPI QdSetTextureMipmapRaster(QdTexture* t, QdRaster* m)
{
    if (!hasMipmapCapability())
        return _qdSetError(QD_ERR_NO_MIPMAPS), nullptr;
    if (!_qdCheckArgument(t))
        return nullptr;
    if (m) {
        if (m->owner == t)
            return t;
        if (m->owner)
            return _qdSetError(QD_ERR_RASTER_OWNED), nullptr;
        const QdDevice& d = _qdDevice();
        const bool halfOfRaster = !t->raster || 2 * m->width == t->raster->width;
        const bool halfOfDevice = 2 * m->width == d.textureWidth || (d.textureWidth2 && 2 * m->width == d.textureWidth2);
        if (m->width <= 0 || !halfOfRaster || !halfOfDevice)
            return _qdSetError(QD_ERR_BAD_TEXTURE_WIDTH), nullptr;
        // Half-size and quarter-size levels stacked: a width of 32 gives 32 + 16 = 48 rows a
        // frame, the same figure setFramePointers steps by.
        const int frameRows = m->width + m->width / 2;
        if (m->height / frameRows != t->frameCount)
            return _qdSetError(QD_ERR_BAD_TEXTURE_HEIGHT), nullptr;
        if (m->depth != d.depth)
            return _qdSetError(QD_ERR_BAD_TEXTURE_DEPTH), nullptr;
        if (!_qdKeepRoomForDestruction())
            return nullptr;
    }
    bool clean = true;
    releaseRaster(t->mipmapRaster, clean);
    if (m)
        attach(t, m);
    t->mipmapRaster = m;
    t->frame = 0;
    setFramePointers(t);
    return t;
}

QdRaster* QDAPI QdGetTextureRaster(const QdTexture* t) { return _qdCheckArgument(t) ? t->raster : nullptr; }
QdRaster* QDAPI QdGetTextureMipmapRaster(const QdTexture* t) { return _qdCheckArgument(t) ? t->mipmapRaster : nullptr; }

QdTexture* QDAPI QdSetTextureFrame(QdTexture* t, int frame)
{
    if (!_qdCheckArgument(t))
        return nullptr;
    if (!t->raster)
        return _qdSetError(QD_ERR_TEXTURE_WITHOUT_RASTER), nullptr;
    if (frame < 0 || frame >= t->frameCount)
        return _qdSetError(QD_ERR_BAD_FRAME), nullptr;
    t->frame = frame;
    setFramePointers(t);
    return t;
}

int QDAPI QdGetTextureFrame(const QdTexture* t) { return _qdCheckArgument(t) ? t->frame : -1; }
int QDAPI QdGetTextureNumFrames(const QdTexture* t) { return _qdCheckArgument(t) ? t->frameCount : -1; }

QdTexture* QDAPI QdTextureNextFrame(QdTexture* t)
{
    if (!_qdCheckArgument(t))
        return nullptr;
    if (!t->raster)
        return _qdSetError(QD_ERR_TEXTURE_WITHOUT_RASTER), nullptr;
    // The remainder takes the sign of the sum: frame 0 with step -1 of 4 frames gives -1, which
    // becomes 3. frameCount is at least 1 once a raster is set, so the division is valid.
    int next = (t->frame + t->frameStep) % t->frameCount;
    if (next < 0)
        next += t->frameCount;
    return QdSetTextureFrame(t, next);
}

// Steps run from -frameCount to frameCount - 1. While frameCount is still 0 no step fits, so a
// raster has to be set first.
QdTexture* QDAPI QdSetTextureFrameStep(QdTexture* t, int step)
{
    if (!_qdCheckArgument(t))
        return nullptr;
    if (step < -t->frameCount || step >= t->frameCount)
        return _qdSetError(QD_ERR_BAD_FRAME_STEP), nullptr;
    t->frameStep = step;
    return t;
}

int QDAPI QdGetTextureFrameStep(const QdTexture* t) { return _qdCheckArgument(t) ? t->frameStep : 0; }

QdTexture* QDAPI QdSetTextureData(QdTexture* t, intptr_t data)
{
    if (!_qdCheckArgument(t))
        return nullptr;
    t->userData = data;
    return t;
}

intptr_t QDAPI QdGetTextureData(const QdTexture* t) { return _qdCheckArgument(t) ? t->userData : 0; }

QdTexture* QDAPI QdMaskTexture(QdTexture* t, QdRaster* mask)
{
    if (!_qdCheckArgument(t) || !_qdCheckArgument(mask))
        return nullptr;
    if (!t->raster)
        return _qdSetError(QD_ERR_TEXTURE_WITHOUT_RASTER), nullptr;
    if (t->mipmapRaster) {
        // The new mipmaps are built before the old ones are released, so a failed build leaves the
        // texture untouched.
        QdRaster* rebuilt = _qdBuildMipmaps(t->raster, 0, mask);
        if (!rebuilt)
            return nullptr;
        if (!_qdKeepRoomForDestruction()) {
            QdDestroyRaster(rebuilt);
            return nullptr;
        }
        const int frame = t->frame;
        bool clean = true;
        releaseRaster(t->mipmapRaster, clean);
        attach(t, rebuilt);
        t->mipmapRaster = rebuilt;
        // Selecting the same frame again moves mipmapFramePixels from the destroyed raster to the
        // rebuilt one.
        QdSetTextureFrame(t, frame);
    }
    if (!_qdDevice().maskRaster || !_qdDevice().maskRaster(t->raster, mask))
        return nullptr;
    return t;
}

}  // extern "C"
