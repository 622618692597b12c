// Conversion of interleaved 8- or 16-bit PCM into the engine's planar
// blocks: mono copies, folds of several channels to one, and splits into a
// plane per channel, each on the float path and on the 16-bit path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "enginetypes.h"

namespace ambio {

// The two look-up tables of the float path's 8-bit conversions.
struct SampleTables {
    float unsignedByte[256];  // (u - 128) x 256
    float bytePairSum[512];   // (s - 256) x 256 / sqrt 2: two bytes folded at -3 dB

    SampleTables();
};

struct SourceLayout {
    int channels = 1;
    int bits = 16;
    bool keepChannels = false;  // one plane per channel, else folded to mono
    int planes() const { return keepChannels ? channels : 1; }
};

// Converts `frames` frames from `source` into the planes of `destination`
// (plane c starts at destination + c x stride samples) at sample `offset`.
// A layout that cannot be converted writes silence into those frames.
HResult ConvertFrames(const SampleTables& tables, const SourceLayout& layout, bool floatPath,
                      const void* source, int frames, void* destination, int stride, int offset);

// Silence in every plane from sample `offset` to the end of the plane.
void SilenceFrom(const SourceLayout& layout, bool floatPath, void* destination, int stride, int offset);

}  // namespace ambio
