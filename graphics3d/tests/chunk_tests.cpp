// Chunk streams of library objects written and read back through the public
// API with the recording device: a clump hierarchy with materials and a
// texture, a camera, lights and a scene; sizes against the bytes written;
// and streams cut short or forged.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qddevice.h"
#include "clumpchain.h"
#include "lasterror.h"
#include "qdlib.h"
#include "recordinglibrary.h"
#if !defined(_WIN32)
#include "nativedevice.h"
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

// The bytes one chunk write leaves in a memory stream (empty on failure).
Bytes writeChunk(std::uint32_t type, void* object, int flags)
{
    // A memory stream opened for writing takes no block here. The bytes are handed over by the
    // close below, which therefore runs whether or not the write succeeded.
    QdStream* s = QdOpenStream(QD_STREAM_MEMORY, QD_STREAM_WRITE, nullptr);
    const int ok = QdWriteStreamChunk(s, type, object, flags);
    QdMemoryBlock block{};
    QdCloseStream(s, &block);
    auto* p = static_cast<std::uint8_t*>(block.data);
    // The bytes are copied out before the library's block is freed, and a failed write gives an
    // empty vector, so tests check for failure with bytes.empty().
    Bytes bytes = ok ? Bytes(p, p + block.length) : Bytes{};
    QdFree(block.data);
    return bytes;
}

// Finds the chunk in the bytes and reads it; 0 with the error pending.
int readChunk(const Bytes& bytes, std::uint32_t type, void* out, int flags)
{
    // One byte more than needed is allocated, so an empty input still asks for a non-zero size.
    // The length given to the stream stays the true one, which matters for the cut at 0 in the
    // truncation test.
    QdMemoryBlock block{QdMalloc(bytes.size() + 1), static_cast<std::int32_t>(bytes.size())};
    if (!bytes.empty())
        std::memcpy(block.data, bytes.data(), bytes.size());
    QdStream* s = QdOpenStream(QD_STREAM_MEMORY, QD_STREAM_READ, &block);
    // The read runs only when the find succeeded, so a missing chunk gives 0 with the find's error
    // and leaves out untouched by the read.
    const int ok = QdFindStreamChunk(s, type) && QdReadStreamChunk(s, type, out, flags);
    QdCloseStream(s, nullptr);
    // The block was allocated here, not by the stream, and is freed only after the stream that
    // reads from it has closed.
    QdFree(block.data);
    return ok;
}

// Reads four bytes, most significant first, whatever the byte order of the machine: 00 00 01 7C
// gives 380. There is no bounds check, so i + 4 must not exceed the size.
std::uint32_t wordAt(const Bytes& b, std::size_t i)
{
    return std::uint32_t{b[i]} << 24 | std::uint32_t{b[i + 1]} << 16 | std::uint32_t{b[i + 2]} << 8 | b[i + 3];
}

// The inverse of wordAt, overwriting four bytes in place: k = 0 stores the top byte (shift 24) and
// k = 3 the lowest (shift 0). The vector is not grown, so the word must already lie inside it.
void putWord(Bytes& b, std::size_t i, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[i + k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}

// Offset of the n-th (0-based) chunk of the type in the bytes.
std::size_t findTag(const Bytes& b, std::uint32_t type, int n = 0)
{
    // Tries every byte offset rather than stepping from chunk to chunk by their sizes, so nested
    // chunks are found too. The bound is written as a sum because size() - 4 would wrap round for
    // fewer than four bytes. n counts down on matches alone: with n = 1 the first match lowers it
    // to 0 and the second is returned.
    for (std::size_t i = 0; i + 4 <= b.size(); ++i)
        if (wordAt(b, i) == type && n-- == 0)
            return i;
    // The failure is recorded but does not stop the test. The caller goes on with offset 0, the
    // start of the bytes.
    ADD_FAILURE() << "no such chunk";
    return 0;
}

// A polygon's contents taken out of the clump, so that two clumps can be compared by index. The
// material is a borrowed pointer, compared through its properties, since a clump read back may
// hold different material objects.
struct PolygonView {
    std::vector<int> vertices;
    int tag;
    QdMaterial* material;
};

// Callback for polygonsOf; out must point to a vector of PolygonView. The vertex list is sized
// from the number of sides first, because QdGetPolygonVertices writes straight into its storage.
QdPolygonRecord* QDAPI collect(QdPolygonRecord* p, void* out)
{
    PolygonView view{std::vector<int>(static_cast<std::size_t>(QdGetPolygonNumSides(p))), QdGetPolygonTag(p),
                     QdGetPolygonMaterial(p)};
    QdGetPolygonVertices(p, view.vertices.data());
    static_cast<std::vector<PolygonView>*>(out)->push_back(view);
    return p;
}

// Keeps the order in which the library visits the polygons. expectSameClump pairs them by
// position, so a changed order counts as a difference.
std::vector<PolygonView> polygonsOf(QdClump* c)
{
    std::vector<PolygonView> out;
    QdForAllPolygonsInClumpPointer(c, collect, &out);
    return out;
}

// Compares the first three columns of the four rows, which hold the rotation and translation; the
// fourth column is not looked at.
void expectSameMatrix(const QdMatrix* a, const QdMatrix* b, const char* what)
{
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 3; ++col)
            EXPECT_FLOAT_EQ(QdGetMatrixElement(a, row, col), QdGetMatrixElement(b, row, col)) << what;
}

