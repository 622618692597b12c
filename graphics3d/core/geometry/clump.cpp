// Clumps: creation and destruction with their subtree, attaching polygons
// (split for the device), vertices, merging and copying geometry, the LTM
// propagation and the clump's polygon iterators.
#include "clump.h"

#include <cstring>
#include <initializer_list>

#include "base/errorstate.h"
#include "base/freelist.h"
#include "base/globals.h"
#include "base/iteration.h"
#include "base/positionindex.h"
#include "clumplinks.h"
#include "decompose.h"
#include "hints.h"
#include "materials/material.h"
#include "maths/matrix.h"
#include "pipeline/renderguard.h"
#include "pipeline/scene.h"
#include "polygon.h"
#include "vertextable.h"

namespace {

QdFreeList* clumpList = nullptr;

constexpr int kSplitParentsCapacity = 8;
constexpr std::uint16_t kNeverRelight = 0x3FFF;
constexpr int kMaxIndexBuffer = 255;



// Where each polygon stands in its clump's polygon array, and each split
// parent in its clump's split parents, for taking one out of a long array
// without a search.
QdOrderedArrays drawingOrder;
QdPositionIndex splitPlaces;

bool placementChanged(const QdClump* c) { return c->modelling.changed || c->joint.changed; }

// The clump's own placement: its modelling matrix after its joint matrix,
// without a copy when either is the identity.
const QdMatrix* localMatrix(const QdClump* c, QdMatrix* product)
{
    if (c->joint.isIdentity)
        return &c->modelling;
    if (c->modelling.isIdentity)
        return &c->joint;
    product->changed = 1;
    _qdMatrixProduct(&c->joint, &c->modelling, product);
    return product;
}

void computeLTM(QdClump* c)
{
    // The LTM and the scratch product are outputs: flagged beforehand, their
    // writes count as no placement write, so stamps taken before a walk hold.
    QdMatrix product;
    c->ltm.changed = 1;
    const QdMatrix* local = localMatrix(c, &product);
    if (c->parent && !c->parent->ltm.isIdentity && !local->isIdentity)
        _qdMatrixProduct(local, &c->parent->ltm, &c->ltm);
    else
        _qdCopyMatrix(c->parent && !c->parent->ltm.isIdentity ? &c->parent->ltm : local, &c->ltm);
    _qdRequeueClumpSceneNode(c);
    c->cachedCamera = nullptr;
    c->cachedChange = 0;
    c->lightStamp = 0;
}

void removeVertexLinks(QdPolygonRecord* p, int upTo)
{
    for (int i = 0; i < upTo; ++i)
        _qdRemovePolygonFromVertex(p, i);
}

// Copies the parent polygons of `source` onto `clump`, their indices moved by
// `base`; material, user data and tag come along.
bool copyPolygons(QdClump* clump, const QdClump* source, int base, QdPointerArray* snapshot)
{
    const intptr_t savedData = clump->userData;
    ++clump->busy;
    clump->userData = reinterpret_cast<intptr_t>(&base);
    const QdVertexTable* from = source->vertexTable;
    bool ok = true;
    const QdWalkResult walk = _qdWalkSnapshot(snapshot, [&](void* item) {
        auto* p = static_cast<QdPolygonRecord*>(item);
        int indices[kMaxIndexBuffer];
        for (int i = 0; i < p->sideCount; ++i)
            indices[i] = _qdGetVertexIndex(from, p->vertices[i]) + base;
        QdPolygonRecord* copy = _qdCreatePolygonFromIndices(p->sideCount, clump->vertexTable, indices);
        if (!copy) {
            ok = _qdPeekError() == 0; // a degenerate source polygon is skipped
            return !ok;
        }
        copy->userData = p->userData;
        copy->tag = p->tag;
        if (!QdSetPolygonMaterial(copy, p->material) || !_qdAttachPolygonToClump(clump, copy)) {
            QdDestroyPolygon(copy);
            ok = false;
            return true;
        }
        return false;
    });
    clump->userData = savedData;
    --clump->busy;
    return ok && walk.completed;
}

using Visit = bool (*)(QdPolygonRecord*, void*);

}  // namespace

void _qdLinkChildClump(QdClump* parent, QdClump* child)
{
    child->parent = parent;
    child->prevSibling = parent->lastChild;
    child->nextSibling = nullptr;
    if (parent->lastChild)
        parent->lastChild->nextSibling = child;
    else
        parent->firstChild = child;
    parent->lastChild = child;
    _qdMarkMatrixChanged(&child->modelling);
}

