// The clump hierarchy: root, parent and children queries, the post-order
// walk and pre-order finders, state, joint matrix, boxes, normalisation.
#include <cfloat>

#include "base/errorstate.h"
#include "base/iteration.h"
#include "clump.h"
#include "maths/matrix.h"
#include "polygon.h"
#include "vertextable.h"

namespace {


// Counts c and all its descendants but not c's own siblings. collectPreOrder relies on this number
// as the room it may fill, so both must follow the same child links.
int countSubtree(const QdClump* c)
{
    int n = 1;
    for (const QdClump* child = c->firstChild; child; child = child->nextSibling)
        n += countSubtree(child);
    return n;
}

// Adapter that gives the post-order collector the same shape as collectPreOrder, so snapshotOf can
// take either.
void collectPostOrder(QdClump* c, QdPointerArray* out) { _qdCollectClumpHierarchy(c, out); }

// Writes without looking at the capacity: the array must have at least countSubtree(c) free
// entries, as snapshotOf provides.
void collectPreOrder(QdClump* c, QdPointerArray* out)
{
    out->entries[out->count++] = c;
    for (QdClump* child = c->firstChild; child; child = child->nextSibling)
        collectPreOrder(child, out);
}

// The clumps are listed before any client code runs, so a callback that relinks clumps does not
// change which ones are visited or in what order. Null when the array could not be created.
QdPointerArray* snapshotOf(QdClump* c, void (*collect)(QdClump*, QdPointerArray*))
{
    QdPointerArray* snapshot = _qdCreatePointerArray(countSubtree(c));
    if (snapshot)
        collect(c, snapshot);
    return snapshot;
}

// Children come before their parent: for A with children B and C, and D under B, the calls go D,
// B, C, A. Returns c only if the walk ran to completion.
template <typename Call>
QdClump* forAllInHierarchy(QdClump* c, const void* callback, Call call)
{
    if (!_qdCheckArgument(c) || !_qdCheckArgument(callback))
        return nullptr;
    QdPointerArray* snapshot = snapshotOf(c, collectPostOrder);
    if (!snapshot)
        return nullptr;
    const QdWalkResult r = _qdWalkClientSnapshot(QdWalked::clump, snapshot, [&](void* item) {
        call(static_cast<QdClump*>(item));
        // False means "not found", so the walk goes on to the next clump; whatever the callback
        // returns is dropped.
        return false;
    });
    return r.completed ? c : nullptr;
}

// Tests a clump before its descendants, so an ancestor wins over a match below it: for A with
// children B and C, and D under B, the order is A, B, D, C. Null covers no match as well as a bad
// argument or a failed snapshot.
template <typename Test>
QdClump* findInHierarchy(QdClump* c, const void* predicate, Test test)
{
    if (!_qdCheckArgument(c) || !_qdCheckArgument(predicate))
        return nullptr;
    QdPointerArray* snapshot = snapshotOf(c, collectPreOrder);
    if (!snapshot)
        return nullptr;
    const QdWalkResult r = _qdWalkClientSnapshot(QdWalked::clump, snapshot,
                                                 [&](void* item) { return test(static_cast<QdClump*>(item)) != 0; });
    return static_cast<QdClump*>(r.found);
}

void localBox(const QdClump* c, QdVector* min, QdVector* max)
{
    const QdVertexTable* table = c->vertexTable;
    // The first kQdBoxCorners records are the box itself, so a table no longer than that has no
    // vertices of its own. Its corners are not read and the box collapses to the origin.
    if (table->count <= kQdBoxCorners) {
        *min = *max = QdVector{0, 0, 0};
        return;
    }
    // Corner 6 holds the minimum of every axis, corner 1 the maximum.
    *min = table->records[6].position;
    *max = table->records[1].position;
}

}  // namespace

void _qdCollectClumpHierarchy(QdClump* c, QdPointerArray* out)
{
    for (QdClump* child = c->firstChild; child; child = child->nextSibling)
        _qdCollectClumpHierarchy(child, out);
    // A full array drops further clumps silently, so a caller must size it for the whole subtree.
    if (out->count < out->capacity)
        out->entries[out->count++] = c;
}

