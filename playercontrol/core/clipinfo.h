// What "Information About the Clip" shows of a local RIFF WAVE or TQAF
// file: its whole wave format and the INFO texts. Every chunk is checked
// against its parent before it is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tqafparser.h"

namespace tqctl {

// Each text field of the dialog's record holds 512 bytes.
inline constexpr std::size_t kInfoFieldCapacity = 512;

struct ClipInfo {
    std::uint32_t form = 0;            // WAVE or TQAF
    std::vector<std::uint8_t> format;  // the wave format, cbSize + 18 bytes
    std::string name, copyright, codecUrl;
};

// Nothing when the file is not a RIFF WAVE or TQAF form or has no sound
// "fmt " chunk.
std::optional<ClipInfo> readClipInfo(mcifw::ByteSource& file);

// The first bytes of a file name a form the control opens: WAVE or TQAF.
std::optional<std::uint32_t> riffFormOf(mcifw::ByteSource& file);

inline constexpr std::uint32_t kFormWave = mcifw::fourCC('W', 'A', 'V', 'E');

}  // namespace tqctl
