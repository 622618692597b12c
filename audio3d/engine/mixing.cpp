// Mixing accumulator, clipping and gain ramps of the render engine.
#include "mixing.h"

#include <cstring>

#include "int16kernels.h"

namespace ambio {

namespace {

// Sums blocks and applies gains to float samples directly, and to 16-bit samples through kernels
// that take Q15 gains. MixAccumulator gathers whole blocks, while the Apply functions choose a
// plain copy or add for a gain of 1.0, a scale for any other steady gain and a ramp for a changing
// one. ApplyPanAdd builds on ApplyGainAdd, once for each side, unless a single kernel pass can
// serve both.
void addFloat(float* sum, const float* add, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        sum[i] += add[i];
}

}  // namespace

// The adopted block is written to by later calls and never freed here, so its owner must keep it
// alive, and unused for anything else, until the sum has been read. Null blocks are skipped; if no
// other kind arrives, Get() stays null.
void MixAccumulator::Add(void* block)
{
    if (!block)
        return;
    if (!sum_) {
        sum_ = block;
        return;
    }
    if (int16_) {
        AddSaturateInt16(static_cast<std::int16_t*>(sum_), static_cast<const std::int16_t*>(block),
                         count_);
        return;
    }
    addFloat(static_cast<float*>(sum_), static_cast<const float*>(block), count_);
}

HResult MixAccumulator::ClipToShortRange(float* block, std::size_t count)
{
    if (!block)
        return kEFail;
    if (count < 2)
        return kSOk;
    for (std::size_t i = 0; i < count; ++i) {
        const float x = block[i];
        // Values at or beyond either limit go to the end of the range, so -32767.0 becomes -32768
        // while 32767.0 stays. A NaN fails both comparisons and passes through.
        if (x >= 32767.0f || x <= -32767.0f)
            block[i] = x < 0.0f ? -32768.0f : 32767.0f;
    }
    return kSOk;
}

void ScaleFloat(const float* src, float* dst, float gain, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = src[i] * gain;
}

void RampFloat(const float* src, float* dst, float start, float end, std::size_t n)
{
    if (n == 0)
        return;
    // A ramp over one sample is its end.
    const float step = n > 1 ? (end - start) / static_cast<float>(n - 1) : 0.0f;
    // The last sample is left to the line below, which uses end itself, so rounding in the steps
    // cannot make the ramp miss its target. From 0 to 1 over 5 samples the step is 0.25 and the
    // gains are 0, 0.25, 0.5, 0.75 and 1.
    for (std::size_t i = 0; i + 1 < n; ++i)
        dst[i] = src[i] * (start + static_cast<float>(i) * step);
    dst[n - 1] = src[n - 1] * end;
}

// The product is rounded to a float before the sum, as in a scaled block.
void ApplyGainAdd(const void* src, void* sum, float start, float end, std::size_t n, bool int16)
{
    if (int16) {
        const auto* s = static_cast<const std::int16_t*>(src);
        auto* d = static_cast<std::int16_t*>(sum);
        if (start == end && start == 1.0f)
            AddSaturateInt16(d, s, n);
        else if (start == end)
            ScaleAddInt16(s, d, ToQ15(start), n);
        else
            RampAddInt16(s, d, ToQ15(start), ToQ15(end), n);
        return;
    }
    const auto* s = static_cast<const float*>(src);
    auto* d = static_cast<float*>(sum);
    if (start == end && start == 1.0f) {
        addFloat(d, s, n);
    } else if (start == end) {
        for (std::size_t i = 0; i < n; ++i)
            d[i] += s[i] * start;
    } else if (n > 0) {
        const float step = n > 1 ? (end - start) / static_cast<float>(n - 1) : 0.0f;
        for (std::size_t i = 0; i + 1 < n; ++i)
            d[i] += s[i] * (start + static_cast<float>(i) * step);
        d[n - 1] += s[n - 1] * end;
    }
}

void ApplyPanAdd(const void* src, void* left, void* right, float leftStart, float leftEnd,
                 float rightStart, float rightEnd, std::size_t n, bool int16)
{
    // A gain of exactly 1.0 adds unscaled (ApplyGainAdd), which the Q15 form cannot.
    auto scales = [](float start, float end) { return start == end && end != 1.0f; };
    // Both sides must qualify. With a steady 0.5 on the left and 1.0 on the right, each side takes
    // its own ApplyGainAdd call and src is read twice.
    if (int16 && scales(leftStart, leftEnd) && scales(rightStart, rightEnd)) {
        PanAddInt16(static_cast<const std::int16_t*>(src), static_cast<std::int16_t*>(left),
                    static_cast<std::int16_t*>(right), ToQ15(leftEnd), ToQ15(rightEnd), n);
        return;
    }
    ApplyGainAdd(src, left, leftStart, leftEnd, n, int16);
    ApplyGainAdd(src, right, rightStart, rightEnd, n, int16);
}

void ApplyGain(const void* src, void* dst, float start, float end, std::size_t n, bool int16)
{
    if (start == end && start == 1.0f) {
        // In place there is nothing to do; memmove allows source and destination to overlap.
        if (src != dst)
            std::memmove(dst, src, n * (int16 ? sizeof(std::int16_t) : sizeof(float)));
        return;
    }
    if (int16) {
        const auto* s = static_cast<const std::int16_t*>(src);
        auto* d = static_cast<std::int16_t*>(dst);
        if (start == end)
            ScaleInt16(s, d, ToQ15(start), n);
        else
            RampInt16(s, d, ToQ15(start), ToQ15(end), n);
        return;
    }
    if (start == end)
        ScaleFloat(static_cast<const float*>(src), static_cast<float*>(dst), start, n);
    else
        RampFloat(static_cast<const float*>(src), static_cast<float*>(dst), start, end, n);
}

}  // namespace ambio
