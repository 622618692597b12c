// Vertex tables: creation, growth that re-points the owner's polygons, the
// bounding-box corners, and each vertex's polygon list with the normal and
// material averages derived from it.
#include "vertextable.h"

#include <cfloat>
#include <cstring>

#include "base/clearrecord.h"
#include "base/errorstate.h"
#include "base/freelist.h"
#include "base/globals.h"
#include "base/pointerarray.h"
#include "clump.h"
#include "materials/material.h"
#include "polygon.h"

namespace {

// Polygons hold raw pointers into a vertex block that can move, so growth copies the block, shifts
// those pointers and only then frees the old one. Each record also owns a polygon list, taken
// first from the shared pool vlist and later from the heap, and a listed polygon side remembers
// the position of its entry there. Linking and unlinking mark the vertex as owed, and the settle
// functions derive its normal and material averages later. The pool must be set up before the
// first polygon is linked. Adding vertices widens the box corners and drops the owner's cached
// camera data.
QdFreeList* vlist = nullptr;

std::size_t tableBytes(int capacity)
{
    return sizeof(QdVertexTable) + sizeof(QdVertexRecord) * static_cast<std::size_t>(capacity);
}

// Corner k: bit 0 set -> max x, bit 1 set -> min y, bit 2 set -> min z.
constexpr bool takesMaxX(int k) { return k & 1; }
constexpr bool takesMaxY(int k) { return !(k & 2); }
constexpr bool takesMaxZ(int k) { return !(k & 4); }

// A select, not a branch: the compiler makes it a min or max, and a NaN
// value leaves the corner as it was.
void growAxis(float& corner, float value, bool max)
{
    corner = (max ? value > corner : value < corner) ? value : corner;
}

// The capacity alone tells where a list came from: exactly kQdPooledVertexPolygons means a pool
// block, another size the heap. Growth goes from 6 straight to 9, so a heap list is not mistaken
// for a pooled one.
void freePolygonList(QdVertexRecord& v)
{
    if (!v.polygonList)
        return;
    if (v.polygonCapacity == kQdPooledVertexPolygons)
        _qdReturnToFreeList(vlist, v.polygonList);
    else
        _qdFree(v.polygonList);
    v.polygonList = nullptr;
    v.polygonCount = v.polygonCapacity = 0;
}

// Every vertex pointer of the owner's polygons (and their sub-polygons) that
// points into `from` moves to the same record of `to`.
void repoint(QdClump* owner, const QdVertexTable* from, QdVertexTable* to)
{
    if (!owner || !owner->polygons)
        return;
    // The record index carries over: a pointer to from->records[10] becomes to->records + 10. A
    // polygon may be moved just once, since a second pass would measure its new pointer against
    // the old block, so it must not stand in both arrays.
    auto move = [&](QdPolygonRecord* p) {
        for (int i = 0; i < p->sideCount; ++i)
            p->vertices[i] = to->records + (p->vertices[i] - from->records);
    };
    const QdPointerArray* polygons = _qdClumpPolygons(owner);
    for (int i = 0; i < polygons->count; ++i)
        move(static_cast<QdPolygonRecord*>(polygons->entries[i]));
    if (const QdPointerArray* split = owner->splitParents)
        for (int i = 0; i < split->count; ++i)
            move(static_cast<QdPolygonRecord*>(split->entries[i]));
}

// `table` may be the owner's own field: the old block is held apart.
bool moveTable(QdVertexTable*& table, int capacity)
{
    QdVertexTable* const old = table;
    // If this fails nothing has changed yet: the table, its owner and the polygons still use the
    // old block.
    auto* bigger = static_cast<QdVertexTable*>(_qdAllocate(tableBytes(capacity)));
    if (!bigger)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), false;
    std::memset(bigger, 0, sizeof *bigger);
    // Records move whole, polygon lists included.
    std::memcpy(bigger->records, old->records, sizeof(QdVertexRecord) * static_cast<std::size_t>(old->count));
    bigger->capacity = capacity;
    bigger->count = old->count;
    bigger->owed = old->owed;
    bigger->linksPending = old->linksPending;
    bigger->owner = old->owner;
    repoint(old->owner, old, bigger);
    table = bigger;
    // The caller may have passed a pointer of its own, and then the owner's field has to follow as
    // well or it would keep the freed block.
    if (bigger->owner)
        bigger->owner->vertexTable = bigger;
    // Freed last, because repoint measures against the old address. The polygon lists now belong
    // to the copied records, so only the block goes, not the lists.
    _qdFree(old);
    return true;
}

