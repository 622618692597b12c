// Shape files through QDLIB.dll: scripts found on a two-folder shape path,
// a hand-written model covering the commands, errors with their lines, and
// clumps written with QdWriteShape and read back the same.
#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "bmpfixtures.h"
#include "qddevice.h"
#include "lasterror.h"
#include "qdlib.h"

namespace {

// The untyped argument carries the address of the vector owned by polygonsOf, so the cast has to
// name exactly that vector type.
QdPolygonRecord* QDAPI collectPolygon(QdPolygonRecord* p, void* list)
{
    static_cast<std::vector<QdPolygonRecord*>*>(list)->push_back(p);
    return p;
}

// Gathers the clump's own polygons and not those of its children: the table below has six-sided
// legs under it, yet its list is expected to hold one polygon.
std::vector<QdPolygonRecord*> polygonsOf(QdClump* clump)
{
    std::vector<QdPolygonRecord*> list;
    QdForAllPolygonsInClumpPointer(clump, collectPolygon, &list);
    return list;
}

// Walks breadth first, using the list as its own queue: the top clump comes first, then its
// children, then theirs. Two hierarchies of the same shape give lists whose equal indices can be
// compared pair by pair.
std::vector<QdClump*> hierarchyOf(QdClump* top)
{
    std::vector<QdClump*> list{top};
    // The list grows while it is walked, so the loop goes by index and asks for the size again
    // each time; push_back may move the storage and would leave an iterator dangling.
    for (std::size_t i = 0; i < list.size(); ++i)
        for (QdClump* c = QdGetFirstChildClump(list[i]); c; c = QdGetNextClump(c))
            list.push_back(c);
    return list;
}

// Gives each test its own temporary folder with subfolders "one" and "two", which form the shape
// path in that order, and an open device. Tests put scripts there with file() and load them with
// read(); both note what they made, and TearDown clears it away from those lists. A clump or file
// made by other means has to be pushed on the lists by the test itself.
class ShapeFiles : public testing::Test {
protected:
    void SetUp() override
    {
        char temp[MAX_PATH];
        ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
        // The process id and the test name keep runs going on at the same time out of each other's
        // folders. GetTempPathA ends its result with a backslash, so none is added.
        dir = std::string(temp) + "qdshapes-" + std::to_string(GetCurrentProcessId()) + "-" +
              testing::UnitTest::GetInstance()->current_test_info()->name();
        // The parent comes first because CreateDirectoryA makes only the last folder of a path.
        for (const std::string& d : {dir, dir + "\\one", dir + "\\two"})
            CreateDirectoryA(d.c_str(), nullptr);
        // The result is dropped on purpose: an error left from earlier work must not be taken for
        // one of this test.
        QdGetError();
        ASSERT_EQ(QdInitialize(nullptr), 1);
        device = QdOpenDisplayDevice("QDDLRecord", "depth=32;texture=64,64");
        ASSERT_NE(device, nullptr);
        const std::string path = dir + "\\one;" + dir + "\\two";
        ASSERT_EQ(QdSetShapePath(path.c_str(), QD_SHAPEPATH_REPLACE), 1);
    }
    // Undoes SetUp backwards: clumps go while the device and the library are still up, then the
    // device, then the library.
    void TearDown() override
    {
        for (QdClump* c : clumps)
            QdDestroyClump(c);
        QdCloseDisplayDevice(device);
        QdRelease();
        QdGetError();
        // Files go before folders, and the subfolders before their parent, because
        // RemoveDirectoryA refuses a folder that isn't empty. A name listed twice does no harm:
        // its second DeleteFileA just fails.
        for (const std::string& f : files)
            DeleteFileA(f.c_str());
        for (const std::string& d : {dir + "\\one", dir + "\\two", dir})
            RemoveDirectoryA(d.c_str());
    }
    // Writes a script and notes its path for TearDown. Writing the same name again replaces the
    // old text.
    std::string file(const std::string& folder, const std::string& name, const std::string& text)
    {
        const std::string path = dir + "\\" + folder + "\\" + name;
        // Binary mode keeps each \r\n and \n as the test spelled it. The stream is a temporary, so
        // it is flushed and closed at the end of this statement, before the library opens the
        // file.
        std::ofstream(path, std::ios::binary) << text;
        files.push_back(path);
        return path;
    }
    // Hands the result on, null included, so a test can expect a failure. A clump that was read
    // belongs to TearDown from here on, and a test must not destroy it as well.
    QdClump* read(const char* name)
    {
        QdClump* c = QdReadShape(name);
        if (c)
            clumps.push_back(c);
        return c;
    }
    std::string dir;
    std::vector<std::string> files;
    std::vector<QdClump*> clumps;
    QdDevice* device = nullptr;
};

// Both files share one name and differ in their tag, so the tag tells which was read. The file in
// "two" is read before the one in "one" exists; the second read must therefore search the folders
// again and not reuse the earlier answer.
TEST_F(ShapeFiles, TheFirstFolderOfThePathThatHoldsTheFileWins)
{
    file("two", "box", "clumpbegin\ntag 2\nblock 1 1 1\nclumpend\n");
    QdClump* c = read("box");
    ASSERT_NE(c, nullptr) << lastError();
    EXPECT_EQ(QdGetClumpTag(c), 2) << "found in the second folder";
    file("one", "box", "clumpbegin\ntag 1\nblock 1 1 1\nclumpend\n");
    c = read("box");
    ASSERT_NE(c, nullptr) << lastError();
    EXPECT_EQ(QdGetClumpTag(c), 1) << "the first folder's file";
    EXPECT_EQ(read("missing"), nullptr);
    EXPECT_EQ(lastError(), QD_ERR_FILE_NOT_FOUND);
    // An absolute name is taken as it is.
    c = read((dir + "\\two\\box").c_str());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(QdGetClumpTag(c), 2);
}

TEST_F(ShapeFiles, AHandWrittenModel)
{
    // A 64 by 64 gradient; the largest coordinate gives 63 * 4 = 252, which still fits a byte.
    const auto image = bmp24(64, 64, [](int x, int y) {
        return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 4), 0};
    });
    std::ofstream(dir + "\\two\\wood.bmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // Written without file(), as the content is bytes and not text, so its path is noted by hand.
    files.push_back(dir + "\\two\\wood.bmp");
    // Six sides make the six polygons counted for each leg below. The green is there to be told
    // from the table's brown.
    file("two", "leg", "clumpbegin\ncolor 0 1 0\ncylinder 1 0.1 0.1 6\nclumpend\n");
    // Mixes upper and lower case, indentation, \r\n endings and optional words after a vertex. The
    // prototype includes a file from the other folder. Quad 4 3 2 1 runs so that its normal points
    // up: the edge from 4 to 3 is (2, 0, 0), from 3 to 2 it is (0, 0, -2), and their cross product
    // is (0, 4, 0).
    file("one", "table",
         "# A table: a top and four legs\r\n"
         "ModelBegin\r\n"
         "  ProtoBegin \"table leg\"\r\n"
         "    Include leg\r\n"
         "  ProtoEnd\r\n"
         "  ClumpBegin\r\n"
         "    Tag 10\r\n"
         "    Color 0.6 0.4 0.2\r\n"
         "    Texture wood\r\n"
         "    TextureModes Lit Filter\r\n"
         "    Vertex -1 1 -1 UV 0 0\r\n"
         "    Vertex  1 1 -1 UV 1 0\r\n"
         "    Vertex  1 1  1 UV 1 1\r\n"
         "    Vertex -1 1  1 UV 0 1 Normal 0 1 0\r\n"
         "    Quad 4 3 2 1 Tag 77\r\n"
         "    Texture NULL\r\n"
         "    TransformBegin\r\n"
         "      Translate 0.9 0 0.9\r\n"
         "      ClumpBegin\r\n"
         "        Tag 11\r\n"
         "        ProtoInstance \"table leg\"\r\n"
         "      ClumpEnd\r\n"
         "      Translate -1.8 0 0\r\n"
         "      Rotate 0 1 0 90\r\n"
         "      ClumpBegin\r\n"
         "        Tag 12\r\n"
         "        ProtoInstanceGeometry \"table leg\"\r\n"
         "        Sphere 0.2 1\r\n"
         "      ClumpEnd\r\n"
         "    TransformEnd\r\n"
         "  ClumpEnd\r\n"
         "ModelEnd\r\n");
    QdClump* table = read("table");
    ASSERT_NE(table, nullptr) << lastError() << " at line " << QdGetShapeErrorLine();
    EXPECT_EQ(QdGetShapeErrorLine(), 0);
    EXPECT_EQ(QdGetClumpTag(table), 10);
    ASSERT_EQ(QdGetClumpNumVertices(table), 4);
    const auto top = polygonsOf(table);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(QdGetPolygonTag(top[0]), 77);
    QdTexture* wood = QdGetMaterialTexture(QdGetPolygonMaterial(top[0]));
    ASSERT_NE(wood, nullptr) << "the texture file found on the shape path";
    // Compares pointers: the dictionary must hold the very texture the polygon uses, under the
    // name given in the script and without ".bmp".
    EXPECT_EQ(QdFindNamedTexture("wood"), wood);
    ASSERT_EQ(QdGetClumpNumChildren(table), 2);
    QdClump* first = QdGetFirstChildClump(table);
    QdClump* second = QdGetNextClump(first);
    EXPECT_EQ(QdGetClumpTag(first), 11);
    EXPECT_EQ(QdGetClumpTag(second), 12);
    EXPECT_EQ(QdGetClumpNumPolygons(first), 6);
    // Six polygons from the leg's geometry and eight from the sphere, all in the one clump.
    EXPECT_EQ(QdGetClumpNumPolygons(second), 6 + 8);
    QdMatrix* m = QdCreateMatrix();
    QdGetClumpMatrix(first, m);
    EXPECT_FLOAT_EQ(QdGetMatrixElement(m, 3, 0), 0.9f);
    QdGetClumpMatrix(second, m);
    // Transforms add up inside TransformBegin: 0.9 from the first Translate and -1.8 from the
    // second leave -0.9. The later Rotate turns the axes but doesn't move this origin.
    EXPECT_NEAR(QdGetMatrixElement(m, 3, 0), -0.9f, 1e-6f);
    EXPECT_NEAR(QdGetMatrixElement(m, 0, 2), -1.0f, 1e-6f) << "rotated a quarter turn about y";
    QdDestroyMatrix(m);
    QdRGB colour{};
    // The two ways to instance a prototype differ in material: ProtoInstance keeps what the leg's
    // file set, ProtoInstanceGeometry takes the colour current at the instance.
    QdGetMaterialColor(QdGetPolygonMaterial(polygonsOf(first)[0]), &colour);
    EXPECT_GT(colour.g, 0.9f) << "the included leg keeps its green";
    QdGetMaterialColor(QdGetPolygonMaterial(polygonsOf(second)[0]), &colour);
    EXPECT_NEAR(colour.r, 0.6f, 0.01f) << "a geometry instance takes the table's colour";
}

