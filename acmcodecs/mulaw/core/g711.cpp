// Buffer conversions between 16-bit PCM and mu-law codes.
#include "g711.h"

#include <cstring>

namespace g711 {
namespace {

// The code of every sample, indexed by its 16-bit pattern: buffers encode by
// one look-up per sample. Built once at first use rather than by the
// compiler, whose constant evaluation may stop short of 64K steps. Built by
// a function that cannot be constant: given a lambda, the compiler tries to
// evaluate all 64K steps at every build (two seconds) before it gives up.
std::array<uint8_t, 65536> buildLinearToMulawTable()
{
    std::array<uint8_t, 65536> t{};
    for (unsigned bits = 0; bits < 65536; ++bits)
        t[bits] = linearToMulaw(static_cast<int16_t>(bits));
    return t;
}

const std::array<uint8_t, 65536>& linearToMulawTable()
{
    static const std::array<uint8_t, 65536> table = buildLinearToMulawTable();
    return table;
}

}  // namespace

void encodeMulaw(const uint8_t* pcm, uint8_t* codes, size_t samples)
{
    const auto& table = linearToMulawTable();
    for (size_t i = 0; i < samples; ++i) {
        uint16_t bits;
        std::memcpy(&bits, pcm + 2 * i, sizeof bits);
        codes[i] = table[bits];
    }
}

void decodeMulaw(const uint8_t* codes, uint8_t* pcm, size_t samples)
{
    for (size_t i = 0; i < samples; ++i)
        std::memcpy(pcm + 2 * i, &kMulawToLinear[codes[i]], sizeof(int16_t));
}

}  // namespace g711
