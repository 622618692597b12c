// BMP files of outside bytes: headers, colour tables, rows and RLE8 codes.
#include "qd_imagereader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzImageReader(data, size);
    return 0;
}