// Runs broken scripts and checks both the error and the line reported with it. Lines count from 1,
// blank and comment lines included, and \r\n counts as one line end.
TEST_F(ShapeFiles, ErrorsNameTheirNumberAndLine)
{
    struct Case {
        const char* script;
        int error;
        int line;
    };
    const Case cases[] = {
        {"clumpbegin\nvertex 0 0 0\n", QD_ERR_SCRIPT_ARGUMENT, 3},
        {"clumpbegin\r\n\r\nvertex 1 2 3 colour\r\nclumpend\r\n", QD_ERR_SCRIPT_KEYWORD, 3},
        {"clumpbegin\n# note\nhints null hs\nclumpend\n", QD_ERR_SCRIPT_HINT_WORD, 3},
        {"modelbegin\nmodelend\n", QD_ERR_SCRIPT_NO_CLUMP, 2},
        {"clumpbegin\ninclude inner\nclumpend\n", QD_ERR_SCRIPT_LIGHT_SAMPLING, 4},
    };
    file("two", "inner", "clumpbegin\nvertex 0 0 0\n\nlightsampling gouraud\nclumpend\n");
    for (const Case& c : cases) {
        file("one", "bad", c.script);
        // Drops an error left by the case before, so each case is judged by its own.
        QdGetError();
        EXPECT_EQ(read("bad"), nullptr) << c.script;
        EXPECT_EQ(lastError(), c.error) << c.script;
        EXPECT_EQ(QdGetShapeErrorLine(), c.line) << c.script;
    }
    // Read after five failures, some of which broke off inside an open clump; none of that may
    // spill into this read.
    file("one", "good", "clumpbegin\nclumpend\n");
    EXPECT_NE(read("good"), nullptr);
    EXPECT_EQ(QdGetShapeErrorLine(), 0) << "a read that succeeds clears the line";
}

