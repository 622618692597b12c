// Render engine: sources, rate groups, output configuration and the block
// render, including the overlap-add of spectral head-related sources.
#include "renderengine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "crosstalk.h"
#include "int16kernels.h"
#include "resampler.h"
#include "reverberator.h"
#include "sourceprocessor.h"
#include "vdx.h"

namespace ambio {

namespace {

// The longest block the engine configures (about 24 s at 44.1 kHz).
constexpr int kMaxBlockFrames = 1 << 20;
// Stands in for a distance gain of exactly zero in RenderSource, so a source that has just left
// its range is still given a tiny positive gain for its last block.
constexpr float kLeavingGain = 0.00001f;
constexpr float kHrtfSourceGain = 0.6f;

// The rate tested is the group's, not the source's. With a 44100 output the groups at 11025, 22050
// and 44100 qualify and 88200 does not; with 48000 only the 48000 group does, since 12000 and
// 24000 are not listed.
bool isHrtfRate(int rate) { return rate == 11025 || rate == 22050 || rate == 44100 || rate == 48000; }

// Yields null when the object itself cannot be allocated, so callers test the pointer. A
// constructor that fails reports it separately through the result pointer passed among its
// arguments, and both must be checked.
template <typename T, typename... Args>
std::unique_ptr<T> make(Args&&... args)
{
    return std::unique_ptr<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}

}  // namespace

// Everything shared by the sources that render at one internal rate. The rateGroups_ list owns it
// as a raw pointer, while nodes merely point at it, so source chains are released before groups
// are deleted.
struct RateGroup {
    std::unique_ptr<MixAccumulator> send;
    std::unique_ptr<MixAccumulator> dry;
    std::unique_ptr<Reverberator> reverberator;
    std::unique_ptr<Resampler> resampler;
    int rate = 0;
    // The decay time the reverberator is currently set to; RenderRateGroup compares it with the
    // environment to notice a change.
    float lastDecayTime = 0.0f;
    // Set to 1 by a block with send input, and cleared after the one further reverberator run that
    // follows once the input stops or reverb is switched off.
    int reverbTail = 0;
    // Written by the Resampler constructor, because the block length at this rate follows from the
    // output block and the conversion ratio.
    int blockFrames = 0;
    bool built = false;
    // Spectral state, taken from the group's first spectral HRTF source.
    int spectralInUse = 0;
    // Both spectral accumulators work in float even on the 16-bit path; conversion happens after
    // the inverse transform.
    std::unique_ptr<MixAccumulator> mainSpectral;
    std::unique_ptr<MixAccumulator> crossfadeSpectral;
    // One hop per plane: the second half of the last main frame, carried into the next block.
    SampleBuffer tail;
    int hop = 0;
    int fftLength = 0;
    int crossfadeHops = 0;
    int fftOrder = 0;
    // Laid out plane after plane, each with (block frames / hop) frames of fftLength floats.
    // crossfadeSpectra has the same layout with crossfadeHops frames per plane.
    SampleBuffer mainSpectra;
    SampleBuffer crossfadeSpectra;
    SampleBuffer timeBlock;     // planes x block frames floats
    SampleBuffer crossfadeRun;  // planes x crossfade hops x hop floats
    SampleBuffer int16Block;    // the time block on the 16-bit path
};

struct RenderEngine::Output {
    std::unique_ptr<MixAccumulator> accumulator;
    std::unique_ptr<OutputStage> stage;
    std::unique_ptr<PcmOutputFormat> format;
    const ListenerPose* listener = nullptr;
    int rate = 0;
    int channels = 0;
    int peripheral = 0;
    int blockFrames = 0;
    int bytesPerSample = 0;
};

SourceNode::SourceNode() = default;
SourceNode::~SourceNode() = default;

// Starts at a quarter of the output rate and doubles at most four times until the source rate is
// reached. With a 44100 output, an 8000 Hz source gets key 11025 and ratio about 0.726. A 200000
// Hz source stops at 176400 with ratio about 1.134, so the ratio can exceed 1. Working in double
// keeps fractions through the doubling: 22050 starts at 5512.5 and reaches 11025, not 11024.
void RenderEngine::GroupRate(int sourceRate, int outputRate, int* key, float* baseRatio)
{
    double g = outputRate * 0.25;
    for (int i = 0; i < 4 && static_cast<long long>(g) < sourceRate; ++i)
        g *= 2.0;
    *key = std::max(1, static_cast<int>(g));
    *baseRatio = static_cast<float>(sourceRate / g);
}

// Keeps a frame near 23 ms at the usual rates: 256 at 11025, 512 at 22050, 1024 at 44100. Rates of
// 6000 and below fall through to 1024 as well.
int RenderEngine::FrameLength(int outputRate)
{
    if (outputRate > 6000 && outputRate <= 12000)
        return 256;
    if (outputRate > 12000 && outputRate <= 24000)
        return 512;
    return 1024;
}

int RenderEngine::BlockFrames(int outputRate, float bufferMilliseconds)
{
    // Zero (either sign) means the default, and so do negative and NaN lengths.
    const double ms = bufferMilliseconds > 0.0f ? bufferMilliseconds : 120.0;
    const int frame = FrameLength(outputRate);
    const double exact = std::trunc(outputRate * ms * 0.001);
    // Tested while still a double, since converting an out-of-range value to int is undefined. The
    // 0 returned here becomes kEInvalidArg in ConfigureOutput.
    if (exact > kMaxBlockFrames)
        return 0;
    const auto block = static_cast<int>(exact);
    // Rounds to the nearest whole frame, but never to zero. At 44100 the default 120 ms is about
    // 5292 frames, and (5292 + 512) / 1024 gives 5, so 5120; 5 ms is 220 frames, which rounds to 0
    // and becomes 1024. The result is a multiple of at least 256, so the resampler can divide it
    // by 4 exactly.
    const int rounded = (block + frame / 2) / frame * frame;
    return rounded == 0 ? frame : rounded;
}

RenderEngine::RenderEngine(int cpuFamily, int cpuClock, bool int16, HResult* result,
                           const EngineSettings* settings, HrtfFilterFactory* hrtf)
    : int16_(int16),
      cpuClock_(cpuClock),
      cpuFamily_(cpuFamily),
      environment_(&defaultEnvironment_),
      settings_(settings),
      hrtf_(hrtf)
{
    // Remains 1 when there are no settings, so clipping is on by default.
    std::uint32_t clip = 1;
    if (settings_)
        settings_->ReadClipSetting(&clip);
    // Clipping applies to float samples, so the flag stays false on the 16-bit path and
    // RenderOutput can rely on it before casting to float.
    clip_ = clip != 0 && !int16_;
    *result = kSOk;
}

RenderEngine::~RenderEngine()
{
    // Chains go first because nodes hold pointers into rate groups; then the nodes are deleted,
    // then the groups.
    ReleaseSourceChains();
    sources_.Rewind();
    KeyedList::Value v;
    while (sources_.Next(&v))
        delete static_cast<SourceNode*>(v);
    sources_.Clear();
    ReleaseRateGroups();
    CloseOutput();
    // The FFT tables stay: they belong to the process and other engines may
    // be using them; the library releases them once, when it is unloaded.
}

// The environment is kept by pointer and read anew during rendering, so later changes to reverb or
// speed of sound need no second call. Null returns to the engine's own defaults. level3d matters
// when chains and the output are built, so changing it leaves existing filters as they are.
void RenderEngine::AttachEnvironment(const EngineEnvironment* environment)
{
    std::lock_guard guard(lock_);
    environment_ = environment ? environment : &defaultEnvironment_;
}

void RenderEngine::CloseOutput() { output_.reset(); }

// Builds the parts into the caller's Output and sets planes_ only on success. BuildSourceChain and
// BuildRateGroup read planes_, so this must come before them.
HResult RenderEngine::ConfigureOutput(Output& out, float bufferMilliseconds)
{
    out.blockFrames = BlockFrames(out.rate, bufferMilliseconds);
    if (out.blockFrames <= 0)
        return kEInvalidArg;
    // Mixing uses at most two planes; with 3 to 6 output channels the PCM format object is given
    // the real channel count to work from.
    const int planes = out.channels == 1 ? 1 : 2;
    HResult hr = kSOk;
    bool crosstalk = false;
    if (planes == 2 && out.peripheral == 0) {
        std::uint32_t true3d = 0;
        if (settings_)
            settings_->ReadTrue3DSetting(&true3d);
        // Both the setting and the environment must ask for 3D, and the branch above has already
        // limited this to two planes with peripheral 0.
        crosstalk = true3d != 0 && Environment().level3d > 0;
    }
    if (crosstalk)
        out.stage = make<CrosstalkFilter>(out.rate, out.blockFrames, planes, out.channels,
                                          out.peripheral, int16_, &hr);
    else
        out.stage = make<PassThroughStage>(&hr);
    out.accumulator = make<MixAccumulator>(out.blockFrames, planes, int16_);
    out.format = make<PcmOutputFormat>(int16_ ? PcmOutputFormat::kMixInt16 : PcmOutputFormat::kMixFloat,
                                       out.bytesPerSample, out.channels);
    // Any failure is reported as out of memory, whatever code the stage put in hr.
    if (!out.stage || !out.accumulator || !out.format || Failed(hr)) {
        out.stage.reset();
        out.accumulator.reset();
        out.format.reset();
        return kEOutOfMemory;
    }
    planes_ = planes;
    return kSOk;
}

// Arguments are checked before anything is torn down, so a rejected argument here leaves the
// current output running. A failure after that point leaves the engine with no output, and
// RenderBlock returns kEUnexpected. The sources stay listed in either case and get new chains at
// the next successful call.
HResult RenderEngine::OpenOutput(const ListenerPose* listener, int bytesPerSample, int rate,
                                 int channels, int peripheral, float bufferMilliseconds,
                                 int* blockFrames)
{
    std::lock_guard guard(lock_);
    if (!listener || rate <= 0 || channels < 1 || channels > 6 || !blockFrames)
        return kEInvalidArg;
    CloseOutput();
    // Every rebuild starts the groups and the source chains afresh.
    ReleaseSourceChains();
    ReleaseRateGroups();
    auto out = make<Output>();
    if (!out)
        return kEOutOfMemory;
    out->listener = listener;
    out->rate = rate;
    out->channels = channels;
    out->peripheral = peripheral;
    out->bytesPerSample = bytesPerSample;
    if (HResult hr = ConfigureOutput(*out, bufferMilliseconds); Failed(hr))
        return hr;
    // Must be in place before the loop below, because BuildSourceChain reads the output's rate and
    // peripheral from output_.
    output_ = std::move(out);
    *blockFrames = output_->blockFrames;
    sources_.Rewind();
    KeyedList::Value v;
    while (sources_.Next(&v)) {
        // One failing source fails the whole call, and chains already built for other sources are
        // released with it.
        if (HResult hr = BuildSourceChain(static_cast<SourceNode*>(v)); Failed(hr)) {
            CloseOutput();
            ReleaseSourceChains();
            return hr;
        }
    }
    return kSOk;
}

void RenderEngine::DetachListener(const ListenerPose* listener)
{
    std::lock_guard guard(lock_);
    // A different listener, or none open, is ignored, so a late call for an old listener cannot
    // close an output opened for a new one.
    if (!output_ || output_->listener != listener)
        return;
    CloseOutput();
    ReleaseSourceChains();
    ReleaseRateGroups();
}

// The resampler is made first because it fills in group->blockFrames, which sizes everything after
// it. built turns true only when all four parts exist.
HResult RenderEngine::BuildRateGroup(RateGroup* group)
{
    HResult hr = kSOk;
    const int planes = planes_;
    group->resampler = make<Resampler>(group->rate, output_->rate, planes, int16_,
                                       output_->blockFrames, &group->blockFrames, &hr);
    if (group->resampler && !Failed(hr)) {
        group->send = make<MixAccumulator>(group->blockFrames, 1, int16_);
        group->dry = make<MixAccumulator>(group->blockFrames, planes, int16_);
        group->reverberator = make<Reverberator>(group->blockFrames, group->rate, planes, int16_, &hr);
    }
    // Dropping the partial set leaves the group listed but unbuilt: rendering skips it, and the
    // next source with this rate tries again.
    if (!group->resampler || !group->send || !group->dry || !group->reverberator || Failed(hr)) {
        group->resampler.reset();
        group->send.reset();
        group->dry.reset();
        group->reverberator.reset();
        return kEOutOfMemory;
    }
    // The applied time is remembered, so the first block does not see a change and fade the reverb
    // out.
    group->reverberator->SetDecayTime(Environment().decayTime);
    group->lastDecayTime = Environment().decayTime;
    group->built = true;
    return kSOk;
}

void RenderEngine::ReleaseRateGroups()
{
    rateGroups_.Rewind();
    KeyedList::Value v;
    while (rateGroups_.Next(&v))
        delete static_cast<RateGroup*>(v);
    rateGroups_.Clear();
}

// Returns the node to its state before BuildSourceChain but keeps what AddSource stored (emitter,
// rate, channels, flags), so the chain can be built again. It also cleans up after a build that
// failed halfway.
void RenderEngine::ReleaseSourceChain(SourceNode* node)
{
    node->filter.reset();
    node->geometry.reset();
    node->processor.reset();
    node->input.Free();
    node->group = nullptr;
    node->spectral = 0;
    node->panFromMono = false;
    node->mainSpectra = nullptr;
    node->crossfadeSpectra = nullptr;
    node->wasInRange = 0;
    node->lastSendRatio = 0.0f;
}

void RenderEngine::ReleaseSourceChains()
{
    sources_.Rewind();
    KeyedList::Value v;
    while (sources_.Next(&v))
        ReleaseSourceChain(static_cast<SourceNode*>(v));
}

// Allocates the group's spectral buffers from the layout of its first spectral source.
// spectralInUse is set last, so a failed attempt leaves the group non-spectral and may be
// repeated.
HResult RenderEngine::SetUpSpectralState(RateGroup* group, const SpectralLayout& layout)
{
    const int hop = layout.hop;
    // The overlap-add reads samples 0 to 2 x hop - 1 of each frame, so a frame must hold at least
    // two hops. The block must also be a whole number of hops: 5120 frames with a hop of 256 give
    // 20.
    if (hop <= 0 || layout.fftLength < 2 * hop || layout.crossfadeHops < 0 ||
        group->blockFrames % hop != 0 || !layout.mainSpectra ||
        (layout.crossfadeHops > 0 && !layout.crossfadeSpectra))
        return kEFail;
    const auto planes = static_cast<std::size_t>(planes_);
    const auto hops = static_cast<std::size_t>(group->blockFrames / hop);
    const auto length = static_cast<std::size_t>(layout.fftLength);
    const auto crossfade = static_cast<std::size_t>(layout.crossfadeHops);
    group->mainSpectral = make<MixAccumulator>(static_cast<int>(hops * length), planes_, false);
    group->crossfadeSpectral = make<MixAccumulator>(static_cast<int>(crossfade * length), planes_, false);
    // With no crossfade hops the sizes would be zero, so one float is requested to keep a real
    // buffer behind the pointer.
    if (!group->mainSpectral || !group->crossfadeSpectral ||
        !group->tail.AllocFloat(static_cast<std::size_t>(hop) * planes) ||
        !group->mainSpectra.AllocFloat(hops * length * planes) ||
        !group->crossfadeSpectra.AllocFloat(std::max<std::size_t>(crossfade * length * planes, 1)) ||
        !group->timeBlock.AllocFloat(static_cast<std::size_t>(group->blockFrames) * planes) ||
        !group->crossfadeRun.AllocFloat(std::max<std::size_t>(crossfade * hop * planes, 1)) ||
        (int16_ && !group->int16Block.AllocInt16(static_cast<std::size_t>(group->blockFrames) * planes)))
        return kEOutOfMemory;
    group->hop = hop;
    group->fftLength = layout.fftLength;
    group->crossfadeHops = layout.crossfadeHops;
    group->fftOrder = layout.fftOrder;
    // From now on each accumulator sums into the group's own buffer.
    group->mainSpectral->Add(group->mainSpectra.data());
    // RenderBlock never resets these two accumulators, as that would lose the registered buffer;
    // it clears the buffer contents instead.
    group->crossfadeSpectral->Add(group->crossfadeSpectra.data());
    group->spectralInUse = 1;
    return kSOk;
}

// Finds or makes the rate group, then the processor, geometry, filter and input buffer. output_
// and planes_ must already be set. On failure the node keeps no chain, though a group made on the
// way stays in the list.
HResult RenderEngine::BuildSourceChain(SourceNode* node)
{
    int key;
    float ratio;
    GroupRate(node->rate, output_->rate, &key, &ratio);
    KeyedList::Value found;
    RateGroup* group;
    // Sources with the same key share a group: with a 44100 output, 8000 and 11025 Hz sources both
    // use the 11025 group.
    if (rateGroups_.Find(static_cast<KeyedList::Key>(key), &found)) {
        group = static_cast<RateGroup*>(found);
    } else {
        group = new (std::nothrow) RateGroup;
        if (!group)
            return kEOutOfMemory;
        group->rate = key;
        // The list takes ownership before the group is built, so a failed build needs no deletion
        // here.
        if (!rateGroups_.PushFront(group, static_cast<KeyedList::Key>(key))) {
            delete group;
            return kEOutOfMemory;
        }
    }
    // A group whose build failed before is built again rather than used.
    if (!group->built && Failed(BuildRateGroup(group)))
        return kEOutOfMemory;

    // Assigned afresh on every build; otherwise the HRTF factor below would multiply in again each
    // time the output is reopened.
    node->sourceGain = kSqrtHalf;
    node->group = group;
    const EngineEnvironment& env = Environment();
    HResult hr = kSOk;
    node->processor = make<SourceProcessor>(node->rate, group->blockFrames, node->channelsKept,
                                            planes_, ratio, node->noDoppler, int16_, &hr, env.level3d);
    node->geometry = make<SourceGeometry>(node->emitter);
    bool ok = node->processor && node->geometry && !Failed(hr);
    if (ok) {
        // The order decides: nonPositional wins over gainOnly, a single plane rules out panning
        // and HRTF, and PanFilter takes whatever fails the HRTF conditions.
        if (node->nonPositional) {
            node->filter = make<ConstantGainFilter>(group->blockFrames, planes_, int16_);
        } else if (node->gainOnly || planes_ == 1) {
            node->filter = make<GainFilter>(group->blockFrames, planes_, int16_);
        } else if (env.level3d > 0 && planes_ == 2 && hrtf_ && isHrtfRate(group->rate)) {
            // Gives about 0.7071 x 0.6 = 0.424 for head-related sources.
            node->sourceGain *= kHrtfSourceGain;
            // Passed in as permission and read back after the call: nonzero then means the filter
            // delivers spectra through the layout's pointers.
            node->spectral = spectralPermission_;
            SpectralLayout layout;
            node->filter = hrtf_->CreateHrtfFilter(group->blockFrames, planes_, output_->peripheral,
                                                   group->rate, int16_, &node->spectral, &layout);
            if (node->filter && node->spectral) {
                node->mainSpectra = layout.mainSpectra;
                node->crossfadeSpectra = layout.crossfadeSpectra;
                // The first spectral source fixes the group's layout. A later one with another
                // hop, FFT length or crossfade length fails to build, because summing frames of
                // different shape would be meaningless.
                if (!group->spectralInUse)
                    ok = !Failed(SetUpSpectralState(group, layout));
                else  // the group's buffers are summed in its layout only
                    ok = layout.hop == group->hop && layout.fftLength == group->fftLength &&
                         layout.crossfadeHops == group->crossfadeHops;
            }
        } else {
            node->filter = make<PanFilter>(group->blockFrames, planes_, output_->peripheral, int16_);
        }
        ok = ok && node->filter;
    }
    // A mono source stays one plane through the processor when the filter can spread it while
    // mixing; panFromMono later tells ProcessInto that it receives such a block.
    if (ok && node->channelsKept == 1 && node->filter->MixesMono()) {
        node->panFromMono = true;
        node->processor->SetSpread(false);
    }
    if (ok && !scratch_)
        scratch_ = make<SourceScratch>();
    // One scratch object serves the sources of every group, as they render one after another;
    // Reserve is called for each chain because group block lengths differ.
    ok = ok && scratch_ && scratch_->Reserve(group->blockFrames, planes_, int16_);
    if (ok)
        node->processor->ShareScratch(scratch_.get());
    // Room for four source frames per group frame and channel: a 5120-frame block in stereo gives
    // 40960 samples. It is allocated only when the processor offers no buffer of its own to pull
    // into.
    const auto inputSamples = static_cast<std::size_t>(group->blockFrames * node->channelsKept * 4.0);
    if (!ok || (!node->processor->PullBuffer() && !node->input.AllocSamples(inputSamples, int16_))) {
        ReleaseSourceChain(node);
        return kEOutOfMemory;
    }
    return kSOk;
}

// Without an open output the source is only recorded, and OpenOutput builds its chain later.
HResult RenderEngine::AddSource(EngineEmitter* emitter, int rate, int channelsKept, bool noDoppler,
                                bool nonPositional, bool gainOnly, bool noReverb, SourceNode** node)
{
    std::lock_guard guard(lock_);
    if (!node)
        return kEInvalidArg;
    *node = nullptr;
    if (!emitter || rate <= 0 || channelsKept < 1)
        return kEInvalidArg;
    auto made = make<SourceNode>();
    if (!made)
        return kEOutOfMemory;
    made->emitter = emitter;
    made->rate = rate;
    made->channelsKept = channelsKept;
    made->noDoppler = noDoppler;
    made->nonPositional = nonPositional;
    made->gainOnly = gainOnly;
    made->noReverb = noReverb;
    SourceNode* n = made.get();
    // The node's address is its key, which lets HasSource check a caller's handle without
    // dereferencing it.
    if (!sources_.PushFront(n, reinterpret_cast<KeyedList::Key>(n)))
        return kEFail;
    // Ownership passes to the list only after the push has succeeded; until then made frees the
    // node.
    made.release();
    if (output_) {
        if (HResult hr = BuildSourceChain(n); Failed(hr)) {
            KeyedList::Value ignored;
            // Find puts the list's cursor on the node, and RemoveCurrent takes out the entry at
            // the cursor.
            sources_.Find(reinterpret_cast<KeyedList::Key>(n), &ignored);
            sources_.RemoveCurrent();
            delete n;
            return hr;
        }
    }
    *node = n;
    return kSOk;
}

// Besides testing, this leaves the list cursor on the node, which RemoveSource depends on. Callers
// hold the lock.
bool RenderEngine::HasSource(SourceNode* node)
{
    KeyedList::Value v;
    return node && sources_.Find(reinterpret_cast<KeyedList::Key>(node), &v);
}

HResult RenderEngine::RemoveSource(SourceNode* node)
{
    std::lock_guard guard(lock_);
    if (!HasSource(node))
        return kEInvalidArg;
    sources_.RemoveCurrent();
    ReleaseSourceChain(node);
    delete node;
    return kSOk;
}

HResult RenderEngine::QuerySourceGain(SourceNode* node, float* gain)
{
    std::lock_guard guard(lock_);
    if (!gain)
        return kEInvalidArg;
    *gain = 0.0f;
    if (!HasSource(node))
        return kEInvalidArg;
    // No output means no listener to measure from, so the gain reads 0 and the call still
    // succeeds.
    if (!output_)
        return kSOk;
    if (node->nonPositional) {
        *gain = 1.0f;
        return kSOk;
    }
    GeometryResult g;
    // A temporary geometry object is used, so the node's own one, which serves rendering and
    // exists only with a chain, is not involved. With intensity 1, source gain 0.7071 and distance
    // gain 0.5 the answer is about 0.354.
    SourceGeometry(node->emitter).Compute(output_->listener, 0, Environment().speedOfSound, &g);
    node->delay = g.delay;
    *gain = node->emitter->Shape().intensity * node->sourceGain * g.distanceGain;
    return kSOk;
}

// Works in strict order: clear the sums, render each source into its group, render each group into
// the output sum, then write PCM. A rejected call returns before any sum or source has been
// touched.
HResult RenderEngine::RenderBlock(void* buffer1, int frames1, void* buffer2, int frames2)
{
    std::lock_guard guard(lock_);
    if (!output_)
        return kEUnexpected;
    if (frames1 < 0 || frames2 < 0 || frames1 + frames2 != output_->blockFrames ||
        (frames1 > 0 && !buffer1) || (frames2 > 0 && !buffer2))
        return kEInvalidArg;
    output_->accumulator->Reset();
    rateGroups_.Rewind();
    KeyedList::Value v;
    while (rateGroups_.Next(&v)) {
        auto* group = static_cast<RateGroup*>(v);
        // An unbuilt group has null accumulators.
        if (!group->built)
            continue;
        group->send->Reset();
        group->dry->Reset();
        if (group->spectralInUse) {
            group->mainSpectra.Clear();
            group->crossfadeSpectra.Clear();
        }
    }
    sources_.Rewind();
    while (sources_.Next(&v))
        RenderSource(static_cast<SourceNode*>(v));
    rateGroups_.Rewind();
    while (rateGroups_.Next(&v))
        RenderRateGroup(static_cast<RateGroup*>(v));
    RenderOutput(buffer1, frames1, buffer2, frames2);
    return kSOk;
}

void RenderEngine::RenderSource(SourceNode* node)
{
    if (!node->processor || !node->filter)
        return;
    const EngineEnvironment& env = Environment();
    const EmitterShape& shape = node->emitter->Shape();
    // A non-positional source skips the geometry and renders with these fixed values. Its stored
    // delay is never updated, so it stays 0.
    GeometryResult g{0.0f, 0.0f, 1.0f, node->delay, 1.0f, 1};
    if (!node->nonPositional) {
        node->geometry->Compute(output_->listener, 0, env.speedOfSound, &g);
        node->delay = g.delay;
    }
    int frames = 0;
    // Runs before the range test, so the processor is told the delay in every block, even when the
    // source is then skipped. It also yields the number of source frames to pull.
    node->processor->ComputePitchStep(node->delay, shape.pitch, &frames);
    // Skips from the second block out of range on. In range, then out, then out again: the first
    // two blocks render, the third returns here and pulls nothing from the emitter.
    if (!g.inRange && !node->wasInRange)
        return;
    // A source leaving its range fades out over one block.
    node->wasInRange = g.inRange;
    if (g.distanceGain == 0.0f)
        g.distanceGain = kLeavingGain;

    const float intensity = shape.intensity;
    int produced = 0;
    void* input = node->processor->PullBuffer();
    if (!input)
        input = node->input.data();
    // The level handed over is the same product that QuerySourceGain reports for a positional
    // source.
    node->emitter->PullSamples(frames, input, intensity * node->sourceGain * g.distanceGain, &produced);
    if (!produced) {
        // The next block that has sound ramps its reverb send up from silence again.
        node->lastSendRatio = 0.0f;
        return;
    }
    // The intensity test also protects the division by intensity further down.
    const bool sending = cpuFamily_ >= 4 && env.reverbEnabled && !node->noReverb && intensity > 0.0f;
    void* block = nullptr;
    void* send = nullptr;
    RateGroup* group = node->group;
    // Only the first block of a dry mix is kept (as the sum); any other is
    // done with here.
    const bool transient = node->spectral || group->dry->Get();
    node->processor->Process(input, &block, sending ? &send : nullptr, intensity, transient);

    if (node->spectral) {
        if (Failed(node->filter->Process(block, nullptr, g.azimuth, g.elevation,
                                         intensity * node->sourceGain, g.distanceGain, g.blend)))
            return;
        // Spectra are summed before any inverse transform, so the group needs one set of
        // transforms however many sources it has.
        group->mainSpectral->Add(node->mainSpectra);
        group->crossfadeSpectral->Add(node->crossfadeSpectra);
    } else if (Failed(node->filter->ProcessInto(block, node->panFromMono, *group->dry, g.azimuth,
                                                g.elevation, intensity * node->sourceGain,
                                                g.distanceGain, g.blend))) {
        return;
    }
    if (sending) {
        // The send ratio is distanceGain / intensity, capped at 1: intensity 0.5 with distance
        // gain 0.2 gives 0.4, with 0.8 it gives 1. Ramping from the previous block's ratio avoids
        // a step at the block edge.
        const float ratio = intensity < g.distanceGain ? 1.0f : g.distanceGain / intensity;
        ApplyGain(send, send, node->lastSendRatio, ratio, static_cast<std::size_t>(group->blockFrames),
                  int16_);
        node->lastSendRatio = ratio;
        group->send->Add(send);
    }
}

// Spectral sources and reverb are both added to the dry sum before it is resampled, so each group
// needs only one conversion to the output rate.
void RenderEngine::RenderRateGroup(RateGroup* group)
{
    if (!group->built)
        return;
    const EngineEnvironment& env = Environment();
    // Runs in every block once the group has had a spectral source, even if none sounded now,
    // because the tail of the previous block must still be played.
    if (group->spectralInUse) {
        OverlapAddSpectra(group);
        if (int16_) {
            const auto* time = static_cast<const float*>(group->timeBlock.data());
            auto* samples = static_cast<std::int16_t*>(group->int16Block.data());
            const std::size_t count = static_cast<std::size_t>(group->blockFrames) * planes_;
            for (std::size_t i = 0; i < count; ++i)
                samples[i] = TruncateToInt16(time[i]);
            group->dry->Add(samples);
        } else {
            group->dry->Add(group->timeBlock.data());
        }
    }
    void* reverb = nullptr;
    if (env.reverbEnabled) {
        if (void* sum = group->send->Get()) {
            // Exact comparison is enough, as lastDecayTime is a copy of the environment's value. A
            // change is noticed only in a block that has send input.
            if (env.decayTime == group->lastDecayTime) {
                group->reverberator->Process(sum, &reverb, env.reverbLevel);
            } else {
                // Fade the old tail out within this block; the new time starts next block.
                group->reverberator->Process(sum, &reverb, 0.0f);
                group->reverberator->SetDecayTime(env.decayTime);
                group->lastDecayTime = env.decayTime;
            }
            group->reverbTail = 1;
            group->dry->Add(reverb);
        } else if (group->reverbTail) {
            // The first block without input runs the reverberator once at level 0 and mixes the
            // result; after that it rests until a source sends again.
            group->reverberator->Process(nullptr, &reverb, 0.0f);
            group->dry->Add(reverb);
            group->reverbTail = 0;
        }
    } else if (group->reverbTail) {
        // With reverb disabled the reverberator still gets its closing run, but the result is not
        // mixed.
        group->reverberator->Process(nullptr, &reverb, 0.0f);
        group->reverbTail = 0;
    }
    // Null means that nothing was added, so the group contributes nothing to the output.
    if (void* dry = group->dry->Get()) {
        void* converted = nullptr;
        group->resampler->Process(dry, &converted);
        // The block belongs to this group's resampler or dry sum, so it stays valid for the output
        // sum while other groups render.
        output_->accumulator->Add(converted);
    }
}

// Inverse transforms of the group's summed hop spectra, overlap-added with
// the tail of the previous block; the first hops crossfade from the spectra
// of the previous filter settings to the current ones.
void RenderEngine::OverlapAddSpectra(RateGroup* group)
{
    // With a hop of 256, a block of 1024 and 2 crossfade hops, there are 4 main frames and the
    // crossfade covers the first 512 samples.
    const int h = group->hop;
    const int length = group->fftLength;
    const int hops = group->blockFrames / h;
    const int q = group->crossfadeHops;
    // A block shorter than the crossfade crossfades over the block.
    const int fade = std::min(q, hops);
    const int order = group->fftOrder;
    auto* main = static_cast<float*>(group->mainSpectra.data());
    auto* crossfade = static_cast<float*>(group->crossfadeSpectra.data());
    auto* time = static_cast<float*>(group->timeBlock.data());
    auto* run = static_cast<float*>(group->crossfadeRun.data());
    auto* tail = static_cast<float*>(group->tail.data());
    // An error left in the sticky status by an earlier call would turn every
    // transform below into a no-op.
    vdxStatusSet(VDX_StatusOk);
    // For plane 1, frame 2, with 4 frames per plane and length 512, the offset is (4 + 2) x 512 =
    // 3072.
    const auto frameAt = [length](float* buffer, int framesPerPlane, int plane, int j) {
        return buffer + (static_cast<std::size_t>(plane) * framesPerPlane + j) * length;
    };
    // Joins 50 % overlapping frames into a run of count x hop samples.
    const auto join = [h, &frameAt](float* buffer, int framesPerPlane, int plane, int count, float* out) {
        // Output hop j is the first half of frame j plus the second half of frame j - 1. Frame 0
        // has no predecessor here, so the caller must already have added the previous block's tail
        // to it.
        for (int j = 0; j < count; ++j) {
            const float* frame = frameAt(buffer, framesPerPlane, plane, j);
            const float* previous = j > 0 ? frameAt(buffer, framesPerPlane, plane, j - 1) + h : nullptr;
            for (int i = 0; i < h; ++i)
                out[j * h + i] = frame[i] + (previous ? previous[i] : 0.0f);
        }
    };
    for (int p = 0; p < planes_; ++p) {
        float* planeTail = tail + static_cast<std::size_t>(p) * h;
        float* planeTime = time + static_cast<std::size_t>(p) * group->blockFrames;
        // The run is packed by fade, whereas the crossfade spectra stay spaced q frames per plane
        // even when only the first fade of them are used.
        float* planeRun = run + static_cast<std::size_t>(p) * fade * h;
        if (fade > 0) {
            for (int j = 0; j < fade; ++j)
                vdxsCcsFft(frameAt(crossfade, q, p, j), order, VDX_Inv);
            float* first = frameAt(crossfade, q, p, 0);
            // The old tail goes into both versions, because each must continue the previous block
            // by itself. It is read here before the main path replaces it.
            for (int i = 0; i < h; ++i)
                first[i] += planeTail[i];
            join(crossfade, q, p, fade, planeRun);
            ApplyGain(planeRun, planeRun, 1.0f, 0.0f, static_cast<std::size_t>(fade) * h, false);
        }
        for (int j = 0; j < hops; ++j)
            vdxsCcsFft(frameAt(main, hops, p, j), order, VDX_Inv);
        float* first = frameAt(main, hops, p, 0);
        for (int i = 0; i < h; ++i)
            first[i] += planeTail[i];
        // Saved only after the old tail has been added above. It comes from the main frames alone,
        // since the crossfade version has faded out and has no part in the next block.
        std::memcpy(planeTail, frameAt(main, hops, p, hops - 1) + h, static_cast<std::size_t>(h) * sizeof(float));
        join(main, hops, p, hops, planeTime);
        if (fade > 0) {
            const std::size_t n = static_cast<std::size_t>(fade) * h;
            // The current settings fade in over the same n samples in which the run fades out;
            // samples after n keep full level.
            ApplyGain(planeTime, planeTime, 0.0f, 1.0f, n, false);
            for (std::size_t i = 0; i < n; ++i)
                planeTime[i] += planeRun[i];
        }
    }
}

void RenderEngine::RenderOutput(void* buffer1, int frames1, void* buffer2, int frames2)
{
    void* result = nullptr;
    // If no group added anything, result stays null and is passed to the writer as it is, so the
    // caller's regions are still handed over.
    if (void* sum = output_->accumulator->Get()) {
        output_->stage->Process(sum, &result);
        if (clip_ && result)
            MixAccumulator::ClipToShortRange(static_cast<float*>(result),
                                             static_cast<std::size_t>(output_->blockFrames) * planes_);
    }
    WriteOutputPcm(*output_->format, result, buffer1, frames1, buffer2, frames2);
}

}  // namespace ambio
