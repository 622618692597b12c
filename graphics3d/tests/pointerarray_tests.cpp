#include <gtest/gtest.h>

#include <vector>

#include "base/errorstate.h"
#include "base/pointerarray.h"
#include "countingmemory.h"

namespace {

class PointerArray : public testing::Test {
protected:
    void SetUp() override
    {
        countingmemory::reset();
        ASSERT_EQ(QdInitialize(&countingmemory::functions), 1);
    }
    void TearDown() override
    {
        QdRelease();
        EXPECT_EQ(countingmemory::live, 0);
    }
    int items[40] = {};
    void* item(int i) { return &items[i]; }
};

TEST_F(PointerArray, GrowsByAQuarterAndKeepsItsEntries)
{
    QdPointerArray* a = _qdCreatePointerArray(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->capacity, 8);
    std::vector<int> capacities;
    for (int i = 0; i < 31; ++i) {
        a = _qdAppendToPointerArray(a, item(i));
        ASSERT_NE(a, nullptr);
        if (capacities.empty() || capacities.back() != a->capacity)
            capacities.push_back(a->capacity);
    }
    EXPECT_EQ(capacities, (std::vector<int>{8, 10, 12, 15, 19, 24, 30, 37}));
    ASSERT_EQ(a->count, 31);
    for (int i = 0; i < 31; ++i)
        EXPECT_EQ(a->entries[i], item(i));
    EXPECT_EQ(_qdDestroyPointerArray(a), nullptr);
}

TEST_F(PointerArray, FailedGrowthLeavesTheArrayAsItWas)
{
    QdPointerArray* a = _qdCreatePointerArray(8);
    for (int i = 0; i < 8; ++i)
        a = _qdAppendToPointerArray(a, item(i));
    countingmemory::failAt = countingmemory::calls;
    EXPECT_EQ(_qdAppendToPointerArray(a, item(8)), nullptr);
    EXPECT_EQ(QdGetError(), 3);
    EXPECT_EQ(a->count, 8);
    EXPECT_EQ(a->capacity, 8);
    EXPECT_EQ(a->entries[7], item(7));
    _qdDestroyPointerArray(a);
}

TEST_F(PointerArray, SwapRemovalMovesTheLastEntryIntoTheGap)
{
    QdPointerArray* a = _qdCreatePointerArray(4);
    for (int i = 0; i < 4; ++i)
        a = _qdAppendToPointerArray(a, item(i));
    EXPECT_EQ(_qdRemoveFromPointerArraySwap(a, item(1)), 1);
    EXPECT_EQ(a->count, 3);
    EXPECT_EQ(a->entries[1], item(3));
    EXPECT_EQ(_qdRemoveFromPointerArraySwap(a, item(3 + 10)), 0);
    EXPECT_EQ(_qdRemoveFromPointerArraySwap(a, item(2)), 1) << "the last entry";
    EXPECT_EQ(a->count, 2);
    _qdDestroyPointerArray(a);
}

TEST_F(PointerArray, ShiftRemovalKeepsTheOrder)
{
    QdPointerArray* a = _qdCreatePointerArray(12);
    EXPECT_EQ(a->capacity, 12);
    for (int i = 0; i < 5; ++i)
        a = _qdAppendToPointerArray(a, item(i));
    a = _qdAppendToPointerArray(a, item(1));
    _qdRemoveFromPointerArrayShift(a, item(1));
    _qdRemoveFromPointerArrayShift(a, item(30));
    ASSERT_EQ(a->count, 5);
    const void* expected[] = {item(0), item(2), item(3), item(4), item(1)};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(a->entries[i], expected[i]);
    EXPECT_EQ(_qdDestroyPointerArray(nullptr), nullptr);
    _qdDestroyPointerArray(a);
}

TEST_F(PointerArray, ShiftRemovalFromAFullArrayMovesExactlyTheEntriesAfter)
{
    for (int capacity : {8, 12}) {
        for (int removed : {0, 3, capacity - 1}) {
            QdPointerArray* a = _qdCreatePointerArray(capacity);
            ASSERT_EQ(a->capacity, capacity);
            for (int i = 0; i < capacity; ++i)
                a = _qdAppendToPointerArray(a, item(i));
            ASSERT_EQ(a->count, a->capacity);
            _qdRemoveFromPointerArrayShift(a, item(removed));
            ASSERT_EQ(a->count, capacity - 1) << capacity << " less " << removed;
            std::vector<void*> expected;
            for (int i = 0; i < capacity; ++i)
                if (i != removed)
                    expected.push_back(item(i));
            EXPECT_EQ(std::vector<void*>(a->entries, a->entries + a->count), expected)
                << capacity << " less " << removed;
            EXPECT_EQ(a->entries[capacity - 1], item(capacity - 1))
                << "nothing from beyond the array moved in, " << capacity << " less " << removed;
            _qdDestroyPointerArray(a);
        }
    }
}

}  // namespace
