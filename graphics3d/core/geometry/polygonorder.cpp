// Building the order of a hidden-surface clump: every polygon's plane goes
// into a tree whose in-order walk is back to front; polygons on both sides
// of one another are marked to be drawn with the z-buffer.
#include "polygonorder.h"

#include <cstring>

#include "base/errorstate.h"
#include "base/freelist.h"
#include "base/globals.h"
#include "base/pointerarray.h"
#include "clump.h"
#include "maths/vector.h"
#include "polygon.h"

namespace {

// Measured along a unit normal, so it is in the units of the vertex positions: a vertex 0.0005 off
// a plane counts on neither side.
constexpr float kOnPlane = 0.001f;

// One node per polygon, needed only while an order is built. Children hang on the first node of a
// nextCoplanar chain. The chain holds polygons that were given no order against each other, which
// need not lie in one plane.
struct QdPlane {
    QdPlane* back;
    QdPlane* front;
    QdPlane* nextCoplanar;
    QdVector normal;
    float distance;
    float weight;
    QdPolygonRecord* polygon;
    std::int32_t needsZ;
};

QdFreeList* planeList = nullptr;

void countSides(const QdPolygonRecord* of, const QdVector& n, float distance, int& front, int& behind)
{
    front = behind = 0;
    for (int i = 0; i < of->sideCount; ++i) {
        const float d = _qdDot(n, of->vertices[i]->position) - distance;
        front += d > kOnPlane;
        behind += d < -kOnPlane;
    }
}

// Says where r belongs relative to l: -1 behind, 1 in front, 2 when each crosses the other's
// plane, 3 when both lie on the same side of each other's plane. Two outward faces of a cube have
// no vertex in front of one another, so f1 and f2 are 0 and the result is 3.
int classify(const QdPlane& l, const QdPlane& r)
{
    if (l.polygon == r.polygon)
        return 0;
    int f1, b1, f2, b2;
    countSides(r.polygon, l.normal, l.distance, f1, b1);
    countSides(l.polygon, r.normal, r.distance, f2, b2);
    if ((f1 == 0 && f2 == 0) || (b1 == 0 && b2 == 0))
        return 3;
    if (f1 == 0)
        return -1;
    if (b1 == 0 || f2 == 0)
        return 1;
    if (b2 == 0)
        return -1;
    return 2;
}

void place(QdPlane* root, QdPlane* x)
{
    for (QdPlane* node = root;;) {
        float behindWeight = 0, frontWeight = 0;
        bool ordered = false;
        for (QdPlane* l = node; l; l = l->nextCoplanar) {
            const int c = classify(*l, *x);
            if (c == -1)
                behindWeight += l->weight, ordered = true;
            else if (c == 1)
                frontWeight += l->weight, ordered = true;
            else if (c == 2)
                l->needsZ = x->needsZ = 1;
        }
        if (!ordered) {
            x->nextCoplanar = node->nextCoplanar;
            node->nextCoplanar = x;
            return;
        }
        // The chain votes by weight, which is twice the area for a flat polygon, and a tie goes to
        // the front. With weight 2 for the front and 3 for behind, x goes to the back, and the
        // outvoted node and x are both flagged.
        const bool toFront = frontWeight >= behindWeight;
        // Those on the other side cannot be ordered against x.
        for (QdPlane* l = node; l; l = l->nextCoplanar)
            if (classify(*l, *x) == (toFront ? -1 : 1))
                l->needsZ = x->needsZ = 1;
        QdPlane*& child = toFront ? node->front : node->back;
        if (!child) {
            child = x;
            return;
        }
        node = child;
    }
}

struct Output {
    QdPolygonOrder* order;
    std::int32_t lastFlag;
    bool started;
};

void emit(Output& out, const QdPlane* p)
{
    QdPolygonOrder* o = out.order;
    // A group opens only when the flag changes, so the groups alternate and firstNeedsZ tells the
    // kind of each. Flags 0, 0, 1, 0 store firstNeedsZ 0 and groups 2, 1, 1.
    if (!out.started || p->needsZ != out.lastFlag) {
        if (!out.started)
            o->firstNeedsZ = p->needsZ;
        o->groups[o->groupCount++] = 0;
    }
    ++o->groups[o->groupCount - 1];
    o->polygons[o->polygonCount++] = p->polygon;
    out.lastFlag = p->needsZ;
    out.started = true;
}

void walk(Output& out, const QdPlane* node)
{
    if (!node)
        return;
    walk(out, node->back);
    // Chain members have no order to keep, so those that match the open group go out first. After
    // flag 1, a chain flagged 0, 1, 0 adds one group instead of three.
    const std::int32_t first = out.started ? out.lastFlag : node->needsZ;
    for (int pass = 0; pass < 2; ++pass)
        for (const QdPlane* l = node; l; l = l->nextCoplanar)
            if ((l->needsZ == first) == (pass == 0))
                emit(out, l);
    walk(out, node->front);
}

void freePlanes(QdPlane* node)
{
    while (node) {
        freePlanes(node->back);
        freePlanes(node->front);
        // Read before the node goes back to the list, which may reuse its memory.
        QdPlane* next = node->nextCoplanar;
        node->back = node->front = nullptr;
        _qdReturnToFreeList(planeList, node);
        node = next;
    }
}

QdPolygonOrder* newOrder(int polygons)
{
    auto* o = static_cast<QdPolygonOrder*>(_qdAllocate(sizeof(QdPolygonOrder)));
    if (!o)
        return nullptr;
    std::memset(o, 0, sizeof *o);
    const auto n = static_cast<size_t>(polygons > 0 ? polygons : 1);
    o->polygons = static_cast<QdPolygonRecord**>(_qdAllocate(n * sizeof(QdPolygonRecord*)));
    o->groups = static_cast<std::int32_t*>(_qdAllocate((n + 1) * sizeof(std::int32_t)));
    if (!o->polygons || !o->groups) {
        if (o->polygons)
            _qdFree(o->polygons);
        if (o->groups)
            _qdFree(o->groups);
        _qdFree(o);
        return nullptr;
    }
    return o;
}

}  // namespace