// A hierarchy built through the modelling API with every kind of attribute.
QdClump* buildModel()
{
    QdModelBegin();
    // Set before the clump begins, so the top clump has a matrix other than the identity to be
    // written.
    QdTranslateCTM(1, 2, 3);
    QdClumpBegin();
    QdSetTag(5);
    QdSetHints(QD_HINT_EDITABLE | QD_HINT_CONTAINER);
    QdSetSurfaceColor(0.5f, 0.25f, 1.0f);
    QdSetSurfaceAmbientRGB(0.1f, 0.2f, 0.3f);
    QdSetSurfaceDiffuse(0.625f);
    QdSetSurfaceOpacity(0.5f);
    const float uv[] = {0.5f, 0.75f};
    const QdVector normal{0, 0, 1};
    // The vertices carry nothing extra, UV only, a normal only, both, and nothing again, which
    // makes the writer handle each mix. They are numbered from 1 in this order.
    QdVertex(0, 0, 0);
    QdVertexExt(1, 0, 0, uv, nullptr);
    QdVertexExt(1, 1, 0, nullptr, &normal);
    QdVertexExt(0, 1, 0, uv, &normal);
    QdVertex(0.5f, 2, -1.25f);
    // Made before the texture is set, so one clump holds polygons of different materials and the
    // writer has to change the material between them.
    QdQuadExt(1, 2, 3, 4, 9);
    QdSetSurfaceTexture("checker");
    QdSetSurfaceTextureModes(0x01 | 0x04);
    QdSetSurfaceMaterialModes(0x80);
    QdSetSurfaceGeometrySampling(2);
    QdSetSurfaceLightSampling(2);
    QdTriangle(4, 3, 5);
    // Vertex 5 is the peak and lies between 3 and 4 on the outline: (1, 1), (0.5, 2), (0, 1). The
    // tag -4 checks that the sign survives.
    const int five[] = {1, 2, 3, 5, 4};
    QdPolygonExt(5, five, -4);
    QdRotateCTM(0, 0, 1, 30);
    // The joint rotation lasts until the matching end: the clump with tag 6 is opened inside it,
    // the one with tag 7 after it.
    QdJointTransformBegin();
    QdRotateJointTM(1, 0, 0, 45);
    QdClumpBegin();
    QdSetTag(6);
    QdSetAxisAlignment(QD_AXIS_Z_ORIENT_Y);
    QdSetSurfaceTexture(nullptr);
    QdBlock(1, 2, 3);
    QdClumpEnd(nullptr);
    QdJointTransformEnd();
    // A clump with neither vertices nor polygons, which must still be written and read back.
    QdClumpBegin();
    QdSetTag(7);
    QdClumpEnd(nullptr);
    // The outermost end gives the top clump; the results of the inner ends are not needed, as both
    // children are reached through it.
    QdClump* top = QdClumpEnd(nullptr);
    QdModelEnd();
    return top;
}

