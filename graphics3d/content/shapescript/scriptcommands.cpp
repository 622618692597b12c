// The handlers of the shape-script commands. Each reads its own arguments
// from the command's line (a missing or malformed one is error 5) and calls
// the modelling API; the interpreter drops whatever the line has left.
#include "shapescript/scriptcommands.h"

#include <cstdint>
#include <cstring>

#include "base/errorstate.h"
#include "base/paths.h"
#include "geometry/clump.h"
#include "geometry/polygon.h"
#include "maths/matrix.h"
#include "modelling/modelling.h"
#include "shapescript/scripttokens.h"
#include "shapescript/scriptwords.h"

namespace {

// The interpreter loops only while a handler returns kContinue. Before returning kFailed a handler
// must leave an error pending, because the interpreter adds none of its own for a failed command.
constexpr int kContinue = QD_SCRIPT_CONTINUE;
constexpr int kFailed = QD_SCRIPT_FAILED;

// The comma operator sets the error and then yields kFailed, so a handler can report and leave in
// one return expression.
int argumentMissing() { return _qdSetError(QD_ERR_SCRIPT_ARGUMENT), kFailed; }
int result(bool ok) { return ok ? kContinue : kFailed; }

// The reals of a command, all required.
template <std::size_t N>
bool readReals(QdScriptSource& in, float (&out)[N])
{
    // The size of the caller's array fixes how many reals are required. Reading stops at the first
    // bad token, so on failure the elements after it are still unset and the array must not be
    // used.
    for (float& value : out)
        if (!_qdReadScriptReal(in, &value))
            return false;
    return true;
}

// A name token, which may be quoted; empty or '#' is a missing argument.
bool readName(QdScriptSource& in, char* buffer, std::size_t size)
{
    // No quoted flag is asked for here, so quotes only let a name hold blanks: an empty name or
    // one starting with '#' is refused even when quoted. A name longer than the buffer is cut to
    // fit, not refused.
    return _qdReadScriptToken(in, buffer, size) == QD_TOKEN_WORD && !_qdIsScriptComment(buffer);
}

// A texture name: in quotes any name is one, the empty one, one that begins
// with '#' and "null" included (the writer quotes those).
enum class TextureName { missing, none, name };
TextureName readTextureName(QdScriptSource& in, char* buffer, std::size_t size)
{
    // The flag is the only trace of the quotes, since the tokenizer strips them. It has to be
    // tested before the token kind, because "" comes back as an empty token and would otherwise
    // count as missing.
    bool quoted = false;
    const int token = _qdReadScriptToken(in, buffer, size, &quoted);
    if (quoted)
        return TextureName::name;
    if (token != QD_TOKEN_WORD || _qdIsScriptComment(buffer))
        return TextureName::missing;
    // Only the bare word null means no texture; "null" in quotes has already returned as a name.
    return _qdNamesEqual(buffer, "null") ? TextureName::none : TextureName::name;
}

// The next option word, lower case; false at the end of the line or a '#'.
bool readOption(QdScriptSource& in, char (&word)[kQdOptionWordChars + 1])
{
    // The tokenizer puts a newline back instead of passing it, so at the end of a line this keeps
    // returning false and a command's options cannot run on into the next line.
    if (_qdReadScriptToken(in, word) != QD_TOKEN_WORD || _qdIsScriptComment(word))
        return false;
    _qdLowerScriptWord(word);
    return true;
}

// Clump blocks open in every read level, the program's own included.
int openBlocks()
{
    // The outer loop climbs from the current read to the reads that included it, the inner one
    // from the innermost clump block outwards. With one block open in the program and two in the
    // script it is reading, the count is 3.
    int count = 0;
    for (const QdParseContext* c = _qdCurrentParseContext(); c; c = c->previous)
        for (const QdCreationContext* b = c->clumpContext; b; b = b->outer)
            ++count;
    return count;
}

// Depth and vertex total of a finished hierarchy, the two figures held against the limits of a
// read. The total is 64-bit so that adding up many clumps does not wrap.
struct HierarchySize {
    int depth;
    std::int64_t vertices;
};

HierarchySize sizeOf(const QdClump* top)
{
    // The walk is given the top clump as its bound, so it covers that clump and what hangs below
    // it, not its surroundings.
    HierarchySize size{_qdClumpHierarchyDepth(top), 0};
    for (const QdClump* c = top; c; c = _qdNextInHierarchy(c, top))
        size.vertices += QdGetClumpNumVertices(c);
    return size;
}

// A read makes at most so many vertices, whatever its includes and
// prototypes multiply.
bool spend(QdScriptReader& r, std::int64_t vertices)
{
    // Handlers that make vertices call this before the modelling call, so an oversized shape is
    // refused before it is built. Negative counts add nothing and so cannot win budget back. The
    // budget is shared by reference with nested includes and is reset only when an outermost read
    // starts.
    r.budget.vertices += vertices > 0 ? vertices : 0;
    return r.budget.vertices <= QD_SCRIPT_MAX_VERTICES || (_qdSetError(QD_ERR_OUT_OF_MEMORY), false);
}

// What an include or an instance appended counts against the limits: its
// vertices, and its depth below the blocks open, so that finishing and
// destroying the hierarchy never recurses without end.
int checkAppendedPart(QdScriptReader& r)
{
    // Parts are numbered from 1, so a lastPart below 1 means the block holds nothing to weigh.
    const QdCreationContext* block = r.context->clumpContext;
    if (!block || block->lastPart < 1)
        return kContinue;
    // The newest part is the one just appended. An included shape of 100 vertices has already
    // spent 100 while it was read and spends another 100 here, so nesting includes uses the budget
    // up faster.
    const HierarchySize size = sizeOf(block->parts[block->lastPart]);
    // The part's own levels come on top of the blocks around it: 3 open blocks and a part 2 levels
    // deep count as 5. The part is already in place by now, so a refusal fails the whole read
    // rather than taking it out again.
    if (openBlocks() + size.depth > QD_SCRIPT_MAX_OPEN_BLOCKS)
        return _qdSetError(QD_ERR_SCRIPT_TOO_DEEP), kFailed;
    return result(spend(r, size.vertices));
}

// Commands without arguments.
template <int(QDAPI* Call)()>
int plain(QdScriptReader&)
{
    return result(Call() != 0);
}

// Same as plain, for calls that return a material: only whether the pointer is null matters, and
// the pointer is not kept.
template <QdMaterial*(QDAPI* Call)()>
int materialStack(QdScriptReader&)
{
    return result(Call() != nullptr);
}

int clumpBegin(QdScriptReader& r)
{
    // Tested before opening, hence >=: with the limit already reached, one more block would exceed
    // it.
    if (openBlocks() >= QD_SCRIPT_MAX_OPEN_BLOCKS)
        return _qdSetError(QD_ERR_SCRIPT_TOO_DEEP), kFailed;
    return result(QdClumpBegin() != 0);
}

int clumpEnd(QdScriptReader& r)
{
    // The clump must be ended first, since the test below looks at the block that is current
    // afterwards.
    QdClump* clump = QdClumpEnd(nullptr);
    if (!clump)
        return kFailed;
    // A block is still open around this one, so the clump was an inner one and the script goes on.
    if (r.context->clumpContext)
        return kContinue;
    // An outermost clump replaces an earlier one, which has to be destroyed here or it would leak.
    // In a model with clumps A and then B, A is destroyed when B ends and B is the result.
    if (r.context->finishedClump)
        QdDestroyClump(r.context->finishedClump);
    r.context->finishedClump = clump;
    // Without an open model the first outermost clumpend finishes the script; within one, reading
    // goes on until modelend.
    return r.context->modelOpen ? kContinue : QD_SCRIPT_FINISHED;
}

// Finishes even if no clump was completed; the interpreter then finds finishedClump null and
// reports that error itself.
int modelEnd(QdScriptReader&) { return QdModelEnd() ? QD_SCRIPT_FINISHED : kFailed; }

int vertex(QdScriptReader& r)
{
    float position[3];
    if (!readReals(r.in, position))
        return argumentMissing();
    float uv[2];
    float normal[3];
    // Each flag records whether its array was filled, and an option not given is passed on as a
    // null pointer.
    bool hasUV = false, hasNormal = false;
    char word[kQdOptionWordChars + 1];
    // Options may come in either order, and a repeated one overwrites the earlier values.
    while (readOption(r.in, word)) {
        bool read = false;
        if (std::strcmp(word, "uv") == 0)
            read = hasUV = readReals(r.in, uv);
        else if (std::strcmp(word, "normal") == 0)
            read = hasNormal = readReals(r.in, normal);
        else
            return _qdSetError(QD_ERR_SCRIPT_KEYWORD), kFailed;
        if (!read)
            return argumentMissing();
    }
    const QdVector n{normal[0], normal[1], normal[2]};
    // The vertex is charged first, so once the budget is spent the call is not made. Only a
    // positive return counts as success.
    return result(spend(r, 1) && QdVertexExt(position[0], position[1], position[2], hasUV ? uv : nullptr,
                              hasNormal ? &n : nullptr) > 0);
}

// `tag N` options up to the end of the line; the last one wins.
bool readTagOptions(QdScriptSource& in, int* tag)
{
    *tag = 0;
    char word[kQdOptionWordChars + 1];
    while (readOption(in, word)) {
        if (std::strcmp(word, "tag") != 0)
            return _qdSetError(QD_ERR_SCRIPT_KEYWORD), false;
        // Only the low 16 bits are kept, read as a signed number: 65541 gives 5 and 40000 gives
        // -25536.
        std::int32_t value = 0;
        if (!_qdReadScriptInt(in, &value))
            return _qdSetError(QD_ERR_SCRIPT_ARGUMENT), false;
        *tag = static_cast<std::int16_t>(value & 0xFFFF);
    }
    return true;
}

// The count must not exceed QD_SCRIPT_MAX_SIDES, the size of the index array. fixedPolygon passes
// 3 or 4, and countedPolygon checks its count before calling.
int polygonOf(QdScriptReader& r, int count)
{
    int indices[QD_SCRIPT_MAX_SIDES];
    for (int i = 0; i < count; ++i)
        if (!_qdReadScriptInt(r.in, &indices[i]))
            return argumentMissing();
    int tag = 0;
    if (!readTagOptions(r.in, &tag))
        return kFailed;
    // The side limit is for the corners left once repeats collapse.
    count = _qdCollapseIndices(indices, count);
    // Like a bad count in countedPolygon, this skips the polygon and leaves the error pending, but
    // does not end the read.
    if (count > kQdMaxSides)
        return _qdSetError(QD_ERR_SCRIPT_MANY_SIDES), kContinue;
    return result(QdPolygonExt(count, indices, tag) != 0);
}

template <int Sides>
int fixedPolygon(QdScriptReader& r)
{
    return polygonOf(r, Sides);
}

int countedPolygon(QdScriptReader& r)
{
    std::int32_t count = 0;
    if (!_qdReadScriptInt(r.in, &count))
        return argumentMissing();
    // The rest of the line is dropped and reading goes on, the error pending.
    if (count < 3)
        return _qdSetError(QD_ERR_SCRIPT_FEW_SIDES), kContinue;
    // This limit is for the indices listed and protects the array in polygonOf; the limit on real
    // corners is applied there, after the collapse.
    if (count > QD_SCRIPT_MAX_SIDES)
        return _qdSetError(QD_ERR_SCRIPT_MANY_SIDES), kContinue;
    return polygonOf(r, count);
}

int block(QdScriptReader& r)
{
    // A box is charged 8 vertices, one for each corner. When QdBlock returns 0, the pending error
    // decides whether that was a failure or just an empty box.
    float size[3];
    if (!readReals(r.in, size))
        return argumentMissing();
    // A box with a zero extent adds nothing and is no error.
    return result(spend(r, 8) && (QdBlock(size[0], size[1], size[2]) || _qdPeekError() == 0));
}

// Checks the upper end only; zero and negative counts go through to the modelling call.
bool sidesInRange(std::int32_t sides)
{
    return sides <= QD_SCRIPT_MAX_SOLID_SIDES || (_qdSetError(QD_ERR_OUT_OF_RANGE), false);
}

int cylinder(QdScriptReader& r)
{
    float values[3];
    std::int32_t sides = 0;
    if (!readReals(r.in, values) || !_qdReadScriptInt(r.in, &sides))
        return argumentMissing();
    // The order matters: range, then budget, then the call, each reached only if the one before
    // passed. Two rings of corners are charged, so 8 sides cost 16. Widening before the
    // multiplication keeps it from overflowing.
    return result(sidesInRange(sides) && spend(r, 2 * std::int64_t{sides}) &&
                  QdCylinder(values[0], values[1], values[2], sides));
}

// cone and disc: two reals and the sides.
template <int(QDAPI* Call)(float, float, int)>
int ring(QdScriptReader& r)
{
    float values[2];
    std::int32_t sides = 0;
    if (!readReals(r.in, values) || !_qdReadScriptInt(r.in, &sides))
        return argumentMissing();
    // One ring and a single further point are charged, so 8 sides cost 9.
    return result(sidesInRange(sides) && spend(r, std::int64_t{sides} + 1) && Call(values[0], values[1], sides));
}

// Vertices charged for a sphere by level: 8 at level 0, then 6, 18 and 38 for levels 1 to 3. Level
// 0 does not follow the formula, which would give 2.
std::int64_t sphereVertices(std::int64_t n) { return n == 0 ? 8 : 4 * n * n + 2; }
// Gives 1, 5 and 13 for levels 0 to 2.
std::int64_t hemisphereVertices(std::int64_t n) { return 2 * n * n + 2 * n + 1; }

// sphere and hemisphere: radius and level.
template <int(QDAPI* Call)(float, int), std::int64_t (*Vertices)(std::int64_t)>
int sphere(QdScriptReader& r)
{
    float radius = 0;
    std::int32_t level = 0;
    if (!_qdReadScriptReal(r.in, &radius) || !_qdReadScriptInt(r.in, &level))
        return argumentMissing();
    // The vertex count grows with the square of the level, so the level is limited before the
    // count is worked out.
    if (level > QD_SCRIPT_MAX_SPHERE_LEVEL)
        return _qdSetError(QD_ERR_OUT_OF_RANGE), kFailed;
    return result(spend(r, Vertices(level)) && Call(radius, level));
}

// The shape read becomes the part itself (destroyed when it cannot be
// appended): no copy of it is made.
template <bool GeometryOnly>
int include(QdScriptReader& r)
{
    char name[kQdIncludeNameChars + 1];
    if (!readName(r.in, name, sizeof name))
        return argumentMissing();
    // Tested before the file is read, as without an open block the shape would have nowhere to go.
    if (!r.context->clumpContext)
        return _qdSetError(QD_ERR_NO_CLUMP_BUILT), kFailed;
    // This runs the interpreter again in a parse context of its own. As it is not the outermost
    // read, the budget and the recorded error line carry on through it.
    QdClump* clump = QdReadShape(name);
    if (!clump)
        return kFailed;
    return _qdIncludeClumpPart(clump, GeometryOnly) ? checkAppendedPart(r) : kFailed;
}

template <int(QDAPI* Call)(const char*)>
int prototype(QdScriptReader& r)
{
    char name[kQdPrototypeNameChars + 1];
    if (!readName(r.in, name, sizeof name))
        return argumentMissing();
    if (!Call(name))
        return kFailed;
    // An instance brings in vertices without any vertex command, so they are charged after the
    // fact: a prototype of 500 vertices instanced ten times costs 500 when built and 5000 more for
    // the instances.
    return checkAppendedPart(r);
}

int protoBegin(QdScriptReader& r)
{
    char name[kQdPrototypeNameChars + 1];
    if (!readName(r.in, name, sizeof name))
        return argumentMissing();
    // Prototypes share the nesting limit of clumpbegin, and it is likewise tested before anything
    // is opened.
    if (openBlocks() >= QD_SCRIPT_MAX_OPEN_BLOCKS)
        return _qdSetError(QD_ERR_SCRIPT_TOO_DEEP), kFailed;
    return result(QdProtoBegin(name) != 0);
}

template <int(QDAPI* Call)(int)>
int integer(QdScriptReader& r)
{
    std::int32_t value = 0;
    if (!_qdReadScriptInt(r.in, &value))
        return argumentMissing();
    // The value is passed on at full width, unlike the tag option of a polygon, which is cut to 16
    // bits.
    return result(Call(value) != 0);
}

// Word lists of hints and modes.
template <bool (*Parse)(QdScriptSource&, int*), int(QDAPI* Call)(int)>
int wordList(QdScriptReader& r)
{
    int bits = 0;
    // No error is set here, so the parser has to leave its own pending when it fails.
    if (!Parse(r.in, &bits))
        return kFailed;
    return result(Call(bits) != 0);
}

// One setting word of a table, handed to its setter.
struct Setting {
    const QdScriptWords* table;
    int error;
};

// The setting is a template argument rather than a parameter, so that each table row is still a
// plain function pointer of the common handler type.
template <const Setting& S, int(QDAPI* Call)(int)>
int settingWord(QdScriptReader& r)
{
    int value = 0;
    if (!_qdParseSettingWord(r.in, *S.table, S.error, &value))
        return kFailed;
    return result(Call(value) != 0);
}

constexpr Setting kTrace{&kQdOnOffWords, QD_ERR_SCRIPT_TRACE_WORD};
constexpr Setting kAlignment{&kQdAxisAlignmentWords, QD_ERR_SCRIPT_ALIGNMENT_WORD};
constexpr Setting kGeometry{&kQdGeometrySamplingWords, QD_ERR_SCRIPT_GEOMETRY_SAMPLING};
constexpr Setting kLight{&kQdLightSamplingWords, QD_ERR_SCRIPT_LIGHT_SAMPLING};
constexpr Setting kDithering{&kQdDitheringWords, QD_ERR_SCRIPT_DITHERING_WORD};
// Accepts the same words as kTrace; only the error for a wrong word differs.
constexpr Setting kOnOff{&kQdOnOffWords, QD_ERR_SCRIPT_ON_OFF_WORD};

int color(QdScriptReader& r)
{
    float c[3];
    if (!readReals(r.in, c))
        return argumentMissing();
    return result(QdSetSurfaceColor(c[0], c[1], c[2]) != 0);
}

// One reflectance for all three components, or three; a device that asks
// for it gets the three averaged.
template <int(QDAPI* One)(float), int(QDAPI* Three)(float, float, float)>
int reflectance(QdScriptReader& r)
{
    float c[3];
    if (!_qdReadScriptReal(r.in, &c[0]))
        return argumentMissing();
    char token[kQdNumberChars + 1];
    // The second token decides the form: when the line ends or a comment starts, the single value
    // stands for all components. Once a second token is there, a third is required, so "0.2 0.4"
    // is an error.
    if (_qdReadScriptToken(r.in, token) != QD_TOKEN_WORD || _qdIsScriptComment(token))
        return result(One(c[0]) != 0);
    if (!_qdConvertScriptReal(token, &c[1]) || !_qdReadScriptReal(r.in, &c[2]))
        return argumentMissing();
    // The flag was taken from the device when this read began. For example, 0.2 0.4 0.9 becomes
    // 0.5 for each component.
    if (r.context->averageReflectances)
        c[0] = c[1] = c[2] = (c[0] + c[1] + c[2]) * 0.33333334f;
    return result(Three(c[0], c[1], c[2]) != 0);
}

int surface(QdScriptReader& r)
{
    char word[kQdFreeWordChars + 1];
    // Unlike the token reader, this one skips newlines and comments, so the first word may stand
    // on a later line than the keyword.
    if (!_qdReadScriptWord(r.in, word))
        return argumentMissing();
    // The word is not lowered first, so the case must match exactly. The current surface is left
    // as it is.
    if (std::strcmp(word, "Intrinsic") == 0)
        return kContinue;
    float values[3];
    // The first value is already in the word buffer and is converted from there; only the other
    // two are read from the line.
    if (!_qdConvertScriptReal(word, &values[0]) || !_qdReadScriptReal(r.in, &values[1]) ||
        !_qdReadScriptReal(r.in, &values[2]))
        return argumentMissing();
    return result(QdSetSurface(values[0], values[1], values[2]) != 0);
}

int texture(QdScriptReader& r)
{
    char name[kQdTextureNameChars + 1];
    const TextureName kind = readTextureName(r.in, name, sizeof name);
    if (kind == TextureName::missing)
        return argumentMissing();
    // Returns before the options are looked at, so a mask after a bare null is ignored.
    if (kind == TextureName::none)
        return result(QdSetSurfaceTexture(nullptr) != 0);
    char mask[kQdTextureNameChars + 1];
    bool masked = false;
    char word[kQdOptionWordChars + 1];
    // The mask may be given more than once; each one overwrites the buffer and the last is used.
    while (readOption(r.in, word)) {
        if (std::strcmp(word, "mask") != 0)
            return _qdSetError(QD_ERR_SCRIPT_KEYWORD), kFailed;
        if (readTextureName(r.in, mask, sizeof mask) == TextureName::missing)
            return argumentMissing();
        masked = true;
    }
    return result((masked ? QdSetSurfaceTextureExt(name, mask) : QdSetSurfaceTexture(name)) != 0);
}

template <int(QDAPI* Call)(float)>
int real(QdScriptReader& r)
{
    float value = 0;
    if (!_qdReadScriptReal(r.in, &value))
        return argumentMissing();
    return result(Call(value) != 0);
}

template <int(QDAPI* Call)(float, float, float)>
int triple(QdScriptReader& r)
{
    float v[3];
    if (!readReals(r.in, v))
        return argumentMissing();
    return result(Call(v[0], v[1], v[2]) != 0);
}

template <int(QDAPI* Call)(float, float, float, float)>
int rotation(QdScriptReader& r)
{
    float v[4];
    if (!readReals(r.in, v))
        return argumentMissing();
    return result(Call(v[0], v[1], v[2], v[3]) != 0);
}

// Sixteen reals in the matrix's storage order.
template <int(QDAPI* Call)(const QdMatrix*)>
int matrix(QdScriptReader& r)
{
    float elements[16];
    if (!readReals(r.in, elements))
        return argumentMissing();
    QdMatrix m;
    QdSetMatrixElements(&m, elements);
    return result(Call(&m) != 0);
}

// Keywords must be lower case here, because the interpreter lowers what it reads and the
// comparison is exact. The first matching row wins. Several spellings share a handler, so a change
// to vertex also affects vertexext.
constexpr QdScriptCommand kCommands[] = {
    {"modelbegin", plain<QdModelBegin>},
    {"clumpbegin", clumpBegin},
    {"protobegin", protoBegin},
    {"vertex", vertex},
    {"vertexext", vertex},
    {"triangle", fixedPolygon<3>},
    {"triangleext", fixedPolygon<3>},
    {"quad", fixedPolygon<4>},
    {"quadext", fixedPolygon<4>},
    {"polygon", countedPolygon},
    {"polygonext", countedPolygon},
    {"block", block},
    {"include", include<false>},
    {"includegeometry", include<true>},
    {"protoinstance", prototype<QdProtoInstance>},
    {"protoinstancegeometry", prototype<QdProtoInstanceGeometry>},
    {"cylinder", cylinder},
    {"cone", ring<QdCone>},
    {"disc", ring<QdDisc>},
    {"sphere", sphere<QdSphere, sphereVertices>},
    {"hemisphere", sphere<QdHemisphere, hemisphereVertices>},
    {"tag", integer<QdSetTag>},
    {"trace", settingWord<kTrace, QdSetDebugScriptState>},
    {"hints", wordList<_qdParseHints, QdSetHints>},
    {"addhint", wordList<_qdParseHints, QdAddHint>},
    {"removehint", wordList<_qdParseHints, QdRemoveHint>},
    {"axisalignment", settingWord<kAlignment, QdSetAxisAlignment>},
    {"materialbegin", materialStack<QdPushCurrentMaterial>},
    {"color", color},
    {"ambient", reflectance<QdSetSurfaceAmbient, QdSetSurfaceAmbientRGB>},
    {"diffuse", reflectance<QdSetSurfaceDiffuse, QdSetSurfaceDiffuseRGB>},
    {"specular", reflectance<QdSetSurfaceSpecular, QdSetSurfaceSpecularRGB>},
    {"surface", surface},
    {"geometrysampling", settingWord<kGeometry, QdSetSurfaceGeometrySampling>},
    {"lightsampling", settingWord<kLight, QdSetSurfaceLightSampling>},
    {"texture", texture},
    {"textureext", texture},
    {"texturemode", wordList<_qdParseTextureModes, QdSetSurfaceTextureModes>},
    {"texturemodes", wordList<_qdParseTextureModes, QdSetSurfaceTextureModes>},
    {"addtexturemode", wordList<_qdParseTextureModes, QdAddTextureModeToSurface>},
    {"removetexturemode", wordList<_qdParseTextureModes, QdRemoveTextureModeFromSurface>},
    {"materialmode", wordList<_qdParseMaterialModes, QdSetSurfaceMaterialModes>},
    {"materialmodes", wordList<_qdParseMaterialModes, QdSetSurfaceMaterialModes>},
    {"addmaterialmode", wordList<_qdParseMaterialModes, QdAddMaterialModeToSurface>},
    {"removematerialmode", wordList<_qdParseMaterialModes, QdRemoveMaterialModeFromSurface>},
    {"opacity", real<QdSetSurfaceOpacity>},
    {"texturedithering", settingWord<kDithering, QdSetTextureDithering>},
    {"texturegammacorrection", settingWord<kOnOff, QdSetTextureGammaCorrection>},
    {"texturemipmapstate", settingWord<kOnOff, QdSetTextureMipmapState>},
    {"materialend", materialStack<QdPopCurrentMaterial>},
    {"transformbegin", plain<QdTransformBegin>},
    {"translate", triple<QdTranslateCTM>},
    {"scale", triple<QdScaleCTM>},
    {"rotate", rotation<QdRotateCTM>},
    {"identity", plain<QdIdentityCTM>},
    {"transform", matrix<QdTransformCTM>},
    {"transformend", plain<QdTransformEnd>},
    {"jointtransformbegin", plain<QdJointTransformBegin>},
    {"rotatejoint", rotation<QdRotateJointTM>},
    {"identityjoint", plain<QdIdentityJointTM>},
    {"transformjoint", matrix<QdTransformJointTM>},
    {"jointtransformend", plain<QdJointTransformEnd>},
    {"protoend", plain<QdProtoEnd>},
    {"clumpend", clumpEnd},
    {"modelend", modelEnd},
};
// Catches a row lost or added by accident; a deliberate change to the table must change this
// number too.
static_assert(std::size(kCommands) == 65);

}  // namespace

// A view of the table above, not a copy.
const std::span<const QdScriptCommand> kQdScriptCommands{kCommands};

// A linear search by exact comparison. The null for an unknown keyword makes the interpreter set
// the keyword error and end the read.
QdScriptHandler _qdFindScriptCommand(const char* keyword)
{
    for (const QdScriptCommand& c : kCommands)
        if (std::strcmp(c.keyword, keyword) == 0)
            return c.handler;
    return nullptr;
}
