// The drivers' fuzz entries take their stream formats from the input alike.
#pragma once

#include <optional>

#include "fuzzinput.h"
#include "waveformat.h"

namespace fuzzing {

// The next 18 bytes as a format, read within what the input still held.
inline std::optional<acmfmt::WaveFormat> waveFormat(Input& in)
{
    const auto bytes = in.bytes(acmfmt::kFormatBytes);
    return acmfmt::readWaveFormat(bytes.data(), bytes.size());
}

}  // namespace fuzzing
