// What the file driver accepts of a clip's "fmt " and "fmtx" chunks: a
// source format with all its extra bytes and clip parameters of exactly 24
// bytes on which a player can be planned. Anything else makes the file
// unplayable (MCIERR_INVALID_FILE).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "audioformat.h"
#include "fileplan.h"

namespace mcipack {

// The "fmt " chunk is read into a buffer of this size.
inline constexpr std::uint32_t kFormatChunkLimit = 1024;
// Paths the controller, the task and the player keep (with their zero).
inline constexpr std::size_t kPathChars = 260;

struct ClipDescription {
    mcifw::SourceFormat format;
    mcifw::ClipParameters clip;
    FilePlan plan;  // without resampling
};

std::optional<ClipDescription> describeClip(std::span<const std::uint8_t> formatChunk,
                                            std::span<const std::uint8_t> clipChunk);

// Whether a path fits the driver's path buffers whole: a cut path would
// name another file.
bool pathFits(const char* path);

}  // namespace mcipack
