// Buffer conversions between 16-bit PCM and mu-law codes.
#include "g711.h"

#include <cstring>

namespace g711 {

void encodeMulaw(const uint8_t* pcm, uint8_t* codes, size_t samples)
{
    for (size_t i = 0; i < samples; ++i) {
        uint16_t bits;
        std::memcpy(&bits, pcm + 2 * i, sizeof bits);
        codes[i] = kLinearToMulaw[bits];
    }
}

void decodeMulaw(const uint8_t* codes, uint8_t* pcm, size_t samples)
{
    for (size_t i = 0; i < samples; ++i)
        std::memcpy(pcm + 2 * i, &kMulawToLinear[codes[i]], sizeof(int16_t));
}

}  // namespace g711
