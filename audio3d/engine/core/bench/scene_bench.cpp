// One output block of a scene of moving 16-bit sources on a circle round
// the listener, through the emitter's conversion and the render engine,
// beside the peer mixer doing the same (HRTF off, no reverb on either side).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "emittercore.h"
#include "listenercore.h"

#ifdef MM_PEER_OPENAL
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#endif

namespace {

using namespace ambio;

// Times one rendered block per iteration, with the sources moved just before it, so position
// updates are part of the measured cost. Ours builds the engine, a listener and n looping emitters
// once, outside the timed loop, and serves both the float and the 16-bit benchmark. The peer
// version plays the same tone on the same circle with the same block length, which keeps the
// figures comparable. Tone and OnCircle are the shared input, so a change to either affects both
// sides.
constexpr int kSourceRate = 22050;

// One second at 441 Hz holds 441 whole periods of 50 samples, so the table loops without a jump at
// the seam.
std::vector<std::int16_t> Tone()
{
    std::vector<std::int16_t> t(kSourceRate);
    for (int i = 0; i < kSourceRate; ++i)
        t[i] = static_cast<std::int16_t>(8000.0 * std::sin(2 * std::numbers::pi * 441.0 * i / kSourceRate));
    return t;
}

// The sources are spread evenly at radius 3, and each step turns them by 0.01 radian, about 628
// steps a round. With one source at step 0 the angle is pi, which puts it at z = -3, behind the
// listener.
AmbioVector3 OnCircle(int i, int n, int step)
{
    const double a = 2 * std::numbers::pi * (i + 0.5) / n + 0.01 * step;
    return {static_cast<float>(3.0 * std::sin(a)), 0.0f, static_cast<float>(3.0 * std::cos(a))};
}

// Nothing needs freeing or signalling on completion: the table and headers belong to the benchmark
// and repeat until it ends.
struct NoCompletion final : BufferCompletion {
    void FreeConverted(void*) override {}
    void Signal(void*) override {}
};

struct Settings final : EngineSettings {
    void ReadClipSetting(std::uint32_t* v) const override { *v = 1; }
    void ReadTrue3DSetting(std::uint32_t* v) const override { *v = 0; }
};

// Arguments: output rate, sources. The path follows the processor flag.
void Ours(benchmark::State& state, bool int16)
{
    const int rate = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    std::vector<std::int16_t> table = Tone();
    Settings settings;
    HResult hr;
    RenderEngine engine(6, 3000, int16, &hr, &settings);
    EngineEnvironment env;
    // Cleared before the environment is attached, so the engine renders without reverb from the
    // first block.
    env.reverbEnabled = 0;
    engine.AttachEnvironment(&env);
    ListenerCore listener(env);
    int frames = 0;
    engine.OpenOutput(&listener.pose(), 2, rate, 2, 1, 120.0f, &frames);
    SampleTables tables;
    NoCompletion completion;
    EmitterSetup setup;
    setup.layout = {1, 16, false};
    setup.sampleRate = kSourceRate;
    // Kept opposite to the engine's int16 flag, so that emitters and engine work in the same
    // sample format.
    setup.floatPath = !int16;
    setup.bufferMode = AMBIO_BUFFERMODE_REPEAT;
    std::vector<std::unique_ptr<EmitterCore>> emitters;
    // Sized once up front, so the header addresses given to Submit stay valid; growing the vector
    // in the loop could move them.
    std::vector<AmbioBufferHeader> headers(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        emitters.push_back(std::make_unique<EmitterCore>(setup, tables, env, completion));
        headers[i].cbSize = sizeof headers[i];
        headers[i].bytes = static_cast<std::uint32_t>(table.size() * 2);
        headers[i].data = table.data();
        emitters.back()->Submit(&headers[i]);
        SourceNode* node;
        engine.AddSource(emitters.back().get(), kSourceRate, 1, true, false, false, true, &node);
    }
    std::vector<std::int16_t> pcm(2 * static_cast<std::size_t>(frames));
    int step = 0;
    for (auto _ : state) {
        for (int i = 0; i < n; ++i)
            emitters[i]->SetPosition(OnCircle(i, n, step));
        ++step;
        engine.RenderBlock(pcm.data(), frames, nullptr, 0);
        benchmark::DoNotOptimize(pcm.data());
    }
    state.counters["frames"] = frames;
}

void BM_SceneFloat(benchmark::State& state) { Ours(state, false); }
void BM_SceneInt16(benchmark::State& state) { Ours(state, true); }

#ifdef MM_PEER_OPENAL
void BM_ScenePeer(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    // Asks the engine's own rule for the block length, so both sides render the same number of
    // frames per iteration.
    const int frames = RenderEngine::BlockFrames(rate, 120.0f);
    ALCdevice* device = alcLoopbackOpenDeviceSOFT(nullptr);
    if (!device) {
        state.SkipWithError("no loopback device");
        return;
    }
    // Key and value pairs ended by a zero: stereo 16-bit output at the requested rate, with HRTF
    // switched off.
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
                                 ALC_SHORT_SOFT, ALC_FREQUENCY, rate, ALC_HRTF_SOFT, ALC_FALSE, 0};
    ALCcontext* context = alcCreateContext(device, attributes);
    alcMakeContextCurrent(context);
    const std::vector<std::int16_t> table = Tone();
    ALuint buffer;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, table.data(), static_cast<ALsizei>(table.size() * 2), kSourceRate);
    std::vector<ALuint> sources(static_cast<std::size_t>(n));
    alGenSources(n, sources.data());
    for (int i = 0; i < n; ++i) {
        alSourcei(sources[i], AL_BUFFER, static_cast<ALint>(buffer));
        alSourcei(sources[i], AL_LOOPING, AL_TRUE);
        alSourcePlay(sources[i]);
    }
    std::vector<std::int16_t> pcm(2 * static_cast<std::size_t>(frames));
    int step = 0;
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            const AmbioVector3 p = OnCircle(i, n, step);
            // OpenAL's default listener looks along negative z, while positive z is ahead in the
            // engine, so z changes sign.
            alSource3f(sources[i], AL_POSITION, p.x, p.y, -p.z);
        }
        ++step;
        alcRenderSamplesSOFT(device, pcm.data(), frames);
        benchmark::DoNotOptimize(pcm.data());
    }
    state.counters["frames"] = frames;
    // Sources go before the buffer, because OpenAL refuses to delete a buffer still attached to a
    // source. The context is likewise made non-current before it is destroyed.
    alDeleteSources(n, sources.data());
    alDeleteBuffers(1, &buffer);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
}
#endif

}  // namespace

// Two output rates times three source counts give six runs. The peer is registered with the same
// grid, so its rows match these one for one.
BENCHMARK(BM_SceneFloat)->Name("scene_block/ours")->ArgsProduct({{22050, 44100}, {1, 8, 32}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SceneInt16)->Name("scene_block_int16/ours")->ArgsProduct({{22050, 44100}, {1, 8, 32}})->Unit(benchmark::kMicrosecond);
#ifdef MM_PEER_OPENAL
BENCHMARK(BM_ScenePeer)->Name("scene_block/peer-openal")->ArgsProduct({{22050, 44100}, {1, 8, 32}})->Unit(benchmark::kMicrosecond);
#endif
BENCHMARK_MAIN();
