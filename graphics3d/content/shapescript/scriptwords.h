// The word tables of shape scripts (hints, texture and material modes, axis
// alignments, samplings, settings), shared by the reader, which matches them
// in any letter case, and the writer, which writes them as they stand here.
#pragma once

#include <cstdint>
#include <span>

#include "shapescript/scriptsource.h"

struct QdScriptWord {
    const char* word;
    int value;
};
using QdScriptWords = std::span<const QdScriptWord>;

extern const QdScriptWords kQdHintWords;
extern const QdScriptWords kQdTextureModeWords;
extern const QdScriptWords kQdMaterialModeWords;
extern const QdScriptWords kQdAxisAlignmentWords;
extern const QdScriptWords kQdGeometrySamplingWords;
extern const QdScriptWords kQdLightSamplingWords;
extern const QdScriptWords kQdOnOffWords;       // on 2, off 1 (trace and texture settings)
extern const QdScriptWords kQdDitheringWords;   // on 1, off 2, auto 3

// The value of the word (any letter case); false when the table lacks it.
bool _qdFindScriptWord(QdScriptWords table, const char* word, int* value);
// The table's first word for the value, or NULL.
const char* _qdScriptWordOf(QdScriptWords table, int value);

// Word lists of a command ("null", or words OR-ed together up to the end of
// the line or a '#' token); false with the list's error pending.
bool _qdParseHints(QdScriptSource& in, int* bits);
bool _qdParseTextureModes(QdScriptSource& in, int* bits);
bool _qdParseMaterialModes(QdScriptSource& in, int* bits);
// One setting word of the table; false with `error` pending (5 when missing).
bool _qdParseSettingWord(QdScriptSource& in, QdScriptWords table, int error, int* value);
