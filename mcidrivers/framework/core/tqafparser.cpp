// Chunk walking of the TQAF reader (see tqafparser.h).
#include "tqafparser.h"

#include <algorithm>
#include <cstring>

#include "bytereader.h"

namespace mcifw {

bool MemorySource::readAt(std::uint64_t offset, std::span<std::uint8_t> into)
{
    // Subtracting only after offset is known to lie inside the bytes keeps the check from
    // wrapping, which offset + size could do for a huge offset. With 100 bytes, offset 96 and 8
    // wanted, 8 > 4 fails and nothing is copied.
    if (offset > bytes_.size() || into.size() > bytes_.size() - offset)
        return false;
    std::memcpy(into.data(), bytes_.data() + offset, into.size());
    return true;
}

bool TqafParser::read(std::uint64_t at, void* into, std::uint32_t n)
{
    // An empty read succeeds without asking the source, so a zero-length chunk at the very end of
    // the file is no error.
    if (n == 0)
        return true;
    if (source_.readAt(at, std::span(static_cast<std::uint8_t*>(into), n)))
        return true;
    lastError_ = kTqafErrCannotRead;
    return false;
}

// The chunk whose header starts at `at`; its data must end inside `limit`.
std::optional<ChunkInfo> TqafParser::chunkAt(std::uint64_t at, std::uint64_t limit, bool cut)
{
    std::uint8_t head[12];
    // Fewer than 8 bytes before the limit ends the walk without setting lastError_, which lets
    // find report a missing chunk rather than a read failure.
    if (at > limit || limit - at < 8 || !read(at, head, 8))
        return std::nullopt;
    ChunkInfo c;
    c.id = loadLe32(head);
    c.size = loadLe32(head + 4);
    c.header = at;
    c.data = at + 8;
    // With the limit at 1000 and data at 900, a claimed size of 500 becomes 100. The INT32_MAX cap
    // lets the shortened chunk pass the next check, which keeps every size representable in the
    // signed results of readChunk and readPacket.
    if (cut && c.size > limit - c.data)
        c.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(limit - c.data, INT32_MAX));
    if (c.size > static_cast<std::uint32_t>(INT32_MAX) || c.size > limit - c.data) {
        lastError_ = kTqafErrCannotRead;
        return std::nullopt;
    }
    if (c.id == kChunkRiff || c.id == kChunkList) {
        // The type word counts as part of the data, so a list needs at least 4 bytes; callers rely
        // on this when they start at data + 4.
        if (c.size < 4) {
            lastError_ = kTqafErrCannotRead;
            return std::nullopt;
        }
        if (!read(c.data, head + 8, 4))
            return std::nullopt;
        c.listType = loadLe32(head + 8);
    }
    return c;
}

std::optional<ChunkInfo> TqafParser::find(std::uint64_t from, std::uint64_t limit, std::uint32_t id,
                                          std::uint32_t listType, bool cut)
{
    lastError_ = 0;
    for (std::uint64_t at = from; at < limit;) {
        std::optional<ChunkInfo> c = chunkAt(at, limit, cut);
        if (!c)
            break;
        if (c->id == id && (listType == 0 || c->listType == listType))
            return c;
        // Each step covers at least the 8 header bytes, so the walk ends even over empty chunks.
        // The pad byte after an odd size may carry it one past the limit, which the loop condition
        // absorbs.
        at = c->next();
    }
    // A read or size error recorded during the walk takes precedence over "not found".
    if (lastError_ == 0)
        lastError_ = kTqafErrChunkNotFound;
    return std::nullopt;
}

int TqafParser::openForm()
{
    const std::uint64_t fileSize = source_.size();
    std::uint8_t head[12];
    if (fileSize < 12 || !read(0, head, 12))
        return fail(kTqafErrCannotRead);
    if (loadLe32(head) != kChunkRiff || loadLe32(head + 8) != kFormTqaf)
        return fail(kTqafErrChunkNotFound);
    form_.id = kChunkRiff;
    form_.size = loadLe32(head + 4);
    form_.listType = kFormTqaf;
    form_.data = 8;
    // A form that claims more than the file holds ends with the file.
    formEnd_ = std::min<std::uint64_t>(form_.end(), fileSize);
    // A form size below 4 puts formEnd_ before this position, and searches of the form then simply
    // find nothing.
    position_ = formContent();
    return 0;
}

std::optional<ChunkInfo> TqafParser::findInForm(std::uint32_t id)
{
    return find(formContent(), formEnd_, id, 0);
}

std::int32_t TqafParser::readChunk(std::uint32_t id, void* buffer, std::int32_t* size)
{
    position_ = formContent();
    std::optional<ChunkInfo> c = findInForm(id);
    if (!c)
        return -1;
    const auto chunkSize = static_cast<std::int32_t>(c->size);
    // The caller's capacity must be saved before *size is overwritten with the chunk's size.
    // Without a size pointer the capacity is 0, so only an empty chunk can be read into a buffer.
    const std::int32_t room = size ? *size : 0;
    if (size)
        *size = chunkSize;
    if (!buffer)
        return chunkSize;
    if (chunkSize > room)
        return -1;
    return read(c->data, buffer, c->size) ? chunkSize : -1;
}

