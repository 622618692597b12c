// One rendered output block of a scene of 0 to 256 moving-pitch sources on a
// circle round the listener, beside a general-purpose 3D mixer rendering the
// same scene through its loopback device (HRTF off). Pairs:
//   render_linear/...: our 16-bit path beside the peer's linear resampler;
//   render_sinc12/...: our float path (16-tap interpolation) beside the
//   peer's 12-tap sinc resampler.
// Both sides render the same block length of 16-bit stereo at the same rate
// from the same looped 22,050 Hz tone, handed out in blocks as an emitter
// does. The closing table fits each series over the source counts: the fixed
// cost of a block, the cost of each added source, and the ratio of ours to
// the peer; 64 sources also as a share of one core's real time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <numbers>
#include <string>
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

// The tone is computed at this rate and both renderers are told the same rate. At an output rate
// of 22050 only the pitch moves the step away from 1; at 44100 the step is about one half.
constexpr int kSourceRate = 22050;
// One second of sound. Both partials complete whole cycles in it, 441 and 3087, so the loop joins
// without a jump.
constexpr int kTableFrames = 22050;
// Keep these ascending, since they are the column heads over points sorted by count. The closing
// table also looks up 1 and 64 by value, and 0 measures the block without sources.
const int kSourceCounts[] = {0, 1, 2, 4, 8, 16, 32, 64, 128, 256};
const int kRates[] = {22050, 44100};

std::vector<std::int16_t> tone()
{
    // The two amplitudes add up to at most 10000, well inside 16 bits.
    std::vector<std::int16_t> t(kTableFrames);
    for (int i = 0; i < kTableFrames; ++i)
        t[i] = static_cast<std::int16_t>(8000.0 * std::sin(2 * std::numbers::pi * 441.0 * i / kSourceRate) +
                                         2000.0 * std::sin(2 * std::numbers::pi * 3087.0 * i / kSourceRate));
    return t;
}

// Needs n above 0, which holds because callers loop over i < n. The half step centres each source
// in its share of the circle: for n = 4, source 0 sits at 45 degrees, about (2.12, -0.35, 2.12).
// Height swings three times per turn within 0.5, so the distance stays between 3 and about 3.04.
Vec3 placeOnCircle(int i, int n)
{
    const double a = 2 * std::numbers::pi * (i + 0.5) / n;
    return {static_cast<float>(3.0 * std::sin(a)), static_cast<float>(0.5 * std::cos(3.0 * a)),
            static_cast<float>(3.0 * std::cos(a))};
}

// Cycles through 1.00, 1.01, 1.02 and 1.03. Every fourth source keeps the tone's own pitch and the
// others need a slightly different step.
float pitchOf(int i) { return 1.0f + 0.01f * static_cast<float>(i % 4); }

// The tone in both sample types, shared by every emitter as the peer's
// sources share one buffer.
struct ToneTables {
    // Must stay declared before floats, which is initialised from it; members are initialised in
    // declaration order.
    std::vector<std::int16_t> ints = tone();
    std::vector<float> floats{ints.begin(), ints.end()};
};

// Plays a looped tone table in the engine's sample type, copying whole runs
// of the table as a streaming emitter copies from its buffer.
class ToneEmitter final : public EngineEmitter {
public:
    // Keeps a reference to the tables, not a copy, so they have to outlive the emitter.
    ToneEmitter(bool int16, const ToneTables& tables, Vec3 at, float pitch)
        : int16_(int16), tables_(tables)
    {
        shape_.position = at;
        shape_.orientation = {0, 0, 1};
        // The radii 1 and 20 correspond to the reference and maximum distances set on the peer's
        // sources.
        shape_.inner = MakeEmitterEllipse(1, 1);
        shape_.outer = MakeEmitterEllipse(20, 20);
        shape_.cutoffRange = 20;
        shape_.intensity = 1.0f;
        shape_.pitch = pitch;
    }
    const EmitterShape& Shape() const override { return shape_; }
    // Fills the whole request, wrapping as often as needed, and reports 1 through produced each
    // time because a loop never runs dry. The float argument is ignored. Each emitter keeps its
    // own position between calls, so successive blocks continue the tone.
    HResult PullSamples(int frames, void* destination, float, int* produced) override
    {
        const std::size_t size = int16_ ? sizeof(std::int16_t) : sizeof(float);
        // Working in bytes lets one copy loop serve both sample types; size turns sample counts
        // into offsets.
        const char* source = int16_ ? reinterpret_cast<const char*>(tables_.ints.data())
                                    : reinterpret_cast<const char*>(tables_.floats.data());
        auto* out = static_cast<char*>(destination);
        while (frames > 0) {
            // With position_ at 22000 and 1000 frames wanted, the first run is 50 samples, the
            // position wraps to 0 and the second run is 950. Since position_ stays below
            // kTableFrames, a run is at least 1 and the loop ends.
            const int run = std::min(frames, kTableFrames - position_);
            std::memcpy(out, source + position_ * size, run * size);
            out += run * size;
            frames -= run;
            position_ = (position_ + run) % kTableFrames;
        }
        *produced = 1;
        return kSOk;
    }

private:
    bool int16_;
    const ToneTables& tables_;
    EmitterShape shape_{};
    int position_ = 0;
};

