// The jitter queue against tables of arrival orders: gaps, late packets,
// duplicates, long jumps and the wrap of the 16-bit sequence numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jitterqueue.h"

namespace {

using mcifw::EnqueueOutcome;
using mcifw::JitterQueue;

// The queue as text, emptying it: "0 1 (2) 4" where (n) is a placeholder for n.
std::string contents(JitterQueue& q)
{
    // Draining is destructive, so callers compare size() and the counters before asking for the
    // text, or use only counters that popping leaves alone.
    std::string s;
    while (!q.empty()) {
        const auto& node = q.front();
        if (!s.empty())
            s += ' ';
        s += node.present ? std::to_string(node.sequence) : "(" + std::to_string(node.sequence) + ")";
        q.popFront();
    }
    return s;
}

TEST(JitterQueue, ArrivalOrders)
{
    // A null `queue` skips the comparison of contents; `lost` and `last` are still checked.
    struct Case {
        const char* name;
        std::vector<int> arrivals;
        const char* queue;
        unsigned lost;
        int last;
    };
    // A step forward of d up to 126 adds d - 1 placeholders, each counted as lost: 1 to 4 is d =
    // 3, giving (2) and (3). From 127 on nothing is filled in or counted. A late packet adds one
    // more loss and does not fill its placeholder, so 3 arriving after 4 makes two losses for one
    // number. Steps are measured across the wrap, so 65533 to 1 is d = 4 with three placeholders.
    const Case cases[] = {
        {"in order", {0, 1, 2}, "0 1 2", 0, 2},
        {"gap gets placeholders", {0, 1, 4}, "0 1 (2) (3) 4", 2, 4},
        {"late packet is dropped and lost", {0, 1, 2, 4, 3}, "0 1 2 (3) 4", 2, 4},
        {"duplicate of the newest is dropped", {5, 5, 6}, "5 6", 0, 6},
        {"duplicate of an older one is late", {5, 6, 5}, "5 6", 1, 6},
        {"jump of 126 fills in", {10, 136}, nullptr, 125, 136},
        {"jump of 127 starts afresh", {10, 137}, "10 137", 0, 137},
        {"jump from 10 to 200", {10, 200}, "10 200", 0, 200},
        {"backward jump is late", {200, 10}, "200", 1, 200},
        {"wrap", {65534, 65535, 0, 1}, "65534 65535 0 1", 0, 1},
        {"wrap with 65535 lost", {65534, 0, 1}, "65534 (65535) 0 1", 1, 1},
        {"wrap with 65535 late", {65534, 0, 65535, 1}, "65534 (65535) 0 1", 2, 1},
        {"loss on both sides of the wrap", {65533, 1, 2}, "65533 (65534) (65535) (0) 1 2", 3, 2},
        {"jump across the wrap", {65500, 100}, "65500 100", 0, 100},
        {"first packet may be anything", {40000, 40001}, "40000 40001", 0, 40001},
    };
    const std::uint8_t payload[] = {1, 2, 3};
    for (const Case& c : cases) {
        JitterQueue q;
        unsigned received = 0;
        for (int seq : c.arrivals) {
            auto r = q.enqueue(payload, static_cast<std::uint16_t>(seq));
            // Adds one for a queued packet only; late packets and duplicates must not raise
            // received().
            received += r.outcome == EnqueueOutcome::Queued;
        }
        EXPECT_EQ(q.lost(), c.lost) << c.name;
        EXPECT_EQ(q.received(), received) << c.name;
        // Nothing has been popped yet, so the running total of nodes entered must equal the
        // current length. This has to come before contents(), which empties the queue.
        EXPECT_EQ(q.entered(), q.size()) << c.name << ": every node entered counts, placeholders too";
        EXPECT_EQ(q.lastSequence(), c.last) << c.name;
        if (c.queue) {
            EXPECT_EQ(contents(q), c.queue) << c.name;
        }
    }
}

TEST(JitterQueue, OutcomesAndTheFirstPlaceholderOfAnEmptyQueue)
{
    const std::uint8_t payload[] = {7};
    JitterQueue q;
    // -1 lies outside the 16-bit range, so it cannot be mistaken for a real sequence number.
    EXPECT_EQ(q.lastSequence(), -1);
    EXPECT_EQ(q.enqueue({}, 3).outcome, EnqueueOutcome::Empty) << "empty payload before any packet";
    EXPECT_EQ(q.received(), 1u);
    EXPECT_EQ(q.lastSequence(), -1) << "an empty payload does not move the newest sequence";
    // Since the empty packet 3 left no newest number, 7 counts as the first packet and gets no
    // placeholders for 4 to 6.
    EXPECT_EQ(q.enqueue(payload, 7).outcome, EnqueueOutcome::Queued);
    EXPECT_EQ(q.enqueue(payload, 7).outcome, EnqueueOutcome::Duplicate);
    EXPECT_EQ(q.enqueue(payload, 6).outcome, EnqueueOutcome::Late);

    auto gap = q.enqueue(payload, 9);
    EXPECT_FALSE(gap.lossIntoEmptyQueue) << "the queue still held 7";
    // The three nodes are 7, the placeholder for 8, and 9.
    q.popFront();
    q.popFront();
    q.popFront();
    ASSERT_TRUE(q.empty());
    // Emptying the queue does not forget the newest number, 9, so 11 still leaves a gap. The
    // placeholder for 10 becomes the front, which is the case the flag reports.
    gap = q.enqueue(payload, 11);
    EXPECT_TRUE(gap.lossIntoEmptyQueue);
    EXPECT_FALSE(q.front().present);
    EXPECT_EQ(q.front().sequence, 10);
    EXPECT_EQ(q.front().payload.size(), 0u) << "placeholders carry no payload";
}

// A sender faster than the player fills the queue to its bound: what comes
// beyond it is dropped, not counted as network loss, and the numbering moves
// on, so the next packet after room is made is queued without placeholders
// for what was dropped. A gap whose placeholders would not fit goes too.
TEST(JitterQueue, PacketsBeyondTheBoundAreDroppedAndTheNumberingMovesOn)
{
    const std::uint8_t payload[] = {1};
    JitterQueue q(4);
    for (int seq = 0; seq < 4; ++seq)
        ASSERT_EQ(q.enqueue(payload, static_cast<std::uint16_t>(seq)).outcome, EnqueueOutcome::Queued);
    EXPECT_EQ(q.enqueue(payload, 4).outcome, EnqueueOutcome::Overflow);
    EXPECT_EQ(q.enqueue(payload, 5).outcome, EnqueueOutcome::Overflow);
    EXPECT_EQ(q.size(), 4u);
    EXPECT_EQ(q.lost(), 0u) << "a drop for room is no loss on the network";
    EXPECT_EQ(q.dropped(), 2u);
    EXPECT_EQ(q.lastSequence(), 5);
    // The newest number is 5 although that packet never entered the queue, so a repeat is a
    // duplicate and does not raise dropped().
    EXPECT_EQ(q.enqueue(payload, 5).outcome, EnqueueOutcome::Duplicate) << "a dropped packet again";
    q.popFront();
    // 6 follows directly on the dropped 5, so it needs just the one place that the pop made. The
    // queue is now 1 2 3 6.
    EXPECT_EQ(q.enqueue(payload, 6).outcome, EnqueueOutcome::Queued);
    q.popFront();
    q.popFront();
    // With 3 and 6 left there are two free places, but (7), (8) and 9 need three. None of them
    // enters and no loss is counted, yet the newest number becomes 9, which lets 10 follow without
    // placeholders.
    EXPECT_EQ(q.enqueue(payload, 9).outcome, EnqueueOutcome::Overflow) << "two placeholders and 9 need three";
    EXPECT_EQ(q.enqueue(payload, 10).outcome, EnqueueOutcome::Queued);
    EXPECT_EQ(contents(q), "3 6 10");
    EXPECT_EQ(q.lost(), 0u);
    // The three are 4, 5 and 9; the placeholders that did not fit are not counted.
    EXPECT_EQ(q.dropped(), 3u);
}

// The distance is to - from taken as a signed 16-bit number: 200 - 65000 = -64800, and adding
// 65536 gives 736. Exactly half the range, 0 to 32768, comes out negative and so counts as
// backward; 32767 is the longest step forward.
TEST(JitterQueue, SequenceDistanceWrapsAtSixteenBits)
{
    struct Case {
        std::uint16_t from, to;
        int distance;
    };
    for (Case c : {Case{0, 1, 1}, Case{65535, 0, 1}, Case{0, 65535, -1}, Case{100, 100, 0},
                   Case{0, 32767, 32767}, Case{0, 32768, -32768}, Case{65000, 200, 736}})
        EXPECT_EQ(mcifw::sequenceDistance(c.from, c.to), c.distance) << c.from << " -> " << c.to;
}

}  // namespace
