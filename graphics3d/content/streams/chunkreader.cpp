// The bounded reader under every chunk read.
#include "chunkreader.h"

#include "base/errorstate.h"
#include "chunkformat.h"

namespace {

// Stream calls take int counts: larger transfers go in pieces.
constexpr std::uint64_t kPiece = std::uint64_t{1} << 30;

bool pastEnd() { return _qdSetError(QD_ERR_STREAM_END), false; }

}  // namespace

bool QdChunkReader::fits(std::uint64_t count, std::uint64_t itemBytes) const
{
    // Dividing what is left avoids the overflow that count * itemBytes could have. With 10 bytes
    // left and items of 4, 10 / 4 is 2, so a count of 3 fails.
    return (itemBytes == 0 || count <= left_ / itemBytes) || pastEnd();
}

bool QdChunkReader::read(void* buffer, std::uint64_t count)
{
    if (count > left_)
        return pastEnd();
    auto* to = static_cast<std::uint8_t*>(buffer);
    while (count > 0) {
        const std::uint64_t piece = count < kPiece ? count : kPiece;
        if (!QdReadStream(stream_, to, static_cast<int>(piece)))
            return false;
        to += piece;
        count -= piece;
        // Lowered piece by piece, after the stream call has worked, so a failed transfer leaves
        // left_ counting the pieces already taken.
        left_ -= piece;
    }
    return true;
}

bool QdChunkReader::skip(std::uint64_t count)
{
    if (count > left_)
        return pastEnd();
    while (count > 0) {
        const std::uint64_t piece = count < kPiece ? count : kPiece;
        if (!QdSeekStream(stream_, static_cast<int>(piece)))
            return false;
        count -= piece;
        left_ -= piece;
    }
    return true;
}

bool QdChunkReader::readWord(std::uint32_t& word)
{
    std::uint8_t bytes[4];
    if (!read(bytes, sizeof bytes))
        return false;
    word = _qdLoadBig32(bytes);
    return true;
}

bool QdChunkReader::enter(std::uint64_t& outer)
{
    std::uint32_t length;
    if (!readWord(length))
        return false;
    if (length > left_)
        return pastEnd();
    if (depth_ >= kQdMaxChunkDepth)
        return _qdSetError(QD_ERR_CHUNK_UNREADABLE), false;
    ++depth_;
    // With 100 bytes left after the length word and a length of 40, outer keeps 60 and left_
    // becomes 40; leave() puts the 60 back once the 40 are used up.
    outer = left_ - length;
    left_ = length;
    return true;
}

bool QdChunkReader::leave(std::uint64_t outer)
{
    const bool skipped = skip(left_);
    // Depth and limit go back even when the skip fails, so a successful enter() needs exactly one
    // leave().
    --depth_;
    left_ = outer;
    return skipped;
}

bool QdChunkReader::find(std::uint32_t type)
{
    for (;;) {
        if (left_ < QD_CHUNK_HEADER_BYTES)
            return _qdSetError(QD_ERR_CHUNK_NOT_FOUND), false;
        std::uint32_t found;
        if (!readWord(found))
            return false;
        // The length word stays unread here because enter() takes it next.
        if (found == type)
            return true;
        std::uint32_t length;
        if (!readWord(length) || !skip(length))
            return false;
    }
}
