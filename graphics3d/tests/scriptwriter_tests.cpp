// The shape-script writer natively: the layout of a written clump block,
// vertex and polygon lines, materials written as differences, and failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "nativedevice.h"
#include "qddevice.h"
#include "clumpchain.h"
#include "lasterror.h"
#include "qdlib.h"
#include "geometry/clump.h"
#include "geometry/vertextable.h"
#include "shapescript/scriptinterpreter.h"
#include "shapescript/scriptsource.h"
#include "shapescript/scriptwriter.h"

namespace {

// Gives each test an initialised library and an open recording device, and turns a clump into its
// script text for comparison.
class Writer : public testing::Test {
protected:
    void SetUp() override
    {
        // Registration comes before the open below, which asks for the recorder by its driver
        // name.
        qddl::registerNativeRecorder();
        QdGetError();
        ASSERT_EQ(QdInitialize(nullptr), 1);
        device = QdOpenDisplayDevice("QDDLRecord", "depth=32;texture=64,64");
        ASSERT_NE(device, nullptr);
    }
    // Undoes SetUp in reverse, the device before the library, and then drops any pending error so
    // that it does not reach the next test.
    void TearDown() override
    {
        QdCloseDisplayDevice(device);
        QdRelease();
        QdGetError();
    }
    // The script of the clump, or "" when the write failed.
    static std::string write(QdClump* clump)
    {
        std::FILE* f = std::tmpfile();
        // The writer reports success by returning the clump it was given.
        const bool ok = _qdWriteShapeScript(clump, f) == clump;
        std::string text;
        // The stream has just been written, and C requires a repositioning call before the same
        // stream is read. The rewind also puts the reading at the first line.
        std::rewind(f);
        for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f))
            text += static_cast<char>(c);
        std::fclose(f);
        return ok ? text : "";
    }
    // A clump with the given vertices and triangles over them.
    static QdClump* triangles(std::initializer_list<QdVector> vertices, int count)
    {
        QdClump* c = QdCreateClump(0, 0);
        for (const QdVector& v : vertices)
            QdAddVertexToClump(c, v.x, v.y, v.z);
        for (int i = 0; i < count; ++i) {
            // Vertex numbers start at 1. Triangle i joins vertices 1, 2 and 3 + i, so count
            // triangles need count + 2 vertices.
            int indices[] = {1, 2, 3 + i};
            QdAddPolygonToClump(c, 3, indices);
        }
        return c;
    }
    QdDevice* device = nullptr;
};

// The full description of the library's default material at `indent`.
std::string defaultMaterial(int indent)
{
    const std::string pad(static_cast<std::size_t>(indent), ' ');
    std::string s;
    // The order is part of the expectation, since the tests look for these lines as one unbroken
    // string.
    for (const char* line : {"Color 0.000000 0.000000 0.000000", "Ambient 0.000000 0.000000 0.000000",
                             "Diffuse 0.000000 0.000000 0.000000", "Specular 0.000000 0.000000 0.000000",
                             "Opacity 1.000000", "LightSampling Facet", "GeometrySampling Solid", "TextureModes Lit",
                             "MaterialModes NULL", "Texture NULL"})
        s += pad + line + "\n";
    return s;
}

TEST_F(Writer, ABareClumpWritesTheWholeBlockLayout)
{
    QdClump* c = QdCreateClump(0, 0);
    // The three blank lines close the material, attribute and vertex sections, and they stay when
    // a section has nothing to write. JointTransformEnd stands in the column of ClumpEnd, two to
    // the right of its own JointTransformBegin. The comparison is exact, so any change of spacing
    // shows here.
    const std::string expected = "ModelBegin\n"
                                 "  TransformBegin\n"
                                 "    Identity\n"
                                 "    JointTransformBegin\n"
                                 "      IdentityJoint\n"
                                 "      ClumpBegin\n" +
                                 defaultMaterial(8) +
                                 "\n\n\n"
                                 "      ClumpEnd\n"
                                 "      JointTransformEnd\n"
                                 "  TransformEnd\n"
                                 "ModelEnd\n";
    EXPECT_EQ(write(c), expected);
    EXPECT_EQ(QdGetError(), 0);
    QdDestroyClump(c);
}

