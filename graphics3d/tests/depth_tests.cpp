// Deep clump hierarchies on the stack a Windows thread gets: destroying,
// duplicating, sizing and writing them walk in library memory, and the
// writer refuses a chain deeper than a reader takes.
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

// The deepest chain written reads back whole; one level more is refused
// when written, not when read.
TEST_F(DeepChain, TheWriterRefusesWhatTheReaderCouldNotRead)
{
    struct Case {
        int levels;
        bool writes;
    };
    for (const Case& k : {Case{196, true}, Case{197, false}, Case{20, true}}) {
        SCOPED_TRACE(k.levels);
        QdClump* root = chain(k.levels);
        QdStream* w = QdOpenStream(QD_STREAM_MEMORY, QD_STREAM_WRITE, nullptr);
        ASSERT_NE(w, nullptr);
        const int written = QdWriteStreamChunk(w, QD_CHUNK_CLUM, root, 0);
        const int error = lastError();
        QdMemoryBlock block{};
        ASSERT_EQ(QdCloseStream(w, &block), 1);
        QdDestroyClump(root);
        EXPECT_EQ(written, k.writes ? 1 : 0);
        EXPECT_EQ(error, k.writes ? 0 : 89);
        if (k.writes) {
            QdStream* r = QdOpenStream(QD_STREAM_MEMORY, QD_STREAM_READ, &block);
            ASSERT_NE(r, nullptr);
            QdClump* back = nullptr;
            ASSERT_EQ(QdFindStreamChunk(r, QD_CHUNK_CLUM), 1);
            EXPECT_EQ(QdReadStreamChunk(r, QD_CHUNK_CLUM, &back, 0), 1) << lastError();
            EXPECT_EQ(depthOf(back), k.levels);
            if (back)
                QdDestroyClump(back);
            QdCloseStream(r, nullptr);
        }
        QdFree(block.data);
    }
}

}  // namespace
