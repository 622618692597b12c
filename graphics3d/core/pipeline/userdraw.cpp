// User-draws: nothing creates them yet, so clumps and cameras hold none.
#include "userdraw.h"

void _qdDestroyClumpUserDraws(QdClump* clump) { clump->userDraws = nullptr; }
bool _qdDuplicateClumpUserDraws(const QdClump*, QdClump*) { return true; }
void _qdRunCameraUserDraws(QdCamera* camera) { camera->userDrawQueue = nullptr; }
void _qdPlaceUserDraws(QdClump*, QdCamera*) {}