TEST_F(Writer, VerticesPolygonsAndAttributes)
{
    QdClump* c = triangles({{1, -2, 0.5f}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {2, 2, 2}}, 0);
    // Three, four and five corners bring out the Triangle, Quad and Polygon lines; only the last
    // gives its corner count. The quad gets no tag, so its line stays without the Ext form.
    int triangle[] = {1, 2, 3};
    QdSetPolygonTag(QdAddPolygonToClump(c, 3, triangle), 7);
    int quad[] = {1, 2, 4, 3};
    QdAddPolygonToClump(c, 4, quad);
    int five[] = {1, 2, 5, 4, 3};
    QdSetPolygonTag(QdAddPolygonToClump(c, 5, five), -3);
    // Vertex 2 gets a normal, 3 a texture coordinate, 4 both, and 1 and 5 neither, which covers
    // each form of the vertex line.
    const QdVector up{0, 1, 0};
    ASSERT_NE(QdSetClumpVertexNormal(c, 2, &up), nullptr);
    ASSERT_NE(QdSetClumpVertexUV(c, 3, 0.25f, 2.0f), nullptr);
    ASSERT_NE(QdSetClumpVertexNormal(c, 4, &up), nullptr);
    ASSERT_NE(QdSetClumpVertexUV(c, 4, 1.0f, 0.5f), nullptr);
    QdSetClumpTag(c, 12);
    // Hints are written as changes from a new clump's hints. Setting Editable alone takes HS away,
    // hence one RemoveHint line and one AddHint line.
    QdSetClumpHints(c, QD_HINT_EDITABLE);
    QdSetClumpAxisAlignment(c, QD_AXIS_Z_ORIENT_X);
    const std::string text = write(c);
    const std::string body = "        ";
    const std::string attributes = body + "Tag 12\n" + body + "RemoveHint HS\n" + body +
                                   "AddHint Editable\n" + body + "AxisAlignment ZOrientX\n\n";
    // Positions keep a column for the sign, so 1 is written with an extra space where -2 has its
    // minus. Normals and texture coordinates have single spaces.
    const std::string vertices = body + "Vertex  1.000000 -2.000000  0.500000\n" + body +
                                 "VertexExt  0.000000  1.000000  0.000000 Normal 0.000000 1.000000 0.000000\n" + body +
                                 "VertexExt  0.000000  0.000000  1.000000 UV 0.250000 2.000000\n" + body +
                                 "VertexExt  1.000000  1.000000  1.000000 Normal 0.000000 1.000000 0.000000 UV "
                                 "1.000000 0.500000\n" +
                                 body + "Vertex  2.000000  2.000000  2.000000\n\n";
    const std::string polygons =
        body + "TriangleExt 1 2 3 Tag 7\n" + body + "Quad 1 2 4 3\n" + body + "PolygonExt 5 1 2 5 4 3 Tag -3\n";
    // The sections are joined into one search string, so their order and the blank lines between
    // them are checked as well as their content.
    EXPECT_NE(text.find(defaultMaterial(8) + "\n" + attributes + vertices + polygons + "      ClumpEnd\n"),
              std::string::npos)
        << text;
    QdDestroyClump(c);
}

