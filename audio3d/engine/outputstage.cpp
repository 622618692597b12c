// PCM writers of the output stage and the choice between them.
#include "outputstage.h"

#include <cstddef>

#include "int16kernels.h"
#include "samplebuffer.h"

namespace ambio {

namespace {

// Turns a planar mix into interleaved PCM. WriteOutputPcm checks the format, lays the two output
// regions end to end over the mix and takes the writer table for its sample type; writeRegion then
// picks the entry by sample size and channel count. Eight-bit output is unsigned, with silence at
// 0x80, so its converters shift the signed range up by half and keep the high byte.
std::uint8_t roundToUint8(float x)
{
    return static_cast<std::uint8_t>((RoundToInt16(x) + 32768) >> 8);
}

std::uint8_t truncateToUint8(float x)
{
    // Moves the range to 0..65535 so that the high byte is the result: 0 becomes 32768 and gives
    // 128, 300.7 becomes 33068 and gives 129.
    const float biased = x + 32768.0f;
    // Written as a negation so that NaN lands here too. Both limits are tested before the cast,
    // because converting NaN or an out-of-range float to an integer is undefined.
    if (!(biased > 0.0f))
        return 0;
    if (biased >= 65535.0f)
        return 0xFF;
    return static_cast<std::uint8_t>(static_cast<std::int32_t>(biased) >> 8);
}

// The shift rounds towards minus infinity: 255 gives 128, but -1 gives 127. The full range maps to
// 0..255.
std::uint8_t int16ToUint8(std::int16_t x) { return static_cast<std::uint8_t>((x >> 8) + 128); }

// One region of a writer: frames of the mix starting at frame `first`.
struct Region {
    void* buffer;
    int first;
    int frames;
};

// The writers for one mix sample type, by output sample size and channels.
template <typename T>
struct Writers {
    void (*mono16)(const T*, std::int16_t*, int);
    void (*stereo16)(const T*, const T*, std::int16_t*, int);
    void (*multi16)(const T*, int, int, int, std::int16_t*, int);
    void (*mono8)(const T*, std::uint8_t*, int);
    void (*stereo8)(const T*, const T*, std::uint8_t*, int);
    void (*multi8)(const T*, int, int, int, std::uint8_t*, int);
};

void copyMono16(const std::int16_t* mix, std::int16_t* out, int frames)
{
    // CopyBlock counts in bytes, two for each sample.
    CopyBlock(out, mix, static_cast<std::size_t>(frames) * 2);
}

template <typename T>
void writeRegion(const Writers<T>& w, const PcmOutputFormat& format, const T* mix, int planeStride,
                 const Region& r)
{
    const int channels = format.channels;
    // Anything wider than mono reads two planes, so with 6 channels the last four are silent.
    const int planes = channels == 1 ? 1 : 2;
    const T* m = mix + r.first;
    // The stride is the length of the whole mix, not of this region. With regions of 100 and 28
    // frames, the second one reads its left samples from 100 and its right ones from 100 + 128 =
    // 228.
    const T* right = m + planeStride;
    if (format.bytesPerSample == 2) {
        auto* out = static_cast<std::int16_t*>(r.buffer);
        if (channels == 1)
            w.mono16(m, out, r.frames);
        else if (channels == 2)
            w.stereo16(m, right, out, r.frames);
        else
            w.multi16(m, planeStride, planes, channels, out, r.frames);
    } else {
        auto* out = static_cast<std::uint8_t*>(r.buffer);
        if (channels == 1)
            w.mono8(m, out, r.frames);
        else if (channels == 2)
            w.stereo8(m, right, out, r.frames);
        else
            w.multi8(m, planeStride, planes, channels, out, r.frames);
    }
}

// Silence is passed in because it differs by format: 0 for 16-bit, 0x80 for 8-bit. With 4
// channels, frame 3 fills out[12] and out[13] from the planes and out[14] and out[15] with
// silence.
template <typename In, typename Out, typename Convert>
void writeMulti(const In* mix, int planeStride, int planes, int channels, Out* out, int frames,
                Out silence, Convert convert)
{
    for (int i = 0; i < frames; ++i)
        for (int k = 0; k < channels; ++k)
            out[i * channels + k] =
                k < planes ? convert(mix[static_cast<std::ptrdiff_t>(k) * planeStride + i]) : silence;
}

}  // namespace

void WriteMono16Float(const float* mix, std::int16_t* out, int frames)
{
    for (int i = 0; i < frames; ++i)
        out[i] = RoundToInt16(mix[i]);
}

void WriteStereo16Float(const float* left, const float* right, std::int16_t* out, int frames)
{
    for (int i = 0; i < frames; ++i) {
        out[2 * i] = RoundToInt16(left[i]);
        out[2 * i + 1] = RoundToInt16(right[i]);
    }
}

void WriteMulti16Float(const float* mix, int planeStride, int planes, int channels,
                       std::int16_t* out, int frames)
{
    // Truncates where the mono and stereo writers round, so the same float mix can come out
    // slightly different once there are more than two channels.
    writeMulti(mix, planeStride, planes, channels, out, frames, std::int16_t{0}, TruncateToInt16);
}

void WriteMono8Float(const float* mix, std::uint8_t* out, int frames)
{
    for (int i = 0; i < frames; ++i)
        out[i] = roundToUint8(mix[i]);
}

void WriteStereo8Float(const float* left, const float* right, std::uint8_t* out, int frames)
{
    for (int i = 0; i < frames; ++i) {
        out[2 * i] = roundToUint8(left[i]);
        out[2 * i + 1] = roundToUint8(right[i]);
    }
}

void WriteMulti8Float(const float* mix, int planeStride, int planes, int channels,
                      std::uint8_t* out, int frames)
{
    writeMulti(mix, planeStride, planes, channels, out, frames, std::uint8_t{0x80}, truncateToUint8);
}

void WriteMulti16Int16(const std::int16_t* mix, int planeStride, int planes, int channels,
                       std::int16_t* out, int frames)
{
    writeMulti(mix, planeStride, planes, channels, out, frames, std::int16_t{0},
               [](std::int16_t x) { return x; });
}

void WriteMulti8Int16(const std::int16_t* mix, int planeStride, int planes, int channels,
                      std::uint8_t* out, int frames)
{
    writeMulti(mix, planeStride, planes, channels, out, frames, std::uint8_t{0x80}, int16ToUint8);
}

HResult WriteOutputPcm(const PcmOutputFormat& format, const void* mix, void* buffer1, int frames1,
                       void* buffer2, int frames2)
{
    if (frames1 < 0 || frames2 < 0 || format.channels < 1)
        return kEInvalidArg;
    // The second region starts at frame frames1 even when buffer1 is null: those frames are then
    // dropped, not moved into buffer2.
    const Region regions[2] = {{buffer1, 0, frames1}, {buffer2, frames1, frames2}};
    if (!mix) {
        for (const Region& r : regions) {
            if (!r.buffer || r.frames == 0)
                continue;
            // Counts samples over all channels, so channels without a plane are silenced as well.
            const auto samples = static_cast<std::size_t>(r.frames) * format.channels;
            if (format.bytesPerSample == 1) {
                if (format.int16Mix)
                    FillBlock(r.buffer, samples, 0x80);
                else
                    FillBlock80Fpu(r.buffer, samples);
            } else if (format.bytesPerSample == 2) {
                ZeroBlock(r.buffer, samples * 2);
            }
        }
        return kSOk;
    }
    // Checked before any region is written, so a refused format leaves the buffers untouched.
    // writeRegion depends on it, as it treats every size other than 2 as 8-bit.
    if (format.bytesPerSample != 1 && format.bytesPerSample != 2)
        return kEFail;
    static const Writers<float> floatWriters{WriteMono16Float, WriteStereo16Float, WriteMulti16Float,
                                             WriteMono8Float,  WriteStereo8Float,  WriteMulti8Float};
    static const Writers<std::int16_t> int16Writers{copyMono16,      WriteStereo16Int16, WriteMulti16Int16,
                                                    WriteMono8Int16, WriteStereo8Int16,  WriteMulti8Int16};
    for (const Region& r : regions) {
        if (!r.buffer || r.frames == 0)
            continue;
        // The mix pointer carries no type of its own: int16Mix alone decides how it is read, and
        // must match what the caller rendered.
        if (format.int16Mix)
            writeRegion(int16Writers, format, static_cast<const std::int16_t*>(mix), frames1 + frames2, r);
        else
            writeRegion(floatWriters, format, static_cast<const float*>(mix), frames1 + frames2, r);
    }
    return kSOk;
}

}  // namespace ambio
