// Writing a clump hierarchy back as a shape script that reads back into the
// same hierarchy: transforms, clump attributes, vertices, polygons and the
// surface commands that give each polygon its material.
#pragma once

#include <cstdio>

#include "qdlib.h"

// Indentation step of the written blocks.
inline constexpr int kQdScriptIndentStep = 2;

// ModelBegin, the clump and its descendants, ModelEnd; the clump, or NULL
// with the error pending (6 when the stream refuses a line).
QdClump* _qdWriteShapeScript(QdClump* clump, std::FILE* file);
