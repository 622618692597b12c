// Scene membership of clumps. Until scenes keep their spatial tree, a clump
// has no node and every clump belongs to the one default scene.
#include "scene.h"

bool _qdAddClumpToScene(QdClump*, QdClump*) { return true; }
void _qdDestroyClumpSceneNode(QdClump* clump) { clump->sceneNode = nullptr; }
void _qdRequeueClumpSceneNode(QdClump*) {}
void _qdMarkClumpSceneNodeDirty(QdClump*) {}