void _qdUnlinkChildClump(QdClump* child)
{
    QdClump* parent = child->parent;
    if (!parent)
        return;
    if (child->prevSibling)
        child->prevSibling->nextSibling = child->nextSibling;
    else
        parent->firstChild = child->nextSibling;
    if (child->nextSibling)
        child->nextSibling->prevSibling = child->prevSibling;
    else
        parent->lastChild = child->prevSibling;
    child->parent = child->prevSibling = child->nextSibling = nullptr;
    _qdMarkMatrixChanged(&child->modelling);
}

QdClump* _qdCreateClumpRecord(int polygonHint)
{
    auto* c = _qdAllocFrom<QdClump>(clumpList);
    if (!c)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    std::memset(c, 0, sizeof *c);
    for (QdMatrix* m : {&c->ltm, &c->inverseLtm, &c->modelling, &c->joint})
        _qdIdentityMatrix(m);
    c->lightSampling = 1;
    c->geometrySampling = 4;
    c->summaryStale = 1;
    c->singleKind = 1;
    c->axisAlignment = 1;
    c->state = QD_CLUMP_ON;
    c->forceRelight = 1;
    c->splitParents = _qdCreatePointerArray(kSplitParentsCapacity);
    c->polygons = c->splitParents ? _qdCreatePointerArray(polygonHint <= 0 ? kQdPooledArrayCapacity : polygonHint)
                                  : nullptr;
    if (!c->polygons) {
        _qdDestroyPointerArray(c->splitParents);
        _qdReturnToFreeList(clumpList, c);
        return nullptr;
    }
    return c;
}

QdPointerArray* _qdSnapshotClumpPolygons(const QdClump* c)
{
    QdPointerArray* snapshot = _qdCreatePointerArray(c->parentCount);
    if (!snapshot)
        return nullptr;
    auto add = [&](QdPolygonRecord* p) {
        if (snapshot->count < snapshot->capacity)
            snapshot->entries[snapshot->count++] = p;
    };
    // Attachment order: a split parent where its first piece is listed;
    // parents that could not be split (and have no pieces) come last.
    const QdPointerArray* listed = _qdClumpPolygons(c);
    for (int i = 0; i < listed->count; ++i) {
        auto* p = static_cast<QdPolygonRecord*>(listed->entries[i]);
        if (_qdIsParentPolygon(p) && !p->nextSub)
            add(p);
        else if (!_qdIsParentPolygon(p) && p->parent && p->parent->nextSub == p)
            add(p->parent);
    }
    for (int i = 0; i < c->splitParents->count; ++i) {
        auto* p = static_cast<QdPolygonRecord*>(c->splitParents->entries[i]);
        if (!p->nextSub)
            add(p);
    }
    if (snapshot->count != c->parentCount) {
        _qdDestroyPointerArray(snapshot);
        return _qdSetError(QD_ERR_POLYGON_COUNT), nullptr;
    }
    return snapshot;
}

bool _qdAttachPolygonToClump(QdClump* c, QdPolygonRecord* p)
{
    const bool building = _qdClumpLinksPending(c);
    p->parent = p;
    p->owner = c;
    if (!building)
        for (int i = 0; i < p->sideCount; ++i)
            if (!_qdAddPolygonToVertex(p, i)) {
                removeVertexLinks(p, i);
                p->owner = nullptr;
                return false;
            }
    ++c->parentCount;
    // A polygon that needed splitting and could not be is listed as split
    // with no sub-polygons: counted, but never drawn.
    const bool undrawn = !building && !_qdDecomposePolygon(p);
    const int before = c->polygons ? c->polygons->count : 0;
    bool ok = true;
    if (p->nextSub || undrawn) {
        ok = _qdListSplitParent(c, p);
        if (ok)
            QdSetPolygonMaterial(p, p->material);
        for (QdPolygonRecord* sub = p->nextSub; ok && sub; sub = sub->nextSub) {
            sub->owner = c;
            ok = _qdListClumpPolygon(c, sub);
        }
    } else {
        ok = _qdListClumpPolygon(c, p);
    }
    if (!ok) {
        _qdDetachPolygonFromClump(p);
        return false;
    }
    if (!building)
        _qdFoldIntoClumpMaterialSummary(c, before);
    return true;
}

