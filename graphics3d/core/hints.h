// Clump hints and the drawing mode derived from them (container, hidden
// surface, editable); the ordering data of hidden-surface clumps.
#pragma once

#include <cstdint>

#include "qddevice.h"

enum : std::uint32_t { QD_HINT_CONTAINER = 1, QD_HINT_HS = 2, QD_HINT_EDITABLE = 4, QD_HINT_BITS = 7 };

std::uint32_t _qdGetDefaultClumpHints();
// Applies hints (error 48 outside 0 .. 7): the drawing mode follows, and a
// large hidden-surface clump becomes editable.
bool _qdApplyClumpHints(QdClump* clump, std::uint32_t hints);
// 2 editable, 1 hidden surface, 0 otherwise.
int _qdClumpDrawingMode(const QdClump* clump);
bool _qdMakeClumpEditable(QdClump* clump);
void _qdFreeClumpOrderData(QdClump* clump);
// Rebuilds the ordering when the clump's mode keeps it; false on failure.
bool _qdRebuildClumpOrder(QdClump* clump);
