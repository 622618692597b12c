// Finding image files and telling their format from their first bytes,
// whatever their extension.
#include <cstring>

#include "base/errorstate.h"
#include "base/paths.h"
#include "base/shapepath.h"
#include "imagereaders.h"
#include "rasters/pixelrows.h"
#include "rasters/raster.h"

namespace {

// Turns an image name into a decoded raw raster. The name is looked up as given and then with each
// extension, the file found is wrapped in a source, and its first bytes choose the decoder. The
// extension only helps to find the file, so a BMP stored as .ras still decodes as a BMP. On
// failure the result is NULL, and a raster already made for the decoder is destroyed first.
constexpr const char* kExtensions[] = {".ras", ".tex", ".env", ".bmp", ".rle"};
constexpr std::uint8_t kSunMagic[4] = {0x59, 0xA6, 0x6A, 0x95};

}  // namespace

QdRaster* _qdDecodeImage(QdImageSource& in, int readFlags)
{
    QdRaster* raster = _qdCreateRawRaster();
    if (!raster)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    const unsigned fit = (readFlags & QD_READ_FIT) ? QD_ROWS_FIT : 0u;
    std::uint8_t magic[4];
    std::uint32_t result = 0;
    // BMP is settled by two bytes, so its reader starts at offset 2; the other two are read only
    // when those do not match, and the Sun reader starts at offset 4.
    if (in.readExact(magic, 2)) {
        if (magic[0] == 'B' && magic[1] == 'M')
            result = _qdReadBMP(in, raster, QD_ROWS_BOTTOM_UP | fit);
        else if (in.readExact(magic + 2, 2) && std::memcmp(magic, kSunMagic, 4) == 0)
            result = _qdReadSunRaster(in, raster, QD_ROWS_SWAP | fit);
    }
    // A nonzero result alone is not enough: the raster must also have received a depth and pixels.
    // An unknown format ends here too, with no error set by this function.
    if (result == 0 || raster->depth == 0 || !raster->pixels) {
        QdDestroyRaster(raster);
        return nullptr;
    }
    return raster;
}

const char* _qdFindImageFile(const char* name, char (&buffer)[kQdImageNameBytes])
{
    if (const char* found = _qdFindShapeFile(name))
        return found;
    // The array order is the priority: with both a .ras and a .bmp present, the .ras is taken.
    for (const char* extension : kExtensions) {
        // NULL here: the name has an extension of its own, or is too long.
        if (!_qdAppendExtension(name, extension, buffer, sizeof buffer))
            return nullptr;
        if (const char* found = _qdFindShapeFile(buffer))
            return found;
    }
    return nullptr;
}

QdRaster* _qdReadImageFile(const char* name, int readFlags)
{
    if (!_qdCheckArgument(name))
        return nullptr;
    if (((readFlags & QD_READ_DITHER_AUTO) && (readFlags & QD_READ_DITHER_ALWAYS)) || readFlags < 0 ||
        readFlags >= 0x80)
        return _qdSetError(QD_ERR_BAD_READ_FLAGS), nullptr;
    char buffer[kQdImageNameBytes];
    const char* path = _qdFindImageFile(name, buffer);
    if (!path)
        return _qdSetError(QD_ERR_IMAGE_NOT_FOUND), nullptr;
    std::FILE* file = QdFopen(path, "rb");
    if (!file)
        return _qdSetError(QD_ERR_OPEN), nullptr;
    QdFileImageSource source(file);
    QdRaster* raster = _qdDecodeImage(source, readFlags);
    // The source only borrows the stream, so it is closed here whether or not the decoding worked.
    QdFclose(file);
    return raster;
}
