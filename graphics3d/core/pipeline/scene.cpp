// Scenes and their slab tree. Every clump has one node; a node is in exactly
// one of the tree, the pending part of the node list or the unbounded list.
// Splits separate two subtrees by a thick plane, arrays hold clumps no plane
// separates; containers keep a subtree of their own inside them.
// The first build of a full rebuild is in scenebuild.cpp.
#include "scene.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>

#include "base/errorstate.h"
#include "base/freelist.h"
#include "base/globals.h"
#include "base/growth.h"
#include "base/iteration.h"
#include "geometry/clump.h"
#include "geometry/vertextable.h"
#include "light.h"
#include "lighting.h"
#include "maths/fastmath.h"
#include "maths/matrix.h"
#include "maths/vector.h"
#include "renderguard.h"
#include "scenetree.h"

namespace {

QdFreeList* sceneList = nullptr;
QdFreeList* nodeList = nullptr;
QdScene* defaultScene = nullptr;
QdScene* allScenes = nullptr;

constexpr int kCorners[8][3] = {{0, 2, 4}, {1, 2, 4}, {0, 3, 4}, {1, 3, 4},
                                {0, 2, 5}, {1, 2, 5}, {0, 3, 5}, {1, 3, 5}};

// ---- node lists ----

bool reserve(QdNodeList& list, int wanted) { return _qdGrowToHold(list.items, list.capacity, wanted); }


// Every node's list index is its place in the node list, -1 in none: the
// last entry takes the place of one that leaves, without a search.
bool removeFrom(QdNodeList& list, QdSceneNode* node)
{
    const int i = node->listIndex;
    if (i < 0 || i >= list.count || list.items[i] != node)
        return false;
    QdSceneNode* last = list.items[--list.count];
    list.items[i] = last;
    last->listIndex = i;
    node->listIndex = -1;
    return true;
}

QdSceneNode* takeLast(QdNodeList& list)
{
    QdSceneNode* n = list.items[--list.count];
    n->listIndex = -1;
    return n;
}

}  // namespace

void _qdRenumberNodeList(QdNodeList& list)
{
    for (int i = 0; i < list.count; ++i)
        list.items[i]->listIndex = i;
}

void _qdPendSceneNode(QdSceneNode* node)
{
    node->flags &= ~kQdNodePlaced;
    node->parent = nullptr;
    _qdAppendSceneNode(node->scene->nodes, node);
}