// Arguments: output rate, sources.
void oursRender(benchmark::State& state, bool int16)
{
    const int rate = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    // Declared before the emitters that refer to it, so it is destroyed after them.
    const ToneTables tables;
    HResult hr;
    RenderEngine engine(6, 2000, int16, &hr);
    EngineEnvironment env;
    env.level3d = 2;  // "True 3D" on, headphones: interpolating, no crosstalk
    env.reverbEnabled = 0;
    engine.AttachEnvironment(&env);
    const ListenerPose listener{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    int frames = 0;
    // Writes the block length into frames, which sizes the PCM buffer below. The 120.0f also
    // appears in peerRender and in the reporter; all three must agree, or the block lengths and
    // the real-time share no longer match.
    engine.OpenOutput(&listener, 2, rate, 2, 1, 120.0f, &frames);
    std::vector<std::unique_ptr<ToneEmitter>> emitters;
    for (int i = 0; i < n; ++i) {
        // The engine receives a raw pointer, so each emitter is allocated separately and keeps its
        // address when the vector grows.
        emitters.push_back(std::make_unique<ToneEmitter>(int16, tables, placeOnCircle(i, n), pitchOf(i)));
        SourceNode* node;
        engine.AddSource(emitters.back().get(), kSourceRate, 1, false, false, false, false, &node);
    }
    std::vector<std::int16_t> pcm(2 * static_cast<std::size_t>(frames));
    for (auto _ : state) {
        // The emitters move on with each call, so the passes render consecutive blocks of the
        // scene, not one block repeatedly.
        engine.RenderBlock(pcm.data(), frames, nullptr, 0);
        benchmark::DoNotOptimize(pcm.data());
    }
    state.counters["frames"] = frames;
}

#ifdef MM_PEER_OPENAL
// The peer's resampler of that name, or -1.
ALint peerResampler(const char* name)
{
    // Names are compared exactly, including case. Valid indices start at 0, which leaves -1 free
    // to mean not found.
    const ALint count = alGetInteger(AL_NUM_RESAMPLERS_SOFT);
    for (ALint i = 0; i < count; ++i)
        if (std::strcmp(alGetStringiSOFT(AL_RESAMPLER_NAME_SOFT, i), name) == 0)
            return i;
    return -1;
}

// Arguments: output rate, sources.
void peerRender(benchmark::State& state, const char* resamplerName)
{
    const int rate = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    // Asks the engine for the length, so both sides render equal blocks.
    const int frames = RenderEngine::BlockFrames(rate, 120.0f);
    // A loopback device renders only when asked, into the caller's memory, so no sound card sets
    // the pace.
    ALCdevice* device = alcLoopbackOpenDeviceSOFT(nullptr);
    if (!device) {
        state.SkipWithError("no loopback device");
        return;
    }
    // Key and value pairs ended by 0. The request for 512 mono sources leaves room above the
    // largest scene of 256.
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
                                 ALC_SHORT_SOFT, ALC_FREQUENCY, rate, ALC_HRTF_SOFT, ALC_FALSE,
                                 ALC_MONO_SOURCES, 512, 0};
    ALCcontext* context = alcCreateContext(device, attributes);
    // The al calls act on the current context, so this comes before the resampler lookup and the
    // source setup.
    alcMakeContextCurrent(context);
    const ALint resampler = peerResampler(resamplerName);
    if (resampler < 0) {
        state.SkipWithError("resampler not listed");
    } else {
        const std::vector<std::int16_t> table = tone();
        ALuint buffer;
        alGenBuffers(1, &buffer);
        // The size is in bytes: 22050 samples make 44100.
        alBufferData(buffer, AL_FORMAT_MONO16, table.data(), static_cast<ALsizei>(table.size() * 2),
                     kSourceRate);
        std::vector<ALuint> sources(n);
        alGenSources(n, sources.data());
        // With a reference distance of 1 and the default rolloff, a source at distance 3 is played
        // at about a third of its gain.
        alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
        for (int i = 0; i < n; ++i) {
            const Vec3 p = placeOnCircle(i, n);
            alSourcei(sources[i], AL_BUFFER, static_cast<ALint>(buffer));
            alSourcei(sources[i], AL_LOOPING, AL_TRUE);
            // OpenAL's default listener looks along negative z, while the scene places its front
            // at positive z, hence the sign change.
            alSource3f(sources[i], AL_POSITION, p.x, p.y, -p.z);
            alSourcef(sources[i], AL_PITCH, pitchOf(i));
            alSourcei(sources[i], AL_SOURCE_RESAMPLER_SOFT, resampler);
            alSourcef(sources[i], AL_REFERENCE_DISTANCE, 1.0f);
            alSourcef(sources[i], AL_MAX_DISTANCE, 20.0f);
            alSourcePlay(sources[i]);
        }
        // OpenAL holds an error until it is read, so one check covers the whole setup. There is no
        // early return: after a skip the timed loop runs zero passes and control still reaches the
        // cleanup.
        if (alGetError() != AL_NO_ERROR)
            state.SkipWithError("sources not set up");
        std::vector<std::int16_t> pcm(2 * static_cast<std::size_t>(frames));
        for (auto _ : state) {
            alcRenderSamplesSOFT(device, pcm.data(), frames);
            benchmark::DoNotOptimize(pcm.data());
        }
        state.counters["frames"] = frames;
        // Sources go first, because OpenAL refuses to delete a buffer that is still attached to
        // one.
        alDeleteSources(n, sources.data());
        alDeleteBuffers(1, &buffer);
    }
    // Teardown runs in reverse: the context must not be current when destroyed, and the device
    // closes only after its context is gone.
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
}
#endif

