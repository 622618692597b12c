// The scene a clump lives in: its node, requeued when the clump moves.
#pragma once

#include "qddevice.h"

// Puts the clump (and its subtree) into the scene of `near` (the default
// scene when NULL); false on failure.
bool _qdAddClumpToScene(QdClump* clump, QdClump* near);
void _qdDestroyClumpSceneNode(QdClump* clump);
void _qdRequeueClumpSceneNode(QdClump* clump);
void _qdMarkClumpSceneNodeDirty(QdClump* clump);
