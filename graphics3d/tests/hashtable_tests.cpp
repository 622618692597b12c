// The open-addressing table behind the library's indexes: growth at each
// limit, room reserved ahead, a growth that cannot be had, runs that collide and wrap while keys
// leave and come back, and a churn of many keys through a small table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>

#include "base/hashtable.h"
#include "countingmemory.h"

namespace {

// A key and the hash it is put with, chosen by the test so that keys can
// share a home.
struct KeySlot {
    std::uint32_t key;  // 0: empty
    std::uint32_t value;
    std::uint64_t hashed;
    bool live() const { return key != 0; }
    std::uint64_t hash() const { return hashed; }
};

using Table = QdHashTable<KeySlot>;

class HashTable : public testing::Test {
protected:
    void SetUp() override
    {
        countingmemory::reset();
        ASSERT_EQ(QdInitialize(&countingmemory::functions), 1);
        memoryBefore = countingmemory::live;
    }
    void TearDown() override
    {
        table.clear();
        QdRelease();
        EXPECT_EQ(countingmemory::live, 0);
    }
    static auto is(std::uint32_t key)
    {
        return [key](const KeySlot& s) { return s.key == key; };
    }
    bool put(std::uint32_t key, std::uint32_t value, std::uint64_t hash)
    {
        return table.put(hash, {key, value, hash}, is(key));
    }
    // The value held for `key`, or -1.
    std::int64_t find(std::uint32_t key, std::uint64_t hash) const
    {
        const KeySlot* s = table.find(hash, is(key));
        return s ? std::int64_t{s->value} : -1;
    }
    static std::uint64_t spread(std::uint32_t key) { return key * 0xD6E8FEB86659FD93ull; }

    Table table;
    int memoryBefore = 0;
};

// At most half the slots are used: each row puts `keys` keys and finds the
// table at `slots`, a row on each side of every doubling.
TEST_F(HashTable, DoublesWhenMoreThanHalfItsSlotsWouldBeUsed)
{
    const struct {
        std::uint32_t keys;
        std::size_t slots;
    } rows[] = {{0, 0}, {1, 16}, {8, 16}, {9, 32}, {16, 32}, {17, 64}, {32, 64}, {33, 128}, {512, 1024}, {513, 2048}};
    for (const auto& row : rows) {
        for (std::uint32_t k = 1; k <= row.keys; ++k)
            ASSERT_TRUE(put(k, k * 10, spread(k)));
        EXPECT_EQ(table.size(), row.keys);
        EXPECT_EQ(table.slotCount(), row.slots) << row.keys << " keys";
        for (std::uint32_t k = 1; k <= row.keys; ++k)
            ASSERT_EQ(find(k, spread(k)), k * 10) << k << " of " << row.keys;
        EXPECT_EQ(find(row.keys + 1, spread(row.keys + 1)), -1);
        // Putting a held key again changes its value, not the size.
        if (row.keys > 0) {
            ASSERT_TRUE(put(row.keys, 7, spread(row.keys)));
            EXPECT_EQ(find(row.keys, spread(row.keys)), 7);
            EXPECT_EQ(table.size(), row.keys);
        }
        table.clear();
    }
}

// A reserve takes the table straight to the size its keys need, the same
// limits as growth one key at a time (a row on each side of each), and
// those keys then go in with no further growth; a reserve for no more than
// the table holds room for changes nothing, and one whose block cannot be
// had refuses and leaves the table as it was.
TEST_F(HashTable, AReserveGrowsOnceToWhatItsKeysNeed)
{
    const struct {
        std::uint32_t held, reserved;
        std::size_t slots;
    } rows[] = {{0, 0, 0},    {0, 1, 16},   {0, 8, 16},    {0, 9, 32},     {5, 8, 16},    {5, 9, 32},
                {20, 10, 64}, {20, 32, 64}, {20, 33, 128}, {0, 512, 1024}, {0, 513, 2048}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.held << " held, " << row.reserved << " reserved");
        for (std::uint32_t k = 1; k <= row.held; ++k)
            ASSERT_TRUE(put(k, k, spread(k)));
        ASSERT_TRUE(table.reserve(row.reserved));
        EXPECT_EQ(table.slotCount(), row.slots);
        for (std::uint32_t k = row.held + 1; k <= row.reserved; ++k)
            ASSERT_TRUE(put(k, k, spread(k)));
        EXPECT_EQ(table.slotCount(), row.slots) << "a growth after the reserve";
        for (std::uint32_t k = 1; k <= std::max(row.held, row.reserved); ++k)
            ASSERT_EQ(find(k, spread(k)), k);
        table.clear();
    }
    for (std::uint32_t k = 1; k <= 5; ++k)
        ASSERT_TRUE(put(k, k, spread(k)));
    countingmemory::failAt = countingmemory::calls;
    EXPECT_FALSE(table.reserve(9));
    EXPECT_EQ(table.slotCount(), 16u);
    for (std::uint32_t k = 1; k <= 5; ++k)
        ASSERT_EQ(find(k, spread(k)), k);
    countingmemory::failAt = -1;
    EXPECT_TRUE(table.reserve(9));
    EXPECT_EQ(table.slotCount(), 32u);
}