// Builds the objects to be written and compares originals with what was read back. makeHierarchy
// sets the two material members anew at each call and relies on a texture from makeTexture. The
// clump it returns belongs to the test, which destroys it or gives it to a scene.
class Chunks : public RecordingLibrary {
protected:
    // A 64 x 64 texture in the top dictionary with a pattern that shows rows.
    QdTexture* makeTexture(const char* name)
    {
        QdRaster* r = QdCreateRaster(64, 64);
        auto* pixels = static_cast<std::uint8_t*>(QdGetRasterPixels(r));
        // The inner loop runs over the stride, in bytes, not the width in pixels. Values wrap at
        // 256, yet the 64 rows all start with different bytes because 13 is odd: row 1 starts at
        // 13, row 63 at 819 - 768 = 51. A row out of place is therefore noticed.
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < QdGetRasterStride(r); ++x)
                pixels[y * QdGetRasterStride(r) + x] = static_cast<std::uint8_t>(x * 7 + y * 13);
        QdReleaseRasterPixels(r);
        QdTexture* t = QdCreateTexture(r);
        // The name entered here is what a stream written without images refers to, and what the
        // reader looks up to find this same texture again.
        QdAddTextureToDict(name, t);
        return t;
    }

    // A root with a quad and a triangle of two materials (one textured) and
    // a child with a triangle of its own; normals, u/v and tags set.
    QdClump* makeHierarchy(QdTexture* texture)
    {
        textured = QdCreateMaterial();
        QdSetMaterialColor(textured, 0.25f, 0.5f, 0.75f);
        QdSetMaterialSurface(textured, 0.1f, 0.6f, 0.3f);
        QdSetMaterialTexture(textured, texture);
        plain = QdCreateMaterial();
        QdSetMaterialColor(plain, 1.0f, 0.0f, 0.5f);
        QdSetMaterialOpacity(plain, 0.5f);

        QdClump* root = QdCreateClump(0, 0);
        const float corners[5][3] = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}, {1, 0.5f, 3}};
        for (const auto& v : corners)
            QdAddVertexToClump(root, v[0], v[1], v[2]);
        // Vertex indices count from 1, so the quad uses the first four corners and the triangle
        // joins corners 1 and 2 to the raised fifth.
        int quad[] = {1, 2, 3, 4};
        int tri[] = {1, 2, 5};
        QdPolygonRecord* q = QdAddPolygonToClump(root, 4, quad);
        QdPolygonRecord* t = QdAddPolygonToClump(root, 3, tri);
        QdSetPolygonMaterial(q, textured);
        QdSetPolygonMaterial(t, plain);
        // Tests find the textured quad in the copy by its tag 17. The negative tag on the triangle
        // shows that the sign survives the stream.
        QdSetPolygonTag(q, 17);
        QdSetPolygonTag(t, -3);
        // The values are exact in binary, from (0.25, 0.875) at vertex 1 to (1, 0.5) at vertex 4,
        // so they can be compared for equality without a tolerance.
        for (int i = 1; i <= 4; ++i)
            QdSetClumpVertexUV(root, i, 0.25f * i, 1.0f - 0.125f * i);
        const QdVector up{0, 0, 1};
        QdSetClumpVertexNormal(root, 5, &up);
        QdSetClumpTag(root, 42);
        QdSetClumpAxisAlignment(root, QD_AXIS_Z_ORIENT_Y);
        QdMatrix* m = QdCreateMatrix();
        QdRotateMatrix(m, 0, 1, 0, 30, QD_COMBINE_REPLACE);
        QdTranslateMatrix(m, 1, 2, 3, QD_COMBINE_POSTCONCAT);
        // The root gets its modelling matrix here and the child a joint matrix below, so the
        // comparison meets both kinds with something other than the identity.
        QdTransformClump(root, m, QD_COMBINE_REPLACE);

        QdClump* child = QdCreateClump(0, 0);
        QdAddVertexToClump(child, 0, 0, 0);
        QdAddVertexToClump(child, 0, 1, 0);
        QdAddVertexToClump(child, 0, 0, 1);
        int childTri[] = {1, 2, 3};
        QdSetPolygonMaterial(QdAddPolygonToClump(child, 3, childTri), plain);
        QdSetClumpTag(child, 7);
        QdSetClumpState(child, QD_CLUMP_OFF);
        // Replacing discards the root's rotation and translation, which lets the one matrix object
        // serve for the child as well.
        QdRotateMatrix(m, 1, 0, 0, 45, QD_COMBINE_REPLACE);
        QdTransformClumpJoint(child, m, QD_COMBINE_REPLACE);
        QdAddChildToClump(root, child);
        QdDestroyMatrix(m);
        return root;
    }

    // Compares clump a, the original, with b, the copy, then calls itself for their children. A
    // failed ASSERT leaves just the current call, so the counts are asserted before the loops that
    // index by them.
    void expectSameClump(QdClump* a, QdClump* b, const std::vector<QdMaterial*>& materials)
    {
        ASSERT_EQ(QdGetClumpNumVertices(b), QdGetClumpNumVertices(a));
        // Starts at -7 to take in the eight entries ahead of the clump's own vertices, which begin
        // at 1. Texture coordinates and normals are asked for from 1 on.
        for (int i = -7; i <= QdGetClumpNumVertices(a); ++i) {
            QdVector pa, pb, na, nb;
            QdGetClumpVertex(a, i, &pa);
            QdGetClumpVertex(b, i, &pb);
            // Compares the bits, not the values: positions must come back unchanged, and even 0
            // against -0 would count as a difference.
            EXPECT_EQ(std::memcmp(&pa, &pb, sizeof pa), 0) << "vertex " << i;
            if (i >= 1) {
                float ua[2], ub[2];
                QdGetClumpVertexUV(a, i, ua);
                QdGetClumpVertexUV(b, i, ub);
                EXPECT_EQ(ua[0], ub[0]) << i;
                EXPECT_EQ(ua[1], ub[1]) << i;
                QdGetClumpVertexNormal(a, i, &na);
                QdGetClumpVertexNormal(b, i, &nb);
                EXPECT_FLOAT_EQ(na.z, nb.z) << i;
            }
        }
        const auto pa = polygonsOf(a), pb = polygonsOf(b);
        ASSERT_EQ(pb.size(), pa.size());
        for (std::size_t i = 0; i < pa.size(); ++i) {
            EXPECT_EQ(pb[i].vertices, pa[i].vertices) << i;
            EXPECT_EQ(pb[i].tag, pa[i].tag) << i;
            QdRGB ca, cb;
            QdGetMaterialColor(pa[i].material, &ca);
            QdGetMaterialColor(pb[i].material, &cb);
            EXPECT_FLOAT_EQ(ca.r, cb.r) << i;
            EXPECT_FLOAT_EQ(QdGetMaterialOpacity(pa[i].material), QdGetMaterialOpacity(pb[i].material)) << i;
            // Only the presence of a texture is compared, because an embedded image comes back as
            // a texture object of its own.
            EXPECT_EQ(QdGetMaterialTexture(pb[i].material) != nullptr, QdGetMaterialTexture(pa[i].material) != nullptr);
        }
        (void)materials;
        EXPECT_EQ(QdGetClumpTag(b), QdGetClumpTag(a));
        EXPECT_EQ(QdGetClumpHints(b), QdGetClumpHints(a));
        EXPECT_EQ(QdGetClumpAxisAlignment(b), QdGetClumpAxisAlignment(a));
        EXPECT_EQ(QdGetClumpState(b), QdGetClumpState(a));
        QdMatrix* ma = QdCreateMatrix();
        QdMatrix* mb = QdCreateMatrix();
        expectSameMatrix(QdGetClumpMatrix(a, ma), QdGetClumpMatrix(b, mb), "modelling");
        expectSameMatrix(QdGetClumpJointMatrix(a, ma), QdGetClumpJointMatrix(b, mb), "joint");
        QdDestroyMatrix(ma);
        QdDestroyMatrix(mb);
        ASSERT_EQ(QdGetClumpNumChildren(b), QdGetClumpNumChildren(a));
        // Walks both lists of children in step. Their counts were asserted equal above, so neither
        // list should end before the other.
        for (QdClump *ca = QdGetFirstChildClump(a), *cb = QdGetFirstChildClump(b); ca && cb;
             ca = QdGetNextClump(ca), cb = QdGetNextClump(cb))
            expectSameClump(ca, cb, materials);
    }

    // The quad's material, the one that carries the texture.
    QdMaterial* textured = nullptr;
    // Shared by the root's triangle and the child's, so three polygons need just two entries in
    // the table of materials.
    QdMaterial* plain = nullptr;
};

