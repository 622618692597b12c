// Coefficients of the half-band filter shared by the power-of-two rate
// converters: c1 .. c8 for the neighbours at odd distances from the centre.
#pragma once

namespace ambio {

inline constexpr int kHalfBandTaps = 8;
inline constexpr float kHalfBandFloat[kHalfBandTaps] = {
    0.630220f, -0.193564f, 0.098039f, -0.053484f, 0.028142f, -0.013438f, 0.005865f, -0.003395f};
// The same times 32767, truncated toward zero, for the 16-bit interpolator.
inline constexpr short kHalfBandInt16[kHalfBandTaps] = {20650, -6342, 3212, -1752, 922, -440, 192, -111};

// The 16-bit interpolator's taps over x[m-15] .. x[m]: c8 .. c1, c1 .. c8.
struct HalfBandInt16Taps {
    short tap[2 * kHalfBandTaps];
    constexpr HalfBandInt16Taps() : tap()
    {
        for (int j = 0; j < kHalfBandTaps; ++j) {
            tap[kHalfBandTaps - 1 - j] = kHalfBandInt16[j];
            tap[kHalfBandTaps + j] = kHalfBandInt16[j];
        }
    }
};
inline constexpr HalfBandInt16Taps kHalfBandUpTaps{};

// Samples each converter stage keeps between blocks.
inline constexpr int kHalfBandHistory = 41;

}  // namespace ambio
