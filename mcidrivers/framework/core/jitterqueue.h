// The jitter queue of the streaming player: received packets in arrival
// order, keyed by 16-bit sequence numbers that wrap, with placeholders for
// the packets that a forward jump shows to be missing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace mcifw {

// Serial-number arithmetic: the signed distance from `from` to `to`, taken
// modulo 2^16, so 65535 is followed by 0 and "newer" survives the wrap.
constexpr int sequenceDistance(std::uint16_t from, std::uint16_t to)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(to - from));
}

// Forward jumps up to this many sequence numbers get placeholders; longer
// ones are taken as a new start.
inline constexpr int kMaxPlaceholderGap = 126;
// A packet this far or more behind the newest is no late packet but a jump
// of 32,768 or more (a server restart, a new source); two such packets in a
// row, the second following the first, resynchronise the queue on them.
inline constexpr int kMaxMisorder = 1000;

// A counter that one thread bumps and another may read at any time.
class PacketCounter {
public:
    void add(std::uint32_t n = 1) { value_.store(value_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed); }
    std::uint32_t get() const { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint32_t> value_{0};
};

struct PacketNode {
    bool present = false;  // false: placeholder of a lost packet
    std::uint16_t sequence = 0;
    std::vector<std::uint8_t> payload;
};

enum class EnqueueOutcome {
    Queued,
    Late,       // older than the newest packet seen: dropped and counted lost
    Duplicate,  // the newest packet again: dropped
    Empty,      // no payload: counted received, nothing queued
    NoMemory,   // counted lost
    Overflow,   // beyond the bound: dropped, counted dropped; the numbering moves on
};

struct EnqueueResult {
    EnqueueOutcome outcome;
    bool lossIntoEmptyQueue = false;  // a placeholder became the head of an empty queue
};

// The most packets a queue holds by default: what the largest player asks.
inline constexpr std::size_t kDefaultQueueCapacity = 128;

class JitterQueue {
public:
    explicit JitterQueue(std::size_t capacity = kDefaultQueueCapacity) : capacity_(capacity) {}

    EnqueueResult enqueue(std::span<const std::uint8_t> payload, std::uint16_t sequence);

    bool empty() const { return nodes_.empty(); }
    // Safe to read from any thread.
    std::size_t size() const { return size_.load(std::memory_order_relaxed); }
    const PacketNode& front() const { return nodes_.front(); }
    void popFront()
    {
        nodes_.pop_front();
        size_.store(nodes_.size(), std::memory_order_relaxed);
    }
    // For a player reused after repositioning: the queue empties and the
    // next packet starts the numbering afresh; the counters stay.
    void reset();

    // Nodes entered since the start, placeholders included.
    std::uint32_t entered() const { return entered_; }
    std::uint32_t received() const { return received_.get(); }
    std::uint32_t lost() const { return lost_.get(); }
    // Packets that came while the queue was full.
    std::uint32_t dropped() const { return dropped_.get(); }
    // The newest sequence number queued, or -1 before the first packet.
    std::int32_t lastSequence() const { return hasLast_ ? last_ : -1; }

private:
    bool appendPlaceholders(int count);
    bool push(PacketNode node);

    std::size_t capacity_;
    std::deque<PacketNode> nodes_;
    std::atomic<std::size_t> size_{0};
    std::uint32_t entered_ = 0;
    PacketCounter received_;
    PacketCounter lost_;
    PacketCounter dropped_;
    std::uint16_t last_ = 0;
    bool hasLast_ = false;
    // The sequence after a packet far behind, awaited to resynchronise.
    std::int32_t resyncNext_ = -1;
};

}  // namespace mcifw
