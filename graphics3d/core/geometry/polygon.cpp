// Polygons: creation from vertex indices, materials with copy on write,
// destruction, face reversal and the polygon API that forwards to materials.
#include "polygon.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/clearrecord.h"
#include "base/errorstate.h"
#include "base/freelist.h"
#include "base/globals.h"
#include "base/iteration.h"
#include "clump.h"
#include "hints.h"
#include "materials/material.h"
#include "maths/matrix.h"
#include "maths/vector.h"
#include "vertextable.h"

namespace {

// Pools for the two commonest small sizes, each with the fixed record size that polygonBytes gives
// for 3 or 4 sides. The side count picks the pool both when a record is taken and when it is
// returned, so it must not change in between.
QdFreeList* triangleList = nullptr;
QdFreeList* quadList = nullptr;

// The record, its vertex pointers and its list slots, rounded up so that
// records pooled side by side stay aligned.
constexpr std::size_t polygonBytes(int sides)
{
    constexpr std::size_t align = alignof(QdPolygonRecord);
    // The 16-bit slots come last, so they need no padding after the pointers. With 8-byte pointers
    // and alignment, three sides add 24 + 6 = 30 bytes, and rounding up brings that to 32.
    const std::size_t bytes = sizeof(QdPolygonRecord) + (sizeof(QdVertexRecord*) + sizeof(std::uint16_t)) * sides;
    return (bytes + align - 1) / align * align;
}

QdPolygonRecord* allocate(int sides)
{
    void* memory = sides == 3 ? _qdAllocFromFreeList(triangleList)
                 : sides == 4 ? _qdAllocFromFreeList(quadList)
                              : _qdAllocate(polygonBytes(sides));
    if (!memory)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    if (sides == 3)
        _qdClearRecord<polygonBytes(3)>(memory);
    else if (sides == 4)
        _qdClearRecord<polygonBytes(4)>(memory);
    else
        std::memset(memory, 0, polygonBytes(sides));
    auto* p = static_cast<QdPolygonRecord*>(memory);
    p->sideCount = static_cast<std::uint8_t>(sides);
    // The slots start just past the last vertex pointer, so sideCount has to be set first; while
    // it is still 0 they would land on the vertex pointers. The cleared memory will not do, as 0
    // would read as a list position.
    std::fill_n(_qdPolygonListSlots(p), sides, kQdUnlisted);
    return p;
}


// Sub-polygons follow the parent into the new material but never join its
// user list; a material whose count reaches zero is destroyed. A parent that
// cannot join the new material's users (error 3) keeps its old material.
bool holdMaterial(QdPolygonRecord* p, QdMaterial* material)
{
    if (p->material == material)
        return true;
    // Joining the user list is the one step that can fail, so it comes before any count or pointer
    // changes.
    if (_qdIsParentPolygon(p) && !_qdAddMaterialUser(material, p))
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), false;
    ++material->refCount;
    QdMaterial* old = p->material;
    p->material = material;
    if (old) {
        // The polygon leaves the old material's user list before its reference is dropped, because
        // that drop may destroy the material.
        if (_qdIsParentPolygon(p))
            _qdRemoveMaterialUser(old, p);
        QdDestroyMaterial(old);
    }
    return true;
}

// Copy on write of a shared material before a polygon-level change.
bool ownMaterial(QdPolygonRecord* p)
{
    // A count of 1 means that nobody else sees the change. If three polygons without sub-polygons
    // share a material, the one being changed moves to a copy and the old count falls to 2.
    if (p->material && p->material->refCount == 1)
        return true;
    QdMaterial* copy = QdDuplicateMaterial(p->material);
    if (!copy)
        return false;
    // Going through QdSetPolygonMaterial takes the sub-polygons along and marks the owning clump.
    // It adds a reference of its own, so the one from the duplication is dropped next, whether or
    // not the switch worked.
    const bool held = QdSetPolygonMaterial(p, copy) != nullptr;
    QdDestroyMaterial(copy); // the polygon's reference is the only one, if any
    return held;
}

}  // namespace

