// One rendered output block of a scene of 1 to 64 moving-pitch sources on a
// circle round the listener, on both numeric paths, beside a general-purpose
// 3D mixer rendering the same scene through its loopback device (HRTF off).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "renderengine.h"

#ifdef MM_PEER_OPENAL
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#endif

namespace ambio {
namespace {

constexpr int kSourceRate = 22050;
constexpr int kTableFrames = 22050;

std::vector<std::int16_t> tone()
{
    std::vector<std::int16_t> t(kTableFrames);
    for (int i = 0; i < kTableFrames; ++i)
        t[i] = static_cast<std::int16_t>(8000.0 * std::sin(2 * std::numbers::pi * 441.0 * i / kSourceRate) +
                                         2000.0 * std::sin(2 * std::numbers::pi * 3087.0 * i / kSourceRate));
    return t;
}

Vec3 placeOnCircle(int i, int n)
{
    const double a = 2 * std::numbers::pi * (i + 0.5) / n;
    return {static_cast<float>(3.0 * std::sin(a)), static_cast<float>(0.5 * std::cos(3.0 * a)),
            static_cast<float>(3.0 * std::cos(a))};
}

float pitchOf(int i) { return 1.0f + 0.01f * static_cast<float>(i % 4); }

// Plays a looped tone table in the engine's sample type.
class ToneEmitter final : public EngineEmitter {
public:
    ToneEmitter(bool int16, const std::vector<std::int16_t>& table, Vec3 at, float pitch)
        : int16_(int16), table_(table), floats_(table.begin(), table.end())
    {
        shape_.position = at;
        shape_.orientation = {0, 0, 1};
        shape_.inner = MakeEmitterEllipse(1, 1);
        shape_.outer = MakeEmitterEllipse(20, 20);
        shape_.cutoffRange = 20;
        shape_.intensity = 1.0f;
        shape_.pitch = pitch;
    }
    const EmitterShape& Shape() const override { return shape_; }
    HResult PullSamples(int frames, void* destination, float, int* produced) override
    {
        for (int i = 0; i < frames; ++i, position_ = (position_ + 1) % kTableFrames) {
            if (int16_)
                static_cast<std::int16_t*>(destination)[i] = table_[position_];
            else
                static_cast<float*>(destination)[i] = floats_[position_];
        }
        *produced = 1;
        return kSOk;
    }

private:
    bool int16_;
    const std::vector<std::int16_t>& table_;
    std::vector<float> floats_;
    EmitterShape shape_{};
    int position_ = 0;
};

// Arguments: 16-bit path, output rate, sources, reverb.
void BM_RenderBlock(benchmark::State& state)
{
    const bool int16 = state.range(0) != 0;
    const int rate = static_cast<int>(state.range(1));
    const int n = static_cast<int>(state.range(2));
    const std::vector<std::int16_t> table = tone();
    HResult hr;
    RenderEngine engine(6, 2000, int16, &hr);
    EngineEnvironment env;
    env.level3d = 2;  // "True 3D" on, headphones: interpolating, no crosstalk
    env.reverbEnabled = static_cast<std::int32_t>(state.range(3));
    engine.AttachEnvironment(&env);
    const ListenerPose listener{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    int frames = 0;
    engine.OpenOutput(&listener, 2, rate, 2, 1, 120.0f, &frames);
    std::vector<std::unique_ptr<ToneEmitter>> emitters;
    for (int i = 0; i < n; ++i) {
        emitters.push_back(std::make_unique<ToneEmitter>(int16, table, placeOnCircle(i, n), pitchOf(i)));
        SourceNode* node;
        engine.AddSource(emitters.back().get(), kSourceRate, 1, false, false, false, false, &node);
    }
    std::vector<std::int16_t> pcm(2 * static_cast<std::size_t>(frames));
    for (auto _ : state) {
        engine.RenderBlock(pcm.data(), frames, nullptr, 0);
        benchmark::DoNotOptimize(pcm.data());
    }
    state.counters["frames"] = frames;
    state.counters["sources"] = n;
}

#ifdef MM_PEER_OPENAL
// The peer's resampler: its default, or its last and longest sinc (the
// nearest to our 16-tap interpolator). Null when it lists none.
const char* peerResampler(bool longestSinc, ALint* index)
{
    const ALint count = alGetInteger(AL_NUM_RESAMPLERS_SOFT);
    *index = longestSinc ? count - 1 : alGetInteger(AL_DEFAULT_RESAMPLER_SOFT);
    return *index >= 0 && *index < count ? alGetStringiSOFT(AL_RESAMPLER_NAME_SOFT, *index) : nullptr;
}

// Arguments: output rate, sources, 1 for the peer's longest sinc resampler.
void BM_PeerRenderBlock(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    const int frames = RenderEngine::BlockFrames(rate, 120.0f);
    ALCdevice* device = alcLoopbackOpenDeviceSOFT(nullptr);
    if (!device) {
        state.SkipWithError("no loopback device");
        return;
    }
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
                                 ALC_SHORT_SOFT, ALC_FREQUENCY, rate, ALC_HRTF_SOFT, ALC_FALSE, 0};
    ALCcontext* context = alcCreateContext(device, attributes);
    alcMakeContextCurrent(context);
    const std::vector<std::int16_t> table = tone();
    ALuint buffer;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, table.data(), static_cast<ALsizei>(table.size() * 2), kSourceRate);
    ALint resampler = 0;
    const char* resamplerName = peerResampler(state.range(2) != 0, &resampler);
    state.SetLabel(resamplerName ? resamplerName : "?");
    std::vector<ALuint> sources(n);
    alGenSources(n, sources.data());
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
    for (int i = 0; i < n; ++i) {
        const Vec3 p = placeOnCircle(i, n);
        alSourcei(sources[i], AL_BUFFER, static_cast<ALint>(buffer));
        alSourcei(sources[i], AL_LOOPING, AL_TRUE);
        alSource3f(sources[i], AL_POSITION, p.x, p.y, -p.z);
        alSourcef(sources[i], AL_PITCH, pitchOf(i));
        alSourcei(sources[i], AL_SOURCE_RESAMPLER_SOFT, resampler);
        alSourcef(sources[i], AL_REFERENCE_DISTANCE, 1.0f);
        alSourcef(sources[i], AL_MAX_DISTANCE, 20.0f);
        alSourcePlay(sources[i]);
    }
    std::vector<std::int16_t> pcm(2 * static_cast<std::size_t>(frames));
    for (auto _ : state) {
        alcRenderSamplesSOFT(device, pcm.data(), frames);
        benchmark::DoNotOptimize(pcm.data());
    }
    state.counters["frames"] = frames;
    state.counters["sources"] = n;
    alDeleteSources(n, sources.data());
    alDeleteBuffers(1, &buffer);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
}
#endif

}  // namespace
}  // namespace ambio

BENCHMARK(ambio::BM_RenderBlock)
    ->ArgNames({"int16", "rate", "sources", "reverb"})
    ->ArgsProduct({{0, 1}, {22050, 44100}, {1, 8, 32, 64}, {0}})
    ->ArgsProduct({{0, 1}, {44100}, {64}, {1}})
    ->Unit(benchmark::kMicrosecond);
#ifdef MM_PEER_OPENAL
BENCHMARK(ambio::BM_PeerRenderBlock)
    ->ArgNames({"rate", "sources", "sinc"})
    ->ArgsProduct({{22050, 44100}, {1, 8, 32, 64}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
#endif
BENCHMARK_MAIN();