void _qdDetachPolygonFromClump(QdPolygonRecord* p)
{
    QdClump* c = p->owner;
    if (!c)
        return;
    const bool destroying = _qdClumpBeingDestroyed(c);
    if (!destroying)
        _qdUnlistParentPolygon(c, p);
    while (QdPolygonRecord* sub = p->nextSub) {
        p->nextSub = sub->nextSub;
        if (!destroying)
            _qdUnlistClumpPolygon(c, sub);
        _qdDestroySubPolygon(sub);
    }
    if (_qdIsParentPolygon(p)) {
        if (!destroying && !_qdClumpLinksPending(c))
            removeVertexLinks(p, p->sideCount);
        --c->parentCount;
    }
    // Rendering recomputes a stale summary: one polygon less need not walk all.
    if (!destroying)
        c->summaryStale = 1;
    p->owner = nullptr;
}

bool _qdListClumpPolygon(QdClump* c, QdPolygonRecord* p) { return drawingOrder.append(c->polygons, p); }

bool _qdUnlistClumpPolygon(QdClump* c, QdPolygonRecord* p) { return drawingOrder.remove(c, c->polygons, p); }

bool _qdListSplitParent(QdClump* c, QdPolygonRecord* p) { return _qdAppendIndexed(c->splitParents, splitPlaces, p); }

void _qdUnlistParentPolygon(QdClump* c, QdPolygonRecord* p)
{
    // One that could not be split is not drawn either: a split parent too.
    if (p->nextSub || !_qdUnlistClumpPolygon(c, p))
        _qdRemoveIndexed(c->splitParents, splitPlaces, p);
}

int _qdClumpPolygonPlace(const QdClump* c, const QdPolygonRecord* p) { return drawingOrder.find(c, c->polygons, p); }

void _qdClumpPolygonsMoved(const QdClump* c, int from) { drawingOrder.moved(c->polygons, from); }

void _qdClumpPolygonsReplaced(const QdClump* c) { drawingOrder.forget(c, c->polygons); }

QdPointerArray* _qdClumpPolygons(const QdClump* c) { return drawingOrder.settled(c, c->polygons); }

QdPolygonRecord* _qdAddPolygonByIndices(QdClump* c, int sides, int* indices)
{
    QdPolygonRecord* p = _qdCreatePolygonFromIndices(sides, c->vertexTable, indices);
    if (!p)
        return nullptr;
    if (!_qdAttachPolygonToClump(c, p)) {
        QdDestroyPolygon(p);
        return nullptr;
    }
    return p;
}

int _qdAddVertexToClump(QdClump* c, float x, float y, float z)
{
    _qdMarkClumpSceneNodeDirty(c);
    return _qdAddVertexToTable(c->vertexTable, x, y, z);
}

namespace {

// A clump's LTM was up to date when the matrix write count was the one its
// stamp notes: no placement flag was set since, so none is set now. Stamps
// note the low 31 bits of the count, plus one (0: none); when the rest moves
// every clump's stamp goes.
std::uint64_t stampsEpoch = 0;

void forgetStamp(void* clump) { static_cast<QdClump*>(clump)->ltmStamp = 0; }

std::int32_t currentStamp()
{
    const std::uint64_t writes = _qdMatrixWrites();
    if (writes >> 31 != stampsEpoch) {
        _qdForEachFreeListElement(clumpList, forgetStamp);
        stampsEpoch = writes >> 31;
    }
    return static_cast<std::int32_t>(writes & 0x7FFFFFFF) + 1;
}

bool ltmKnownCurrent(const QdClump* c, std::int32_t stamp) { return c->ltmStamp == stamp; }

}  // namespace

QdClump* _qdFindDirtyClumpAncestor(QdClump* c)
{
    const std::int32_t stamp = currentStamp();
    QdClump* highest = nullptr;
    for (; c && !ltmKnownCurrent(c, stamp); c = c->parent)
        if (placementChanged(c))
            highest = c;
    return highest;
}

QdClump* _qdNextInHierarchy(const QdClump* c, const QdClump* root)
{
    if (c->firstChild)
        return c->firstChild;
    while (c != root && !c->nextSibling)
        c = c->parent;
    return c == root ? nullptr : c->nextSibling;
}

