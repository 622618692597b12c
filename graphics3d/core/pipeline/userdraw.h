// User-draws attached to clumps and queued on cameras (the calls clumps make
// are declared with the clump, geometry/clumplinks.h).
#pragma once

#include "geometry/clumplinks.h"
#include "qddevice.h"

// Calls and empties the camera's queue at the end of its update.
void _qdRunCameraUserDraws(QdCamera* camera);
// Places the clump's user-draws for the camera it is drawn through.
void _qdPlaceUserDraws(QdClump* clump, QdCamera* camera);
