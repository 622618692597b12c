// The chunk reader: one chunk of the stream into a library object, composite
// chunks read through the same dispatch, every byte through the bounded
// reader and every count, size and table index checked before it is used.
#include <cstring>
#include <initializer_list>

#include "base/errorstate.h"
#include "base/globals.h"
#include "chunkformat.h"
#include "chunkreader.h"
#include "dictionaries/texturedict.h"
#include "geometry/clump.h"
#include "geometry/clumplinks.h"
#include "geometry/polygon.h"
#include "geometry/vertextable.h"
#include "images/imagereaders.h"
#include "materials/material.h"
#include "pipeline/light.h"
#include "pipeline/scene.h"
#include "rasters/raster.h"
#include "textures/textures.h"

namespace {

// Reads one chunk of a stream into a library object, calling itself for the chunks inside.
// QdReadStreamChunk wraps the stream in one bounded reader, readChunk enters and leaves the chunk,
// and readBody picks the function for the type; composite functions come back through readSub,
// which passes over chunks of other types. A CLUM or SCEN first takes the library-wide lookup
// tables and fills them in the order rasters, textures, materials, because textures name rasters
// by index, materials name textures, and the polygons read afterwards name materials. The tables
// are released when that read ends.
bool readChunk(QdChunkReader& r, std::uint32_t type, void* out, int flags);

// The result is false, so a check can return it directly; functions that return pointers write
// malformed(), nullptr.
bool malformed() { return _qdSetError(QD_ERR_CHUNK_UNREADABLE), false; }

// A chunk's payload read by `body`, the reader left after the chunk.
template <typename Body>
bool inChunk(QdChunkReader& r, Body&& body)
{
    // Holds what enter saved about the enclosing chunk; leave needs the same value back.
    std::uint64_t outer;
    if (!r.enter(outer))
        return false;
    const bool ok = body();
    // leave comes before ok so that it runs after a failed body too.
    return r.leave(outer) && ok;
}

// The next chunk of the type, found past others, then read.
bool readSub(QdChunkReader& r, std::uint32_t type, void* out, int flags)
{
    // find has consumed the type word when it succeeds, so readChunk starts at the length.
    return r.find(type) && readChunk(r, type, out, flags);
}

// A STRT record: at most `size` bytes land in `out`, the rest is skipped.
bool readRecordBytes(QdChunkReader& r, void* out, std::uint64_t size, std::uint64_t* got = nullptr)
{
    return inChunk(r, [&] {
        // A 48-byte record read into 52 bytes gives n = 48. A 60-byte one gives 52, and leaving
        // the chunk passes over the last 8.
        const std::uint64_t n = r.left() < size ? r.left() : size;
        if (got)
            *got = n;
        return r.read(out, n);
    });
}

// The STRT sub-chunk of a record; words a shorter record lacks stay 0.
template <int N>
bool readRecord(QdChunkReader& r, QdChunkRecord<N>& record)
{
    std::uint8_t bytes[N * 4];
    std::uint64_t got = 0;
    if (!r.find(QD_CHUNK_STRT) || !readRecordBytes(r, bytes, sizeof bytes, &got))
        return false;
    // Only whole words within the bytes received are taken: with 50 of 52 bytes, 12 words are
    // loaded and the last stays 0. The unread end of the buffer is not looked at.
    record.load(bytes, static_cast<int>(got));
    return true;
}

// Raw words inside a chunk (table entries, vertex and polygon records).
bool readWords(QdChunkReader& r, std::uint32_t* words, int count)
{
    for (int i = 0; i < count; ++i)
        if (!r.readWord(words[i]))
            return false;
    return true;
}

// Reals of vertex and polygon records; infinities and NaNs are refused, as
// they are in every record, before any setter or later arithmetic sees them.
bool readReals(QdChunkReader& r, float* reals, int count)
{
    // Holds three words, so count must not exceed 3; the callers ask for 2 or 3.
    QdChunkRecord<3> w;
    if (!readWords(r, w.words, count))
        return false;
    if (!w.finite(0, count))
        return malformed();
    // The words carry the bit patterns of floats, so they are copied and not converted.
    std::memcpy(reals, w.words, sizeof(float) * static_cast<std::size_t>(count));
    return true;
}

// 16.16 of a stream real; values no 32-bit word holds are clamped.
std::int32_t fixedOf(float value)
{
    // Worked in double and clamped before the cast, since converting an out-of-range value to an
    // integer is undefined. 1.5 gives 98304; 40000 would give 2621440000 and becomes INT32_MAX.
    const double scaled = static_cast<double>(value) * kQdFixedOne;
    // Written as a negated comparison so that NaN enters this branch as well; it becomes 0,
    // anything else here INT32_MIN.
    if (!(scaled > -2147483648.0))
        return scaled != scaled ? 0 : INT32_MIN;
    if (scaled >= 2147483647.0)
        return INT32_MAX;
    return static_cast<std::int32_t>(scaled);
}

// `count` sub-chunks of the type, each object handed to `take`; one it
// refuses is destroyed.
template <typename T, typename Take>
bool readEach(QdChunkReader& r, std::uint32_t type, std::uint32_t count, int flags, Take&& take, int (QDAPI* destroy)(T*))
{
    // The count needs no check beforehand: when it exceeds the chunks present, the search for the
    // next one fails. Objects already taken stay with their new owner, which the caller destroys
    // on failure.
    for (std::uint32_t i = 0; i < count; ++i) {
        T* object = nullptr;
        if (!readSub(r, type, &object, flags))
            return false;
        if (!take(object)) {
            destroy(object);
            return false;
        }
    }
    return true;
}

// ---- raw chunks ----

bool readData(QdChunkReader& r, QdMemoryBlock* out)
{
    const std::uint64_t length = r.left();
    // An empty chunk still gets one byte, so that a null pointer can only mean failure. The block
    // passes to the caller, who frees it.
    auto* data = static_cast<std::uint8_t*>(_qdAllocate(length ? static_cast<std::size_t>(length) : 1));
    if (!data)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), false;
    if (!r.read(data, length)) {
        _qdFree(data);
        return false;
    }
    out->data = data;
    out->length = static_cast<std::int32_t>(length);
    return true;
}

bool readString(QdChunkReader& r, char** out)
{
    const std::uint64_t length = r.left();
    *out = nullptr;
    // An empty text is a success with a null pointer, which is how a texture without a name
    // arrives.
    if (length == 0)
        return true;
    // One byte more: a text without its zero is taken whole.
    auto* text = static_cast<char*>(_qdAllocate(static_cast<std::size_t>(length) + 1));
    if (!text)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), false;
    if (!r.read(text, length)) {
        _qdFree(text);
        return false;
    }
    text[length] = '\0';
    *out = text;
    return true;
}

