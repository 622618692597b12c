// What the controller offers when the player finds the packet loss too high:
// nothing, "no lower clip, stop?", or a switch to the next lower bitrate
// entry of the metafile.
#pragma once

#include <span>
#include <string>
#include <cstdint>

namespace mcistream {

enum class BitrateOfferKind { Nothing, NoLower, Lower };

struct BitrateOffer {
    BitrateOfferKind kind = BitrateOfferKind::Nothing;
    // For Lower: the bandwidth override that makes the metafile reader pick
    // the next lower entry (the current entry's bitrate - 1).
    long bandwidthOverride = 0;
};

// `bandwidth` as the reader takes it (override or setting, -1: none chosen).
BitrateOffer decideBitrateOffer(std::span<const std::uint8_t> metafile, int platformCode, long bandwidth,
                                const std::string& currentClip);

}  // namespace mcistream
