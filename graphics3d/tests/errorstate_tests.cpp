/*
 * Checks which error code stays pending when several are raised, what reading it clears, and how a
 * snapshot walk treats an error raised before or during it. The fixture initialises the library
 * and discards any pending error before each test, so the expected codes come from the test
 * itself. The walk tests turn a vector into a pointer array with snapshotOf and hand it to
 * _qdWalkSnapshot.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/errorstate.h"
#include "base/iteration.h"

namespace {

class ErrorState : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QdInitialize(nullptr), 1);
        QdGetError();
    }
    void TearDown() override { QdRelease(); }
};

TEST_F(ErrorState, FirstErrorWinsAndReadingClears)
{
    EXPECT_EQ(_qdSetError(14, "name"), 14);
    _qdSetError(3);
    EXPECT_EQ(_qdPeekError(), 14);
    EXPECT_EQ(QdGetError(), 14);
    EXPECT_EQ(QdGetError(), 0);
    // Reading cleared the pending code, but the internal code outlives the read.
    EXPECT_EQ(QdGetInternalError(), 14);
}

TEST_F(ErrorState, CodesAbove98ReadAs98AndKeepTheirInternalCode)
{
    EXPECT_EQ(_qdSetError(105), 105);
    EXPECT_EQ(QdGetError(), 98);
    EXPECT_EQ(QdGetInternalError(), 105);
    EXPECT_EQ(_qdRestoreError(110), 98);
    EXPECT_EQ(QdGetError(), 98);
    EXPECT_EQ(QdGetInternalError(), 110);
}

TEST_F(ErrorState, RestoringNothingKeepsTheInternalCode)
{
    _qdSetError(7);
    QdGetError();
    _qdRestoreError(0);
    EXPECT_EQ(QdGetError(), 0);
    EXPECT_EQ(QdGetInternalError(), 7);
}

QdPointerArray* snapshotOf(std::vector<int>& items)
{
    // The array holds pointers into items, so the vector must outlive the walk and must not
    // reallocate. Each append may return another array, hence the reassignment.
    QdPointerArray* a = _qdCreatePointerArray(static_cast<int>(items.size()));
    for (int& item : items)
        a = _qdAppendToPointerArray(a, &item);
    return a;
}

TEST_F(ErrorState, CallbackErrorStopsTheWalkAndReplacesTheSavedOne)
{
    std::vector<int> items{1, 2, 3, 4, 5};
    // This 11 is hidden from the callbacks; the third one raises 49, which ends the walk and is
    // what remains pending.
    _qdSetError(11);
    int calls = 0;
    QdWalkResult r = _qdWalkSnapshot(snapshotOf(items), [&](void* item) {
        ++calls;
        EXPECT_EQ(_qdPeekError(), 0) << "callbacks run with no error pending";
        if (*static_cast<int*>(item) == 3)
            QdSetUserError();
        return false;
    });
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(QdGetError(), 49);
}

TEST_F(ErrorState, ErrorPendingBeforeACompleteWalkIsPendingAfterIt)
{
    std::vector<int> items{1, 2, 3};
    _qdSetError(11);
    int calls = 0;
    QdWalkResult r = _qdWalkSnapshot(snapshotOf(items), [&](void*) { return ++calls, false; });
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(QdGetError(), 11);
}

TEST_F(ErrorState, FinderStopsAtTheFirstMatch)
{
    std::vector<int> items{4, 8, 15, 16};
    QdWalkResult r = _qdWalkSnapshot(snapshotOf(items), [](void* item) { return *static_cast<int*>(item) > 10; });
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(r.found, &items[2]);
    EXPECT_EQ(QdGetError(), 0);
}

}  // namespace