bool readPalette(QdChunkReader& r, QdPaletteEntry* out)
{
    // The entry size follows from the chunk's length: 1024 bytes give 4 per entry, 768 give 3.
    // Below 256 bytes it is 0 and the palette is left as it was, without an error.
    const std::uint64_t entryBytes = r.left() / kQdPaletteEntries;
    const std::uint64_t taken = entryBytes < 4 ? entryBytes : 4;
    // Colour parts an entry is too short to hold keep their value in the caller's palette, and a
    // fourth byte is read but not stored.
    for (int i = 0; i < kQdPaletteEntries; ++i) {
        std::uint8_t bytes[4] = {};
        if (!r.read(bytes, taken) || !r.skip(entryBytes - taken))
            return false;
        if (taken > 0)
            out[i].red = bytes[0];
        if (taken > 1)
            out[i].green = bytes[1];
        if (taken > 2)
            out[i].blue = bytes[2];
    }
    return true;
}

// ---- records of one STRT ----

bool readMatrix(QdChunkReader& r, QdMatrix** out)
{
    QdChunkRecord<16> record;
    if (!readRecord(r, record))
        return false;
    // Checked before the matrix is created, so a refusal has nothing to release.
    if (!record.finite(0, 16))
        return malformed();
    float elements[16];
    for (int i = 0; i < 16; ++i)
        elements[i] = record.real(i);
    QdMatrix* m = QdCreateMatrix();
    if (!m)
        return false;
    QdSetMatrixElements(m, elements);
    *out = m;
    return true;
}

bool readVector(QdChunkReader& r, QdVector* out)
{
    QdChunkRecord<3> record;
    if (!readRecord(r, record))
        return false;
    if (!record.finite(0, 3))
        return malformed();
    *out = QdVector{record.real(0), record.real(1), record.real(2)};
    return true;
}

bool readRect(QdChunkReader& r, QdRect* out)
{
    // The four words are integers, so there is no test for finite values here.
    QdChunkRecord<4> record;
    if (!readRecord(r, record))
        return false;
    *out = QdRect{record.integer(0), record.integer(1), record.integer(2), record.integer(3)};
    return true;
}

// A matrix sub-chunk handed to `use`, then destroyed.
template <typename Use>
bool withMatrix(QdChunkReader& r, Use&& use)
{
    QdMatrix* m = nullptr;
    if (!readSub(r, QD_CHUNK_MATX, &m, 0))
        return false;
    // The matrix is destroyed whether or not use accepts it, so use must not keep the pointer.
    const bool ok = use(m);
    QdDestroyMatrix(m);
    return ok;
}

// ---- rasters ----

bool validPixelBits(std::int32_t bits)
{
    switch (bits) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32:
        return true;
    default:
        return false;
    }
}

// The stored image's size and format make sense, and its rows fit `dataBytes`.
bool checkStoredRaster(const QdChunkRecord<QdRasterWord::Count>& w, std::uint64_t dataBytes)
{
    // Taken as 64-bit values so that the products below cannot overflow, whatever the 32-bit words
    // hold.
    const std::int64_t width = w.integer(QdRasterWord::Width), height = w.integer(QdRasterWord::Height);
    const std::int64_t stride = w.integer(QdRasterWord::Stride);
    // The pixel's bit count is the second word of the format block that starts at Format.
    const std::int32_t bits = w.integer(QdRasterWord::Format + 1);
    // The sides are bounded before they are multiplied. The stride must hold a full row rounded up
    // to bytes: 10 pixels of 1 bit need (10 + 7) / 8 = 2.
    if (width <= 0 || height <= 0 || width > kQdMaxImageSide || height > kQdMaxImageSide ||
        width * height > kQdMaxImagePixels || !validPixelBits(bits) || stride < (width * bits + 7) / 8)
        return malformed();
    // Both factors are known to be positive here, so the cast to unsigned keeps the value.
    if (static_cast<std::uint64_t>(stride * height) > dataBytes)
        return _qdSetError(QD_ERR_STREAM_END), false;
    return true;
}

// The stored image as a temporary record, converted by the device.
bool convertStoredImage(QdRaster* raster, const QdChunkRecord<QdRasterWord::Count>& w, std::uint8_t* pixels)
{
    // Serves as a shell only: its fields are replaced by the stored image's for the conversion.
    QdRaster* temporary = _qdCreateRasterOfDepth(0, 0, 0);
    if (!temporary)
        return false;
    // A copy of the whole record, put back before the destroy. Without it the destroy would see
    // the stored image's pixel pointer, and that buffer belongs to readRaster.
    const QdRaster made = *temporary;
    // A raster record begins with its QdRasterInfo, so the words from Format on can be laid over
    // its start.
    std::memcpy(temporary, w.words + QdRasterWord::Format, sizeof(QdRasterInfo));
    temporary->width = w.integer(QdRasterWord::Width);
    temporary->height = w.integer(QdRasterWord::Height);
    temporary->depth = w.integer(QdRasterWord::Depth);
    temporary->stride = w.integer(QdRasterWord::Stride);
    temporary->pixels = pixels;
    const bool ok = _qdDeviceConvertRaster(temporary, raster, 8) == raster;
    // The device gets its record back as it made it.
    *temporary = made;
    QdDestroyRaster(temporary);
    // A conversion that failed without setting an error gets one here; the result is false either
    // way.
    return ok || (_qdPeekError() == 0 && (_qdSetError(QD_ERR_BAD_ARGUMENT), false));
}

bool fillRaster(QdRaster* raster, const QdChunkRecord<QdRasterWord::Count>& w, std::uint8_t* pixels)
{
    // The raster has the format the library chose for it. When the stored format has the same
    // bytes, the rows are copied directly; otherwise the device converts them.
    if (std::memcmp(raster, w.words + QdRasterWord::Format, sizeof(QdRasterInfo)) != 0)
        return convertStoredImage(raster, w, pixels);
    // The pixels are reachable between this call and the release below, and a failed release
    // counts as a failed fill.
    if (!QdGetRasterPixels(raster))
        return false;
    _qdCopyRasterRows(raster, pixels, w.integer(QdRasterWord::Stride), w.integer(QdRasterWord::Height));
    return QdReleaseRasterPixels(raster) != nullptr;
}

