// Word tables and the word lists built from them.
#include "shapescript/scriptwords.h"

#include "base/errorstate.h"
#include "base/paths.h"
#include "shapescript/scripttokens.h"

namespace {

// Each value is OR-ed into a result by parseList and tested with & by the writer, so an entry must
// be a non-zero bit pattern that overlaps no other entry in its table.
constexpr QdScriptWord kHints[] = {{"Container", QD_HINT_CONTAINER}, {"HS", QD_HINT_HS}, {"Editable", QD_HINT_EDITABLE}};
constexpr QdScriptWord kTextureModes[] = {{"Lit", QD_TEXTURE_MODE_LIT},
                                          {"Foreshorten", QD_TEXTURE_MODE_FORESHORTEN},
                                          {"Filter", QD_TEXTURE_MODE_FILTER},
                                          {"Trilinear", QD_TEXTURE_MODE_TRILINEAR}};
constexpr QdScriptWord kMaterialModes[] = {{"Double", QD_MATERIAL_MODE_DOUBLE}, {"Decal", QD_MATERIAL_MODE_DECAL}};
// Order matters: two words share QD_AXIS_NONE and _qdScriptWordOf returns the first match, so NULL
// is the word given for it while None is still accepted on reading.
constexpr QdScriptWord kAxisAlignments[] = {{"NULL", QD_AXIS_NONE},
                                            {"None", QD_AXIS_NONE},
                                            {"ZOrientX", QD_AXIS_Z_ORIENT_X},
                                            {"ZOrientY", QD_AXIS_Z_ORIENT_Y},
                                            {"XYZ", QD_AXIS_XYZ}};
constexpr QdScriptWord kGeometrySamplings[] = {
    {"PointCloud", QD_GEOMETRY_POINTCLOUD}, {"WireFrame", QD_GEOMETRY_WIREFRAME}, {"Solid", QD_GEOMETRY_SOLID}};
constexpr QdScriptWord kLightSamplings[] = {{"Facet", QD_LIGHT_SAMPLING_FACET}, {"Vertex", QD_LIGHT_SAMPLING_VERTEX}};
constexpr QdScriptWord kOnOff[] = {{"On", QD_SETTING_ON}, {"Off", QD_SETTING_OFF}};
// On and Off have constants of their own here, separate from those of kOnOff, so a caller must
// pass the table that belongs to the setting it stores.
constexpr QdScriptWord kDithering[] = {{"On", QD_DITHERING_ON}, {"Off", QD_DITHERING_OFF}, {"Auto", QD_DITHERING_AUTO}};

// What sets one list command apart from another: its words, the error for no argument at all, and
// the error for an unknown word or for anything after "null".
struct WordList {
    QdScriptWords table;
    int missingError;
    int badError;
};

// Reads tokens until the line, the input or a '#' token ends the list, so "Lit Filter # note"
// gives the two bits OR-ed. The text after the '#' token stays unread for the caller. On failure
// *bits may already hold the words matched so far, so it counts only when the result is true.
bool parseList(QdScriptSource& in, const WordList& list, int* bits)
{
    *bits = 0;
    char word[kQdOptionWordChars + 1];
    if (_qdReadScriptToken(in, word) != QD_TOKEN_WORD || _qdIsScriptComment(word))
        return _qdSetError(list.missingError), false;
    // "null" is accepted only as the sole word and leaves the bits at 0. After another word, as in
    // "Lit null", it goes through the table lookup and fails there.
    if (_qdNamesEqual(word, "null")) {
        if (_qdReadScriptToken(in, word) == QD_TOKEN_WORD && !_qdIsScriptComment(word))
            return _qdSetError(list.badError), false;
        return true;
    }
    // The first word is already in the buffer, so the lookup comes before the next read. A
    // repeated word changes nothing, since its bits are merely OR-ed again.
    do {
        int value = 0;
        if (!_qdFindScriptWord(list.table, word, &value))
            return _qdSetError(list.badError), false;
        *bits |= value;
    } while (_qdReadScriptToken(in, word) == QD_TOKEN_WORD && !_qdIsScriptComment(word));
    return true;
}

}  // namespace

// A const at namespace scope is local to its file by default; the extern declarations in the
// header are what make these spans visible to the reader and the writer.
const QdScriptWords kQdHintWords{kHints};
const QdScriptWords kQdTextureModeWords{kTextureModes};
const QdScriptWords kQdMaterialModeWords{kMaterialModes};
const QdScriptWords kQdAxisAlignmentWords{kAxisAlignments};
const QdScriptWords kQdGeometrySamplingWords{kGeometrySamplings};
const QdScriptWords kQdLightSamplingWords{kLightSamplings};
const QdScriptWords kQdOnOffWords{kOnOff};
const QdScriptWords kQdDitheringWords{kDithering};

// A miss leaves *value as it was, so callers must go by the result.
bool _qdFindScriptWord(QdScriptWords table, const char* word, int* value)
{
    for (const QdScriptWord& w : table)
        if (_qdNamesEqual(w.word, word)) {
            *value = w.value;
            return true;
        }
    return false;
}

// The value must match exactly: a combination of mode bits finds no word. The pointer is to the
// table's own literal and is not to be freed.
const char* _qdScriptWordOf(QdScriptWords table, int value)
{
    for (const QdScriptWord& w : table)
        if (w.value == value)
            return w.word;
    return nullptr;
}

bool _qdParseHints(QdScriptSource& in, int* bits)
{
    return parseList(in, {kQdHintWords, QD_ERR_SCRIPT_NO_HINTS, QD_ERR_SCRIPT_HINT_WORD}, bits);
}

bool _qdParseTextureModes(QdScriptSource& in, int* bits)
{
    return parseList(in, {kQdTextureModeWords, QD_ERR_SCRIPT_NO_TEXTURE_MODES, QD_ERR_SCRIPT_TEXTURE_MODE_WORD}, bits);
}

bool _qdParseMaterialModes(QdScriptSource& in, int* bits)
{
    return parseList(in, {kQdMaterialModeWords, QD_ERR_SCRIPT_NO_MATERIAL_MODES, QD_ERR_SCRIPT_MATERIAL_MODE_WORD},
                     bits);
}

// A missing word gives the general argument error whatever the table; `error` is kept for a word
// the table lacks. Only one token is read, and *value is written only on success.
bool _qdParseSettingWord(QdScriptSource& in, QdScriptWords table, int error, int* value)
{
    char word[kQdSettingWordChars + 1];
    if (_qdReadScriptToken(in, word) != QD_TOKEN_WORD || _qdIsScriptComment(word))
        return _qdSetError(QD_ERR_SCRIPT_ARGUMENT), false;
    return _qdFindScriptWord(table, word, value) || (_qdSetError(error), false);
}
