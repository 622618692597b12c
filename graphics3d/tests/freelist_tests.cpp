/*
 * Checks the fixed-size element allocator: how a requested size becomes an element size and a
 * count per block, the order in which elements are reused, and what a failed allocation leaves
 * behind. The fixture passes counting memory functions to the library, so a test can make a chosen
 * allocation fail and the teardown can count the blocks still live. Tests leave their lists to
 * QdRelease.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "base/errorstate.h"
#include "base/freelist.h"
#include "countingmemory.h"

namespace {

class FreeList : public testing::Test {
protected:
    void SetUp() override
    {
        countingmemory::reset();
        ASSERT_EQ(QdInitialize(&countingmemory::functions), 1);
        QdGetError();
    }
    void TearDown() override
    {
        QdRelease();
        EXPECT_EQ(countingmemory::live, 0) << "release gives back every block";
    }
};

TEST_F(FreeList, ElementSizesAndElementsPerBlock)
{
    struct Case {
        int requested;
        int elementSize;
        int perBlock;
    };
    const int word = static_cast<int>(sizeof(void*));
    // A request of 1 grows to pointer size. For 12 bytes, 4084 / 12 gives 340 elements with 4
    // bytes left over; 4084 itself fits once.
    for (Case c : {Case{1, word, 4084 / word}, Case{12, 12, 340}, Case{4084, 4084, 1}}) {
        QdFreeList* list = _qdCreateFreeList("test", c.requested);
        ASSERT_NE(list, nullptr) << c.requested;
        EXPECT_EQ(list->elementSize, c.elementSize) << c.requested;
        EXPECT_EQ(list->elementsPerBlock, c.perBlock) << c.requested;
    }
    for (int bad : {0, -4, 4085}) {
        EXPECT_EQ(_qdCreateFreeList("bad", bad), nullptr) << bad;
        EXPECT_EQ(QdGetError(), 0) << "refused sizes raise no error";
    }
}

TEST_F(FreeList, ElementsAreDistinctWithinABlockAndReusedWhenReturned)
{
    QdFreeList* list = _qdCreateFreeList("test", 1000);
    std::set<char*> seen;
    // Four elements of 1000 bytes fill a 4084-byte block, so the fifth opens a second one.
    for (int i = 0; i < 4; ++i) {
        auto* e = static_cast<char*>(_qdAllocFromFreeList(list));
        ASSERT_NE(e, nullptr);
        for (char* other : seen)
            EXPECT_TRUE(e + 1000 <= other || other + 1000 <= e) << "elements overlap";
        seen.insert(e);
    }
    EXPECT_EQ(list->blockCount, 1);
    void* fifth = _qdAllocFromFreeList(list);
    EXPECT_EQ(list->blockCount, 2);
    EXPECT_EQ(list->inUse, 5);
    _qdReturnToFreeList(list, fifth);
    EXPECT_EQ(list->inUse, 4);
    EXPECT_EQ(_qdAllocFromFreeList(list), fifth) << "the last returned is handed out first";
}

TEST_F(FreeList, ReturningToAListWithNothingInUseChangesNothing)
{
    QdFreeList* list = _qdCreateFreeList("test", 16);
    void* e = _qdAllocFromFreeList(list);
    _qdReturnToFreeList(list, e);
    void* head = list->freeHead;
    // A second link of the same element would make it its own successor.
    _qdReturnToFreeList(list, e);
    EXPECT_EQ(list->inUse, 0);
    EXPECT_EQ(list->freeHead, head);
}

TEST_F(FreeList, AllocationFailureRaisesOutOfMemory)
{
    QdFreeList* list = _qdCreateFreeList("test", 64);
    // failAt names a call by its number, so one allocation fails and the next succeeds.
    countingmemory::failAt = countingmemory::calls;
    EXPECT_EQ(_qdAllocFromFreeList(list), nullptr);
    EXPECT_EQ(QdGetError(), 3);
    EXPECT_EQ(list->blockCount, 0);
    EXPECT_NE(_qdAllocFromFreeList(list), nullptr) << "the list works once memory is back";
}

}  // namespace
