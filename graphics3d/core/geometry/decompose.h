// Splitting polygons that the device cannot draw into triangles.
#pragma once

#include "qddevice.h"

// Adds sub-polygons to a polygon that is not convex, not planar or has more
// sides than the device takes; returns the polygon, or null when it needed
// splitting and could not be split (it must then stay undrawn, and has no
// pieces).
QdPolygonRecord* _qdDecomposePolygon(QdPolygonRecord* polygon);
// The scratch ring is kept between calls.
void _qdFreeDecompositionScratch();
