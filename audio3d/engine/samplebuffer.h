// Aligned sample buffers and the byte-block helpers (copy, zero, fill) that
// every block of the render engine is made and cleared with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace ambio {

// A zeroed block with an aligned view into it; owns its memory.
class SampleBuffer {
public:
    SampleBuffer() = default;
    ~SampleBuffer() { Free(); }
    SampleBuffer(const SampleBuffer&) = delete;
    SampleBuffer& operator=(const SampleBuffer&) = delete;

    // Frees the previous block first. Alignment becomes the largest of 32, 16,
    // 8, 4, 2 not above the request. Null when out of memory.
    void* Alloc(std::size_t bytes, std::size_t alignment);
    float* AllocFloat(std::size_t count, std::size_t alignment = 32);
    std::int16_t* AllocInt16(std::size_t count, std::size_t alignment = 32);
    std::int32_t* AllocInt32(std::size_t count, std::size_t alignment = 32);
    double* AllocDouble(std::size_t count, std::size_t alignment = 32);
    // Typed form for the engine's two sample types.
    void* AllocSamples(std::size_t count, bool int16, std::size_t alignment = 32)
    {
        return AllocElements(count, int16 ? sizeof(std::int16_t) : sizeof(float), alignment);
    }

    void Clear();  // zeroes the requested bytes
    void Free();
    // Exchanges the blocks: a replacement is made aside and swapped in whole.
    void Swap(SampleBuffer& other) noexcept
    {
        std::swap(size_, other.size_);
        std::swap(alignment_, other.alignment_);
        std::swap(aligned_, other.aligned_);
        std::swap(raw_, other.raw_);
    }

    void* data() const { return aligned_; }
    std::size_t size() const { return size_; }
    std::size_t alignment() const { return alignment_; }

private:
    void* AllocElements(std::size_t count, std::size_t elementBytes, std::size_t alignment);

    std::size_t size_ = 0;
    std::size_t alignment_ = 0;
    void* aligned_ = nullptr;
    void* raw_ = nullptr;
};

// Byte-block helpers: the odd bytes first, then 8-byte steps from the end.
// The plain-register forms serve the float path, the SIMD forms the 16-bit one.
void CopyBlockFpu(void* dst, const void* src, std::size_t bytes);
void CopyBlock(void* dst, const void* src, std::size_t bytes);
void ZeroBlock(void* dst, std::size_t bytes);
void FillBlock80Fpu(void* dst, std::size_t bytes);
void FillBlockFpu(void* dst, std::size_t bytes, std::uint8_t value);
void FillBlock(void* dst, std::size_t bytes, std::uint8_t value);

}  // namespace ambio
