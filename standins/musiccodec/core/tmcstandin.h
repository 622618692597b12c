// Stand-in for the outside music codec behind tmcrx.dll (decoder) and
// tmctx.dll (encoder): a deterministic coder whose every 1024-sample frame
// fills exactly the bit budget of the rate it was initialised for, less the
// 2-byte count the driver puts in front, so that a frame and its count fill
// the nominal block and a stream cut on blocks is cut between frames; given
// less room than that, it fails. Each channel of a frame is
// sent as K evenly spaced, locally averaged points quantised to 4 bits
// between the frame's lowest and highest point; the decoder joins the points
// by straight lines. A missing frame is concealed by repeating the last one
// at a gain that halves from frame to frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tmccodec.h"

namespace tmcstandin {

inline constexpr int kMinPoints = 2;
inline constexpr int kMaxPoints = 257;
inline constexpr uint32_t kFrameSamples = 1024;
inline constexpr uint32_t kMinRate = 8000;
inline constexpr uint32_t kMaxRate = 48000;

// Frame layout: channels, K - 2, then per channel the lowest and highest
// point (16-bit little-endian) and K 4-bit steps, high nibble first, then
// zeros up to the budget. The decoder ignores bytes after the steps.
constexpr size_t frameBytes(int points, int channels)
{
    return 2 + static_cast<size_t>(channels) * (4 + (static_cast<size_t>(points) + 1) / 2);
}

// The count the driver writes before each frame, left out of the budget.
inline constexpr size_t kCountBytes = 2;

// The most points per channel that fit `budget` bytes; below kMinPoints when none.
int pointsForBudget(size_t budget, int channels);

}  // namespace tmcstandin

// The six entries, under the names the driver looks up.
extern "C" {
int32_t TMCAPI TMCDecoderInit(const TmcInitBlock* init);
int32_t TMCAPI TMCDecoder(int32_t one, const uint8_t* frame, uint32_t frameBytes, uint8_t* out, uint32_t* produced,
                          uint32_t* stateA, uint32_t* stateB);
void TMCAPI TMCDecoderEnd(void);
int32_t TMCAPI TMCEncoderInit(const TmcInitBlock* init);
int32_t TMCAPI TMCEncoder(int32_t one, const uint8_t* pcm, uint32_t pcmBytes, uint8_t* out, uint32_t* room,
                          uint32_t* stateA, uint32_t* stateB);
void TMCAPI TMCEncoderEnd(void);
}
