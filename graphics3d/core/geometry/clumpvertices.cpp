// Vertex access of built clumps: positions and normals by API index. Moving
// vertices re-centres and re-normals the polygons that use them, splits
// again those that may have stopped being flat or convex, and relights.
#include "clumpvertices.h"

#include <algorithm>
#include <cstring>

#include "base/errorstate.h"
#include "base/globals.h"
#include "base/pointerarray.h"
#include "clump.h"
#include "clumplinks.h"
#include "decompose.h"
#include "hints.h"
#include "materials/material.h"
#include "maths/vector.h"
#include "polygon.h"
#include "qdlib.h"
#include "vertextable.h"

namespace {

// Marks of one move: on a vertex (libraryFlags) and on a polygon (the
// record's spare byte, whose value is kept aside meanwhile).
constexpr std::uint8_t kMovedVertex = QD_VERTEX_MOVING;
constexpr std::uint8_t kVisitedPolygon = 0xA5;

bool inTable(const QdClump* c, int index) { return index >= -7 && index <= _qdVertexCount(c->vertexTable); }
bool userVertex(const QdClump* c, int index) { return index >= 1 && index <= _qdVertexCount(c->vertexTable); }

bool moved(const QdVertexRecord* v) { return v->libraryFlags & kMovedVertex; }

// The scratch of one move: the polygons touched and, beside each, the
// spare byte its mark borrowed (-1 where a polygon listed twice was
// already marked). Whatever way the move ends, the marks come off and the
// arrays go back.
class MoveScratch {
public:
    MoveScratch(QdClump* clump, const int* indices, int count) : clump_(clump), indices_(indices), count_(count) {}
    ~MoveScratch()
    {
        for (int i = 0; i < listed_; ++i)
            if (saved_[i] >= 0)
                polygons_[i]->reserved = static_cast<std::uint8_t>(saved_[i]);
        for (int i = 0; i < count_; ++i)
            _qdGetVertexByIndex(clump_->vertexTable, indices_[i])->libraryFlags &= static_cast<std::uint8_t>(~kMovedVertex);
        if (polygons_)
            _qdFree(polygons_);
        if (saved_)
            _qdFree(saved_);
    }
    MoveScratch(const MoveScratch&) = delete;
    MoveScratch& operator=(const MoveScratch&) = delete;