// A vertex as added: all clear but its texture coordinates.
void clearNewVertex(QdVertexRecord& v)
{
    _qdClearRecord<sizeof v>(&v);
    v.u = v.v = 0x7F00;
}

// While linking is pending, a new vertex carries the mark that makes _qdComputeVertexNormal leave
// its normal alone.
std::uint8_t newVertexMarks(const QdVertexTable* table) { return table->linksPending ? QD_VERTEX_LINKS_PENDING : 0; }

// The owner's cached camera transform no longer covers every vertex.
void staleOwner(QdVertexTable* table)
{
    if (QdClump* owner = table->owner) {
        owner->cachedCamera = nullptr;
        owner->cachedChange = 0;
    }
}

}  // namespace

QdVertexTable* _qdCreateVertexTable(int vertices)
{
    if (vertices <= 0)
        vertices = kQdDefaultVertexCount;
    // Asking for 0 vertices gives 16 + 8 = 24 records, with count starting at 8 for the corners.
    const int capacity = vertices + kQdBoxCorners;
    auto* table = static_cast<QdVertexTable*>(_qdAllocate(tableBytes(capacity)));
    if (!table)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    std::memset(table, 0, tableBytes(kQdBoxCorners));
    table->capacity = capacity;
    table->count = kQdBoxCorners;
    _qdResetBox(table);
    return table;
}

void _qdDestroyVertexTable(QdVertexTable* table)
{
    // An owned table is left alone without an error, so its owner field must be null before the
    // table can go.
    if (!table || table->owner)
        return;
    for (int i = 0; i < table->count; ++i)
        freePolygonList(table->records[i]);
    _qdFree(table);
}

bool _qdReserveVertices(QdVertexTable*& table, int extra)
{
    if (table->count + extra <= table->capacity)
        return true;
    // Growing by half keeps repeated single additions from moving the block each time. A full
    // table of 24 records goes to 24 + 12 + 8 = 44; if 100 more are asked for, that falls short
    // and it gets exactly 124.
    int capacity = table->count + table->count / 2 + 8;
    if (capacity < table->count + extra)
        capacity = table->count + extra;
    return moveTable(table, capacity);
}

int _qdAddVertexToTable(QdVertexTable*& table, float x, float y, float z)
{
    if (!_qdReserveVertices(table, 1))
        return 0;
    // The reference is taken only after the reserve, which may have moved the block. Record
    // pointers a caller kept from before the call can be stale for the same reason.
    QdVertexRecord& v = table->records[table->count++];
    clearNewVertex(v);
    v.libraryFlags = newVertexMarks(table);
    v.position = QdVector{x, y, z};
    _qdGrowBox(table, v.position);
    staleOwner(table);
    // The first vertex lands in record 8 and raises count to 9, giving 9 - 1 - 7 = 1.
    return table->count - 1 - 7;
}

int _qdAppendVertexTable(QdVertexTable* to, const QdVertexTable* from)
{
    const int n = _qdVertexCount(from);
    // Unlike _qdAddVertexToTable this does not grow the table, so the caller reserves room first;
    // on -1 nothing has been written.
    if (to->count + n > to->capacity)
        return -1;
    // With 4 vertices already present base is 4, and vertex 1 of `from` becomes vertex 5, so a
    // caller can add base to its old indices.
    const int base = _qdVertexCount(to);
    for (int i = kQdBoxCorners; i < from->count; ++i) {
        const QdVertexRecord& s = from->records[i];
        QdVertexRecord& d = to->records[to->count++];
        _qdClearRecord<sizeof d>(&d);
        d.libraryFlags = newVertexMarks(to);
        d.position = s.position;
        d.u = s.u;
        d.v = s.v;
        // Other flags are dropped, and so are the polygon lists: a copy starts unlinked. A normal
        // that was not set explicitly stays zero until it is derived from the polygons linked to
        // the copy.
        d.flags = s.flags & (QD_VERTEX_NORMAL_SET | QD_VERTEX_UV_SET);
        if (s.flags & QD_VERTEX_NORMAL_SET)
            d.normal = s.normal;
    }
    for (int k = 0; k < kQdBoxCorners; ++k)
        _qdGrowBox(to, from->records[k].position);
    staleOwner(to);
    return base;
}

