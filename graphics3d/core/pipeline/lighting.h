// The lighting engine: lit colours of a clump's polygons (facet sampling)
// and vertices (vertex sampling) from the on-lights of its scene, in the
// clump's own space, and the depth cue the device is told about.
#pragma once

#include "qddevice.h"

// The lighting step of the render pipeline (after the vertex transform).
void _qdLightClump(QdClump* clump);
// The inverse LTM of the clump, recomputed when its LTM changed.
const QdMatrix& _qdClumpInverseLTM(QdClump* clump);

void _qdResetDepthCue();
