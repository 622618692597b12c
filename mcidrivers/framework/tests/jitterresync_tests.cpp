// The jitter queue after a jump of 32,768 or more, after a reset, and its
// length read from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "jitterqueue.h"

namespace mcifw {
namespace {

const std::uint8_t kByte[1] = {7};

TEST(JitterResync, AJumpOfHalfTheNumbersOrMoreResynchronisesOnTheSecondPacket)
{
    for (std::uint16_t jump : {32768, 40000, 65000 - 1000}) {
        JitterQueue q;
        q.enqueue(kByte, 100);
        const auto first = static_cast<std::uint16_t>(100 + jump);
        EXPECT_EQ(q.enqueue(kByte, first).outcome, EnqueueOutcome::Late) << jump;
        EXPECT_EQ(q.enqueue(kByte, static_cast<std::uint16_t>(first + 1)).outcome, EnqueueOutcome::Queued) << jump;
        EXPECT_EQ(q.enqueue(kByte, static_cast<std::uint16_t>(first + 2)).outcome, EnqueueOutcome::Queued) << jump;
        EXPECT_EQ(q.lastSequence(), static_cast<std::uint16_t>(first + 2));
        EXPECT_EQ(q.size(), 3u) << "no placeholders across the jump";
    }
}

TEST(JitterResync, OrdinaryLateAndScatteredFarPacketsDoNotResynchronise)
{
    JitterQueue q;
    for (std::uint16_t s = 5000; s < 5010; ++s)
        q.enqueue(kByte, s);
    EXPECT_EQ(q.enqueue(kByte, 5003).outcome, EnqueueOutcome::Late);
    EXPECT_EQ(q.enqueue(kByte, 4010).outcome, EnqueueOutcome::Late) << "999 behind: late";
    EXPECT_EQ(q.enqueue(kByte, 40000).outcome, EnqueueOutcome::Late);
    EXPECT_EQ(q.enqueue(kByte, 40002).outcome, EnqueueOutcome::Late) << "not the one after";
    EXPECT_EQ(q.enqueue(kByte, 5010).outcome, EnqueueOutcome::Queued);
    EXPECT_EQ(q.enqueue(kByte, 40003).outcome, EnqueueOutcome::Late) << "a good packet ended the run";
    EXPECT_EQ(q.lastSequence(), 5010);
}

TEST(JitterResync, ResetEmptiesTheQueueAndStartsTheNumberingAfresh)
{
    JitterQueue q;
    q.enqueue(kByte, 300);
    q.enqueue(kByte, 302);
    q.reset();
    EXPECT_EQ(q.size(), 0u);
    EXPECT_EQ(q.lastSequence(), -1);
    EXPECT_EQ(q.enqueue(kByte, 10).outcome, EnqueueOutcome::Queued) << "earlier numbers after a seek back";
    EXPECT_EQ(q.size(), 1u);
    EXPECT_EQ(q.lost(), 1u) << "the counters stay";

    // A jump half-way to resynchronising before the reset: the packet after
    // it no longer counts as the jump's second.
    JitterQueue r;
    r.enqueue(kByte, 100);
    EXPECT_EQ(r.enqueue(kByte, 40000).outcome, EnqueueOutcome::Late);
    r.reset();
    EXPECT_EQ(r.enqueue(kByte, 7).outcome, EnqueueOutcome::Queued) << "the first packet after a reset";
    EXPECT_EQ(r.enqueue(kByte, 40001).outcome, EnqueueOutcome::Late)
        << "the jump before the reset does not complete after it";
    EXPECT_EQ(r.lastSequence(), 7);
}

// The length read from another thread is always one the queue had: it
// never exceeds the largest the queue reached, and since the queue only
// ever shrinks by one below its peak, no read falls further than that
// below an earlier one.
TEST(JitterResync, LengthIsReadableWhileAnotherThreadQueues)
{
    JitterQueue q(2000);
    std::atomic<bool> done{false};
    std::atomic<bool> reading{false};
    std::size_t peak = 0;
    std::size_t reads = 0;
    int backwards = 0;
    std::thread reader([&] {
        reading = true;
        do {
            const std::size_t n = q.size();
            if (n + 1 < peak)
                ++backwards;
            peak = std::max(peak, n);
            ++reads;
        } while (!done);
    });
    const auto start = std::chrono::steady_clock::now();
    while (!reading && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        std::this_thread::yield();
    for (int i = 0; i < 2000; ++i) {
        q.enqueue(kByte, static_cast<std::uint16_t>(i));
        if (i % 3 == 0)
            q.popFront();
    }
    done = true;
    reader.join();
    EXPECT_GT(reads, 0u);
    EXPECT_EQ(q.size(), 2000u - 667u);
    EXPECT_LE(peak, q.size()) << "the final length is the largest it ever had";
    EXPECT_EQ(backwards, 0);
}

}  // namespace
}  // namespace mcifw
