// The one bounded reader of chunk streams: every byte the chunk reader takes
// comes through it, and no read, skip or nested chunk may go past the end of
// the chunk that holds it, nor past what the stream holds.
#pragma once

#include <cstdint>

#include "stream.h"

class QdChunkReader {
public:
    QdChunkReader(QdStream* stream, std::uint64_t limit) : stream_(stream), left_(limit) {}

    // Exactly `count` bytes (88 beyond the chunk).
    bool read(void* buffer, std::uint64_t count);
    bool skip(std::uint64_t count);
    bool readWord(std::uint32_t& word);
    std::uint64_t left() const { return left_; }
    // `count` items of at least `itemBytes` each fit in what is left (88).
    bool fits(std::uint64_t count, std::uint64_t itemBytes) const;

    // Reads a length word and makes that chunk's payload the limit; `outer`
    // keeps the enclosing limit for leave(). 88 for a length beyond it, 89
    // for chunks nested too deep.
    bool enter(std::uint64_t& outer);
    // Skips what the chunk's reader left of its payload, then restores the
    // enclosing limit.
    bool leave(std::uint64_t outer);
    // Passes over chunks of other types until one of `type` (its length word
    // next); 90 when none comes before the end of the enclosing chunk.
    bool find(std::uint32_t type);

private:
    QdStream* stream_;
    std::uint64_t left_;
    int depth_ = 0;
};