    bool allocate(std::size_t capacity)
    {
        const std::size_t n = std::max<std::size_t>(capacity, 1);
        polygons_ = static_cast<QdPolygonRecord**>(_qdAllocate(sizeof(QdPolygonRecord*) * n));
        saved_ = static_cast<std::int16_t*>(_qdAllocate(sizeof(std::int16_t) * n));
        if (!polygons_ || !saved_)
            return _qdSetError(QD_ERR_OUT_OF_MEMORY), false;
        return true;
    }
    void add(QdPolygonRecord* p)
    {
        saved_[listed_] = -1;
        polygons_[listed_++] = p;
    }
    // The polygons in reverse order of listing, each once. Nothing else
    // writes a clump polygon's spare byte, so the mark alone tells.
    template <typename Visit>
    bool forEachOnce(Visit&& visit)
    {
        for (int i = listed_ - 1; i >= 0; --i) {
            QdPolygonRecord* p = polygons_[i];
            if (p->reserved == kVisitedPolygon)
                continue;
            saved_[i] = p->reserved;
            p->reserved = kVisitedPolygon;
            if (!visit(p))
                return false;
        }
        return true;
    }

private:
    QdClump* clump_;
    const int* indices_;
    int count_;
    QdPolygonRecord** polygons_ = nullptr;
    std::int16_t* saved_ = nullptr;
    int listed_ = 0;
};

bool usesMovedVertex(const QdPolygonRecord* p)
{
    for (int i = 0; i < p->sideCount; ++i)
        if (moved(p->vertices[i]))
            return true;
    return false;
}

// The polygon's vertices that still owe a normal take it from the old
// normal first, as they would have had it before the move.
void recomputeShape(QdPolygonRecord* p)
{
    _qdSettlePolygonVertices(p, QD_VERTEX_NORMAL_OWED);
    _qdComputePolygonCentreNormal(p, &p->centre, &p->normal);
    for (QdPolygonRecord* sub = p->nextSub; sub; sub = sub->nextSub)
        _qdComputePolygonCentreNormal(sub, &sub->centre, &sub->normal);
}

// Where the polygon, or its first piece, is in the drawing list; -1 if nowhere.
int drawingIndex(const QdClump* c, const QdPolygonRecord* p)
{
    return _qdClumpPolygonPlace(c, p->nextSub ? p->nextSub : p);
}

bool append(QdPointerArray*& list, void* item)
{
    QdPointerArray* grown = _qdAppendToPointerArray(list, item);
    if (!grown)
        return false;
    list = grown;
    return true;
}

// Room for `extra` more entries, so that what follows cannot fail half-way.
bool reserve(QdPointerArray*& list, int extra)
{
    for (int i = 0; i < extra; ++i)
        if (!append(list, nullptr)) {
            list->count -= i;
            return false;
        }
    list->count -= extra;
    return true;
}

bool needsRelease(const QdPolygonRecord* p)
{
    if (!p->nextSub)
        return p->sideCount > 3;
    for (const QdPolygonRecord* sub = p->nextSub; sub; sub = sub->nextSub)
        if (sub->sideCount > 3 && usesMovedVertex(sub))
            return true;
    return false;
}

// Released, split again, and its pieces put where it was listed, so that
// drawing and iteration keep attachment order. The lists have room for
// the pieces before anything is taken apart.
bool update(QdClump* c, QdPolygonRecord* p)
{
    if (needsRelease(p) && !(reserve(c->splitParents, 1) && reserve(c->polygons, p->sideCount - 2)))
        return false;
    const int at = drawingIndex(c, p);
    const bool released = _qdReleasePolygonForUpdate(p);
    recomputeShape(p);
    if (!released)
        return true;
    QdPointerArray* list = c->polygons;
    const int from = list->count;
    if (!_qdRedecomposePolygon(c, p))
        return false;
    list = c->polygons;
    if (at >= 0 && at < from) {
        std::rotate(list->entries + at, list->entries + from, list->entries + list->count);
        _qdClumpPolygonsMoved(c, at);
    }
    return true;
}

// A clump being built lists no polygon on its vertices yet: its polygons
// are found in the clump and take their new planes; the build's end links them.
void reshapePendingPolygons(QdClump* c)
{
    const QdPointerArray* listed = _qdClumpPolygons(c);
    for (int i = 0; i < listed->count; ++i) {
        auto* p = static_cast<QdPolygonRecord*>(listed->entries[i]);
        if (std::any_of(p->vertices, p->vertices + p->sideCount, moved))
            _qdComputePolygonCentreNormal(p, &p->centre, &p->normal);
    }
}

bool moveVertices(QdClump* c, const int* indices, const QdVector* positions, int count)
{
    std::size_t links = 0;
    for (int i = 0; i < count; ++i)
        links += _qdGetVertexByIndex(c->vertexTable, indices[i])->polygonCount;
    MoveScratch scratch(c, indices, count);
    if (!scratch.allocate(links) || !_qdMakeClumpEditable(c))
        return false;
    for (int i = count - 1; i >= 0; --i) {
        QdVertexRecord* v = _qdGetVertexByIndex(c->vertexTable, indices[i]);
        v->position = positions[i];
        for (int k = 0; k < v->polygonCount; ++k)
            scratch.add(v->polygonList[k]);
        v->libraryFlags |= kMovedVertex;
    }
    if (_qdClumpLinksPending(c))
        reshapePendingPolygons(c);
    const bool ok = scratch.forEachOnce([&](QdPolygonRecord* p) { return update(c, p); });
    c->summaryStale = 1;
    if (!ok)
        return false;
    for (int i = 0; i < count; ++i) {
        QdVertexRecord* v = _qdGetVertexByIndex(c->vertexTable, indices[i]);
        if (!moved(v))
            continue;
        v->libraryFlags &= static_cast<std::uint8_t>(~kMovedVertex);
        _qdOweVertex(c->vertexTable, v, QD_VERTEX_OWED);
    }
    for (int i = 0; i < count; ++i)
        _qdGrowBox(c->vertexTable, positions[i]);
    _qdMarkClumpSceneNodeDirty(c);
    _qdForceClumpRelight(c);
    c->cachedCamera = nullptr;
    c->cachedChange = 0;
    return true;
}

QdVertexRecord* userVertexOf(QdClump* c, int index)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    if (!userVertex(c, index))
        return _qdSetError(QD_ERR_BAD_INDEX), nullptr;
    return _qdGetVertexByIndex(c->vertexTable, index);
}

}  // namespace

