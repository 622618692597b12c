// The chunk writer and chunk sizes: every length is known before its payload
// is written, so files and memory are written front to back; a clump's or
// scene's materials, textures and rasters go once into lookup tables.
#include <cstring>
#include <initializer_list>

#include "base/errorstate.h"
#include "base/globals.h"
#include "chunkformat.h"
#include "dictionaries/texturedict.h"
#include "geometry/clump.h"
#include "geometry/vertextable.h"
#include "materials/material.h"
#include "pipeline/camera.h"
#include "pipeline/light.h"
#include "pipeline/scene.h"

namespace {

constexpr std::int64_t H = QD_CHUNK_HEADER_BYTES;

// Size functions and writers reach nested chunks through these two. size() counts the chunk's own
// header too, so a good chunk is never 0 and 0 is left to mean failure.
std::int64_t size(std::uint32_t type, void* object, int flags);
bool write(QdStream* s, std::uint32_t type, void* object, int flags);

// Rounds up to a multiple of four: 5 becomes 8, 8 stays 8 and 0 stays 0.
std::int64_t padded(std::int64_t length) { return (length + 3) & ~std::int64_t{3}; }
std::int64_t recordSize(std::int64_t bytes) { return H + bytes; }
// Leaves room for at least one zero after the text: 3 characters take 4 bytes, 4 take 8 and an
// empty string takes 4. Null text has no payload at all, which keeps it apart from an empty
// string.
std::int64_t stringPayload(const char* text) { return text ? (static_cast<std::int64_t>(std::strlen(text)) & ~3) + 4 : 0; }
bool embeds(int flags) { return flags & QD_CHUNK_TEXTURE_IMAGES; }

// Every parent clump and child of the hierarchy, parents first.
template <typename Visit>
bool forHierarchy(QdClump* root, Visit&& visit)
{
    for (QdClump* c = root; c; c = _qdNextInHierarchy(c, root))
        if (!visit(c))
            return false;
    return true;
}

template <typename Visit>
bool forParentPolygons(QdClump* c, Visit&& visit)
{
    // The visitor runs over a separate array of the clump's polygons, which this function owns and
    // destroys even when a visit ends the loop early. A missing snapshot counts as failure, like a
    // visit that returns false.
    QdPointerArray* snapshot = _qdSnapshotClumpPolygons(c);
    if (!snapshot)
        return false;
    bool ok = true;
    for (int i = 0; ok && i < snapshot->count; ++i)
        ok = visit(static_cast<QdPolygonRecord*>(snapshot->entries[i]));
    _qdDestroyPointerArray(snapshot);
    return ok;
}

const char* dictName(const QdTexture* t) { return _qdGetTextureDictName(t); }

// ---- sizes ----

std::int64_t rasterSize(QdRaster* r)
{
    if (!_qdCheckArgument(r))
        return 0;
    // The chunk's header, a STRT of 40 bytes and a DATA chunk of pixels, in the order
    // writeRaster() puts them out. Height is widened before the multiplication so the product is
    // worked out in 64 bits; 3 rows of 5 bytes give 15, padded to 16.
    return H + recordSize(40) + H + padded(std::int64_t{r->height} * r->stride);
}

std::int64_t textureSize(QdTexture* t, int flags)
{
    if (!_qdCheckArgument(t))
        return 0;
    const char* name = dictName(t);
    // With images embedded a missing name is allowed and becomes an empty STNG; without them the
    // name is all that leads back to the texture.
    if (!embeds(flags) && !name)
        return _qdSetError(QD_ERR_TEXTURE_UNNAMED), 0;
    std::int64_t total = H + recordSize(kQdTextureEntryBytes) + H + stringPayload(name);
    if (embeds(flags)) {
        const std::int64_t raster = rasterSize(t->raster);
        // A failed raster makes the whole texture 0, as a sum without it would put a wrong length
        // in the header.
        if (!raster)
            return 0;
        total += raster + (t->mipmapRaster ? rasterSize(t->mipmapRaster) : 0);
    }
    return total;
}

std::int64_t materialSize(QdMaterial* m, int flags)
{
    if (!_qdCheckArgument(m))
        return 0;
    if (!m->texture)
        return H + recordSize(kQdMaterialEntryBytes);
    const std::int64_t texture = textureSize(m->texture, flags);
    return texture ? H + recordSize(kQdMaterialEntryBytes) + texture : 0;
}

std::int64_t cameraSize(QdCamera* c, int flags)
{
    if (!_qdCheckArgument(c))
        return 0;
    const std::int64_t parts = H + recordSize(QdCameraWord::Count * 4) + size(QD_CHUNK_MATX, &c->matrix, 0) +
                               recordSize(12) + H;
    // The same test as in writeCamera(): the backdrop counts only when images are embedded and the
    // camera has one, so size and payload agree.
    if (!(embeds(flags) && c->backdrop))
        return parts;
    const std::int64_t backdrop = rasterSize(c->backdrop);
    return backdrop ? parts + backdrop : 0;
}

std::int64_t vertexListSize(QdClump* c, int flags)
{
    // The bytes per vertex follow from the flags, so sizing and writing have to be given the same
    // ones. The count is widened before multiplying.
    return H + recordSize(kQdTableHeaderBytes) + std::int64_t{c->vertexTable->count} * _qdVertexRecordBytes(flags);
}

std::int64_t polygonListSize(QdClump* c, int flags)
{
    std::int64_t total = H + recordSize(kQdTableHeaderBytes);
    const std::int64_t fixed = _qdPolygonRecordBytes(flags);
    // Polygons differ in length: each adds 4 bytes per side to the fixed part, so a triangle adds
    // 12 and a quad 16. The visitor never stops the walk, so a 0 result comes from a failed
    // snapshot.
    const bool ok = forParentPolygons(c, [&](QdPolygonRecord* p) {
        total += fixed + 4 * std::int64_t{p->sideCount};
        return true;
    });
    return ok ? total : 0;
}

// An ATOM without the ATOMs of its children.
std::int64_t ownAtomSize(QdClump* c, int flags)
{
    // Worked out first because it is the one part here that can fail.
    const std::int64_t polygons = polygonListSize(c, flags);
    if (!polygons)
        return 0;
    // The record, then the modelling and joint matrices as two MATX chunks of 64 bytes each with
    // their inner STRT, then both lists, as writeAtomParts() writes them.
    return H + recordSize(QdAtomWord::Count * 4) + 2 * (H + recordSize(64)) + vertexListSize(c, flags) + polygons;
}

// Every clump of a hierarchy in pre-order (the order of their ATOMs) with
// the size of its ATOM, each size worked out once. A small hierarchy (a
// scene's clumps are mostly single) is planned in the plan itself, a larger
// one in library memory, so a scene of n clumps costs no allocation per clump.
struct AtomPlan {
    static constexpr int kHeld = 8;
    QdClump** clumps = nullptr;
    std::int64_t* sizes = nullptr;
    std::int32_t* places = nullptr; // each clump's parent's place, and the places of the ancestors open
    int count = 0;
    QdClump* heldClumps[kHeld];
    std::int64_t heldSizes[kHeld];
    std::int32_t heldPlaces[2 * kHeld];
    AtomPlan() = default;
    // A copy would point into the other plan's held arrays, or free the same blocks twice.
    AtomPlan(const AtomPlan&) = delete;
    AtomPlan& operator=(const AtomPlan&) = delete;
    ~AtomPlan()
    {
        // Also covers a plan that never got room and one where some allocations failed: its
        // pointers differ from heldClumps, and the null ones are passed over.
        if (clumps != heldClumps)
            for (void* block : {static_cast<void*>(clumps), static_cast<void*>(sizes), static_cast<void*>(places)})
                if (block)
                    _qdFree(block);
    }
    bool makeRoom(int n)
    {
        if (n <= kHeld) {
            clumps = heldClumps;
            sizes = heldSizes;
            places = heldPlaces;
            return true;
        }
        clumps = static_cast<QdClump**>(_qdAllocate(sizeof(QdClump*) * n));
        sizes = static_cast<std::int64_t*>(_qdAllocate(sizeof(std::int64_t) * n));
        places = static_cast<std::int32_t*>(_qdAllocate(sizeof(std::int32_t) * 2 * n));
        // Blocks that were allocated before one failed stay in the plan for the destructor to
        // free.
        return (clumps && sizes && places) || (_qdSetError(QD_ERR_OUT_OF_MEMORY), false);
    }
};

// Takes two walks: one to count the clumps for makeRoom(), one to record each clump, its parent's
// place and its own size. A last pass adds the children's sizes into their parents, after which
// sizes[0] covers the whole hierarchy.
bool planAtoms(QdClump* root, int flags, AtomPlan& plan)
{
    if (!_qdCheckArgument(root))
        return false;
    int n = 0;
    for (QdClump* c = root; c; c = _qdNextInHierarchy(c, root))
        ++n;
    if (!plan.makeRoom(n))
        return false;
    // The first n places hold parents by clump, the next n are a stack of the clumps from the root
    // down to the latest one.
    std::int32_t* parents = plan.places;
    std::int32_t* open = plan.places + n;
    int top = 0;
    bool ok = true;
    for (QdClump* c = root; ok && c; c = _qdNextInHierarchy(c, root), ++plan.count) {
        const int i = plan.count;
        // Closes the branches the walk has left. For A with children B and C, and D under B, the
        // order is A, B, D, C; at C the stack A, B, D loses D and B, and parents ends as -1, 0, 1,
        // 0.
        while (top > 0 && plan.clumps[open[top - 1]] != c->parent)
            --top;
        parents[i] = top > 0 ? open[top - 1] : -1;
        // What a reader could not enter is neither sized nor written.
        if (top == kQdMaxAtomDepth)
            return _qdSetError(QD_ERR_CHUNK_UNREADABLE), false;
        open[top++] = i;
        plan.clumps[i] = c;
        plan.sizes[i] = ownAtomSize(c, flags);
        ok = plan.sizes[i] != 0;
    }
    // Backwards, because children come after their parents and each total must be complete before
    // it is passed up. Own sizes 100, 50, 30, 40 in the tree above give 140 for A, then 80 for B,
    // then 220 for A. The root is left out, as its parent's place is -1.
    for (int i = plan.count - 1; ok && i > 0; --i)
        plan.sizes[parents[i]] += plan.sizes[i];
    return ok;
}

std::int64_t atomSize(QdClump* c, int flags)
{
    AtomPlan plan;
    return planAtoms(c, flags, plan) ? plan.sizes[0] : 0;
}

std::int64_t lightSize() { return H + recordSize(QdLightWord::Count * 4) + H + recordSize(64); }

QdChunkTables* tablesOrError()
{
    // The table chunks have no object of their own to read; they describe whatever tables the
    // library holds at the moment, and having none is an error.
    QdChunkTables* t = _qdHeldChunkTables();
    return t ? t : (_qdSetError(QD_ERR_BAD_ARGUMENT), nullptr);
}

std::int64_t rasterTableSize(int flags)
{
    QdChunkTables* t = tablesOrError();
    if (!t)
        return 0;
    std::int64_t total = H + recordSize(kQdTableHeaderBytes);
    // Without embedded images the loop doesn't run and the table is its header alone, which
    // matches the count of 0 in writeRasterTable().
    for (int i = 0; embeds(flags) && i < t->rasters->count; ++i) {
        const std::int64_t part = rasterSize(static_cast<QdRaster*>(t->rasters->items[i]));
        if (!part)
            return 0;
        total += part;
    }
    return total;
}

std::int64_t textureTableSize(int flags)
{
    QdChunkTables* t = tablesOrError();
    if (!t)
        return 0;
    std::int64_t total = H + recordSize(kQdTableHeaderBytes);
    for (int i = 0; i < t->textures->count; ++i) {
        const char* name = dictName(static_cast<QdTexture*>(t->textures->items[i]));
        // Stored by name only, a texture without one could not be found again.
        if (!embeds(flags) && !name)
            return _qdSetError(QD_ERR_TEXTURE_UNNAMED), 0;
        // An entry is raw words with no STRT header, followed by a STNG chunk for the name, so H
        // is added once.
        total += kQdTextureEntryBytes + H + stringPayload(name);
    }
    return total;
}

std::int64_t materialTableSize()
{
    QdChunkTables* t = tablesOrError();
    return t ? H + recordSize(kQdTableHeaderBytes) + std::int64_t{kQdMaterialEntryBytes} * t->materials->count : 0;
}

std::int64_t tablesSize(int flags)
{
    // Each size is asked for only after the one before it worked. A table is never smaller than
    // its header, so 0 can stand for failure throughout.
    const std::int64_t a = rasterTableSize(flags), b = a ? textureTableSize(flags) : 0, c = b ? materialTableSize() : 0;
    return c ? a + b + c : 0;
}

// The size of a CLUM or SCEN over the held tables.
std::int64_t heldCompositeSize(std::uint32_t type, int flags)
{
    QdChunkTables* t = _qdHeldChunkTables();
    // Also the null check for t: without held tables this returns 0 with the error set, and t is
    // not touched.
    std::int64_t total = tablesSize(flags);
    if (!total)
        return 0;
    total += H;
    // A scene adds two counts, one before its lights and one before its clumps; a CLUM has
    // neither.
    if (type == QD_CHUNK_SCEN)
        total += 2 * recordSize(kQdSceneCountBytes) + lightSize() * t->lights->count;
    for (int i = 0; i < t->clumps->count; ++i) {
        const std::int64_t part = atomSize(static_cast<QdClump*>(t->clumps->items[i]), flags);
        if (!part)
            return 0;
        total += part;
    }
    return total;
}

// ---- table collection ----

QdClump* QDAPI addRootClump(QdClump* c, void* list)
{
    // Children are left out because their root's ATOM already contains them; listed here, they
    // would be written twice.
    if (!c->parent)
        _qdAppendToObjectList(static_cast<QdObjectList*>(list), c);
    return c;
}

QdLight* QDAPI addLight(QdLight* l, void* list)
{
    _qdAppendToObjectList(static_cast<QdObjectList*>(list), l);
    return l;
}

// The clump list and, for a scene, the light list; then the three tables.
bool fillTables(QdChunkTables* t, std::uint32_t type, void* object)
{
    if (type == QD_CHUNK_CLUM) {
        if (!_qdAppendToObjectList(t->clumps, object))
            return false;
    } else {
        auto* scene = static_cast<QdScene*>(object);
        if (!QdForAllClumpsInScenePointer(scene, addRootClump, t->clumps) ||
            !QdForAllLightsInScenePointer(scene, addLight, t->lights))
            return false;
    }
    // Has to come last: it finds the materials by walking the clumps listed above.
    return _qdCollectChunkTables() != 0;
}

// Runs `body` with tables made for the clump or scene, freed afterwards.
template <typename Body>
auto withOwnTables(std::uint32_t type, void* object, Body&& body) -> decltype(body())
{
    QdChunkTables* t = _qdTakeChunkTables();
    if (!t)
        return {};
    // A failed fill skips the body and gives the default of its result type, 0 for a size or false
    // for a write. The tables are freed on both paths.
    const auto result = fillTables(t, type, object) ? body() : decltype(body()){};
    _qdFreeChunkTables();
    return result;
}

std::int64_t compositeSize(std::uint32_t type, void* object, int flags)
{
    if (!_qdCheckArgument(object))
        return 0;
    // Tables already held are measured as they are, and object then serves only for the null
    // check. Otherwise tables are made for this one call.
    if (_qdHeldChunkTables())
        return heldCompositeSize(type, flags);
    return withOwnTables(type, object, [&] { return heldCompositeSize(type, flags); });
}

std::int64_t size(std::uint32_t type, void* object, int flags)
{
    switch (type) {
    case QD_CHUNK_STRT:
        // For a STRT the flags argument carries the payload's byte count; 0 is allowed and gives a
        // bare header.
        return flags >= 0 ? recordSize(flags) : (_qdSetError(QD_ERR_BAD_ARGUMENT), 0);
    case QD_CHUNK_DATA:
        return _qdCheckArgument(object) ? H + padded(static_cast<QdMemoryBlock*>(object)->length) : 0;
    case QD_CHUNK_STNG:
        return H + stringPayload(static_cast<const char*>(object));
    case QD_CHUNK_MATX:
        return H + recordSize(64);
    case QD_CHUNK_V3D:
        return H + recordSize(12);
    case QD_CHUNK_RECT:
        return H + recordSize(16);
    case QD_CHUNK_PALL:
        return H + kQdPaletteBytes;
    case QD_CHUNK_RAST:
        return rasterSize(static_cast<QdRaster*>(object));
    case QD_CHUNK_TEXU:
        return textureSize(static_cast<QdTexture*>(object), flags);
    case QD_CHUNK_MATR:
        return materialSize(static_cast<QdMaterial*>(object), flags);
    case QD_CHUNK_LITE:
        return _qdCheckArgument(object) ? lightSize() : 0;
    case QD_CHUNK_CAME:
        return cameraSize(static_cast<QdCamera*>(object), flags);
    case QD_CHUNK_VLST:
        return _qdCheckArgument(object) ? vertexListSize(static_cast<QdClump*>(object), flags) : 0;
    case QD_CHUNK_PLST:
        return _qdCheckArgument(object) ? polygonListSize(static_cast<QdClump*>(object), flags) : 0;
    case QD_CHUNK_ATOM:
        return atomSize(static_cast<QdClump*>(object), flags);
    case QD_CHUNK_RALT:
        return rasterTableSize(flags);
    case QD_CHUNK_TELT:
        return textureTableSize(flags);
    case QD_CHUNK_MALT:
        return materialTableSize();
    case QD_CHUNK_CLUM:
    case QD_CHUNK_SCEN:
        return compositeSize(type, object, flags);
    default:
        return _qdSetError(QD_ERR_CHUNK_UNREADABLE), 0;
    }
}

// ---- writing ----

bool writeBytes(QdStream* s, const void* bytes, std::int64_t count)
{
    // Nothing is sent to the stream for 0 bytes, so bytes may be null then. The cast to int holds
    // because chunks above INT32_MAX are refused before their payload starts.
    return count == 0 || QdWriteStream(s, bytes, static_cast<int>(count));
}

bool writeZeros(QdStream* s, std::int64_t count)
{
    static constexpr std::uint8_t zeros[4] = {};
    return writeBytes(s, zeros, count);
}

template <int N>
bool writeRecord(QdStream* s, const QdChunkRecord<N>& record)
{
    std::uint8_t bytes[N * 4];
    record.store(bytes);
    return QdWriteStreamChunkHeader(s, QD_CHUNK_STRT, N * 4) && writeBytes(s, bytes, sizeof bytes);
}

// Raw words inside a chunk (table entries, vertex and polygon records).
template <int N>
bool writeWords(QdStream* s, const QdChunkRecord<N>& record)
{
    std::uint8_t bytes[N * 4];
    record.store(bytes);
    return writeBytes(s, bytes, sizeof bytes);
}

bool writeTableHeader(QdStream* s, std::int32_t count, std::int32_t entryBytes, int flags)
{
    QdChunkRecord<QdTableWord::Words> w;
    w.setInteger(QdTableWord::Count, count);
    w.setInteger(QdTableWord::EntryBytes, entryBytes);
    w.setInteger(QdTableWord::Flags, flags);
    return writeRecord(s, w);
}

bool writeData(QdStream* s, const QdMemoryBlock* block)
{
    const std::int64_t length = block->length;
    // An empty block may have null data; a longer one may not. The zeros bring 5 bytes up to the 8
    // that size() counted.
    return (length == 0 || _qdCheckArgument(block->data)) && writeBytes(s, block->data, length) &&
           writeZeros(s, padded(length) - length);
}

bool writeString(QdStream* s, const char* text)
{
    if (!text)
        return true;
    const std::int64_t length = static_cast<std::int64_t>(std::strlen(text));
    // For 'abc' this adds one zero, for 'abcd' four, so the text is always ended by a zero.
    return writeBytes(s, text, length) && writeZeros(s, stringPayload(text) - length);
}

bool writeMatrix(QdStream* s, const QdMatrix* m)
{
    if (!_qdCheckArgument(m))
        return false;
    QdChunkRecord<16> w;
    std::memcpy(w.words, m->m, sizeof w.words);
    return writeRecord(s, w);
}

bool writeVector(QdStream* s, const QdVector* v)
{
    if (!_qdCheckArgument(v))
        return false;
    QdChunkRecord<3> w;
    w.setReal(0, v->x);
    w.setReal(1, v->y);
    w.setReal(2, v->z);
    return writeRecord(s, w);
}

bool writeRect(QdStream* s, const QdRect* r)
{
    if (!_qdCheckArgument(r))
        return false;
    QdChunkRecord<4> w;
    w.setInteger(0, r->x);
    w.setInteger(1, r->y);
    w.setInteger(2, r->width);
    w.setInteger(3, r->height);
    return writeRecord(s, w);
}

bool writePalette(QdStream* s)
{
    QdPaletteEntry entries[kQdPaletteEntries];
    // An error already set is kept; BAD_ARGUMENT is set when the call failed without giving one.
    if (!QdGetPaletteEntries(0, kQdPaletteEntries, entries))
        return _qdPeekError() != 0 ? false : (_qdSetError(QD_ERR_BAD_ARGUMENT), false);
    std::uint8_t bytes[kQdPaletteBytes];
    for (int i = 0; i < kQdPaletteEntries; ++i) {
        bytes[4 * i] = entries[i].red;
        bytes[4 * i + 1] = entries[i].green;
        bytes[4 * i + 2] = entries[i].blue;
        bytes[4 * i + 3] = 0;
    }
    return writeBytes(s, bytes, sizeof bytes);
}

bool writeRaster(QdStream* s, QdRaster* r)
{
    QdChunkRecord<QdRasterWord::Count> w;
    w.setInteger(QdRasterWord::Width, QdGetRasterWidth(r));
    w.setInteger(QdRasterWord::Height, QdGetRasterHeight(r));
    w.setInteger(QdRasterWord::Depth, QdGetRasterDepth(r));
    w.setInteger(QdRasterWord::Stride, QdGetRasterStride(r));
    QdRasterInfo info;
    QdGetRasterInfo(r, &info);
    // Copies the info as a block over the words that start at Format, so its layout has to match
    // the order of those words.
    std::memcpy(w.words + QdRasterWord::Format, &info, sizeof info);
    if (!writeRecord(s, w))
        return false;
    void* pixels = QdGetRasterPixels(r);
    if (!pixels)
        return _qdPeekError() != 0 ? false : (_qdSetError(QD_ERR_BAD_ARGUMENT), false);
    // The block only borrows the pixels. The int product fits, because write() sized the raster in
    // 64 bits and refused a total above INT32_MAX before coming here.
    QdMemoryBlock block{pixels, r->height * r->stride};
    const bool ok = write(s, QD_CHUNK_DATA, &block, 0);
    // Released whether or not the write worked, to pair with QdGetRasterPixels().
    QdReleaseRasterPixels(r);
    return ok;
}

bool writeTexture(QdStream* s, QdTexture* t, int flags)
{
    QdChunkRecord<QdTextureWord::Count> w;
    // In a TEXU these words are 1 or 0 and tell whether a RAST chunk follows; in the texture table
    // they are places in the raster table.
    w.setInteger(QdTextureWord::Raster, embeds(flags) ? 1 : 0);
    w.setInteger(QdTextureWord::Mipmap, embeds(flags) && t->mipmapRaster ? 1 : 0);
    w.setInteger(QdTextureWord::Frames, QdGetTextureNumFrames(t));
    w.setInteger(QdTextureWord::Frame, QdGetTextureFrame(t));
    w.setInteger(QdTextureWord::FrameStep, QdGetTextureFrameStep(t));
    if (!writeRecord(s, w) || !write(s, QD_CHUNK_STNG, const_cast<char*>(dictName(t)), 0))
        return false;
    if (!embeds(flags))
        return true;
    return write(s, QD_CHUNK_RAST, t->raster, 0) && (!t->mipmapRaster || write(s, QD_CHUNK_RAST, t->mipmapRaster, 0));
}

// The MATR record and MALT entry of a material; the first word is the caller's.
QdChunkRecord<QdMaterialWord::Count> materialRecord(const QdMaterial* m, std::int32_t first)
{
    using namespace QdMaterialWord;
    QdChunkRecord<Count> w;
    // writeMaterial() passes 1 or 0 for a texture that follows or not; writeMaterialTable() passes
    // the texture's place in the texture table.
    w.setInteger(Texture, first);
    w.setInteger(RenderKind, static_cast<std::int32_t>(m->renderKind));
    w.setInteger(Modes, m->modes);
    QdRGB colour{};
    QdGetMaterialColor(m, &colour);
    w.setReal(Colour, colour.r);
    w.setReal(Colour + 1, colour.g);
    w.setReal(Colour + 2, colour.b);
    w.setReal(Opacity, QdGetMaterialOpacity(m));
    w.setReal(Ambient, QdGetMaterialAmbient(m));
    w.setReal(Diffuse, QdGetMaterialDiffuse(m));
    w.setReal(Specular, QdGetMaterialSpecular(m));
    return w;
}

bool writeMaterial(QdStream* s, QdMaterial* m, int flags)
{
    return writeRecord(s, materialRecord(m, m->texture ? 1 : 0)) &&
           (!m->texture || write(s, QD_CHUNK_TEXU, m->texture, flags));
}

bool writeLight(QdStream* s, QdLight* l)
{
    using namespace QdLightWord;
    QdChunkRecord<Count> w;
    w.setInteger(Type, l->type);
    w.setInteger(State, l->state);
    w.setReal(Radius, l->radius);
    w.setReal(ClumpRadius, l->clumpRadius);
    w.setReal(ClumpRadius2, l->clumpRadius2);
    w.setReal(ClumpRadius1024, l->clumpRadius1024);
    w.setReal(ConeCosine, l->coneCosine);
    for (int i = 0; i < 3; ++i)
        w.setReal(Colour + i, l->colour[i]);
    w.setReal(ClumpDirection, l->clumpDirection.x);
    w.setReal(ClumpDirection + 1, l->clumpDirection.y);
    w.setReal(ClumpDirection + 2, l->clumpDirection.z);
    return writeRecord(s, w) && write(s, QD_CHUNK_MATX, &l->matrix, 0);
}

QdChunkRecord<QdCameraWord::Count> cameraRecord(QdCamera* c, bool backdrop)
{
    using namespace QdCameraWord;
    QdChunkRecord<Count> w;
    // Shared scratch space: each getter overwrites it, so its values must be stored before the
    // next call.
    int v[4];
    w.setInteger(Projection, QdGetCameraProjection(c));
    QdGetCameraBackdropOffset(c, &v[0], &v[1]);
    for (int i = 0; i < 2; ++i)
        w.setInteger(BackdropOffset + i, v[i]);
    QdGetCameraBackdropViewportRect(c, &v[0], &v[1], &v[2], &v[3]);
    for (int i = 0; i < 4; ++i)
        w.setInteger(BackdropViewport + i, v[i]);
    QdGetCameraViewport(c, &v[0], &v[1], &v[2], &v[3]);
    for (int i = 0; i < 4; ++i)
        w.setInteger(Viewport + i, v[i]);
    const QdRaster* raster = QdGetCameraRaster(c);
    w.setInteger(RasterWidth, raster ? raster->width : 0);
    w.setInteger(RasterHeight, raster ? raster->height : 0);
    // The caller decides this, so that the word and the RAST chunk behind it come from one test.
    w.setInteger(HasBackdrop, backdrop ? 1 : 0);
    w.setReal(NearClip, QdGetCameraNearClipping(c));
    w.setReal(FarClip, QdGetCameraFarClipping(c));
    float window[2];
    QdGetCameraViewwindow(c, &window[0], &window[1]);
    w.setReal(ViewWindow, window[0]);
    w.setReal(ViewWindow + 1, window[1]);
    QdRGB back{};
    QdGetCameraBackColor(c, &back);
    w.setReal(BackColour, back.r);
    w.setReal(BackColour + 1, back.g);
    w.setReal(BackColour + 2, back.b);
    return w;
}

bool writeCamera(QdStream* s, QdCamera* c, int flags)
{
    const bool backdrop = embeds(flags) && c->backdrop;
    QdVector offset{};
    QdGetCameraViewOffset(c, &offset);
    return writeRecord(s, cameraRecord(c, backdrop)) && write(s, QD_CHUNK_MATX, _qdGetCameraMatrix(c), 0) &&
           write(s, QD_CHUNK_V3D, &offset, 0) && (!backdrop || write(s, QD_CHUNK_RAST, c->backdrop, flags));
}

// A 16.16 value as the stream's real.
float realOfFixed(std::int32_t value) { return static_cast<float>(value) / kQdFixedOne; }

bool writeVertexList(QdStream* s, QdClump* c, int flags)
{
    QdVertexTable* table = c->vertexTable;
    _qdSettleVertices(table);
    if (!writeTableHeader(s, table->count, _qdVertexRecordBytes(flags), flags))
        return false;
    for (int i = 0; i < table->count; ++i) {
        const QdVertexRecord& v = table->records[i];
        QdChunkRecord<11> w;
        int n = 0;
        for (float f : {v.position.x, v.position.y, v.position.z})
            w.setReal(n++, f);
        if (flags & QD_CHUNK_NORMALS)
            for (float f : {v.normal.x, v.normal.y, v.normal.z})
                w.setReal(n++, f);
        if (flags & QD_CHUNK_UV)
            for (std::int32_t f : {v.u, v.v})
                w.setReal(n++, realOfFixed(f));
        if (flags & QD_CHUNK_LIT_COLOURS)
            for (std::int32_t f : v.litColour)
                w.setReal(n++, realOfFixed(f));
        std::uint8_t bytes[11 * 4];
        w.store(bytes);
        // n counts the words that were set, so just those go out: with UV alone, 3 + 2 words make
        // 20 bytes. That has to equal _qdVertexRecordBytes(flags), from which the size was worked
        // out.
        if (!writeBytes(s, bytes, 4 * n))
            return false;
    }
    return true;
}

bool writePolygon(QdStream* s, const QdClump* c, QdPolygonRecord* p, const QdObjectList* materials, int flags)
{
    // Room for two leading words, up to 255 sides and ten more words for normal, lit colour and
    // tag.
    std::uint8_t bytes[4 * (2 + 255 + 10)];
    int n = 0;
    auto put = [&](std::uint32_t word) { _qdStoreBig32(bytes + 4 * n++, word); };
    auto putReal = [&](float f) {
        std::uint32_t word;
        // Copies the float's bits; a plain assignment would convert the value to an integer.
        std::memcpy(&word, &f, sizeof word);
        put(word);
    };
    // The polygon's place in the material table. A PLST written with no tables held has nothing to
    // point into and gets 0.
    put(static_cast<std::uint32_t>(materials ? _qdObjectListIndex(materials, p->material) : 0));
    put(p->sideCount);
    for (int i = 0; i < p->sideCount; ++i)
        put(static_cast<std::uint32_t>(_qdGetVertexIndex(c->vertexTable, p->vertices[i])));
    if (flags & QD_CHUNK_NORMALS)
        for (float f : {p->normal.x, p->normal.y, p->normal.z})
            putReal(f);
    if (flags & QD_CHUNK_LIT_COLOURS)
        for (std::int32_t f : p->litColour)
            putReal(realOfFixed(f));
    // Tag in the low half, side count in the high half: tag 5 with 4 sides gives 0x00040005. The
    // cast to 16 bits keeps a negative tag from spreading into the side count.
    if (flags & QD_CHUNK_TAGS)
        put(static_cast<std::uint16_t>(p->tag) | std::uint32_t{p->sideCount} << 16);
    return writeBytes(s, bytes, 4 * n);
}

bool writePolygonList(QdStream* s, QdClump* c, int flags)
{
    const QdChunkTables* t = _qdHeldChunkTables();
    // The count in the header comes from parentCount and the records from the snapshot, so both
    // have to cover the same polygons.
    return writeTableHeader(s, c->parentCount, _qdPolygonRecordBytes(flags), flags) &&
           forParentPolygons(c, [&](QdPolygonRecord* p) {
               return writePolygon(s, c, p, t ? t->materials : nullptr, flags);
           });
}

// One ATOM's own parts: its record, matrices and lists; its children's
// ATOMs follow it.
bool writeAtomParts(QdStream* s, QdClump* c, int flags)
{
    using namespace QdAtomWord;
    if (c->summaryStale)
        _qdUpdateClumpMaterialSummary(c);
    QdChunkRecord<Count> w;
    w.setInteger(LightSampling, c->lightSampling);
    w.setInteger(GeometrySampling, c->geometrySampling);
    w.setInteger(Tag, flags & QD_CHUNK_TAGS ? c->tag : 0);
    w.setInteger(Hints, static_cast<std::int32_t>(c->hints));
    w.setInteger(AxisAlignment, c->axisAlignment);
    w.setInteger(State, c->state);
    // Tells a reader how many child ATOMs come after this clump's own parts.
    w.setInteger(Children, QdGetClumpNumChildren(c));
    w.setReal(LightSampleRate, QdGetClumpLightSampleRate(c));
    return writeRecord(s, w) && write(s, QD_CHUNK_MATX, &c->modelling, 0) && write(s, QD_CHUNK_MATX, &c->joint, 0) &&
           write(s, QD_CHUNK_VLST, c, flags) && write(s, QD_CHUNK_PLST, c, flags);
}

// The ATOMs of a hierarchy, nested by their sizes alone: written in
// pre-order, each header then its own parts, with no walk back up.
bool writeAtoms(QdStream* s, QdClump* root, int flags)
{
    AtomPlan plan;
    if (!planAtoms(root, flags, plan))
        return false;
    // A parent's size includes its children's, so none is larger than the root's and one check
    // covers them all.
    if (plan.sizes[0] > INT32_MAX)
        return _qdSetError(QD_ERR_CHUNK_UNREADABLE), false;
    // Each length takes in the descendants' ATOMs that follow. With sizes 220, 80, 30, 40 for A,
    // B, D, C, A's header claims 220 - H bytes, and writing the parts one after another fills them
    // exactly.
    for (int i = 0; i < plan.count; ++i)
        if (!QdWriteStreamChunkHeader(s, QD_CHUNK_ATOM, static_cast<std::uint32_t>(plan.sizes[i] - H)) ||
            !writeAtomParts(s, plan.clumps[i], flags))
            return false;
    return true;
}

bool writeRasterTable(QdStream* s, const QdChunkTables* t, int flags)
{
    const std::int32_t count = embeds(flags) ? t->rasters->count : 0;
    if (!writeTableHeader(s, count, 0, flags))
        return false;
    for (int i = 0; i < count; ++i)
        if (!write(s, QD_CHUNK_RAST, t->rasters->items[i], flags))
            return false;
    return true;
}

bool writeTextureTable(QdStream* s, const QdChunkTables* t, int flags)
{
    if (!writeTableHeader(s, t->textures->count, kQdTextureEntryBytes, flags))
        return false;
    for (int i = 0; i < t->textures->count; ++i) {
        auto* texture = static_cast<QdTexture*>(t->textures->items[i]);
        QdChunkRecord<QdTextureWord::Count> w;
        if (embeds(flags)) {
            w.setInteger(QdTextureWord::Raster, _qdObjectListIndex(t->rasters, texture->raster));
            w.setInteger(QdTextureWord::Mipmap, _qdObjectListIndex(t->rasters, texture->mipmapRaster));
        }
        w.setInteger(QdTextureWord::Frames, texture->frameCount);
        w.setInteger(QdTextureWord::Frame, texture->frame);
        w.setInteger(QdTextureWord::FrameStep, texture->frameStep);
        if (!writeWords(s, w) || !write(s, QD_CHUNK_STNG, const_cast<char*>(dictName(texture)), 0))
            return false;
    }
    return true;
}

bool writeMaterialTable(QdStream* s, const QdChunkTables* t, int flags)
{
    if (!writeTableHeader(s, t->materials->count, kQdMaterialEntryBytes, flags))
        return false;
    for (int i = 0; i < t->materials->count; ++i) {
        auto* m = static_cast<QdMaterial*>(t->materials->items[i]);
        // The material points to its texture by place in the texture list, which is the order
        // writeTextureTable() used.
        if (!writeWords(s, materialRecord(m, _qdObjectListIndex(t->textures, m->texture))))
            return false;
    }
    return true;
}

bool writeCount(QdStream* s, std::int32_t count)
{
    QdChunkRecord<1> w;
    w.setInteger(0, count);
    return writeRecord(s, w);
}

// The header and payload of a CLUM or SCEN over the held tables.
bool writeHeldComposite(QdStream* s, std::uint32_t type, int flags)
{
    const QdChunkTables* t = _qdHeldChunkTables();
    // The length goes into the header before any payload, so the whole composite is sized first,
    // over the same tables that are then written.
    const std::int64_t total = heldCompositeSize(type, flags);
    if (!total || total > INT32_MAX || !QdWriteStreamChunkHeader(s, type, static_cast<std::uint32_t>(total - H)))
        return false;
    // Something to pass as object; the table chunks take their contents from the held tables and
    // never read it.
    int none = 0;
    // Rasters, textures, materials: entries refer to the table before theirs by place, so a reader
    // meets each target before the reference to it.
    if (!write(s, QD_CHUNK_RALT, &none, flags) || !write(s, QD_CHUNK_TELT, &none, flags) ||
        !write(s, QD_CHUNK_MALT, &none, flags))
        return false;
    if (type == QD_CHUNK_SCEN) {
        if (!writeCount(s, t->lights->count))
            return false;
        for (int i = 0; i < t->lights->count; ++i)
            if (!write(s, QD_CHUNK_LITE, t->lights->items[i], flags))
                return false;
        if (!writeCount(s, t->clumps->count))
            return false;
    }
    for (int i = 0; i < t->clumps->count; ++i)
        if (!writeAtoms(s, static_cast<QdClump*>(t->clumps->items[i]), flags))
            return false;
    return true;
}

bool writeComposite(QdStream* s, std::uint32_t type, void* object, int flags)
{
    if (!_qdCheckArgument(object))
        return false;
    // Only a whole hierarchy is written.
    if (type == QD_CHUNK_CLUM && QdGetClumpRoot(static_cast<QdClump*>(object)) != object)
        return false;
    return withOwnTables(type, object, [&] { return writeHeldComposite(s, type, flags); });
}

bool writePayload(QdStream* s, std::uint32_t type, void* object, int flags)
{
    switch (type) {
    case QD_CHUNK_STRT:
        return writeBytes(s, object, flags);
    case QD_CHUNK_DATA:
        return writeData(s, static_cast<const QdMemoryBlock*>(object));
    case QD_CHUNK_STNG:
        return writeString(s, static_cast<const char*>(object));
    case QD_CHUNK_MATX:
        return writeMatrix(s, static_cast<const QdMatrix*>(object));
    case QD_CHUNK_V3D:
        return writeVector(s, static_cast<const QdVector*>(object));
    case QD_CHUNK_RECT:
        return writeRect(s, static_cast<const QdRect*>(object));
    case QD_CHUNK_PALL:
        return writePalette(s);
    case QD_CHUNK_RAST:
        return writeRaster(s, static_cast<QdRaster*>(object));
    case QD_CHUNK_TEXU:
        return writeTexture(s, static_cast<QdTexture*>(object), flags);
    case QD_CHUNK_MATR:
        return writeMaterial(s, static_cast<QdMaterial*>(object), flags);
    case QD_CHUNK_LITE:
        return writeLight(s, static_cast<QdLight*>(object));
    case QD_CHUNK_CAME:
        return writeCamera(s, static_cast<QdCamera*>(object), flags);
    case QD_CHUNK_VLST:
        return writeVertexList(s, static_cast<QdClump*>(object), flags);
    case QD_CHUNK_PLST:
        return writePolygonList(s, static_cast<QdClump*>(object), flags);
    case QD_CHUNK_RALT:
        // The held tables can't be null here: size() has already failed without them.
        return writeRasterTable(s, _qdHeldChunkTables(), flags);
    case QD_CHUNK_TELT:
        return writeTextureTable(s, _qdHeldChunkTables(), flags);
    case QD_CHUNK_MALT:
        return writeMaterialTable(s, _qdHeldChunkTables(), flags);
    default:
        return false;
    }
}

// Every chunk but CLUM and SCEN: its size first (which checks the object),
// then the header and payload.
bool write(QdStream* s, std::uint32_t type, void* object, int flags)
{
    // These two kinds, and ATOM below, work out their own sizes while writing, so calling size()
    // here would do that work twice.
    if (type == QD_CHUNK_CLUM || type == QD_CHUNK_SCEN)
        return writeComposite(s, type, object, flags);
    if (type == QD_CHUNK_ATOM)
        return writeAtoms(s, static_cast<QdClump*>(object), flags);
    const std::int64_t total = size(type, object, flags);
    if (!total)
        return false;
    if (total > INT32_MAX)
        return _qdSetError(QD_ERR_CHUNK_UNREADABLE), false;
    return QdWriteStreamChunkHeader(s, type, static_cast<std::uint32_t>(total - H)) &&
           writePayload(s, type, object, flags);
}

}  // namespace