bool readRaster(QdChunkReader& r, QdRaster** out)
{
    QdChunkRecord<QdRasterWord::Count> w;
    if (!readRecord(r, w) || !r.find(QD_CHUNK_DATA))
        return false;
    QdMemoryBlock data{};
    // The check runs inside the DATA chunk because r.left() is then the image's byte count, and
    // ahead of readData so that a bad size is refused before memory is taken.
    const bool read = inChunk(r, [&] { return checkStoredRaster(w, r.left()) && readData(r, &data); });
    if (!read) {
        // readData may have succeeded before leaving the chunk failed, so the block can be
        // allocated here.
        _qdFree(data.data);
        return false;
    }
    auto* pixels = static_cast<std::uint8_t*>(data.data);
    QdRaster* raster = QdCreateRaster(w.integer(QdRasterWord::Width), w.integer(QdRasterWord::Height));
    const bool ok = raster && fillRaster(raster, w, pixels);
    // Freed on success as well: the raster has received its own copy or a converted one.
    _qdFree(pixels);
    if (!ok) {
        if (raster)
            QdDestroyRaster(raster);
        return false;
    }
    *out = raster;
    return true;
}

// ---- textures and materials ----

bool deviceHasMipmaps()
{
    const QdDeviceInfo* info = _qdDevice().info;
    return info && (info->capabilityFlags & QD_DEVICE_MIPMAPS);
}

void destroyUnowned(QdRaster* raster)
{
    // A raster with an owner belongs to the texture that took it. NULL is accepted, since a
    // texture may have come without either raster.
    if (raster && !raster->owner)
        QdDestroyRaster(raster);
}

// A texture found by its name: the top dictionary, else an image file on
// the shape path.
QdTexture* findNamedTexture(const char* name)
{
    if (!name)
        return nullptr;
    if (QdTexture* t = _qdFindTopDictTexture(name))
        return t;
    char buffer[kQdImageNameBytes];
    // The buffer only serves the test whether an image file exists; the texture itself is fetched
    // by name.
    return _qdFindImageFile(name, buffer) ? QdGetNamedTexture(name) : nullptr;
}

// A texture that failed goes without the rasters it had taken: whoever read
// them decides their fate.
void destroyKeepingRasters(QdTexture* t)
{
    for (QdRaster** slot : {&t->raster, &t->mipmapRaster})
        _qdDetachTextureRaster(*slot);
    // These pointers refer to pixels of the rasters just detached, so they are cleared before the
    // texture is destroyed.
    t->framePixels = t->mipmapFramePixels = nullptr;
    QdDestroyTexture(t);
}

// A new texture over the rasters, entered in the top dictionary under the
// name unless the name is taken there.
QdTexture* buildTexture(const char* name, QdRaster* raster, QdRaster* mipmap,
                        const QdChunkRecord<QdTextureWord::Count>& w)
{
    QdTexture* t = _qdCreateEmptyTexture();
    if (!t)
        return nullptr;
    bool ok = QdSetTextureRaster(t, raster) != nullptr;
    // Without mipmap support in the device the mipmap is left unowned, and the caller's clean-up
    // destroys it.
    if (ok && mipmap && deviceHasMipmaps())
        ok = QdSetTextureMipmapRaster(t, mipmap) != nullptr;
    // With the name taken, the texture is still entered, but with no name, so the existing entry
    // keeps answering for it.
    const char* entered = name && !_qdFindTopDictTexture(name) ? name : nullptr;
    ok = ok && QdAddTextureToDict(entered, t) != nullptr;
    // Up to this point the texture is in no dictionary and has to be destroyed here.
    if (!ok) {
        destroyKeepingRasters(t);
        return nullptr;
    }
    // A new texture already has frame 0 and step 1, the step its setter
    // refuses for a single frame.
    const std::int32_t frame = w.integer(QdTextureWord::Frame), step = w.integer(QdTextureWord::FrameStep);
    if ((frame != t->frame && !QdSetTextureFrame(t, frame)) || (step != t->frameStep && !QdSetTextureFrameStep(t, step)))
        return nullptr; // the texture stays with its dictionary
    return t;
}

bool readTexture(QdChunkReader& r, QdTexture** out, int flags)
{
    QdChunkRecord<QdTextureWord::Count> w;
    char* name = nullptr;
    if (!readRecord(r, w) || !readSub(r, QD_CHUNK_STNG, &name, 0))
        return false;
    QdRaster* raster = nullptr;
    QdRaster* mipmap = nullptr;
    // In a TEXU record the first two words are flags, and 1 means that a RAST chunk follows. A
    // texture table entry holds raster indices in the same places.
    bool ok = w.integer(QdTextureWord::Raster) != 1 || readSub(r, QD_CHUNK_RAST, &raster, 0);
    ok = ok && (w.integer(QdTextureWord::Mipmap) != 1 || readSub(r, QD_CHUNK_RAST, &mipmap, 0));
    QdTexture* t = nullptr;
    // Without the flag, a texture found by name wins over the stored image. The rasters have been
    // read by then because they come first on the stream, and they are dropped below.
    if (ok && !(flags & QD_CHUNK_TEXTURE_IMAGES))
        t = findNamedTexture(name);
    // Neither a named texture nor a stored image leaves nothing to build from, and the error says
    // so.
    if (ok && !t) {
        if (raster)
            t = buildTexture(name, raster, mipmap, w);
        else
            _qdSetError(QD_ERR_NAMED_TEXTURE_NOT_FOUND);
    }
    _qdFree(name);
    // Rasters no texture took (found by name, or a failure) go.
    destroyUnowned(raster);
    destroyUnowned(mipmap);
    if (!t)
        return false;
    *out = t;
    return true;
}

// Mean reflectances, opacity, colour and kind of a MATR record or MALT entry.
QdMaterial* buildMaterial(const QdChunkRecord<QdMaterialWord::Count>& w, QdTexture* texture)
{
    const std::uint32_t kind = w.words[QdMaterialWord::RenderKind];
    // Covers the seven reals from Colour to Specular, words 3 to 9, before a material exists that
    // would have to be destroyed.
    if (kind >= kQdRenderKindLimit || !w.finite(QdMaterialWord::Colour, QdMaterialWord::Count - QdMaterialWord::Colour))
        return malformed(), nullptr;
    QdMaterial* m = QdCreateMaterial();
    if (!m)
        return nullptr;
    // Kind and modes are written straight into the record, so the range check on kind above is
    // what guards it; modes keeps its low byte.
    m->renderKind = kind;
    m->modes = static_cast<std::uint8_t>(w.words[QdMaterialWord::Modes]);
    const bool ok =
        QdSetMaterialColor(m, w.real(QdMaterialWord::Colour), w.real(QdMaterialWord::Colour + 1),
                           w.real(QdMaterialWord::Colour + 2)) &&
        QdSetMaterialOpacity(m, w.real(QdMaterialWord::Opacity)) &&
        QdSetMaterialSurface(m, w.real(QdMaterialWord::Ambient), w.real(QdMaterialWord::Diffuse),
                             w.real(QdMaterialWord::Specular)) &&
        (!texture || QdSetMaterialTexture(m, texture));
    // The texture is left alone: it is the caller's argument and not made here.
    if (!ok) {
        QdDestroyMaterial(m);
        return nullptr;
    }
    return m;
}

