// Reading and moving single vertices of a built clump, and their normals.
#pragma once

#include "qddevice.h"

// Writes the positions only (indices -7 .. n, checked by the caller).
QdClump* _qdSetClumpVertices(QdClump* clump, const int* indices, const QdVector* positions, int count);
// Takes a polygon that a move may have bent out of the clump's drawing
// lists (and destroys its sub-polygons); false when it can stay as it is.
bool _qdReleasePolygonForUpdate(QdPolygonRecord* polygon);
// Splits a released polygon into triangles at its old place in the drawing
// list; false (error pending) when it could not be split, and it stays undrawn.
bool _qdRedecomposePolygon(QdClump* clump, QdPolygonRecord* polygon);
