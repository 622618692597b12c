// The shape-script writer. Materials go out as differences: each clump block
// opens with a full description of the current material in force (which is
// what the reader's block starts from), then before each polygon only the
// lines whose values changed since the polygon before it.
#include "shapescript/scriptwriter.h"

#include <cstdarg>
#include <cstring>

#include "base/errorstate.h"
#include "base/pointerarray.h"
#include "geometry/clump.h"
#include "geometry/hints.h"
#include "geometry/vertextable.h"
#include "materials/material.h"
#include "base/paths.h"
#include "textures/textures.h"
#include "qddevice.h"
#include "shapescript/scriptwords.h"

namespace {

constexpr int S = kQdScriptIndentStep;
// The buffer QdGetTextureName fills.
constexpr int kTextureNameBytes = 128;

// Lines into the stream; the first refused write is error 6 and ends it.
class ScriptWriter {
public:
    explicit ScriptWriter(std::FILE* file) : file_(file) {}

    bool ok() const { return ok_; }
    bool fail(int error) { return _qdSetError(error), ok_ = false; }

    // Formatted text at the current column.
    bool text(const char* format, ...)
    {
        std::va_list args;
        va_start(args, format);
        put(format, args);
        va_end(args);
        return ok_;
    }
    // `indent` blanks, then formatted text.
    bool line(int indent, const char* format, ...)
    {
        text("%*s", indent, "");
        std::va_list args;
        va_start(args, format);
        put(format, args);
        va_end(args);
        return ok_;
    }
    // " Word" for each word of the table whose bits are set.
    bool words(QdScriptWords table, int bits)
    {
        for (const QdScriptWord& w : table)
            if (bits & w.value)
                text(" %s", w.word);
        return ok_;
    }

private:
    void put(const char* format, std::va_list args)
    {
        if (ok_ && std::vfprintf(file_, format, args) < 0)
            fail(QD_ERR_SCRIPT_WRITE);
    }