int _qdClumpHierarchyDepth(const QdClump* root)
{
    int depth = 1, deepest = 1;
    for (const QdClump* c = root;;) {
        if (c->firstChild) {
            c = c->firstChild;
            if (++depth > deepest)
                deepest = depth;
            continue;
        }
        while (c != root && !c->nextSibling) {
            c = c->parent;
            --depth;
        }
        if (c == root)
            return deepest;
        c = c->nextSibling;
    }
}

namespace {

// A pre-order walk of a hierarchy that knows how many clumps on its path
// still have a next sibling: after the last leaf it stops there instead of
// climbing back to the top (a chain's walk ends at its tip).
class PreOrderWalk {
public:
    explicit PreOrderWalk(QdClump* root) : at_(root) {}
    QdClump* clump() const { return at_; }
    // To the next clump; without `descend`, past the children of this one.
    void next(bool descend = true)
    {
        if (QdClump* child = descend ? at_->firstChild : nullptr) {
            at_ = child;
            pending_ += child->nextSibling != nullptr;
            return;
        }
        if (pending_ == 0) {
            at_ = nullptr;
            return;
        }
        while (!at_->nextSibling)
            at_ = at_->parent;
        at_ = at_->nextSibling;
        pending_ -= at_->nextSibling == nullptr;
    }

private:
    QdClump* at_;
    int pending_ = 0; // below the root
};

void updateLTM(QdClump* c, std::int32_t stamp)
{
    computeLTM(c);
    c->modelling.changed = c->joint.changed = 0;
    c->ltmStamp = stamp;
}

// Pre-order: a parent's LTM is always ready before its children's. With a
// stamp (its parent's LTM current), each LTM is noted current as it is made.
void updateLTMs(QdClump* root, std::int32_t stamp)
{
    for (PreOrderWalk w(root); QdClump* c = w.clump(); w.next())
        updateLTM(c, stamp);
}

}  // namespace

void _qdComputeClumpLTM(QdClump* c, std::int32_t stamp) { updateLTM(c, stamp); }

void _qdUpdateClumpLTM(QdClump* root) { updateLTMs(root, 0); }

void _qdUpdateDirtyLTMs(QdClump* root)
{
    for (PreOrderWalk w(root); QdClump* c = w.clump();) {
        const bool dirty = placementChanged(c);
        if (dirty)
            _qdUpdateClumpLTM(c);
        w.next(!dirty);
    }
}

void _qdBringLTMsUpToDate(QdClump* c)
{
    std::int32_t stamp = currentStamp();
    if (ltmKnownCurrent(c, stamp))
        return;
    // Nothing above the highest dirty clump was dirty, so its whole subtree
    // is current once it is updated.
    if (QdClump* dirty = _qdFindDirtyClumpAncestor(c))
        updateLTMs(dirty, stamp);
    stamp = currentStamp();
    for (QdClump* a = c; a && !ltmKnownCurrent(a, stamp); a = a->parent)
        a->ltmStamp = stamp;
}

bool _qdAttachDeferredPolygons(QdClump* c)
{
    c->vertexTable->linksPending = 0;
    _qdClumpPolygonsReplaced(c);
    QdPointerArray* old = c->polygons;
    QdPointerArray* fresh = _qdCreatePointerArray(old->capacity);
    if (!fresh)
        return false;
    c->polygons = fresh;
    c->parentCount = 0;
    // A polygon that cannot be attached goes, and the clump is reported as
    // failed rather than handed back without it.
    bool all = true;
    for (int i = 0; i < old->count; ++i) {
        auto* p = static_cast<QdPolygonRecord*>(old->entries[i]);
        if (!_qdAttachPolygonToClump(c, p)) {
            QdDestroyPolygon(p);
            all = false;
        }
    }
    _qdDestroyPointerArray(old);
    QdVertexTable* table = c->vertexTable;
    for (int i = table->count - 1; i >= kQdBoxCorners; --i) {
        QdVertexRecord* v = &table->records[i];
        v->libraryFlags &= static_cast<std::uint8_t>(~QD_VERTEX_LINKS_PENDING);
        _qdComputeVertexNormal(v);
        _qdAverageVertexMaterial(v);
    }
    return all;
}

