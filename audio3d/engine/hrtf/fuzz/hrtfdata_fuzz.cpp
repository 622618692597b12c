// Fuzz entry for the checks of the HRTF data resources. The input is six
// resources back to back, each after a 32-bit little-endian length; data
// that passes the checks makes a filter that synthesises one cell.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hrtffilter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ambio::HrtfBlob blobs[ambio::kHrtfBlobCount];
    std::size_t at = 0;
    for (auto& blob : blobs) {
        if (size - at < 4)
            break;
        std::size_t length = ambio::HrtfReadInt32(data + at) & 0x7FFFFFFF;
        at += 4;
        if (length > size - at)
            length = size - at;
        blob = {data + at, length};
        at += length;
    }
    auto factory = ambio::MakeHrtfFilterFactory(blobs);
    if (!factory)
        return 0;
    int spectral = 1;
    ambio::SpectralLayout layout;
    auto filter = factory->CreateHrtfFilter(128, 2, 0, 11025, false, &spectral, &layout);
    if (filter) {
        std::vector<float> block(256, 1.0f);
        filter->Process(block.data(), nullptr, 0.7f, 0.2f, 1.0f, 1.0f, 0.0f);
    }
    return 0;
}
