// The cost of opening a MIDI file (the merge of its tracks and its tempo
// map) at 10^3, 10^4 and 5 x 10^4 tempo events and at 10^3, 10^4 and
// 6 x 10^4 one-note tracks, beside one pass over the file's bytes: linear
// opening keeps the ratio the same at every size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "midifile.h"
#include "../tests/midibuilder.h"

namespace ambio {
namespace {

using testing::Bytes;
using testing::Track;

// One track of tempo changes ten ticks apart.
Bytes tempoFile(int tempos)
{
    Track track;
    std::uint32_t tick = 0;
    for (int i = 0; i < tempos; ++i)
        track.tempo(tick += 10, 500000 - static_cast<std::uint32_t>(i % 1000));
    return testing::smf(1, 96, {track.end(tick)});
}

// Tracks of one note each, a tick apart.
Bytes trackFile(int tracks)
{
    std::vector<Track> all(static_cast<std::size_t>(tracks));
    for (int t = 0; t < tracks; ++t) {
        const auto at = static_cast<std::uint32_t>(t);
        all[static_cast<std::size_t>(t)].at(at, {0x90, 60, 1}).at(at + 5, {0x80, 60, 0}).end(at + 5);
    }
    return testing::smf(1, 96, all);
}

void open(benchmark::State& state, Bytes (*make)(int))
{
    const Bytes file = make(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        MidiFile midi;
        if (midi.Load(file.data(), file.size()) != kMidiOk)
            state.SkipWithError("refused");
        benchmark::DoNotOptimize(midi.length());
    }
    state.counters["bytes"] = static_cast<double>(file.size());
}

// One pass over the bytes, reading each as a variable-length number would.
void scan(benchmark::State& state, Bytes (*make)(int))
{
    const Bytes file = make(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (std::size_t at = 0; at < file.size();) {
            std::uint32_t v = 0;
            const std::size_t n = ReadVarLen(file.data() + at, file.size() - at, &v);
            sum += v;
            at += n ? n : 1;
        }
        benchmark::DoNotOptimize(sum);
    }
}

BENCHMARK_CAPTURE(open, tempo, tempoFile)->Name("midi_open/tempo/ours")->Arg(1000)->Arg(10000)->Arg(50000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan, tempo, tempoFile)->Name("midi_open/tempo/peer-scan")->Arg(1000)->Arg(10000)->Arg(50000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(open, tracks, trackFile)->Name("midi_open/tracks/ours")->Arg(1000)->Arg(10000)->Arg(60000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan, tracks, trackFile)->Name("midi_open/tracks/peer-scan")->Arg(1000)->Arg(10000)->Arg(60000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ambio

BENCHMARK_MAIN();