TEST_F(Writer, MaterialsAreWrittenAsDifferences)
{
    QdClump* c = QdCreateClump(0, 0);
    for (const QdVector& v : {QdVector{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 1, 1}})
        QdAddVertexToClump(c, v.x, v.y, v.z);
    QdMaterial* half = QdCreateMaterial();
    QdSetMaterialOpacity(half, 0.5f);
    // A copy of half keeps its opacity of 0.5, so the step from half to shiny must not write an
    // Opacity line again.
    QdMaterial* shiny = QdDuplicateMaterial(half);
    QdSetMaterialSpecularRGB(shiny, 0.25f, 0.5f, 1.0f);
    // These modes replace the default Lit instead of adding to it, which is why both a
    // RemoveTextureMode and an AddTextureMode line are expected.
    QdSetMaterialTextureModes(shiny, 0x04 | 0x10);
    QdSetMaterialModes(shiny, 0x80);
    QdSetMaterialLightSampling(shiny, 2);
    // Polygons 0 and 1 share the default material; 2 differs in opacity only; 3 in more.
    QdMaterial* materials[] = {nullptr, nullptr, half, shiny};
    for (int i = 0; i < 4; ++i) {
        int indices[] = {1, 2, 3 + i};
        QdPolygonRecord* p = QdAddPolygonToClump(c, 3, indices);
        // Polygon 0 gets tag 0 and is still written as a plain Triangle; the nonzero tags of the
        // others call for TriangleExt.
        QdSetPolygonTag(p, i);
        if (materials[i])
            QdSetPolygonMaterial(p, materials[i]);
    }
    const std::string text = write(c);
    const std::string body = "        ";
    // Each polygon's material is compared with the one before it, not with the default. Polygons 0
    // and 1 add no material lines, polygon 2 adds only Opacity, and polygon 3 only what separates
    // shiny from half.
    const std::string polygons = body + "Triangle 1 2 3\n" + body + "TriangleExt 1 2 4 Tag 1\n" + body +
                                 "Opacity 0.500000\n" + body + "TriangleExt 1 2 5 Tag 2\n" + body +
                                 "Specular 0.250000 0.500000 1.000000\n" + body + "LightSampling Vertex\n" + body +
                                 "RemoveTextureMode Lit\n" + body + "AddTextureMode Filter Trilinear\n" + body +
                                 "AddMaterialMode Double\n" + body + "TriangleExt 1 2 6 Tag 3\n";
    // The leading blank line shows that no material line comes before the first polygon: the
    // clump's opening description already covers it.
    EXPECT_NE(text.find("\n\n" + polygons + "      ClumpEnd\n"), std::string::npos) << text;
    QdDestroyClump(c);
    QdDestroyMaterial(half);
    QdDestroyMaterial(shiny);
}

TEST_F(Writer, TextureNamesReadBackAsOneToken)
{
    QdClump* c = QdCreateClump(0, 0);
    // The points lie on a parabola, where no three are in one line, so each triangle over them has
    // an area.
    for (int i = 0; i < 5; ++i)
        QdAddVertexToClump(c, static_cast<float>(i), static_cast<float>(i * i), 1);
    // The null entry stands for a texture that is put in no dictionary.
    const char* names[] = {"brick", "old \"brick\" wall", nullptr};
    QdMaterial* materials[3];
    for (int i = 0; i < 3; ++i) {
        QdTexture* t = QdCreateTexture(QdCreateRaster(64, 64));
        ASSERT_NE(t, nullptr);
        if (names[i]) {
            ASSERT_EQ(QdAddTextureToDict(names[i], t), t);
        }
        materials[i] = QdCreateMaterial();
        QdSetMaterialTexture(materials[i], t);
        int indices[] = {1, 2, 3 + i};
        QdSetPolygonMaterial(QdAddPolygonToClump(c, 3, indices), materials[i]);
    }
    const std::string text = write(c);
    const std::string body(8, ' ');
    // A name with spaces is written in quotes, with a backslash before each quote inside it, which
    // the tokenizer drops again on reading. "Triangle 1 2 5" directly after "Triangle 1 2 4" shows
    // that the unnamed texture added no line.
    EXPECT_NE(text.find(body + "Texture brick\n" + body + "Triangle 1 2 3\n" + body +
                        "Texture \"old \\\"brick\\\" wall\"\n" + body + "Triangle 1 2 4\n" + body +
                        "Triangle 1 2 5\n"),
              std::string::npos)
        << text;
    // The texture of no dictionary has no name to be found by: its line is left out.
    EXPECT_EQ(QdGetError(), 0);
    QdDestroyClump(c);
    for (QdMaterial* m : materials)
        QdDestroyMaterial(m);
}

