// The vertex transform a display device owes the library: camera-space
// positions, clip codes, 16.16 screen positions and z values.
#pragma once

#include <cstdint>

#include "qddevice.h"

namespace qddl {

// Mode 1 projects (clip codes cleared), mode 2 also sets the clip codes.
void transformVertices(QdVertexRecord* first, int count, const QdMatrix& matrix, const QdCamera& camera, int mode);

// The clip code of a camera-space point (w = z for a perspective camera, 1
// for a parallel one).
std::uint8_t clipCode(const QdVector& p, const QdCamera& camera);

// A float to a 32-bit integer, truncated and clamped (NaN gives 0).
std::int32_t toInt32(double value);

}  // namespace qddl
