// Arrival-order queue with loss placeholders (see jitterqueue.h).
#include "jitterqueue.h"

#include <new>

namespace mcifw {

bool JitterQueue::appendPlaceholders(int count)
{
    const bool wasEmpty = nodes_.empty();
    for (int i = 1; i <= count; ++i) {
        try {
            nodes_.push_back(PacketNode{false, static_cast<std::uint16_t>(last_ + i), {}});
        } catch (const std::bad_alloc&) {
        }
        ++entered_;
        lost_.add();
    }
    return wasEmpty && count > 0;
}

EnqueueResult JitterQueue::enqueue(std::span<const std::uint8_t> payload, std::uint16_t sequence)
{
    EnqueueResult result{EnqueueOutcome::Queued};
    const int distance = hasLast_ ? sequenceDistance(last_, sequence) : 1;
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
    if (hasLast_ && distance >= 2 && distance <= kMaxPlaceholderGap)
        result.lossIntoEmptyQueue = appendPlaceholders(distance - 1);
    ++entered_;
    last_ = sequence;
    hasLast_ = true;
    try {
        nodes_.push_back(PacketNode{true, sequence, {payload.begin(), payload.end()}});
    } catch (const std::bad_alloc&) {
        lost_.add();
        result.outcome = EnqueueOutcome::NoMemory;
        return result;
    }
    received_.add();
    return result;
}

}  // namespace mcifw
