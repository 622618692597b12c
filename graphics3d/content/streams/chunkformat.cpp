// The chunk format's one table of types, the navigation calls over a stream
// and the lookup tables that map a clump's or scene's objects to indices.
#include "chunkformat.h"

#include <algorithm>
#include <iterator>

#include "base/errorstate.h"
#include "base/freelist.h"
#include "base/globals.h"
#include "base/positionindex.h"

#if defined(_WIN32) && !defined(_WIN64)
// Lists the format's chunk types, steps a stream from chunk to chunk, and numbers the objects that
// one clump or scene shares. _qdInitStreamModule creates the free lists first; _qdTakeChunkTables
// then fills a single library-wide slot with five object lists, and _qdFreeChunkTables empties it
// again. Appending and looking up go through placeOf, which searches short lists and, for longer
// lists of the held tables, asks a position index kept in module state beside them. The navigation
// calls read a chunk as a big-endian type word, a big-endian length word and that many bytes.
static_assert(sizeof(QdChunkTables) == 24);
static_assert(sizeof(QdObjectList) == 12);
static_assert(sizeof(QdMemoryBlock) == 8);
#endif

namespace {

using K = QdChunkKind;
constexpr QdChunkLayout kLayouts[] = {
    {QD_CHUNK_DATA, K::Raw, 0},         {QD_CHUNK_STNG, K::Raw, 0},
    {QD_CHUNK_STRT, K::Raw, 0},         {QD_CHUNK_PALL, K::Raw, 0},
    {QD_CHUNK_MATX, K::Record, 64},     {QD_CHUNK_V3D, K::Record, 12},
    {QD_CHUNK_RECT, K::Record, 16},     {QD_CHUNK_RAST, K::Composite, 40},
    {QD_CHUNK_TEXU, K::Composite, 20},  {QD_CHUNK_MATR, K::Composite, 40},
    {QD_CHUNK_LITE, K::Composite, 56},  {QD_CHUNK_CAME, K::Composite, 92},
    {QD_CHUNK_VLST, K::Composite, kQdTableHeaderBytes},
    {QD_CHUNK_PLST, K::Composite, kQdTableHeaderBytes},
    {QD_CHUNK_RALT, K::Composite, kQdTableHeaderBytes},
    {QD_CHUNK_TELT, K::Composite, kQdTableHeaderBytes},
    {QD_CHUNK_MALT, K::Composite, kQdTableHeaderBytes},
    {QD_CHUNK_ATOM, K::Composite, 52},  {QD_CHUNK_CLUM, K::Composite, 0},
    {QD_CHUNK_SCEN, K::Composite, 0},
};

constexpr std::int32_t kInitialListSlots = 10;
constexpr std::int32_t kListGrowth = 40;
// Lists up to this long are searched; longer ones are indexed.
constexpr std::int32_t kIndexedFrom = 32;

QdFreeList* tablesList = nullptr;
QdFreeList* objectListList = nullptr;
QdChunkTables* heldTables = nullptr;
// Where each item of the held tables' lists sits, one index per list, and
// whether each index holds every item (it may not once memory ran short).
QdPositionIndex places[5];
bool placesWhole[5];

QdObjectList* newObjectList()
{
    auto* list = _qdAllocFrom<QdObjectList>(objectListList);
    if (!list)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    // The array is allocated apart from the pooled record, so a failure here has to give the
    // record back to its free list.
    list->items = static_cast<void**>(_qdAllocate(sizeof(void*) * kInitialListSlots));
    if (!list->items) {
        _qdReturnToFreeList(objectListList, list);
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    }
    list->capacity = kInitialListSlots;
    list->count = 0;
    return list;
}

// NULL is accepted because _qdTakeChunkTables may fail part way, with the later lists still zero.
// The listed objects themselves are not touched.
void freeObjectList(QdObjectList* list)
{
    if (!list)
        return;
    _qdFree(list->items);
    _qdReturnToFreeList(objectListList, list);
}

// The position in this array is also the list's number in places and placesWhole, and taking and
// freeing tables walk the same array.
constexpr QdObjectList* QdChunkTables::* kLists[] = {&QdChunkTables::rasters, &QdChunkTables::textures,
                                                     &QdChunkTables::materials, &QdChunkTables::clumps,
                                                     &QdChunkTables::lights};

// Which of the held lists this is (one table is held at a time), or -1.
int listNumber(const QdObjectList* list)
{
    for (std::size_t i = 0; heldTables && i < std::size(kLists); ++i)
        if (heldTables->*kLists[i] == list)
            return static_cast<int>(i);
    return -1;
}

// The 0-based place of an item, -1 when it is not listed.
std::int32_t placeOf(const QdObjectList* list, const void* item)
{
    // Uses the same limit as the append: 32 items are still searched, and the index exists from
    // the 33rd on.
    const int k = list->count > kIndexedFrom ? listNumber(list) : -1;
    if (k >= 0) {
        const std::int32_t at = places[k].find(item);
        // A hit is checked against the array because a failed raster table read cuts the count
        // back without touching the index, which leaves places behind that no longer hold.
        if (at >= 0 && at < list->count && list->items[at] == item)
            return at;
        if (placesWhole[k])
            return -1;
        // An index that lost entries when memory ran short: searched below.
    }
    // Appending keeps items unique, so the direction does not change the answer; recent items are
    // found sooner from the end.
    for (std::int32_t i = list->count - 1; i >= 0; --i)
        if (list->items[i] == item)
            return i;
    return -1;
}

}  // namespace

