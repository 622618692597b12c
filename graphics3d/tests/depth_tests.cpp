// Deep clump hierarchies on the stack a Windows thread gets: destroying,
// duplicating, sizing and writing them walk in library memory, and both
// writers refuse a chain deeper than their reader takes (the limits
// themselves are in the chunk and shape-script writer tests).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "clumpchain.h"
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
    QdClump* root = clumpChain(kLevels);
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

// Each level one step along x from its parent: the tip's origin is found
// by walks over the whole chain, after the root moved and after the middle
// did, on the stack a Windows thread gets.
TEST_F(DeepChain, TwentyThousandLevelsArePlacedOnAThreadsStack)
{
    constexpr int kLevels = 20000;
    QdMatrix* step = QdCreateMatrix();
    QdTranslateMatrix(step, 1, 0, 0, QD_COMBINE_REPLACE);
    QdClump* tip = nullptr;
    QdClump* root = clumpChain(kLevels, &tip);
    QdClump* middle = nullptr;
    int level = 0;
    for (QdClump* c = root; c; c = QdGetFirstChildClump(c), ++level) {
        QdTransformClump(c, step, QD_COMBINE_REPLACE);
        if (level == kLevels / 2)
            middle = c;
    }
    ASSERT_NE(middle, nullptr);
    QdVector placed{}, afterRoot{}, afterMiddle{}, middleAt{};
    onSmallStack([&] {
        QdGetClumpOrigin(tip, &placed);
        QdTransformClump(root, step, QD_COMBINE_POSTCONCAT);
        QdGetClumpOrigin(tip, &afterRoot);
        QdTransformClump(middle, step, QD_COMBINE_POSTCONCAT);
        QdGetClumpOrigin(tip, &afterMiddle);
        QdGetClumpOrigin(QdGetClumpParent(middle), &middleAt);
    });
    EXPECT_EQ(placed.x, kLevels);
    EXPECT_EQ(afterRoot.x, kLevels + 1);
    EXPECT_EQ(afterMiddle.x, kLevels + 2);
    EXPECT_EQ(middleAt.x, kLevels / 2 + 1) << "above the middle nothing moved";
    EXPECT_EQ(QdGetError(), 0);
    QdDestroyMatrix(step);
    QdDestroyClump(root);
}

// A chunk size is given only for what the writer writes: 197 levels (what
// a reader enters inside a CLUM) are sized as written, one more and 20,000
// have no size, on the stack a Windows thread gets.
TEST_F(DeepChain, OnlyChainsTheChunkWriterWritesAreSizedOnAThreadsStack)
{
    QdClump* single = QdCreateClump(0, 0);
    const int one = QdGetChunkSize(QD_CHUNK_ATOM, single, 0);
    ASSERT_GT(one, 0);
    QdDestroyClump(single);
    for (const int levels : {197, 198, 20000}) {
        const bool writable = levels == 197;
        QdClump* root = clumpChain(levels);
        int atom = 0, clum = 0, written = 0, atomError = 0, clumError = 0, writeError = 0;
        QdMemoryBlock block{};
        onSmallStack([&] {
            atom = QdGetChunkSize(QD_CHUNK_ATOM, root, 0);
            atomError = lastError();
            clum = QdGetChunkSize(QD_CHUNK_CLUM, root, 0);
            clumError = lastError();
            QdStream* w = QdOpenStream(QD_STREAM_MEMORY, QD_STREAM_WRITE, nullptr);
            written = QdWriteStreamChunk(w, QD_CHUNK_CLUM, root, 0);
            writeError = lastError();
            QdCloseStream(w, &block);
        });
        EXPECT_EQ(written, writable ? 1 : 0) << levels << " levels";
        if (writable) {
            EXPECT_EQ(atom, levels * one) << "empty clumps: every level the same";
            EXPECT_EQ(clum, static_cast<int>(block.length)) << "the size is what is written";
        } else {
            EXPECT_EQ(atom, 0) << levels << " levels";
            EXPECT_EQ(clum, 0) << levels << " levels";
            for (int error : {atomError, clumError, writeError})
                EXPECT_EQ(error, QD_ERR_CHUNK_UNREADABLE) << levels << " levels: a reader would refuse it";
            EXPECT_EQ(block.length, 0) << "nothing of it written";
        }
        QdFree(block.data);
        QdDestroyClump(root);
    }
}

// The shape-script writer refuses what a read would refuse before it writes
// a line: 20,000 levels neither overflow the stack nor fill a file with
// indentation that grows with the square of the depth.
TEST_F(DeepChain, AShapeScriptTooDeepToReadIsRefusedBeforeALineIsWritten)
{
    QdClump* root = clumpChain(20000);
    const std::string name = testing::TempDir() + "qddeep-" + std::to_string(std::rand()) + ".qds";
    int written = 1, error = 0;
    onSmallStack([&] {
        written = QdWriteShape(name.c_str(), root);
        error = lastError();
    });
    EXPECT_EQ(written, 0);
    EXPECT_EQ(error, QD_ERR_SCRIPT_TOO_DEEP);
    std::FILE* f = std::fopen(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_END);
    EXPECT_EQ(std::ftell(f), 0);
    std::fclose(f);
    std::remove(name.c_str());
    QdDestroyClump(root);
}

}  // namespace
