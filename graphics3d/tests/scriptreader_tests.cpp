// The shape-script interpreter natively over memory and over files on the
// shape path: commands and their options, errors with their numbers and
// lines, the state a read leaves behind, includes and the nesting limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/errorstate.h"
#include "base/globals.h"
#include "maths/matrix.h"
#include "materials/material.h"
#include "modelling/modelling.h"
#include "nativedevice.h"
#include "qddevice.h"
#include "lasterror.h"
#include "qdlib.h"
#include "shapescript/scriptinterpreter.h"
#include "shapescript/scriptsource.h"

namespace {

namespace fs = std::filesystem;

// Lists the polygons of the clump itself in the order the enumeration gives them. The tests index
// this list by the order in which a script made its polygons.
std::vector<QdPolygonRecord*> polygonsOf(QdClump* clump)
{
    std::vector<QdPolygonRecord*> list;
    // The lambda captures nothing, so it can be passed as a plain function pointer. The list
    // therefore travels through the untyped argument and is cast back inside.
    QdForAllPolygonsInClumpPointer(
        clump,
        [](QdPolygonRecord* p, void* out) {
            static_cast<std::vector<QdPolygonRecord*>*>(out)->push_back(p);
            return p;
        },
        &list);
    return list;
}

// The vector is sized from the side count before the library writes into it, so the count has to
// be asked first. The indices are the ones a script uses, counted from 1.
std::vector<int> indicesOf(const QdPolygonRecord* p)
{
    std::vector<int> indices(static_cast<std::size_t>(QdGetPolygonNumSides(p)));
    QdGetPolygonVertices(p, indices.data());
    return indices;
}

// Vertex numbers start at 1 here, as in the scripts: the third vertex statement of a clump is
// index 3.
QdVector vertexOf(QdClump* clump, int index)
{
    QdVector v{};
    QdGetClumpVertex(clump, index, &v);
    return v;
}

std::string repeated(const std::string& line, int count)
{
    std::string s;
    for (int i = 0; i < count; ++i)
        s += line;
    return s;
}

// Gives each test its own folders, a running library and an open recording device. Clumps handed
// to the clumps list are destroyed in TearDown, so a test body can stop at a failed ASSERT without
// freeing them itself.
class Reader : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep the folders of tests running side by side apart,
        // so that one test's remove_all can't take another's scripts.
        dir = fs::temp_directory_path() / ("qdscripts-" + std::to_string(::getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir / "one");
        fs::create_directories(dir / "two");
        qddl::registerNativeRecorder();
        // Called for its effect only: an error still pending from before would otherwise show up
        // in the first check of a test that expects none.
        QdGetError();
        // A fatal failure here ends SetUp and skips the test body, but TearDown still runs.
        ASSERT_EQ(QdInitialize(nullptr), 1);
        open("depth=32;texture=64,64");
    }
    void TearDown() override
    {
        // Clumps go first, while the library and the device they were built under still exist;
        // then the device is closed, and the library is released last.
        for (QdClump* c : clumps)
            QdDestroyClump(c);
        QdCloseDisplayDevice(device);
        QdRelease();
        QdGetError();
        fs::remove_all(dir);
    }
    // Also called in the middle of a test to change the device parameters. It has to return void,
    // because ASSERT_NE leaves a function with a plain return; a failure ends only this function
    // and not the caller.
    void open(const char* parameter)
    {
        // The device is still null when SetUp calls this. On later calls the old device is closed
        // before the new one is opened, so only the latest is left for TearDown.
        if (device)
            QdCloseDisplayDevice(device);
        device = QdOpenDisplayDevice("QDDLRecord", parameter);
        ASSERT_NE(device, nullptr);
    }
    // The clump the script builds (destroyed at the end), or NULL.
    QdClump* read(const std::string& text)
    {
        // The source is given a pointer and a length into the caller's text, which stays alive
        // until the read is over.
        QdMemoryScriptSource source(text.data(), text.size());
        // Resets the line left by an earlier read, so that a line number seen afterwards belongs
        // to this script. A pending error number is not reset here; tests that read several
        // scripts drop it themselves.
        _qdClearShapeErrorLine();
        QdClump* clump = _qdRunShapeScript(source);
        if (clump)
            clumps.push_back(clump);
        return clump;
    }
    void file(const std::string& folder, const std::string& name, const std::string& text) const
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the script is complete on disk before anything reads it.
        std::ofstream(dir / folder / name) << text;
    }
    // Replaces the whole shape path with two folders of this test, joined by a semicolon. Folder
    // names are relative to dir, as in file().
    void usePath(const char* first, const char* second) const
    {
        const std::string path = (dir / first).string() + ";" + (dir / second).string();
        ASSERT_EQ(QdSetShapePath(path.c_str(), QD_SHAPEPATH_REPLACE), 1);
    }
    fs::path dir;
    QdDevice* device = nullptr;
    std::vector<QdClump*> clumps;
};