// The centre is the plain mean of the vertices, not the centre of area. Either output may be NULL;
// the polygon must have at least one side, since the mean divides by the count.
float _qdComputePolygonCentreNormal(const QdPolygonRecord* p, QdVector* centre, QdVector* normal)
{
    const int n = p->sideCount;
    if (centre) {
        QdVector sum{0, 0, 0};
        for (int i = 0; i < n; ++i)
            sum = _qdAdded(sum, p->vertices[i]->position);
        *centre = _qdScaled(sum, 1.0f / static_cast<float>(n));
    }
    if (!normal)
        return -1.0f;
    const QdVector& v0 = p->vertices[0]->position;
    QdVector sum{0, 0, 0};
    // Sums the cross products of a triangle fan around vertex 0. A unit square gives two products
    // of length 1 in the same direction, so the returned length is 2, twice the area. Where a flat
    // outline is concave, the products that point the other way cancel the excess.
    for (int i = 1; i + 1 < n; ++i) {
        const QdVector a = _qdSubtracted(p->vertices[i]->position, v0);
        const QdVector b = _qdSubtracted(p->vertices[i + 1]->position, v0);
        sum = _qdAdded(sum, _qdCross(a, b));
    }
    const float length = _qdLengthNormaliseVector(normal, &sum);
    // Written as a negated test so that a NaN length also gives the zero normal.
    if (!(length > 0.0f))
        *normal = QdVector{0, 0, 0};
    return length;
}

// Works in place, as the write position never passes the read position. 1, 1, 2, 3, 3, 1 becomes
// 1, 2, 3, 1 and then loses its last entry, leaving 3. One closing repeat is the most there can be
// once runs are collapsed. Equal indices that are not neighbours, as in 1, 2, 1, 3, both stay.
int _qdCollapseIndices(int* indices, int count)
{
    int m = 0;
    for (int i = 0; i < count; ++i)
        if (m == 0 || indices[i] != indices[m - 1])
            indices[m++] = indices[i];
    if (m > 1 && indices[m - 1] == indices[0])
        --m;
    return m;
}

QdPolygonRecord* _qdCreatePolygonFromIndices(int sides, QdVertexTable* table, int* indices)
{
    if (sides < 0 || (sides > 0 && !indices))
        return _qdSetError(QD_ERR_BAD_ARGUMENT), nullptr;
    const int m = _qdCollapseIndices(indices, sides);
    // Tested after collapsing, so a longer input passes if its repeats bring it down to the limit.
    // The limit also keeps the count within the 8-bit sideCount.
    if (m > kQdMaxSides)
        return _qdSetError(QD_ERR_BAD_ARGUMENT), nullptr;
    if (m < 3)
        return nullptr;
    QdPolygonRecord* p = allocate(m);
    if (!p)
        return nullptr;
    p->sideCount = static_cast<std::uint8_t>(m);
    const int vertices = _qdVertexCount(table);
    for (int i = 0; i < m; ++i) {
        // Each index is checked before it is looked up. Freeing the storage is enough on failure,
        // because the polygon holds no material yet.
        if (indices[i] < -7 || indices[i] > vertices) {
            _qdFreePolygonStorage(p);
            return _qdSetError(QD_ERR_BAD_INDEX), nullptr;
        }
        p->vertices[i] = _qdGetVertexByIndex(table, indices[i]);
    }
    _qdComputePolygonCentreNormal(p, &p->centre, &p->normal);
    // Must come before the material is set: holdMaterial enters the polygon in the material's user
    // list only if it is its own parent. Without this line it would be treated as a sub-polygon.
    p->parent = p;
    QdMaterial* current = QdCurrentMaterial();
    if (current && !QdSetPolygonMaterial(p, current)) {
        _qdFreePolygonStorage(p);
        return nullptr;
    }
    return p;
}

