// The clip-information reader over any bytes.
#include <cstddef>
#include <cstdint>

#include "clipinfo.h"

// Feeds arbitrary bytes to readClipInfo and traps when a returned format is under 18 bytes or a
// name fills its field.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    mcifw::MemorySource file({data, size});
    if (const auto info = tqctl::readClipInfo(file))
        if (info->format.size() < 18 || info->name.size() >= tqctl::kInfoFieldCapacity)
            __builtin_trap();
    return 0;
}