QdClump* _qdSetClumpVertices(QdClump* c, const int* indices, const QdVector* positions, int count)
{
    for (int i = 0; i < count; ++i)
        _qdGetVertexByIndex(c->vertexTable, indices[i])->position = positions[i];
    return c;
}

bool _qdReleasePolygonForUpdate(QdPolygonRecord* p)
{
    QdClump* c = p->owner;
    if (!needsRelease(p))
        return false;
    if (_qdIsParentPolygon(p))
        _qdUnlistParentPolygon(c, p);
    else
        _qdUnlistClumpPolygon(c, p);
    while (QdPolygonRecord* sub = p->nextSub) {
        p->nextSub = sub->nextSub;
        _qdUnlistClumpPolygon(c, sub);
        _qdDestroySubPolygon(sub);
    }
    return true;
}

bool _qdRedecomposePolygon(QdClump* c, QdPolygonRecord* p)
{
    // Always into triangles: a moved vertex may have bent it out of its plane.
    QdDevice& device = _qdGlobals.device;
    const int keptSides = device.maxSides;
    device.maxSides = 3;
    const bool split = _qdDecomposePolygon(p) != nullptr;
    device.maxSides = keptSides;
    if (!split) {
        // Kept undrawn among the split parents, as attaching keeps it.
        _qdListSplitParent(c, p);
        return false;
    }
    bool ok = true;
    if (p->nextSub) {
        ok = _qdListSplitParent(c, p);
        for (QdPolygonRecord* sub = p->nextSub; ok && sub; sub = sub->nextSub) {
            sub->owner = c;
            ok = _qdListClumpPolygon(c, sub);
        }
    } else {
        ok = _qdListClumpPolygon(c, p);
    }
    if (ok && p->material)
        QdSetPolygonMaterial(p, p->material);
    return ok;
}

extern "C" {

QdVector* QDAPI QdGetClumpVertex(QdClump* c, int index, QdVector* out)
{
    if (!_qdCheckArgument(c) || !_qdCheckArgument(out))
        return nullptr;
    if (!inTable(c, index))
        return _qdSetError(QD_ERR_BAD_INDEX), nullptr;
    *out = _qdGetVertexByIndex(c->vertexTable, index)->position;
    return out;
}

QdClump* QDAPI QdSetClumpVertices(QdClump* c, const int* indices, const QdVector* positions, int count)
{
    if (!c || !indices || !positions || count <= 0)
        return _qdSetError(QD_ERR_BAD_INDEX), nullptr;
    for (int i = 0; i < count; ++i)
        if (!inTable(c, indices[i]))
            return _qdSetError(QD_ERR_BAD_INDEX), nullptr;
    return moveVertices(c, indices, positions, count) ? c : nullptr;
}

QdClump* QDAPI QdSetClumpVertex(QdClump* c, int index, const QdVector* position)
{
    if (!_qdCheckArgument(c) || !_qdCheckArgument(position))
        return nullptr;
    return QdSetClumpVertices(c, &index, position, 1);
}

QdVector* QDAPI QdGetClumpVertexNormal(QdClump* c, int index, QdVector* out)
{
    if (!_qdCheckArgument(out))
        return nullptr;
    QdVertexRecord* v = userVertexOf(c, index);
    if (!v)
        return nullptr;
    _qdSettleVertex(v);
    *out = v->normal;
    return out;
}

QdClump* QDAPI QdSetClumpVertexNormal(QdClump* c, int index, const QdVector* normal)
{
    if (!_qdCheckArgument(normal))
        return nullptr;
    QdVertexRecord* v = userVertexOf(c, index);
    if (!v)
        return nullptr;
    QdVector unit;
    if (!(_qdLengthNormaliseVector(&unit, normal) > 0.0f))
        return _qdSetError(QD_ERR_ZERO_VECTOR), nullptr;
    v->normal = unit;
    v->flags |= QD_VERTEX_NORMAL_SET;
    _qdForceClumpRelight(c);
    return c;
}

QdClump* QDAPI QdCalculateClumpVertexNormal(QdClump* c, int index)
{
    QdVertexRecord* v = userVertexOf(c, index);
    if (!v)
        return nullptr;
    v->flags &= static_cast<std::uint8_t>(~QD_VERTEX_NORMAL_SET);
    _qdComputeVertexNormal(v);
    _qdForceClumpRelight(c);
    return c;
}

}  // extern "C"