// At each limit a growth that cannot be had refuses the key and changes
// nothing: every key is still found, an absent one is not (and its lookup
// ends), a held key can still be given a new value, and once memory is
// back the key goes in.
TEST_F(HashTable, AGrowthThatCannotBeHadRefusesTheKeyAndKeepsTheRest)
{
    for (const std::uint32_t limit : {0u, 8u, 16u, 32u}) {
        for (std::uint32_t k = 1; k <= limit; ++k)
            ASSERT_TRUE(put(k, k, spread(k)));
        const std::size_t slots = table.slotCount();
        countingmemory::failAt = countingmemory::calls;
        EXPECT_FALSE(put(limit + 1, 1, spread(limit + 1))) << limit;
        EXPECT_EQ(table.size(), limit);
        EXPECT_EQ(table.slotCount(), slots);
        for (std::uint32_t k = 1; k <= limit; ++k)
            ASSERT_EQ(find(k, spread(k)), k);
        const std::uint64_t looked = table.slotsLooked();
        EXPECT_EQ(find(limit + 1, spread(limit + 1)), -1);
        EXPECT_LE(table.slotsLooked() - looked, limit + 1);
        if (limit > 0) {
            EXPECT_TRUE(put(limit, 99, spread(limit)));
            EXPECT_EQ(find(limit, spread(limit)), 99);
        }
        countingmemory::failAt = -1;
        EXPECT_TRUE(put(limit + 1, 1, spread(limit + 1)));
        EXPECT_EQ(find(limit + 1, spread(limit + 1)), 1);
        table.clear();
    }
}

// Keys drawn from a few hashes, so that runs are long, collide and wrap
// past the table's end, put, taken out and put back at random against a
// plain map: every lookup agrees, and the last key out hands the block back.
TEST_F(HashTable, CollidingRunsStayRightWhileKeysLeaveAndComeBack)
{
    std::map<std::uint32_t, std::uint32_t> model;
    std::mt19937 random(50);
    auto hashOf = [](std::uint32_t key) { return spread(key % 5); };
    for (int step = 0; step < 40000; ++step) {
        const std::uint32_t key = 1 + random() % 60;
        switch (random() % 3) {
        case 0:
            ASSERT_TRUE(put(key, static_cast<std::uint32_t>(step), hashOf(key)));
            model[key] = static_cast<std::uint32_t>(step);
            break;
        case 1:
            EXPECT_EQ(table.erase(hashOf(key), is(key)), model.erase(key) == 1) << step;
            break;
        default:
            break;
        }
        ASSERT_EQ(table.size(), model.size()) << step;
        for (std::uint32_t k = 1; k <= 60; ++k) {
            const auto held = model.find(k);
            ASSERT_EQ(find(k, hashOf(k)), held == model.end() ? -1 : std::int64_t{held->second})
                << "key " << k << " at step " << step;
        }
    }
    for (const auto& [key, value] : model)
        ASSERT_TRUE(table.erase(hashOf(key), is(key)));
    EXPECT_EQ(table.slotCount(), 0u);
    EXPECT_EQ(countingmemory::live, memoryBefore);
}

// A hundred thousand keys pass through a table that holds at most 20 at a
// time (as prototypes defined and removed, or polygons indexed and taken
// out): the table stays small, and a lookup of a key never put looks at no
// more slots than the table holds keys, plus the empty one ending its run.
TEST_F(HashTable, KeysPassingThroughLeaveNothingThatLengthensALookup)
{
    std::uint32_t oldest = 1;
    for (std::uint32_t k = 1; k <= 100000; ++k) {
        ASSERT_TRUE(put(k, k, spread(k)));
        if (k - oldest >= 20) {
            ASSERT_TRUE(table.erase(spread(oldest), is(oldest)));
            ++oldest;
        }
        ASSERT_LE(table.slotCount(), 64u);
        if (k % 1000 == 0) {
            const std::uint64_t looked = table.slotsLooked();
            for (std::uint32_t absent = 200000; absent < 200100; ++absent)
                ASSERT_EQ(find(absent, spread(absent)), -1);
            EXPECT_LE(table.slotsLooked() - looked, 100 * (table.size() + 1)) << k;
        }
    }
    EXPECT_EQ(table.size(), 20u);
}

}  // namespace