bool readMaterial(QdChunkReader& r, QdMaterial** out, int flags)
{
    QdChunkRecord<QdMaterialWord::Count> w;
    if (!readRecord(r, w))
        return false;
    QdTexture* texture = nullptr;
    // Only the value 1 announces a TEXU chunk. A texture read here stays with its dictionary if
    // the material then fails.
    if (w.integer(QdMaterialWord::Texture) == 1 && !readSub(r, QD_CHUNK_TEXU, &texture, flags))
        return false;
    QdMaterial* m = buildMaterial(w, texture);
    if (!m)
        return false;
    *out = m;
    return true;
}

// ---- lights and cameras ----

// Stored colours are 0 .. 31; anything beyond is brought in.
float lightComponent(float value) { return value >= 0.0f ? (value <= 31.0f ? value : 31.0f) : 0.0f; }

bool setLightFields(QdLight* l, const QdChunkRecord<QdLightWord::Count>& w)
{
    using namespace QdLightWord;
    const std::int32_t type = w.integer(Type);
    // Checks words 2 to 6 and 8 to 13. Word 7 is neither checked nor used.
    if (type < QD_LIGHT_DIRECTIONAL || type > QD_LIGHT_SPOT || !w.finite(Radius, ConeCosine - Radius + 1) ||
        !w.finite(Colour, Count - Colour))
        return malformed();
    // The one setter that can refuse runs before the direct writes, so a refused state leaves the
    // other fields as they were.
    if (!QdSetLightState(l, w.integer(State)))
        return false;
    l->type = type;
    l->radius = w.real(Radius);
    l->clumpRadius = w.real(ClumpRadius);
    l->clumpRadius2 = w.real(ClumpRadius2);
    l->clumpRadius1024 = w.real(ClumpRadius1024);
    l->coneCosine = w.real(ConeCosine);
    for (int i = 0; i < 3; ++i)
        l->colour[i] = lightComponent(w.real(Colour + i));
    l->clumpDirection = QdVector{w.real(ClumpDirection), w.real(ClumpDirection + 1), w.real(ClumpDirection + 2)};
    // The fields were written without their setters, so a scene that holds the light has to be
    // told of the change.
    if (l->owner)
        _qdTouchSceneLights(l->owner);
    return true;
}

bool readLight(QdChunkReader& r, QdLight** out)
{
    QdChunkRecord<QdLightWord::Count> w;
    if (!readRecord(r, w))
        return false;
    // The type is provisional; setLightFields puts in the stored one after the matrix has been
    // applied.
    QdLight* l = QdCreateLight(QD_LIGHT_DIRECTIONAL, 0.0f, 1.0f, 0.0f, 0.0f);
    if (!l)
        return false;
    const bool ok = withMatrix(r, [&](QdMatrix* m) { return QdTransformLight(l, m, QD_COMBINE_REPLACE) != nullptr; }) &&
                    setLightFields(l, w);
    if (!ok) {
        QdDestroyLight(l);
        return false;
    }
    *out = l;
    return true;
}

// A side of 0 is accepted here, unlike for a stored raster. The parameters are 64-bit so that the
// product cannot overflow, and the sides are tested before it.
bool checkCameraSize(std::int64_t width, std::int64_t height)
{
    return (width >= 0 && height >= 0 && width <= kQdMaxImageSide && height <= kQdMaxImageSide &&
            width * height <= kQdMaxImagePixels) ||
           malformed();
}

bool setCameraFields(QdCamera* c, const QdChunkRecord<QdCameraWord::Count>& w)
{
    using namespace QdCameraWord;
    auto i = [&](int k) { return w.integer(k); };
    auto f = [&](int k) { return w.real(k); };
    // The chain stops at the first setter that refuses, and readCamera then destroys the camera.
    // Reals are known to be finite by now; the integers meet their first check in the setters.
    return QdSetCameraProjection(c, i(Projection)) &&
           QdSetCameraBackColor(c, f(BackColour), f(BackColour + 1), f(BackColour + 2)) &&
           QdSetCameraNearClipping(c, f(NearClip)) && QdSetCameraFarClipping(c, f(FarClip)) &&
           QdSetCameraBackdropOffset(c, i(BackdropOffset), i(BackdropOffset + 1)) &&
           QdSetCameraBackdropViewportRect(c, i(BackdropViewport), i(BackdropViewport + 1), i(BackdropViewport + 2),
                                           i(BackdropViewport + 3)) &&
           QdSetCameraViewport(c, i(Viewport), i(Viewport + 1), i(Viewport + 2), i(Viewport + 3)) &&
           QdSetCameraViewwindow(c, f(ViewWindow), f(ViewWindow + 1));
}

bool readCameraParts(QdChunkReader& r, QdCamera* c, int hasBackdrop, int flags)
{
    QdVector offset;
    // The chunks are expected in this order: matrix, view offset, then the optional backdrop. The
    // offset's z is read but not used.
    if (!withMatrix(r, [&](QdMatrix* m) { return QdTransformCamera(c, m, QD_COMBINE_REPLACE) != nullptr; }) ||
        !readSub(r, QD_CHUNK_V3D, &offset, 0) || !QdSetCameraViewOffset(c, offset.x, offset.y))
        return false;
    // Any value other than 1 counts as no backdrop.
    if (hasBackdrop != 1)
        return true;
    QdRaster* backdrop = nullptr;
    if (!readSub(r, QD_CHUNK_RAST, &backdrop, flags))
        return false;
    if (!QdSetCameraBackdrop(c, backdrop)) {
        // A refused backdrop is still the reader's own; an accepted one stays with the camera.
        QdDestroyRaster(backdrop);
        return false;
    }
    return true;
}

