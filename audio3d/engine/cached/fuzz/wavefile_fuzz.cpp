// Fuzz entry for the wave-file header reader of the cached emitter, the
// window arithmetic over what it accepts, and the views it plans (over marks
// from the input, short ranges laid out in passes) played through the
// streaming emitter's pull and sample converters on both sample paths,
// folded and with channels kept, as the engine would ask for them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cachewindow.h"
#include "emittercore.h"
#include "fuzzinput.h"
#include "viewplan.h"
#include "wavefile.h"

namespace {

struct NoCompletion final : ambio::BufferCompletion {
    void FreeConverted(void*) override { fuzzing::require(false); }  // nothing here was converted
    void Signal(void*) override {}
};

std::uint16_t Le16(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// The PCM format as the streaming emitter takes it from the file's fmt chunk.
struct PcmFormat {
    int channels;
    std::uint32_t rate;
    int blockAlign;
    int bits;
};

PcmFormat FormatOf(const ambio::WaveFileInfo& info)
{
    const auto& f = info.format;
    return {Le16(f, 2), static_cast<std::uint32_t>(Le16(f, 4) | Le16(f, 6) << 16), Le16(f, 12), Le16(f, 14)};
}

// Each view in a buffer of exactly its bytes, read from the file as planned
// and laid out, pulled in blocks until it has played out.
void PlayViews(const std::uint8_t* file, std::size_t size, ambio::CacheWindow& window, const ambio::EmitterSetup& setup)
{
    static const ambio::SampleTables tables;
    const ambio::EngineEnvironment environment;
    NoCompletion completion;
    ambio::EmitterCore emitter(setup, tables, environment, completion);
    const int blockFrames = std::max(1, 65536 / setup.layout.planes());
    std::vector<float> destination(static_cast<std::size_t>(blockFrames) * setup.layout.planes());
    std::uint64_t offset = window.StartOffset(0.0f);
    ambio::PassesPlaced placed;
    for (int view = 0; view < 4 && !placed.final; ++view) {
        const ambio::ViewPlan plan = ambio::PlanView(window, offset, 2, placed).plan;
        fuzzing::require(plan.from + plan.length <= size);
        std::vector<std::uint8_t> bytes(std::max(plan.total, plan.readAt + plan.length));
        std::copy_n(file + plan.from, plan.length, bytes.begin() + plan.readAt);
        ambio::LayOutView(plan, bytes.data());
        AmbioBufferHeader header{};
        header.cbSize = sizeof header;
        header.data = bytes.data();
        header.bytes = plan.total;
        emitter.Submit(&header);
        int produced = 0;
        for (int pulls = 0; emitter.HasCurrent() && pulls < 64; ++pulls)
            emitter.PullSamples(blockFrames, destination.data(), 1.0f, &produced);
        emitter.Flush();
        offset = window.nextOffset();
    }
}

// Marks from the input's first bytes: a range anywhere, as short as a frame.
void MarkFromInput(const std::uint8_t* data, ambio::CacheWindow& window)
{
    const float length = window.length();
    const float begin = length * static_cast<float>(data[0]) / 256.0f;
    const float end = std::min(length, begin + length * static_cast<float>(data[1] + 1) / 4096.0f);
    if (begin < end)
        window.SetMarkPosition(begin, end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ambio::WaveFileInfo info;
    if (ambio::ReadWaveFile(data, size, &info) != ambio::WaveFileResult::kOk)
        return 0;
    ambio::CacheWindow window(info.dataOffset, info.dataBytes, info.blockAlign, info.averageBytesPerSecond);
    window.SetCacheTime(1.0f, 16384);
    std::uint64_t offset = window.StartOffset(0.0f);
    for (int i = 0; i < 8; ++i)
        offset = (window.PlaceView(offset, 0, 2), window.nextOffset());
    if (info.formatTag != 1)
        return 0;  // compressed data reaches the pull only through a codec
    const PcmFormat pcm = FormatOf(info);
    if (!ambio::PlayablePcm(pcm.channels, pcm.rate, pcm.bits, pcm.blockAlign))
        return 0;  // refused by the streaming emitter
    for (int path = 0; path < 4; ++path) {
        ambio::EmitterSetup setup;
        setup.layout.channels = pcm.channels;
        setup.layout.bits = pcm.bits;
        setup.layout.keepChannels = (path & 1) != 0;
        setup.layout.blockAlign = pcm.blockAlign;
        setup.sampleRate = static_cast<int>(pcm.rate);
        setup.floatPath = (path & 2) != 0;
        ambio::CacheWindow views(info.dataOffset, info.dataBytes, info.blockAlign, info.averageBytesPerSecond);
        views.SetCacheTime(1.0f, 16384);
        if (path == 1 || path == 2)  // both sample paths, both layouts
            MarkFromInput(data, views);
        PlayViews(data, size, views, setup);
    }
    return 0;
}
