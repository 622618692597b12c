// The power-of-two rate converter that takes a rate group's mix to the output
// rate: one or two half-band x2 interpolations or /2 decimations per plane,
// with histories that keep every plane continuous across blocks.
#pragma once

#include <cstdint>

#include "enginetypes.h"
#include "halfband.h"
#include "samplebuffer.h"

namespace ambio {

// x points at the first new input sample: 15 (up) or 30 (down) older ones
// precede it. Up writes two outputs per input, down one per two inputs.
void HalfBandUpFloat(const float* x, float* out, int outFrames);
void HalfBandDownFloat(const float* x, float* out, int outFrames);

class Resampler {
public:
    enum class Mode { Up4, Up2, None, Down2, Down4 };
    static constexpr int kMaxPlanes = 4;
    static constexpr int kMaxStages = 3;

    Resampler(int groupRate, int outputRate, int planes, bool int16, int outputBlockFrames,
              int* groupBlockFrames, HResult* result);
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    static void ChooseMode(int groupRate, int outputRate, int outputBlockFrames, Mode* mode,
                           int* groupBlockFrames);

    // Converts every plane of a group block; out is the input itself when no
    // conversion is needed. A /4 conversion uses the input as scratch.
    HResult Process(void* input, void** out);

    Mode mode() const { return mode_; }

private:
    template <typename T>
    void ProcessPlanes(T* input, T* output);
    template <typename T>
    void RunStages(T* input, T* output, int plane);
    template <typename T>
    void RunStage(const T* input, T* output, int inFrames, int outFrames, bool up, int plane,
                  int stage);

    int groupBlock_;
    int outputBlock_;
    int groupRate_;
    int outputRate_;
    int planes_;
    Mode mode_ = Mode::None;
    bool int16_;
    bool passThrough_;
    SampleBuffer work_;
    SampleBuffer output_;
    float historyFloat_[kMaxPlanes][kMaxStages][kHalfBandHistory] = {};
    std::int16_t historyInt16_[kMaxPlanes][kMaxStages][kHalfBandHistory] = {};
};

}  // namespace ambio
