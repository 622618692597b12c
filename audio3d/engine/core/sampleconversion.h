// Conversion of interleaved 8-, 16-, 24- or 32-bit PCM into the engine's planar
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
    // Bytes from one frame to the next (the format's block align, which may
    // carry padding); 0 for frames of channels x bits / 8 bytes.
    int blockAlign = 0;
    int planes() const { return keepChannels ? channels : 1; }
    int frameBytes() const { return blockAlign ? blockAlign : channels * bits / 8; }
};

// Sample sizes the converters read; wider samples keep their top 16 bits.
inline bool ConvertibleBits(int bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

// A frame's samples must fit in its block, else the pull would read past it.
// The counts come from files: their product is taken wide enough not to wrap.
inline bool BlockHoldsFrame(int channels, int bits, int blockAlign)
{
    return blockAlign > 0 && blockAlign >= (static_cast<long long>(channels) * bits + 7) / 8;
}

// What the streaming emitter can pull from: a rate, channels, samples it
// converts and whole frames.
inline bool PlayablePcm(int channels, std::uint32_t rate, int bits, int blockAlign)
{
    return channels > 0 && rate != 0 && ConvertibleBits(bits) && BlockHoldsFrame(channels, bits, blockAlign);
}

// Converts `frames` frames from `source` into the planes of `destination`
// (plane c starts at destination + c x stride samples) at sample `offset`.
// A layout that cannot be converted writes silence into those frames.
HResult ConvertFrames(const SampleTables& tables, const SourceLayout& layout, bool floatPath,
                      const void* source, int frames, void* destination, int stride, int offset);

// Silence in every plane from sample `offset` to the end of the plane.
void SilenceFrom(const SourceLayout& layout, bool floatPath, void* destination, int stride, int offset);

}  // namespace ambio