TEST_F(Chunks, AHierarchyComesBackWithItsGeometryMaterialsAndEmbeddedTexture)
{
    QdTexture* brick = makeTexture("brick");
    QdClump* root = makeHierarchy(brick);
    const Bytes bytes = writeChunk(QD_CHUNK_CLUM, root, QD_CHUNK_ALL);
    ASSERT_FALSE(bytes.empty()) << lastError();
    EXPECT_EQ(QdGetChunkSize(QD_CHUNK_CLUM, root, QD_CHUNK_ALL), static_cast<int>(bytes.size()));
    EXPECT_EQ(wordAt(bytes, 0), QD_CHUNK_CLUM);
    // A chunk starts with its type and then its length, and the length leaves out these 8 bytes: a
    // stream of 1000 bytes would hold 992 here.
    EXPECT_EQ(wordAt(bytes, 4), bytes.size() - 8);
    // Two materials, one texture, its raster.
    EXPECT_EQ(wordAt(bytes, findTag(bytes, QD_CHUNK_RALT) + 16), 1u);
    // The count sits 16 bytes past the table's tag: 8 bytes of the table's own header, then 8 for
    // the header of the record inside it.
    EXPECT_EQ(wordAt(bytes, findTag(bytes, QD_CHUNK_TELT) + 16), 1u);
    EXPECT_EQ(wordAt(bytes, findTag(bytes, QD_CHUNK_MALT) + 16), 2u);

    QdClump* back = nullptr;
    ASSERT_EQ(readChunk(bytes, QD_CHUNK_CLUM, &back, QD_CHUNK_TEXTURE_IMAGES), 1) << lastError();
    expectSameClump(root, back, {});
    // The embedded image made a texture of its own, unnamed beside "brick".
    QdTexture* copy = QdGetMaterialTexture(QdGetPolygonMaterial(QdFindTaggedPolygon(back, 17)));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, brick);
    EXPECT_EQ(QdFindNamedTexture("brick"), brick);
    QdRaster* a = QdGetTextureRaster(brick);
    QdRaster* b = QdGetTextureRaster(copy);
    auto* pa = static_cast<std::uint8_t*>(QdGetRasterPixels(a));
    auto* pb = static_cast<std::uint8_t*>(QdGetRasterPixels(b));
    // Rows are compared one at a time, each raster advancing by its own stride, since the two
    // strides need not agree. A row holds 64 pixels of 4 bytes.
    for (int y = 0; y < 64; ++y)
        ASSERT_EQ(std::memcmp(pa + y * QdGetRasterStride(a), pb + y * QdGetRasterStride(b), 64 * 4), 0) << y;
    QdReleaseRasterPixels(a);
    QdReleaseRasterPixels(b);
    QdDestroyClump(back);
    QdDestroyClump(root);
}

