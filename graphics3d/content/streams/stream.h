// Streams: the byte channel of the chunk format over a caller's file, a file
// the stream opens itself, or a block of memory that grows while written.
#pragma once

#include <cstdint>
#include <cstdio>

#include "qdlib.h"

struct QdStream {
    std::int32_t type; // QD_STREAM_*
    std::int32_t mode; // QD_STREAM_READ, _WRITE, _APPEND
    union {
        std::FILE* file;        // files
        std::int32_t position;  // memory: the current offset
    };
    std::int32_t size;     // memory: end of the data (reading) or capacity (writing)
    std::uint8_t* buffer;  // memory: the data
};

// Memory write streams grow by this many bytes at least.
inline constexpr std::int32_t kQdStreamGrowth = 512;
// A stream whose end cannot be found is read as if this many bytes remained.
inline constexpr std::uint64_t kQdUnknownStreamBytes = std::uint64_t{1} << 28;

// Bytes a read stream can still give.
std::uint64_t _qdStreamBytesLeft(QdStream* stream);

// Big-endian words of a byte buffer.
inline std::uint32_t _qdLoadBig32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
inline void _qdStoreBig32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}