QdClump* _qdMergeClumpGeometry(QdClump* c, QdClump* source)
{
    _qdBringLTMsUpToDate(source);
    // Room first and counts fixed before anything is added: the source may be
    // the clump itself, whose table moves and grows while it is read.
    const int n = _qdVertexCount(source->vertexTable);
    if (!_qdReserveVertices(c->vertexTable, n))
        return nullptr;
    QdPointerArray* snapshot = _qdSnapshotClumpPolygons(source);
    if (!snapshot)
        return nullptr;
    const QdVertexTable* from = source->vertexTable;
    QdVertexTable* to = c->vertexTable;
    const int base = _qdVertexCount(to);
    for (int i = 0; i < n; ++i) {
        const QdVertexRecord& s = from->records[kQdBoxCorners + i];
        QdVector p = s.position;
        QdTransformPoint(&p, &source->ltm);
        const int index = _qdAddVertexToTable(c->vertexTable, p.x, p.y, p.z);
        // While building, the vertex keeps its links-pending mark: the
        // outermost end links every polygon, then derives each vertex once.
        QdVertexRecord* d = _qdGetVertexByIndex(c->vertexTable, index);
        d->u = s.u;
        d->v = s.v;
        d->flags |= s.flags & QD_VERTEX_UV_SET;
        if (s.flags & QD_VERTEX_NORMAL_SET) {
            d->normal = s.normal;
            _qdTransformNormal(&d->normal, &source->ltm);
            d->flags |= QD_VERTEX_NORMAL_SET;
        }
    }
    if (!copyPolygons(c, source, base, snapshot))
        return nullptr;
    if (_qdClumpDrawingMode(c) == QD_DRAWING_MODE_HIDDEN_SURFACE && !_qdRebuildClumpOrder(c))
        return nullptr;
    return c;
}

// One pass over the polygons, straight from the arrays and last first: a
// clump's polygons sit at the end of their materials' user lists in the
// order they were added, so each leaves its list from the end. Those never
// split go first, since a split parent frees the pieces listed beside them.
static void destroyPolygons(QdClump* c)
{
    auto destroyParent = [](QdPolygonRecord* p) {
        if (p->material)
            _qdRemoveMaterialUser(p->material, p);
        QdDestroyPolygon(p);
    };
    for (int i = c->polygons ? c->polygons->count - 1 : -1; i >= 0; --i)
        if (auto* p = static_cast<QdPolygonRecord*>(c->polygons->entries[i]); _qdIsParentPolygon(p) && !p->nextSub)
            destroyParent(p);
    for (int i = c->splitParents ? c->splitParents->count - 1 : -1; i >= 0; --i)
        destroyParent(static_cast<QdPolygonRecord*>(c->splitParents->entries[i]));
}

void _qdDestroyClumpContents(QdClump* c)
{
    _qdDestroyClumpSceneNode(c);
    c->sceneNode = c;
    _qdDestroyClumpUserDraws(c);
    _qdFreeClumpOrderData(c);
    // Also closes the gaps of the drawing list, which is read as it stands.
    _qdClumpPolygonsReplaced(c);
    destroyPolygons(c);
    _qdDestroyPointerArray(c->polygons);
    for (int i = 0; i < c->splitParents->count; ++i)
        splitPlaces.erase(c->splitParents->entries[i]);
    _qdDestroyPointerArray(c->splitParents);
    c->polygons = c->splitParents = nullptr;
    if (c->vertexTable) {
        c->vertexTable->owner = nullptr;
        _qdDestroyVertexTable(c->vertexTable);
        c->vertexTable = nullptr;
    }
}

// Children first, first to last: each clump leaves its parent as it goes,
// so the parent's first child is always the next one to visit and the walk
// needs no stack at any depth.
static void destroyTree(QdClump* root)
{
    _qdUnlinkChildClump(root);
    for (QdClump* c = root;;) {
        while (c->firstChild)
            c = c->firstChild;
        QdClump* parent = c == root ? nullptr : c->parent;
        _qdUnlinkChildClump(c);
        _qdDestroyClumpContents(c);
        _qdStrikeFromWalks(QdWalked::clump, c);
        _qdForgetDestruction(c);
        _qdReturnToFreeList(clumpList, c);
        if (!parent)
            return;
        c = parent;
    }
}