    std::FILE* file_;
    bool ok_ = true;
};

// What the material lines describe, as read back through the getters.
struct Appearance {
    QdRGB colour, ambient, diffuse, specular;
    float opacity;
    int lightSampling;
    int geometrySampling;
    int textureModes;  // the caller's bits only
    int materialModes;
    QdTexture* texture;
};

Appearance appearanceOf(const QdMaterial* m)
{
    Appearance a{};
    QdGetMaterialColor(m, &a.colour);
    QdGetMaterialAmbientRGB(m, &a.ambient);
    QdGetMaterialDiffuseRGB(m, &a.diffuse);
    QdGetMaterialSpecularRGB(m, &a.specular);
    a.opacity = QdGetMaterialOpacity(m);
    a.lightSampling = QdGetMaterialLightSampling(m);
    a.geometrySampling = QdGetMaterialGeometrySampling(m);
    a.textureModes = QdGetMaterialTextureModes(m) & QD_TEXTURE_MODE_BITS;
    a.materialModes = QdGetMaterialModes(m) & QD_MATERIAL_MODE_BITS;
    a.texture = QdGetMaterialTexture(m);
    return a;
}

bool sameRGB(const QdRGB& a, const QdRGB& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// A name the reader takes back as one token: quoted when it holds what ends
// or escapes a word, or when a bare word would read as a comment, a missing
// name or the removal of the texture.
bool needsQuotes(const char* name)
{
    return name[0] == '\0' || name[0] == '#' || std::strpbrk(name, " \t\v\f\"\\") != nullptr ||
           _qdNamesEqual(name, "null");
}

// A line break ends a token, quoted or not, escaped or not: no script line
// holds such a name.
bool writable(const char* name) { return std::strpbrk(name, "\n\r") == nullptr; }

bool writeTextureLine(ScriptWriter& w, int indent, const QdTexture* texture)
{
    if (!texture)
        return w.line(indent, "Texture NULL\n");
    char name[kTextureNameBytes];
    // A texture without a name it can be found by again is left out.
    if (!QdGetTextureName(texture, name, sizeof name))
        return w.ok();
    if (!writable(name))
        return w.fail(QD_ERR_SCRIPT_WRITE);
    if (!needsQuotes(name))
        return w.line(indent, "Texture %s\n", name);
    w.line(indent, "Texture \"");
    for (const char* c = name; *c; ++c)
        w.text((*c == '"' || *c == '\\') ? "\\%c" : "%c", *c);
    return w.text("\"\n");
}

bool writeSampling(ScriptWriter& w, int indent, const char* keyword, QdScriptWords table, int value, int error)
{
    const char* word = _qdScriptWordOf(table, value);
    if (!word)
        return w.fail(error);
    return w.line(indent, "%s %s\n", keyword, word);
}

bool writeRGB(ScriptWriter& w, int indent, const char* keyword, const QdRGB& c)
{
    return w.line(indent, "%s %f %f %f\n", keyword, c.r, c.g, c.b);
}

// Full: "TextureModes Lit ..." or "TextureModes NULL". A change: the words
// that went away, then those that came.
bool writeModes(ScriptWriter& w, int indent, QdScriptWords table, const char* const keywords[3], int bits,
                const int* before)
{
    if (!before) {
        w.line(indent, "%s", keywords[0]);
        if (bits == 0)
            w.text(" NULL");
        else
            w.words(table, bits);
        return w.text("\n");
    }
    if (const int gone = *before & ~bits) {
        w.line(indent, "%s", keywords[1]);
        w.words(table, gone);
        w.text("\n");
    }
    if (const int came = bits & ~*before) {
        w.line(indent, "%s", keywords[2]);
        w.words(table, came);
        w.text("\n");
    }
    return w.ok();
}

constexpr const char* kTextureModeKeywords[3] = {"TextureModes", "RemoveTextureMode", "AddTextureMode"};
constexpr const char* kMaterialModeKeywords[3] = {"MaterialModes", "RemoveMaterialMode", "AddMaterialMode"};

// The lines that turn `tracked` into `m` (all of them when tracked is NULL);
// tracked then describes m.
bool writeMaterialChanges(ScriptWriter& w, int indent, const Appearance& m, Appearance* tracked)
{
    const bool full = tracked == nullptr;
    if (full || !sameRGB(m.colour, tracked->colour))
        writeRGB(w, indent, "Color", m.colour);
    if (full || !sameRGB(m.ambient, tracked->ambient))
        writeRGB(w, indent, "Ambient", m.ambient);
    if (full || !sameRGB(m.diffuse, tracked->diffuse))
        writeRGB(w, indent, "Diffuse", m.diffuse);
    if (full || !sameRGB(m.specular, tracked->specular))
        writeRGB(w, indent, "Specular", m.specular);
    if (full || m.opacity != tracked->opacity)
        w.line(indent, "Opacity %f\n", m.opacity);
    if (full || m.lightSampling != tracked->lightSampling)
        writeSampling(w, indent, "LightSampling", kQdLightSamplingWords, m.lightSampling, QD_ERR_BAD_LIGHT_SAMPLING);
    if (full || m.geometrySampling != tracked->geometrySampling)
        writeSampling(w, indent, "GeometrySampling", kQdGeometrySamplingWords, m.geometrySampling,
                      QD_ERR_BAD_GEOMETRY_SAMPLING);
    if (w.ok())
        writeModes(w, indent, kQdTextureModeWords, kTextureModeKeywords, m.textureModes,
                   full ? nullptr : &tracked->textureModes);
    if (w.ok())
        writeModes(w, indent, kQdMaterialModeWords, kMaterialModeKeywords, m.materialModes,
                   full ? nullptr : &tracked->materialModes);
    if (full || m.texture != tracked->texture)
        writeTextureLine(w, indent, m.texture);
    if (tracked)
        *tracked = m;
    return w.ok();
}

bool writeMatrix(ScriptWriter& w, int indent, const QdMatrix& m, const char* identity, const char* keyword)
{
    if (m.isIdentity)
        return w.line(indent, "%s\n", identity);
    w.line(indent, "%s", keyword);
    for (const auto& row : m.m)
        for (const float e : row)
            w.text(" %f", e);
    return w.text("\n\n");
}

bool writeAttributes(ScriptWriter& w, int indent, const QdClump* c)
{
    if (c->tag != 0)
        w.line(indent, "Tag %d\n", c->tag);
    const int defaults = static_cast<int>(_qdGetDefaultClumpHints()) & QD_HINT_BITS;
    const int hints = static_cast<int>(c->hints) & QD_HINT_BITS;
    if (const int removed = defaults & ~hints) {
        w.line(indent, "RemoveHint");
        w.words(kQdHintWords, removed);
        w.text("\n");
    }
    if (const int added = hints & ~defaults) {
        w.line(indent, "AddHint");
        w.words(kQdHintWords, added);
        w.text("\n");
    }
    if (c->axisAlignment != QD_AXIS_NONE && c->axisAlignment != 0)
        if (const char* word = _qdScriptWordOf(kQdAxisAlignmentWords, c->axisAlignment))
            w.line(indent, "AxisAlignment %s\n", word);
    return w.ok();
}

bool writeVertices(ScriptWriter& w, int indent, QdClump* c)
{
    QdVertexTable* table = c->vertexTable;
    const int count = table ? _qdVertexCount(table) : 0;
    for (int i = 1; i <= count && w.ok(); ++i) {
        const QdVertexRecord& v = *_qdGetVertexByIndex(table, i);
        const bool normal = (v.flags & QD_VERTEX_NORMAL_SET) != 0;
        const bool uv = (v.flags & QD_VERTEX_UV_SET) != 0;
        w.line(indent, normal || uv ? "VertexExt % f % f % f" : "Vertex % f % f % f", v.position.x, v.position.y,
               v.position.z);
        if (normal)
            w.text(" Normal %f %f %f", v.normal.x, v.normal.y, v.normal.z);
        if (uv) {
            char u[kQdUVTextBytes], t[kQdUVTextBytes];
            _qdFormatStoredUV(v.u, u);
            _qdFormatStoredUV(v.v, t);
            w.text(" UV %s %s", u, t);
        }
        w.text("\n");
    }
    return w.ok();
}

bool writePolygonLine(ScriptWriter& w, int indent, const QdVertexTable* table, const QdPolygonRecord* p)
{
    const int n = p->sideCount;
    if (n < 3)
        return w.fail(QD_ERR_SCRIPT_FEW_SIDES);
    const bool tagged = p->tag != 0;
    if (n == 3)
        w.line(indent, tagged ? "TriangleExt" : "Triangle");
    else if (n == 4)
        w.line(indent, tagged ? "QuadExt" : "Quad");
    else
        w.line(indent, tagged ? "PolygonExt %d" : "Polygon %d", n);
    for (int i = 0; i < n; ++i)
        w.text(" %d", _qdGetVertexIndex(table, p->vertices[i]));
    if (tagged)
        w.text(" Tag %d", p->tag);
    return w.text("\n");
}

bool writePolygons(ScriptWriter& w, int indent, const QdClump* c, Appearance& tracked)
{
    if (c->parentCount == 0)
        return w.ok();
    QdPointerArray* polygons = _qdSnapshotClumpPolygons(c);
    if (!polygons)
        return w.fail(QD_ERR_POLYGON_COUNT);
    for (int i = 0; i < polygons->count && w.ok(); ++i) {
        const auto* p = static_cast<const QdPolygonRecord*>(polygons->entries[i]);
        if (writeMaterialChanges(w, indent, appearanceOf(p->material), &tracked))
            writePolygonLine(w, indent, c->vertexTable, p);
    }
    _qdDestroyPointerArray(polygons);
    return w.ok();
}

bool writeClump(ScriptWriter& w, int indent, QdClump* c, const Appearance& inForce)
{
    w.line(indent, "TransformBegin\n");
    writeMatrix(w, indent + S, c->modelling, "Identity", "Transform");
    w.line(indent + S, "JointTransformBegin\n");
    writeMatrix(w, indent + 2 * S, c->joint, "IdentityJoint", "TransformJoint");
    w.line(indent + 2 * S, "ClumpBegin\n");
    const int body = indent + 3 * S;
    Appearance tracked = inForce;
    if (writeMaterialChanges(w, body, tracked, nullptr))
        w.text("\n");
    if (writeAttributes(w, body, c))
        w.text("\n");
    if (writeVertices(w, body, c))
        w.text("\n");
    writePolygons(w, body, c, tracked);
    for (QdClump* child = c->firstChild; child && w.ok(); child = child->nextSibling)
        writeClump(w, body, child, inForce);
    w.line(indent + 2 * S, "ClumpEnd\n");
    // The writer's layout closes the joint block at the depth of ClumpEnd.
    w.line(indent + 2 * S, "JointTransformEnd\n");
    return w.line(indent, "TransformEnd\n");
}

}  // namespace

QdClump* _qdWriteShapeScript(QdClump* clump, std::FILE* file)
{
    ScriptWriter w(file);
    const QdMaterial* current = QdCurrentMaterial();
    if (!current)
        return _qdSetError(QD_ERR_NOT_INITIALISED), nullptr;
    // What a reader would refuse is not written: a clump block per level
    // must fit the blocks a read keeps open, which also bounds the
    // recursion below and the indentation.
    if (_qdClumpHierarchyDepth(clump) > QD_SCRIPT_MAX_OPEN_BLOCKS)
        return _qdSetError(QD_ERR_SCRIPT_TOO_DEEP), nullptr;
    w.text("ModelBegin\n");
    writeClump(w, S, clump, appearanceOf(current));
    w.text("ModelEnd\n");
    return w.ok() ? clump : nullptr;
}

extern "C" int QDAPI QdWriteShape(const char* name, QdClump* clump)
{
    if (!_qdCheckArgument(name) || !_qdCheckArgument(clump))
        return 0;
    std::FILE* file = QdFopen(name, "w");
    if (!file)
        return _qdSetError(QD_ERR_OPEN), 0;
    const bool written = _qdWriteShapeScript(clump, file) != nullptr;
    // The stream is closed whatever the writer did; a partial file stays.
    const bool closed = QdFclose(file) == 0;
    if (!written)
        return 0;
    if (!closed)
        return _qdSetError(QD_ERR_CLOSE), 0;
    return 1;
}
