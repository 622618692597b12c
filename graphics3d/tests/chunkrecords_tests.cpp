// Chunk records field by field: material modes written and read back, list
// records whose size word is below what their flags need, and a stored
// raster whose rows are too short for its pixels refused.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lasterror.h"
#include "qddevice.h"
#include "qdlib.h"
#include "recordinglibrary.h"
#if !defined(_WIN32)
#include "nativedevice.h"
#endif

namespace {

using ChunkBytes = std::vector<std::uint8_t>;

class ChunkRecords : public RecordingLibrary {
protected:
    static ChunkBytes written(QdClump* clump)
    {
        QdStream* s = QdOpenStream(QD_STREAM_MEMORY, QD_STREAM_WRITE, nullptr);
        const int ok = QdWriteStreamChunk(s, QD_CHUNK_CLUM, clump, QD_CHUNK_ALL);
        QdMemoryBlock block{};
        QdCloseStream(s, &block);
        auto* p = static_cast<std::uint8_t*>(block.data);
        ChunkBytes bytes = ok ? ChunkBytes(p, p + block.length) : ChunkBytes{};
        QdFree(block.data);
        return bytes;
    }
    static QdClump* readBack(const ChunkBytes& bytes)
    {
        QdMemoryBlock block{QdMalloc(bytes.size() + 1), static_cast<std::int32_t>(bytes.size())};
        std::memcpy(block.data, bytes.data(), bytes.size());
        QdStream* s = QdOpenStream(QD_STREAM_MEMORY, QD_STREAM_READ, &block);
        QdClump* back = nullptr;
        const int ok = QdFindStreamChunk(s, QD_CHUNK_CLUM) && QdReadStreamChunk(s, QD_CHUNK_CLUM, &back, QD_CHUNK_ALL);
        QdCloseStream(s, nullptr);
        QdFree(block.data);
        return ok ? back : nullptr;
    }
    // A clump of one triangle per entry, tagged 1, 2, ..., each with a
    // material of its own made by `dress`.
    template <typename Dress>
    static QdClump* triangles(int count, Dress&& dress)
    {
        QdClump* c = QdCreateClump(count + 2, count);
        for (int i = 0; i < count + 2; ++i)
            QdAddVertexToClump(c, static_cast<float>(i), static_cast<float>(i & 1), 0);
        for (int i = 0; i < count; ++i) {
            int indices[3] = {i + 1, i + 2, i + 3};
            QdPolygonRecord* p = QdAddPolygonToClump(c, 3, indices);
            QdSetPolygonTag(p, i + 1);
            QdMaterial* m = QdCreateMaterial();
            dress(m, i);
            QdSetPolygonMaterial(p, m);
            QdDestroyMaterial(m);
        }
        return c;
    }
    static std::uint32_t wordOf(const ChunkBytes& b, std::size_t i)
    {
        return std::uint32_t{b[i]} << 24 | std::uint32_t{b[i + 1]} << 16 | std::uint32_t{b[i + 2]} << 8 | b[i + 3];
    }
    static void setWord(ChunkBytes& b, std::size_t i, std::uint32_t v)
    {
        for (int k = 0; k < 4; ++k)
            b[i + k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
    }
    static std::size_t tagAt(const ChunkBytes& b, std::uint32_t type)
    {
        for (std::size_t i = 0; i + 4 <= b.size(); ++i)
            if (wordOf(b, i) == type)
                return i;
        ADD_FAILURE() << "no such chunk";
        return 0;
    }
};

TEST_F(ChunkRecords, MaterialModesComeBackAsTheyWere)
{
    const int modes[] = {0, QD_MATERIAL_MODE_DECAL, QD_MATERIAL_MODE_DOUBLE,
                         QD_MATERIAL_MODE_DECAL | QD_MATERIAL_MODE_DOUBLE};
    constexpr int kCount = sizeof modes / sizeof modes[0];
    QdClump* c = triangles(kCount, [&](QdMaterial* m, int i) { ASSERT_EQ(QdSetMaterialModes(m, modes[i]), m); });
    const ChunkBytes bytes = written(c);
    ASSERT_FALSE(bytes.empty());
    QdClump* back = readBack(bytes);
    ASSERT_NE(back, nullptr) << lastError();
    for (int i = 0; i < kCount; ++i) {
        const QdMaterial* was = QdGetPolygonMaterial(QdFindTaggedPolygon(c, i + 1));
        const QdMaterial* is = QdGetPolygonMaterial(QdFindTaggedPolygon(back, i + 1));
        ASSERT_NE(is, nullptr);
        EXPECT_EQ(QdGetMaterialModes(is), QdGetMaterialModes(was)) << "modes " << modes[i];
    }
    QdDestroyClump(back);
    QdDestroyClump(c);
}

// A vertex or polygon list whose record-size word is below what its flags
// need is read at the size the flags need: the same clump comes back.
TEST_F(ChunkRecords, ListRecordsShorterThanTheirFlagsNeedAreReadAtTheNeededSize)
{
    QdClump* c = triangles(5, [](QdMaterial*, int) {});
    const ChunkBytes bytes = written(c);
    ASSERT_FALSE(bytes.empty());
    for (const std::uint32_t list : {QD_CHUNK_VLST, QD_CHUNK_PLST}) {
        for (const std::uint32_t size : {0u, 4u, 8u}) {
            SCOPED_TRACE(testing::Message() << (list == QD_CHUNK_VLST ? "vertices" : "polygons") << ", size " << size);
            ChunkBytes forged = bytes;
            // The list's count, record size and flags follow its tag's 16 bytes.
            setWord(forged, tagAt(forged, list) + 20, size);
            QdClump* back = readBack(forged);
            ASSERT_NE(back, nullptr) << lastError();
            ASSERT_EQ(QdGetClumpNumVertices(back), QdGetClumpNumVertices(c));
            for (int i = 1; i <= QdGetClumpNumVertices(c); ++i) {
                QdVector was{}, is{};
                QdGetClumpVertex(c, i, &was);
                QdGetClumpVertex(back, i, &is);
                EXPECT_EQ(is.x, was.x) << i;
                EXPECT_EQ(is.y, was.y) << i;
                EXPECT_EQ(is.z, was.z) << i;
            }
            ASSERT_EQ(QdGetClumpNumPolygons(back), 5);
            for (int tag = 1; tag <= 5; ++tag) {
                int was[3] = {}, is[3] = {};
                ASSERT_NE(QdFindTaggedPolygon(back, tag), nullptr) << tag;
                QdGetPolygonVertices(QdFindTaggedPolygon(c, tag), was);
                QdGetPolygonVertices(QdFindTaggedPolygon(back, tag), is);
                EXPECT_EQ(std::vector<int>(is, is + 3), std::vector<int>(was, was + 3)) << tag;
            }
            QdDestroyClump(back);
        }
    }
    QdDestroyClump(c);
}

// A polygon whose stored normal is off its plane (another writer, or a
// forged file), over vertices stored without normals: the vertices take
// their normals from the planes of their polygons, as for the clump built.
TEST_F(ChunkRecords, AStoredPolygonNormalOffItsPlaneLeavesVertexNormalsFromThePlanes)
{
    QdClump* c = triangles(1, [](QdMaterial*, int) {});
    ChunkBytes bytes = written(c);
    ASSERT_FALSE(bytes.empty());
    // The vertex list without its normals flag: its records keep their size,
    // and the normals in them are skipped as bytes beyond the flags'.
    const std::size_t vertices = tagAt(bytes, QD_CHUNK_VLST);
    setWord(bytes, vertices + 24, wordOf(bytes, vertices + 24) & ~static_cast<std::uint32_t>(QD_CHUNK_NORMALS));
    // The polygon's normal, (0, 0, +-1), turned to (1, 0, 0).
    std::size_t normal = tagAt(bytes, QD_CHUNK_PLST) + 28;
    while (normal + 12 <= bytes.size() &&
           !(wordOf(bytes, normal) == 0 && wordOf(bytes, normal + 4) == 0 &&
             (wordOf(bytes, normal + 8) & 0x7FFFFFFF) == 0x3F800000))
        normal += 4;
    ASSERT_LT(normal + 12, bytes.size());
    setWord(bytes, normal, 0x3F800000);
    setWord(bytes, normal + 8, 0);
    QdClump* back = readBack(bytes);
    ASSERT_NE(back, nullptr) << lastError();
    QdVector plane{}, stored{};
    QdGetPolygonNormal(QdFindTaggedPolygon(c, 1), &plane);
    QdGetPolygonNormal(QdFindTaggedPolygon(back, 1), &stored);
    EXPECT_EQ(stored.x, 1.0f) << "the polygon keeps the normal stored";
    for (int v = 1; v <= 3; ++v) {
        QdVector n{};
        ASSERT_NE(QdGetClumpVertexNormal(back, v, &n), nullptr);
        EXPECT_FLOAT_EQ(n.x, plane.x) << "vertex " << v;
        EXPECT_FLOAT_EQ(n.z, plane.z) << "vertex " << v;
    }
    QdDestroyClump(back);
    QdDestroyClump(c);
}

// A stored raster's stride must hold a row of its pixels: 1-bit pixels
// three wide need a byte, 2-bit five wide two.
TEST_F(ChunkRecords, AStoredRasterWhoseRowsCannotHoldItsPixelsIsRefused)
{
    QdRaster* r = QdCreateRaster(64, 64);
    QdTexture* t = QdCreateTexture(r);
    ASSERT_NE(t, nullptr);
    QdAddTextureToDict("rows", t);
    QdClump* c = triangles(1, [&](QdMaterial* m, int) { QdSetMaterialTexture(m, t); });
    const ChunkBytes bytes = written(c);
    ASSERT_FALSE(bytes.empty());
    // The RAST record follows the tag's 16 bytes: width, height, depth,
    // stride, then the format whose second word is the pixel size.
    struct Case {
        std::uint32_t width, bits, stride;
    };
    for (const Case k : {Case{3, 1, 0}, Case{5, 2, 1}, Case{9, 1, 1}}) {
        SCOPED_TRACE(testing::Message() << k.width << " x " << k.bits << " bits, stride " << k.stride);
        ChunkBytes forged = bytes;
        const std::size_t at = tagAt(forged, QD_CHUNK_RAST) + 16;
        setWord(forged, at, k.width);
        setWord(forged, at + 12, k.stride);
        setWord(forged, at + 20, k.bits);
        EXPECT_EQ(readBack(forged), nullptr);
        EXPECT_EQ(lastError(), QD_ERR_CHUNK_UNREADABLE);
    }
    QdDestroyClump(c);
}

}  // namespace