// Checks a and b setting by setting and uses expectations that don't stop, so one run lists each
// difference; `where` tells which clump and polygon it was.
void expectSameMaterials(QdMaterial* a, QdMaterial* b, const std::string& where)
{
    QdRGB x{}, y{};
    QdGetMaterialColor(a, &x);
    QdGetMaterialColor(b, &y);
    EXPECT_NEAR(x.r, y.r, 1e-5f) << where;
    EXPECT_NEAR(x.b, y.b, 1e-5f) << where;
    QdGetMaterialAmbientRGB(a, &x);
    QdGetMaterialAmbientRGB(b, &y);
    EXPECT_NEAR(x.g, y.g, 1e-5f) << where;
    EXPECT_NEAR(QdGetMaterialDiffuse(a), QdGetMaterialDiffuse(b), 1e-5f) << where;
    EXPECT_NEAR(QdGetMaterialOpacity(a), QdGetMaterialOpacity(b), 1e-5f) << where;
    // Only the bits in 0x17 have to match. The modes set in buildModel, 0x01 | 0x04 = 0x05, lie
    // within them.
    EXPECT_EQ(QdGetMaterialTextureModes(a) & 0x17, QdGetMaterialTextureModes(b) & 0x17) << where;
    EXPECT_EQ(QdGetMaterialModes(a), QdGetMaterialModes(b)) << where;
    EXPECT_EQ(QdGetMaterialGeometrySampling(a), QdGetMaterialGeometrySampling(b)) << where;
    EXPECT_EQ(QdGetMaterialLightSampling(a), QdGetMaterialLightSampling(b)) << where;
    // Equal pointers are possible because the script stores a texture by name and both clumps look
    // that name up in one dictionary.
    EXPECT_EQ(QdGetMaterialTexture(a), QdGetMaterialTexture(b)) << where;
}

