// QdVector arithmetic and the fast normalisation behind every length and
// normal of the library.
#include <bit>
#include <cstdint>

#include "fastmath.h"
#include "qdlib.h"
#include "vector.h"

namespace {

constexpr std::uint32_t kEighthBits = 0x3E000000;   // 0.125f
constexpr std::uint32_t kQuarterBits = 0x3E800000;  // 0.25f
constexpr std::uint32_t kExponentBits = 0x7F800000;
constexpr std::uint32_t kMagnitudeBits = 0x7FFFFFFF;

std::uint32_t bitsOf(float f) { return std::bit_cast<std::uint32_t>(f); }
float floatOf(std::uint32_t bits) { return std::bit_cast<float>(bits); }

}  // namespace

extern "C" {

QdVector* QDAPI QdScaleVector(const QdVector* v, float s, QdVector* out)
{
    *out = _qdScaled(*v, s);
    return out;
}

QdVector* QDAPI QdAddVector(const QdVector* a, const QdVector* b, QdVector* out)
{
    *out = _qdAdded(*a, *b);
    return out;
}

QdVector* QDAPI QdSubtractVector(const QdVector* a, const QdVector* b, QdVector* out)
{
    *out = _qdSubtracted(*a, *b);
    return out;
}

QdVector* QDAPI QdCrossProduct(const QdVector* a, const QdVector* b, QdVector* out)
{
    *out = _qdCross(*a, *b);
    return out;
}

float QDAPI QdDotProduct(const QdVector* a, const QdVector* b) { return _qdDot(*a, *b); }

QdVector* QDAPI _qdAddScaledVector(const QdVector* a, const QdVector* b, float s, QdVector* out)
{
    *out = QdVector{a->x + s * b->x, a->y + s * b->y, a->z + s * b->z};
    return out;
}

// The vector is first scaled by a power of two (exponent arithmetic on the
// bit patterns) so that its largest component lies in [0.125, 0.25): the
// squared length can then neither overflow nor underflow.
float QDAPI _qdLengthNormaliseVector(QdVector* out, const QdVector* vector)
{
    std::uint32_t bits[3] = {bitsOf(vector->x), bitsOf(vector->y), bitsOf(vector->z)};
    std::uint32_t largest = 0;
    for (std::uint32_t b : bits)
        if ((b & kMagnitudeBits) > largest)
            largest = b & kMagnitudeBits;
    if (largest == 0) {
        *out = *vector;
        return 0.0f;
    }
    const std::uint32_t exponent = largest & kExponentBits;
    const bool scaleUp = largest < kQuarterBits;
    const std::uint32_t delta = scaleUp ? kEighthBits - exponent : exponent - kEighthBits;
    for (std::uint32_t& b : bits) {
        if (scaleUp) {
            if (b & kMagnitudeBits)
                b += delta;
        } else {
            b = (b & kMagnitudeBits) > delta ? b - delta : 0;
        }
    }
    const QdVector scaled{floatOf(bits[0]), floatOf(bits[1]), floatOf(bits[2])};
    const float length = _qdFastSqrtf(QdDotProduct(&scaled, &scaled));
    QdScaleVector(&scaled, 1.0f / length, out);
    const std::uint32_t lengthBits = bitsOf(length);
    return floatOf(scaleUp ? lengthBits - delta : lengthBits + delta);
}

QdVector* QDAPI QdNormalize(QdVector* vector)
{
    _qdLengthNormaliseVector(vector, vector);
    return vector;
}

}  // extern "C"
