// Speaker crosstalk filter: an output stage for stereo speakers that takes
// from each channel a delayed, low-passed copy of the other and then shapes
// each channel with a recursive filter. Only planes 0 and 1 are touched.
#pragma once

#include "enginetypes.h"
#include "filterstate.h"
#include "outputstage.h"
#include "samplebuffer.h"

namespace ambio {

class CrosstalkFilter final : public OutputStage {
public:
    CrosstalkFilter(int rate, int blockFrames, int planes, int channels, int peripheral, bool int16,
                    HResult* result);
    HResult Process(void* input, void** out) override;

    // Every delay line and loop state holds exact zeros.
    bool AtRest() const;

    int shortDelay() const { return delay_; }
    int longRingLength() const { return longLength_; }
    float a() const { return a_; }
    float b() const { return b_; }

private:
    struct Side {
        float* shortLine;
        float* longLine;
        float history[3];
        float lowPass;
    };
    void processFloat(float* left, float* right);
    FilterStateScan scanState() const;
    void reset();
    float shape(Side& side, float u);

    SampleBuffer conversion_;
    int planes_;
    int blockFrames_;
    int rate_;
    int delay_;  // D
    int shortLength_;  // D + 1
    bool int16_;
    int shortWrite_ = 0;
    int shortRead_ = 1;
    SampleBuffer shortLines_;
    float a_;
    float b_;
    float c1_;
    float c2_;
    float c3_;
    SampleBuffer longLines_;
    int longLength_;  // 2D + 1
    Side sides_[2]{};
    int x1_ = 2, x2_ = 1, x0_ = 0;  // history slots of u[n-1], u[n-2], u[n]
    int y1_, y2_, yFar_ = 0;        // long-line slots of y[n-1], y[n-2], y[n-2D-1]
    int longWrite_ = 0;
};

}  // namespace ambio
