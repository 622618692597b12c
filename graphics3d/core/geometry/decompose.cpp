// Polygon decomposition: polygons the device cannot draw (too many sides,
// not planar, not convex) become a chain of triangles by ear clipping, and
// by a fan where ear clipping gives up.
#include "decompose.h"

#include <cmath>

#include "base/errorstate.h"
#include "base/globals.h"
#include "maths/vector.h"
#include "polygon.h"

namespace {

struct Plane {
    QdVector n;
    float d;
    float at(const QdVector& p) const { return n.x * p.x + n.y * p.y + n.z * p.z + d; }
};

struct RingRecord {
    RingRecord* next;
    RingRecord* prev;
    QdVertexRecord* vertex;
    float convexity; // A: sine of the turn at the next vertex
    float quality;   // B: how fat the ear at the next vertex is
    Plane first;
    Plane second;
};

RingRecord* scratch = nullptr;
int scratchCapacity = 0;

constexpr float kPlanarTolerance = 0.001f;
constexpr float kConcaveBelow = 0.01f;
constexpr float kConvexAbove = 0.001f;

bool reserve(int n)
{
    if (n <= scratchCapacity)
        return true;
    auto* grown = static_cast<RingRecord*>(_qdReallocate(scratch, sizeof(RingRecord) * static_cast<std::size_t>(n)));
    if (!grown)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), false;
    scratch = grown;
    scratchCapacity = n;
    return true;
}


void unlink(RingRecord* r)
{
    r->prev->next = r->next;
    r->next->prev = r->prev;
    r->next = r->prev = nullptr;
}

int ringSize(const RingRecord* r)
{
    int n = 1;
    for (const RingRecord* x = r->next; x != r; x = x->next)
        ++n;
    return n;
}

// unit(a - b), projected into the plane of a non-planar polygon.
float direction(const QdVector& a, const QdVector& b, const QdVector& n, bool project, QdVector& out)
{
    QdVector v = _qdSubtracted(a, b);
    if (project) {
        const float along = _qdDot(v, n);
        v = {v.x - along * n.x, v.y - along * n.y, v.z - along * n.z};
    }
    const float length = std::sqrt(_qdDot(v, v));
    if (length > 0.0f)
        out = {v.x / length, v.y / length, v.z / length};
    else
        out = {0, 0, 0};
    return length;
}

// unit(r - r.next); records after `r` at the same place (duplicate
// vertices) leave the ring while it can spare them.
void edgeFrom(RingRecord* r, const QdVector& n, bool project, QdVector& out)
{
    while (direction(r->vertex->position, r->next->vertex->position, n, project, out) == 0.0f && ringSize(r) > 3)
        unlink(r->next);
}

void scaleToUnit(Plane& plane, const QdVector& point)
{
    const float distance = plane.at(point);
    if (distance > 0.0f) {
        plane.n = {plane.n.x / distance, plane.n.y / distance, plane.n.z / distance};
        plane.d /= distance;
    }
}

}  // namespace

static float _qdSetupEarEdges(RingRecord* r, const QdVector& n, bool nonPlanar)
{
    QdVector s, rr, q;
    edgeFrom(r, n, nonPlanar, s);
    RingRecord* n1 = r->next;
    edgeFrom(n1, n, nonPlanar, rr);
    RingRecord* n2 = n1->next;
    direction(n2->vertex->position, r->vertex->position, n, nonPlanar, q);
    const QdVector& p = r->vertex->position;
    const QdVector& v1 = n1->vertex->position;
    const QdVector& v2 = n2->vertex->position;

    const QdVector firstNormal = _qdCross(rr, n);
    r->first = {firstNormal, -_qdDot(firstNormal, v1)};
    r->convexity = _qdDot(s, firstNormal);
    r->quality = r->convexity;
    scaleToUnit(r->first, p);

    const QdVector secondNormal = _qdCross(s, n);
    r->second = {secondNormal, -_qdDot(secondNormal, v1)};
    r->quality = std::fmin(r->quality, _qdDot(q, secondNormal));
    scaleToUnit(r->second, v2);

    r->quality = std::fmin(r->quality, _qdDot(_qdCross(rr, q), n));
    return r->convexity;
}

