// Streams over files and memory, with the big-endian word helpers every
// number of the chunk format travels through.
#include "stream.h"

#include <cstring>

#include "base/errorstate.h"
#include "base/globals.h"

namespace {

// Shared by every stream: the library is single-threaded.
constexpr int kStaticRealBytes = 1024;
// Scratch space for QdWriteStreamReal, whose contents matter only until that call returns. A
// second call running at the same time would overwrite the floats being written.
std::uint8_t staticRealBuffer[kStaticRealBytes];

bool isFile(const QdStream* s) { return s->type == QD_STREAM_FILE || s->type == QD_STREAM_NAMED_FILE; }
bool reads(const QdStream* s) { return s->mode == QD_STREAM_READ; }
bool writes(const QdStream* s) { return s->mode == QD_STREAM_WRITE || s->mode == QD_STREAM_APPEND; }

// Moves each byte to its mirrored place: 0x11223344 becomes 0x44332211.
std::uint32_t swapWord(std::uint32_t v) { return v >> 24 | (v >> 8 & 0xFF00) | (v << 8 & 0xFF0000) | v << 24; }

// Reverses the byte order of each whole word; the same turns it back.
void swapWords(void* data, int bytes)
{
    // Works bytewise through memcpy, so data needs no word alignment. A tail shorter than a word
    // keeps its order: of 10 bytes, 0 to 7 are swapped as two words and 8 and 9 stay as they are.
    auto* p = static_cast<std::uint8_t*>(data);
    for (int i = 0; i + 4 <= bytes; i += 4) {
        std::uint32_t w;
        std::memcpy(&w, p + i, 4);
        w = swapWord(w);
        std::memcpy(p + i, &w, 4);
    }
}

// Big-endian on the stream from the host's order (little-endian on every
// target of the library).
void toStreamOrder(void* data, int bytes) { swapWords(data, bytes); }

const char* fileModeOf(int mode)
{
    // The "b" keeps the C library on Windows from translating line ends, which would corrupt
    // binary words. A null result means an unknown mode.
    switch (mode) {
    case QD_STREAM_READ:
        return "rb";
    case QD_STREAM_WRITE:
        return "wb";
    case QD_STREAM_APPEND:
        return "ab";
    default:
        return nullptr;
    }
}

bool openFile(QdStream* s, int mode, void* argument)
{
    if (!_qdCheckArgument(argument))
        return false;
    // The argument is an already open FILE here, so the mode is not looked at; QdOpenStream checks
    // it afterwards. For a named file the argument is the path.
    if (s->type == QD_STREAM_FILE) {
        s->file = static_cast<std::FILE*>(argument);
        return true;
    }
    const char* fileMode = fileModeOf(mode);
    if (!fileMode)
        return _qdSetError(QD_ERR_STREAM_MODE), false;
    s->file = std::fopen(static_cast<const char*>(argument), fileMode);
    return s->file || (_qdSetError(QD_ERR_OPEN), false);
}

bool openMemory(QdStream* s, int mode, void* argument)
{
    // A write stream ignores the argument and starts without a buffer; growMemory allocates one at
    // the first write.
    if (mode == QD_STREAM_WRITE) {
        s->position = s->size = 0;
        s->buffer = nullptr;
        return true;
    }
    if (mode != QD_STREAM_READ && mode != QD_STREAM_APPEND)
        return _qdSetError(QD_ERR_STREAM_MODE), false;
    if (!_qdCheckArgument(argument))
        return false;
    const auto* block = static_cast<const QdMemoryBlock*>(argument);
    if (block->length < 0 || (block->length > 0 && !block->data))
        return _qdSetError(QD_ERR_BAD_ARGUMENT), false;
    // The stream works directly on the caller's block, without copying it. In append mode later
    // writes may pass this pointer to _qdReallocate, and closing may pass it to _qdFree, so the
    // block has to be one those functions accept.
    s->buffer = static_cast<std::uint8_t*>(block->data);
    s->size = block->length;
    // Appending starts behind the existing data with no spare room, so the first write has to grow
    // the buffer.
    s->position = mode == QD_STREAM_READ ? 0 : block->length;
    return true;
}

// Room for `count` more bytes at the position of a memory write stream.
bool growMemory(QdStream* s, int count)
{
    // Also reached when appending to an empty block with null data. A first write larger than this
    // initial block falls through to the reallocation below.
    if (!s->buffer) {
        s->buffer = static_cast<std::uint8_t*>(_qdAllocate(kQdStreamGrowth));
        if (!s->buffer)
            return _qdSetError(QD_ERR_OUT_OF_MEMORY), false;
        s->size = kQdStreamGrowth;
    }
    // Position never exceeds size, so the subtraction cannot overflow, as position + count could.
    if (s->size - s->position >= count)
        return true;
    // The block or the write, and at least half the buffer again: many small
    // writes then copy each byte a bounded number of times.
    const std::int64_t step = count < kQdStreamGrowth ? kQdStreamGrowth : count;
    // Sizes are 32-bit, so the sum is formed in 64 bits. Once size + step is known to fit, capping
    // the result below still leaves room for count bytes.
    if (std::int64_t{s->size} + step > INT32_MAX)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), false;
    // With size 1,000,000 and step 4,000, half the size wins and the buffer becomes 1,500,000
    // bytes.
    std::int64_t wanted = std::int64_t{s->size} + (step > s->size / 2 ? step : s->size / 2);
    if (wanted > INT32_MAX)
        wanted = INT32_MAX;
    auto* grown = static_cast<std::uint8_t*>(_qdReallocate(s->buffer, static_cast<std::size_t>(wanted)));
    if (!grown)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), false;
    // Buffer and size change only after success, so a failed growth leaves the stream's fields as
    // they were.
    s->buffer = grown;
    s->size = static_cast<std::int32_t>(wanted);
    return true;
}

