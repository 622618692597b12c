// A row buffer of a decoder, from the library's allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/globals.h"

// Owns one zeroed block and frees it on leaving scope. The allocation can fail, so the object must
// be tested as a bool before its bytes are used; copying is barred because two owners would free
// one block.
class QdRowBuffer {
public:
    explicit QdRowBuffer(std::size_t bytes)
        : bytes_(bytes), data_(static_cast<std::uint8_t*>(_qdAllocateCleared(bytes, 1)))
    {
    }
    ~QdRowBuffer() { _qdFree(data_); }
    QdRowBuffer(const QdRowBuffer&) = delete;
    QdRowBuffer& operator=(const QdRowBuffer&) = delete;

    explicit operator bool() const { return data_ != nullptr; }
    std::uint8_t* data() { return data_; }
    void clear() { std::memset(data_, 0, bytes_); }

private:
    std::size_t bytes_;
    std::uint8_t* data_;
};