namespace {

// ---- boxes ----

bool isLeaf(const QdSceneNode* n) { return n->kind == kQdNodeLeaf; }
bool hasClumpSpace(const QdSceneNode* n) { return isLeaf(n) && !n->clump->ltm.isIdentity; }

void growBox(float b[6], const float by[6])
{
    for (int axis = 0; axis < 3; ++axis) {
        b[2 * axis] = std::min(b[2 * axis], by[2 * axis]);
        b[2 * axis + 1] = std::max(b[2 * axis + 1], by[2 * axis + 1]);
    }
}

QdVector boxCentre(const float b[6]) { return {(b[0] + b[1]) * 0.5f, (b[2] + b[3]) * 0.5f, (b[4] + b[5]) * 0.5f}; }

QdVector matrixRow(const QdMatrix& m, int r) { return {m.m[r][0], m.m[r][1], m.m[r][2]}; }

void computeLeafBox(QdSceneNode* n)
{
    const QdClump* c = n->clump;
    const QdVertexTable* t = c->vertexTable;
    if (!t || t->count <= kQdBoxCorners || !c->polygons || c->polygons->count == 0) {
        n->flags |= kQdNodeNoBox;
        n->sortKey = -1.0f;
        return;
    }
    const QdVector lo = t->records[6].position, hi = t->records[1].position;
    float b[6] = {lo.x, hi.x, lo.y, hi.y, lo.z, hi.z};
    if (c->axisAlignment != 1) {
        // The clump may turn any way: a cube as wide as the box's diagonal.
        const QdVector d{hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
        const float squared = _qdDot(d, d);
        const float half = _qdFastSqrtf(squared) * 0.5f;
        const QdVector m = boxCentre(b);
        const float cube[6] = {m.x - half, m.x + half, m.y - half, m.y + half, m.z - half, m.z + half};
        std::memcpy(b, cube, sizeof b);
    }
    std::memcpy(n->box, b, sizeof b);
    _qdSetNodeSize(n);
    n->flags &= ~kQdNodeNoBox;
}

void computeSortKey(QdSceneNode* n)
{
    const QdMatrix& m = n->clump->ltm;
    const QdVector s = _qdAdded(_qdAdded(_qdScaled(matrixRow(m, 0), n->size[0]), _qdScaled(matrixRow(m, 1), n->size[1])),
                                _qdScaled(matrixRow(m, 2), n->size[2]));
    n->sortKey = _qdDot(s, s);
}

// Projection of the node's box on d: [lo, hi].
void project(const QdSceneNode* n, const QdVector& d, float& lo, float& hi)
{
    QdVector dd = d;
    float t = 0.0f;
    if (hasClumpSpace(n)) {
        const QdMatrix& m = n->clump->ltm;
        dd = {_qdDot(d, matrixRow(m, 0)), _qdDot(d, matrixRow(m, 1)), _qdDot(d, matrixRow(m, 2))};
        t = _qdDot(d, matrixRow(m, 3));
    }
    const float* b = n->box;
    const float c[3] = {dd.x, dd.y, dd.z};
    lo = hi = t;
    for (int axis = 0; axis < 3; ++axis) {
        lo += c[axis] * (c[axis] >= 0.0f ? b[2 * axis] : b[2 * axis + 1]);
        hi += c[axis] * (c[axis] >= 0.0f ? b[2 * axis + 1] : b[2 * axis]);
    }
}

// 1 or 3: the side the node lies on (the slab may narrow to take it); 2: it straddles.
int classify(const QdSceneNode* n, QdSceneNode* split)
{
    float lo, hi;
    project(n, split->normal, lo, hi);
    const float u = split->a + lo, v = split->b + hi;
    if (v < 0.0f)
        return 1;
    if (u > 0.0f)
        return 3;
    const float gap = split->b - split->a;
    if (u + v >= 0.0f && gap > -u) {
        split->a += -u;
        return 3;
    }
    if (u + v < 0.0f && gap > v) {
        split->b -= v;
        return 1;
    }
    return 2;
}

QdVector worldCentre(const QdSceneNode* n)
{
    QdVector c = boxCentre(n->box);
    if (hasClumpSpace(n))
        QdTransformPoint(&c, &n->clump->ltm);
    return c;
}

bool centreInside(const QdSceneNode* of, const QdSceneNode* box)
{
    QdVector c = worldCentre(of);
    if (hasClumpSpace(box))
        QdTransformPoint(&c, &box->clump->inverseLtm);
    const float p[3] = {c.x, c.y, c.z};
    for (int axis = 0; axis < 3; ++axis)
        if (!(box->box[2 * axis] <= p[axis] && p[axis] < box->box[2 * axis + 1]))
            return false;
    return true;
}

bool separates(const QdSceneNode* A, const QdSceneNode* B, QdVector d, QdSeparation& out)
{
    const float squared = _qdDot(d, d);
    if (squared == 0.0f)
        return false;
    d = _qdScaled(d, 1.0f / std::sqrt(squared));
    float alo, ahi, blo, bhi;
    project(A, d, alo, ahi);
    project(B, d, blo, bhi);
    if (alo - bhi > kQdSeparationSlack) {
        out = {3, d, -alo, -bhi};
        return true;
    }
    if (blo - ahi > kQdSeparationSlack) {
        out = {1, d, -blo, -ahi};
        return true;
    }
    return false;
}

// Face normals (columns of the inverse) and edge directions (rows of the
// matrix) of a node's frame; the world axes without a clump.
void frameOf(const QdSceneNode* n, QdVector normals[3], QdVector edges[3])
{
    if (!hasClumpSpace(n)) {
        for (int i = 0; i < 3; ++i) {
            normals[i] = edges[i] = {i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f};
        }
        return;
    }
    const QdMatrix& inv = n->clump->inverseLtm;
    for (int i = 0; i < 3; ++i) {
        normals[i] = {inv.m[0][i], inv.m[1][i], inv.m[2][i]};
        edges[i] = matrixRow(n->clump->ltm, i);
    }
}

}  // namespace

QdSeparation _qdChooseSplitPlane(QdSceneNode* A, QdSceneNode* B)
{
    for (QdSceneNode* n : {A, B})
        if (hasClumpSpace(n))
            _qdClumpInverseLTM(n->clump);
    QdSeparation s{2, {}, 0, 0};
    if (centreInside(B, A) || centreInside(A, B))
        return s;
    QdVector an[3], ae[3], bn[3], be[3];
    frameOf(A, an, ae);
    frameOf(B, bn, be);
    for (const QdVector& d : an)
        if (separates(A, B, d, s))
            return s;
    if (!hasClumpSpace(A) && !hasClumpSpace(B))
        return {2, {}, 0, 0};
    for (const QdVector& d : bn)
        if (separates(A, B, d, s))
            return s;
    for (const QdVector& ea : ae)
        for (const QdVector& eb : be)
            if (separates(A, B, _qdCross(ea, eb), s))
                return s;
    return {2, {}, 0, 0};
}

namespace {

// ---- the order of the pending list ----

// NaN (from a matrix holding NaN) comes before every number, so that the
// order stays a strict weak one.
bool keySmaller(float p, float q)
{
    if (p < q)
        return true;
    if (q <= p)
        return false;
    return std::isnan(p) && !std::isnan(q);
}

struct Keyed {
    float key;
    QdSceneNode* node;
};

// Sorts the pending list by sort key, ascending. The keys are sorted beside
// their nodes: comparing never reaches into the node records, which a large
// scene spreads over more memory than the caches hold.
void sortPending(QdNodeList& pending)
{
    const auto n = static_cast<size_t>(pending.count);
    auto* keyed = n > 1 ? static_cast<Keyed*>(_qdAllocate(n * sizeof(Keyed))) : nullptr;
    if (!keyed) {
        std::sort(pending.items, pending.items + n, _qdSceneNodeSmaller);
        _qdRenumberNodeList(pending);
        return;
    }
    for (size_t i = 0; i < n; ++i)
        keyed[i] = {pending.items[i]->sortKey, pending.items[i]};
    std::sort(keyed, keyed + n, [](const Keyed& p, const Keyed& q) { return keySmaller(p.key, q.key); });
    for (size_t i = 0; i < n; ++i)
        pending.items[i] = keyed[i].node;
    _qdFree(keyed);
    _qdRenumberNodeList(pending);
}

// ---- node records ----

}  // namespace

QdSceneNode* _qdNewSceneNode(QdScene* scene, int kind)
{
    auto* n = _qdAllocFrom<QdSceneNode>(nodeList);
    if (!n)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    std::memset(n, 0, sizeof *n);
    n->kind = kind;
    n->scene = scene;
    n->listIndex = -1;
    return n;
}

namespace {

void freeNode(QdSceneNode* n)
{
    if (n->members)
        _qdFree(n->members);
    _qdReturnToFreeList(nodeList, n);
}

bool addMember(QdSceneNode* array, QdSceneNode* member)
{
    if (!_qdGrowToHold(array->members, array->memberCapacity, array->memberCount + 1, 4))
        return false;
    member->memberIndex = array->memberCount;
    array->members[array->memberCount++] = member;
    member->parent = array;
    return true;
}

// Where a member sits in its array: its index when that still holds, else
// found by a search; -1 when it is no member.
int memberIndexOf(const QdSceneNode* array, const QdSceneNode* member)
{
    const int hint = member->memberIndex;
    if (hint >= 0 && hint < array->memberCount && array->members[hint] == member)
        return hint;
    for (int i = 0; i < array->memberCount; ++i)
        if (array->members[i] == member)
            return i;
    return -1;
}

void recomputeArrayBox(QdSceneNode* array)
{
    _qdEmptyBox(array->box);
    for (int i = 0; i < array->memberCount; ++i) {
        float b[6];
        _qdNodeWorldBox(array->members[i], b);
        growBox(array->box, b);
    }
    _qdSetNodeSize(array);
}

// Flattens what a node holds inside it back to pending.
void flattenContents(QdSceneNode* n)
{
    if (QdSceneNode* inside = n->contents) {
        n->contents = nullptr;
        _qdFlattenSubtree(inside);
    }
}

}  // namespace

// Leaves back to pending, arrays and splits freed, in the order of a walk
// that takes a node's contents first, then its members or sides. The nodes
// still to do are chained through their parent links, which flattening
// drops anyway: no recursion, however deep the tree.
void _qdFlattenSubtree(QdSceneNode* top)
{
    QdSceneNode* todo = nullptr;
    auto push = [&todo](QdSceneNode* n) {
        if (n) {
            n->parent = todo;
            todo = n;
        }
    };
    push(top);
    while (QdSceneNode* n = todo) {
        todo = n->parent;
        if (QdSceneNode* inside = n->contents) {
            n->contents = nullptr;
            push(n); // again once its contents are done
            push(inside);
            continue;
        }
        switch (n->kind) {
        case kQdNodeLeaf:
            _qdPendSceneNode(n);
            continue;
        case kQdNodeArray:
            for (int i = n->memberCount - 1; i >= 0; --i)
                push(n->members[i]);
            break;
        default:
            push(n->side1);
            push(n->side3);
            break;
        }
        freeNode(n);
    }
}

namespace {

// Puts `now` where `old` hung (root, contents, split side or array member).
void replaceInParent(QdSceneNode* old, QdSceneNode* now)
{
    QdSceneNode* p = old->parent;
    if (now)
        now->parent = p;
    if (!p) {
        if (old->scene->root == old)
            old->scene->root = now;
    } else if (p->contents == old) {
        p->contents = now;
    } else if (p->kind == kQdNodeSplit) {
        (p->side3 == old ? p->side3 : p->side1) = now;
    } else if (p->kind == kQdNodeArray) {
        const int i = memberIndexOf(p, old);
        if (i >= 0 && now) {
            p->members[i] = now;
            now->memberIndex = i;
        } else if (i >= 0) {
            p->members[i] = nullptr;
        }
    }
}

// Takes a placed node out of the tree, repairing what held it.
void unlinkFromTree(QdSceneNode* n)
{
    QdSceneNode* p = n->parent;
    if (!p || p->contents == n) {
        replaceInParent(n, nullptr);
        return;
    }
    if (p->kind == kQdNodeArray) {
        for (int i = 0; i < p->memberCount; ++i)
            if (p->members[i] != n)
                _qdPendSceneNode(p->members[i]);
        p->memberCount = 0;
        flattenContents(p);
        unlinkFromTree(p);
        freeNode(p);
        return;
    }
    // A split: the sibling takes its place.
    QdSceneNode* sibling = p->side3 == n ? p->side1 : p->side3;
    flattenContents(p);
    replaceInParent(p, sibling);
    freeNode(p);
}

// The unbounded list is linked through the nodes' contents; each member
// knows the link that holds it, so that it leaves without a search.
void addToUnbounded(QdScene* scene, QdSceneNode* n)
{
    n->contents = scene->unbounded;
    if (n->contents)
        n->contents->unboundedLink = &n->contents;
    scene->unbounded = n;
    n->unboundedLink = &scene->unbounded;
}

void removeFromUnbounded(QdSceneNode* n)
{
    if (QdSceneNode** link = n->unboundedLink) {
        *link = n->contents;
        if (n->contents)
            n->contents->unboundedLink = link;
        n->contents = nullptr;
        n->unboundedLink = nullptr;
    }
}

// ---- insertion ----

void placed(QdSceneNode* n, QdSceneNode* parent)
{
    n->flags |= kQdNodePlaced;
    n->parent = parent;
}

// A new split over n and x on the sides found; NULL when out of memory.
QdSceneNode* splitOver(QdScene* scene, QdSceneNode* n, QdSceneNode* x, const QdSeparation& s)
{
    QdSceneNode* split = _qdNewSceneNode(scene, kQdNodeSplit);
    if (!split)
        return nullptr;
    split->normal = s.normal;
    split->a = s.a;
    split->b = s.b;
    split->side3 = s.result == 3 ? n : x;
    split->side1 = s.result == 3 ? x : n;
    float b[6];
    _qdNodeWorldBox(n, split->box);
    _qdNodeWorldBox(x, b);
    growBox(split->box, b);
    _qdSetNodeSize(split);
    if (_qdIsContainerNode(n) && _qdIsContainerNode(x))
        split->flags |= kQdNodeContainer;
    split->flags |= kQdNodePlaced;
    placed(n, split);
    placed(x, split);
    return split;
}

void growBy(QdSceneNode* n, const float box[6])
{
    growBox(n->box, box);
    _qdSetNodeSize(n);
}

// x beside n, whose world box is `xBox`.
QdSceneNode* insertBeside(QdScene* scene, QdSceneNode* n, QdSceneNode* x, const float xBox[6], bool& ok)
{
    const QdSeparation s = _qdChooseSplitPlane(n, x);
    if (s.result != 2) {
        QdSceneNode* split = splitOver(scene, n, x, s);
        ok = split != nullptr;
        return split ? split : n;
    }
    if (_qdIsContainerNode(x) && !(_qdIsContainerNode(n) || x->contents)) {
        placed(x, nullptr);
        x->contents = n;
        placed(n, x);
        return x;
    }
    if (_qdIsContainerNode(n))
        return nullptr;
    x->flags |= kQdNodeOverlap;
    if (n->kind == kQdNodeArray) {
        // The members' hull grows by x's box alone: no walk over the others.
        ok = addMember(n, x);
        if (ok) {
            x->flags |= kQdNodePlaced;
            growBy(n, xBox);
        }
        return n;
    }
    QdSceneNode* array = _qdNewSceneNode(scene, kQdNodeArray);
    if (!array || !addMember(array, n) || !addMember(array, x)) {
        if (array)
            freeNode(array);
        ok = false;
        return n;
    }
    n->flags |= kQdNodeOverlap | kQdNodePlaced;
    x->flags |= kQdNodePlaced;
    array->flags |= kQdNodePlaced;
    recomputeArrayBox(array);
    return array;
}

}  // namespace

bool _qdInsertSceneNode(QdScene* scene, QdSceneNode** slot, QdSceneNode* parent, QdSceneNode* x, const float* worldBox)
{
    bool ok = true;
    float box[6]; // x's world box, which every split on the way down takes in
    if (worldBox)
        std::memcpy(box, worldBox, sizeof box);
    else
        _qdNodeWorldBox(x, box);
    for (;;) {
        QdSceneNode* sub = *slot;
        if (!sub) {
            *slot = x;
            placed(x, parent);
            return true;
        }
        if (sub->kind != kQdNodeSplit) {
            QdSceneNode* r = insertBeside(scene, sub, x, box, ok);
            if (!r) { // into a container's contents
                slot = &sub->contents, parent = sub;
                continue;
            }
            *slot = r;
            r->parent = parent;
            return ok;
        }
        const int side = classify(x, sub);
        if (side != 2) {
            growBy(sub, box);
            slot = side == 3 ? &sub->side3 : &sub->side1, parent = sub;
            continue;
        }
        if (_qdIsContainerNode(sub)) {
            slot = &sub->contents, parent = sub;
            continue;
        }
        if (!(scene->flags & kQdSceneRebuilding)) {
            scene->flags |= kQdSceneRebuild; // left out for now: a full rebuild follows
            return true;
        }
        const QdSeparation sep = _qdChooseSplitPlane(sub, x);
        if (sep.result != 2) {
            QdSceneNode* split = splitOver(scene, sub, x, sep);
            if (!split)
                return false;
            *slot = split;
            split->parent = parent;
            return true;
        }
        QdSceneNode* into = nullptr;
        for (QdSceneNode* child : {sub->side3, sub->side1})
            if (!into && _qdIsContainerNode(child) && _qdChooseSplitPlane(child, x).result == 2)
                into = child;
        if (into) {
            slot = &into->contents, parent = into;
            continue;
        }
        growBy(sub, box);
        x->flags |= kQdNodeOverlap;
        sub->flags |= kQdNodeOverlap;
        scene->flags |= kQdSceneOverlaps;
        slot = &sub->side3, parent = sub;
    }
}

namespace {

// ---- building ----

void refreshPendingBoxes(QdScene* scene)
{
    for (int i = 0; i < scene->nodes.count; ++i) {
        QdSceneNode* n = scene->nodes.items[i];
        if (n->flags & kQdNodeBoxStale) {
            n->flags &= ~kQdNodeBoxStale;
            computeLeafBox(n);
        }
        if (!(n->flags & kQdNodeNoBox))
            computeSortKey(n);
    }
}

void enterFullRebuild(QdScene* scene)
{
    if (scene->root) {
        QdSceneNode* root = scene->root;
        scene->root = nullptr;
        _qdFlattenSubtree(root);
    }
    scene->flags |= kQdSceneRebuilding;
}

}  // namespace

bool _qdReadyToPlace(QdScene* scene, QdSceneNode* x)
{
    x->parent = nullptr;
    x->flags &= ~kQdNodeWalkFlags;
    if (!(x->flags & kQdNodeNoBox))
        return true;
    addToUnbounded(scene, x);
    return false;
}

namespace {

bool placeNode(QdScene* scene, QdSceneNode* x)
{
    return !_qdReadyToPlace(scene, x) || _qdInsertSceneNode(scene, &scene->root, nullptr, x);
}

// Where the walk of a subtree goes after the whole of n (itself, what it
// holds, its contents): found through the parent links, so no walk of the
// tree needs a stack. NULL once `top` is done.
QdSceneNode* nextInWalk(QdSceneNode* n, const QdSceneNode* top)
{
    while (n != top) {
        QdSceneNode* p = n->parent;
        if (!p)
            return nullptr;
        if (p->contents != n) {
            if (p->kind == kQdNodeArray) {
                const int i = memberIndexOf(p, n);
                if (i + 1 < p->memberCount)
                    return p->members[i + 1];
            } else if (p->kind == kQdNodeSplit && n == p->side3 && p->side1) {
                return p->side1;
            }
            if (p->contents)
                return p->contents;
        }
        n = p;
    }
    return nullptr;
}

// The first node of the walk inside n, or NULL when n holds nothing.
QdSceneNode* firstInWalk(const QdSceneNode* n)
{
    if (n->kind == kQdNodeArray && n->memberCount > 0)
        return n->members[0];
    if (n->kind == kQdNodeSplit && (n->side3 || n->side1))
        return n->side3 ? n->side3 : n->side1;
    return n->contents;
}

// Every leaf under `top` in tree order: array members in order, side 3
// before side 1, a node's contents after it. The visit changes no link.
template <typename Visit>
void forTreeLeaves(QdSceneNode* top, Visit&& visit)
{
    for (QdSceneNode* n = top; n;) {
        if (n->kind == kQdNodeLeaf)
            visit(n);
        QdSceneNode* inside = firstInWalk(n);
        n = inside ? inside : nextInWalk(n, top);
    }
}

// Every leaf of the scene: tree order, then pending, then unbounded.
template <typename Visit>
void forAllLeaves(QdScene* scene, Visit&& visit)
{
    forTreeLeaves(scene->root, visit);
    for (int i = 0; i < scene->nodes.count; ++i)
        visit(scene->nodes.items[i]);
    for (QdSceneNode* u = scene->unbounded; u; u = u->contents)
        visit(u);
}

// The root clumps of the scene in walk order; NULL with error 3.
QdPointerArray* rootClumps(QdScene* scene)
{
    QdPointerArray* roots = _qdCreatePointerArray(std::max(1, scene->clumpCount));
    if (!roots)
        return nullptr;
    forAllLeaves(scene, [&](QdSceneNode* n) {
        if (!n->clump->parent && roots->count < roots->capacity)
            roots->entries[roots->count++] = n->clump;
    });
    return roots;
}

void removeSceneNode(QdSceneNode* n)
{
    QdScene* scene = n->scene;
    if (!scene)
        return;
    if (n->flags & kQdNodePlaced)
        _qdDetachSceneNode(n);
    else
        removeFromUnbounded(n);
    removeFrom(scene->nodes, n);
    scene->flags |= kQdSceneRebuild;
    --scene->clumpCount;
    n->scene = nullptr;
    n->parent = nullptr;
    n->flags &= ~kQdNodePlaced;
}

// The first clump of `top`'s hierarchy with children before parents.
QdClump* deepestFirst(QdClump* c)
{
    while (c->firstChild)
        c = c->firstChild;
    return c;
}

// Every clump of `top`'s hierarchy, children before their parent, through
// the sibling and parent links: no recursion, however deep the hierarchy.
template <typename Visit>
bool forHierarchyBottomUp(QdClump* top, Visit&& visit)
{
    for (QdClump* c = deepestFirst(top);;) {
        QdClump* next = c == top ? nullptr : c->nextSibling ? deepestFirst(c->nextSibling) : c->parent;
        if (!visit(c))
            return false;
        if (!next)
            return true;
        c = next;
    }
}

int subtreeSize(QdClump* c)
{
    int n = 0;
    forHierarchyBottomUp(c, [&n](QdClump*) { return ++n, true; });
    return n;
}

// Room was made beforehand.
bool moveClump(QdScene* scene, QdClump* c)
{
    QdSceneNode* n = _qdClumpNode(c);
    if (n && n->scene)
        removeSceneNode(n);
    if (!n) {
        n = _qdNewSceneNode(scene, kQdNodeLeaf);
        if (!n)
            return false;
        n->clump = c;
        c->sceneNode = n;
        if (c->hints & QD_HINT_CONTAINER)
            n->flags |= kQdNodeContainer;
    }
    n->scene = scene;
    n->flags |= kQdNodeBoxStale;
    ++scene->clumpCount;
    _qdAppendSceneNode(scene->nodes, n);
    c->lightStamp = 0;
    return true;
}

bool addClumpTree(QdScene* scene, QdClump* c)
{
    // Grow first: a clump that cannot be taken stays where it was.
    if (!reserve(scene->nodes, scene->clumpCount + subtreeSize(c)))
        return false;
    // Children first: a clump whose move failed leaves its parent where it was.
    const bool moved = forHierarchyBottomUp(c, [scene](QdClump* k) { return moveClump(scene, k); });
    _qdRecheckWithdrawal(c);
    return moved;
}

QdScene* createScene()
{
    auto* s = _qdAllocFrom<QdScene>(sceneList);
    if (!s)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    std::memset(s, 0, sizeof *s);
    s->lightStamp = kQdFreshLightStamp;
    if (!reserve(s->nodes, 1)) {
        _qdReturnToFreeList(sceneList, s);
        return nullptr;
    }
    s->nextScene = allScenes;
    allScenes = s;
    return s;
}

// Every light and clump of the scene destroyed; the record stays.
void emptyScene(QdScene* s)
{
    while (s->offLights || s->onLights)
        QdDestroyLight(s->onLights ? s->onLights : s->offLights);
    if (s->root) {
        QdSceneNode* root = s->root;
        s->root = nullptr;
        _qdFlattenSubtree(root);
    }
    // From the end of the pending list, where each node is found at once
    // when it leaves: a scene of many clumps goes in linear time.
    while (s->clumpCount > 0) {
        QdClump* c = s->nodes.count ? s->nodes.items[s->nodes.count - 1]->clump : s->unbounded->clump;
        QdDestroyClump(QdGetClumpRoot(c));
    }
    s->flags = 0;
}

void destroyScene(QdScene* s)
{
    emptyScene(s);
    _qdFreeNodeList(s->nodes);
    _qdFreeNodeList(s->drawList);
    for (QdScene** link = &allScenes; *link; link = &(*link)->nextScene)
        if (*link == s) {
            *link = s->nextScene;
            break;
        }
    _qdForgetDestruction(s);
    _qdReturnToFreeList(sceneList, s);
}

template <typename Call>
QdScene* forAllClumps(QdScene* scene, const void* callback, Call call)
{
    if (!_qdCheckArgument(scene) || !_qdCheckArgument(callback))
        return nullptr;
    QdPointerArray* roots = rootClumps(scene);
    QdPointerArray* all = roots ? _qdCreatePointerArray(std::max(1, scene->clumpCount)) : nullptr;
    if (!all) {
        _qdDestroyPointerArray(roots);
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    }
    for (int i = 0; i < roots->count; ++i)
        _qdCollectClumpHierarchy(static_cast<QdClump*>(roots->entries[i]), all);
    _qdDestroyPointerArray(roots);
    const QdWalkResult r = _qdWalkClientSnapshot(QdWalked::clump, all, [&](void* c) {
        call(static_cast<QdClump*>(c));
        return false;
    });
    return r.completed ? scene : nullptr;
}

template <typename Call>
QdScene* forAllLights(QdScene* scene, const void* callback, Call call)
{
    if (!_qdCheckArgument(scene) || !_qdCheckArgument(callback))
        return nullptr;
    QdPointerArray* all = _qdCreatePointerArray(std::max(1, QdGetSceneNumLights(scene)));
    if (!all)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    for (QdLight* list : {scene->offLights, scene->onLights})
        for (QdLight* l = list; l && all->count < all->capacity; l = l->next)
            all->entries[all->count++] = l;
    const QdWalkResult r = _qdWalkClientSnapshot(QdWalked::light, all, [&](void* l) {
        call(static_cast<QdLight*>(l));
        return false;
    });
    return r.completed ? scene : nullptr;
}

}  // namespace

bool _qdSceneNodeSmaller(const QdSceneNode* p, const QdSceneNode* q) { return keySmaller(p->sortKey, q->sortKey); }

void _qdFreeNodeList(QdNodeList& list)
{
    if (list.items)
        _qdFree(list.items);
    list = {};
}

bool _qdAppendSceneNode(QdNodeList& list, QdSceneNode* node)
{
    if (!reserve(list, list.count + 1))
        return false;
    node->listIndex = list.count;
    list.items[list.count++] = node;
    return true;
}

void _qdNodeWorldBox(const QdSceneNode* n, float out[6])
{
    if (!hasClumpSpace(n)) {
        std::memcpy(out, n->box, sizeof n->box);
        return;
    }
    _qdEmptyBox(out);
    for (const auto& corner : kCorners) {
        QdVector p{n->box[corner[0]], n->box[corner[1]], n->box[corner[2]]};
        QdTransformPoint(&p, &n->clump->ltm);
        const float point[6] = {p.x, p.x, p.y, p.y, p.z, p.z};
        growBox(out, point);
    }
}

QdScene* _qdDefaultScene() { return defaultScene; }

void _qdTouchSceneLights(QdScene* scene) { ++scene->lightStamp; }

void _qdDetachSceneNode(QdSceneNode* n)
{
    if (!_qdSceneNodeHeld(n))
        return;
    if (n->flags & kQdNodePlaced) {
        flattenContents(n);
        unlinkFromTree(n);
        _qdPendSceneNode(n);
    } else if (_qdSceneNodeUnbounded(n)) {
        removeFromUnbounded(n);
        _qdPendSceneNode(n);
    }
}

void _qdSetClumpSceneNodeContainer(QdClump* clump, bool on)
{
    QdSceneNode* n = _qdClumpNode(clump);
    if (!n)
        return;
    _qdDetachSceneNode(n);
    if (on)
        n->flags |= kQdNodeContainer;
    else
        n->flags &= ~kQdNodeContainer;
}

void _qdFlattenSceneTree(QdScene* scene)
{
    if (QdSceneNode* root = scene->root) {
        scene->root = nullptr;
        _qdFlattenSubtree(root);
    }
    while (QdSceneNode* u = scene->unbounded) {
        removeFromUnbounded(u);
        _qdPendSceneNode(u);
    }
}

void _qdUpdateSceneLTMs(QdScene* scene)
{
    QdPointerArray* roots = rootClumps(scene);
    if (roots) {
        for (int i = 0; i < roots->count; ++i)
            _qdUpdateDirtyLTMs(static_cast<QdClump*>(roots->entries[i]));
        _qdDestroyPointerArray(roots);
        return;
    }
    // Short of memory: one leaf at a time, from the pending list, where a
    // requeued node changes no tree being walked.
    _qdFlattenSceneTree(scene);
    for (int i = 0; i < scene->nodes.count; ++i)
        _qdBringLTMsUpToDate(scene->nodes.items[i]->clump);
}

bool _qdRebuildSceneTree(QdScene* scene)
{
    _qdUpdateSceneLTMs(scene);
    if (scene->nodes.count == 0 && !(scene->flags & kQdSceneRebuild))
        return true;
    if (scene->flags & kQdSceneRebuild || !scene->root)
        enterFullRebuild(scene);
    else if (scene->flags & kQdSceneOverlaps) {
        scene->flags &= ~kQdSceneOverlaps;
        enterFullRebuild(scene);
    }
    QdNodeList& pending = scene->nodes;
    for (int i = 0; i < pending.count; ++i)
        if (pending.items[i]->kind != kQdNodeLeaf)
            return _qdSetError(QD_ERR_INTERNAL), false;
    // Boxes and keys in the order of the node records in memory, then sorted.
    std::sort(pending.items, pending.items + pending.count, std::less<QdSceneNode*>());
    _qdRenumberNodeList(pending);
    refreshPendingBoxes(scene);
    sortPending(pending);
    if (!scene->root && !_qdBuildSceneByCuts(scene))
        return false;
    while (pending.count > 0) {
        QdSceneNode* x = takeLast(pending);
        if (!placeNode(scene, x)) {
            _qdAppendSceneNode(pending, x); // the room it had is still there
            return false;
        }
        if ((scene->flags & kQdSceneRebuild) && !(scene->flags & kQdSceneRebuilding)) {
            // A straddler found no side: start over with everything.
            _qdAppendSceneNode(pending, x);
            enterFullRebuild(scene);
            refreshPendingBoxes(scene);
            if (!_qdBuildSceneByCuts(scene))
                return false;
        }
    }
    scene->flags &= ~(kQdSceneRebuild | kQdSceneRebuilding);
    return true;
}

void _qdEmptyDefaultScene()
{
    if (defaultScene)
        emptyScene(defaultScene);
}

bool _qdInitializeSceneModule()
{
    sceneList = _qdCreateFreeListOf<QdScene>("scenelist");
    nodeList = _qdCreateFreeListOf<QdSceneNode>("scenenodelist");
    defaultScene = sceneList && nodeList ? createScene() : nullptr;
    if (!defaultScene)
        _qdReleaseSceneModule();
    return defaultScene != nullptr;
}

void _qdReleaseSceneModule()
{
    while (allScenes)
        destroyScene(allScenes);
    defaultScene = nullptr;
    _qdDestroyFreeList(nodeList);
    _qdDestroyFreeList(sceneList);
    nodeList = sceneList = nullptr;
}

// ---- what clumps ask of their scene ----

bool _qdAddClumpToScene(QdClump* clump, QdClump* near)
{
    QdScene* scene = near ? _qdClumpScene(near) : nullptr;
    if (!scene)
        scene = defaultScene;
    // A hierarchy moves whole, its top last: a clump in the scene of the
    // parent it joins has all below it there too, and stays put (its LTMs,
    // marked changed, re-queue what moved). Re-queuing it would cost a
    // walk of its subtree on every level of a chain built bottom up.
    if (near && _qdClumpScene(clump) == scene)
        return true;
    return addClumpTree(scene, clump);
}

void _qdDestroyClumpSceneNode(QdClump* clump)
{
    QdSceneNode* n = _qdClumpNode(clump);
    if (!n)
        return;
    removeSceneNode(n);
    freeNode(n);
    clump->sceneNode = nullptr;
}

void _qdMarkClumpSceneNodeDirty(QdClump* clump)
{
    if (QdSceneNode* n = _qdClumpNode(clump)) {
        n->flags |= kQdNodeBoxStale;
        // A placed node's box in the tree no longer holds the clump.
        _qdDetachSceneNode(n);
    }
}

extern "C" {

QdScene* QDAPI QdCreateScene() { return createScene(); }

int QDAPI QdDestroyScene(QdScene* scene)
{
    if (!_qdCheckArgument(scene))
        return 0;
    if (scene == defaultScene)
        return _qdSetError(QD_ERR_DEFAULT_SCENE), 0;
    switch (_qdDeferDestruction(QdDeferred::scene, scene)) {
    case QdDestruction::now:
        destroyScene(scene);
        return 1;
    case QdDestruction::later:
        // Drawn no more, nor are its clumps, until the render returns.
        scene->flags |= kQdSceneGoing;
        forAllLeaves(scene, [](QdSceneNode* n) { _qdWithdrawClump(n->clump); });
        return 1;
    default:
        return 0;
    }
}

QdScene* QDAPI QdDefaultScene() { return defaultScene; }

QdScene* QDAPI QdGetClumpOwner(const QdClump* clump) { return _qdCheckArgument(clump) ? _qdClumpScene(clump) : nullptr; }

QdScene* QDAPI QdAddClumpToScene(QdScene* scene, QdClump* clump)
{
    if (!_qdCheckArgument(scene) || !_qdCheckArgument(clump))
        return nullptr;
    if (clump->parent)
        return _qdSetError(QD_ERR_HAS_PARENT), nullptr;
    return addClumpTree(scene, clump) ? scene : nullptr;
}

QdClump* QDAPI QdRemoveClumpFromScene(QdClump* clump)
{
    if (!_qdCheckArgument(clump))
        return nullptr;
    if (_qdClumpScene(clump) == defaultScene)
        return _qdSetError(QD_ERR_DEFAULT_SCENE), nullptr;
    if (clump->parent)
        return _qdSetError(QD_ERR_HAS_PARENT), nullptr;
    return addClumpTree(defaultScene, clump) ? clump : nullptr;
}

int QDAPI QdGetSceneNumClumps(QdScene* scene)
{
    if (!_qdCheckArgument(scene))
        return -1;
    int n = 0;
    forAllLeaves(scene, [&](QdSceneNode*) { ++n; });
    return n;
}

int QDAPI QdGetSceneNumLights(const QdScene* scene)
{
    if (!_qdCheckArgument(scene))
        return -1;
    int n = 0;
    for (const QdLight* list : {scene->offLights, scene->onLights})
        for (const QdLight* l = list; l; l = l->next)
            ++n;
    return n;
}

#define QD_SCENE_WALKS(suffix, extraParam, passOn)                                                             \
    QdScene* QDAPI QdForAllClumpsInScene##suffix(QdScene* s, QdClumpCallBack##suffix f extraParam)              \
    {                                                                                                          \
        return forAllClumps(s, reinterpret_cast<const void*>(f), [&](QdClump* x) { f(x passOn); });            \
    }                                                                                                          \
    QdScene* QDAPI QdForAllLightsInScene##suffix(QdScene* s, QdLightCallBack##suffix f extraParam)              \
    {                                                                                                          \
        return forAllLights(s, reinterpret_cast<const void*>(f), [&](QdLight* x) { f(x passOn); });            \
    }
#define QD_COMMA_ ,
QD_SCENE_WALKS(, , )
QD_SCENE_WALKS(Int, QD_COMMA_ int v, QD_COMMA_ v)
QD_SCENE_WALKS(Long, QD_COMMA_ long v, QD_COMMA_ v)
QD_SCENE_WALKS(Real, QD_COMMA_ float v, QD_COMMA_ v)
QD_SCENE_WALKS(Pointer, QD_COMMA_ void* v, QD_COMMA_ v)

intptr_t QDAPI QdGetSceneData(const QdScene* scene) { return _qdCheckArgument(scene) ? scene->userData : 0; }
QdScene* QDAPI QdSetSceneData(QdScene* scene, intptr_t data)
{
    if (!_qdCheckArgument(scene))
        return nullptr;
    scene->userData = data;
    return scene;
}

}  // extern "C"
