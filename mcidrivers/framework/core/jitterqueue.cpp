// Arrival-order queue with loss placeholders (see jitterqueue.h).
#include "jitterqueue.h"

#include <new>

namespace mcifw {

// Sorts each incoming packet by its signed distance from the newest number, then appends it,
// behind placeholders if a short gap precedes it. Every change to the deque is followed by a store
// to size_, which other threads read instead of the deque itself. When memory runs out, push
// returns false and leaves the queue as it was.
bool JitterQueue::push(PacketNode node)
{
    try {
        nodes_.push_back(std::move(node));
    } catch (const std::bad_alloc&) {
        return false;
    }
    size_.store(nodes_.size(), std::memory_order_relaxed);
    return true;
}

void JitterQueue::reset()
{
    nodes_.clear();
    size_.store(0, std::memory_order_relaxed);
    entered_ = 0;
    hasLast_ = false;
    resyncNext_ = -1;
}

bool JitterQueue::appendPlaceholders(int count)
{
    const bool wasEmpty = nodes_.empty();
    // last_ is already the new packet's number: after 10, packet 13 gives count 2 and placeholders
    // 11 and 12.
    const auto first = static_cast<std::uint16_t>(last_ - count);
    for (int i = 0; i < count; ++i) {
        push(PacketNode{false, static_cast<std::uint16_t>(first + i), {}});
        ++entered_;
        lost_.add();
    }
    return wasEmpty && count > 0;
}

EnqueueResult JitterQueue::enqueue(std::span<const std::uint8_t> payload, std::uint16_t sequence)
{
    EnqueueResult result{EnqueueOutcome::Queued};
    int distance = hasLast_ ? sequenceDistance(last_, sequence) : 1;
    // If 1000 follows 5000, it is dropped as late and 1001 is awaited; should 1001 come next,
    // distance becomes 1 and it is queued without placeholders.
    if (distance <= -kMaxMisorder) {
        if (resyncNext_ == sequence) {
            // The numbers go on from the jump: take them as a new start.
            resyncNext_ = -1;
            distance = 1;
        } else {
            resyncNext_ = static_cast<std::uint16_t>(sequence + 1);
        }
    } else if (distance > 0) {
        resyncNext_ = -1;
    }
    if (distance < 0) {
        lost_.add();
        return {EnqueueOutcome::Late};
    }
    if (distance == 0)
        return {EnqueueOutcome::Duplicate};
    if (payload.empty()) {
        received_.add();
        return {EnqueueOutcome::Empty};
    }
    const int placeholders = hasLast_ && distance >= 2 && distance <= kMaxPlaceholderGap ? distance - 1 : 0;
    // Moved before the capacity test, so a packet refused there does not show up as a gap at the
    // next one.
    last_ = sequence;
    hasLast_ = true;
    if (nodes_.size() + placeholders + 1 > capacity_) {
        // Too far ahead of the play: a real-time player lets it go rather
        // than hold whatever a sender pushes.
        dropped_.add();
        return {EnqueueOutcome::Overflow};
    }
    if (placeholders > 0)
        result.lossIntoEmptyQueue = appendPlaceholders(placeholders);
    ++entered_;
    bool pushed = false;
    // The payload is copied before push is entered, outside the reach of its own catch.
    try {
        pushed = push(PacketNode{true, sequence, {payload.begin(), payload.end()}});
    } catch (const std::bad_alloc&) {
    }
    if (!pushed) {
        lost_.add();
        result.outcome = EnqueueOutcome::NoMemory;
        return result;
    }
    received_.add();
    return result;
}

}  // namespace mcifw