static_assert(QdAtomWord::Count * 4 == 52 && QdCameraWord::Count * 4 == 92 && QdLightWord::Count * 4 == 56);
static_assert(QdMaterialWord::Count * 4 == kQdMaterialEntryBytes && QdTextureWord::Count * 4 == kQdTextureEntryBytes);
static_assert(QdRasterWord::Count * 4 == 40 && QdTableWord::Words * 4 == kQdTableHeaderBytes);

const QdChunkLayout* _qdFindChunkLayout(std::uint32_t type)
{
    for (const QdChunkLayout& layout : kLayouts)
        if (layout.type == type)
            return &layout;
    return nullptr;
}

std::int32_t _qdChunkRecordBytes(std::uint32_t type)
{
    const QdChunkLayout* layout = _qdFindChunkLayout(type);
    return layout ? layout->recordBytes : 0;
}

std::int32_t _qdVertexRecordBytes(std::uint32_t flags)
{
    // A position alone takes 12 bytes; with normal, u and v, and lit colour it is 12 + 12 + 8 + 12
    // = 44.
    return 12 + (flags & QD_CHUNK_NORMALS ? 12 : 0) + (flags & QD_CHUNK_UV ? 8 : 0) +
           (flags & QD_CHUNK_LIT_COLOURS ? 12 : 0);
}

std::int32_t _qdPolygonRecordBytes(std::uint32_t flags)
{
    // The 8 fixed bytes are the material index and the number of sides. The vertex indices are not
    // counted, as their number differs from polygon to polygon.
    return 8 + (flags & QD_CHUNK_NORMALS ? 12 : 0) + (flags & QD_CHUNK_LIT_COLOURS ? 12 : 0) +
           (flags & QD_CHUNK_TAGS ? 4 : 0);
}

QdChunkTables* _qdHeldChunkTables() { return heldTables; }

QdChunkTables* _qdTakeChunkTables()
{
    // One clump or scene at a time: a second would lose the first's tables.
    if (heldTables)
        return _qdSetError(QD_ERR_BAD_ARGUMENT), nullptr;
    auto* t = _qdAllocFrom<QdChunkTables>(tablesList);
    if (!t)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    // Zeroed lists let a half-built table be freed, and materialsOwned starts at 0 so that freeing
    // leaves the materials alone until a reader claims them.
    std::memset(t, 0, sizeof *t);
    heldTables = t;
    for (auto list : kLists)
        if (!(t->*list = newObjectList())) {
            // Works on the slot, which is why heldTables is set before the lists are made.
            _qdFreeChunkTables();
            return nullptr;
        }
    return t;
}

