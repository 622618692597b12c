// The one bounded reader of image files: every decoder takes its bytes from
// an ImageSource, a file stream in the library and a memory block in the
// fuzzers, and asks for exact counts so that a short file is an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

class QdImageSource {
public:
    virtual ~QdImageSource() = default;
    // Up to `count` bytes; the number read.
    virtual std::size_t read(void* buffer, std::size_t count) = 0;
    // To an absolute offset; false when it cannot.
    virtual bool seek(std::uint64_t offset) = 0;

    // Bytes from here to the end (as many as an offset can name when the
    // end cannot be found).
    virtual std::uint64_t remaining() = 0;

    // Exactly `count` bytes, else false.
    bool readExact(void* buffer, std::size_t count) { return read(buffer, count) == count; }
    // Whether `rows` rows of `rowBytes` bytes, each made from at least
    // 1 / `expansion` of its bytes in the file, can still be read: a header
    // that claims more is refused before the rows are given memory.
    bool mayHold(std::uint64_t rows, std::uint64_t rowBytes, std::uint64_t expansion = 1)
    {
        const std::uint64_t left = remaining();
        return rowBytes == 0 || rows <= left / rowBytes * expansion + (left % rowBytes) * expansion / rowBytes;
    }
};

class QdFileImageSource final : public QdImageSource {
public:
    explicit QdFileImageSource(std::FILE* file) : file_(file) {}
    std::size_t read(void* buffer, std::size_t count) override;
    bool seek(std::uint64_t offset) override;
    std::uint64_t remaining() override;

private:
    std::FILE* file_;
};

class QdMemoryImageSource final : public QdImageSource {
public:
    QdMemoryImageSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t read(void* buffer, std::size_t count) override;
    bool seek(std::uint64_t offset) override;
    std::uint64_t remaining() override { return size_ - at_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Little- and big-endian words of a header.
inline std::uint32_t _qdLittle16(const std::uint8_t* p) { return p[0] | p[1] << 8; }
inline std::uint32_t _qdLittle32(const std::uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint32_t _qdBig32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
