// User-draws attached to clumps and queued on cameras.
#pragma once

#include "qddevice.h"

void _qdDestroyClumpUserDraws(QdClump* clump);
bool _qdDuplicateClumpUserDraws(const QdClump* source, QdClump* copy);
// Calls and empties the camera's queue at the end of its update.
void _qdRunCameraUserDraws(QdCamera* camera);
// Places the clump's user-draws for the camera it is drawn through.
void _qdPlaceUserDraws(QdClump* clump, QdCamera* camera);