// The parent stays NULL, so the material gains a reference but no entry in its user list, which is
// what _qdDestroySubPolygon undoes. A normal passed in is stored as it is, without being
// normalised.
QdPolygonRecord* _qdCreateTriangle(QdVertexRecord* a, QdVertexRecord* b, QdVertexRecord* c, const QdVector* normal)
{
    QdPolygonRecord* p = allocate(3);
    if (!p)
        return nullptr;
    p->sideCount = 3;
    p->vertices[0] = a;
    p->vertices[1] = b;
    p->vertices[2] = c;
    _qdComputePolygonCentreNormal(p, &p->centre, normal ? nullptr : &p->normal);
    if (normal)
        p->normal = *normal;
    if (QdMaterial* current = QdCurrentMaterial()) {
        p->material = current;
        ++current->refCount;
    }
    return p;
}

void _qdFreePolygonStorage(QdPolygonRecord* p)
{
    _qdStrikeFromWalks(QdWalked::polygon, p);
    // The record must go back to the pool that allocate() took it from, since the pools hold
    // different sizes.
    if (p->sideCount == 3)
        _qdReturnToFreeList(triangleList, p);
    else if (p->sideCount == 4)
        _qdReturnToFreeList(quadList, p);
    else
        _qdFree(p);
}

// No user list is touched, because sub-polygons never join one.
void _qdDestroySubPolygon(QdPolygonRecord* p)
{
    if (p->material)
        QdDestroyMaterial(p->material);
    _qdFreePolygonStorage(p);
}

void _qdGetPolygonWorldPlane(const QdPolygonRecord* p, float plane[4])
{
    QdVector normal = p->normal, centre = p->centre;
    // Without an owner, or with an identity matrix, the stored values already serve as world
    // values.
    if (p->owner && !p->owner->ltm.isIdentity) {
        _qdTransformNormal(&normal, &p->owner->ltm);
        QdTransformPoint(&centre, &p->owner->ltm);
    }
    plane[0] = normal.x;
    plane[1] = normal.y;
    plane[2] = normal.z;
    // A point q then lies at q . normal + d from the plane: a centre of 0, 0, 5 with normal 0, 0,
    // 1 gives d = -5, and the point 0, 0, 7 comes out at 2, on the front side.
    plane[3] = -QdDotProduct(&centre, &normal);
}

bool _qdInitPolygons()
{
    triangleList = _qdCreateFreeList("trianglelist", static_cast<int>(polygonBytes(3)));
    quadList = triangleList ? _qdCreateFreeList("quadlist", static_cast<int>(polygonBytes(4))) : nullptr;
    // The quad list is created only after the triangle list, so this one test covers both.
    return quadList != nullptr;
}

void _qdReleasePolygons()
{
    _qdDestroyFreeList(quadList);
    _qdDestroyFreeList(triangleList);
    quadList = triangleList = nullptr;
}