// Medians of the repetitions (CPU time, which a shared machine disturbs
// least), fitted per series: "render_linear/ours/44100/64" is series
// "render_linear/ours/44100" at 64 sources.
class CostReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // Aggregate rows are left out, so a mean or deviation never enters the medians as if it
        // were a repetition. Times are stored in nanoseconds: 12.5 us gives 12.5 * 1e9 / 1e6 =
        // 12500.
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                times_[run.run_name.str()].push_back(run.GetAdjustedCPUTime() * 1e9 /
                                                     benchmark::GetTimeUnitMultiplier(run.time_unit));
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::map<std::string, Fit> fits;
        for (auto& [name, t] : times_) {
            std::sort(t.begin(), t.end());
            const size_t slash = name.rfind('/');
            Fit& f = fits[name.substr(0, slash)];
            // After sorting, the middle element is the median (the upper of the two middle ones
            // for an even count), and the ends give the spread. The list has at least one entry,
            // since a name is added only together with a time.
            f.points.push_back({std::stod(name.substr(slash + 1)), t[t.size() / 2], t.front(), t.back()});
        }
        std::printf("\nmedian us by sources:\n%-36s", "series");
        for (int n : kSourceCounts)
            std::printf(" %8d", n);
        for (auto& [series, f] : fits) {
            // The map orders names as text, which puts 128 before 2. Sorting by number lines the
            // points up with the column heads.
            std::sort(f.points.begin(), f.points.end(),
                      [](const Point& a, const Point& b) { return a.sources < b.sources; });
            std::printf("\n%-36s", series.c_str());
            for (const Point& p : f.points)
                std::printf(" %8.1f", p.median / 1e3);
        }
        std::printf("\n\n%-36s %12s %14s %14s %14s %16s\n", "series", "fixed us", "per source us",
                    "1-64 slope us", "64 sources us", "64: % real time");
        for (auto& [series, f] : fits) {
            // The fit has to be done for all series here, because the comparison table further
            // down reads perSource.
            f.solve();
            // Null when a filter or a skipped run left no point at 64; the columns that depend on
            // it then print 0.
            const Point* p64 = f.at(64);
            const int rate = std::stoi(series.substr(series.rfind('/') + 1));
            const double blockSeconds = RenderEngine::BlockFrames(rate, 120.0f) / static_cast<double>(rate);
            const Point* p1 = f.at(1);
            // A second estimate from two measured points, 63 sources apart. A clear difference
            // from the fitted slope shows that cost does not grow evenly with the count.
            const double slope = p1 && p64 ? (p64->median - p1->median) / 63.0 : 0.0;
            std::printf("%-36s %12.1f %14.3f %14.3f %14.1f %15.2f%%\n", series.c_str(), f.fixed / 1e3,
                        f.perSource / 1e3, slope / 1e3, p64 ? p64->median / 1e3 : 0.0,
                        p64 ? 100.0 * p64->median * 1e-9 / blockSeconds : 0.0);
        }
        std::printf("\n%-36s %-36s %10s %10s\n", "ours", "peer", "per source", "at 64");
        for (auto& [series, f] : fits) {
            const size_t at = series.find("/ours/");
            if (at == std::string::npos)
                continue;
            // Pairs a series with each peer whose name is equal once the second segment is
            // removed. Ratios below 1 mean that ours takes less time.
            for (auto& [peerSeries, g] : fits) {
                if (peerSeries.find("/peer-") == std::string::npos ||
                    without(peerSeries) != without(series))
                    continue;
                const Point *a = f.at(64), *b = g.at(64);
                std::printf("%-36s %-36s %10.2f %10.2f\n", series.c_str(), peerSeries.c_str(),
                            f.perSource / g.perSource, a && b ? a->median / b->median : 0.0);
            }
        }
        std::printf("\nspread of the repetitions (min-max us) at 64 sources:\n");
        for (auto& [series, f] : fits)
            if (const Point* p = f.at(64))
                std::printf("  %-36s %10.1f - %-10.1f\n", series.c_str(), p->low / 1e3, p->high / 1e3);
    }

