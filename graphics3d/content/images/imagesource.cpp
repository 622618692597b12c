// Image sources over a stream and over memory.
#include "imagesource.h"

#include <cstring>

#include "qdlib.h"

// Gives decoders one way to read, seek and measure over a stdio stream or a memory block. At the
// end both return a short count, which the caller must compare with what it asked for.
std::size_t QdFileImageSource::read(void* buffer, std::size_t count)
{
    return count ? QdFread(buffer, 1, count, file_) : 0;
}

bool QdFileImageSource::seek(std::uint64_t offset)
{
    // The limit keeps the cast exact where long has 32 bits, as on Windows.
    return offset <= 0x7FFFFFFF && std::fseek(file_, static_cast<long>(offset), SEEK_SET) == 0;
}

std::uint64_t QdFileImageSource::remaining()
{
    const long at = std::ftell(file_);
    if (at < 0 || std::fseek(file_, 0, SEEK_END) != 0)
        return 0x7FFFFFFF;
    const long end = std::ftell(file_);
    // Measuring moved the position, so it is put back for the next read.
    std::fseek(file_, at, SEEK_SET);
    return end > at ? static_cast<std::uint64_t>(end - at) : 0;
}

std::size_t QdMemoryImageSource::read(void* buffer, std::size_t count)
{
    // Seek and read keep at_ within size_, so the subtraction cannot wrap: at 8 of 10 bytes, a
    // request for 5 gives 2.
    const std::size_t n = count < size_ - at_ ? count : size_ - at_;
    if (n)
        std::memcpy(buffer, data_ + at_, n);
    at_ += n;
    return n;
}

bool QdMemoryImageSource::seek(std::uint64_t offset)
{
    if (offset > size_)
        return false;
    at_ = static_cast<std::size_t>(offset);
    return true;
}
