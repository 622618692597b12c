// Per-source resampling: the pitch and Doppler step of every block, the
// number of source frames it needs, the resampling of each plane to the rate
// group (interpolated, sample-and-hold or copied), the spread of mono over the
// mix planes or the fold of channels beyond them, and the source's mono reverb send.
#pragma once

#include <cstdint>

#include "enginetypes.h"
#include "interpolation.h"
#include "samplebuffer.h"

namespace ambio {

// destination = (left + right) x gain; right starts frames after left.
void FoldStereoFloat(const float* planar, float* destination, int frames, float gain);
// 16-tap, 128-phase interpolation over work[0 .. available) with a step in
// 4.28 fixed point ramping from start to end over n outputs.
// The plain name runs the form the vector form allows (vectorform.h); every
// form gives the same samples.
void InterpolateFloat(const float* work, int available, float* out, int n, float start, float end);
namespace sse2 {
void InterpolateFloat(const float* work, int available, float* out, int n, float start, float end);
}  // namespace sse2
namespace avx2 {
void InterpolateFloat(const float* work, int available, float* out, int n, float start, float end);
}  // namespace avx2
namespace scalar {
// One output after the other along the serial walk: the reference form.
void InterpolateFloat(const float* work, int available, float* out, int n, float start, float end);
// Outputs from .. n - 1 off the closed-form positions: the vector forms' tails.
void InterpolateFrom(const InterpolationPositions& at, const float* work, int available, float* out,
                     int from, int n);
}  // namespace scalar
// Sample-and-hold over input[0 .. inFrames) with a step running from start to
// end; each output takes the sample at or before its position.
void HoldResampleRising(const float* input, int inFrames, float* out, int n, float start, float end);
void HoldResampleFalling(const float* input, int inFrames, float* out, int n, float start, float end);

// Blocks that the sources of one engine use in turn, one source at a time:
// shared, they stay in cache however many sources there are.
struct SourceScratch {
    SampleBuffer work;    // history and pulled frames of the source at hand
    SampleBuffer output;  // its resampled planes when they are mixed at once
    // Grows (never shrinks) to serve sources of this block length; false
    // when out of memory.
    bool Reserve(int blockFrames, int planes, bool int16);
};

class SourceProcessor {
public:
    static constexpr int kMaxChannels = 4;

    // level3d 2 selects interpolation on the float path.
    SourceProcessor(int sourceRate, int blockFrames, int channels, int planes, float baseRatio,
                    bool noDoppler, bool int16, HResult* result, int level3d);
    SourceProcessor(const SourceProcessor&) = delete;
    SourceProcessor& operator=(const SourceProcessor&) = delete;

    // Takes this block's delay (seconds) and pitch; gives the source frames to pull.
    HResult ComputePitchStep(float delay, float pitch, int* inputFrames);
    // input: the pulled planar frames (channels planes of inputFrames each; a
    // fold uses it as scratch). out: planes x block frames. send: mono, when
    // asked. transient: the caller is done with the block before the next
    // source runs, so it may stand in the shared scratch.
    HResult Process(void* input, void** outBlock, void** sendBlock, float intensity,
                    bool transient = false);
    void Resample(const void* inputPlane, void* outputPlane, int inputFrames, int outputFrames,
                  float startStep, float endStep, int plane);

    // Where the emitter may write a block's frames so that they stand right
    // behind the interpolator's history and need no staging copy: a mono
    // source on an interpolating path. Null otherwise (pull into a buffer of
    // your own). Room for 4 x block frames.
    void* PullBuffer();
    // Pulls and resamples in the engine's shared scratch from now on, keeping
    // only the interpolator's history of its own. The scratch must have been
    // reserved for this block length and these planes.
    void ShareScratch(SourceScratch* scratch) { scratch_ = scratch; }
    // Off: a mono source fills plane 0 only, for a filter that spreads it
    // while mixing (the other planes are left as they are).
    void SetSpread(bool spread) { spread_ = spread; }

    int inputFrames() const { return inputFrames_; }
    float currentStep() const { return currentStep_; }

private:
    bool interpolates() const;
    void* work() const { return scratch_ ? scratch_->work.data() : work_.data(); }
    template <typename T>
    void processPlanes(T* input, T* output);
    // The interpolator's response at unity without its filtering.
    template <typename T>
    void delayedCopy(const T* history, const T* input, T* out) const;

    bool int16_;
    int blockFrames_;
    int inputFrames_ = 0;
    int channels_;
    int planes_;
    double rampSum_;
    float baseRatio_;
    float currentStep_;
    float previousStep_;
    float currentDelay_ = -1.0f;
    float previousDelay_ = -1.0f;
    float blockTime_;
    float lastIntensity_ = 0.0f;
    bool noDoppler_;
    int level3d_;
    bool spread_ = true;
    SampleBuffer output_;
    SampleBuffer send_;
    SampleBuffer history_;
    SampleBuffer work_;
    SourceScratch* scratch_ = nullptr;
};

}  // namespace ambio
