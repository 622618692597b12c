// Codebooks of the 3-tap pitch predictor: one table for lags below 60, one for
// the longer lags. Each entry holds the products that score it against the
// nine correlations of a subframe, so the search is one dot product per entry.
#pragma once

#include <algorithm>
#include <array>

#include "tables.h"

namespace kv62 {

constexpr int kPitchTapEntries = 32;

// [2b0, 2b1, 2b2, -2b0b1, -2b1b2, -2b0b2, -b0^2, -b1^2, -b2^2] for the taps
// b0, b1, b2 of the lags L - 1, L and L + 1.
using PitchTapEntry = std::array<float, 9>;
using PitchTapTable = std::array<PitchTapEntry, kPitchTapEntries>;

struct PitchTapCodebooks {
    PitchTapTable shortLags;
    PitchTapTable longLags;
};

// The trained codebooks the coder ships with.
extern const PitchTapCodebooks kPitchTaps;

inline const PitchTapTable& pitchTapTable(const PitchTapCodebooks& books, int lag)
{
    return lag < kLongLagFrom ? books.shortLags : books.longLags;
}

inline std::array<float, 3> pitchTaps(const PitchTapEntry& e)
{
    return {e[0] * 0.5f, e[1] * 0.5f, e[2] * 0.5f};
}

// The pitch prediction of a subframe, in place over the current samples of an
// excitation history: e[n] = b0 e[n - L + 1] + b1 e[n - L] + b2 e[n - L - 1],
// so short lags repeat samples predicted earlier in the subframe. The history
// before `current` must hold at least lag + 1 samples.
inline void predictFromPitch(float* current, int lag, const std::array<float, 3>& taps)
{
    for (int n = 0; n < kSubframe; ++n)
        current[n] = taps[0] * current[n - lag + 1] + taps[1] * current[n - lag] + taps[2] * current[n - lag - 1];
}

// Holds a subframe's finished excitation to the bound the history keeps.
// Encoder and decoder both apply it, so that they stay in step.
inline void limitExcitation(float* current)
{
    for (int n = 0; n < kSubframe; ++n)
        current[n] = std::clamp(current[n], -kExcitationLimit, kExcitationLimit);
}

constexpr PitchTapEntry pitchTapEntry(double b0, double b1, double b2)
{
    return {static_cast<float>(2 * b0),       static_cast<float>(2 * b1),
            static_cast<float>(2 * b2),       static_cast<float>(-2 * b0 * b1),
            static_cast<float>(-2 * b1 * b2), static_cast<float>(-2 * b0 * b2),
            static_cast<float>(-b0 * b0),     static_cast<float>(-b1 * b1),
            static_cast<float>(-b2 * b2)};
}

} // namespace kv62
