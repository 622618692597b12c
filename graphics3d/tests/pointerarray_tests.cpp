#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "base/errorstate.h"
#include "base/pointerarray.h"
#include "base/positionindex.h"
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
            void* const* slots = a->entries;
            _qdRemoveFromPointerArrayShift(a, item(removed));
            ASSERT_EQ(a->count, capacity - 1) << capacity << " less " << removed;
            std::vector<void*> expected;
            for (int i = 0; i < capacity; ++i)
                if (i != removed)
                    expected.push_back(item(i));
            EXPECT_EQ(std::vector<void*>(a->entries, a->entries + a->count), expected)
                << capacity << " less " << removed;
            EXPECT_EQ(slots[capacity - 1], item(capacity - 1))
                << "nothing from beyond the array moved in, " << capacity << " less " << removed;
            _qdDestroyPointerArray(a);
        }
    }
}

// Entries taken from the front one by one (each removal moves the shorter
// side), then appends that fill the slots the front left: the order holds
// throughout and the block is handed back whole.
TEST_F(PointerArray, ShiftRemovalAtTheFrontAndAppendsAfterItKeepTheOrder)
{
    for (int capacity : {8, 30}) {
        QdPointerArray* a = _qdCreatePointerArray(capacity);
        std::vector<void*> expected;
        for (int i = 0; i < capacity; ++i) {
            a = _qdAppendToPointerArray(a, item(i));
            expected.push_back(item(i));
        }
        for (int removed : {0, 1, 2, 4}) {
            _qdRemoveFromPointerArrayShift(a, item(removed));
            expected.erase(std::find(expected.begin(), expected.end(), item(removed)));
        }
        for (int i = 0; i < 10; ++i) {
            a = _qdAppendToPointerArray(a, item(30 + i % 10));
            expected.push_back(item(30 + i % 10));
            ASSERT_NE(a, nullptr);
            ASSERT_EQ(std::vector<void*>(a->entries, a->entries + a->count), expected) << capacity << ", " << i;
        }
        _qdDestroyPointerArray(a);
    }
}

// Two long arrays sharing one index, entries added and taken out at random
// (the index growing past its first table), against plain lists; an index
// that misses the entries (as when its memory ran out) only costs a search.
TEST_F(PointerArray, AnIndexedArrayLosesEntriesWithoutSearchingAndStaysRightWithoutItsIndex)
{
    std::vector<int> pool(3000);
    QdPointerArray* arrays[2] = {_qdCreatePointerArray(1), _qdCreatePointerArray(1)};
    std::vector<void*> expected[2];
    QdPositionIndex index, empty;
    std::mt19937 random(7);
    for (int step = 0; step < 20000; ++step) {
        const int a = static_cast<int>(random() % 2);
        void* p = &pool[random() % pool.size()];
        auto& list = expected[a];
        const bool held = std::find(expected[0].begin(), expected[0].end(), p) != expected[0].end() ||
                          std::find(expected[1].begin(), expected[1].end(), p) != expected[1].end();
        if (!held && random() % 3 != 0) {
            ASSERT_TRUE(_qdAppendIndexed(arrays[a], index, p));
            list.push_back(p);
        } else if (std::find(list.begin(), list.end(), p) != list.end()) {
            _qdRemoveIndexed(arrays[a], step % 7 == 0 ? empty : index, p);
            list.erase(std::find(list.begin(), list.end(), p));
        }
    }
    for (int a = 0; a < 2; ++a) {
        std::vector<void*> held(arrays[a]->entries, arrays[a]->entries + arrays[a]->count);
        std::sort(held.begin(), held.end());
        std::sort(expected[a].begin(), expected[a].end());
        EXPECT_EQ(held, expected[a]);
        EXPECT_GT(arrays[a]->count, 100);
        // Stale places left by the removals the index missed are never trusted.
        for (void* p : expected[a])
            _qdRemoveIndexed(arrays[a], index, p);
        EXPECT_EQ(arrays[a]->count, 0);
        _qdDestroyPointerArray(arrays[a]);
    }
    index.clear();
    empty.clear();
}

