// Objective speech quality of a coded signal against its original, shared by
// the round-trip tests and the benchmark's quality table.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "speech.h"

namespace kv62eval {

struct Quality {
    double segmentalSnrDb;       // mean over active 15 ms segments, each held to -10..35 dB
    double spectralDistortionDb; // RMS difference of order-10 spectral envelopes, 125..3500 Hz, mean over active frames
    int delay;                   // samples by which the coded signal lags
};

// Aligns the coded signal (searching delays up to maxDelay) and measures it.
Quality measureQuality(std::span<const int16_t> original, std::span<const int16_t> coded, int maxDelay = 400);

// The original through KV62_SpeechEncode and KV62_SpeechDecode, frame by frame
// (a trailing part frame is dropped).
std::vector<int16_t> kv62RoundTrip(std::span<const int16_t> original);

// The original through the coder's fixed input and output filters alone (DC
// removal, the two high-passes): what coding without loss would give, the
// reference for the coder's own segmental SNR.
std::vector<int16_t> kv62FilterPath(std::span<const int16_t> original);

} // namespace kv62eval
