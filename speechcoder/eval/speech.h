// Speech for the coder's tests and benchmark: the synthesised fixture the
// repository keeps, and a deterministic vowel signal.
#pragma once

#include <array>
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

// A long-form frame no encoder makes, as a peer may send it: lag 15 and the
// short-lag tap entry 31 (taps summing to 1.38) in both subframes, with a
// pulse at each subframe's end. Repeated, each subframe grows the excitation
// about 3.6 times.
inline constexpr std::array<uint8_t, 16> kCraftedPacket = {0x4d, 0xb6, 0xdb, 0x6d, 0x00, 0x04, 0x03, 0xe0,
                                                           0x44, 0x80, 0x00, 0x2f, 0x81, 0x12, 0x00, 0x00};

} // namespace kv62eval