bool readCamera(QdChunkReader& r, QdCamera** out, int flags)
{
    using namespace QdCameraWord;
    QdChunkRecord<Count> w;
    // The size is checked before QdCreateCamera has to make anything of it.
    if (!readRecord(r, w) || !checkCameraSize(w.integer(RasterWidth), w.integer(RasterHeight)))
        return false;
    // Covers words 14 and 15, and 18 to 22, which are the reals setCameraFields passes on.
    if (!w.finite(NearClip, 2) || !w.finite(ViewWindow, Count - ViewWindow))
        return malformed();
    QdCamera* c = QdCreateCamera(w.integer(RasterWidth), w.integer(RasterHeight), nullptr);
    if (!c)
        return false;
    if (!setCameraFields(c, w) || !readCameraParts(r, c, w.integer(HasBackdrop), flags)) {
        QdDestroyCamera(c);
        return false;
    }
    *out = c;
    return true;
}

// ---- vertex and polygon lists ----

struct ListHeader {
    // How many records follow the header; each list checks this against the bytes left before
    // allocating for it.
    std::uint32_t count;
    // The stored size of one record. It serves only to find what has to be skipped, since the
    // flags decide what is read.
    std::uint32_t recordBytes;
    std::uint32_t flags;
};

bool readListHeader(QdChunkReader& r, ListHeader& h)
{
    QdChunkRecord<QdTableWord::Words> w;
    if (!readRecord(r, w))
        return false;
    h = {w.words[QdTableWord::Count], w.words[QdTableWord::EntryBytes], w.words[QdTableWord::Flags]};
    return true;
}

// What a record holds beyond the blocks the flags give.
std::uint64_t extraBytes(std::uint32_t recordBytes, std::int32_t needed)
{
    // A vertex with normal and u, v needs 32 bytes. Records of 36 leave 4 to skip after each; a
    // stated size of 28 gives 0 and not a wrapped difference.
    return recordBytes > static_cast<std::uint32_t>(needed) ? recordBytes - static_cast<std::uint32_t>(needed) : 0;
}

// New lists replace a clump's own only while it has no polygons: they would
// point into the table being replaced.
bool checkNoPolygons(const QdClump* k) { return k->parentCount == 0 || (_qdSetError(QD_ERR_BAD_ARGUMENT), false); }

// The blocks come in a fixed order, position, normal, u and v, lit colour, and the flags say which
// are there. Reading one too many or too few would shift every record after it.
bool readVertex(QdChunkReader& r, QdVertexRecord& v, std::uint32_t flags, std::uint64_t extra)
{
    float p[3];
    if (!readReals(r, p, 3))
        return false;
    v.flags = 0;
    v.position = QdVector{p[0], p[1], p[2]};
    if (flags & QD_CHUNK_NORMALS) {
        if (!readReals(r, p, 3))
            return false;
        v.normal = QdVector{p[0], p[1], p[2]};
        // Marks the normal as given by the stream; without the block the flag stays clear.
        v.flags |= QD_VERTEX_NORMAL_SET;
    }
    if (flags & QD_CHUNK_UV) {
        if (!readReals(r, p, 2))
            return false;
        // Stored as 16.16, so 0.5 becomes 32768.
        v.u = fixedOf(p[0]);
        v.v = fixedOf(p[1]);
    }
    if (flags & QD_CHUNK_LIT_COLOURS) {
        if (!readReals(r, p, 3))
            return false;
        for (int i = 0; i < 3; ++i)
            v.litColour[i] = fixedOf(p[i]);
    }
    // Starts without polygons; they enter themselves when the polygon list is read and attached.
    v.polygonList = nullptr;
    v.polygonCount = v.polygonCapacity = 0;
    return r.skip(extra);
}

bool readVertexList(QdChunkReader& r, QdClump* k)
{
    ListHeader h;
    // The test comes first, so a clump that has polygons is refused before anything of the list is
    // read.
    if (!checkNoPolygons(k) || !readListHeader(r, h))
        return false;
    const std::int32_t needed = _qdVertexRecordBytes(h.flags);
    const std::uint64_t extra = extraBytes(h.recordBytes, needed);
    // The stored count includes the kQdBoxCorners records that a new table brings by itself, so a
    // smaller count would make the size passed below negative.
    if (h.count < kQdBoxCorners)
        return malformed();
    // Compares the whole list with the bytes left, so that a large count fails before memory is
    // taken for it.
    if (!r.fits(h.count, needed + extra))
        return false;
    QdVertexTable* table = _qdCreateVertexTable(static_cast<int>(h.count) - kQdBoxCorners);
    if (!table)
        return false;
    // The count follows the records read: a table's spare records are not
    // cleared, and a failed read destroys only what was written.
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(h.count); ++i) {
        QdVertexRecord& v = table->records[i];
        v = QdVertexRecord{};
        if (i >= table->count)
            table->count = i + 1;
        if (!readVertex(r, v, h.flags, extra)) {
            _qdDestroyVertexTable(table);
            return false;
        }
    }
    // The old table is given up only after the new one is complete: a failed read leaves the clump
    // with the vertices it had.
    k->vertexTable->owner = nullptr;
    _qdDestroyVertexTable(k->vertexTable);
    k->vertexTable = table;
    table->owner = k;
    // What was cached for a camera belonged to the old vertices, so it must not be taken as
    // current.
    k->cachedCamera = nullptr;
    k->cachedChange = 0;
    _qdMarkClumpSceneNodeDirty(k);
    return true;
}

// The optional blocks after a polygon's indices.
bool readPolygonBlocks(QdChunkReader& r, QdPolygonRecord* p, std::uint32_t flags)
{
    // The polygon may be NULL, for one that was passed over. Its blocks are read all the same, or
    // the next record would start at the wrong byte.
    float v[3];
    if (flags & QD_CHUNK_NORMALS) {
        if (!readReals(r, v, 3))
            return false;
        const QdVector normal{v[0], v[1], v[2]};
        // The attach derived its vertices from the normal it computed.
        if (p && std::memcmp(&normal, &p->normal, sizeof normal) != 0) {
            // Must come before the assignment: vertices still owed a normal are settled while the
            // computed one stands.
            _qdSettlePolygonVertices(p, QD_VERTEX_NORMAL_OWED);
            p->normal = normal;
        }
    }
    if (flags & QD_CHUNK_LIT_COLOURS) {
        if (!readReals(r, v, 3))
            return false;
        for (int i = 0; p && i < 3; ++i)
            p->litColour[i] = fixedOf(v[i]);
    }
    if (flags & QD_CHUNK_TAGS) {
        std::uint32_t tag;
        if (!r.readWord(tag))
            return false;
        if (p)
            p->tag = static_cast<std::int16_t>(tag & 0xFFFF);
    }
    return true;
}