// Covers this clump's own vertices, not its children's. It uses c->ltm as it stands, so the caller
// must bring the matrix up to date first.
void _qdComputeClumpWorldBox(const QdClump* c, QdVector* min, QdVector* max)
{
    const QdVertexTable* table = c->vertexTable;
    if (table->count <= kQdBoxCorners) {
        _qdGetMatrixPosition(&c->ltm, min);
        *max = *min;
        return;
    }
    *min = QdVector{FLT_MAX, FLT_MAX, FLT_MAX};
    *max = QdVector{-FLT_MAX, -FLT_MAX, -FLT_MAX};
    // Every corner is transformed because a rotation can make any of them the extreme one. A unit
    // square turned 45 degrees about z becomes about 1.41 wide, so the result encloses the turned
    // box and may be looser than the vertices need.
    for (int k = 0; k < kQdBoxCorners; ++k) {
        // A copy, because QdTransformPoint works in place and the record must stay in local space.
        QdVector p = table->records[k].position;
        QdTransformPoint(&p, &c->ltm);
        min->x = p.x < min->x ? p.x : min->x;
        min->y = p.y < min->y ? p.y : min->y;
        min->z = p.z < min->z ? p.z : min->z;
        max->x = p.x > max->x ? p.x : max->x;
        max->y = p.y > max->y ? p.y : max->y;
        max->z = p.z > max->z ? p.z : max->z;
    }
}

extern "C" {

QdClump* QDAPI QdGetClumpRoot(QdClump* c)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    while (c->parent)
        c = c->parent;
    return c;
}
QdClump* QDAPI QdGetClumpParent(const QdClump* c) { return _qdCheckArgument(c) ? c->parent : nullptr; }
QdClump* QDAPI QdGetFirstChildClump(const QdClump* c) { return _qdCheckArgument(c) ? c->firstChild : nullptr; }
QdClump* QDAPI QdGetNextClump(const QdClump* c) { return _qdCheckArgument(c) ? c->nextSibling : nullptr; }
int QDAPI QdGetClumpNumChildren(const QdClump* c)
{
    // -1 tells a bad argument from a clump without children, which gives 0.
    if (!_qdCheckArgument(c))
        return -1;
    int n = 0;
    for (const QdClump* child = c->firstChild; child; child = child->nextSibling)
        ++n;
    return n;
}

QdMatrix* QDAPI QdGetClumpJointMatrix(const QdClump* c, QdMatrix* out)
{
    if (!_qdCheckArgument(c) || !_qdCheckArgument(out))
        return nullptr;
    _qdCopyMatrix(&c->joint, out);
    return out;
}

QdClump* QDAPI QdTransformClumpJoint(QdClump* c, const QdMatrix* matrix, int combine)
{
    if (!_qdCheckArgument(c) || !_qdCheckArgument(matrix))
        return nullptr;
    // A rejected combine mode returns before the joint is marked as changed.
    if (!_qdTransformMatrix(&c->joint, matrix, combine))
        return _qdSetError(QD_ERR_BAD_MODE), nullptr;
    _qdMarkMatrixChanged(&c->joint); // counted, as for the modelling matrix
    return c;
}

QdClump* QDAPI QdSetClumpState(QdClump* c, int state)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    // Checked before the store, so a bad value leaves the old state in place.
    if (state != QD_CLUMP_OFF && state != QD_CLUMP_ON)
        return _qdSetError(QD_ERR_BAD_STATE), nullptr;
    c->state = state;
    return c;
}
int QDAPI QdGetClumpState(const QdClump* c) { return _qdCheckArgument(c) ? c->state : 0; }
QdClump* QDAPI QdSetClumpData(QdClump* c, intptr_t data)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    c->userData = data;
    return c;
}
intptr_t QDAPI QdGetClumpData(const QdClump* c) { return _qdCheckArgument(c) ? c->userData : 0; }

QdClump* QDAPI QdGetClumpBBox(QdClump* c, QdVector* min, QdVector* max)
{
    if (!_qdCheckArgument(c) || !_qdCheckArgument(min) || !_qdCheckArgument(max))
        return nullptr;
    // The world box is computed from c->ltm, so pending matrix changes must be applied first.
    _qdBringLTMsUpToDate(c);
    _qdComputeClumpWorldBox(c, min, max);
    return c;
}

QdClump* QDAPI QdGetClumpLocalBBox(QdClump* c, QdVector* min, QdVector* max)
{
    if (!_qdCheckArgument(c) || !_qdCheckArgument(min) || !_qdCheckArgument(max))
        return nullptr;
    localBox(c, min, max);
    return c;
}