extern "C" {

QdMaterial* QDAPI QdGetPolygonMaterial(const QdPolygonRecord* p) { return _qdCheckArgument(p) ? p->material : nullptr; }

QdPolygonRecord* QDAPI QdSetPolygonMaterial(QdPolygonRecord* p, QdMaterial* material)
{
    if (!_qdCheckArgument(p) || !_qdCheckArgument(material))
        return nullptr;
    if (!holdMaterial(p, material))
        return nullptr;
    // The results can be ignored: holdMaterial fails only when a parent cannot join the user list,
    // and these are sub-polygons.
    for (QdPolygonRecord* q = p->nextSub; q; q = q->nextSub)
        holdMaterial(q, material);
    if (QdClump* clump = p->owner) {
        // Nothing is recomputed here. The clump's summary is marked stale if the new material is
        // of another kind than the shared one, the polygon's vertices are marked as owing material
        // work, and the light stamp is reset. A polygon without an owner has no vertex table to
        // mark.
        if (material->renderKind != clump->sharedKind)
            clump->summaryStale = 1;
        for (int i = 0; i < p->sideCount; ++i)
            _qdOweVertex(clump->vertexTable, p->vertices[i], QD_VERTEX_MATERIAL_OWED);
        clump->lightStamp = 0;
    }
    return p;
}

int QDAPI QdDestroyPolygon(QdPolygonRecord* p)
{
    if (!_qdCheckArgument(p))
        return 0;
    QdClump* clump = p->owner;
    // The clump must be editable before it loses a polygon. If that fails, 0 is returned with the
    // polygon untouched. A clump that is itself being destroyed skips the switch.
    if (clump && !_qdClumpBeingDestroyed(clump) && !_qdMakeClumpEditable(clump))
        return 0;
    if (_qdIsParentPolygon(p)) {
        if (clump)
            _qdDetachPolygonFromClump(p);
        else
            while (QdPolygonRecord* sub = p->nextSub) {
                // The sub-polygon is unlinked first, since its own next pointer is gone once it is
                // destroyed.
                p->nextSub = sub->nextSub;
                _qdDestroySubPolygon(sub);
            }
        // A clump being destroyed has taken its polygons off their materials.
        if (p->material && !(clump && _qdClumpBeingDestroyed(clump)))
            _qdRemoveMaterialUser(p->material, p);
    }
    // Comes after the user list is dealt with, because dropping the last reference destroys the
    // material.
    if (p->material)
        QdDestroyMaterial(p->material);
    _qdFreePolygonStorage(p);
    return 1;
}

int QDAPI QdGetPolygonTag(const QdPolygonRecord* p) { return _qdCheckArgument(p) ? p->tag : 0; }
QdPolygonRecord* QDAPI QdSetPolygonTag(QdPolygonRecord* p, int tag)
{
    if (!_qdCheckArgument(p))
        return nullptr;
    // Only 16 bits are kept: a tag of 70000 reads back as 4464.
    p->tag = static_cast<std::int16_t>(tag);
    return p;
}
intptr_t QDAPI QdGetPolygonData(const QdPolygonRecord* p) { return _qdCheckArgument(p) ? p->userData : 0; }
QdPolygonRecord* QDAPI QdSetPolygonData(QdPolygonRecord* p, intptr_t data)
{
    if (!_qdCheckArgument(p))
        return nullptr;
    p->userData = data;
    return p;
}
QdClump* QDAPI QdGetPolygonOwner(const QdPolygonRecord* p) { return _qdCheckArgument(p) ? p->owner : nullptr; }
int QDAPI QdGetPolygonNumSides(const QdPolygonRecord* p) { return _qdCheckArgument(p) ? p->sideCount : 0; }

// The array needs room for one index per side, and the return value says how many were written.
int QDAPI QdGetPolygonVertices(const QdPolygonRecord* p, int* indices)
{
    if (!_qdCheckArgument(p) || !_qdCheckArgument(indices))
        return 0;
    if (!p->owner) // an unattached polygon has no table to count in
        return _qdSetError(QD_ERR_BAD_ARGUMENT), 0;
    for (int i = 0; i < p->sideCount; ++i)
        indices[i] = _qdGetVertexIndex(p->owner->vertexTable, p->vertices[i]);
    return p->sideCount;
}

QdPolygonRecord* QDAPI QdReversePolygonFace(QdPolygonRecord* p)
{
    if (!_qdCheckArgument(p))
        return nullptr;
    QdClump* clump = p->owner;
    if (clump && !_qdClumpBeingDestroyed(clump) && !_qdMakeClumpEditable(clump))
        return nullptr;
    // Sub-polygons turn with their parent only; reversing a sub-polygon leaves its siblings as
    // they are.
    for (QdPolygonRecord* sub = p->nextSub; sub && _qdIsParentPolygon(p); sub = sub->nextSub) {
        sub->normal = QdVector{-sub->normal.x, -sub->normal.y, -sub->normal.z};
        for (int i = 0; i < sub->sideCount / 2; ++i)
            std::swap(sub->vertices[i], sub->vertices[sub->sideCount - 1 - i]);
    }
    // Reversing the vertex order just flips the sign of the normal, so nothing is recomputed, and
    // the centre stays because the vertices are the same.
    p->normal = QdVector{-p->normal.x, -p->normal.y, -p->normal.z};
    const int n = p->sideCount;
    std::uint16_t* slots = _qdPolygonListSlots(p);
    // Slot i belongs to vertices[i], so both arrays are swapped together; otherwise a later
    // removal would look at the wrong place in a vertex's list. With five sides, 0 and 4 swap, 1
    // and 3 swap, and 2 stays.
    for (int i = 0; i < n / 2; ++i) {
        std::swap(p->vertices[i], p->vertices[n - 1 - i]);
        std::swap(slots[i], slots[n - 1 - i]);
    }
    if (clump) {
        if (_qdIsParentPolygon(p))
            for (int i = 0; i < n; ++i)
                _qdOweVertex(clump->vertexTable, p->vertices[i], QD_VERTEX_NORMAL_OWED);
        _qdForceClumpRelight(clump);
    }
    return p;
}

// Gives the stored centre, without the owner's matrix; _qdGetPolygonWorldPlane is the one that
// applies it.
QdVector* QDAPI QdGetPolygonCenter(const QdPolygonRecord* p, QdVector* out)
{
    if (!_qdCheckArgument(p) || !_qdCheckArgument(out))
        return nullptr;
    *out = p->centre;
    return out;
}

QdVector* QDAPI QdGetPolygonNormal(const QdPolygonRecord* p, QdVector* out)
{
    if (!_qdCheckArgument(p) || !_qdCheckArgument(out))
        return nullptr;
    *out = p->normal;
    return out;
}

// The material forwarding family: getters read the polygon's material,
// setters first make it the polygon's own.
#define QD_POLYGON_GET(name, type, fallback, call)                    \
    type QDAPI name(const QdPolygonRecord* p)                         \
    {                                                                 \
        return _qdCheckArgument(p) ? call(p->material) : fallback;               \
    }
// Reading makes no private copy, so a shared material stays shared.
#define QD_POLYGON_GET_OUT(name, call)                                \
    QdRGB* QDAPI name(const QdPolygonRecord* p, QdRGB* out)           \
    {                                                                 \
        return _qdCheckArgument(p) ? call(p->material, out) : nullptr;           \
    }
// The call argument is pasted in as text, so its p->material is read after ownMaterial has run and
// the change lands on the polygon's own copy. If the material setter then refuses the value, NULL
// is returned but the polygon keeps that copy.
#define QD_POLYGON_SET(name, params, call)                            \
    QdPolygonRecord* QDAPI name(QdPolygonRecord* p params)            \
    {                                                                 \
        if (!_qdCheckArgument(p) || !ownMaterial(p))                             \
            return nullptr;                                           \
        return call ? p : nullptr;                                    \
    }
// A bare comma would split the params argument in two; this name turns into a comma only after the
// arguments have been separated.
#define QD_COMMA ,

QD_POLYGON_GET_OUT(QdGetPolygonAmbientRGB, QdGetMaterialAmbientRGB)
QD_POLYGON_GET_OUT(QdGetPolygonDiffuseRGB, QdGetMaterialDiffuseRGB)
QD_POLYGON_GET_OUT(QdGetPolygonSpecularRGB, QdGetMaterialSpecularRGB)
QD_POLYGON_GET_OUT(QdGetPolygonColor, QdGetMaterialColor)
QD_POLYGON_GET(QdGetPolygonAmbient, float, 0.0f, QdGetMaterialAmbient)
QD_POLYGON_GET(QdGetPolygonDiffuse, float, 0.0f, QdGetMaterialDiffuse)
QD_POLYGON_GET(QdGetPolygonSpecular, float, 0.0f, QdGetMaterialSpecular)
QD_POLYGON_GET(QdGetPolygonTexture, QdTexture*, nullptr, QdGetMaterialTexture)
QD_POLYGON_GET(QdGetPolygonOpacity, float, 0.0f, QdGetMaterialOpacity)
QD_POLYGON_GET(QdGetPolygonGeometrySampling, int, 0, QdGetMaterialGeometrySampling)
QD_POLYGON_GET(QdGetPolygonLightSampling, int, 0, QdGetMaterialLightSampling)
QD_POLYGON_GET(QdGetPolygonTextureModes, int, 0, QdGetMaterialTextureModes)
QD_POLYGON_GET(QdGetPolygonMaterialModes, int, 0, QdGetMaterialModes)

QD_POLYGON_SET(QdSetPolygonAmbientRGBStruct, QD_COMMA const QdRGB* c, QdSetMaterialAmbientRGBStruct(p->material, c))
QD_POLYGON_SET(QdSetPolygonAmbientRGB, QD_COMMA float r QD_COMMA float g QD_COMMA float b,
               QdSetMaterialAmbientRGB(p->material, r, g, b))
QD_POLYGON_SET(QdSetPolygonAmbient, QD_COMMA float v, QdSetMaterialAmbient(p->material, v))
QD_POLYGON_SET(QdSetPolygonDiffuseRGBStruct, QD_COMMA const QdRGB* c, QdSetMaterialDiffuseRGBStruct(p->material, c))
QD_POLYGON_SET(QdSetPolygonDiffuseRGB, QD_COMMA float r QD_COMMA float g QD_COMMA float b,
               QdSetMaterialDiffuseRGB(p->material, r, g, b))
QD_POLYGON_SET(QdSetPolygonDiffuse, QD_COMMA float v, QdSetMaterialDiffuse(p->material, v))
QD_POLYGON_SET(QdSetPolygonSpecularRGBStruct, QD_COMMA const QdRGB* c,
               QdSetMaterialSpecularRGBStruct(p->material, c))
QD_POLYGON_SET(QdSetPolygonSpecularRGB, QD_COMMA float r QD_COMMA float g QD_COMMA float b,
               QdSetMaterialSpecularRGB(p->material, r, g, b))
QD_POLYGON_SET(QdSetPolygonSpecular, QD_COMMA float v, QdSetMaterialSpecular(p->material, v))
QD_POLYGON_SET(QdSetPolygonSurface, QD_COMMA float a QD_COMMA float d QD_COMMA float s,
               QdSetMaterialSurface(p->material, a, d, s))
QD_POLYGON_SET(QdSetPolygonColor, QD_COMMA float r QD_COMMA float g QD_COMMA float b,
               QdSetMaterialColor(p->material, r, g, b))
QD_POLYGON_SET(QdSetPolygonColorStruct, QD_COMMA const QdRGB* c, QdSetMaterialColorStruct(p->material, c))
QD_POLYGON_SET(QdSetPolygonTexture, QD_COMMA QdTexture* t, QdSetMaterialTexture(p->material, t))
QD_POLYGON_SET(QdSetPolygonOpacity, QD_COMMA float v, QdSetMaterialOpacity(p->material, v))
QD_POLYGON_SET(QdSetPolygonGeometrySampling, QD_COMMA int s, QdSetMaterialGeometrySampling(p->material, s))
QD_POLYGON_SET(QdSetPolygonLightSampling, QD_COMMA int s, QdSetMaterialLightSampling(p->material, s))
QD_POLYGON_SET(QdSetPolygonTextureModes, QD_COMMA int b, QdSetMaterialTextureModes(p->material, b))
QD_POLYGON_SET(QdAddTextureModeToPolygon, QD_COMMA int b, QdAddTextureModeToMaterial(p->material, b))
QD_POLYGON_SET(QdRemoveTextureModeFromPolygon, QD_COMMA int b, QdRemoveTextureModeFromMaterial(p->material, b))
QD_POLYGON_SET(QdSetPolygonMaterialModes, QD_COMMA int b, QdSetMaterialModes(p->material, b))
QD_POLYGON_SET(QdAddMaterialModeToPolygon, QD_COMMA int b, QdAddMaterialModeToMaterial(p->material, b))
QD_POLYGON_SET(QdRemoveMaterialModeFromPolygon, QD_COMMA int b, QdRemoveMaterialModeFromMaterial(p->material, b))

}  // extern "C"
