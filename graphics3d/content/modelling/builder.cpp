// Vertices, polygons and clump attributes of the block being built: all go
// into part 0 of the innermost open block, vertices placed by the CTM.
#include <cstring>

#include "base/errorstate.h"
#include "base/globals.h"
#include "geometry/clump.h"
#include "geometry/polygon.h"
#include "geometry/vertextable.h"
#include "maths/matrix.h"
#include "modelling.h"

namespace {

// Feeds vertices, polygons and clump attributes into part 0 of the innermost open block, which
// _qdBuildPart looks up again on each call; with no block open the calls return 0. The triangle,
// quad and polygon entry points all lead to addPolygon, which works on a copy of the index list.
// Vertices pass through the CTM before they are stored, and the attribute setters share
// onBuildPart.
int addPolygon(int count, const int* indices, const int* tag)
{
    QdClump* part = _qdBuildPart();
    if (!part)
        return 0;
    // A count of 0 may come with a null list and is passed on to polygon creation.
    if (count < 0 || (count > 0 && !indices))
        return _qdSetError(QD_ERR_BAD_ARGUMENT), 0;
    // Polygon creation collapses repeated indices in place: the caller's
    // stay. The side limit holds for what is left, so any count is taken.
    int local[kQdMaxSides + 1];
    const std::size_t bytes = sizeof(int) * static_cast<std::size_t>(count);
    // Up to kQdMaxSides + 1 indices fit the stack buffer; a longer list gets a heap copy, freed
    // below whether or not a polygon came of it.
    int* copy = count <= kQdMaxSides + 1 ? local : static_cast<int*>(_qdAllocate(bytes));
    if (!copy)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), 0;
    if (count > 0)
        std::memcpy(copy, indices, bytes);
    QdPolygonRecord* p = _qdAddPolygonByIndices(part, count, copy);
    if (copy != local)
        _qdFree(copy);
    // No record is a failure only when an error is pending; otherwise the call returns 1 and the
    // tag is dropped.
    if (!p)
        return _qdPeekError() == 0;
    // The record keeps 16 bits, so a tag of 70000 is held as 4464.
    if (tag)
        p->tag = static_cast<std::int16_t>(*tag);
    return 1;
}

template <typename Call>
int onBuildPart(Call call)
{
    QdClump* part = _qdBuildPart();
    return part && call(part) ? 1 : 0;
}

}  // namespace

extern "C" {

int QDAPI QdVertex(float x, float y, float z)
{
    QdClump* part = _qdBuildPart();
    if (!part)
        return 0;
    QdVector p{x, y, z};
    QdTransformPoint(&p, _qdGetCTM());
    return _qdAddVertexToClump(part, p.x, p.y, p.z);
}

int QDAPI QdVertexExt(float x, float y, float z, const float* uv, const QdVector* normal)
{
    // The vertex goes in first, so a failing UV or normal returns 0 with the vertex already in the
    // part.
    const int index = QdVertex(x, y, z);
    if (!index)
        return 0;
    QdClump* part = _qdBuildPart();
    if (uv && !QdSetClumpVertexUV(part, index, uv[0], uv[1]))
        return 0;
    if (normal) {
        // Transformed in a copy, so the caller's normal stays as it was.
        QdVector n = *normal;
        if (!_qdTransformNormal(&n, _qdGetCTM()))
            return _qdSetError(QD_ERR_ZERO_VECTOR), 0;
        if (!QdSetClumpVertexNormal(part, index, &n))
            return 0;
    }
    return index;
}

int QDAPI QdPolygon(int count, const int* indices) { return addPolygon(count, indices, nullptr); }
// The tag goes by address: null means none, which leaves 0 usable as a tag.
int QDAPI QdPolygonExt(int count, const int* indices, int tag) { return addPolygon(count, indices, &tag); }

int QDAPI QdTriangle(int i1, int i2, int i3)
{
    const int indices[] = {i1, i2, i3};
    return addPolygon(3, indices, nullptr);
}

int QDAPI QdTriangleExt(int i1, int i2, int i3, int tag)
{
    const int indices[] = {i1, i2, i3};
    return addPolygon(3, indices, &tag);
}

int QDAPI QdQuad(int i1, int i2, int i3, int i4)
{
    const int indices[] = {i1, i2, i3, i4};
    return addPolygon(4, indices, nullptr);
}

int QDAPI QdQuadExt(int i1, int i2, int i3, int i4, int tag)
{
    const int indices[] = {i1, i2, i3, i4};
    return addPolygon(4, indices, &tag);
}

int QDAPI QdSetTag(int tag)
{
    return onBuildPart([&](QdClump* c) { return QdSetClumpTag(c, tag) != nullptr; });
}
int QDAPI QdSetHints(int hints)
{
    return onBuildPart([&](QdClump* c) { return QdSetClumpHints(c, hints) != nullptr; });
}
int QDAPI QdAddHint(int hints)
{
    return onBuildPart([&](QdClump* c) { return QdAddHintToClump(c, hints) != nullptr; });
}
int QDAPI QdRemoveHint(int hints)
{
    return onBuildPart([&](QdClump* c) { return QdRemoveHintFromClump(c, hints) != nullptr; });
}
int QDAPI QdSetAxisAlignment(int mode)
{
    return onBuildPart([&](QdClump* c) { return QdSetClumpAxisAlignment(c, mode) != nullptr; });
}

}  // extern "C"
