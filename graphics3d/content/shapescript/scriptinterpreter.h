// The shape-script interpreter: reads commands from a source until the
// script finishes, in a parse context of its own, and hands back the clump.
#pragma once

#include <cstdio>

#include "qdlib.h"
#include "shapescript/scriptsource.h"

// The finished clump, or NULL with the error pending (the read's context
// unwound: its blocks, prototypes and stack pushes gone, settings restored).
QdClump* _qdRunShapeScript(QdScriptSource& in);
QdClump* _qdRunShapeScript(std::FILE* file);

// The line of the first failure since the outermost read began; 0 for none.
int _qdShapeErrorLine();
void _qdClearShapeErrorLine();
