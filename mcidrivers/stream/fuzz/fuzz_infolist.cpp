// The INFO list of a server's reply: every item comes from 8 bytes or more
// of the data, and a lookup finds what the list holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "infolist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto items = mcistream::parseInfoList({data, size});
    std::size_t bytes = 0;
    for (const mcistream::InfoItem& item : items)
        bytes += 8 + item.text.size();
    if (bytes > size || items.size() > size / 8)
        std::abort();
    if (!items.empty() && mcistream::findInfoItem(items, items.front().id) != &items.front())
        std::abort();
    return 0;
}
