// Spectral analysis of the encoder: prediction coefficients from the windowed
// speech, their line-spectral frequencies and the frequency quantiser.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "lpc.h"

namespace kv62 {

using Autocorrelation = std::array<double, kOrder + 1>;

// Autocorrelation of the windowed analysis span (240 samples), with the
// white-noise correction and the lag window applied.
Autocorrelation analysisAutocorrelation(std::span<const float, kWindowLength> speech);
// Levinson-Durbin; a flat A(z) when the recursion breaks down.
Lpc levinsonDurbin(const Autocorrelation& r);
// The ten frequencies from a grid search of the sum and difference
// polynomials; none when the grid shows fewer than ten roots.
std::optional<Lsf> lpcToLsf(const Lpc& a);
// Level index per section, each chosen for the remaining target.
std::array<uint8_t, kLsfSections> quantiseLsf(const Lsf& f);

} // namespace kv62
