// Bit writer and bounded bit reader of speech frames.
#include "bitstream.h"

#include <algorithm>

namespace kv62 {

BitWriter::BitWriter(std::span<uint8_t> out) : out_(out)
{
    // put() only sets one bits, so the buffer must start as zeros.
    std::fill(out_.begin(), out_.end(), uint8_t{0});
}

// put(5, 3) at position 6 sets 0x02 in byte 0 and 0x80 in byte 1. Bits past the end are dropped
// and position_ stops there.
void BitWriter::put(uint32_t value, int bits)
{
    for (int b = bits - 1; b >= 0; --b, ++position_) {
        const std::size_t byte = position_ / 8;
        if (byte >= out_.size())
            return;
        if ((value >> b) & 1u)
            out_[byte] |= static_cast<uint8_t>(0x80u >> (position_ % 8));
    }
}

uint32_t BitReader::get(int bits)
{
    uint32_t value = 0;
    for (int b = 0; b < bits; ++b, ++position_) {
        const std::size_t byte = position_ / 8;
        // position_ moves on even past the end.
        const uint32_t bit = byte < in_.size() ? (in_[byte] >> (7 - position_ % 8)) & 1u : 0u;
        value = (value << 1) | bit;
    }
    return value;
}

} // namespace kv62