bool _qdAddPolygonToVertex(QdPolygonRecord* polygon, int side)
{
    QdVertexRecord* v = polygon->vertices[side];
    if (v->polygonCount == v->polygonCapacity) {
        // A list without a recorded capacity has an unknown size, so it can be neither extended
        // nor replaced here.
        if (v->polygonCapacity == 0 && v->polygonList)
            return _qdSetError(QD_ERR_NO_LIST_CAPACITY), false;
        void* list;
        std::uint16_t capacity;
        if (v->polygonCapacity == 0) {
            capacity = kQdPooledVertexPolygons;
            list = _qdAllocFromFreeList(vlist);
        } else {
            // The count is 16 bits: the last step stops at what it can hold.
            if (v->polygonCapacity == kQdMostVertexPolygons)
                return _qdSetError(QD_ERR_VERTEX_POLYGON_LIMIT), false;
            // Steps run 6, 9, 14, 21 and so on, rounding the half upwards. The sum is an int, so
            // it can pass 65535 before it is cut back.
            const int wanted = v->polygonCapacity + (v->polygonCapacity + 1) / 2;
            capacity = static_cast<std::uint16_t>(wanted < kQdMostVertexPolygons ? wanted : kQdMostVertexPolygons);
            const std::size_t bytes = sizeof(QdPolygonRecord*) * capacity;
            if (v->polygonCapacity == kQdPooledVertexPolygons) {
                // A pool block cannot be resized, so the first step out of the pool copies the
                // entries by hand, and gives the block back only once the new list exists.
                list = _qdAllocateCleared(bytes, 1);
                if (list) {
                    std::memcpy(list, v->polygonList, sizeof(QdPolygonRecord*) * v->polygonCount);
                    _qdReturnToFreeList(vlist, v->polygonList);
                }
            } else {
                list = _qdReallocate(v->polygonList, bytes);
            }
        }
        // The record is updated only after this check, so a failure leaves it with its old list
        // pointer, count and capacity.
        if (!list)
            return _qdSetError(QD_ERR_OUT_OF_MEMORY), false;
        v->polygonList = static_cast<QdPolygonRecord**>(list);
        v->polygonCapacity = capacity;
    }
    // The entry's position is stored before the count rises. It lets removal go straight to the
    // entry instead of searching the vertex's list.
    _qdPolygonListSlots(polygon)[side] = v->polygonCount;
    v->polygonList[v->polygonCount++] = polygon;
    _qdOweVertex(polygon->owner->vertexTable, v, QD_VERTEX_OWED);
    return true;
}

void _qdRemovePolygonFromVertex(QdPolygonRecord* polygon, int side)
{
    QdVertexRecord* v = polygon->vertices[side];
    std::uint16_t* slots = _qdPolygonListSlots(polygon);
    // A polygon may use a vertex at more than one side: its earliest entry
    // goes, the one a search from the front would find.
    int first = -1;
    // Positions are compared only between sides that share v, because each vertex numbers its own
    // list. If sides 0 and 2 both use v at positions 5 and 1, side 2 gives up its entry, whichever
    // side was passed.
    for (int s = 0; s < polygon->sideCount; ++s)
        if (polygon->vertices[s] == v && slots[s] != kQdUnlisted && (first < 0 || slots[s] < slots[first]))
            first = s;
    if (first < 0)
        return;
    const std::uint16_t hole = slots[first];
    slots[first] = kQdUnlisted;
    // The last entry fills the hole, so removal does not shift the list but does change its order.
    // That order matters to _qdComputeVertexNormal, both for float rounding and for its fallback
    // to the first polygon.
    const std::uint16_t last = --v->polygonCount;
    QdPolygonRecord* moved = v->polygonList[last];
    v->polygonList[hole] = moved;
    if (hole != last) {
        std::uint16_t* movedSlots = _qdPolygonListSlots(moved);
        // The moved polygon must learn its new position: with hole 1 and last 4, its slot 4
        // becomes 1. Both tests are needed, since another side may hold the number 4 for a
        // different vertex.
        for (int s = 0; s < moved->sideCount; ++s)
            if (moved->vertices[s] == v && movedSlots[s] == last) {
                movedSlots[s] = hole;
                break;
            }
    }
    _qdOweVertex(polygon->owner->vertexTable, v, QD_VERTEX_OWED);
}

