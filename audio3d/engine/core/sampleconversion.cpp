// Sample converters of the streaming emitter.
#include "sampleconversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ambio {

namespace {

constexpr int kQ15Half = 23166;  // 0.707 in Q15
constexpr int kBytePairFactor = 181;  // 256 / sqrt 2

// The clamp comes before the narrowing cast, so a fold that is too loud sticks at 32767 or -32768
// instead of wrapping to the opposite sign.
std::int16_t Saturate(long v)
{
    return static_cast<std::int16_t>(std::clamp<long>(v, -32768, 32767));
}

// One sample in the 16-bit range: the top 16 bits of a wider one.
int Sample(const std::uint8_t* frame, int channel, int bits)
{
    // Unsigned bytes are centred on 128: 0 gives -32768, 128 gives 0 and 255 gives 32512.
    if (bits == 8)
        return (frame[channel] - 128) * 256;
    const int bytes = bits / 8;
    std::int16_t v;
    // The last two bytes of a little-endian sample are its top 16 bits. For 24 bits and channel 1
    // the offset is 3 + 3 - 2 = 4, skipping the low byte at 3. The copy also copes with odd
    // addresses, where a direct 16-bit read would be misaligned.
    std::memcpy(&v, frame + bytes * channel + bytes - 2, sizeof v);
    return v;
}

// Stride and offset count elements of T, not bytes, so the caller must choose T to match the path.
// Plane 1 with stride 2560 and offset 100 starts at element 2660.
template <typename T>
T* Plane(void* destination, int plane, int stride, int offset)
{
    return static_cast<T*>(destination) + static_cast<std::size_t>(plane) * stride + offset;
}

HResult Mono(const SampleTables& t, int bits, int frameBytes, bool floatPath, const std::uint8_t* src, int frames,
             void* dst, int stride, int offset)
{
    if (floatPath) {
        float* out = Plane<float>(dst, 0, stride, offset);
        for (int i = 0; i < frames; ++i) {
            // Stepping by the frame size instead of the sample size skips the padding of a wider
            // block align.
            const std::uint8_t* f = src + i * frameBytes;
            out[i] = bits == 8 ? t.unsignedByte[*f] : static_cast<float>(Sample(f, 0, bits));
        }
    } else {
        std::int16_t* out = Plane<std::int16_t>(dst, 0, stride, offset);
        for (int i = 0; i < frames; ++i)
            out[i] = static_cast<std::int16_t>(Sample(src + i * frameBytes, 0, bits));
    }
    return kSOk;
}

HResult Downmix(const SampleTables& t, int channels, int bits, int frameBytes, bool floatPath, const std::uint8_t* src,
                int frames, void* dst, int stride, int offset)
{
    // Four channels at 16384 sum to 65536; times 1/2 that is 32768, which foldMany clips to 32767.
    const double scale = 1.0 / std::sqrt(static_cast<double>(channels));
    // N channels: their sum / sqrt(N), truncated and clipped, on both paths.
    const auto foldMany = [&](const std::uint8_t* f) {
        long sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += Sample(f, c, bits);
        return Saturate(static_cast<long>(std::trunc(sum * scale)));
    };
    if (floatPath) {
        float* out = Plane<float>(dst, 0, stride, offset);
        for (int i = 0; i < frames; ++i) {
            // Two bytes sum to 510 at most, inside the 512-entry table. The stereo results are not
            // clipped here: two samples of 32767 give about 46332, beyond the 16-bit range, while
            // foldMany stays within it.
            const std::uint8_t* f = src + i * frameBytes;
            if (channels != 2)
                out[i] = static_cast<float>(foldMany(f));
            else
                out[i] = bits == 8 ? t.bytePairSum[f[0] + f[1]]
                                   : static_cast<float>(Sample(f, 0, bits) + Sample(f, 1, bits)) * 0.707f;
        }
        return kSOk;
    }
    std::int16_t* out = Plane<std::int16_t>(dst, 0, stride, offset);
    for (int i = 0; i < frames; ++i) {
        // Two bytes of 255 give 254 x 181 = 45974, hence the clipping. For wider samples the
        // largest product, 65536 x 23166 in magnitude, still fits a 32-bit long. The shift rounds
        // down, so a sum of -1 gives -1, where foldMany truncates towards zero.
        const std::uint8_t* f = src + i * frameBytes;
        if (channels == 2 && bits == 8)
            out[i] = Saturate((f[0] + f[1] - 256L) * kBytePairFactor);
        else if (channels == 2)
            out[i] = Saturate((static_cast<long>(Sample(f, 0, bits)) + Sample(f, 1, bits)) * kQ15Half >> 15);
        else
            out[i] = foldMany(f);
    }
    return kSOk;
}

// Each channel goes to its own plane, `stride` samples after the previous one, so the destination
// must hold channels x stride samples.
HResult Split(const SampleTables& t, int channels, int bits, int frameBytes, bool floatPath, const std::uint8_t* src,
              int frames, void* dst, int stride, int offset)
{
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < frames; ++i) {
            const std::uint8_t* f = src + i * frameBytes;
            if (floatPath)
                Plane<float>(dst, c, stride, offset)[i] =
                    bits == 8 ? t.unsignedByte[f[c]] : static_cast<float>(Sample(f, c, bits));
            else
                Plane<std::int16_t>(dst, c, stride, offset)[i] = static_cast<std::int16_t>(Sample(f, c, bits));
        }
    }
    return kSOk;
}

