// The clip chain's library-wide state, shared by the clip stages and the
// projection stages: what the last selection chose and what to draw with.
#pragma once

#include "clip.h"

struct QdClipState {
    QdCamera* camera = nullptr;     // the current camera at the last selection
    QdClipStage* table = nullptr;   // the current clip table
    bool perspective = false;       // of that camera
    QdRasteriser draw = nullptr;    // the polygon draw function
    QdClipMaterialQueries material{};
};

QdClipState& _qdClipState();
