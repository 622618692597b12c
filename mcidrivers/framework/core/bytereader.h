// The one bounded reader for bytes that come from outside (files, servers):
// every read checks what is left first, so a short or lying input gives a
// failure instead of a read past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace mcifw {

inline std::uint16_t loadLe16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t loadLe32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline std::uint16_t loadBe16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

inline std::uint32_t loadBe32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

inline void storeLe16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void storeLe32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Reads fields in order (little-endian unless named big-endian); after the first failed read every
// further read fails too and ok() stays false.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool ok() const { return ok_; }
    std::size_t remaining() const { return ok_ ? bytes_.size() - at_ : 0; }
    std::size_t position() const { return at_; }

    std::uint16_t u16() { return take(2) ? loadLe16(bytes_.data() + at_ - 2) : 0; }
    std::uint32_t u32() { return take(4) ? loadLe32(bytes_.data() + at_ - 4) : 0; }
    std::uint16_t be16() { return take(2) ? loadBe16(bytes_.data() + at_ - 2) : 0; }
    std::uint32_t be32() { return take(4) ? loadBe32(bytes_.data() + at_ - 4) : 0; }
    std::span<const std::uint8_t> bytes(std::size_t n)
    {
        return take(n) ? bytes_.subspan(at_ - n, n) : std::span<const std::uint8_t>();
    }

    // What is left, taken whole.
    std::span<const std::uint8_t> rest() { return bytes(remaining()); }

private:
    bool take(std::size_t n)
    {
        if (!ok_ || n > bytes_.size() - at_) {
            ok_ = false;
            return false;
        }
        at_ += n;
        return true;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

}  // namespace mcifw
