// The file driver's checks of a clip's description (see clipdescription.h).
#include "clipdescription.h"

#include <cstring>

namespace mcipack {

// Checks both chunks of a clip and plans its player, giving a description only when every step
// succeeds. The format is moved out last, after the plan has read its fields.
std::optional<ClipDescription> describeClip(std::span<const std::uint8_t> formatChunk,
                                            std::span<const std::uint8_t> clipChunk)
{
    if (formatChunk.size() > kFormatChunkLimit)
        return std::nullopt;
    auto format = mcifw::SourceFormat::parse(formatChunk);
    const auto clip = mcifw::parseClipParameters(clipChunk);
    if (!format || !clip)
        return std::nullopt;
    const auto plan = planFilePlayer(format->fields(), *clip, false);
    if (!plan)
        return std::nullopt;
    return ClipDescription{std::move(*format), *clip, *plan};
}

// 259 characters plus the zero just fit; null and empty paths fail.
bool pathFits(const char* path) { return path && path[0] != 0 && std::strlen(path) < kPathChars; }

}  // namespace mcipack