// Writes buildModel's hierarchy, reads it back and walks both side by side. The texture must be in
// the dictionary before the model is built, since the builder asks for "checker" by name and the
// test writes no such file.
TEST_F(ShapeFiles, AWrittenHierarchyReadsBackTheSame)
{
    QdTexture* checker = QdCreateTexture(QdCreateRaster(64, 64));
    ASSERT_EQ(QdAddTextureToDict("checker", checker), checker);
    QdClump* original = buildModel();
    ASSERT_NE(original, nullptr) << lastError();
    clumps.push_back(original);
    const std::string name = dir + "\\one\\written";
    // Noted before the write, so the file is removed even if the write fails halfway. It is
    // written by its full path but read by its bare name, through the shape path.
    files.push_back(name);
    ASSERT_EQ(QdWriteShape(name.c_str(), original), 1) << lastError();
    EXPECT_EQ(QdGetError(), 0);
    QdClump* copy = read("written");
    ASSERT_NE(copy, nullptr) << lastError() << " at line " << QdGetShapeErrorLine();

    const auto a = hierarchyOf(original), b = hierarchyOf(copy);
    // Has to stop the test: the loop below indexes b by the size of a. The vertex and polygon
    // counts are asserted for the same reason.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
        const std::string where = "clump " + std::to_string(k);
        EXPECT_EQ(QdGetClumpTag(a[k]), QdGetClumpTag(b[k])) << where;
        EXPECT_EQ(QdGetClumpHints(a[k]), QdGetClumpHints(b[k])) << where;
        EXPECT_EQ(QdGetClumpAxisAlignment(a[k]), QdGetClumpAxisAlignment(b[k])) << where;
        EXPECT_EQ(QdGetClumpNumChildren(a[k]), QdGetClumpNumChildren(b[k])) << where;
        QdMatrix* ma = QdCreateMatrix();
        QdMatrix* mb = QdCreateMatrix();
        // The same two matrices serve first for the clump's own transform, then for its joint
        // transform.
        for (const bool joint : {false, true}) {
            joint ? QdGetClumpJointMatrix(a[k], ma) : QdGetClumpMatrix(a[k], ma);
            joint ? QdGetClumpJointMatrix(b[k], mb) : QdGetClumpMatrix(b[k], mb);
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    EXPECT_NEAR(QdGetMatrixElement(ma, r, c), QdGetMatrixElement(mb, r, c), 1e-5f)
                        << where << (joint ? " joint " : " ") << r << "," << c;
        }
        // Freed before the next ASSERT, which returns from the test when it fails.
        QdDestroyMatrix(ma);
        QdDestroyMatrix(mb);
        ASSERT_EQ(QdGetClumpNumVertices(a[k]), QdGetClumpNumVertices(b[k])) << where;
        for (int i = 1; i <= QdGetClumpNumVertices(a[k]); ++i) {
            QdVector va{}, vb{};
            QdGetClumpVertex(a[k], i, &va);
            QdGetClumpVertex(b[k], i, &vb);
            EXPECT_NEAR(va.x, vb.x, 1e-5f) << where << " vertex " << i;
            EXPECT_NEAR(va.y, vb.y, 1e-5f) << where << " vertex " << i;
            EXPECT_NEAR(va.z, vb.z, 1e-5f) << where << " vertex " << i;
        }
        const auto pa = polygonsOf(a[k]), pb = polygonsOf(b[k]);
        ASSERT_EQ(pa.size(), pb.size()) << where;
        for (std::size_t i = 0; i < pa.size(); ++i) {
            // Sized first, because QdGetPolygonVertices fills the caller's buffer. Comparing the
            // vectors checks the side count, the order and the starting vertex at once.
            std::vector<int> ia(QdGetPolygonNumSides(pa[i])), ib(QdGetPolygonNumSides(pb[i]));
            QdGetPolygonVertices(pa[i], ia.data());
            QdGetPolygonVertices(pb[i], ib.data());
            EXPECT_EQ(ia, ib) << where << " polygon " << i;
            EXPECT_EQ(QdGetPolygonTag(pa[i]), QdGetPolygonTag(pb[i])) << where << " polygon " << i;
            expectSameMaterials(QdGetPolygonMaterial(pa[i]), QdGetPolygonMaterial(pb[i]),
                                where + " polygon " + std::to_string(i));
        }
    }
    float uv[2];
    // The loop above leaves out UVs and normals, so two are checked against the values given in
    // buildModel: vertex 4 has both, vertex 3 only a normal.
    ASSERT_NE(QdGetClumpVertexUV(copy, 4, uv), nullptr);
    EXPECT_FLOAT_EQ(uv[1], 0.75f);
    QdVector n{};
    QdGetClumpVertexNormal(copy, 3, &n);
    EXPECT_NEAR(n.z, 1.0f, 1e-5f);
}

