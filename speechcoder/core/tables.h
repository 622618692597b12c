// The coder's fixed numbers and tables, shared by encoder and decoder; every
// table lives once, in tables.cpp (pitch taps in pitchtaps.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kv62 {

constexpr int kOrder = 10;        // linear prediction order
constexpr int kFrame = 120;       // samples per frame
constexpr int kSubframe = 60;     // two subframes per frame
constexpr int kMinLag = 15;
constexpr int kMaxLag = 120;
constexpr int kLongLagFrom = 60;  // first lag of the long-lag pitch-tap table

constexpr int kGainLevelCount = 25;
constexpr int kTrackCount = 6;
constexpr int kTrackDigits = 21;  // no pulse, 10 positive, 10 negative positions

constexpr int kLsfSections = 10;
constexpr int kLsfLevelCount = 76;

constexpr float kLsfGridStep = 0.0015875f; // cycles per sample between root-search grid points
constexpr int kLsfGridPoints = 315;

constexpr int kWindowLength = 240;

// Bounds of the excitation history and of the decoder's filter outputs,
// well above what encoded streams reach (full-scale inputs took the
// excitation to under 50,000 and the synthesis to under 45,000). Frames no
// encoder makes (taps summing above 1 at a short lag, spectra whose filter
// rounding leaves unstable) would grow them without end.
constexpr float kExcitationLimit = 131072.0f;
constexpr float kFilterLimit = 1048576.0f;

// Subframe interpolation weights of the current frame's frequencies.
constexpr std::array<float, 2> kLsfInterpolation = {5.0f / 12.0f, 11.0f / 12.0f};

extern const std::array<float, kGainLevelCount> kGainLevels;
// Decision thresholds of the pulse amplitude: midpoints of neighbouring levels.
const std::array<float, kGainLevelCount - 1>& gainThresholds();
extern const std::array<float, kOrder> kLagWindow;

// Level increments of line-spectral frequency k, ascending.
std::span<const float> lsfLevels(int section);
int lsfIndexBits(int section);

// Analysis window and root-search cosine grid, computed once.
const std::array<float, kWindowLength>& analysisWindow();
const std::array<double, kLsfGridPoints>& lsfCosineGrid();

// Tone pair of a DTMF digit 0..15 (keys 0-9, *, #, A-D), in Hz.
struct DtmfTones {
    int low;
    int high;
};
extern const std::array<DtmfTones, 16> kDtmfTones;

} // namespace kv62
