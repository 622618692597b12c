// INFO subchunks (see infolist.h).
#include "infolist.h"

#include <algorithm>

#include "bytereader.h"

namespace mcistream {

std::vector<InfoItem> parseInfoList(std::span<const std::uint8_t> data)
{
    std::vector<InfoItem> items;
    mcifw::ByteReader in(data);
    while (in.remaining() >= 8) {
        const auto id = in.bytes(4);
        const std::uint32_t size = in.u32();
        const auto body = in.bytes(size);
        if (!in.ok())
            break;
        std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
        text = text.substr(0, text.find('\0'));
        items.push_back(InfoItem{std::string(id.begin(), id.end()), std::string(text)});
        if (size & 1)
            in.bytes(in.remaining() > 0 ? 1 : 0);
    }
    // Each item goes to the head of the list: filled at the back, turned once.
    std::reverse(items.begin(), items.end());
    return items;
}

const InfoItem* findInfoItem(const std::vector<InfoItem>& items, std::string_view id)
{
    for (const InfoItem& item : items)
        if (item.id == id)
            return &item;
    return nullptr;
}

}  // namespace mcistream
