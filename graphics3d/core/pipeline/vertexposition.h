// Where a clump's vertices land on screen: in the last render of the clump,
// or now through a given camera.
#pragma once

#include "qddevice.h"

// Whole pixels of the vertex at API index `index` (1 .. n) in the clump's
// last render; 0 when it had no position there (clump wholly outside a
// plane, or the vertex beyond the near or far plane the clump crossed).
int _qdGetClumpVertexScreenPosition(const QdClump* clump, int index, int* x, int* y);
