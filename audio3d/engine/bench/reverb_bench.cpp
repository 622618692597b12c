// The cost of one reverberator block once a source has played digital
// silence into it for 60 seconds, beside its cost on noise, on both numeric
// paths. A network left circling on subnormal numbers costs many times a
// sounding one; the ratio (settled silence / noise) should stay near 1.
// Named with the silent block as "ours" and the noise block as its peer, so
// the closing table gives that ratio.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "reverberator.h"

namespace ambio {
namespace {

constexpr int kRate = 22050;
constexpr int kBlock = 2560;  // the group block of a 22,050 Hz output at 120 ms
constexpr float kLevel = 0.025f;
constexpr int kSettleSeconds = 60;

// One mono send block in the path's sample type.
struct Send {
    std::vector<float> floats = std::vector<float>(kBlock);
    std::vector<std::int16_t> ints = std::vector<std::int16_t>(kBlock);
    void* data(bool int16) { return int16 ? static_cast<void*>(ints.data()) : floats.data(); }
    std::size_t bytes(bool int16) const { return kBlock * (int16 ? sizeof(std::int16_t) : sizeof(float)); }
};

Send noise()
{
    Send s;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pick(-12000.0f, 12000.0f);
    for (int i = 0; i < kBlock; ++i) {
        s.floats[i] = pick(rng);
        s.ints[i] = static_cast<std::int16_t>(s.floats[i]);
    }
    return s;
}

// The network runs in place over its input: each block starts from a fresh copy.
void process(Reverberator& reverb, const Send& from, Send& work, bool int16)
{
    std::memcpy(work.data(int16), int16 ? static_cast<const void*>(from.ints.data()) : from.floats.data(),
                from.bytes(int16));
    void* out;
    reverb.Process(work.data(int16), &out, kLevel);
    benchmark::DoNotOptimize(out);
}

void reverbBlock(benchmark::State& state, bool int16, bool silent)
{
    HResult hr;
    Reverberator reverb(kBlock, kRate, 2, int16, &hr);
    reverb.SetDecayTime(0.5f);
    const Send sound = noise();
    const Send silence;
    Send work;
    // A second of sound, then a minute of silence, as a source that stops.
    for (int i = 0; i < kRate / kBlock; ++i)
        process(reverb, sound, work, int16);
    if (silent)
        for (int i = 0; i < kSettleSeconds * kRate / kBlock; ++i)
            process(reverb, silence, work, int16);
    const Send& input = silent ? silence : sound;
    for (auto _ : state)
        process(reverb, input, work, int16);
    state.counters["frames"] = kBlock;
}

BENCHMARK_CAPTURE(reverbBlock, floatSilent, false, true)->Name("reverb_block/float/ours");
BENCHMARK_CAPTURE(reverbBlock, floatNoise, false, false)->Name("reverb_block/float/peer-noise");
BENCHMARK_CAPTURE(reverbBlock, int16Silent, true, true)->Name("reverb_block/int16/ours");
BENCHMARK_CAPTURE(reverbBlock, int16Noise, true, false)->Name("reverb_block/int16/peer-noise");

}  // namespace
}  // namespace ambio

BENCHMARK_MAIN();
