// The wait step's nesting depth: each thread counts its own waits, so a
// wait on one thread never changes what another thread's wait may do.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "waits.h"

namespace {

using mcifw::WaitNesting;

// Whether `stage` reaches `value` within a bound (another thread sets it).
bool reaches(const std::atomic<int>& stage, int value)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (stage.load() != value) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(WaitNesting, EachThreadCountsItsOwnWaits)
{
    std::atomic<int> stage{0};
    int seenThere = -1;
    std::thread other([&] {
        const WaitNesting one;
        const WaitNesting two;
        seenThere = WaitNesting::depth();
        stage = 1;
        reaches(stage, 2);
    });
    EXPECT_TRUE(reaches(stage, 1)) << "the other thread ran";
    EXPECT_EQ(seenThere, 2);
    EXPECT_EQ(WaitNesting::depth(), 0) << "another thread's waits are not this one's";
    {
        const WaitNesting mine;
        EXPECT_EQ(WaitNesting::depth(), 1);
        EXPECT_TRUE(WaitNesting::mayDispatch());
    }
    stage = 2;
    other.join();
    EXPECT_EQ(WaitNesting::depth(), 0);
}

TEST(WaitNesting, DispatchStopsAboveTheLimitOnThatThreadOnly)
{
    std::vector<std::unique_ptr<WaitNesting>> levels;
    for (int i = 0; i < mcifw::kWaitNestingLimit; ++i)
        levels.push_back(std::make_unique<WaitNesting>());
    EXPECT_TRUE(WaitNesting::mayDispatch()) << "at the limit";
    levels.push_back(std::make_unique<WaitNesting>());
    EXPECT_FALSE(WaitNesting::mayDispatch()) << "past it";
    bool otherMay = false;
    std::thread([&] {
        const WaitNesting one;
        otherMay = WaitNesting::mayDispatch();
    }).join();
    EXPECT_TRUE(otherMay);
    levels.clear();
    EXPECT_EQ(WaitNesting::depth(), 0);
}

// Many threads entering and leaving at once: no count is lost or taken from
// another thread, so none is left above the limit afterwards.
TEST(WaitNesting, ConcurrentWaitsLeaveEveryCountExact)
{
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                const WaitNesting one;
                if (WaitNesting::depth() != 1)
                    ++wrong;
                const WaitNesting two;
                if (WaitNesting::depth() != 2)
                    ++wrong;
            }
            if (WaitNesting::depth() != 0)
                ++wrong;
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(WaitNesting::depth(), 0);
}

}  // namespace