void _qdComputeVertexNormal(QdVertexRecord* v)
{
    // The mark is cleared even when the normal is then left as it is, for a vertex still waiting
    // for its links or one with an explicit normal.
    v->libraryFlags &= static_cast<std::uint8_t>(~QD_VERTEX_NORMAL_OWED);
    if ((v->libraryFlags & QD_VERTEX_LINKS_PENDING) || (v->flags & QD_VERTEX_NORMAL_SET))
        return;
    if (v->polygonCount == 0) {
        v->normal = QdVector{0, 0, 0};
        return;
    }
    // A polygon listed twice at this vertex counts twice in the sum.
    QdVector sum{0, 0, 0};
    for (int i = 0; i < v->polygonCount; ++i)
        QdAddVector(&sum, &v->polygonList[i]->normal, &sum);
    QdVector unit;
    // Opposite normals such as (0, 0, 1) and (0, 0, -1) cancel and have no direction, so the first
    // polygon's normal stands in.
    if (_qdLengthNormaliseVector(&unit, &sum) > 0.0f)
        v->normal = unit;
    else
        v->normal = v->polygonList[0]->normal;
}

// The table must be the one that holds v: without its owed flag _qdSettleVertices would pass over
// the mark.
void _qdOweVertex(QdVertexTable* table, QdVertexRecord* v, std::uint8_t marks)
{
    v->libraryFlags |= marks;
    table->owed = 1;
}

void _qdSettleVertex(QdVertexRecord* v, std::uint8_t marks)
{
    const std::uint8_t owed = v->libraryFlags & marks;
    if (owed & QD_VERTEX_NORMAL_OWED)
        _qdComputeVertexNormal(v);
    if (owed & QD_VERTEX_MATERIAL_OWED)
        _qdAverageVertexMaterial(v);
}

// The table's owed flag stays set, since vertices outside this polygon may still carry marks.
void _qdSettlePolygonVertices(const QdPolygonRecord* p, std::uint8_t marks)
{
    for (int i = 0; i < p->sideCount; ++i)
        _qdSettleVertex(p->vertices[i], marks);
}

void _qdSettleVertices(QdVertexTable* table)
{
    if (!table || !table->owed)
        return;
    for (int i = 0; i < table->count; ++i)
        _qdSettleVertex(&table->records[i]);
    table->owed = 0;
}

void _qdResetBox(QdVertexTable* table)
{
    // The box starts inside out, so the first point replaces every corner: a max x of -FLT_MAX
    // becomes 3 for a point at x = 3.
    for (int k = 0; k < kQdBoxCorners; ++k) {
        QdVector& p = table->records[k].position;
        p.x = takesMaxX(k) ? -FLT_MAX : FLT_MAX;
        p.y = takesMaxY(k) ? -FLT_MAX : FLT_MAX;
        p.z = takesMaxZ(k) ? -FLT_MAX : FLT_MAX;
    }
}

// Corners only ever move outwards here, so a box that should shrink must be reset and grown again
// over its points. Corner 5, for example, takes max x, max y and min z.
void _qdGrowBox(QdVertexTable* table, const QdVector& point)
{
    // Unrolled, each corner's min or max is known when compiled.
#pragma GCC unroll 8
    for (int k = 0; k < kQdBoxCorners; ++k) {
        QdVector& p = table->records[k].position;
        growAxis(p.x, point.x, takesMaxX(k));
        growAxis(p.y, point.y, takesMaxY(k));
        growAxis(p.z, point.z, takesMaxZ(k));
    }
}

bool _qdInitVertexTables()
{
    // The block size must match the capacity recorded for pooled lists, or six entries would not
    // fit.
    vlist = _qdCreateFreeList("vlist", static_cast<int>(sizeof(QdPolygonRecord*) * kQdPooledVertexPolygons));
    return vlist != nullptr;
}

void _qdReleaseVertexTables()
{
    _qdDestroyFreeList(vlist);
    vlist = nullptr;
}