int TqafParser::enterData(int mode)
{
    position_ = formContent();
    // A file cut short (a copy that stopped, say) keeps the audio it holds.
    std::optional<ChunkInfo> list = find(formContent(), formEnd_, kChunkList, kListAudio, true);
    if (!list)
        return lastError_;
    list_ = *list;
    if (mode == kDataPlanar) {
        std::optional<ChunkInfo> data = find(list_.data + 4, list_.end(), kChunkData, 0, true);
        if (!data)
            return lastError_;
        data_ = *data;
        dataOffset_ = data_.data;
        dataEnd_ = data_.end();
    } else {
        // Packets start right after the list's type word. chunkAt guarantees those 4 bytes, so
        // dataOffset_ never exceeds dataEnd_.
        dataOffset_ = list_.data + 4;
        dataEnd_ = list_.end();
    }
    // Set only once the bounds are known: after a failed first call the mode is still 0, and the
    // packet methods refuse to work.
    dataMode_ = mode;
    position_ = dataOffset_;
    return 0;
}

void TqafParser::leaveData()
{
    if (dataMode_ != 0)
        position_ = list_.next();
}

std::int32_t TqafParser::readPacket(void* buffer, std::int32_t* size, std::int32_t offset)
{
    if ((dataMode_ != kDataPackets && dataMode_ != kDataPlanar) || !size || *size < 0)
        return -1;
    if (offset >= 0) {
        // An offset equal to the data length is accepted; a planar read there returns 0, a packet
        // read -1.
        if (static_cast<std::uint64_t>(offset) > dataEnd_ - dataOffset_) {
            lastError_ = kTqafErrCannotSeek;
            return -1;
        }
        position_ = dataOffset_ + static_cast<std::uint64_t>(offset);
    }
    if (dataMode_ == kDataPlanar) {
        // Planar reads stop at the end of 'data', never running into the
        // chunks behind it.
        const std::uint64_t left = position_ < dataEnd_ ? dataEnd_ - position_ : 0;
        // With 300 bytes left and 1000 asked for, 300 are returned and the next call gives 0.
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, *size));
        if (!buffer || !read(position_, buffer, n))
            return -1;
        position_ += n;
        return static_cast<std::int32_t>(n);
    }
    // Chunks with other ids are stepped over. No cut is allowed here, so a packet running past the
    // end of the list fails instead of being delivered short.
    std::optional<ChunkInfo> c = find(position_, dataEnd_, kChunkPacket, 0);
    if (!c)
        return -1;
    const std::int32_t room = *size;
    *size = static_cast<std::int32_t>(c->size);
    if (*size > room || !buffer) {
        position_ = c->header;  // a retry with a larger buffer finds it again
        return -1;
    }
    if (!read(c->data, buffer, c->size))
        return -1;
    // Moved only after a successful read, so a failed one leaves the position as it was.
    position_ = c->next();
    return *size;
}

std::int64_t TqafParser::seek(std::int64_t offset, int origin)
{
    const auto fileSize = static_cast<std::int64_t>(source_.size());
    std::int64_t base = 0;
    if (origin == 1)
        base = static_cast<std::int64_t>(position_);
    else if (origin == 2)
        base = fileSize;
    else if (origin != 0)
        base = -1;
    // Compared without forming base + offset, which could overflow. In a 1000-byte file at
    // position 400, offsets from -400 to 600 pass, so the end itself can be reached.
    if (base < 0 || offset < -base || offset > fileSize - base) {
        lastError_ = kTqafErrCannotSeek;
        return -1;
    }
    position_ = static_cast<std::uint64_t>(base + offset);
    return static_cast<std::int64_t>(position_);
}

bool TqafParser::skipPacket()
{
    if (dataMode_ != kDataPackets)
        return false;
    // Looks only at the chunk exactly at the position, unlike readPacket, which searches forward.
    const std::optional<ChunkInfo> c = chunkAt(position_, dataEnd_);
    if (!c || c->id != kChunkPacket)
        return false;
    position_ = c->next();
    return true;
}

std::optional<std::uint32_t> TqafParser::indexEntry(std::uint32_t packet)
{
    if (dataMode_ != kDataPackets)
        return std::nullopt;
    const int keptError = lastError_;
    std::optional<ChunkInfo> index = findInForm(kChunkIndex);
    // Entries are 4 bytes each: a 40-byte index answers packets 0 to 9, and a trailing partial
    // entry is ignored.
    if (!index || packet >= index->size / 4)
        return std::nullopt;
    std::uint8_t word[4];
    if (!read(index->data + std::uint64_t{packet} * 4, word, 4))
        return std::nullopt;
    const std::uint32_t entry = loadLe32(word);
    // An entry is trusted only where a packet chunk really starts: one that
    // points past the audio or into a chunk leads nowhere.
    const std::optional<ChunkInfo> at =
        entry < dataEnd_ - dataOffset_ ? chunkAt(dataOffset_ + entry, dataEnd_) : std::nullopt;
    // Probing the entry's chunk may record an error of its own; the caller gets back the one from
    // before the lookup.
    lastError_ = keptError;
    if (!at || at->id != kChunkPacket)
        return std::nullopt;
    // Relative to dataOffset_, as readPacket's offset argument is. position_ is left alone by the
    // whole lookup.
    return entry;
}

}  // namespace mcifw