const char* const kTriangle = "ClumpBegin\nVertex 0 0 0\nvertex 1 0 0\nVERTEX 0 1 0\nTriangle 1 2 3\n";

TEST_F(Reader, TheSmallestScriptInAnyLetterCase)
{
    QdClump* c = read(std::string(kTriangle) + "clumpEND\n");
    ASSERT_NE(c, nullptr) << lastError();
    EXPECT_EQ(QdGetClumpNumVertices(c), 3);
    ASSERT_EQ(QdGetClumpNumPolygons(c), 1);
    EXPECT_EQ(indicesOf(polygonsOf(c)[0]), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(QdGetError(), 0);
    EXPECT_EQ(_qdShapeErrorLine(), 0);
}

TEST_F(Reader, ErrorsGiveTheirNumbersAndTheirLines)
{
    // One script that must fail, with the error it must give and the line, counted from 1, that
    // must be reported.
    struct Case {
        std::string script;
        int error;
        int line;
    };
    const std::string open = "clumpbegin\n";
    // Blank and comment lines count towards the line number. A script that ends too early is
    // reported on the line after its last: the five lines of kTriangle without an end give 6, and
    // three lines without a statement give 4. A statement whose values run over two lines, such as
    // the surface one, is reported where it starts.
    const Case cases[] = {
        {kTriangle, QD_ERR_SCRIPT_ARGUMENT, 6},
        {"frobnicate\n", QD_ERR_SCRIPT_KEYWORD, 1},
        {"texturegammacorrectionxyz on\n", QD_ERR_SCRIPT_KEYWORD, 1},
        {"\n# only a comment\n\n", QD_ERR_SCRIPT_ARGUMENT, 4},
        {"vertex 0 0 0\n", QD_ERR_NO_CLUMP_BUILT, 1},
        {"modelbegin\nmodelend\n", QD_ERR_SCRIPT_NO_CLUMP, 2},
        {open + "vertex 1 2 3 colour\n", QD_ERR_SCRIPT_KEYWORD, 2},
        {open + "\n\n# three\nvertex 1 2\n", QD_ERR_SCRIPT_ARGUMENT, 5},
        {open + "vertex 1 2 3 uv 0.5\n", QD_ERR_SCRIPT_ARGUMENT, 2},
        {open + "vertex 1 2 x\n", QD_ERR_SCRIPT_ARGUMENT, 2},
        {open + "quad 1 2 3 4 label 3\n", QD_ERR_SCRIPT_KEYWORD, 2},
        {open + "triangle 1 2 tag 3\n", QD_ERR_SCRIPT_ARGUMENT, 2},
        {open + "vertex 0 0 0\nvertex 1 0 0\ntriangle 1 2 9\n", QD_ERR_BAD_INDEX, 4},
        {open + "ambient 0.2 0.4\n", QD_ERR_SCRIPT_ARGUMENT, 2},
        {open + "ambient 0.2 x 0.4\n", QD_ERR_SCRIPT_ARGUMENT, 2},
        {open + "surface intrinsic\n", QD_ERR_SCRIPT_ARGUMENT, 2},
        {open + "surface 0.1 0.2\n", QD_ERR_SCRIPT_ARGUMENT, 2},
        {open + "surface 0.1\n0.2 0.3\n", QD_ERR_SCRIPT_ARGUMENT, 2},
        {open + "hints null hs\n", QD_ERR_SCRIPT_HINT_WORD, 2},
        {open + "hints\n", QD_ERR_SCRIPT_NO_HINTS, 2},
        {open + "addhint sticky\n", QD_ERR_SCRIPT_HINT_WORD, 2},
        {open + "texturemodes\n", QD_ERR_SCRIPT_NO_TEXTURE_MODES, 2},
        {open + "texturemodes lit decal\n", QD_ERR_SCRIPT_TEXTURE_MODE_WORD, 2},
        {open + "materialmodes\n", QD_ERR_SCRIPT_NO_MATERIAL_MODES, 2},
        {open + "addmaterialmode lit\n", QD_ERR_SCRIPT_MATERIAL_MODE_WORD, 2},
        {open + "geometrysampling dots\n", QD_ERR_SCRIPT_GEOMETRY_SAMPLING, 2},
        {open + "lightsampling gouraud\n", QD_ERR_SCRIPT_LIGHT_SAMPLING, 2},
        {open + "trace maybe\n", QD_ERR_SCRIPT_TRACE_WORD, 2},
        {open + "axisalignment sideways\n", QD_ERR_SCRIPT_ALIGNMENT_WORD, 2},
        {open + "texturedithering sometimes\n", QD_ERR_SCRIPT_DITHERING_WORD, 2},
        {open + "texturemipmapstate yes\n", QD_ERR_SCRIPT_ON_OFF_WORD, 2},
        {open + "texture\n", QD_ERR_SCRIPT_ARGUMENT, 2},
        {open + "texture brick mask\n", QD_ERR_SCRIPT_ARGUMENT, 2},
        {open + "texture brick blend wall\n", QD_ERR_SCRIPT_KEYWORD, 2},
        {open + "cone 1 0 4\n", QD_ERR_OUT_OF_RANGE, 2},
        {open + "sphere 1\n", QD_ERR_SCRIPT_ARGUMENT, 2},
        {open + "sphere 1 " + std::to_string(QD_SCRIPT_MAX_SPHERE_LEVEL + 1) + "\n", QD_ERR_OUT_OF_RANGE, 2},
        {open + "cylinder 1 1 1 " + std::to_string(QD_SCRIPT_MAX_SOLID_SIDES + 1) + "\n", QD_ERR_OUT_OF_RANGE, 2},
        {open + "disc 0 1 2000000000\n", QD_ERR_OUT_OF_RANGE, 2},
        {open + "rotate 0 0 0 45\n", QD_ERR_ZERO_VECTOR, 2},
        {open + "transform 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0\n", QD_ERR_SCRIPT_ARGUMENT, 2},
        {open + "include\n", QD_ERR_SCRIPT_ARGUMENT, 2},
        {open + "include nowhere\n", QD_ERR_FILE_NOT_FOUND, 2},
        {"include nowhere\n", QD_ERR_NO_CLUMP_BUILT, 1},
        {"modelbegin\nclumpbegin\nprotoinstance nothing\n", QD_ERR_PROTOTYPE_NOT_FOUND, 3},
        {"protobegin p\n", QD_ERR_NO_MODEL, 1},
        {"modelbegin\nprotobegin\n", QD_ERR_SCRIPT_ARGUMENT, 2},
        {"modelbegin\nclumpbegin\nmodelend\n", QD_ERR_LEFT_OPEN, 3},
        {"modelbegin\nmodelbegin\n", QD_ERR_MODEL_OPEN, 2},
        // Blocks nest to a bounded depth.
        {repeated("clumpbegin\n", QD_SCRIPT_MAX_OPEN_BLOCKS + 1), QD_ERR_SCRIPT_TOO_DEEP,
         QD_SCRIPT_MAX_OPEN_BLOCKS + 1},
    };
    for (const Case& c : cases) {
        // Drops the error of the case before, so that each case is judged by its own. The checks
        // below use EXPECT, so one failing case does not hide the rest.
        QdGetError();
        EXPECT_EQ(read(c.script), nullptr) << c.script;
        EXPECT_EQ(lastError(), c.error) << c.script;
        EXPECT_EQ(_qdShapeErrorLine(), c.line) << c.script;
        // One context is the resting state, not zero; a second would mean that the failed read
        // left its own behind. The check after it shows that no clump is left under construction
        // either.
        EXPECT_EQ(_qdCountParseContexts(), 1) << "the read's context is gone: " << c.script;
        EXPECT_EQ(_qdGlobals.buildingClump, 0) << c.script;
    }
}

TEST_F(Reader, VertexOptionsCommentsAndBlankLines)
{
    // Covers options in either case, a repeated option, a line of blanks and tabs only, comments
    // after values, and words after clumpend, which are ignored.
    QdClump* c = read("# a model\n\nclumpbegin\n"
                      "VERTEX 1 2 3 UV 0.5 0.25 NORMAL 0 0 2\n"
                      "vertex 4 5 6 uv 1 1 uv 2 3 # the second uv wins\n"
                      "   \t\n"
                      "vertex 7 8 9 # note\n"
                      "triangle 1 2 3\n"
                      "clumpend trailing words\n");
    ASSERT_NE(c, nullptr) << lastError();
    ASSERT_EQ(QdGetClumpNumVertices(c), 3);
    float uv[2];
    ASSERT_NE(QdGetClumpVertexUV(c, 1, uv), nullptr);
    EXPECT_FLOAT_EQ(uv[0], 0.5f);
    EXPECT_FLOAT_EQ(uv[1], 0.25f);
    QdVector n{};
    // The script gives 0 0 2, so a z of 1 shows that the length was divided out.
    QdGetClumpVertexNormal(c, 1, &n);
    EXPECT_NEAR(n.z, 1.0f, 1e-6f) << "normals are normalised";
    QdGetClumpVertexUV(c, 2, uv);
    EXPECT_FLOAT_EQ(uv[0], 2.0f);
    EXPECT_FLOAT_EQ(uv[1], 3.0f);
    EXPECT_FLOAT_EQ(vertexOf(c, 3).z, 9.0f);
}

TEST_F(Reader, PolygonsTagsAndShortPolygonsThatLetReadingGoOn)
{
    // The two-sided polygon is dropped and only leaves its error pending, so the quad is the first
    // of the three polygons. Its second tag is 65541, which is 65536 + 5, and reads back as 5.
    QdClump* c = read("clumpbegin\nvertex 0 0 0\nvertex 1 0 0\nvertex 1 1 0\nvertex 0 1 0\nvertex 0 2 0\n"
                      "polygon 2 1 2\n"
                      "quad 1 2 3 4 tag 3 TAG 65541\n"
                      "polygonext 5 1 2 3 4 5 tag -2\n"
                      "triangleext 1 2 3\n"
                      "clumpend\n");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(lastError(), QD_ERR_SCRIPT_FEW_SIDES) << "pending, though the script gave its clump";
    const auto polygons = polygonsOf(c);
    ASSERT_EQ(polygons.size(), 3u);
    EXPECT_EQ(QdGetPolygonTag(polygons[0]), 5) << "the last tag wins, its low 16 bits";
    EXPECT_EQ(indicesOf(polygons[1]), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(QdGetPolygonTag(polygons[1]), -2);
    EXPECT_EQ(QdGetPolygonTag(polygons[2]), 0);

    // Only three indices follow the count of 257, yet the error is about too many sides and not a
    // missing argument: the count is judged before the indices are.
    ASSERT_NE(read(std::string(kTriangle) + "polygon 257 1 2 3\nclumpend\n"), nullptr);
    EXPECT_EQ(lastError(), QD_ERR_SCRIPT_MANY_SIDES);
}

// The edges of the content limits a script meets: the last level of a
// sphere is built, one more is refused.
TEST_F(Reader, ASphereOfTheHighestLevelIsBuilt)
{
    const std::string level = std::to_string(QD_SCRIPT_MAX_SPHERE_LEVEL);
    QdClump* c = read("clumpbegin\nsphere 1 " + level + "\nclumpend\n");
    ASSERT_NE(c, nullptr) << lastError();
    EXPECT_EQ(lastError(), 0);
    // An octahedral sphere of level n has 8 n^2 triangles.
    EXPECT_EQ(QdGetClumpNumPolygons(c), 8 * QD_SCRIPT_MAX_SPHERE_LEVEL * QD_SCRIPT_MAX_SPHERE_LEVEL);
}

// The side limit is for the indices left once repeats collapse: 256 with a
// repeat make 255 sides, 256 distinct ones are too many and reading goes on.
TEST_F(Reader, APolygonOfTheMostSidesCountsItsIndicesAfterCollapsing)
{
    std::string vertices = "clumpbegin\n";
    // Spreads 256 different points round a unit circle, so that each index names a place of its
    // own and only repeated indices can collapse.
    for (int i = 0; i < 256; ++i)
        vertices += "vertex " + std::to_string(std::cos(i * 6.2831853 / 256)) + " " +
                    std::to_string(std::sin(i * 6.2831853 / 256)) + " 0\n";
    // Writes a polygon line of 256 indices, of which the given number differ. With 255 the line
    // ends in 254 255 255, because the last index is held at 255; with 256 it runs from 1 to 256
    // without a repeat.
    auto polygon = [](int distinct) {
        std::string line = "polygon 256";
        for (int i = 0; i < 256; ++i)
            line += " " + std::to_string(1 + std::min(i, distinct - 1));
        return line + "\n";
    };
    QdClump* c = read(vertices + polygon(255) + "clumpend\n");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(lastError(), 0);
    auto polygons = polygonsOf(c);
    ASSERT_EQ(polygons.size(), 1u);
    EXPECT_EQ(QdGetPolygonNumSides(polygons[0]), 255);

    // The triangle after the refused line is the proof that reading went on: it must be the only
    // polygon, with 3 sides.
    c = read(vertices + polygon(256) + "triangle 1 2 3\nclumpend\n");
    ASSERT_NE(c, nullptr) << "the line is dropped and reading goes on";
    EXPECT_EQ(lastError(), QD_ERR_SCRIPT_MANY_SIDES);
    polygons = polygonsOf(c);
    ASSERT_EQ(polygons.size(), 1u);
    EXPECT_EQ(QdGetPolygonNumSides(polygons[0]), 3);
}

TEST_F(Reader, SurfacesAndTextures)
{
    // The script finds the texture by its dictionary name, so it has to be added before the read.
    // The blank in the name is what makes the quotes in the script necessary.
    QdTexture* brick = QdCreateTexture(QdCreateRaster(64, 64));
    ASSERT_EQ(QdAddTextureToDict("old brick", brick), brick);
    // Three triangles are made at three moments: one before any attribute, one after the first set
    // of attributes, and one after the texture is cleared and the surface replaced. Each must show
    // the material as it stood when it was made.
    QdClump* c = read(std::string(kTriangle) +
                      "color 1 0.5 0.25\nambient 0.2\ndiffuse 0.1 0.2 0.3\nspecular 0.4 # shiny\n"
                      "opacity 0.5\nsurface\n  Intrinsic\n"
                      "geometrysampling wireframe\nlightsampling VERTEX\n"
                      "texturemodes lit filter\naddtexturemode trilinear\nremovetexturemode lit\n"
                      "materialmodes double\naddmaterialmode decal\nremovematerialmode double\n"
                      "texture \"old brick\"\ntriangle 3 2 1\n"
                      "texture NULL\nsurface\n 0.7 0.8 0.9\ntriangle 1 3 2\n"
                      "clumpend\n");
    ASSERT_NE(c, nullptr) << lastError();
    const auto polygons = polygonsOf(c);
    ASSERT_EQ(polygons.size(), 3u);
    QdMaterial* m = QdGetPolygonMaterial(polygons[1]);
    QdRGB rgb{};
    QdGetMaterialDiffuseRGB(m, &rgb);
    EXPECT_FLOAT_EQ(rgb.g, 0.2f);
    EXPECT_FLOAT_EQ(QdGetMaterialAmbient(m), 0.2f);
    QdGetMaterialSpecularRGB(m, &rgb);
    // The script gives specular a single value, 0.4, which must reach all three channels; blue
    // stands for them here.
    EXPECT_FLOAT_EQ(rgb.b, 0.4f);
    EXPECT_EQ(QdGetMaterialGeometrySampling(m), 2);
    EXPECT_EQ(QdGetMaterialLightSampling(m), 2);
    // Only the bits of 0x17 are compared, and others may be set. Once lit is removed, filter and
    // trilinear must remain, which makes two bits.
    EXPECT_EQ(QdGetMaterialTextureModes(m) & 0x17, 0x14);
    // The mode set first is removed again, so only the added decal may be left.
    EXPECT_EQ(QdGetMaterialModes(m), 0x40);
    EXPECT_EQ(QdGetMaterialTexture(m), brick) << "a quoted name may hold blanks";
    QdMaterial* last = QdGetPolygonMaterial(polygons[2]);
    EXPECT_EQ(QdGetMaterialTexture(last), nullptr);
    EXPECT_FLOAT_EQ(QdGetMaterialAmbient(last), 0.7f) << "the first surface value may stand on the next line";
    EXPECT_FLOAT_EQ(QdGetMaterialSpecular(last), 0.9f);
    EXPECT_EQ(QdGetMaterialTexture(QdGetPolygonMaterial(polygons[0])), nullptr)
        << "the first polygon keeps the material it was made with";
}

TEST_F(Reader, ColouredReflectancesAreAveragedWhereTheDeviceAsks)
{
    for (const bool averaged : {false, true}) {
        // Replaces the device opened by SetUp; the two parameter strings differ only in info2=1,
        // which turns averaging on.
        open(averaged ? "depth=32;texture=64,64;info2=1" : "depth=32;texture=64,64");
        // The ambient statement has to come before the triangle to reach its material. Skipping 11
        // characters drops the "ClumpBegin" line of kTriangle, so the clump is not opened twice.
        QdClump* c = read("clumpbegin\nambient 0.2 0.4 0.6\n" + std::string(kTriangle + 11) + "clumpend\n");
        ASSERT_NE(c, nullptr) << lastError();
        QdRGB a{};
        QdGetMaterialAmbientRGB(QdGetPolygonMaterial(polygonsOf(c)[0]), &a);
        // The average of 0.2, 0.4 and 0.6 is 0.4, which must then stand in each channel. Green is
        // 0.4 either way and would show nothing, so red and blue are checked.
        EXPECT_NEAR(a.r, averaged ? 0.4f : 0.2f, 1e-6f);
        EXPECT_NEAR(a.b, averaged ? 0.4f : 0.6f, 1e-6f);
    }
}

TEST_F(Reader, ClumpAttributesAndTheirWords)
{
    // The hint words are applied in turn: null clears them, two are added and container is taken
    // away again, which leaves editable alone.
    QdClump* c = read(std::string(kTriangle) +
                      "tag 42\nhints null\naddhint editable container\nremovehint container\n"
                      "axisalignment xyz\nclumpend\n");
    ASSERT_NE(c, nullptr) << lastError();
    EXPECT_EQ(QdGetClumpTag(c), 42);
    EXPECT_EQ(QdGetClumpHints(c), QD_HINT_EDITABLE);
    EXPECT_EQ(QdGetClumpAxisAlignment(c), QD_AXIS_XYZ);
}

TEST_F(Reader, TransformsPlaceVerticesAndClumps)
{
    // The first rotation is undone by transformend, so only vertex 1 is turned, from (1,0,0) to
    // (0,1,0). The scale takes (1,1,1) to a z of 4. Identity removes it again, and the matrix that
    // follows moves by 5 along z, for vertex 4 and for the inner clump.
    QdClump* c = read("modelbegin\n"
                      "translate 1 0 0\n"
                      "clumpbegin\n"
                      "  transformbegin\n  rotate 0 0 1 90\n  vertex 1 0 0\n  transformend\n"
                      "  vertex 1 0 0\n"
                      "  scale 2 3 4\n  vertex 1 1 1\n"
                      "  identity\n  transform 1 0 0 0 0 1 0 0 0 0 1 0 0 0 5 1\n  vertex 0 0 0\n"
                      "  jointtransformbegin\n  rotatejoint 0 1 0 90\n"
                      "  clumpbegin\n  vertex 0 0 0\n  clumpend\n"
                      "  jointtransformend\n"
                      "clumpend\n"
                      "modelend\n");
    ASSERT_NE(c, nullptr) << lastError();
    QdMatrix m;
    QdGetClumpMatrix(c, &m);
    // Translations are held in the fourth row of the matrix, here the 1 0 0 given before
    // clumpbegin.
    EXPECT_FLOAT_EQ(m.m[3][0], 1.0f) << "the CTM before the block places the clump";
    // The inner clump's vertex is not counted; it belongs to the child.
    ASSERT_EQ(QdGetClumpNumVertices(c), 4);
    EXPECT_NEAR(vertexOf(c, 1).y, 1.0f, 1e-6f);
    EXPECT_NEAR(vertexOf(c, 1).x, 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(vertexOf(c, 2).x, 1.0f) << "its vertices keep their coordinates";
    EXPECT_FLOAT_EQ(vertexOf(c, 3).z, 4.0f);
    EXPECT_FLOAT_EQ(vertexOf(c, 4).z, 5.0f);
    QdClump* child = QdGetFirstChildClump(c);
    ASSERT_NE(child, nullptr);
    QdGetClumpMatrix(child, &m);
    EXPECT_FLOAT_EQ(m.m[3][2], 5.0f) << "the inner block is placed by the CTM at its start";
    QdGetClumpJointMatrix(child, &m);
    // The first row is where the x axis goes: a quarter turn about y takes it to minus z, hence -1
    // in the third column.
    EXPECT_NEAR(m.m[0][2], -1.0f, 1e-6f);
}

TEST_F(Reader, PrimitiveSolids)
{
    QdClump* c = read("clumpbegin\nblock 2 2 2\nblock 0 1 1\nsphere 1 2\ncone 2 1 4\ncylinder 1 1 1 8\n"
                      "disc 0.5 1 6\nhemisphere 1 1\nclumpend\n");
    ASSERT_NE(c, nullptr) << lastError();
    EXPECT_EQ(QdGetError(), 0) << "a flat block adds nothing and is no error";
    // In script order: a block has 8 vertices, a level 2 sphere 18, a four-sided cone 4 and its
    // tip, an eight-sided cylinder two rings of 8, a six-sided disc 6 and its centre, and a level
    // 1 hemisphere 5.
    EXPECT_EQ(QdGetClumpNumVertices(c), 8 + 18 + 5 + 16 + 7 + 5);
    // The cone and the cylinder have only their sides, 4 and 8, with no polygons for the ends. The
    // sphere follows 8 n^2 with n = 2, which gives 32, and the level 1 hemisphere has half of 8.
    EXPECT_EQ(QdGetClumpNumPolygons(c), 6 + 32 + 4 + 8 + 6 + 4);
}

TEST_F(Reader, ModelsAndPrototypes)
{
    QdClump* c = read("modelbegin\n"
                      "protobegin leg\ncolor 1 0 0\nblock 1 1 1\nprotoend\n"
                      "protobegin leg\ncolor 0 1 0\nblock 1 2 1\nprotoend\n"
                      "clumpbegin\ntag 1\nclumpend\n"
                      "clumpbegin\ntag 2\ncolor 0 0 1\nprotoinstance leg\nprotoinstancegeometry \"leg\"\nclumpend\n"
                      "modelend\n");
    ASSERT_NE(c, nullptr) << lastError();
    EXPECT_EQ(QdGetClumpTag(c), 2) << "of two top-level clumps the second survives";
    const auto polygons = polygonsOf(c);
    // Two instances of a six-sided block: the first six polygons come from protoinstance, the last
    // six from protoinstancegeometry.
    ASSERT_EQ(polygons.size(), 12u);
    QdRGB colour{};
    QdGetMaterialColor(QdGetPolygonMaterial(polygons[0]), &colour);
    EXPECT_GT(colour.g, 0.9f) << "the newer definition";
    QdGetMaterialColor(QdGetPolygonMaterial(polygons[11]), &colour);
    EXPECT_GT(colour.b, 0.9f) << "a geometry instance takes the current material";
    // The last vertex of the first block. The newer leg is 2 high and reaches y = 1, where the
    // older one would reach only 0.5.
    QdVector v = vertexOf(c, 8);
    EXPECT_FLOAT_EQ(v.y, 1.0f);
}

TEST_F(Reader, AReadLeavesTheStacksAndSettingsAsItFoundThem)
{
    // Depths are noted before any read and compared afterwards, so the test does not depend on how
    // deep the stacks are at rest.
    const int ctm = _qdGetCTMDepth();
    const int joint = _qdGetMatrixStackDepth(_qdJointStack());
    const int material = _qdCurrentMaterialDepth();
    QdSetDebugScriptState(QD_SETTING_OFF);
    const int dithering = QdGetTextureDithering();
    const int gamma = QdGetTextureGammaCorrection();
    const std::string changes = "trace on\ntexturedithering auto\ntexturegammacorrection on\ntexturemipmapstate on\n";
    // Opens a transform, a joint transform and a material block and closes none of them, so
    // putting the stacks back is left entirely to the end of the read.
    const std::string body = "transformbegin\ntranslate 1 2 3\njointtransformbegin\nmaterialbegin\ncolor 1 1 1\n";
    // Three ways to end a read: inside a model, without a model, and on an unknown keyword with
    // everything still open. Whether a clump comes back is not checked; the state has to be the
    // same after each.
    for (const std::string& script :
         {"modelbegin\n" + changes + body + std::string(kTriangle) + "clumpend\nmodelend\n",
          changes + body + std::string(kTriangle) + "clumpend\n", "modelbegin\n" + changes + body + "frobnicate\n"}) {
        read(script);
        QdGetError();
        EXPECT_EQ(_qdGetCTMDepth(), ctm) << script;
        EXPECT_EQ(_qdGetMatrixStackDepth(_qdJointStack()), joint) << script;
        EXPECT_EQ(_qdCurrentMaterialDepth(), material) << script;
        EXPECT_EQ(QdGetDebugScriptState(), QD_SETTING_OFF) << script;
        EXPECT_EQ(QdGetTextureDithering(), dithering) << script;
        EXPECT_EQ(QdGetTextureGammaCorrection(), gamma) << script;
        EXPECT_EQ(QdGetTextureMipmapState(), QD_SETTING_OFF) << script;
    }
}

TEST_F(Reader, IncludesComeFromTheShapePath)
{
    // The part lies in the second folder while the script including it lies in the first, so the
    // search has to go on past the first folder.
    usePath("one", "two");
    file("two", "part", "clumpbegin\ncolor 1 0 0\nblock 2 2 2\nclumpend\n");
    file("one", "outer", "modelbegin\nclumpbegin\ncolor 0 0 1\ntranslate 0 5 0\ninclude part\n"
                         "includegeometry \"part\"\nclumpend\nmodelend\n");
    QdClump* c = QdReadShape("outer");
    ASSERT_NE(c, nullptr) << lastError();
    // QdReadShape is called directly and not through read(), so the clump has to be listed here to
    // be destroyed in TearDown.
    clumps.push_back(c);
    const auto polygons = polygonsOf(c);
    ASSERT_EQ(polygons.size(), 12u);
    QdRGB colour{};
    QdGetMaterialColor(QdGetPolygonMaterial(polygons[0]), &colour);
    EXPECT_GT(colour.r, 0.9f) << "an include keeps its own materials";
    QdGetMaterialColor(QdGetPolygonMaterial(polygons[6]), &colour);
    EXPECT_GT(colour.b, 0.9f) << "includegeometry gives the current one";
    float low = 1e9f;
    for (int i = 1; i <= QdGetClumpNumVertices(c); ++i)
        low = std::min(low, vertexOf(c, i).y);
    // The block is 2 high and so reaches from -1 to 1; moved up by 5, its lowest vertices are at
    // 4. A copy left at the origin would pull the minimum down to -1.
    EXPECT_FLOAT_EQ(low, 4.0f) << "the CTM places what is included";
    EXPECT_EQ(_qdCountParseContexts(), 1);
    EXPECT_EQ(_qdGlobals.buildingClump, 0);
}

TEST_F(Reader, IncludesThatNeverEndAndNestingThatRunsDeep)
{
    usePath("one", "two");
    file("one", "self", "clumpbegin\nvertex 0 0 0\ninclude self\nclumpend\n");
    EXPECT_EQ(QdReadShape("self"), nullptr);
    EXPECT_EQ(lastError(), QD_ERR_SCRIPT_TOO_DEEP);
    EXPECT_EQ(QdGetShapeErrorLine(), 3);
    EXPECT_EQ(_qdCountParseContexts(), 1);

    // Each prototype instanced inside blocks in the next makes the hierarchy deeper.
    std::string script = "modelbegin\n";
    // Small enough that no prototype breaks the limit alone. With 64 blocks and the prototype's
    // own, each adds 65: p0 to p2 reach 65, 130 and 195, and p3 would make 260, over the limit of
    // 256.
    const int depth = QD_SCRIPT_MAX_OPEN_BLOCKS / 4;
    for (int p = 0; p < 8; ++p) {
        script += "protobegin p" + std::to_string(p) + "\n" + repeated("clumpbegin\n", depth);
        if (p > 0)
            script += "protoinstance p" + std::to_string(p - 1) + "\n";
        script += repeated("clumpend\n", depth) + "protoend\n";
    }
    EXPECT_EQ(read(script), nullptr);
    EXPECT_EQ(lastError(), QD_ERR_SCRIPT_TOO_DEEP);
    // Each prototype is a block of its own around its 64: the depths add up
    // past the limit at the instance of p2 inside p3.
    const auto failing = script.find("protoinstance p2");
    // The name is instanced only once, inside p3, so the first match is the failing statement. Its
    // line is one more than the number of line ends before it.
    EXPECT_EQ(_qdShapeErrorLine(), 1 + std::count(script.begin(), script.begin() + static_cast<long>(failing), '\n'));
}

}  // namespace