namespace {

// One clump's geometry and settings, without its children.
QdClump* copyClump(const QdClump* s, bool forBuild)
{
    QdVertexTable* table = _qdCreateVertexTable(_qdVertexCount(s->vertexTable));
    if (!table)
        return nullptr;
    table->linksPending = forBuild ? 1 : 0;
    QdClump* c = _qdCreateClumpRecord(s->parentCount);
    if (!c) {
        _qdDestroyVertexTable(table);
        return nullptr;
    }
    c->vertexTable = table;
    table->owner = c;
    c->tag = s->tag;
    _qdCopyMatrix(&s->modelling, &c->modelling);
    _qdCopyMatrix(&s->joint, &c->joint);
    _qdCopyMatrix(&s->ltm, &c->ltm);
    c->modelling.changed = s->modelling.changed;
    c->joint.changed = s->joint.changed;
    c->lightSampling = s->lightSampling;
    c->geometrySampling = s->geometrySampling;
    c->userData = s->userData;
    c->summaryStale = s->summaryStale;
    c->singleKind = s->singleKind;
    c->sharedKind = s->sharedKind;
    c->axisAlignment = s->axisAlignment;
    c->state = s->state;
    c->lightPeriod = s->lightPeriod;
    c->lightCounter = s->lightCounter;
    c->forceRelight = s->forceRelight;
    bool ok = _qdDuplicateClumpUserDraws(s, c);
    if (ok)
        ok = _qdAppendVertexTable(c->vertexTable, s->vertexTable) >= 0;
    QdPointerArray* snapshot = ok ? _qdSnapshotClumpPolygons(s) : nullptr;
    ok = snapshot && copyPolygons(c, s, 0, snapshot);
    ok = ok && _qdApplyClumpHints(c, s->hints);
    if (!ok) {
        destroyTree(c);
        return nullptr;
    }
    return c;
}

}  // namespace

// Pre-order over the source with the copy following it step by step: each
// copy joins its parent's copy as it is made, in the source's child order.
QdClump* _qdCopyClumpTree(const QdClump* root, bool forBuild)
{
    QdClump* rootCopy = copyClump(root, forBuild);
    // The copy is a root: placed by its own matrices alone.
    if (rootCopy)
        _qdMarkMatrixChanged(&rootCopy->modelling);
    const QdClump* from = root;
    QdClump* to = rootCopy;
    while (to) {
        QdClump* parentCopy = to;
        if (from->firstChild) {
            from = from->firstChild;
        } else {
            while (from != root && !from->nextSibling) {
                from = from->parent;
                to = to->parent;
            }
            if (from == root)
                return rootCopy;
            from = from->nextSibling;
            parentCopy = to->parent;
        }
        to = copyClump(from, forBuild);
        if (to)
            _qdLinkChildClump(parentCopy, to);
    }
    if (rootCopy)
        destroyTree(rootCopy);
    return nullptr;
}

QdClump* _qdDuplicateClump(QdClump* c, bool forBuild)
{
    QdClump* copy = _qdCopyClumpTree(c, forBuild);
    if (copy && !_qdAddClumpToScene(copy, c)) {
        destroyTree(copy);
        return nullptr;
    }
    return copy;
}

void _qdTransformClumpVertices(QdClump* c, const QdMatrix* matrix)
{
    QdVertexTable* table = c->vertexTable;
    if (_qdVertexCount(table) == 0)
        return;
    c->cachedCamera = nullptr;
    c->cachedChange = 0;
    _qdResetBox(table);
    for (int i = kQdBoxCorners; i < table->count; ++i) {
        QdTransformPoint(&table->records[i].position, matrix);
        _qdGrowBox(table, table->records[i].position);
    }
}

bool _qdInitClumps()
{
    _qdFreeDecompositionScratch();
    clumpList = _qdCreateFreeListOf<QdClump>("clumplist");
    if (!clumpList)
        return false;
    _qdGlobals.outcode = 0;
    _qdGlobals.clipFunction = 0;
    std::memset(_qdGlobals.reserved760, 0, sizeof _qdGlobals.reserved760);
    std::memset(_qdGlobals.reserved800, 0, sizeof _qdGlobals.reserved800);
    _qdGlobals.immediateZ = 0;
    _qdGlobals.clumpsStarted = QD_CLUMPS_STARTED_MARK;
    return true;
}

void _qdReleaseClumps()
{
    drawingOrder.clear();
    splitPlaces.clear();
    _qdFreeDecompositionScratch();
    _qdDestroyFreeList(clumpList);
    clumpList = nullptr;
}

