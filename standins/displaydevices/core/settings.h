// The stand-in device's settings: a variant's built-in defaults, adjusted by
// the device parameter text the library hands to the device's entry.
#pragma once

#include <optional>
#include <string_view>

#include "qddlcontrol.h"

namespace qddl {

// The family: one recording device and the variants that search, handshake
// and scoring need.
enum class Variant {
    recorder,    // records and draws; configured by the device parameter
    noEntry,     // exports no entry
    nullEntry,   // its entry gives no open function
    silent,      // leaves the offered version word untouched
    ownVersion,  // answers with the version it was built for
    scoreLow,    // scoring candidates: low, high, and two equal ones
    scoreHigh,
    tieA,
    tieB,
};

QddlSettings defaultSettings(Variant variant);

// The defaults changed by "key=value;..." (NULL or "" changes nothing);
// nothing for a malformed text.
std::optional<QddlSettings> parseSettings(QddlSettings defaults, std::string_view text);

}  // namespace qddl
