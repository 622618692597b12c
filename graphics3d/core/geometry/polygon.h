// Polygons: faces of a clump that point into its vertex table, with their
// material, normal, centre and user fields.
#pragma once

#include <cstdint>

#include "qddevice.h"

inline constexpr int kQdMaxSides = 255;

// Per side, where the polygon stands in that vertex's polygon list
// (kQdUnlisted when it is not there): library memory after the vertex
// pointers, so a polygon leaves a long list without a search.
inline constexpr std::uint16_t kQdUnlisted = 0xFFFF;
inline std::uint16_t* _qdPolygonListSlots(QdPolygonRecord* p)
{
    return reinterpret_cast<std::uint16_t*>(p->vertices + p->sideCount);
}

// Collapses runs of equal indices in place and drops a closing repeat of
// the first; the count left.
int _qdCollapseIndices(int* indices, int count);
// Rewrites `indices` as _qdCollapseIndices does; NULL without error below
// three sides, with error 1 above kQdMaxSides.
QdPolygonRecord* _qdCreatePolygonFromIndices(int sides, QdVertexTable* table, int* indices);
// A triangle from "trianglelist" with the current material; the normal is
// computed when NULL. Parent, next and owner start NULL.
QdPolygonRecord* _qdCreateTriangle(QdVertexRecord* a, QdVertexRecord* b, QdVertexRecord* c, const QdVector* normal);
// The length of the unnormalised normal (-1 when no normal was asked).
float _qdComputePolygonCentreNormal(const QdPolygonRecord* polygon, QdVector* centre, QdVector* normal);
// Returns the storage to where it came from; the material is not touched.
void _qdFreePolygonStorage(QdPolygonRecord* polygon);
// Destroys a sub-polygon: its material reference and storage.
void _qdDestroySubPolygon(QdPolygonRecord* polygon);
// Plane of a polygon in world space: normal and d = -(centre . normal).
void _qdGetPolygonWorldPlane(const QdPolygonRecord* polygon, float plane[4]);
inline bool _qdIsParentPolygon(const QdPolygonRecord* p) { return p->parent == p; }

bool _qdInitPolygons();
void _qdReleasePolygons();
