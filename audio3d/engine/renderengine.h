// The mixer of one main object. It keeps the sound sources, groups them by an
// internal rate, and renders one output block on request: per source the
// geometry, the pull of source frames, pitch and Doppler resampling and the
// spatial filter; per rate group the reverberator and the conversion to the
// output rate; then the output stage and the PCM writers.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "enginetypes.h"
#include "keyedlist.h"
#include "mixing.h"
#include "outputstage.h"
#include "samplebuffer.h"
#include "sourcegeometry.h"
#include "spatialfilters.h"

namespace ambio {

class Resampler;
class Reverberator;
class SourceProcessor;
struct SourceScratch;

// The main object's environment, which the engine reads directly.
struct EngineEnvironment {
    std::int32_t rightHanded = 0;
    float speedOfSound = 0.0f;  // 0 or less: no delay, no Doppler
    std::int32_t level3d = 1;   // 2 "True 3D", 0 not, 1 until a listener configured
    std::int32_t reverbEnabled = 1;
    float decayTime = 0.5f;
    float reverbLevel = 0.025f;
};

// The two settings the engine reads ("Clip" at construction, "True 3D" at
// every output configuration).
class EngineSettings {
public:
    virtual void ReadClipSetting(std::uint32_t* value) const = 0;
    virtual void ReadTrue3DSetting(std::uint32_t* value) const = 0;

protected:
    ~EngineSettings() = default;
};

struct RateGroup;

struct SourceNode {
    std::unique_ptr<SourceProcessor> processor;
    std::unique_ptr<SourceGeometry> geometry;
    std::unique_ptr<SpatialFilter> filter;
    RateGroup* group = nullptr;
    int wasInRange = 0;
    EngineEmitter* emitter = nullptr;
    int rate = 0;
    int channelsKept = 1;
    bool noDoppler = false;
    bool nonPositional = false;
    bool gainOnly = false;
    bool noReverb = false;
    SampleBuffer input;  // unused when the processor takes the frames itself
    bool panFromMono = false;  // the filter spreads the mono block while mixing
    float delay = 0.0f;
    float lastSendRatio = 0.0f;
    float sourceGain = kSqrtHalf;
    int spectral = 0;
    float* mainSpectra = nullptr;
    float* crossfadeSpectra = nullptr;

    SourceNode();
    ~SourceNode();
};

class RenderEngine {
public:
    // Without settings, "Clip" reads 1 and "True 3D" 0. Without an HRTF
    // factory (no HRTF data loaded) no source gets a head-related filter.
    // Settings, factory, environment, listener and emitters outlive the engine's use of them.
    RenderEngine(int cpuFamily, int cpuClock, bool int16, HResult* result,
                 const EngineSettings* settings = nullptr, HrtfFilterFactory* hrtf = nullptr);
    ~RenderEngine();
    RenderEngine(const RenderEngine&) = delete;
    RenderEngine& operator=(const RenderEngine&) = delete;

    void AttachEnvironment(const EngineEnvironment* environment);
    HResult OpenOutput(const ListenerPose* listener, int bytesPerSample, int rate, int channels,
                       int peripheral, float bufferMilliseconds, int* blockFrames);
    // The listener goes away: the output it was opened for closes, so that
    // nothing reads its pose any more (gains read 0 until the next OpenOutput).
    void DetachListener(const ListenerPose* listener);
    HResult AddSource(EngineEmitter* emitter, int rate, int channelsKept, bool noDoppler,
                      bool nonPositional, bool gainOnly, bool noReverb, SourceNode** node);
    HResult RemoveSource(SourceNode* node);
    HResult QuerySourceGain(SourceNode* node, float* gain);
    // frames1 + frames2 must be the output's block frames; region 2 may be absent.
    HResult RenderBlock(void* buffer1, int frames1, void* buffer2, int frames2);

    // Internal rate of a source: O/4, O/2, O, 2O or 4O, the first not below R.
    static void GroupRate(int sourceRate, int outputRate, int* key, float* baseRatio);
    static int FrameLength(int outputRate);
    // Block frames for a buffer length: a whole number of frame lengths.
    static int BlockFrames(int outputRate, float bufferMilliseconds);

    int planes() const { return planes_; }
    bool clipFlag() const { return clip_; }
    bool int16() const { return int16_; }

private:
    struct Output;

    void CloseOutput();
    HResult ConfigureOutput(Output& output, float bufferMilliseconds);
    HResult BuildRateGroup(RateGroup* group);
    void ReleaseRateGroups();
    HResult BuildSourceChain(SourceNode* node);
    static void ReleaseSourceChain(SourceNode* node);
    void ReleaseSourceChains();
    HResult SetUpSpectralState(RateGroup* group, const SpectralLayout& layout);
    void RenderSource(SourceNode* node);
    void RenderRateGroup(RateGroup* group);
    void OverlapAddSpectra(RateGroup* group);
    void RenderOutput(void* buffer1, int frames1, void* buffer2, int frames2);
    bool HasSource(SourceNode* node);
    const EngineEnvironment& Environment() const { return *environment_; }

    std::recursive_mutex lock_;
    std::unique_ptr<Output> output_;
    KeyedList sources_;
    KeyedList rateGroups_;
    bool int16_;
    int cpuClock_;
    int cpuFamily_;
    int spectralPermission_ = 1;
    bool clip_ = false;
    int planes_ = 1;
    const EngineEnvironment* environment_;
    EngineEnvironment defaultEnvironment_;
    // Pulled frames and mixed-at-once blocks of the source being rendered.
    std::unique_ptr<SourceScratch> scratch_;
    const EngineSettings* settings_;
    HrtfFilterFactory* hrtf_;
};

}  // namespace ambio