TEST_F(ShapeFiles, WritingFailures)
{
    QdClump* c = QdCreateClump(0, 0);
    clumps.push_back(c);
    EXPECT_EQ(QdWriteShape(nullptr, c), 0);
    EXPECT_EQ(lastError(), QD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(QdWriteShape((dir + "\\x").c_str(), nullptr), 0);
    EXPECT_EQ(lastError(), QD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(QdWriteShape((dir + "\\no such folder\\x").c_str(), c), 0);
    EXPECT_EQ(lastError(), QD_ERR_OPEN);
    // A material without a word for its sampling: the write fails, the file is left.
    QdPolygonRecord* p = nullptr;
    // The points (0, 0), (1, 1) and (2, 4) are on a parabola, not on a line, so the triangle has
    // an area.
    for (int i = 0; i < 3; ++i)
        QdAddVertexToClump(c, static_cast<float>(i), static_cast<float>(i * i), 0);
    int indices[] = {1, 2, 3};
    p = QdAddPolygonToClump(c, 3, indices);
    QdMaterial* m = QdCreateMaterial();
    QdSetMaterialGeometrySampling(m, 3);
    QdSetPolygonMaterial(p, m);
    const std::string name = dir + "\\one\\partial";
    // A failed write leaves its file behind, as checked below, so TearDown must know the path
    // beforehand.
    files.push_back(name);
    EXPECT_EQ(QdWriteShape(name.c_str(), c), 0);
    EXPECT_EQ(lastError(), QD_ERR_BAD_GEOMETRY_SAMPLING);
    EXPECT_NE(GetFileAttributesA(name.c_str()), INVALID_FILE_ATTRIBUTES);
    QdDestroyMaterial(m);
}

}  // namespace
