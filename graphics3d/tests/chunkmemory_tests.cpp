// What a chunk write takes it gives back: the tables of the objects written
// and the index of a long table go with the write.
#include <gtest/gtest.h>

#include <set>

#include "countingmemory.h"
#include "qdlib.h"

namespace {


class ChunkMemory : public testing::Test {
protected:
    void SetUp() override
    {
        QdGetError();
        trackedmemory::blocks.clear();
        ASSERT_EQ(QdInitialize(&trackedmemory::functions), 1);
        device = QdOpenDisplayDevice("NullDevice", nullptr);
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override
    {
        QdCloseDisplayDevice(device);
        QdRelease();
        QdGetError();
        EXPECT_TRUE(trackedmemory::blocks.empty()) << trackedmemory::blocks.size() << " blocks kept";
    }
    // A clump of one triangle per material, each with a material of its own.
    QdClump* clumpOf(int materials)
    {
        QdClump* c = QdCreateClump(0, 0);
        for (int i = 0; i < materials + 2; ++i)
            QdAddVertexToClump(c, static_cast<float>(i), static_cast<float>(i & 1), 0);
        for (int i = 0; i < materials; ++i) {
            QdMaterial* m = QdCreateMaterial();
            QdSetMaterialOpacity(m, static_cast<float>(i + 1) / 64.0f);
            int indices[] = {i + 1, i + 2, i + 3};
            QdSetPolygonMaterial(QdAddPolygonToClump(c, 3, indices), m);
            QdDestroyMaterial(m); // the polygon holds it
        }
        return c;
    }
    static bool write(QdClump* c)
    {
        QdStream* s = QdOpenStream(QD_STREAM_MEMORY, QD_STREAM_WRITE, nullptr);
        const int ok = QdWriteStreamChunk(s, QD_CHUNK_CLUM, c, QD_CHUNK_TAGS);
        QdMemoryBlock block{};
        QdCloseStream(s, &block);
        QdFree(block.data);
        return ok == 1;
    }
    QdDevice* device = nullptr;
};

// Tables of 40 and of exactly 33 materials (one past the length from which
// they are looked up through an index), after a short one has given the
// writer its records: each write ends holding no block it took, whatever
// an earlier library in the process left.
TEST_F(ChunkMemory, AWriteGivesBackItsTablesAndTheirIndex)
{
    QdClump* small = clumpOf(2);
    ASSERT_TRUE(write(small));
    for (const int count : {40, 33, 40}) {
        SCOPED_TRACE(count);
        QdClump* c = clumpOf(count);
        const std::set<void*> before = trackedmemory::blocks;
        ASSERT_TRUE(write(c)) << QdGetError();
        for (void* p : trackedmemory::blocks)
            EXPECT_TRUE(before.count(p)) << "a block the write took is kept";
        QdDestroyClump(c);
    }
    QdDestroyClump(small);
}

}  // namespace
