// Mixing and gain: the accumulator that sums blocks (adopting the first one
// instead of copying it), the clip of a float mix to the 16-bit range, and the
// gain scaler and linear ramp every filter and send goes through.
#pragma once

#include <cstddef>
#include <cstdint>

#include "enginetypes.h"

namespace ambio {

class MixAccumulator {
public:
    MixAccumulator(int frames, int planes, bool int16)
        : int16_(int16), count_(static_cast<std::size_t>(frames) * static_cast<std::size_t>(planes))
    {
    }

    void Reset() { sum_ = nullptr; }
    void* Get() const { return sum_; }
    // The first block becomes the sum itself; later ones are added into it.
    void Add(void* block);
    std::size_t count() const { return count_; }

    // Holds every sample of a float mix inside the 16-bit range.
    static HResult ClipToShortRange(float* block, std::size_t count);

private:
    bool int16_;
    std::size_t count_;
    void* sum_ = nullptr;
};

// dst = src x a gain running from start (first sample) to end (last sample);
// a constant gain when both are equal, a copy when both are 1.0. On the
// 16-bit path the gains are Q15 factors held between 0 and 1.0.
void ApplyGain(const void* src, void* dst, float start, float end, std::size_t n, bool int16);

// sum += src x the same gain line, in one pass: the samples of ApplyGain
// followed by MixAccumulator::Add, without the scaled block in between.
void ApplyGainAdd(const void* src, void* sum, float start, float end, std::size_t n, bool int16);

// left += src x one gain line and right += src x another: a mono block panned
// into two planes, the samples of two ApplyGainAdd; one pass over src where
// both gains hold steady on the 16-bit path.
void ApplyPanAdd(const void* src, void* left, void* right, float leftStart, float leftEnd,
                 float rightStart, float rightEnd, std::size_t n, bool int16);

void ScaleFloat(const float* src, float* dst, float gain, std::size_t n);
void RampFloat(const float* src, float* dst, float start, float end, std::size_t n);

}  // namespace ambio
