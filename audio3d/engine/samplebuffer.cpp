// Aligned sample buffers and byte-block helpers of the render engine.
#include "samplebuffer.h"

#include <emmintrin.h>

#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <limits>

namespace ambio {

namespace {

// Picks the largest listed size that fits the request: 24 gives 16, and 0 or 3 gives 2. The result
// is never zero, which the division in Alloc relies on.
std::size_t supportedAlignment(std::size_t request)
{
    for (std::size_t a : {std::size_t{32}, std::size_t{16}, std::size_t{8}, std::size_t{4}})
        if (request >= a)
            return a;
    return 2;
}

}  // namespace

void* SampleBuffer::Alloc(std::size_t bytes, std::size_t alignment)
{
    // Freeing comes before any test, so a failed call leaves an empty buffer with null data and
    // size zero, not the old block.
    Free();
    const std::size_t align = supportedAlignment(alignment);
    // Without this test a huge size would wrap in the sum below and get a tiny block.
    if (bytes > std::numeric_limits<std::size_t>::max() - 2 * align)
        return nullptr;
    // The slack leaves room to move the start up by as much as align - 1 bytes and still hold the
    // requested size.
    raw_ = std::calloc(bytes + 2 * align, 1);
    if (!raw_)
        return nullptr;
    const auto address = reinterpret_cast<std::uintptr_t>(raw_);
    // Rounds up to a multiple of align: with 32, address 0x1010 becomes 0x1020, and an aligned
    // address stays.
    aligned_ = reinterpret_cast<void*>((address + align - 1) / align * align);
    size_ = bytes;
    alignment_ = align;
    return aligned_;
}

void* SampleBuffer::AllocElements(std::size_t count, std::size_t elementBytes, std::size_t alignment)
{
    // Tests by division, because the product itself could wrap. The old block is freed here too,
    // so both ways of failing leave the same empty buffer.
    if (count > std::numeric_limits<std::size_t>::max() / elementBytes) {
        Free();
        return nullptr;
    }
    return Alloc(count * elementBytes, alignment);
}

float* SampleBuffer::AllocFloat(std::size_t count, std::size_t alignment)
{
    return static_cast<float*>(AllocElements(count, sizeof(float), alignment));
}

std::int16_t* SampleBuffer::AllocInt16(std::size_t count, std::size_t alignment)
{
    return static_cast<std::int16_t*>(AllocElements(count, sizeof(std::int16_t), alignment));
}

std::int32_t* SampleBuffer::AllocInt32(std::size_t count, std::size_t alignment)
{
    return static_cast<std::int32_t*>(AllocElements(count, sizeof(std::int32_t), alignment));
}

double* SampleBuffer::AllocDouble(std::size_t count, std::size_t alignment)
{
    return static_cast<double*>(AllocElements(count, sizeof(double), alignment));
}

void SampleBuffer::Clear()
{
    if (aligned_)
        std::memset(aligned_, 0, size_);
}

void SampleBuffer::Free()
{
    // Only raw_ came from calloc, so aligned_ must not be passed to free. A null raw_ is harmless,
    // which lets Alloc and the destructor call this on an empty buffer.
    std::free(raw_);
    raw_ = nullptr;
    aligned_ = nullptr;
    size_ = 0;
    alignment_ = 0;
}

void CopyBlockFpu(void* dst, const void* src, std::size_t bytes)
{
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    const std::size_t odd = bytes % 8;
    if (odd)
        std::memcpy(d, s, odd);
    // For 19 bytes, the first 3 are already copied and the words start at 11 and 3. What remains
    // is a multiple of 8, so the unsigned counter stops exactly at odd and cannot wrap.
    for (std::size_t at = bytes; at > odd; at -= 8) {
        std::uint64_t word;
        std::memcpy(&word, s + at - 8, 8);
        std::memcpy(d + at - 8, &word, 8);
    }
}

void CopyBlock(void* dst, const void* src, std::size_t bytes)
{
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    const std::size_t odd = bytes % 8;
    if (odd)
        std::memcpy(d, s, odd);
    // These intrinsics move the low 8 bytes of a register and need no 16-byte alignment.
    for (std::size_t at = bytes; at > odd; at -= 8)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + at - 8),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + at - 8)));
}

void ZeroBlock(void* dst, std::size_t bytes) { FillBlockFpu(dst, bytes, 0); }

void FillBlock80Fpu(void* dst, std::size_t bytes) { FillBlockFpu(dst, bytes, 0x80); }

void FillBlockFpu(void* dst, std::size_t bytes, std::uint8_t value)
{
    auto* d = static_cast<unsigned char*>(dst);
    const std::size_t odd = bytes % 8;
    if (odd)
        std::memset(d, value, odd);
    // The product repeats the byte in all eight places: 0x80 gives 0x8080808080808080.
    const std::uint64_t word = 0x0101010101010101ull * value;
    for (std::size_t at = bytes; at > odd; at -= 8)
        std::memcpy(d + at - 8, &word, 8);
}

void FillBlock(void* dst, std::size_t bytes, std::uint8_t value)
{
    auto* d = static_cast<unsigned char*>(dst);
    const std::size_t odd = bytes % 8;
    if (odd)
        std::memset(d, value, odd);
    const __m128i word = _mm_set1_epi8(static_cast<char>(value));
    for (std::size_t at = bytes; at > odd; at -= 8)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + at - 8), word);
}

}  // namespace ambio