TEST_F(Chunks, WithoutImagesTexturesTravelByNameAndMaterialsMayHaveLostTheirs)
{
    QdTexture* brick = makeTexture("brick");
    QdClump* root = makeHierarchy(brick);
    // Tags are asked for because the lookup of polygon 17 in the copy depends on them; leaving out
    // the image flag makes the texture go by name.
    const Bytes byName = writeChunk(QD_CHUNK_CLUM, root, QD_CHUNK_TAGS);
    ASSERT_FALSE(byName.empty());
    EXPECT_EQ(wordAt(byName, findTag(byName, QD_CHUNK_RALT) + 16), 0u) << "no rasters without images";
    QdClump* back = nullptr;
    ASSERT_EQ(readChunk(byName, QD_CHUNK_CLUM, &back, 0), 1) << lastError();
    // Compared by pointer: the name leads back to the very texture in the dictionary, unlike the
    // embedded case, which makes a new one.
    EXPECT_EQ(QdGetMaterialTexture(QdGetPolygonMaterial(QdFindTaggedPolygon(back, 17))), brick);
    QdDestroyClump(back);

    // A texture without a name cannot be stored by name.
    QdTexture* loose = QdCreateTexture(QdCreateRaster(64, 64));
    EXPECT_EQ(QdGetChunkSize(QD_CHUNK_TEXU, loose, 0), 0);
    EXPECT_EQ(lastError(), QD_ERR_TEXTURE_UNNAMED);
    // The same unnamed texture has a size once its image is stored with it, so the missing name
    // matters only when the name is all there is to store.
    EXPECT_GT(QdGetChunkSize(QD_CHUNK_TEXU, loose, QD_CHUNK_TEXTURE_IMAGES), 0);
    QdDestroyTexture(loose);

    // The texture goes: its material is written untextured.
    QdDestroyTexture(brick);
    const Bytes untextured = writeChunk(QD_CHUNK_CLUM, root, QD_CHUNK_ALL);
    ASSERT_FALSE(untextured.empty()) << lastError();
    EXPECT_EQ(wordAt(untextured, findTag(untextured, QD_CHUNK_TELT) + 16), 0u);
    ASSERT_EQ(readChunk(untextured, QD_CHUNK_CLUM, &back, QD_CHUNK_ALL), 1) << lastError();
    EXPECT_EQ(QdGetMaterialTexture(QdGetPolygonMaterial(QdFindTaggedPolygon(back, 17))), nullptr);
    QdDestroyClump(back);
    // Only whole hierarchies are written.
    EXPECT_TRUE(writeChunk(QD_CHUNK_CLUM, QdGetFirstChildClump(root), 0).empty());
    // Refusing a child clump shows as an empty result alone; no error is left pending.
    EXPECT_EQ(QdGetError(), 0);
    QdDestroyClump(root);
}

TEST_F(Chunks, AnEmptyClumpsAtomHasTheSizeOfItsParts)
{
    QdClump* c = QdCreateClump(0, 0);
    const Bytes bytes = writeChunk(QD_CHUNK_ATOM, c, 0);
    // 380 bytes is the fixed cost of a clump with no geometry, and the test of bushy hierarchies
    // builds on this number.
    EXPECT_EQ(bytes.size(), 380u);
    EXPECT_EQ(QdGetChunkSize(QD_CHUNK_ATOM, c, 0), 380);
    QdDestroyClump(c);
}

// Each clump's tag, in the order of its ATOM: parents first, children in turn.
void tagsInOrder(QdClump* c, std::vector<int>& tags)
{
    // The parent's tag goes in before the recursion and results are appended to the caller's
    // vector, so one vector collects the whole tree.
    tags.push_back(QdGetClumpTag(c));
    for (QdClump* child = QdGetFirstChildClump(c); child; child = QdGetNextClump(child))
        tagsInOrder(child, tags);
}