// A name no token can hold (a line break ends a quoted one too) fails the
// write with error 6 rather than write a script that does not read back.
TEST_F(Writer, TextureNamesThatCannotReadBackFailTheWrite)
{
    for (const char* name : {"line\nfeed", "\n", "carriage\rreturn", "\r", "both\r\n"}) {
        // PrintToString shows line breaks as escapes, so a failure message tells which name it was
        // about.
        SCOPED_TRACE(testing::PrintToString(std::string(name)));
        QdClump* c = triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 1);
        QdTexture* t = QdCreateTexture(QdCreateRaster(64, 64));
        ASSERT_EQ(QdAddTextureToDict(name, t), t);
        QdMaterial* m = QdCreateMaterial();
        QdSetMaterialTexture(m, t);
        // The lambda captures nothing, since it is passed as a plain callback; the material
        // travels through the data pointer.
        QdForAllPolygonsInClumpPointer(
            c, [](QdPolygonRecord* p, void* material) { return QdSetPolygonMaterial(p, static_cast<QdMaterial*>(material)); },
            m);
        EXPECT_EQ(write(c), "");
        EXPECT_EQ(lastError(), QD_ERR_SCRIPT_WRITE);
        QdDestroyClump(c);
        QdDestroyMaterial(m);
        QdDestroyTexture(t);
    }
}

TEST_F(Writer, WrittenScriptsReadBackAsTheSameClump)
{
    // Stored coordinates: what the setter makes, and what the generators
    // and chunk data may leave (below 1/256, negative, above 32).
    struct Stored {
        std::int32_t u, v;
        std::int32_t readU, readV; // what reading the written script stores
    };
    // Coordinates are stored with 65536 as one, so 256 is 1/256 and this is 32 less 1/256, or
    // 2096896. Reading brings values into the range from 256 to kTop: 190 and -5000 become 256,
    // and kTop + 5000 becomes kTop. Values inside come back exactly, because six decimals are
    // finer than a step of 1/65536: 8346 is written as 0.127350, which times 65536 is about
    // 8346.01.
    constexpr std::int32_t kTop = 32 * 65536 - 256;
    const std::vector<Stored> stored = {
        {65280, 256, 65280, 256},         {190, -5000, 256, 256},      {70000, kTop + 5000, 70000, kTop},
        {kTop, 33024, kTop, 33024},       {8346, 218709, 8346, 218709}, {65535, 65791, 65535, 65791},
        {65536 + 17, 1, 65536 + 17, 256},
    };
    // Names that could be taken for something else when read: a leading '#' for a comment, NuLL
    // for the word for no texture, and a backslash for the mark that makes the next character
    // literal.
    const char* names[] = {"#hash", "", "NuLL", "back\\slash", "plain", "\\"};
    constexpr int kNames = sizeof names / sizeof names[0];
    QdClump* c = QdCreateClump(0, 0);
    // The last triangle uses vertex 3 + 5 = 8, so six names need eight vertices. That is also
    // enough for the seven stored pairs.
    for (int i = 0; i < kNames + 2; ++i)
        QdAddVertexToClump(c, static_cast<float>(i), static_cast<float>(i * i), 1);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        // The fields are set directly to get values outside the range too, so the flag that marks
        // the coordinates as set has to be added by hand.
        QdVertexRecord* v = _qdGetVertexByIndex(c->vertexTable, static_cast<int>(i) + 1);
        v->u = stored[i].u;
        v->v = stored[i].v;
        v->flags |= QD_VERTEX_UV_SET;
    }
    std::vector<QdTexture*> textures;
    std::vector<QdMaterial*> materials;
    for (int i = 0; i < kNames; ++i) {
        QdTexture* t = QdCreateTexture(QdCreateRaster(64, 64));
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(QdAddTextureToDict(names[i], t), t) << names[i];
        textures.push_back(t);
        materials.push_back(QdCreateMaterial());
        QdSetMaterialTexture(materials.back(), t);
        int indices[] = {1, 2, 3 + i};
        QdSetPolygonMaterial(QdAddPolygonToClump(c, 3, indices), materials.back());
    }
    const std::string text = write(c);
    ASSERT_FALSE(text.empty());
    QdMemoryScriptSource source(text.data(), text.size());
    QdClump* back = _qdRunShapeScript(source);
    ASSERT_NE(back, nullptr) << QdGetError() << "\n" << text;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const QdVertexRecord* v = _qdGetVertexByIndex(back->vertexTable, static_cast<int>(i) + 1);
        EXPECT_EQ(v->u, stored[i].readU) << "vertex " << i + 1;
        EXPECT_EQ(v->v, stored[i].readV) << "vertex " << i + 1;
    }
    int i = 0;
    // The callback has a single data pointer, so the running index and the expected textures are
    // passed together as a pair.
    std::pair<int*, std::vector<QdTexture*>*> walk(&i, &textures);
    QdForAllPolygonsInClumpPointer(
        back,
        [](QdPolygonRecord* p, void* data) {
            auto* state = static_cast<std::pair<int*, std::vector<QdTexture*>*>*>(data);
            const int n = (*state->first)++;
            // Comparing pointers works because the script holds names, which lead back to the
            // textures entered in the dictionary above. It also relies on the polygons coming back
            // in the order they were added.
            EXPECT_EQ(QdGetMaterialTexture(QdGetPolygonMaterial(p)), (*state->second)[static_cast<std::size_t>(n)])
                << "polygon " << n;
            return p;
        },
        &walk);
    // Shows that the walk reached each polygon. Without it, a clump read back with too few
    // polygons would pass.
    EXPECT_EQ(i, kNames);
    QdDestroyClump(back);
    QdDestroyClump(c);
    for (QdMaterial* m : materials)
        QdDestroyMaterial(m);
}