// True also when the item was already listed, so the caller cannot tell the two cases apart. On
// failure the item is not listed and stays the caller's.
bool _qdAppendToObjectList(QdObjectList* list, void* item)
{
    if (placeOf(list, item) >= 0)
        return true;
    if (list->count == list->capacity) {
        // Grows by 40 slots until half the capacity is more: 10, 50, 90, then 135.
        const std::int32_t capacity = list->capacity + std::max(kListGrowth, list->capacity / 2);
        auto* grown = static_cast<void**>(_qdReallocate(list->items, sizeof(void*) * capacity));
        if (!grown)
            return _qdSetError(QD_ERR_OUT_OF_MEMORY), false;
        list->items = grown;
        list->capacity = capacity;
    }
    list->items[list->count++] = item;
    if (const int k = list->count > kIndexedFrom ? listNumber(list) : -1; k >= 0) {
        // On reaching 33 items the index is built from scratch for the first 32; the new item
        // follows below, as every later one does.
        if (list->count == kIndexedFrom + 1) {
            places[k].clear();
            placesWhole[k] = true;
            // set stands before the flag so that it is still called once an earlier entry has
            // failed; one failure keeps the flag false.
            for (std::int32_t i = 0; i < list->count - 1; ++i)
                placesWhole[k] = places[k].set(list->items[i], i) && placesWhole[k];
        }
        placesWhole[k] = places[k].set(item, list->count - 1) && placesWhole[k];
    }
    return true;
}

void* _qdObjectListEntry(const QdObjectList* list, std::uint32_t index)
{
    return index >= 1 && index <= static_cast<std::uint32_t>(list->count) ? list->items[index - 1] : nullptr;
}

std::int32_t _qdObjectListIndex(const QdObjectList* list, const void* item)
{
    return item ? placeOf(list, item) + 1 : 0;
}

bool _qdInitStreamModule()
{
    heldTables = nullptr;
    tablesList = _qdCreateFreeListOf<QdChunkTables>("binaryobjectslist");
    objectListList = _qdCreateFreeListOf<QdObjectList>("objectlistlist");
    return tablesList && objectListList;
}

void _qdReleaseStreamModule()
{
    // The tables go back to the free lists, so they must be released before those lists are
    // destroyed.
    _qdFreeChunkTables();
    _qdDestroyFreeList(tablesList);
    _qdDestroyFreeList(objectListList);
    tablesList = objectListList = nullptr;
}

extern "C" {

int QDAPI QdReadStreamChunkType(QdStream* s, uint32_t* type)
{
    if (!_qdCheckArgument(s) || !_qdCheckArgument(type))
        return 0;
    std::uint8_t bytes[4];
    if (!QdReadStream(s, bytes, sizeof bytes))
        return 0;
    *type = _qdLoadBig32(bytes);
    return 1;
}

int QDAPI QdSkipStreamChunk(QdStream* s)
{
    std::uint8_t bytes[4];
    if (!QdReadStream(s, bytes, sizeof bytes))
        return 0;
    const std::uint32_t length = _qdLoadBig32(bytes);
    // Lengths beyond what a seek takes are past the end of any stream here.
    if (length > INT32_MAX)
        return _qdSetError(QD_ERR_STREAM_END), 0;
    return QdSeekStream(s, static_cast<int>(length));
}

// The stream must stand at the start of a chunk. On success it stands at the length word of the
// chunk found, ready for a skip or a read.
int QDAPI QdFindStreamChunk(QdStream* s, uint32_t wanted)
{
    std::uint32_t type;
    while (QdReadStreamChunkType(s, &type)) {
        if (type == wanted)
            return 1;
        if (!QdSkipStreamChunk(s))
            return 0;
    }
    return 0;
}

int QDAPI _qdFreeChunkTables()
{
    QdChunkTables* t = heldTables;
    if (!t)
        return 0;
    // Only a table that was read owns its materials; they are released while the list that names
    // them still exists.
    if (t->materialsOwned && t->materials)
        for (int i = 0; i < t->materials->count; ++i)
            QdDestroyMaterial(static_cast<QdMaterial*>(t->materials->items[i]));
    for (auto list : kLists)
        freeObjectList(t->*list);
    // Old places must not answer for the next tables that take the slot.
    for (QdPositionIndex& index : places)
        index.clear();
    _qdReturnToFreeList(tablesList, t);
    heldTables = nullptr;
    return 1;
}

}  // extern "C"
