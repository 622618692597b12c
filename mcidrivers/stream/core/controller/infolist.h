// The clip's RIFF INFO items as the server sends them: subchunks of a
// four-character id, a little-endian size, the data and a pad byte when the
// size is odd. Every size is checked against what arrived.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mcistream {

struct InfoItem {
    std::string id;    // four characters
    std::string text;  // the data up to its first zero
};

// Items in list order: each new item goes to the head, so the last subchunk
// comes first. A subchunk whose size reaches past the data ends the list.
std::vector<InfoItem> parseInfoList(std::span<const std::uint8_t> data);
const InfoItem* findInfoItem(const std::vector<InfoItem>& items, std::string_view id);

}  // namespace mcistream
