// ambioscene OUTDIR: three sources move around a listener for six seconds
// (a tone circling the head, a tone passing from left to right in front,
// a pulse train rising overhead); the streaming listener renders every block
// into OUTDIR\ambioscene.wav.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "ambio.h"

namespace {

constexpr DWORD kSourceRate = 22050;
constexpr DWORD kOutputRate = 44100;
constexpr double kSeconds = 6.0;

// Holds one COM reference and releases it at scope exit, so the early returns in Run need no
// cleanup. Its pointer is public because the create calls fill it through &p. Keep it uncopied: a
// copy would release the same reference again.
template <typename T>
struct Released {
    T* p = nullptr;
    ~Released()
    {
        if (p)
            p->Release();
    }
};

// Describes 16-bit PCM, so a frame is two bytes per channel: 44100 Hz stereo gives a block align
// of 4 and 176400 bytes per second.
WAVEFORMATEX Pcm(DWORD rate, WORD channels)
{
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = static_cast<WORD>(channels * 2);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// One second of a source, played over and over by its emitter.
std::vector<std::int16_t> Tone(double hz, bool pulses)
{
    // Whole-number frequencies complete whole cycles in this one second, so the end joins the
    // start without a click when the buffer repeats.
    std::vector<std::int16_t> s(kSourceRate);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / kSourceRate;
        double v = std::sin(2 * std::numbers::pi * hz * t);
        // Opens the tone for the first quarter of each 250 ms period, four pulses a second: t =
        // 0.06 gives 0.24 and sounds, t = 0.07 gives 0.28 and is silent.
        if (pulses)
            v *= std::fmod(t * 4, 1.0) < 0.25 ? 1.0 : 0.0;
        s[i] = static_cast<std::int16_t>(std::lround(12000 * v));
    }
    return s;
}

bool WriteWav(const std::string& path, const WAVEFORMATEX& f, const std::vector<std::uint8_t>& data)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    auto u32 = [out](std::uint32_t v) { std::fwrite(&v, 4, 1, out); };
    auto u16 = [out](std::uint16_t v) { std::fwrite(&v, 2, 1, out); };
    std::fwrite("RIFF", 1, 4, out);
    // The RIFF size leaves out its own first 8 bytes: 44 header bytes less 8 is 36, plus the data.
    u32(static_cast<std::uint32_t>(36 + data.size()));
    std::fwrite("WAVEfmt ", 1, 8, out);
    u32(16);
    u16(f.wFormatTag), u16(f.nChannels), u32(f.nSamplesPerSec), u32(f.nAvgBytesPerSec);
    u16(f.nBlockAlign), u16(f.wBitsPerSample);
    std::fwrite("data", 1, 4, out);
    u32(static_cast<std::uint32_t>(data.size()));
    std::fwrite(data.data(), 1, data.size(), out);
    return std::fclose(out) == 0;
}

// The header points into samples, so that vector must not be resized once the buffer is submitted.
// Members are destroyed in reverse order, which releases the emitter before the header and the
// samples go.
struct Source {
    std::vector<std::int16_t> samples;
    AmbioBufferHeader header{};
    Released<IAmbioStreamingEmitter> emitter;
};

