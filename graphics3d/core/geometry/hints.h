// Clump hints and the drawing mode derived from them (container, hidden
// surface, editable); the ordering data of hidden-surface clumps.
#pragma once

#include <cstdint>

#include "qddevice.h"

std::uint32_t _qdGetDefaultClumpHints();
// Applies hints (error 48 outside QD_HINT_BITS): the drawing mode follows, and a
// large hidden-surface clump becomes editable.
bool _qdApplyClumpHints(QdClump* clump, std::uint32_t hints);
// QD_DRAWING_MODE_Z_BUFFERED for editable clumps, else
// QD_DRAWING_MODE_HIDDEN_SURFACE for hs ones, else QD_DRAWING_MODE_LIST_ORDER.
int _qdClumpDrawingMode(const QdClump* clump);
bool _qdMakeClumpEditable(QdClump* clump);
void _qdFreeClumpOrderData(QdClump* clump);
// Rebuilds the ordering when the clump's mode keeps it; false on failure.
bool _qdRebuildClumpOrder(QdClump* clump);
// Builds a hidden-surface clump's order when it has none yet.
bool _qdPrepareClumpPolygonOrder(QdClump* clump);