TEST_F(Chunks, BushyHierarchiesOfEverySizeNestTheirAtomsAndComeBackInOrder)
{
    // Around the size a writer plans without allocating, and well past it.
    for (int clumps : {1, 2, 8, 9, 30}) {
        SCOPED_TRACE(clumps);
        // Clump i is the child of clump (i - 1) / 2: siblings and several levels.
        std::vector<QdClump*> all;
        for (int i = 0; i < clumps; ++i) {
            all.push_back(QdCreateClump(0, 0));
            // Distinct tags make the order visible: two clumps exchanged in the stream would give
            // a different list.
            QdSetClumpTag(all.back(), 100 + i);
            // The parent's index is always smaller than i, so it already exists. Clumps 1 and 2 go
            // under 0, 3 and 4 under 1; 30 clumps make five levels.
            if (i > 0) {
                ASSERT_NE(QdAddChildToClump(all[(i - 1) / 2], all.back()), nullptr);
            }
        }
        const Bytes atom = writeChunk(QD_CHUNK_ATOM, all[0], QD_CHUNK_TAGS);
        // Child atoms lie inside their parent's, yet the total grows by 380 per clump at any
        // depth: 30 clumps take 11400 bytes.
        EXPECT_EQ(atom.size(), 380u * clumps);
        EXPECT_EQ(QdGetChunkSize(QD_CHUNK_ATOM, all[0], QD_CHUNK_TAGS), 380 * clumps);
        const Bytes bytes = writeChunk(QD_CHUNK_CLUM, all[0], QD_CHUNK_TAGS);
        ASSERT_FALSE(bytes.empty()) << lastError();
        EXPECT_EQ(QdGetChunkSize(QD_CHUNK_CLUM, all[0], QD_CHUNK_TAGS), static_cast<std::int32_t>(bytes.size()));
        QdClump* back = nullptr;
        ASSERT_EQ(readChunk(bytes, QD_CHUNK_CLUM, &back, QD_CHUNK_TAGS), 1) << lastError();
        std::vector<int> written, read;
        tagsInOrder(all[0], written);
        tagsInOrder(back, read);
        EXPECT_EQ(read, written);
        QdDestroyClump(back);
        // Destroying the root is enough, as the other clumps all hang below it.
        QdDestroyClump(all[0]);
    }
}

TEST_F(Chunks, ACameraComesBackWithItsSettings)
{
    QdCamera* c = QdCreateCamera(64, 48, nullptr);
    ASSERT_NE(c, nullptr);
    QdSetCameraProjection(c, QD_PROJECTION_PARALLEL);
    QdSetCameraBackColor(c, 0.25f, 0.5f, 1.0f);
    QdSetCameraNearClipping(c, 0.5f);
    QdSetCameraFarClipping(c, 250.0f);
    // Four different numbers, so that fields exchanged between writing and reading would show in
    // the comparison.
    QdSetCameraViewport(c, 4, 6, 40, 30);
    QdSetCameraViewwindow(c, 0.75f, 0.5f);
    QdSetCameraViewOffset(c, 0.125f, -0.25f);
    QdSetCameraBackdropOffset(c, 3, 5);
    QdSetCameraPosition(c, 1, 2, -10);
    const Bytes bytes = writeChunk(QD_CHUNK_CAME, c, 0);
    ASSERT_FALSE(bytes.empty()) << lastError();
    EXPECT_EQ(QdGetChunkSize(QD_CHUNK_CAME, c, 0), static_cast<int>(bytes.size()));
    QdCamera* back = nullptr;
    ASSERT_EQ(readChunk(bytes, QD_CHUNK_CAME, &back, 0), 1) << lastError();
    EXPECT_EQ(QdGetCameraProjection(back), QD_PROJECTION_PARALLEL);
    QdRGB colour;
    QdGetCameraBackColor(back, &colour);
    // The tolerance allows for rounding to the device's colour precision: anything from about
    // 0.492 to 0.508 passes.
    EXPECT_NEAR(colour.g, 0.5f, 1.0f / 128) << "as the device keeps it";
    EXPECT_FLOAT_EQ(QdGetCameraNearClipping(back), 0.5f);
    EXPECT_FLOAT_EQ(QdGetCameraFarClipping(back), 250.0f);
    int v[4];
    QdGetCameraViewport(back, &v[0], &v[1], &v[2], &v[3]);
    EXPECT_EQ((std::vector<int>(v, v + 4)), (std::vector<int>{4, 6, 40, 30}));
    float w, h;
    QdGetCameraViewwindow(back, &w, &h);
    EXPECT_FLOAT_EQ(w, 0.75f);
    EXPECT_FLOAT_EQ(h, 0.5f);
    QdVector offset, position;
    QdGetCameraViewOffset(back, &offset);
    EXPECT_FLOAT_EQ(offset.y, -0.25f);
    QdGetCameraBackdropOffset(back, &v[0], &v[1]);
    EXPECT_EQ(v[1], 5);
    QdGetCameraPosition(back, &position);
    EXPECT_FLOAT_EQ(position.z, -10.0f);
    EXPECT_EQ(QdGetRasterWidth(QdGetCameraRaster(back)), 64);
    QdDestroyCamera(back);
    QdDestroyCamera(c);
}