// Creates the main object, the listener and the emitters in that order; the holders release them
// in reverse. Returns the process exit status, 1 after the first failure.
int Run(const std::string& outDir)
{
    Released<IAmbio20> main;
    HRESULT hr = CoCreateInstance(CLSID_Ambio20, nullptr, CLSCTX_INPROC_SERVER, IID_IAmbio20,
                                  reinterpret_cast<void**>(&main.p));
    if (FAILED(hr)) {
        std::printf("ambioscene: no main object (0x%08lX); is ambio.dll registered?\n", hr);
        return 1;
    }
    const WAVEFORMATEX output = Pcm(kOutputRate, 2);
    AmbioStreamingListenerDesc listenerDesc{};
    listenerDesc.cbSize = sizeof listenerDesc;
    listenerDesc.format = reinterpret_cast<const tWAVEFORMATEX*>(&output);
    // 176400 / 20 asks for 8820 bytes. The listener reports its real block size in actualBytes,
    // which the loop below uses instead.
    listenerDesc.requestedBytes = output.nAvgBytesPerSec / 20;  // 50 ms blocks
    Released<IAmbioStreamingListener> listener;
    if (FAILED(hr = main.p->CreateStreamingListener(&listenerDesc, &listener.p, nullptr))) {
        std::printf("ambioscene: no listener (0x%08lX)\n", hr);
        return 1;
    }
    const WAVEFORMATEX sourceFormat = Pcm(kSourceRate, 1);
    Source sources[3];
    const struct {
        double hz;
        bool pulses;
    } kinds[3] = {{440.0, false}, {660.0, false}, {880.0, true}};
    for (int i = 0; i < 3; ++i) {
        Source& s = sources[i];
        s.samples = Tone(kinds[i].hz, kinds[i].pulses);
        AmbioStreamingEmitterDesc desc{};
        desc.cbSize = sizeof desc;
        desc.bufferMode = AMBIO_BUFFERMODE_REPEAT;
        desc.format = reinterpret_cast<const tWAVEFORMATEX*>(&sourceFormat);
        if (FAILED(hr = main.p->CreateStreamingEmitter(&desc, &s.emitter.p, nullptr))) {
            std::printf("ambioscene: no emitter (0x%08lX)\n", hr);
            return 1;
        }
        s.header.cbSize = sizeof s.header;
        // Two bytes per mono sample: 22050 samples make 44100 bytes.
        s.header.bytes = static_cast<std::uint32_t>(s.samples.size() * 2);
        s.header.data = s.samples.data();
        s.emitter.p->SubmitBuffer(&s.header);
    }
    const DWORD blockBytes = listenerDesc.actualBytes;
    const double blockSeconds = static_cast<double>(blockBytes) / output.nAvgBytesPerSec;
    std::vector<std::uint8_t> pcm;
    std::vector<std::uint8_t> block(blockBytes);
    // Time advances by whole rendered blocks, so the recording can run slightly past six seconds.
    for (double t = 0; t < kSeconds; t += blockSeconds) {
        // One turn takes three seconds, so the source circles twice: (0, 0, 3) at t = 0, then (3,
        // 0, 0) at t = 0.75.
        const double a = 2 * std::numbers::pi * t / 3.0;
        const AmbioVector3 circling{static_cast<float>(3 * std::sin(a)), 0, static_cast<float>(3 * std::cos(a))};
        // x runs from -6 to 6 and crosses the middle at t = 3.
        const AmbioVector3 passing{static_cast<float>(-6 + 2 * t), 0, 2};
        // y climbs from -2 to 4 and is level with the origin at t = 2.
        const AmbioVector3 rising{0, static_cast<float>(-2 + t), 1};
        sources[0].emitter.p->SetPosition(&circling);
        sources[1].emitter.p->SetPosition(&passing);
        sources[2].emitter.p->SetPosition(&rising);
        if (FAILED(hr = listener.p->RequestBuffer(block.data(), nullptr, 0))) {
            std::printf("ambioscene: render failed (0x%08lX)\n", hr);
            return 1;
        }
        // The next pass reuses the block, so its bytes are appended here first.
        pcm.insert(pcm.end(), block.begin(), block.end());
    }
    const std::string path = outDir + "\\ambioscene.wav";
    if (!WriteWav(path, output, pcm)) {
        std::printf("ambioscene: cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("ambioscene: %.1f s of three moving sources, 44100 Hz stereo, in %s\n",
                static_cast<double>(pcm.size()) / output.nAvgBytesPerSec, path.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::printf("usage: ambioscene OUTDIR\n");
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Run is a function of its own so that all its COM holders are released before CoUninitialize.
    const int status = Run(argv[1]);
    CoUninitialize();
    return status;
}
