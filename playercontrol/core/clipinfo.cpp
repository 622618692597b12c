// The clip-information reader (see clipinfo.h).
#include "clipinfo.h"

#include <algorithm>
#include <array>

#include "bytereader.h"

namespace tqctl {
namespace {

using mcifw::fourCC;

// Reads the wave format and three INFO texts from a RIFF file by walking its chunks. riffFormOf
// checks the outer form, readClipInfo walks the top level and readInfoList walks an INFO list
// inside it. All positions are 64-bit, so adding a 32-bit chunk size cannot wrap, and chunkAt
// refuses a chunk that passes its parent's end.
constexpr std::uint32_t kInfoName = fourCC('I', 'N', 'A', 'M');
constexpr std::uint32_t kInfoCopyright = fourCC('I', 'C', 'O', 'P');
constexpr std::uint32_t kInfoUrl = fourCC('I', 'U', 'R', 'L');
constexpr std::uint32_t kPcmFormatSize = 16;
constexpr std::uint32_t kWaveFormatSize = 18;

struct Chunk {
    std::uint32_t id = 0, size = 0;
    std::uint64_t data = 0;
    // Chunks start on even offsets, so an odd size is followed by a pad byte: data at 20 with size
    // 5 gives 26.
    std::uint64_t next() const { return data + size + (size & 1); }
};

// The chunk header at `at`, when it and its data lie within `limit`.
std::optional<Chunk> chunkAt(mcifw::ByteSource& file, std::uint64_t at, std::uint64_t limit)
{
    std::array<std::uint8_t, 8> head;
    if (at + 8 > limit || !file.readAt(at, head))
        return std::nullopt;
    Chunk c{mcifw::loadLe32(head.data()), mcifw::loadLe32(head.data() + 4), at + 8};
    if (c.data + c.size > limit)
        return std::nullopt;
    return c;
}

std::optional<std::uint32_t> readU32(mcifw::ByteSource& file, std::uint64_t at)
{
    std::array<std::uint8_t, 4> b;
    if (!file.readAt(at, b))
        return std::nullopt;
    return mcifw::loadLe32(b.data());
}

std::string readText(mcifw::ByteSource& file, const Chunk& c)
{
    // At most 511 bytes are read, leaving room for a terminator in the 512-byte field; a 600-byte
    // text is cut.
    std::string text(std::min<std::size_t>(c.size, kInfoFieldCapacity - 1), '\0');
    if (!file.readAt(c.data, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size())))
        return {};
    // The text ends at its first NUL, or at its full length when it has none.
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    return text;
}

// The wave format of a "fmt " chunk: the plain PCM record gets its cbSize
// of 0; a longer one must hold cbSize + 18 bytes.
std::optional<std::vector<std::uint8_t>> readFormat(mcifw::ByteSource& file, const Chunk& c)
{
    if (c.size < kPcmFormatSize)
        return std::nullopt;
    // A 16-byte record grows to 18 zero-filled bytes, which supplies its cbSize.
    std::vector<std::uint8_t> bytes(std::max(c.size, kWaveFormatSize), 0);
    if (!file.readAt(c.data, std::span(bytes.data(), c.size)))
        return std::nullopt;
    const std::uint32_t cbSize = c.size >= kWaveFormatSize ? mcifw::loadLe16(bytes.data() + 16) : 0;
    // With a 50-byte chunk, a cbSize of 32 fits exactly, while 40 would need 58 and is refused.
    // Bytes beyond cbSize + 18 are dropped below.
    if (cbSize + kWaveFormatSize > bytes.size())
        return std::nullopt;
    bytes.resize(cbSize + kWaveFormatSize);
    return bytes;
}

void readInfoList(mcifw::ByteSource& file, const Chunk& list, ClipInfo& info)
{
    const std::uint64_t end = list.data + list.size;
    // The first four bytes are the list's type. A repeated text replaces the earlier one, and a
    // bad chunk ends the walk with the texts so far kept.
    for (std::uint64_t at = list.data + 4; at < end;) {
        const auto c = chunkAt(file, at, end);
        if (!c)
            return;
        if (c->id == kInfoName)
            info.name = readText(file, *c);
        else if (c->id == kInfoCopyright)
            info.copyright = readText(file, *c);
        else if (c->id == kInfoUrl)
            info.codecUrl = readText(file, *c);
        at = c->next();
    }
}

// The end of the RIFF form's content: a cut file ends it early.
std::optional<std::uint64_t> formEnd(mcifw::ByteSource& file)
{
    const auto size = readU32(file, 4);
    if (!size || *size < 4)
        return std::nullopt;
    // The size field counts from offset 8: a size of 100 ends the form at 108, or at 60 in a file
    // cut to 60 bytes.
    return std::min<std::uint64_t>(8 + std::uint64_t{*size}, file.size());
}

}  // namespace

std::optional<std::uint32_t> riffFormOf(mcifw::ByteSource& file)
{
    const auto id = readU32(file, 0);
    const auto form = readU32(file, 8);
    if (!id || *id != mcifw::kChunkRiff || !formEnd(file) || !form || (*form != kFormWave && *form != mcifw::kFormTqaf))
        return std::nullopt;
    return form;
}

std::optional<ClipInfo> readClipInfo(mcifw::ByteSource& file)
{
    const auto form = riffFormOf(file);
    if (!form)
        return std::nullopt;
    const std::uint64_t end = *formEnd(file);
    const std::uint64_t first = 12;

    ClipInfo info;
    info.form = *form;
    bool haveFormat = false;
    for (std::uint64_t at = first; at < end;) {
        const auto c = chunkAt(file, at, end);
        // Not a failure in itself: a format found before a cut chunk is still returned, though
        // chunks after it are not reached.
        if (!c)
            break;
        // The first format chunk decides: if it is malformed the whole read fails, and later ones
        // are skipped.
        if (c->id == mcifw::kChunkFormat && !haveFormat) {
            auto format = readFormat(file, *c);
            if (!format)
                return std::nullopt;
            info.format = std::move(*format);
            haveFormat = true;
        } else if (c->id == mcifw::kChunkList && c->size >= 4 && readU32(file, c->data) == mcifw::kListInfo) {
            readInfoList(file, *c, info);
        }
        at = c->next();
    }
    if (!haveFormat)
        return std::nullopt;
    return info;
}

}  // namespace tqctl