namespace {

QdClump* createClump(int vertexHint, int polygonHint, bool linksPending)
{
    QdVertexTable* table = _qdCreateVertexTable(vertexHint);
    if (!table)
        return nullptr;
    // Before the hints: a clump being built makes no polygon order yet.
    table->linksPending = linksPending ? 1 : 0;
    QdClump* c = _qdCreateClumpRecord(polygonHint);
    if (!c) {
        _qdDestroyVertexTable(table);
        return nullptr;
    }
    c->vertexTable = table;
    table->owner = c;
    c->hints = _qdGetDefaultClumpHints();
    if (!_qdAddClumpToScene(c, nullptr) || !_qdApplyClumpHints(c, _qdGetDefaultClumpHints())) {
        destroyTree(c);
        return nullptr;
    }
    return c;
}

}  // namespace

QdClump* _qdCreateBuildClump(int vertexHint, int polygonHint) { return createClump(vertexHint, polygonHint, true); }

extern "C" {

QdClump* QDAPI QdCreateClump(int vertexHint, int polygonHint) { return createClump(vertexHint, polygonHint, false); }

int QDAPI QdDestroyClump(QdClump* c)
{
    if (!_qdCheckArgument(c))
        return 0;
    if (const QdDestruction d = _qdDeferDestruction(QdDeferred::clump, c); d != QdDestruction::now)
        return d == QdDestruction::later;
    destroyTree(c);
    return 1;
}

int QDAPI QdGetClumpNumPolygons(const QdClump* c) { return _qdCheckArgument(c) ? c->parentCount : -1; }
int QDAPI QdGetClumpNumVertices(const QdClump* c) { return _qdCheckArgument(c) ? _qdVertexCount(c->vertexTable) : -1; }
int QDAPI QdGetClumpTag(const QdClump* c) { return _qdCheckArgument(c) ? c->tag : -1; }
QdClump* QDAPI QdSetClumpTag(QdClump* c, int tag)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    c->tag = tag;
    return c;
}

QdClump* QDAPI QdAddChildToClump(QdClump* parent, QdClump* child)
{
    if (!_qdCheckArgument(parent) || !_qdCheckArgument(child))
        return nullptr;
    // A clump under its own descendant would make every walk loop forever;
    // a clump without children can only be its own (a chain built from the
    // root down need not walk its ancestors at every level).
    for (const QdClump* a = parent; a; a = child->firstChild ? a->parent : nullptr)
        if (a == child)
            return _qdSetError(QD_ERR_BAD_ARGUMENT), nullptr;
    // Into the parent's scene first: a child that cannot be taken there
    // stays where it was, under its old parent.
    if (!_qdAddClumpToScene(child, parent))
        return nullptr;
    _qdUnlinkChildClump(child);
    _qdLinkChildClump(parent, child);
    _qdRecheckWithdrawal(child);
    return parent;
}

QdClump* QDAPI QdRemoveChildFromClump(QdClump* child)
{
    if (!_qdCheckArgument(child))
        return nullptr;
    _qdUnlinkChildClump(child);
    _qdRecheckWithdrawal(child);
    return child;
}

QdMatrix* QDAPI QdGetClumpLTM(QdClump* c, QdMatrix* out)
{
    if (!_qdCheckArgument(c) || !_qdCheckArgument(out))
        return nullptr;
    _qdBringLTMsUpToDate(c);
    _qdCopyMatrix(&c->ltm, out);
    return out;
}

QdMatrix* QDAPI QdGetClumpMatrix(const QdClump* c, QdMatrix* out)
{
    if (!_qdCheckArgument(c) || !_qdCheckArgument(out))
        return nullptr;
    _qdCopyMatrix(&c->modelling, out);
    return out;
}

QdClump* QDAPI QdTransformClump(QdClump* c, const QdMatrix* matrix, int combine)
{
    if (!_qdCheckArgument(c) || !_qdCheckArgument(matrix))
        return nullptr;
    if (!_qdTransformMatrix(&c->modelling, matrix, combine))
        return _qdSetError(QD_ERR_BAD_MODE), nullptr;
    // Counted as a write even when the matrix kept its value (the identity
    // combined): a flag set uncounted lets the next move go unseen.
    _qdMarkMatrixChanged(&c->modelling);
    return c;
}

QdVector* QDAPI QdGetClumpOrigin(QdClump* c, QdVector* out)
{
    if (!_qdCheckArgument(c) || !_qdCheckArgument(out))
        return nullptr;
    _qdBringLTMsUpToDate(c);
    _qdGetMatrixPosition(&c->ltm, out);
    return out;
}