static RingRecord* _qdFindEar(RingRecord* start)
{
    RingRecord* best = nullptr;
    RingRecord* r = start;
    do {
        if (r->convexity >= 0.0f && (!best || r->quality > best->quality)) {
            bool clear = true;
            for (RingRecord* x = r->next->next->next; clear && x != r; x = x->next) {
                if (x->prev->convexity > kConvexAbove)
                    continue; // a convex corner cannot lie inside an ear
                const float d1 = r->first.at(x->vertex->position);
                const float d2 = r->second.at(x->vertex->position);
                const bool outside = d1 < 0 || d1 > 1 || d2 < 0 || d2 > 1 || d1 + d2 < 0 || d1 + d2 > 1;
                clear = outside;
            }
            if (clear)
                best = r;
        }
        r = r->next;
    } while (r != start);
    return best;
}

// A triangle at the head of the polygon's chain of sub-polygons.
static bool addTriangle(QdPolygonRecord* polygon, QdVertexRecord* a, QdVertexRecord* b, QdVertexRecord* c,
                        const QdVector* normal)
{
    QdPolygonRecord* triangle = _qdCreateTriangle(a, b, c, normal);
    if (!triangle)
        return false;
    triangle->parent = polygon;
    triangle->nextSub = polygon->nextSub;
    polygon->nextSub = triangle;
    return true;
}

// Ear clipping finds no ear in outlines that cross themselves or are
// degenerate (collinear, NaN or overflowing corners); a fan from one corner
// splits whatever is left of the ring and cannot fail but for memory.
static bool fanRing(QdPolygonRecord* polygon, RingRecord* from, const QdVector* normal)
{
    for (RingRecord* x = from->next; x->next != from; x = x->next)
        if (!addTriangle(polygon, from->vertex, x->vertex, x->next->vertex, normal))
            return false;
    return true;
}

// False when the polygon needed splitting and a triangle could not be made
// (the pieces made so far are still on it).
static bool split(QdPolygonRecord* polygon)
{
    const int n = polygon->sideCount;
    if (n <= 3)
        return true;
    if (!reserve(n)) {
        // Too many sides for the device and no ring to split it: it stays
        // undrawn rather than reaching the clipper.
        return n <= _qdGlobals.device.maxSides;
    }
    QdVector centre, normal;
    _qdComputePolygonCentreNormal(polygon, &centre, &normal);
    const float d0 = -_qdDot(normal, centre);
    bool nonPlanar = false;
    for (int i = 0; i < n; ++i) {
        RingRecord& r = scratch[i];
        r = RingRecord{};
        r.vertex = polygon->vertices[i];
        r.next = &scratch[(i + 1) % n];
        r.prev = &scratch[(i + n - 1) % n];
        const float distance = _qdDot(normal, r.vertex->position) + d0;
        if (distance < -kPlanarTolerance || distance > kPlanarTolerance)
            nonPlanar = true;
    }
    bool concave = false;
    for (int i = 0; i < n; ++i)
        if (scratch[i].next && _qdSetupEarEdges(&scratch[i], normal, nonPlanar) < kConcaveBelow)
            concave = true;
    if (n <= _qdGlobals.device.maxSides && !nonPlanar && !concave)
        return true;

    const QdVector* planeNormal = nonPlanar ? nullptr : &normal;
    RingRecord* start = &scratch[0];
    while (!start->next)
        ++start;
    for (;;) {
        RingRecord* ear = _qdFindEar(start);
        if (!ear)
            return fanRing(polygon, start, planeNormal);
        if (!addTriangle(polygon, ear->vertex, ear->next->vertex, ear->next->next->vertex, planeNormal))
            return false;
        unlink(ear->next);
        if (ear->next == ear->prev)
            return true;
        _qdSetupEarEdges(ear, normal, nonPlanar);
        _qdSetupEarEdges(ear->prev, normal, nonPlanar);
        start = ear->prev;
    }
}

// A split that fails part way keeps none of its pieces: the clump keeps the
// polygon undrawn, never drawn in part.
QdPolygonRecord* _qdDecomposePolygon(QdPolygonRecord* polygon)
{
    if (split(polygon))
        return polygon;
    while (QdPolygonRecord* sub = polygon->nextSub) {
        polygon->nextSub = sub->nextSub;
        _qdDestroySubPolygon(sub);
    }
    return nullptr;
}

void _qdFreeDecompositionScratch()
{
    if (scratch)
        _qdFree(scratch);
    scratch = nullptr;
    scratchCapacity = 0;
}
