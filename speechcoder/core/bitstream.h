// Bit strings of speech frames: fields most significant bit first, packed from
// the first byte on. The reader is bounded by the packet it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kv62 {

class BitWriter {
public:
    explicit BitWriter(std::span<uint8_t> out);
    void put(uint32_t value, int bits);
    std::size_t bitsWritten() const { return position_; }

private:
    std::span<uint8_t> out_;
    std::size_t position_ = 0;
};

class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> in) : in_(in) {}
    // Bits beyond the end of the packet read as zero.
    uint32_t get(int bits);
    void skip(int bits) { position_ += static_cast<std::size_t>(bits); }
    std::size_t bitsRead() const { return position_; }

private:
    std::span<const uint8_t> in_;
    std::size_t position_ = 0;
};

} // namespace kv62
