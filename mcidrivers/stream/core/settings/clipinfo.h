// The texts of the clip information sheet: the statistics page's lines and
// the technical information, with the RIFF INFO tag names. Each line is
// formatted into a bounded buffer, so server texts cannot overrun it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audioformat.h"
#include "infolist.h"

namespace mcistream {

inline constexpr std::size_t kInfoLineBytes = 512;

// The name shown for an INFO id; the id itself when the table lacks it.
std::string infoTagName(std::string_view id);

// "N/A (Live Feed)", "%d sec", "%d min %d sec" or "%d hours %d min %d sec".
std::string playTimeText(bool live, std::uint32_t seconds);
// The clip's packet count for the statistics: packetized clips count their
// packets; planar ones their bytes in packets of `packetBytes`. 0: unknown.
std::uint32_t totalPackets(const mcifw::ClipParameters& clip, std::uint32_t packetBytes);
// "%ld", or "N/A" for 0 / unknown.
std::string countText(std::optional<std::uint32_t> count);

struct TechnicalInfo {
    std::vector<InfoItem> items;
    std::string server;
    int port = 0;
    std::string file;
    std::uint32_t version = 0;
    std::optional<mcifw::ClipParameters> clip;
    mcifw::WaveFormatFields format;
    bool rtpWanted = false;
    std::uint32_t packetSizeTold = 0;
    std::uint32_t playerPacketBytes = 0;  // 0: no player running
    bool live = false;
    bool rtpMandatory = false;
    bool multicastInUse = false;
    std::uint32_t multicastGroup = 0;  // network order
    std::uint32_t multicastPort = 0;
    std::uint32_t udpPort = 0;
    bool unicastNotAvailable = false;
    std::optional<std::string> formatTagName;
    std::optional<std::string> formatDescription;
};

std::string technicalInfoText(const TechnicalInfo& info);

}  // namespace mcistream
