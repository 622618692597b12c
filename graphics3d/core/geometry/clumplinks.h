// What a clump asks of the modules that hold it: its node in a scene and its
// user-draws. Declared here, below them, and defined by the scene and
// user-draw modules of the pipeline, so that clumps include no higher layer.
#pragma once

#include "qddevice.h"

// Puts the clump (and its subtree) into the scene of `near` (the default
// scene when NULL); false on failure.
bool _qdAddClumpToScene(QdClump* clump, QdClump* near);
void _qdDestroyClumpSceneNode(QdClump* clump);
// (A moved clump's node is requeued by _qdRequeueClumpSceneNode, inline in
// pipeline/scene.h: every LTM walk asks it of every clump it passes.)
void _qdMarkClumpSceneNodeDirty(QdClump* clump);
// The container hint changed: the node leaves the tree with its new flag.
void _qdSetClumpSceneNodeContainer(QdClump* clump, bool on);

void _qdDestroyClumpUserDraws(QdClump* clump);
bool _qdDuplicateClumpUserDraws(const QdClump* source, QdClump* copy);