void Silence(const SourceLayout& layout, bool floatPath, void* dst, int stride, int offset, int frames)
{
    // All-zero bytes are 0 in both sample types, so one memset serves both paths.
    const std::size_t bytes = static_cast<std::size_t>(frames) * (floatPath ? sizeof(float) : sizeof(std::int16_t));
    for (int c = 0; c < layout.planes(); ++c) {
        void* at = floatPath ? static_cast<void*>(Plane<float>(dst, c, stride, offset))
                             : static_cast<void*>(Plane<std::int16_t>(dst, c, stride, offset));
        std::memset(at, 0, bytes);
    }
}

}  // namespace

SampleTables::SampleTables()
{
    for (int u = 0; u < 256; ++u)
        unsignedByte[u] = static_cast<float>((u - 128) * 256);
    // The index is the raw sum of two unsigned bytes, so silence, 128 + 128, lands on entry 256,
    // which is 0.
    for (int s = 0; s < 512; ++s)
        bytePairSum[s] = static_cast<float>((s - 256) * 256.0 / std::sqrt(2.0));
}

HResult ConvertFrames(const SampleTables& tables, const SourceLayout& layout, bool floatPath,
                      const void* source, int frames, void* destination, int stride, int offset)
{
    const auto* src = static_cast<const std::uint8_t*>(source);
    HResult hr;
    const int frameBytes = layout.frameBytes();
    // The layout is checked before a source byte is read. Stereo 24-bit needs 6 bytes a frame: a
    // block align of 5 is refused, 8 is accepted with two bytes of padding. Mono is tested before
    // keepChannels because one channel fills one plane either way.
    if (!ConvertibleBits(layout.bits) || layout.channels < 1 ||
        !BlockHoldsFrame(layout.channels, layout.bits, frameBytes))
        hr = kEInvalidArg;
    else if (layout.channels == 1)
        hr = Mono(tables, layout.bits, frameBytes, floatPath, src, frames, destination, stride, offset);
    else if (layout.keepChannels)
        hr = Split(tables, layout.channels, layout.bits, frameBytes, floatPath, src, frames, destination, stride, offset);
    else
        hr = Downmix(tables, layout.channels, layout.bits, frameBytes, floatPath, src, frames, destination, stride,
                     offset);
    // A converter that writes nothing leaves silence, not stale samples.
    if (Failed(hr))
        Silence(layout, floatPath, destination, stride, offset, frames);
    return hr;
}

void SilenceFrom(const SourceLayout& layout, bool floatPath, void* destination, int stride, int offset)
{
    // The guard also keeps a negative count from becoming a huge size in the memset.
    if (offset < stride)
        Silence(layout, floatPath, destination, stride, offset, stride - offset);
}

}  // namespace ambio