QdClump* QDAPI QdSetClumpLocalBBox(QdClump* c, const QdVector* a, const QdVector* b)
{
    if (!_qdCheckArgument(c) || !_qdCheckArgument(a) || !_qdCheckArgument(b))
        return nullptr;
    // Old extents are dropped first, then the box grows around both points, so a and b may be
    // opposite corners in any order: (1,0,0) and (0,2,0) give (0,0,0) to (1,2,0). Later vertex
    // moves still grow it.
    _qdResetBox(c->vertexTable);
    _qdGrowBox(c->vertexTable, *a);
    _qdGrowBox(c->vertexTable, *b);
    return c;
}

QdClump* QDAPI QdNormalizeClump(QdClump* c)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    QdMatrix m;
    // Taken before both matrices are reset below; the children absorb the product so that they do
    // not lose their parent's placement.
    _qdMatrixProduct(&c->modelling, &c->joint, &m);
    for (QdClump* child = c->firstChild; child; child = child->nextSibling) {
        _qdTransformMatrix(&child->modelling, &m, QD_COMBINE_POSTCONCAT);
        _qdMarkMatrixChanged(&child->modelling);
    }
    QdVector min, max;
    localBox(c, &min, &max);
    const QdVector centre{(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f, (min.z + max.z) * 0.5f};
    float largest = max.x - min.x;
    largest = max.y - min.y > largest ? max.y - min.y : largest;
    largest = max.z - min.z > largest ? max.z - min.z : largest;
    // A box without extent keeps scale 1, which avoids dividing by zero; the clump is then only
    // centred.
    const float s = largest > 0.0f ? 1.0f / largest : 1.0f;
    QdMatrix t;
    _qdIdentityMatrix(&t);
    const QdVector back{-centre.x, -centre.y, -centre.z}, scale{s, s, s};
    // Centring must come before scaling. With x from 2 to 6 as the largest side, the centre is 4
    // and s is 0.25, so x ends at -0.5 to 0.5; scaling first would leave it around -3.
    _qdTranslateMatrix(&t, &back, QD_COMBINE_REPLACE);
    _qdScaleMatrix(&t, &scale, QD_COMBINE_POSTCONCAT);
    _qdTransformClumpVertices(c, &t);
    _qdIdentityMatrix(&c->modelling);
    _qdIdentityMatrix(&c->joint);
    c->modelling.changed = 1;
    return c;
}

// Generates a for-all and a find function per suffix. Int, for instance, yields QdFindClumpInt(c,
// f, int v), which calls f(x, v). The function pointer is cast only for the null check.
#define QD_CLUMP_WALKS(suffix, extraParam, passOn)                                                           \
    QdClump* QDAPI QdForAllClumpsInHierarchy##suffix(QdClump* c, QdClumpCallBack##suffix f extraParam)        \
    {                                                                                                        \
        return forAllInHierarchy(c, reinterpret_cast<const void*>(f), [&](QdClump* x) { f(x passOn); });      \
    }                                                                                                        \
    QdClump* QDAPI QdFindClump##suffix(QdClump* c, QdClumpPredicate##suffix f extraParam)                     \
    {                                                                                                        \
        return findInHierarchy(c, reinterpret_cast<const void*>(f), [&](QdClump* x) { return f(x passOn); }); \
    }
// Lets a comma travel inside a macro argument; a literal one would split it in two.
#define QD_COMMA_ ,
QD_CLUMP_WALKS(, , )
QD_CLUMP_WALKS(Int, QD_COMMA_ int v, QD_COMMA_ v)
QD_CLUMP_WALKS(Long, QD_COMMA_ long v, QD_COMMA_ v)
QD_CLUMP_WALKS(Real, QD_COMMA_ float v, QD_COMMA_ v)
QD_CLUMP_WALKS(Pointer, QD_COMMA_ void* v, QD_COMMA_ v)

QdClump* QDAPI QdFindTaggedClump(QdClump* c, int tag)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    // c also stands in for the predicate, merely to satisfy the null check.
    return findInHierarchy(c, c, [tag](QdClump* x) { return x->tag == tag; });
}

// Searches c's own polygons, not its subtree, and returns the last match in the list, unlike
// QdFindTaggedClump, which returns the first.
QdPolygonRecord* QDAPI QdFindTaggedPolygon(QdClump* c, int tag)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    QdPointerArray* snapshot = _qdSnapshotClumpPolygons(c);
    if (!snapshot)
        return nullptr;
    QdPolygonRecord* last = nullptr;
    _qdWalkSnapshot(snapshot, [&](void* item) {
        auto* p = static_cast<QdPolygonRecord*>(item);
        if (p->tag == tag)
            last = p;
        // Never stops early, so a later match replaces an earlier one.
        return false;
    });
    return last;
}

}  // extern "C"
