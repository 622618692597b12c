// Sun raster files of outside bytes: headers, colour maps, rows and the
// run-length stream.
#include "qd_imagereader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzImageReader(data, size);
    return 0;
}