// A long array emptied last first (as a clump's polygons leave their
// material's users) notes nothing; the first entry taken out from between
// notes the array once, and from then on entries appended and taken out
// from anywhere are found without a search, at 1,000 entries as at 8,000.
TEST_F(PointerArray, ALongArrayIsNotedOnceWhenAnEntryFirstLeavesFromBetween)
{
    for (const int size : {1000, 8000}) {
        SCOPED_TRACE(size);
        std::vector<int> pool(2 * size);
        QdPointerArray* a = _qdCreatePointerArray(1);
        QdPositionIndex index;
        for (int i = 0; i < size; ++i)
            ASSERT_TRUE(_qdAppendIndexed(a, index, &pool[i]));
        const std::uint64_t start = _qdEntriesSearched();
        for (int i = size - 1; i >= size / 2; --i)
            _qdRemoveIndexed(a, index, &pool[i]);
        EXPECT_TRUE(index.empty());
        EXPECT_EQ(_qdEntriesSearched(), start);

        _qdRemoveIndexed(a, index, &pool[0]);
        EXPECT_FALSE(index.empty());
        EXPECT_EQ(_qdEntriesSearched() - start, static_cast<std::uint64_t>(size / 2)) << "one pass noting the array";
        for (int i = size / 2; i < 2 * size; ++i)
            ASSERT_TRUE(_qdAppendIndexed(a, index, &pool[i]));
        std::vector<void*> rest(a->entries, a->entries + a->count);
        std::shuffle(rest.begin(), rest.end(), std::mt19937(size));
        const std::uint64_t noted = _qdEntriesSearched();
        for (void* p : rest)
            _qdRemoveIndexed(a, index, p);
        EXPECT_EQ(a->count, 0);
        EXPECT_EQ(_qdEntriesSearched() - noted, 0u);
        EXPECT_TRUE(index.empty());
        _qdDestroyPointerArray(a);
    }
}

// Two ordered arrays sharing one set of places, entries appended and taken
// out from anywhere (the ends too), read and looked for at random, against
// plain lists: the settled array is the list, every entry is found where the
// list has it, and gaps never outnumber the entries for long. Every so
// often the allocations that would note a gap or a place fail.
TEST_F(PointerArray, OrderedArraysLosingEntriesFromAnywhereReadInOrder)
{
    std::vector<int> pool(4000);
    QdPointerArray* arrays[2] = {_qdCreatePointerArray(1), _qdCreatePointerArray(1)};
    const int owners[2] = {};
    std::vector<void*> expected[2];
    std::vector<bool> held(pool.size());
    QdOrderedArrays ordered;
    std::mt19937 random(50);
    for (int step = 0; step < 30000; ++step) {
        const int a = static_cast<int>(random() % 2);
        auto& list = expected[a];
        const std::uint32_t choice = random() % 16;
        countingmemory::failAt = step % 500 < 20 ? countingmemory::calls : -1;
        if (choice < 8) {
            const std::size_t p = random() % pool.size();
            if (held[p])
                continue;
            countingmemory::failAt = -1;
            ASSERT_TRUE(ordered.append(arrays[a], &pool[p]));
            list.push_back(&pool[p]);
            held[p] = true;
        } else if (choice < 13 && !list.empty()) {
            // The front, the back or anywhere between.
            const std::size_t at = choice == 8 ? 0 : choice == 9 ? list.size() - 1 : random() % list.size();
            void* p = list[at];
            ASSERT_TRUE(ordered.remove(&owners[a], arrays[a], p));
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
            held[static_cast<std::size_t>(static_cast<int*>(p) - pool.data())] = false;
            ASSERT_LE(arrays[a]->count, 2 * static_cast<std::int32_t>(list.size()) + 1);
        } else if (choice < 15 && !list.empty()) {
            const std::size_t at = random() % list.size();
            ASSERT_EQ(ordered.find(&owners[a], arrays[a], list[at]), static_cast<std::int32_t>(at)) << step;
        } else if (choice == 15) {
            const QdPointerArray* settled = ordered.settled(&owners[a], arrays[a]);
            ASSERT_EQ(std::vector<void*>(settled->entries, settled->entries + settled->count), list) << step;
        }
    }
    countingmemory::failAt = -1;
    for (int a = 0; a < 2; ++a) {
        const QdPointerArray* settled = ordered.settled(&owners[a], arrays[a]);
        EXPECT_EQ(std::vector<void*>(settled->entries, settled->entries + settled->count), expected[a]);
        EXPECT_GT(settled->count, 100);
        ordered.forget(&owners[a], arrays[a]);
        _qdDestroyPointerArray(arrays[a]);
    }
    ordered.clear();
}

}  // namespace