bool readPolygon(QdChunkReader& r, QdClump* k, const QdObjectList* materials, const ListHeader& h,
                 std::uint64_t extra)
{
    // The material's index in the table, then the number of sides.
    std::uint32_t head[2];
    if (!readWords(r, head, 2))
        return false;
    const std::uint32_t sides = head[1];
    // Bounds the two fixed arrays below, so it has to precede any read into them.
    if (sides < 1 || sides > static_cast<std::uint32_t>(kQdMaxChunkPolygonSides))
        return malformed();
    int indices[kQdMaxChunkPolygonSides];
    std::uint32_t words[kQdMaxChunkPolygonSides];
    if (!readWords(r, words, static_cast<int>(sides)))
        return false;
    for (std::uint32_t i = 0; i < sides; ++i)
        indices[i] = static_cast<std::int32_t>(words[i]);
    QdPolygonRecord* p = _qdCreatePolygonFromIndices(static_cast<int>(sides), k->vertexTable, indices);
    // NULL has two meanings, and the pending error tells them apart: with one set the read fails,
    // with none the polygon is degenerate and the record is read on without it.
    if (!p && _qdPeekError() != 0)
        return false;
    // A polygon of fewer than three distinct corners is passed over.
    if (p && !_qdAttachPolygonToClump(k, p)) {
        // Not attached, so no clump will release it. After the attach a failure leaves the polygon
        // to the clump.
        QdDestroyPolygon(p);
        return false;
    }
    // Index 0 (or none listed) keeps the current material every polygon
    // starts with: polygons are drawn through their material.
    auto* m = materials ? static_cast<QdMaterial*>(_qdObjectListEntry(materials, head[0])) : nullptr;
    if (p && m && !QdSetPolygonMaterial(p, m))
        return false;
    // The extra bytes are skipped after the blocks, whether or not a polygon was made.
    return readPolygonBlocks(r, p, h.flags) && r.skip(extra);
}

bool readPolygonList(QdChunkReader& r, QdClump* k)
{
    ListHeader h;
    if (!checkNoPolygons(k) || !readListHeader(r, h))
        return false;
    const std::uint64_t extra = extraBytes(h.recordBytes, _qdPolygonRecordBytes(h.flags));
    // Every record holds at least its material index and side count, 8 bytes, which bounds the
    // count before the array is sized by it.
    if (!r.fits(h.count, 8))
        return false;
    // An empty list still gets an array, of the default capacity.
    QdPointerArray* polygons = _qdCreatePointerArray(h.count ? static_cast<int>(h.count) : kQdPooledArrayCapacity);
    if (!polygons)
        return false;
    _qdDestroyPointerArray(k->polygons);
    k->polygons = polygons;
    // A polygon list read by itself has no tables; its polygons then keep the material they start
    // with.
    const QdChunkTables* tables = _qdHeldChunkTables();
    for (std::uint32_t i = 0; i < h.count; ++i)
        if (!readPolygon(r, k, tables ? tables->materials : nullptr, h, extra))
            return false;
    return true;
}

// ---- clumps ----

bool setClumpRecord(QdClump* c, const QdChunkRecord<QdAtomWord::Count>& w)
{
    using namespace QdAtomWord;
    const std::int32_t light = w.integer(LightSampling), geometry = w.integer(GeometrySampling);
    // The summary of a clump without polygons is 0, 0; a mixed one has both light bits.
    if (light < 0 || light > 3 || geometry < 0 || geometry > 4 || !w.finite(LightSampleRate, 1))
        return malformed();
    c->lightSampling = light;
    c->geometrySampling = geometry;
    c->tag = w.integer(Tag);
    const float rate = w.real(LightSampleRate);
    // Hints stay 0 while vertices, polygons and children arrive; readAtomParts sets the stored
    // ones afterwards.
    if (!QdSetClumpHints(c, 0) || !QdSetClumpAxisAlignment(c, w.integer(AxisAlignment)) ||
        !QdSetClumpState(c, w.integer(State)))
        return false;
    QdSetClumpLightSampleRate(c, rate);
    // Done after the setter, so that a stored rate of 0 ends with the flag off whatever the setter
    // did to it.
    if (rate == 0.0f)
        c->forceRelight = 0;
    return true;
}

bool readAtomParts(QdChunkReader& r, QdClump* c, const QdChunkRecord<QdAtomWord::Count>& w, int flags)
{
    // The first matrix is the clump's own, the second its joint's. Vertices must precede polygons,
    // whose indices are resolved in the clump's new vertex table.
    if (!withMatrix(r, [&](QdMatrix* m) { return QdTransformClump(c, m, QD_COMBINE_REPLACE) != nullptr; }) ||
        !withMatrix(r, [&](QdMatrix* m) { return QdTransformClumpJoint(c, m, QD_COMBINE_REPLACE) != nullptr; }) ||
        !readSub(r, QD_CHUNK_VLST, c, flags) || !readSub(r, QD_CHUNK_PLST, c, flags))
        return false;
    auto adopt = [c](QdClump* child) { return QdAddChildToClump(c, child) != nullptr; };
    // Each child comes back through readChunk and readAtom, so the hierarchy is read by recursion,
    // and every level uses the same lookup tables.
    if (!readEach(r, QD_CHUNK_ATOM, w.words[QdAtomWord::Children], flags, adopt, QdDestroyClump))
        return false;
    if (!QdSetClumpHints(c, w.integer(QdAtomWord::Hints)))
        return false;
    // Cleared once more because children and hints came after readVertexList did it.
    c->cachedCamera = nullptr;
    c->cachedChange = 0;
    return true;
}

bool readAtom(QdChunkReader& r, QdClump** out, int flags)
{
    QdChunkRecord<QdAtomWord::Count> w;
    if (!readRecord(r, w))
        return false;
    // Created empty; the vertex and polygon lists replace its arrays. Whatever has been added by
    // the time of a failure goes with it.
    QdClump* c = QdCreateClump(0, 0);
    if (!c)
        return false;
    if (!setClumpRecord(c, w) || !readAtomParts(r, c, w, flags)) {
        QdDestroyClump(c);
        return false;
    }
    *out = c;
    return true;
}

// ---- lookup tables ----

// The tables of the clump or scene being read; error 1 outside one.
QdChunkTables* heldTables()
{
    // A RALT, TELT or MALT chunk read by itself finds no tables and fails here.
    QdChunkTables* t = _qdHeldChunkTables();
    return t ? t : (_qdSetError(QD_ERR_BAD_ARGUMENT), nullptr);
}

