// Measures the cost of a cached emitter's refills where they happen, in the
// rendering: a whole-file emitter on a 10-minute 44.1 kHz stereo file, once
// over the whole range and once over a range of a few frames. Prints the
// slowest and the median RequestBuffer and how much the process grew. Runs
// under Wine (the COM server is Windows code), beside no peer: the figures
// compare builds of this library.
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

long ResidentKb()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return -1;
    return static_cast<long>(counters.WorkingSetSize / 1024);
}

std::string LongFile()
{
    char folder[MAX_PATH + 1] = {};
    GetTempPathA(sizeof folder, folder);
    const std::string path = std::string(folder) + "tenminutes.wav";
    const std::uint32_t dataBytes = kRate * 4 * 60 * kMinutes;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const WAVEFORMATEX f = Pcm(kRate, 2, 16);
    const std::uint32_t riff = 36 + dataBytes, fmt = 16;
    out.write("RIFF", 4).write(reinterpret_cast<const char*>(&riff), 4).write("WAVEfmt ", 8);
    out.write(reinterpret_cast<const char*>(&fmt), 4).write(reinterpret_cast<const char*>(&f), 16);
    out.write("data", 4).write(reinterpret_cast<const char*>(&dataBytes), 4);
    std::vector<std::int16_t> second(kRate * 2);
    for (std::uint32_t i = 0; i < kRate; ++i)
        second[2 * i] = second[2 * i + 1] = static_cast<std::int16_t>((i * 97) % 20000 - 10000);
    for (int s = 0; s < 60 * kMinutes; ++s)
        out.write(reinterpret_cast<const char*>(second.data()), static_cast<std::streamsize>(second.size() * 2));
    return path;
}

void Measure(IAmbio20* main, IAmbioStreamingListener* listener, DWORD blockBytes, const std::string& path,
             float begin, float end, const char* label)
{
    AmbioCachedEmitterDesc d{};
    d.cbSize = sizeof d;
    d.flags = AMBIO_CACHED_WHOLEFILE | AMBIO_EMITTER_NONPOSITIONAL | AMBIO_EMITTER_NOREVERB | AMBIO_EMITTER_NODOPPLER;
    std::strncpy(d.fileName, path.c_str(), sizeof d.fileName - 1);
    Ptr<IAmbioCachedEmitter> e;
    if (main->CreateCachedEmitter(&d, e.out(), nullptr) != S_OK) {
        std::printf("%s: no emitter\n", label);
        return;
    }
    if (begin > 0.0f)
        e->SetMarkPosition(begin, end);
    const long before = ResidentKb();
    e->ControlMedia(AmbioMediaPlay, 0, 0);
    Sleep(200);  // the fill thread starts the views
    std::vector<char> block(blockBytes);
    std::vector<double> ms;
    double energy = 0;
    LARGE_INTEGER frequency, t0, t1;
    QueryPerformanceFrequency(&frequency);
    const int blocks = static_cast<int>(20.0 * kRate * 4 / blockBytes);  // 20 s of sound
    for (int b = 0; b < blocks; ++b) {
        QueryPerformanceCounter(&t0);
        listener->RequestBuffer(block.data(), nullptr, 0);
        QueryPerformanceCounter(&t1);
        ms.push_back(1000.0 * static_cast<double>(t1.QuadPart - t0.QuadPart) / static_cast<double>(frequency.QuadPart));
        const auto* samples = reinterpret_cast<const std::int16_t*>(block.data());
        for (std::size_t i = 0; i < block.size() / 2; ++i)
            energy += static_cast<double>(samples[i]) * samples[i];
    }
    const long after = ResidentKb();
    std::sort(ms.begin(), ms.end());
    std::printf("%s: %d blocks of %.1f ms, worst RequestBuffer %.2f ms, median %.3f ms, resident %ld KB %+ld KB, %s\n", label,
                blocks, 1000.0 * blockBytes / (kRate * 4.0), ms.back(), ms[ms.size() / 2], after, after - before,
                energy > 0 ? "sounding" : "SILENT");
}

}  // namespace

int main()
{
    Client client;
    SetSetting("True 3D", 0u);
    Ptr<IAmbio20> main;
    MakeMain(main);
    Ptr<IAmbioStreamingListener> listener;
    const DWORD blockBytes = MakeListener(main.get(), Pcm(kRate, 2, 16), 4096, listener);
    const std::string path = LongFile();
    for (int run = 0; run < 3; ++run) {
        Measure(main.get(), listener.get(), blockBytes, path, 0.0f, 0.0f, "whole range");
        Measure(main.get(), listener.get(), blockBytes, path, 1.0f, 1.0001f, "marks 1.0 to 1.0001 s");
    }
    DeleteFileA(path.c_str());
    return 0;
}