TEST_F(Writer, ChildrenNestThreeStepsDeeperWithTheirMatrices)
{
    QdClump* parent = QdCreateClump(0, 0);
    QdClump* child = QdCreateClump(0, 0);
    ASSERT_EQ(QdAddChildToClump(parent, child), parent);
    QdMatrix* m = QdCreateMatrix();
    QdRotateMatrix(m, 0, 0, 1, 90, QD_COMBINE_REPLACE);
    // Applied after the rotation, the translation stays 1, 2, 3 in the last row of the matrix.
    // Applied before it, it would be turned along to -2, 1, 3.
    QdTranslateMatrix(m, 1, 2, 3, QD_COMBINE_POSTCONCAT);
    QdTransformClump(child, m, QD_COMBINE_REPLACE);
    // The clump and its joint get the same matrix, so both the Transform and the TransformJoint
    // line can be checked against one string.
    QdTransformClumpJoint(child, m, QD_COMBINE_REPLACE);
    QdDestroyMatrix(m);
    const std::string text = write(parent);
    const std::string inner(8, ' ');
    const std::string matrix = " 0.000000 1.000000 0.000000 0.000000 -1.000000 0.000000 0.000000 0.000000 0.000000 "
                               "0.000000 1.000000 0.000000 1.000000 2.000000 3.000000 1.000000\n\n";
    // The child's block starts after the parent's vertex section, at the column of the parent's
    // contents. Its own contents are six columns further in, 8 + 6 = 14, and its material is
    // written in full again, not as a difference from the parent's.
    EXPECT_NE(text.find("\n\n" + inner + "TransformBegin\n" + inner + "  Transform" + matrix + inner +
                        "  JointTransformBegin\n" + inner + "    TransformJoint" + matrix + inner +
                        "    ClumpBegin\n" + defaultMaterial(14)),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(inner + "    ClumpEnd\n" + inner + "    JointTransformEnd\n" + inner +
                        "TransformEnd\n      ClumpEnd\n"),
              std::string::npos)
        << text;
    QdDestroyClump(parent);
}

