// G.711 mu-law coding of 16-bit samples, free of the platform: the encoder by
// segment and the standard's decoding table scaled to 16 bits, for single
// samples and for whole buffers of little-endian PCM.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace g711 {

static_assert(std::endian::native == std::endian::little, "PCM buffers are read in place");

// The code of a 16-bit sample. The segment is the first of the ends 0xFF,
// 0x1FF, ... 0x7FFF that holds the biased magnitude, i.e. its bit width - 8.
// A magnitude past the last end codes as that end, whose top step is already
// the extreme code (0x80 or 0x00); clipping it keeps the coder free of branches.
constexpr uint8_t linearToMulaw(int16_t x)
{
    const bool negative = x < 0;
    const unsigned magnitude = negative ? 0u - static_cast<unsigned>(x) : static_cast<unsigned>(x);
    const unsigned m = std::min(132u + magnitude, 0x7FFFu);
    const unsigned mask = negative ? 0x7F : 0xFF;
    const unsigned segment = static_cast<unsigned>(std::bit_width(m)) - 8;
    return static_cast<uint8_t>(((segment << 4) | ((m >> (segment + 3)) & 0xF)) ^ mask);
}

// 16-bit value of every code: magnitude ((8q + 132) << s) - 132 of the
// complemented code's segment s and step q.
inline constexpr std::array<int16_t, 256> kMulawToLinear = [] {
    std::array<int16_t, 256> table{};
    for (unsigned code = 0; code < 256; ++code) {
        const unsigned c = ~code & 0xFF;
        const int magnitude = static_cast<int>(((8 * (c & 0xF) + 132) << ((c >> 4) & 7)) - 132);
        table[code] = static_cast<int16_t>((c & 0x80) ? -magnitude : magnitude);
    }
    return table;
}();

constexpr int16_t mulawToLinear(uint8_t code) { return kMulawToLinear[code]; }

// `samples` 16-bit little-endian samples to as many codes, and back; the
// buffers need no alignment.
void encodeMulaw(const uint8_t* pcm, uint8_t* codes, size_t samples);
void decodeMulaw(const uint8_t* codes, uint8_t* pcm, size_t samples);

}  // namespace g711
