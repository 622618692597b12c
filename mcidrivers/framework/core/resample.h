// The player's linear resampler: 16-bit interleaved PCM stretched or shrunk
// to fill a wave buffer of another frame count, each channel on its own.
#pragma once

#include <cstdint>
#include <span>

namespace mcifw {

// Fills all whole frames of `destination` from the whole frames of `source`;
// output frame i sits at input position i * m / n (m input, n output frames),
// interpolated in sixteenths, and the last output frame is the last input
// frame. An empty source gives silence.
void ResampleLinear(std::span<std::uint8_t> destination, std::span<const std::uint8_t> source,
                    unsigned channels);

}  // namespace mcifw
