// The metafile parser with every platform and a few bandwidths; the
// timeline lookup over what it read.
#include <cstddef>
#include <cstdint>

#include "metafile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (long bandwidth : {-1L, 0L, 20000L})
        for (int platform : {0, 7, 8, 11}) {
            const auto r = mcistream::readMetafile({data, size}, platform, bandwidth);
            mcistream::findTimelineUrl(r.content.timeline, 10000);
        }
    return 0;
}