bool readTableHeader(QdChunkReader& r, ListHeader& h, std::uint64_t minimumEntry)
{
    // minimumEntry is the least an entry can take on the stream, so a count that cannot fit is
    // refused before the first entry is read.
    return readListHeader(r, h) && r.fits(h.count, minimumEntry);
}

bool readRasterTable(QdChunkReader& r, int flags)
{
    QdChunkTables* t = heldTables();
    ListHeader h;
    // An entry of this table is a whole RAST chunk, so its least size is a chunk header.
    if (!t || !readTableHeader(r, h, QD_CHUNK_HEADER_BYTES))
        return false;
    // Marks where this table's rasters begin, so that a failure takes back these and leaves any
    // listed earlier.
    const std::int32_t first = t->rasters->count;
    for (std::uint32_t i = 0; i < h.count; ++i) {
        QdRaster* raster = nullptr;
        const bool ok = readSub(r, QD_CHUNK_RAST, &raster, flags);
        if (ok && _qdAppendToObjectList(t->rasters, raster))
            continue;
        // Read but not listed, so the loop below would miss it.
        if (raster)
            QdDestroyRaster(raster);
        for (std::int32_t k = first; k < t->rasters->count; ++k)
            QdDestroyRaster(static_cast<QdRaster*>(t->rasters->items[k]));
        // The destroyed rasters must leave the list, or endTablesOfRead would destroy them a
        // second time.
        t->rasters->count = first;
        return false;
    }
    return true;
}

// The raster table's entry for a texture; a non-zero index must name one no
// texture has taken yet.
bool tableRaster(const QdChunkTables* t, std::uint32_t index, QdRaster** out)
{
    *out = nullptr;
    // Index 0 means no raster and is a success with NULL, as for a texture without a mipmap.
    if (index == 0)
        return true;
    auto* raster = static_cast<QdRaster*>(_qdObjectListEntry(t->rasters, index));
    if (!raster)
        return _qdSetError(QD_ERR_CHUNK_NOT_FOUND), false;
    // Owned means that an earlier texture took it, and a raster serves one texture.
    if (raster->owner)
        return _qdSetError(QD_ERR_RASTER_OWNED), false;
    *out = raster;
    return true;
}

QdTexture* textureOfEntry(const QdChunkTables* t, const QdChunkRecord<QdTextureWord::Count>& w, const char* name,
                          int flags)
{
    const std::uint32_t rasterIndex = w.words[QdTextureWord::Raster];
    const bool embedded = flags & QD_CHUNK_TEXTURE_IMAGES;
    // No stored image, so the name is the only source. With embedded images asked for, names are
    // not looked up and the entry fails.
    if (rasterIndex == 0) {
        QdTexture* found = embedded ? nullptr : findNamedTexture(name);
        return found ? found : (_qdSetError(QD_ERR_NAMED_TEXTURE_NOT_FOUND), nullptr);
    }
    // Only the dictionary is asked, not the image files: with an image in the stream there is no
    // need to look for one on disk.
    if (!embedded)
        if (QdTexture* found = _qdFindTopDictTexture(name))
            return found;
    QdRaster* raster;
    QdRaster* mipmap;
    if (!tableRaster(t, rasterIndex, &raster) || !tableRaster(t, w.words[QdTextureWord::Mipmap], &mipmap))
        return nullptr;
    return buildTexture(name, raster, mipmap, w);
}

bool readTextureTable(QdChunkReader& r, int flags)
{
    QdChunkTables* t = heldTables();
    ListHeader h;
    if (!t || !readTableHeader(r, h, kQdTextureEntryBytes))
        return false;
    const std::uint64_t extra = extraBytes(h.recordBytes, kQdTextureEntryBytes);
    for (std::uint32_t i = 0; i < h.count; ++i) {
        QdChunkRecord<QdTextureWord::Count> w;
        std::uint8_t bytes[kQdTextureEntryBytes];
        char* name = nullptr;
        // Each entry's words are followed by its own name chunk, so the entries do not lie side by
        // side and the extra bytes are skipped before the name.
        if (!r.read(bytes, sizeof bytes) || !r.skip(extra) || !readSub(r, QD_CHUNK_STNG, &name, 0))
            return false;
        w.load(bytes, sizeof bytes);
        QdTexture* texture = textureOfEntry(t, w, name, flags);
        _qdFree(name);
        // The list order is what material entries count by, starting at 1. A texture that could
        // not be listed is not destroyed, since buildTexture has entered it in a dictionary.
        if (!texture || !_qdAppendToObjectList(t->textures, texture))
            return false;
    }
    return true;
}

bool readMaterialTable(QdChunkReader& r)
{
    QdChunkTables* t = heldTables();
    ListHeader h;
    if (!t || !readTableHeader(r, h, kQdMaterialEntryBytes))
        return false;
    // Owned from the first entry on, so that a failure releases them too.
    t->materialsOwned = 1;
    const std::uint64_t extra = extraBytes(h.recordBytes, kQdMaterialEntryBytes);
    for (std::uint32_t i = 0; i < h.count; ++i) {
        QdChunkRecord<QdMaterialWord::Count> w;
        std::uint8_t bytes[kQdMaterialEntryBytes];
        if (!r.read(bytes, sizeof bytes) || !r.skip(extra))
            return false;
        w.load(bytes, sizeof bytes);
        // Index 0, or one beyond the table, gives NULL and so a material without a texture.
        auto* texture = static_cast<QdTexture*>(_qdObjectListEntry(t->textures, w.words[QdMaterialWord::Texture]));
        QdMaterial* m = buildMaterial(w, texture);
        if (!m)
            return false;
        if (!_qdAppendToObjectList(t->materials, m)) {
            // Only listed materials are released with the tables, so this one has to go here.
            QdDestroyMaterial(m);
            return false;
        }
    }
    return true;
}

bool readTables(QdChunkReader& r, int flags)
{
    // readChunk refuses a null target, and the table readers do not use theirs, so they are given
    // this one.
    int none = 0;
    return readSub(r, QD_CHUNK_RALT, &none, flags) && readSub(r, QD_CHUNK_TELT, &none, flags) &&
           readSub(r, QD_CHUNK_MALT, &none, flags);
}

// Frees the tables of a read; rasters of the raster table that no texture
// took would be lost, so they go too.
void endTablesOfRead()
{
    // Has to run while the raster list still exists. Owned rasters are passed over, as their
    // textures keep them.
    if (QdChunkTables* t = _qdHeldChunkTables())
        for (int i = 0; i < t->rasters->count; ++i)
            destroyUnowned(static_cast<QdRaster*>(t->rasters->items[i]));
    _qdFreeChunkTables();
}

