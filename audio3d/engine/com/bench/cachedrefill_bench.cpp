// The cost of a cached emitter's refills where they happen, in the
// rendering: a whole-file emitter on a 10-minute 44.1 kHz stereo file over
// a range of a few frames (1.0 to 1.0001 s), beside the same emitter over
// its whole range. The figure of each repetition is the slowest
// RequestBuffer of 20 s of sound (wall time, the program pinned to one
// core); a short range that costs no more than playing the file keeps the
// ratio at 1. The median block and the growth of the process are counters.
// Runs under Wine (the COM server is Windows code) and writes its results
// as the native benchmarks do:
//   ambio_cachedrefill_bench --benchmark_repetitions=N --benchmark_out=FILE
//                            [--benchmark_filter=^(NAME|...)$] ...
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "comclient.h"

using namespace ambiotest;

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr int kMinutes = 10;
constexpr double kSoundSeconds = 20.0;

// Working set of this process in KB, or -1 when the query fails.
long ResidentKb()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return -1;
    return static_cast<long>(counters.WorkingSetSize / 1024);
}

// Writes the test sound as a PCM WAV file in the temporary folder, one second of samples repeated
// 600 times. The caller deletes it.
std::string LongFile()
{
    char folder[MAX_PATH + 1] = {};
    GetTempPathA(sizeof folder, folder);
    const std::string path = std::string(folder) + "ambio_cachedrefill_bench.wav";
    // 44100 frames of 4 bytes for 600 s make 105,840,000 bytes.
    const std::uint32_t dataBytes = kRate * 4 * 60 * kMinutes;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const WAVEFORMATEX f = Pcm(kRate, 2, 16);
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 8 + 16 for the format chunk
    // and 8 for the data chunk's header make 36.
    const std::uint32_t riff = 36 + dataBytes, fmt = 16;
    out.write("RIFF", 4).write(reinterpret_cast<const char*>(&riff), 4).write("WAVEfmt ", 8);
    // Only the first 16 bytes of the WAVEFORMATEX are written, which leaves out cbSize and matches
    // the chunk length in fmt.
    out.write(reinterpret_cast<const char*>(&fmt), 4).write(reinterpret_cast<const char*>(&f), 16);
    out.write("data", 4).write(reinterpret_cast<const char*>(&dataBytes), 4);
    std::vector<std::int16_t> second(kRate * 2);
    for (std::uint32_t i = 0; i < kRate; ++i)
        second[2 * i] = second[2 * i + 1] = static_cast<std::int16_t>((i * 97) % 20000 - 10000);
    for (int s = 0; s < 60 * kMinutes; ++s)
        out.write(reinterpret_cast<const char*>(second.data()), static_cast<std::streamsize>(second.size() * 2));
    // A failed write leaves the stream in a failed state, and main takes the empty string as
    // having no file.
    return out ? path : std::string();
}

struct Played {
    double worstMs = 0;
    double medianMs = 0;
    long grewKb = 0;
    bool sounding = false;
};

// Plays one emitter for kSoundSeconds of sound and fills the figures. False means the emitter
// could not be made, marked or started; silence is told apart by the sounding field.
bool Play(IAmbio20* main, IAmbioStreamingListener* listener, DWORD blockBytes, const std::string& path, float begin,
          float end, Played* played)
{
    AmbioCachedEmitterDesc d{};
    d.cbSize = sizeof d;
    d.flags = AMBIO_CACHED_WHOLEFILE | AMBIO_EMITTER_NONPOSITIONAL | AMBIO_EMITTER_NOREVERB | AMBIO_EMITTER_NODOPPLER;
    // The record starts zeroed, so copying at most one byte less than the array keeps the name
    // terminated.
    std::strncpy(d.fileName, path.c_str(), sizeof d.fileName - 1);
    Ptr<IAmbioCachedEmitter> e;
    if (main->CreateCachedEmitter(&d, e.out(), nullptr) != S_OK)
        return false;
    // A begin of 0 leaves the marks as they are after creation, which is how the whole-range side
    // is asked for.
    if (begin > 0.0f && e->SetMarkPosition(begin, end) != S_OK)
        return false;
    // Taken after the emitter is made, so the growth covers playing and not the opening of the
    // file.
    const long before = ResidentKb();
    if (e->ControlMedia(AmbioMediaPlay, 0, 0) != S_OK)
        return false;
    Sleep(200);  // the fill thread starts the views; the blocks refill them from then on
    std::vector<char> block(blockBytes);
    std::vector<double> ms;
    double energy = 0;
    LARGE_INTEGER frequency, t0, t1;
    QueryPerformanceFrequency(&frequency);
    // 20 s are 3,528,000 bytes; blocks of 4096 bytes would give 861, the remainder being dropped.
    const int blocks = static_cast<int>(kSoundSeconds * kRate * 4 / blockBytes);
    for (int b = 0; b < blocks; ++b) {
        // Only RequestBuffer lies between the two counter readings; the energy sum is kept out of
        // the measured time.
        QueryPerformanceCounter(&t0);
        listener->RequestBuffer(block.data(), nullptr, 0);
        QueryPerformanceCounter(&t1);
        ms.push_back(1000.0 * static_cast<double>(t1.QuadPart - t0.QuadPart) / static_cast<double>(frequency.QuadPart));
        // Summing squares in double cannot overflow here, and the sum stays 0 only if every sample
        // of every block is 0.
        const auto* samples = reinterpret_cast<const std::int16_t*>(block.data());
        for (std::size_t i = 0; i < block.size() / 2; ++i)
            energy += static_cast<double>(samples[i]) * samples[i];
    }
    played->grewKb = ResidentKb() - before;
    // Once sorted, the last entry is the slowest block and the middle one the median; for an even
    // count it is the upper of the two middle entries.
    std::sort(ms.begin(), ms.end());
    played->worstMs = ms.back();
    played->medianMs = ms[ms.size() / 2];
    played->sounding = energy > 0;
    return true;
}

