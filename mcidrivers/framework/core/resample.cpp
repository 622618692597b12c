// Linear resampling for the player's 11025 Hz fallback output (see resample.h).
#include "resample.h"

#include <cstring>

namespace mcifw {
namespace {

std::int16_t sampleAt(const std::uint8_t* base, std::size_t index)
{
    std::int16_t s;
    std::memcpy(&s, base + index * 2, 2);
    return s;
}

void putSample(std::uint8_t* base, std::size_t index, int value)
{
    const auto s = static_cast<std::int16_t>(value);
    std::memcpy(base + index * 2, &s, 2);
}

}  // namespace

void ResampleLinear(std::span<std::uint8_t> destination, std::span<const std::uint8_t> source,
                    unsigned channels)
{
    if (channels == 0)
        return;
    const std::size_t frameBytes = 2 * std::size_t{channels};
    const std::size_t n = destination.size() / frameBytes;
    const std::size_t m = source.size() / frameBytes;
    std::uint8_t* out = destination.data();
    const std::uint8_t* in = source.data();
    if (n == 0)
        return;
    if (m == 0) {
        std::memset(out, 0, n * frameBytes);
        return;
    }
    const std::size_t lastIn = (m - 1) * channels;
    // Position of output frame i in sixteenths of an input frame,
    // floor(16 i m / n), stepped without a division per frame.
    const std::uint64_t step = 16 * std::uint64_t{m};
    const std::uint64_t wholeStep = step / n;
    const std::uint64_t partStep = step % n;
    std::uint64_t pos16 = 0;
    std::uint64_t remainder = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const std::size_t k = static_cast<std::size_t>(pos16 / 16) + 1;
        const int f = static_cast<int>(pos16 % 16);
        for (unsigned c = 0; c < channels; ++c) {
            const std::size_t o = i * channels + c;
            if (k < m) {
                const int a = sampleAt(in, (k - 1) * channels + c);
                const int b = sampleAt(in, k * channels + c);
                putSample(out, o, (b * f + a * (16 - f)) / 16);
            } else {
                // Upsampling by two or more reaches past the last input frame.
                putSample(out, o, sampleAt(in, lastIn + c));
            }
        }
        pos16 += wholeStep;
        remainder += partStep;
        if (remainder >= n) {
            remainder -= n;
            ++pos16;
        }
    }
    for (unsigned c = 0; c < channels; ++c)
        putSample(out, (n - 1) * channels + c, sampleAt(in, lastIn + c));
}

}  // namespace mcifw