// A chain as deep as a read keeps clump blocks open for is written and
// comes back whole; one level more is refused before a line is written,
// with the error the reader would give.
TEST_F(Writer, AChainAsDeepAsAReadTakesComesBackAndOneMoreIsRefused)
{
    for (const int levels : {QD_SCRIPT_MAX_OPEN_BLOCKS, QD_SCRIPT_MAX_OPEN_BLOCKS + 1}) {
        QdClump* tip = nullptr;
        QdClump* root = clumpChain(levels, &tip);
        // Marks the deepest clump, so the check after reading back can tell that the far end of
        // the chain survived.
        QdSetClumpTag(tip, 9);
        std::FILE* f = std::tmpfile();
        const bool written = _qdWriteShapeScript(root, f) == root;
        const int error = lastError();
        // The position is taken before the file is closed. At 0 it shows that the depth is checked
        // ahead of the first line, so a refused chain leaves no partial script.
        const long length = std::ftell(f);
        std::fclose(f);
        if (levels > QD_SCRIPT_MAX_OPEN_BLOCKS) {
            EXPECT_FALSE(written);
            EXPECT_EQ(error, QD_ERR_SCRIPT_TOO_DEEP);
            EXPECT_EQ(length, 0) << "nothing of it written";
        } else {
            ASSERT_TRUE(written) << error;
            const std::string text = write(root);
            QdMemoryScriptSource source(text.data(), text.size());
            QdClump* back = _qdRunShapeScript(source);
            ASSERT_NE(back, nullptr) << lastError();
            // Counting starts at 1 for the root, and the loop leaves c on the last clump of the
            // chain, whose tag is checked next.
            int depth = 1;
            QdClump* c = back;
            for (; QdGetFirstChildClump(c); c = QdGetFirstChildClump(c))
                ++depth;
            EXPECT_EQ(depth, levels);
            EXPECT_EQ(QdGetClumpTag(c), 9);
            QdDestroyClump(back);
        }
        QdDestroyClump(root);
    }
}

TEST_F(Writer, SamplingsWithoutAWordFailTheWrite)
{
    QdClump* c = QdCreateClump(0, 0);
    for (int i = 0; i < 3; ++i)
        QdAddVertexToClump(c, static_cast<float>(i), static_cast<float>(i * i), 0);
    int triangle[] = {1, 2, 3};
    QdPolygonRecord* p = QdAddPolygonToClump(c, 3, triangle);
    QdMaterial* m = QdCreateMaterial();
    // The setter accepts 3, but there is no script word for it, so the failure appears only when
    // the clump is written.
    ASSERT_NE(QdSetMaterialGeometrySampling(m, 3), nullptr);
    QdSetPolygonMaterial(p, m);
    EXPECT_EQ(write(c), "");
    EXPECT_EQ(lastError(), QD_ERR_BAD_GEOMETRY_SAMPLING);
    QdDestroyClump(c);
    QdDestroyMaterial(m);
}

TEST_F(Writer, ARefusedLineIsError6)
{
    QdClump* c = QdCreateClump(0, 0);
    // A stream opened for reading refuses output, which makes the writer's lines fail without
    // filling a disk. The path needs a Unix-like system.
    std::FILE* readOnly = std::fopen("/dev/null", "r");
    ASSERT_NE(readOnly, nullptr);
    EXPECT_EQ(_qdWriteShapeScript(c, readOnly), nullptr);
    EXPECT_EQ(lastError(), QD_ERR_SCRIPT_WRITE);
    std::fclose(readOnly);
    QdDestroyClump(c);
}

}  // namespace