int _qdClassifyPolygonPair(const QdPolygonRecord* l, const QdPolygonRecord* r)
{
    QdPlane a{}, b{};
    a.polygon = const_cast<QdPolygonRecord*>(l);
    b.polygon = const_cast<QdPolygonRecord*>(r);
    QdVector centre;
    // As in the build, the normal comes from the vertices and not from the record's stored one.
    _qdComputePolygonCentreNormal(l, &centre, &a.normal);
    a.distance = _qdDot(a.normal, centre);
    _qdComputePolygonCentreNormal(r, &centre, &b.normal);
    b.distance = _qdDot(b.normal, centre);
    return classify(a, b);
}

void _qdFreePolygonOrder(QdClump* c)
{
    if (QdPolygonOrder* o = _qdClumpPolygonOrder(c)) {
        _qdFree(o->polygons);
        _qdFree(o->groups);
        _qdFree(o);
    }
    c->orderData[0] = c->orderData[1] = c->orderData[2] = nullptr;
}

bool _qdBuildPolygonOrder(QdClump* c)
{
    // The old order goes first, so a failed build leaves the clump with none and
    // _qdPrepareClumpPolygonOrder can try again.
    _qdFreePolygonOrder(c);
    const QdPointerArray* list = _qdClumpPolygons(c);
    const int n = list ? list->count : 0;
    QdPolygonOrder* order = newOrder(n);
    if (!order)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), false;
    QdPlane* root = nullptr;
    for (int i = 0; i < n; ++i) {
        auto* p = static_cast<QdPolygonRecord*>(list->entries[i]);
        auto* plane = _qdAllocFrom<QdPlane>(planeList);
        if (!plane) {
            freePlanes(root);
            _qdFree(order->polygons);
            _qdFree(order->groups);
            _qdFree(order);
            return _qdSetError(QD_ERR_OUT_OF_MEMORY), false;
        }
        std::memset(plane, 0, sizeof *plane);
        plane->polygon = p;
        QdVector centre;
        plane->weight = _qdComputePolygonCentreNormal(p, &centre, &plane->normal);
        plane->distance = _qdDot(plane->normal, centre);
        if (!root)
            root = plane;
        else
            place(root, plane);
    }
    Output out{order, 0, false};
    // The walk has to wait until the last polygon is placed, because placing one can still set
    // needsZ on earlier nodes.
    walk(out, root);
    freePlanes(root);
    c->orderData[0] = order;
    return true;
}

bool _qdInitializePlaneModule()
{
    planeList = _qdCreateFreeListOf<QdPlane>("planelist");
    return planeList != nullptr;
}

void _qdReleasePlaneModule() { planeList = nullptr; }