float QDAPI QdClumpDistance(QdClump* c, const QdVector* point)
{
    if (!_qdCheckArgument(c) || !_qdCheckArgument(point))
        return 0.0f;
    _qdBringLTMsUpToDate(c);
    QdVector origin, d;
    _qdGetMatrixPosition(&c->ltm, &origin);
    QdSubtractVector(point, &origin, &d);
    const float squared = QdDotProduct(&d, &d);
    return _qdFastSqrt(&squared);
}

int QDAPI QdAddVertexToClump(QdClump* c, float x, float y, float z)
{
    if (!_qdCheckArgument(c) || !_qdMakeClumpEditable(c))
        return 0;
    return _qdAddVertexToClump(c, x, y, z);
}

QdPolygonRecord* QDAPI QdAddPolygonToClump(QdClump* c, int sides, int* indices)
{
    if (!_qdCheckArgument(c) || !_qdMakeClumpEditable(c))
        return nullptr;
    return _qdAddPolygonByIndices(c, sides, indices);
}

QdClump* QDAPI QdAddPolygonsToClump(QdClump* c, QdClump* source)
{
    if (!_qdCheckArgument(c) || !_qdCheckArgument(source) || !_qdMakeClumpEditable(c))
        return nullptr;
    return _qdMergeClumpGeometry(c, source);
}

QdClump* QDAPI QdDuplicateClump(QdClump* c) { return _qdCheckArgument(c) ? _qdDuplicateClump(c, false) : nullptr; }

float QDAPI QdSetClumpLightSampleRate(QdClump* c, float rate)
{
    if (!_qdCheckArgument(c))
        return rate;
    if (rate == 0.0f) {
        c->lightPeriod = kNeverRelight;
    } else if (rate > 0.0f && rate <= 1.0f) {
        // Below 1/65536 the period would wrap its 16 bits: keep the longest.
        const float period = 1.0f / rate - 1.0f;
        c->lightPeriod = period >= 65535.0f ? 0xFFFF : static_cast<std::uint16_t>(static_cast<int>(1.0f / rate) - 1);
    }
    return rate;
}

float QDAPI QdGetClumpLightSampleRate(const QdClump* c)
{
    if (!_qdCheckArgument(c))
        return 0.0f;
    return c->lightPeriod == kNeverRelight ? 0.0f : 1.0f / (c->lightPeriod + 1.0f);
}

}  // extern "C"

// The five forms of the polygon iterator differ only in the value passed on.
template <typename Call>
static QdClump* forAllPolygons(QdClump* c, const void* callback, Call call)
{
    if (!_qdCheckArgument(c) || !_qdCheckArgument(callback))
        return nullptr;
    QdPointerArray* snapshot = _qdSnapshotClumpPolygons(c);
    if (!snapshot)
        return nullptr;
    const QdWalkResult r = _qdWalkClientSnapshot(QdWalked::polygon, snapshot, [&](void* p) {
        call(static_cast<QdPolygonRecord*>(p));
        return false;
    });
    return r.completed ? c : nullptr;
}

extern "C" {

QdClump* QDAPI QdForAllPolygonsInClump(QdClump* c, QdPolygonCallBack f)
{
    return forAllPolygons(c, reinterpret_cast<const void*>(f), [&](QdPolygonRecord* p) { f(p); });
}
QdClump* QDAPI QdForAllPolygonsInClumpInt(QdClump* c, QdPolygonCallBackInt f, int v)
{
    return forAllPolygons(c, reinterpret_cast<const void*>(f), [&](QdPolygonRecord* p) { f(p, v); });
}
QdClump* QDAPI QdForAllPolygonsInClumpLong(QdClump* c, QdPolygonCallBackLong f, long v)
{
    return forAllPolygons(c, reinterpret_cast<const void*>(f), [&](QdPolygonRecord* p) { f(p, v); });
}
QdClump* QDAPI QdForAllPolygonsInClumpReal(QdClump* c, QdPolygonCallBackReal f, float v)
{
    return forAllPolygons(c, reinterpret_cast<const void*>(f), [&](QdPolygonRecord* p) { f(p, v); });
}
QdClump* QDAPI QdForAllPolygonsInClumpPointer(QdClump* c, QdPolygonCallBackPointer f, void* v)
{
    return forAllPolygons(c, reinterpret_cast<const void*>(f), [&](QdPolygonRecord* p) { f(p, v); });
}

}  // extern "C"
