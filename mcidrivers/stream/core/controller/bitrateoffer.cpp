// The lower-bitrate offer (see bitrateoffer.h).
#include "bitrateoffer.h"

#include <vector>

#include "metafile.h"
#include "profile.h"

namespace mcistream {
namespace {

constexpr std::size_t kValueCapacity = 1024;

// Must choose the same section as readMetafile, or the offer would be judged on entries the player
// did not choose from.
const char* sourceSection(const ProfileText& profile, int platformCode)
{
    if (const char* own = platformSection(platformCode); own && !profile.keys(own).empty())
        return own;
    return "Source";
}

}  // namespace

BitrateOffer decideBitrateOffer(std::span<const std::uint8_t> metafile, int platformCode, long bandwidth,
                                const std::string& currentClip)
{
    const ProfileText profile = ProfileText::parse(metafile);
    const char* section = sourceSection(profile, platformCode);
    const std::vector<ProfileText::KeyValue> keys = profile.entries(section);
    if (profile.value(section, "default", kValueCapacity).empty() || keys.empty())
        return {};
    // The single key is the default, as its value was just found, so there is no rate to step down
    // to.
    if (keys.size() == 1)
        return {BitrateOfferKind::NoLower};

    struct Entry {
        long bits;
        std::string clip;
    };
    std::vector<Entry> entries;
    // Values are cut to 1023 characters like the reader's clip name, so that a long name still
    // compares equal to currentClip.
    for (const ProfileText::KeyValue& key : keys)
        if (!equalNoCase(key.key, "default"))
            entries.push_back({readDecimal(key.key), key.value.substr(0, kValueCapacity - 1)});
    if (entries.empty())
        return {BitrateOfferKind::NoLower};
    // No bandwidth chosen (-1) means the default clip plays: nothing lower is known.
    if (entries.front().bits > (bandwidth == 0 ? 0x7FFFFFFF : bandwidth))
        return {BitrateOfferKind::NoLower};

    std::size_t at = entries.size();
    // Searches from the back, as the reader does, so a clip listed under several rates is found at
    // its last one.
    for (std::size_t i = entries.size(); i-- > 0;)
        if (entries[i].clip == currentClip) {
            at = i;
            break;
        }
    // The playing clip is not among the rates, so its place is unknown and nothing is offered.
    if (at == entries.size())
        return {};
    if (at == 0 || (at == 1 && entries[0].clip == currentClip))
        return {BitrateOfferKind::NoLower};
    // One bit below the current rate makes the reader pass over this entry. With 14400, 28800 and
    // 56000 and the 28800 clip playing, the override is 28799 and the reader picks 14400.
    return {BitrateOfferKind::Lower, entries[at].bits - 1};
}

}  // namespace mcistream