struct Side {
    const char* name;
    float begin, end;
};

// Returns the text after the prefix in the first argument that starts with it, or the default.
std::string Argument(int argc, char** argv, const char* prefix, const char* otherwise)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0)
            return argv[i] + std::strlen(prefix);
    return otherwise;
}

}  // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is no number, and max turns that into one repetition.
    const int repetitions = std::max(1, std::atoi(Argument(argc, argv, "--benchmark_repetitions=", "5").c_str()));
    const std::string out = Argument(argc, argv, "--benchmark_out=", "");
    const std::string filter = Argument(argc, argv, "--benchmark_filter=", "");
    // At 44100 Hz the range from 1.0 to 1.0001 s is about 4.4 frames long.
    const Side sides[] = {
        {"ambio_cachedrefill/worst_block/ours", 1.0f, 1.0001f},
        {"ambio_cachedrefill/worst_block/peer-whole_range", 0.0f, 0.0f},
    };
    // Declared ahead of the main object and the listener, so it is destroyed after them.
    Client client;
    SetSetting("True 3D", 0u);
    Ptr<IAmbio20> main;
    MakeMain(main);
    Ptr<IAmbioStreamingListener> listener;
    const DWORD blockBytes = main ? MakeListener(main.get(), Pcm(kRate, 2, 16), 4096, listener) : 0;
    const std::string path = LongFile();
    if (!listener || path.empty()) {
        std::printf("no listener or no file\n");
        return 1;
    }
    std::string json = "{\n  \"context\": {\"executable\": \"ambio_cachedrefill_bench\"},\n  \"benchmarks\": [\n";
    bool ok = true, firstRow = true;
    // Both sides run within each repetition, so a slow drift of the machine touches them alike.
    for (int r = 0; r < repetitions && ok; ++r)
        for (const Side& side : sides) {
            // The filter is not run as a regular expression: a side is chosen when its full name
            // occurs somewhere in the filter text, which a pattern of the form ^(NAME|...)$
            // satisfies.
            if (!filter.empty() && filter.find(side.name) == std::string::npos)
                continue;
            Played p;
            if (!Play(main.get(), listener.get(), blockBytes, path, side.begin, side.end, &p) || !p.sounding) {
                std::printf("%s: %s\n", side.name, p.sounding ? "no emitter" : "silent");
                ok = false;
                break;
            }
            std::printf("%s: %d blocks of %.1f ms, worst RequestBuffer %.2f ms, median %.3f ms, process %+ld KB\n",
                        side.name, static_cast<int>(kSoundSeconds * kRate * 4 / blockBytes), 1000.0 * blockBytes / (kRate * 4.0),
                        p.worstMs, p.medianMs, p.grewKb);
            char row[512];
            // Both time fields carry the slowest block. The separator goes before every row but
            // the first, so the array has no trailing comma.
            std::snprintf(row, sizeof row,
                          "%s    {\"name\": \"%s\", \"run_name\": \"%s\", \"run_type\": \"iteration\", \"repetitions\": %d, "
                          "\"repetition_index\": %d, \"iterations\": 1, \"real_time\": %.4f, \"cpu_time\": %.4f, "
                          "\"time_unit\": \"ms\", \"median_block_ms\": %.4f, \"grew_kb\": %ld}",
                          firstRow ? "" : ",\n", side.name, side.name, repetitions, r, p.worstMs, p.worstMs, p.medianMs,
                          p.grewKb);
            json += row;
            firstRow = false;
        }
    json += "\n  ]\n}\n";
    DeleteFileA(path.c_str());
    // Rows gathered before a failure are still written; the exit code then reports the failure.
    if (!out.empty()) {
        std::ofstream file(out, std::ios::trunc);
        file << json;
        if (!file)
            ok = false;
    }
    return ok ? 0 : 1;
}
