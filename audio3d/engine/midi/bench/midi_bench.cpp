// The cost of opening a MIDI file (the merge of its tracks and its tempo
// map) at 10^3, 10^4 and 5 x 10^4 tempo events and at 10^3, 10^4 and
// 6 x 10^4 one-note tracks, beside one pass over the file's bytes: linear
// opening keeps the ratio the same at every size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "midifile.h"

namespace ambio {
namespace {

using Bytes = std::vector<std::uint8_t>;

void varLen(Bytes& out, std::uint32_t v)
{
    std::uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = v & 0x7F;
        v >>= 7;
    } while (v);
    while (n--)
        out.push_back(static_cast<std::uint8_t>(groups[n] | (n ? 0x80 : 0)));
}

void be(Bytes& out, std::uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void track(Bytes& file, const Bytes& events)
{
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    be(file, static_cast<std::uint32_t>(events.size()), 4);
    file.insert(file.end(), events.begin(), events.end());
}

Bytes header(int tracks)
{
    Bytes out = {'M', 'T', 'h', 'd'};
    be(out, 6, 4);
    be(out, 1, 2);
    be(out, static_cast<std::uint32_t>(tracks), 2);
    be(out, 96, 2);
    return out;
}

const Bytes kEnd = {0xFF, 0x2F, 0x00};

// One track of tempo changes ten ticks apart.
Bytes tempoFile(int tempos)
{
    Bytes file = header(1), events;
    for (int i = 0; i < tempos; ++i) {
        varLen(events, 10);
        const std::uint32_t t = 500000 - static_cast<std::uint32_t>(i % 1000);
        events.insert(events.end(), {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(t >> 16),
                                     static_cast<std::uint8_t>(t >> 8), static_cast<std::uint8_t>(t)});
    }
    events.push_back(0);
    events.insert(events.end(), kEnd.begin(), kEnd.end());
    track(file, events);
    return file;
}

// Tracks of one note each, a tick apart.
Bytes trackFile(int tracks)
{
    Bytes file = header(tracks);
    for (int t = 0; t < tracks; ++t) {
        Bytes events;
        varLen(events, static_cast<std::uint32_t>(t));
        events.insert(events.end(), {0x90, 60, 1});
        varLen(events, 5);
        events.insert(events.end(), {0x80, 60, 0});
        events.push_back(0);
        events.insert(events.end(), kEnd.begin(), kEnd.end());
        track(file, events);
    }
    return file;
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
