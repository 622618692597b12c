// Fuzz entry for the wave-file header reader of the cached emitter, and the
// window arithmetic over what it accepts.
#include <cstddef>
#include <cstdint>

#include "cachewindow.h"
#include "wavefile.h"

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
    return 0;
}