bool readClumpHierarchy(QdChunkReader& r, QdClump** out, int flags)
{
    // Returns without the clean-up below: tables held at this moment belong to another read.
    if (!_qdTakeChunkTables())
        return false;
    // One ATOM, the root, is read; all others are reached through its children.
    const bool ok = readTables(r, flags) && readSub(r, QD_CHUNK_ATOM, out, flags);
    // Comes after the hierarchy because polygons look up their materials there. Freeing gives up
    // the table's own references.
    endTablesOfRead();
    return ok;
}

bool readCount(QdChunkReader& r, std::uint32_t& count)
{
    // A record too short to hold the word counts as 0, not as an error.
    QdChunkRecord<1> w;
    if (!readRecord(r, w))
        return false;
    count = w.words[0];
    return true;
}

bool readSceneContents(QdChunkReader& r, QdScene* scene, int flags)
{
    std::uint32_t lights, clumps;
    auto addLight = [scene](QdLight* l) { return QdAddLightToScene(scene, l) != nullptr; };
    auto addClump = [scene](QdClump* c) { return QdAddClumpToScene(scene, c) != nullptr; };
    // The order is that of the stream: tables, light count, lights, clump count, clumps. Each
    // count is read just before the chunks it announces.
    return readTables(r, flags) && readCount(r, lights) &&
           readEach(r, QD_CHUNK_LITE, lights, flags, addLight, QdDestroyLight) && readCount(r, clumps) &&
           readEach(r, QD_CHUNK_ATOM, clumps, flags, addClump, QdDestroyClump);
}

bool readScene(QdChunkReader& r, QdScene** out, int flags)
{
    // Made before its contents, so that each light and clump can be handed over as soon as it is
    // read.
    QdScene* scene = QdCreateScene();
    if (!scene)
        return false;
    const bool ok = _qdTakeChunkTables() && readSceneContents(r, scene, flags);
    endTablesOfRead();
    if (!ok) {
        QdDestroyScene(scene);
        return false;
    }
    *out = scene;
    return true;
}

// ---- dispatch ----

bool readBody(QdChunkReader& r, std::uint32_t type, void* out, int flags)
{
    // The type alone decides what `out` is taken to point at, so the caller must pass a target of
    // the matching kind.
    switch (type) {
    case QD_CHUNK_STRT:
        // For this type flags is the size of the caller's buffer, and no more than that is copied.
        // The bytes arrive as stored, without a change of word order.
        return flags >= 0 ? r.read(out, r.left() < static_cast<std::uint64_t>(flags) ? r.left() : flags)
                          : (_qdSetError(QD_ERR_BAD_ARGUMENT), false);
    case QD_CHUNK_DATA:
        return readData(r, static_cast<QdMemoryBlock*>(out));
    case QD_CHUNK_STNG:
        return readString(r, static_cast<char**>(out));
    case QD_CHUNK_PALL:
        return readPalette(r, static_cast<QdPaletteEntry*>(out));
    case QD_CHUNK_MATX:
        return readMatrix(r, static_cast<QdMatrix**>(out));
    case QD_CHUNK_V3D:
        return readVector(r, static_cast<QdVector*>(out));
    case QD_CHUNK_RECT:
        return readRect(r, static_cast<QdRect*>(out));
    case QD_CHUNK_RAST:
        return readRaster(r, static_cast<QdRaster**>(out));
    case QD_CHUNK_TEXU:
        return readTexture(r, static_cast<QdTexture**>(out), flags);
    case QD_CHUNK_MATR:
        return readMaterial(r, static_cast<QdMaterial**>(out), flags);
    case QD_CHUNK_LITE:
        return readLight(r, static_cast<QdLight**>(out));
    case QD_CHUNK_CAME:
        return readCamera(r, static_cast<QdCamera**>(out), flags);
    case QD_CHUNK_VLST:
        return readVertexList(r, static_cast<QdClump*>(out));
    case QD_CHUNK_PLST:
        return readPolygonList(r, static_cast<QdClump*>(out));
    case QD_CHUNK_RALT:
        return readRasterTable(r, flags);
    case QD_CHUNK_TELT:
        return readTextureTable(r, flags);
    case QD_CHUNK_MALT:
        return readMaterialTable(r);
    case QD_CHUNK_ATOM:
        return readAtom(r, static_cast<QdClump**>(out), flags);
    case QD_CHUNK_CLUM:
        return readClumpHierarchy(r, static_cast<QdClump**>(out), flags);
    case QD_CHUNK_SCEN:
        return readScene(r, static_cast<QdScene**>(out), flags);
    // Each type of the layout table has its case above, and QdReadStreamChunk turns other types
    // away before they get here.
    default:
        return false;
    }
}

bool readChunk(QdChunkReader& r, std::uint32_t type, void* out, int flags)
{
    if (!_qdCheckArgument(out))
        return false;
    std::uint64_t outer;
    if (!r.enter(outer))
        return false;
    const bool ok = readBody(r, type, out, flags);
    // Kept apart from the result below so that the chunk is left even when its body failed, which
    // restores the enclosing bounds.
    const bool left = r.leave(outer);
    return ok && left;
}

// A chunk of a type the format does not know: skipped, and the result is 0;
// one that cannot be skipped is error 89.
void skipUnknown(QdChunkReader& r)
{
    // The pending error is set aside and put back, so skipping an unknown chunk does not disturb
    // it.
    const int saved = QdGetError();
    std::uint64_t outer;
    const bool skipped = r.enter(outer) && r.leave(outer);
    // Discards whatever error the attempt to skip raised; a failure is reported below as
    // unreadable.
    QdGetError();
    _qdRestoreError(saved);
    if (!skipped)
        _qdSetError(QD_ERR_CHUNK_UNREADABLE);
}

}  // namespace

extern "C" {

// The type word must already have been read from the stream, which then stands at the length. The
// result is 0 for a skipped unknown type as well as for a failure; the error tells them apart.
int QDAPI QdReadStreamChunk(QdStream* s, uint32_t type, void* out, int flagsOrSize)
{
    if (!_qdCheckArgument(s) || !_qdCheckArgument(out))
        return 0;
    if (s->mode != QD_STREAM_READ)
        return _qdSetError(QD_ERR_STREAM_MODE), 0;
    // Bounded by what the stream still holds, so no chunk length can lead the reads beyond it.
    QdChunkReader reader(s, _qdStreamBytesLeft(s));
    if (!_qdFindChunkLayout(type)) {
        skipUnknown(reader);
        return 0;
    }
    return readChunk(reader, type, out, flagsOrSize) ? 1 : 0;
}

}  // extern "C"
