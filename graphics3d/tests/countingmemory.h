// Memory functions that count live blocks and can be told to fail, for
// checking that the library gives back all it takes, also when it fails.
#pragma once

#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

#include "qdlib.h"

namespace countingmemory {

inline int live = 0;
inline int calls = 0;
inline int failAt = -1;  // the allocation call that fails, counted from 0; -1: none

inline bool shouldFail() { return calls++ == failAt; }

inline void* allocate(size_t size)
{
    if (shouldFail())
        return nullptr;
    ++live;
    return std::malloc(size);
}

inline void* allocateCleared(size_t size, size_t count)
{
    if (shouldFail())
        return nullptr;
    ++live;
    return std::calloc(count, size);
}

inline void* reallocate(void* block, size_t size)
{
    if (shouldFail())
        return nullptr;
    live += block == nullptr;
    return std::realloc(block, size);
}

inline void release(void* block)
{
    live -= block != nullptr;
    std::free(block);
}

inline void reset(int failingCall = -1)
{
    live = 0;
    calls = 0;
    failAt = failingCall;
}

inline const QdMemoryFunctions functions{allocate, allocateCleared, reallocate, release};

}  // namespace countingmemory

// A library started on the counting functions, which must have every block
// back once it is released, whatever a case told to fail.
class CountedLibraryTest : public testing::Test {
protected:
    void SetUp() override
    {
        QdGetError();
        countingmemory::reset();
        ASSERT_EQ(QdInitialize(&countingmemory::functions), 1);
    }
    void TearDown() override
    {
        countingmemory::failAt = -1;
        QdRelease();
        QdGetError();
        EXPECT_EQ(countingmemory::live, 0) << "every block given back";
        countingmemory::reset();
    }
};

// Memory functions that know each block they handed out and have not had
// back: what a call keeps is told apart from what a library earlier in the
// process left.
namespace trackedmemory {

inline std::set<void*> blocks;

inline void* note(void* p)
{
    if (p)
        blocks.insert(p);
    return p;
}
inline void* allocate(size_t size) { return note(std::malloc(size ? size : 1)); }
inline void* allocateCleared(size_t size, size_t count) { return note(std::calloc(count ? count : 1, size ? size : 1)); }
inline void* reallocate(void* block, size_t size)
{
    void* p = std::realloc(block, size ? size : 1);
    if (p)
        blocks.erase(block);
    return note(p);
}
inline void release(void* block)
{
    blocks.erase(block);
    std::free(block);
}

inline const QdMemoryFunctions functions{allocate, allocateCleared, reallocate, release};

}  // namespace trackedmemory
