// The reverberator of one rate group: four parallel feedback combs and two
// allpasses in series over the group's mono send, with comb feedback set from
// a decay time and a level that ramps from block to block. The network runs
// in float on both numeric paths.
#pragma once

#include "enginetypes.h"
#include "filterstate.h"
#include "samplebuffer.h"

namespace ambio {

class Reverberator {
public:
    static constexpr int kCombs = 4;
    static constexpr int kLines = 6;  // combs, then the two allpasses

    Reverberator(int blockFrames, int rate, int planes, bool int16, HResult* result);
    Reverberator(const Reverberator&) = delete;
    Reverberator& operator=(const Reverberator&) = delete;

    // Held to 0.25 .. 3.0 s; each comb's loop then falls 60 dB in that time.
    HResult SetDecayTime(float seconds);
    // input: the mono send, or none (silence in). out: planes x block frames.
    // A level of zero or below (16-bit: exactly zero) clears the tail after
    // the block, and so do lines left not finite or decayed to nothing.
    HResult Process(void* input, void** out, float level);
    void Clear();

    // Every line holds exact zeros: nothing left to decay.
    bool AtRest() const;

    int lineLength(int line) const { return lengths_[line]; }
    float combGain(int comb) const { return combGains_[comb]; }

private:
    float step(float x);
    void spread(const void* mono);
    FilterStateScan scanLines() const;

    SampleBuffer output_;
    SampleBuffer mono_;
    int blockFrames_;
    int rate_;
    int planes_;
    bool int16_;
    SampleBuffer lines_[kLines];
    int lengths_[kLines] = {};
    int positions_[kLines] = {};
    float combGains_[kCombs] = {};
    float allpassFeedback_[2] = {-0.7f, -0.7f};
    float allpassForward_[2] = {0.7f, 0.7f};
    float lastLevel_ = 0.0f;
};

}  // namespace ambio