bool checkTransfer(const QdStream* s, const void* data, int count)
{
    // A count of zero is an error here, unlike in QdSeekStream. The comma expression records the
    // error and yields false.
    return (s && data && count > 0) || (_qdSetError(QD_ERR_BAD_ARGUMENT), false);
}

}  // namespace

std::uint64_t _qdStreamBytesLeft(QdStream* s)
{
    // For a memory stream being written this is the unused capacity, not data still to come.
    if (s->type == QD_STREAM_MEMORY)
        return static_cast<std::uint64_t>(s->size - s->position);
    // Measures by seeking to the end and back, so the caller's file position is kept. A file that
    // cannot seek, such as a pipe, gives kQdUnknownStreamBytes.
    const long here = std::ftell(s->file);
    if (here < 0 || std::fseek(s->file, 0, SEEK_END) != 0)
        return kQdUnknownStreamBytes;
    const long end = std::ftell(s->file);
    std::fseek(s->file, here, SEEK_SET);
    return end >= here ? static_cast<std::uint64_t>(end - here) : 0;
}

extern "C" {

QdStream* QDAPI QdOpenStream(int type, int mode, void* argument)
{
    auto* s = static_cast<QdStream*>(_qdAllocate(sizeof(QdStream)));
    if (!s)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    std::memset(s, 0, sizeof *s);
    s->type = type;
    s->mode = mode;
    bool ok = false;
    if (isFile(s))
        ok = openFile(s, mode, argument);
    else if (type == QD_STREAM_MEMORY)
        ok = openMemory(s, mode, argument);
    else
        _qdSetError(QD_ERR_STREAM_TYPE);
    // A caller's file in a mode the stream does not know.
    if (ok && type == QD_STREAM_FILE && !reads(s) && !writes(s)) {
        _qdSetError(QD_ERR_STREAM_MODE);
        ok = false;
    }
    if (!ok) {
        // Only the stream record is released: a FILE handed in by the caller stays open and
        // remains the caller's.
        _qdFree(s);
        return nullptr;
    }
    return s;
}

int QDAPI QdCloseStream(QdStream* s, QdMemoryBlock* out)
{
    if (!_qdCheckArgument(s))
        return 0;
    int result = 1;
    if (isFile(s)) {
        // This also closes a FILE that the caller opened and passed to QdOpenStream.
        result = std::fclose(s->file) == 0 ? 1 : 0;
    } else if (s->type == QD_STREAM_MEMORY) {
        if (writes(s)) {
            if (out) {
                // Ownership of the buffer passes to the caller. The length is the number of bytes
                // in use, not the capacity; a write stream that never received data yields null
                // and 0.
                out->data = s->buffer;
                out->length = s->position;
            } else {
                // Nobody takes the data: it goes with the stream.
                _qdFree(s->buffer);
                result = (_qdSetError(QD_ERR_BAD_ARGUMENT), 0);
            }
        }
    } else {
        result = (_qdSetError(QD_ERR_STREAM_TYPE), 0);
    }
    // The record goes even when the result is 0, so the stream must not be used or closed again.
    _qdFree(s);
    return result;
}

int QDAPI QdReadStream(QdStream* s, void* destination, int count)
{
    if (!checkTransfer(s, destination, count))
        return 0;
    if (!reads(s))
        return _qdSetError(QD_ERR_STREAM_MODE), 0;
    if (isFile(s)) {
        // A short read fails as a whole, though the destination may already hold some bytes and
        // the file has moved on.
        if (std::fread(destination, 1, static_cast<std::size_t>(count), s->file) == static_cast<std::size_t>(count))
            return 1;
        return _qdSetError(std::feof(s->file) ? int{QD_ERR_STREAM_END} : int{QD_ERR_READ}), 0;
    }
    if (s->type != QD_STREAM_MEMORY)
        return _qdSetError(QD_ERR_STREAM_TYPE), 0;
    // Checked before copying, so a memory read that asks for too much leaves both destination and
    // position untouched.
    if (s->size - s->position < count)
        return _qdSetError(QD_ERR_STREAM_END), 0;
    std::memcpy(destination, s->buffer + s->position, static_cast<std::size_t>(count));
    s->position += count;
    return 1;
}

int QDAPI QdWriteStream(QdStream* s, const void* source, int count)
{
    if (!checkTransfer(s, source, count))
        return 0;
    if (!writes(s))
        return _qdSetError(QD_ERR_STREAM_MODE), 0;
    if (isFile(s)) {
        if (std::fwrite(source, 1, static_cast<std::size_t>(count), s->file) == static_cast<std::size_t>(count))
            return 1;
        return _qdSetError(QD_ERR_CLOSE), 0;
    }
    if (s->type != QD_STREAM_MEMORY)
        return _qdSetError(QD_ERR_STREAM_TYPE), 0;
    if (!growMemory(s, count))
        return 0;
    std::memcpy(s->buffer + s->position, source, static_cast<std::size_t>(count));
    s->position += count;
    return 1;
}

int QDAPI QdSeekStream(QdStream* s, int count)
{
    if (!_qdCheckArgument(s))
        return 0;
    if (!reads(s))
        return _qdSetError(QD_ERR_STREAM_MODE), 0;
    if (count < 0)
        return _qdSetError(QD_ERR_BAD_ARGUMENT), 0;
    if (count == 0)
        return 1;
    if (isFile(s)) {
        if (std::fseek(s->file, count, SEEK_CUR) == 0)
            return 1;
        if (std::feof(s->file))
            _qdSetError(QD_ERR_STREAM_END);
        return 0;
    }
    if (s->type != QD_STREAM_MEMORY)
        return _qdSetError(QD_ERR_STREAM_TYPE), 0;
    if (s->size - s->position >= count) {
        s->position += count;
        return 1;
    }
    // Skipping too far leaves the stream at its end as well as failing: with 10 bytes left, a skip
    // of 12 consumes those 10.
    s->position = s->size;
    return _qdSetError(QD_ERR_STREAM_END), 0;
}

int QDAPI QdWriteStreamInt(QdStream* s, int32_t* words, int count)
{
    // Bad arguments go on to QdWriteStream, which records the error, before anything is swapped.
    if (!words || count <= 0)
        return QdWriteStream(s, words, count);
    // count is in bytes, not words. The caller's array is swapped in place and swapped back even
    // if the write fails, so it must be writable and must not be read meanwhile.
    toStreamOrder(words, count);
    const int result = QdWriteStream(s, words, count);
    toStreamOrder(words, count);
    return result;
}

int QDAPI QdWriteStreamReal(QdStream* s, const float* reals, int count)
{
    if (!reals || count <= 0)
        return QdWriteStream(s, reals, count);
    std::uint8_t* copy = staticRealBuffer;
    // The reals are const, so a copy is swapped instead. Up to 1023 bytes use the shared buffer;
    // 1024 or more take a temporary allocation.
    if (count >= kStaticRealBytes) {
        copy = static_cast<std::uint8_t*>(_qdAllocate(static_cast<std::size_t>(count)));
        if (!copy)
            return _qdSetError(QD_ERR_OUT_OF_MEMORY), 0;
    }
    std::memcpy(copy, reals, static_cast<std::size_t>(count));
    toStreamOrder(copy, count);
    const int result = QdWriteStream(s, copy, count);
    if (copy != staticRealBuffer)
        _qdFree(copy);
    return result;
}

int QDAPI QdReadStreamInt(QdStream* s, int32_t* words, int count)
{
    if (!QdReadStream(s, words, count))
        return 0;
    // Swapping happens only after a complete read; after a failure, whatever arrived is still in
    // stream order.
    toStreamOrder(words, count);
    return 1;
}

int QDAPI QdReadStreamReal(QdStream* s, float* reals, int count)
{
    if (!QdReadStream(s, reals, count))
        return 0;
    toStreamOrder(reals, count);
    return 1;
}

uint32_t QDAPI QdReadStreamChunkHeader(QdStream* s)
{
    std::uint8_t bytes[4];
    // Takes just the type word, leaving the length that follows it for the next read. A return of
    // 0 stands for a failed read.
    return QdReadStream(s, bytes, sizeof bytes) ? _qdLoadBig32(bytes) : 0;
}

int QDAPI QdWriteStreamChunkHeader(QdStream* s, uint32_t type, uint32_t length)
{
    std::uint8_t bytes[QD_CHUNK_HEADER_BYTES];
    // Both words are stored big-endian byte by byte, so they go out through the plain write
    // without another swap.
    _qdStoreBig32(bytes, type);
    _qdStoreBig32(bytes + 4, length);
    return QdWriteStream(s, bytes, sizeof bytes);
}

}  // extern "C"
