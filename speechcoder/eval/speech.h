// Speech for the coder's tests and benchmark: the synthesised fixture the
// repository keeps, and a deterministic vowel signal.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kv62eval {

// Synthesised speech the repository keeps as a fixture (8 kHz mono).
std::span<const int16_t> speechFixture();

// Voiced speech-like signal: a pulse train whose pitch glides by the fraction
// glide around pitchHz (0.7 Hz sway), through three formant resonators of
// vowels changing every 0.3 s.
std::vector<int16_t> synthesiseVowels(int samples, double pitchHz = 120.0, double glide = 0.15);

// Pitch of synthesiseVowels at a sample, in Hz.
double vowelPitch(int sample, double pitchHz = 120.0, double glide = 0.15);

} // namespace kv62eval
