// Linear-prediction pieces that encoder and decoder share: line-spectral
// frequencies, their conversion to filter coefficients, the order-10 filters
// and the output high-pass.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <span>

#include "tables.h"

namespace kv62 {

using Lpc = std::array<float, kOrder + 1>; // a[0] = 1
using Lsf = std::array<float, kOrder>;     // ascending, cycles per sample

constexpr Lpc kFlatLpc = {1.0f};

// 0.048, 0.096, ..., 0.480: the frequencies before the first frame.
Lsf initialLsf();
// Frequency k is the sum of the chosen increments of sections 0..k.
Lsf decodeLsf(std::span<const uint8_t, kLsfSections> indices);
Lsf interpolateLsf(const Lsf& previous, const Lsf& current, float weight);
// Repairs frequencies at or beyond the band edges, then forms A(z).
Lpc lsfToLpc(Lsf f);
// a_k * gamma^k
Lpc expandBandwidth(const Lpc& a, float gamma);

// The last ten samples a filter saw, oldest first.
struct FilterMemory {
    std::array<float, kOrder> past{};
};

// No bound on a filter's output beyond float's own.
constexpr float kUnbounded = std::numeric_limits<float>::max();

// y = x filtered by 1/A(z); memory holds past outputs. x and y may coincide.
// Each output is held to -limit..limit, so that a filter that rounding left
// unstable stays finite.
void synthesisFilter(const Lpc& a, std::span<const float> x, std::span<float> y, FilterMemory& m,
                     float limit = kUnbounded);
// One synthesis filter's run, for running two side by side.
struct SynthesisRun {
    const Lpc& a;
    std::span<const float> x;
    std::span<float> y;
    FilterMemory& m;
    float limit = kUnbounded;
};
// Two independent synthesis filters over inputs of one length, sample by
// sample together, so that their recursions overlap: the values of two
// synthesisFilter calls.
void synthesisFilterPair(const SynthesisRun& first, const SynthesisRun& second);
// y = x filtered by A(z); memory holds past inputs. x and y may coincide.
void analysisFilter(const Lpc& a, std::span<const float> x, std::span<float> y, FilterMemory& m);

// DC removal of the input, in integers; it also halves the signal.
struct DcRemover {
    int32_t previousInput = 0; // previous input x 16383
    int32_t previousOutput = 0;
    int32_t step(int16_t x);
};

// Second-order high-pass of the input and output stages.
struct HighPass {
    float w1 = 0.0f;
    float w2 = 0.0f;
    // Inline: it runs once per sample.
    float step(float v, float gain)
    {
        const float w = 0.8613f * v + 1.8126f * w1 - 0.8357f * w2;
        const float out = w - 2.0f * w1 + w2;
        w2 = w1;
        w1 = w;
        return gain * out;
    }
};

double dot(const float* a, const float* b, int n);

// The largest magnitude among some signal states; infinity when any of them
// is not finite.
float largestMagnitude(std::initializer_list<std::span<const float>> states);

} // namespace kv62
