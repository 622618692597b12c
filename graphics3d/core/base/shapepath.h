// The shape search path: ';'-separated directories where shape scripts are
// looked up, seeded from QDSHAPEPATH at start-up.
#pragma once

#include "qdlib.h"

inline constexpr int kQdShapePathBytes = 8192;

// Empties the path (the state the library starts in).
void _qdClearShapePath();