private:
    struct Point {
        double sources, median, low, high;
    };
    // Least squares over the source counts: time = fixed + perSource x sources.
    struct Fit {
        std::vector<Point> points;
        double fixed = 0, perSource = 0;
        // For the points (0, 10) and (2, 14) the sums are 2, 24, 4 and 28, so perSource = (56 -
        // 48) / (8 - 4) = 2 and fixed = (24 - 4) / 2 = 10. At least two different source counts
        // are needed, or the divisor is 0. Points aren't weighted, so the largest counts pull
        // hardest on the slope.
        void solve()
        {
            double sx = 0, sy = 0, sxx = 0, sxy = 0;
            for (const Point& p : points) {
                sx += p.sources;
                sy += p.median;
                sxx += p.sources * p.sources;
                sxy += p.sources * p.median;
            }
            const double n = static_cast<double>(points.size());
            perSource = (n * sxy - sx * sy) / (n * sxx - sx * sx);
            fixed = (sy - perSource * sx) / n;
        }
        // Exact comparison works because the counts are small whole numbers read from the run
        // names. The pointer leads into points and lasts until that vector changes.
        const Point* at(double sources) const
        {
            for (const Point& p : points)
                if (p.sources == sources)
                    return &p;
            return nullptr;
        }
    };
    // The series name without its ours/peer segment.
    static std::string without(const std::string& series)
    {
        // Expects at least two slashes. Both "render_linear/ours/44100" and
        // "render_linear/peer-openal/44100" become "render_linear/44100".
        const size_t first = series.find('/');
        const size_t second = series.find('/', first + 1);
        return series.substr(0, first) + series.substr(second);
    }
    std::map<std::string, std::vector<double>> times_;
};

void registerRenders()
{
    // Gives each series two rates times ten counts, 20 runs. The rate must come before the count,
    // since the reporter takes the last name segment as sources and the one before it as the rate.
    auto scene = [](benchmark::internal::Benchmark* b) {
        for (int rate : kRates)
            for (int n : kSourceCounts)
                b->Args({rate, n});
        b->Unit(benchmark::kMicrosecond);
    };
    // The reporter relies on these names: the first segment must match between the two sides, and
    // the second must be "ours" or start with "peer-".
    scene(benchmark::RegisterBenchmark("render_linear/ours", oursRender, true));
    scene(benchmark::RegisterBenchmark("render_sinc12/ours", oursRender, false));
#ifdef MM_PEER_OPENAL
    scene(benchmark::RegisterBenchmark("render_linear/peer-openal", peerRender, "Linear"));
    scene(benchmark::RegisterBenchmark("render_sinc12/peer-openal", peerRender, "11th order Sinc"));
#endif
}

}  // namespace
}  // namespace ambio

int main(int argc, char** argv)
{
    // Takes the library's own options out of the arguments first. Registration must follow before
    // the run starts, and the reporter passed to the run replaces the default console output.
    benchmark::Initialize(&argc, argv);
    ambio::registerRenders();
    ambio::CostReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