TEST_F(Chunks, LightsAndAWholeSceneComeBack)
{
    QdLight* spot = QdCreateLight(QD_LIGHT_SPOT, 0, -1, 0, 0.8f);
    QdSetLightColor(spot, 1.0f, 0.5f, 0.25f);
    QdSetLightPosition(spot, 3, 4, 5);
    QdSetLightConeAngle(spot, 20);
    QdSetLightRadius(spot, 12);
    const Bytes one = writeChunk(QD_CHUNK_LITE, spot, 0);
    ASSERT_EQ(one.size(), 152u);
    QdLight* back = nullptr;
    ASSERT_EQ(readChunk(one, QD_CHUNK_LITE, &back, 0), 1) << lastError();
    EXPECT_EQ(QdGetLightType(back), QD_LIGHT_SPOT);
    EXPECT_EQ(QdGetLightState(back), QdGetLightState(spot));
    QdRGB ca, cb;
    QdGetLightColor(spot, &ca);
    QdGetLightColor(back, &cb);
    EXPECT_FLOAT_EQ(cb.g, ca.g);
    EXPECT_FLOAT_EQ(QdGetLightRadius(back), 12.0f);
    // Compared with what the original reports rather than with 20, so any rounding done when the
    // angle was set affects both sides alike.
    EXPECT_FLOAT_EQ(QdGetLightConeAngle(back), QdGetLightConeAngle(spot));
    QdVector p;
    QdGetLightPosition(back, &p);
    EXPECT_FLOAT_EQ(p.y, 4.0f);
    QdDestroyLight(back);

    // Stored colours beyond the light's range are brought into it: 40 is
    // more than 31 (a component of 1), below 0 is none.
    const float forgedColours[3] = {40.0f, -5.0f, 15.5f};
    // Each forgery starts from a valid light, so the colour words are the only difference.
    Bytes forged = one;
    for (int i = 0; i < 3; ++i) {
        std::uint32_t word;
        std::memcpy(&word, &forgedColours[i], 4);
        // The float's bits are stored as a big-endian word. The colour is words 8 to 10 of the
        // record, which starts 16 bytes past the tag, so red lies at offset 48, green at 52 and
        // blue at 56.
        putWord(forged, findTag(forged, QD_CHUNK_LITE) + 16 + 4 * (8 + i), word);
    }
    ASSERT_EQ(readChunk(forged, QD_CHUNK_LITE, &back, 0), 1) << lastError();
    QdGetLightColor(back, &cb);
    EXPECT_FLOAT_EQ(cb.r, 1.0f);
    EXPECT_FLOAT_EQ(cb.g, 0.0f);
    // The stored scale runs to 31, so 15.5 / 31 gives 0.5, in range and left as it is.
    EXPECT_NEAR(cb.b, 0.5f, 1e-6f);
    QdDestroyLight(back);

    QdScene* scene = QdCreateScene();
    QdAddLightToScene(scene, spot);
    QdLight* off = QdCreateLight(QD_LIGHT_POINT, 0, 0, 0, 0.5f);
    QdSetLightState(off, QD_LIGHT_OFF);
    QdAddLightToScene(scene, off);
    QdTexture* brick = makeTexture("brick");
    QdAddClumpToScene(scene, makeHierarchy(brick));
    QdClump* second = QdCreateClump(0, 0);
    QdSetClumpTag(second, 99);
    QdAddClumpToScene(scene, second);
    const Bytes bytes = writeChunk(QD_CHUNK_SCEN, scene, QD_CHUNK_ALL);
    ASSERT_FALSE(bytes.empty()) << lastError();
    EXPECT_EQ(QdGetChunkSize(QD_CHUNK_SCEN, scene, QD_CHUNK_ALL), static_cast<int>(bytes.size()));
    QdScene* copy = nullptr;
    ASSERT_EQ(readChunk(bytes, QD_CHUNK_SCEN, &copy, QD_CHUNK_ALL), 1) << lastError();
    EXPECT_EQ(QdGetSceneNumLights(copy), 2);
    // Compared with the original scene's own count, so the test does not depend on whether child
    // clumps are counted.
    EXPECT_EQ(QdGetSceneNumClumps(copy), QdGetSceneNumClumps(scene));
    QdDestroyScene(copy);
    // The lights and clumps were added to the scene, and the test destroys just the scene, not its
    // members one by one.
    QdDestroyScene(scene);
}

TEST_F(Chunks, StreamsCutShortAnywhereFailCleanly)
{
    QdClump* root = makeHierarchy(makeTexture("brick"));
    const Bytes bytes = writeChunk(QD_CHUNK_CLUM, root, QD_CHUNK_ALL);
    ASSERT_FALSE(bytes.empty());
    // Every word boundary of the headers and tables; the pixels in between
    // only now and then.
    for (std::size_t cut = 0; cut < bytes.size(); cut += cut > 2000 && cut + 2000 < bytes.size() ? 97 : 4) {
        QdClump* back = nullptr;
        EXPECT_EQ(readChunk(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)), QD_CHUNK_CLUM,
                            &back, QD_CHUNK_TEXTURE_IMAGES),
                  0)
            << cut;
        // Returning 0 is not enough: a cut stream must also leave an error for the caller to find.
        EXPECT_NE(QdGetError(), 0) << cut;
    }
    QdDestroyClump(root);
}

