// The shape search path: ';'-separated directories where shape scripts are
// looked up, seeded from QDSHAPEPATH at start-up.
#pragma once

#include "qdlib.h"

inline constexpr int kQdShapePathBytes = 8192;

// Empties the path (the state the library starts in).
void _qdClearShapePath();

// The found-name buffer: a directory of the path joined with a name.
inline constexpr int kQdFoundNameBytes = 512;
// The full name of a readable file: an absolute name as it is, else the first
// directory of the path that holds it (the scan ends at an empty entry). The
// result lives in one library-wide buffer until the next search; NULL when none.
const char* _qdFindShapeFile(const char* name);
