// Packets as the network delivers them: any sequence numbers, any sizes,
// the player taking packets off the front in between. The queue never holds
// more than one node per sequence number it has moved through, nor more
// than its bound.
#include "fuzzinput.h"
#include "jitterqueue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Input in(data, size);
    mcifw::JitterQueue queue;
    while (!in.empty()) {
        const auto sequence = in.number<std::uint16_t>();
        const auto control = in.number<std::uint8_t>();
        const auto payload = in.bytes(control & 0x3F);
        const std::uint32_t enteredBefore = queue.entered();
        const auto result = queue.enqueue(payload, sequence);
        fuzzing::require(queue.entered() - enteredBefore <= mcifw::kMaxPlaceholderGap + 1);
        if (result.outcome == mcifw::EnqueueOutcome::Queued)
            fuzzing::require(!queue.empty() && queue.lastSequence() == sequence);
        for (int pops = control >> 6; pops > 0 && !queue.empty(); --pops) {
            const auto& node = queue.front();
            fuzzing::require(node.present || node.payload.empty());
            queue.popFront();
        }
    }
    fuzzing::require(queue.size() <= queue.entered() && queue.size() <= mcifw::kDefaultQueueCapacity);
    return 0;
}