TEST_F(Chunks, ForgedCountsSizesAndIndicesAreRefused)
{
    QdClump* root = makeHierarchy(makeTexture("brick"));
    const Bytes bytes = writeChunk(QD_CHUNK_CLUM, root, QD_CHUNK_ALL);
    ASSERT_FALSE(bytes.empty());
    // Offsets from a chunk's tag: its STRT record starts 16 bytes on; the
    // first polygon record follows a PLST's 28 bytes of headers.
    struct Case {
        // Each case overwrites one word, value, at offset bytes from the first chunk with the tag,
        // and names the error expected. In a PLST the first polygon's material index is at 28, its
        // number of sides at 32 and its first vertex index at 36. Offset 4 is a chunk's length. As
        // floats, 0x7FC00000 is not a number and 0x7F800000 is infinity.
        const char* what;
        std::uint32_t tag;
        std::size_t offset;
        std::uint32_t value;
        int error;
    } cases[] = {
        {"vertex count beyond the data", QD_CHUNK_VLST, 16, 0x7FFFFFFF, QD_ERR_STREAM_END},
        {"vertex count below the box corners", QD_CHUNK_VLST, 16, 3, QD_ERR_CHUNK_UNREADABLE},
        {"polygon count beyond the data", QD_CHUNK_PLST, 16, 0x10000000, QD_ERR_STREAM_END},
        {"polygon of 300 sides", QD_CHUNK_PLST, 32, 300, QD_ERR_CHUNK_UNREADABLE},
        {"polygon of 257 sides", QD_CHUNK_PLST, 32, 257, QD_ERR_CHUNK_UNREADABLE},
        {"vertex index beyond the table", QD_CHUNK_PLST, 36, 1000, QD_ERR_BAD_INDEX},
        {"render kind beyond the slots", QD_CHUNK_MALT, 32, 99, QD_ERR_CHUNK_UNREADABLE},
        {"colour that is no number", QD_CHUNK_MALT, 40, 0x7FC00000, QD_ERR_CHUNK_UNREADABLE},
        {"vertex at infinity", QD_CHUNK_VLST, 28, 0x7F800000, QD_ERR_CHUNK_UNREADABLE},
        {"raster index beyond the table", QD_CHUNK_TELT, 28, 9, QD_ERR_CHUNK_NOT_FOUND},
        {"raster width beyond the limit", QD_CHUNK_RAST, 16, 0x7FFFFFFF, QD_ERR_CHUNK_UNREADABLE},
        {"raster rows beyond its data", QD_CHUNK_RAST, 20, 4096, QD_ERR_STREAM_END},
        {"pixel size no reader knows", QD_CHUNK_RAST, 36, 7, QD_ERR_CHUNK_UNREADABLE},
        {"child count beyond the children", QD_CHUNK_ATOM, 60, 5, QD_ERR_CHUNK_NOT_FOUND},
        {"a sub-chunk longer than its parent", QD_CHUNK_MALT, 4, 0x00FFFFFF, QD_ERR_STREAM_END},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps forgeries from adding up, so the error can be put down
        // to the one changed word.
        Bytes forged = bytes;
        putWord(forged, findTag(forged, c.tag) + c.offset, c.value);
        QdClump* back = nullptr;
        EXPECT_EQ(readChunk(forged, QD_CHUNK_CLUM, &back, QD_CHUNK_TEXTURE_IMAGES), 0) << c.what;
        EXPECT_EQ(lastError(), c.error) << c.what;
    }
    // A polygon's material index beyond the table keeps its own material.
    Bytes forged = bytes;
    // The table holds two materials, so 77 points past its end. Unlike a vertex index out of
    // range, this does not fail the read.
    putWord(forged, findTag(forged, QD_CHUNK_PLST) + 28, 77);
    QdClump* back = nullptr;
    ASSERT_EQ(readChunk(forged, QD_CHUNK_CLUM, &back, QD_CHUNK_TEXTURE_IMAGES), 1) << lastError();
    EXPECT_NE(QdGetPolygonMaterial(QdFindTaggedPolygon(back, 17)), nullptr);
    QdDestroyClump(back);
    QdDestroyClump(root);
}

