// The bytes of one fuzz input taken apart front to back: numbers and flags
// first, then the pieces that stand for outside bytes, each copied into a
// buffer of exactly its length so that reading past it is caught.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fuzzing {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ == size_; }
    std::size_t left() const { return size_ - pos_; }

    // A little-endian number; zero bytes once the input has run out.
    template <class T>
    T number()
    {
        T value{};
        const std::size_t n = std::min(sizeof(T), left());
        std::memcpy(&value, data_ + pos_, n);
        pos_ += n;
        return value;
    }
    bool flag() { return number<std::uint8_t>() & 1; }

    // Up to `n` bytes of what is left.
    std::vector<std::uint8_t> bytes(std::size_t n)
    {
        n = std::min(n, left());
        std::vector<std::uint8_t> out(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return out;
    }
    std::vector<std::uint8_t> rest() { return bytes(left()); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// A broken promise of the code under test: the fuzzer keeps the input.
inline void require(bool holds)
{
    if (!holds)
        std::abort();
}

}  // namespace fuzzing
