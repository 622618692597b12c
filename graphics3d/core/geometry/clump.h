// Clumps: polygon meshes with their vertex table, their place in a hierarchy
// and the lazily updated local-to-world matrix (LTM).
#pragma once

#include <cstdint>

#include "base/pointerarray.h"
#include "qddevice.h"
#include "vertextable.h"

inline bool _qdClumpBeingDestroyed(const QdClump* clump) { return clump->sceneNode == clump; }
// Changed normals or vertices relight at the next render, whatever the
// clump's light sample period.
inline void _qdForceClumpRelight(QdClump* clump)
{
    clump->lightStamp = 0;
    clump->forceRelight = 1;
}

QdClump* _qdCreateClumpRecord(int polygonHint);
// A clump the builder fills: its polygons are listed on their vertices, and
// its polygon order made, only when the outermost block ends.
QdClump* _qdCreateBuildClump(int vertexHint, int polygonHint);
// Whether this clump's links wait for a build's end; other clumps are edited
// at once whatever builds are open.
inline bool _qdClumpLinksPending(const QdClump* clump) { return clump->vertexTable->linksPending != 0; }
void _qdDestroyClumpContents(QdClump* clump);
bool _qdAttachPolygonToClump(QdClump* clump, QdPolygonRecord* polygon);
void _qdDetachPolygonFromClump(QdPolygonRecord* polygon);
// The clump's polygon array keeps attachment order; a polygon leaves it
// from anywhere without a search or a shift: one from between leaves a gap
// (core/base/positionindex.h). Whatever reads the array, or hands it on,
// takes it from _qdClumpPolygons, which closes the gaps first.
QdPointerArray* _qdClumpPolygons(const QdClump* clump);
bool _qdListClumpPolygon(QdClump* clump, QdPolygonRecord* polygon);
// False when the polygon was not listed.
bool _qdUnlistClumpPolygon(QdClump* clump, QdPolygonRecord* polygon);
// Split parents, and those that could not be split, are listed apart
// (in no particular order) and leave without a search too.
bool _qdListSplitParent(QdClump* clump, QdPolygonRecord* parent);
// A parent leaves whichever list holds it.
void _qdUnlistParentPolygon(QdClump* clump, QdPolygonRecord* parent);
// Where the polygon stands in the array (its gaps closed), or -1.
int _qdClumpPolygonPlace(const QdClump* clump, const QdPolygonRecord* polygon);
// After the entries from `from` on were reordered in place.
void _qdClumpPolygonsMoved(const QdClump* clump, int from);
// Before the array goes or another takes its place: what was noted for it goes.
void _qdClumpPolygonsReplaced(const QdClump* clump);
QdPolygonRecord* _qdAddPolygonByIndices(QdClump* clump, int sides, int* indices);
int _qdAddVertexToClump(QdClump* clump, float x, float y, float z);
// The parent polygons; NULL with error 99 when they do not add up.
QdPointerArray* _qdSnapshotClumpPolygons(const QdClump* clump);
QdClump* _qdFindDirtyClumpAncestor(QdClump* clump);
// One clump's LTM from its parent's (which must be current), its placement
// flags cleared and the LTM noted current at `stamp` (0: not noted): what an
// LTM walk does at each clump.
void _qdComputeClumpLTM(QdClump* clump, std::int32_t stamp);
void _qdUpdateClumpLTM(QdClump* clump);
// Brings the LTMs of the clump's hierarchy up to date from its highest
// ancestor whose placement changed.
void _qdBringLTMsUpToDate(QdClump* clump);
// The clump after `c` in a pre-order walk of `root`'s hierarchy (parents
// before children, without recursion); NULL after the last.
QdClump* _qdNextInHierarchy(const QdClump* c, const QdClump* root);
// Levels of the hierarchy below and including `root` (1 without children),
// walked without recursion.
int _qdClumpHierarchyDepth(const QdClump* root);
// Recomputes the subtrees below the clump whose placement changed.
void _qdUpdateDirtyLTMs(QdClump* clump);
// Each clump of the hierarchy below `clump`, children before their parent,
// appended while the array has room.
void _qdCollectClumpHierarchy(QdClump* clump, QdPointerArray* out);
// The box of the clump's corners in world space (its LTM up to date).
void _qdComputeClumpWorldBox(const QdClump* clump, QdVector* min, QdVector* max);
// Links the polygons deferred while building and derives each vertex once;
// false when a polygon could not be linked (it is destroyed).
bool _qdAttachDeferredPolygons(QdClump* clump);
QdClump* _qdMergeClumpGeometry(QdClump* clump, QdClump* source);
// `forBuild`: the copies are clumps being built (see _qdCreateBuildClump).
QdClump* _qdCopyClumpTree(const QdClump* clump, bool forBuild);
QdClump* _qdDuplicateClump(QdClump* clump, bool forBuild);
// Replaces every vertex position by its transform and sets the box exactly.
void _qdTransformClumpVertices(QdClump* clump, const QdMatrix* matrix);
// Appends `child` as the last child of `parent` without scene or checks.
void _qdLinkChildClump(QdClump* parent, QdClump* child);
void _qdUnlinkChildClump(QdClump* child);

bool _qdInitClumps();
void _qdReleaseClumps();