// A clump of 40 materials, then one of exactly 33 (one past the length at
// which the table of materials written looks them up by place): each
// polygon reads back with its own material, told apart by its opacity.
TEST_F(Chunks, EachPolygonKeepsItsMaterialAfterALargerTableWasWritten)
{
    // The larger table has to be written first: the second pass then shows whether anything left
    // from the 40 entries disturbs the lookup among 33.
    for (const int count : {40, 33}) {
        SCOPED_TRACE(count);
        QdClump* c = QdCreateClump(0, 0);
        // Polygon i uses vertices i + 1 to i + 3, so the last needs count + 2 of them: 35 for 33
        // polygons. Alternating y between 0 and 1 keeps three neighbours off one line, so no
        // triangle is flat.
        for (int i = 0; i < count + 2; ++i)
            QdAddVertexToClump(c, static_cast<float>(i), static_cast<float>(i & 1), 0);
        std::vector<QdMaterial*> materials;
        for (int i = 0; i < count; ++i) {
            materials.push_back(QdCreateMaterial());
            // Opacities run from 1/64 to at most 40/64 = 0.625: all different, exact in a float
            // and below 1.
            QdSetMaterialOpacity(materials.back(), static_cast<float>(i + 1) / 64.0f);
            int indices[] = {i + 1, i + 2, i + 3};
            QdPolygonRecord* p = QdAddPolygonToClump(c, 3, indices);
            ASSERT_NE(p, nullptr);
            QdSetPolygonTag(p, static_cast<std::int16_t>(i + 1));
            QdSetPolygonMaterial(p, materials.back());
        }
        const Bytes bytes = writeChunk(QD_CHUNK_CLUM, c, QD_CHUNK_TAGS);
        ASSERT_FALSE(bytes.empty()) << lastError();
        QdClump* back = nullptr;
        ASSERT_EQ(readChunk(bytes, QD_CHUNK_CLUM, &back, QD_CHUNK_TAGS), 1) << lastError();
        for (int i = 0; i < count; ++i) {
            QdPolygonRecord* p = QdFindTaggedPolygon(back, i + 1);
            ASSERT_NE(p, nullptr) << "polygon " << i + 1;
            EXPECT_FLOAT_EQ(QdGetPolygonOpacity(p), QdGetMaterialOpacity(materials[static_cast<std::size_t>(i)]))
                << "polygon " << i + 1;
        }
        QdDestroyClump(back);
        QdDestroyClump(c);
        // The materials go last, after both clumps, because the original's polygons refer to them.
        for (QdMaterial* m : materials)
            QdDestroyMaterial(m);
    }
}

// What the reader could not enter is refused when it is written.
TEST_F(Chunks, HierarchiesDeeperThanTheReaderNestsAreRefused)
{
    // By the count of n + 3 levels, 251 clumps would nest 254 chunks, well past the reader's 200.
    QdClump* root = clumpChain(251);
    EXPECT_TRUE(writeChunk(QD_CHUNK_CLUM, root, 0).empty());
    EXPECT_EQ(lastError(), QD_ERR_CHUNK_UNREADABLE);
    QdDestroyClump(root);
}

// A chain of n clumps nests n + 3 chunks: the CLUM, one ATOM per clump and
// the two levels of records inside the deepest. 197 clumps reach the
// reader's 200 exactly and come back; 198 are one too many to write.
TEST_F(Chunks, AChainNestedToTheReadersDepthComesBackAndOneMoreIsRefused)
{
    for (int clumps : {197, 198}) {
        QdClump* tip = nullptr;
        QdClump* root = clumpChain(clumps, &tip);
        // The mark is put on the deepest clump, so finding it again shows that the innermost level
        // was read and not dropped.
        QdSetClumpTag(tip, 7);
        const Bytes bytes = writeChunk(QD_CHUNK_CLUM, root, QD_CHUNK_TAGS);
        EXPECT_EQ(bytes.empty(), clumps == 198) << lastError();
        QdClump* back = nullptr;
        if (clumps == 197) {
            const int read = readChunk(bytes, QD_CHUNK_CLUM, &back, QD_CHUNK_TAGS);
            ASSERT_EQ(read, 1) << lastError();
            int depth = 1;
            QdClump* c = back;
            // Follows first children down to a clump that has none, leaving c on the deepest.
            // depth starts at 1 for the root, so 197 clumps take 196 steps.
            for (; QdGetFirstChildClump(c); c = QdGetFirstChildClump(c))
                ++depth;
            EXPECT_EQ(depth, clumps);
            EXPECT_EQ(QdGetClumpTag(c), 7);
            QdDestroyClump(back);
        } else {
            EXPECT_EQ(lastError(), QD_ERR_CHUNK_UNREADABLE);
        }
        QdDestroyClump(root);
    }
}

TEST_F(Chunks, FileStreamsCarryAHierarchy)
{
    QdClump* root = makeHierarchy(makeTexture("brick"));
    const std::string name = testing::TempDir() + "qdchunk-" + std::to_string(std::rand()) + ".qdc";
    // For a named file the last argument is the path, where a memory stream takes a block or null.
    // The cast is there because the parameter is not const.
    QdStream* w = QdOpenStream(QD_STREAM_NAMED_FILE, QD_STREAM_WRITE, const_cast<char*>(name.c_str()));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(QdWriteStreamChunk(w, QD_CHUNK_CLUM, root, QD_CHUNK_ALL), 1);
    // The writer is closed, and its result checked, before the same file is opened for reading, so
    // that everything written has reached the file.
    ASSERT_EQ(QdCloseStream(w, nullptr), 1);
    QdStream* r = QdOpenStream(QD_STREAM_NAMED_FILE, QD_STREAM_READ, const_cast<char*>(name.c_str()));
    ASSERT_NE(r, nullptr);
    QdClump* back = nullptr;
    ASSERT_EQ(QdFindStreamChunk(r, QD_CHUNK_CLUM), 1);
    ASSERT_EQ(QdReadStreamChunk(r, QD_CHUNK_CLUM, &back, QD_CHUNK_TEXTURE_IMAGES), 1) << lastError();
    // Closed before the file is removed below, since Windows does not normally let an open file be
    // deleted.
    QdCloseStream(r, nullptr);
    expectSameClump(root, back, {});
    std::remove(name.c_str());
    QdDestroyClump(back);
    QdDestroyClump(root);
}

}  // namespace
