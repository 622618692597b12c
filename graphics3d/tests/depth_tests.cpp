// Deep clump hierarchies on the stack a Windows thread gets: destroying,
// duplicating, sizing and writing them walk in library memory, and the
// writer refuses a chain deeper than a reader takes (its limit itself is
// in the chunk tests).
#include <gtest/gtest.h>

#include "lasterror.h"
#include "qdlib.h"
#include "smallstack.h"

namespace {

class DeepChain : public testing::Test {
protected:
    void SetUp() override
    {
        QdGetError();
        ASSERT_EQ(QdInitialize(nullptr), 1);
    }
    void TearDown() override
    {
        QdRelease();
        QdGetError();
    }
    // A chain `levels` deep, each clump the only child of the one before.
    static QdClump* chain(int levels)
    {
        QdClump* root = QdCreateClump(0, 0);
        QdClump* last = root;
        for (int i = 1; i < levels; ++i) {
            QdClump* c = QdCreateClump(0, 0);
            QdAddChildToClump(last, c);
            last = c;
        }
        return root;
    }
    static int depthOf(const QdClump* c)
    {
        int depth = 0;
        for (; c; c = QdGetFirstChildClump(c))
            ++depth;
        return depth;
    }
};

TEST_F(DeepChain, TwentyThousandLevelsAreDuplicatedAndDestroyedOnAThreadsStack)
{
    constexpr int kLevels = 20000;
    QdClump* root = chain(kLevels);
    ASSERT_EQ(depthOf(root), kLevels);
    QdClump* copy = nullptr;
    int copied = 0, destroyedCopy = 0, destroyed = 0;
    onSmallStack([&] {
        copy = QdDuplicateClump(root);
        copied = depthOf(copy);
        destroyedCopy = QdDestroyClump(copy);
        destroyed = QdDestroyClump(root);
    });
    EXPECT_EQ(copied, kLevels);
    EXPECT_EQ(destroyedCopy, 1);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(QdGetError(), 0);
}

TEST_F(DeepChain, DeepChainsAreSizedAndAnEightHundredLevelWriteRefusedOnAThreadsStack)
{
    QdClump* single = QdCreateClump(0, 0);
    const int one = QdGetChunkSize(QD_CHUNK_ATOM, single, 0);
    ASSERT_GT(one, 0);
    QdClump* root = chain(800);
    QdClump* deeper = chain(20000);
    QdStream* w = QdOpenStream(QD_STREAM_MEMORY, QD_STREAM_WRITE, nullptr);
    ASSERT_NE(w, nullptr);
    int size = 0, deeperSize = 0, written = 1, error = 0;
    onSmallStack([&] {
        size = QdGetChunkSize(QD_CHUNK_ATOM, root, 0);
        deeperSize = QdGetChunkSize(QD_CHUNK_ATOM, deeper, 0);
        written = QdWriteStreamChunk(w, QD_CHUNK_CLUM, root, 0);
        error = lastError();
    });
    EXPECT_EQ(size, 800 * one) << "empty clumps: every level the same";
    EXPECT_EQ(deeperSize, 20000 * one) << "a size alone has no depth limit";
    EXPECT_EQ(written, 0);
    EXPECT_EQ(error, 89) << "a reader would refuse it";
    QdMemoryBlock block{};
    ASSERT_EQ(QdCloseStream(w, &block), 1);
    EXPECT_EQ(block.length, 0) << "nothing of it written";
    QdFree(block.data);
}

}  // namespace