extern "C" {

int QDAPI QdWriteStreamChunk(QdStream* s, uint32_t type, void* object, int flagsOrSize)
{
    if (!_qdCheckArgument(s))
        return 0;
    // Checked here since size() does not look at the object of a STRT.
    if (type == QD_CHUNK_STRT && !_qdCheckArgument(object))
        return 0;
    return write(s, type, object, flagsOrSize) ? 1 : 0;
}

int QDAPI QdGetChunkSize(uint32_t type, void* object, int flagsOrSize)
{
    const std::int64_t total = size(type, object, flagsOrSize);
    // The result is an int, so a larger size is an error and comes back as 0, like the other
    // failures.
    if (total > INT32_MAX)
        return _qdSetError(QD_ERR_CHUNK_UNREADABLE), 0;
    return static_cast<int>(total);
}

int QDAPI _qdCollectChunkTables()
{
    QdChunkTables* t = tablesOrError();
    if (!t)
        return 0;
    // Each stage reads the list that the one before filled: clumps give materials, materials give
    // textures, textures give rasters. The clump list must therefore be filled before the call.
    for (int i = 0; i < t->clumps->count; ++i) {
        const bool ok = forHierarchy(static_cast<QdClump*>(t->clumps->items[i]), [&](QdClump* c) {
            return forParentPolygons(c, [&](QdPolygonRecord* p) {
                // A polygon without a material counts as visited; false comes only from a failed
                // append and ends both walks.
                return !p->material || _qdAppendToObjectList(t->materials, p->material);
            });
        });
        if (!ok)
            return 0;
    }
    for (int i = 0; i < t->materials->count; ++i)
        if (auto* m = static_cast<QdMaterial*>(t->materials->items[i]); m->texture)
            if (!_qdAppendToObjectList(t->textures, m->texture))
                return 0;
    for (int i = 0; i < t->textures->count; ++i) {
        auto* texture = static_cast<QdTexture*>(t->textures->items[i]);
        if ((texture->raster && !_qdAppendToObjectList(t->rasters, texture->raster)) ||
            (texture->mipmapRaster && !_qdAppendToObjectList(t->rasters, texture->mipmapRaster)))
            return 0;
    }
    return 1;
}

}  // extern "C"
