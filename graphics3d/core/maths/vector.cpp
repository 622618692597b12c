// QdVector arithmetic and the fast normalisation behind every length and
// normal of the library.
#include <algorithm>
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
// squared length can then neither overflow nor underflow. Scaling up adds
// the exponent step to every non-zero component; scaling down subtracts it,
// and a component it would take below the normal range becomes +0. The
// components stay in registers and the scaling has no branch per component:
// gathered through memory, two 4-byte stores were reloaded as one 8-byte
// load, which waited for both.
float QDAPI _qdLengthNormaliseVector(QdVector* out, const QdVector* vector)
{
    const std::uint32_t b[3] = {bitsOf(vector->x), bitsOf(vector->y), bitsOf(vector->z)};
    const std::uint32_t m[3] = {b[0] & kMagnitudeBits, b[1] & kMagnitudeBits, b[2] & kMagnitudeBits};
    const std::uint32_t largest = std::max(m[0], std::max(m[1], m[2]));
    if (largest == 0) {
        *out = *vector;
        return 0.0f;
    }
    const std::uint32_t exponent = largest & kExponentBits;
    const bool scaleUp = largest < kQuarterBits;
    // Added to the bits (modulo 2^32): the step up, or minus the step down.
    const std::uint32_t step = kEighthBits - exponent;
    // Components at or under the threshold are not moved: zeros going up,
    // those that would leave the normal range going down (kept = +0).
    const std::uint32_t threshold = scaleUp ? 0 : exponent - kEighthBits;
    const std::uint32_t keptMask = scaleUp ? ~0u : 0u;
    const auto scaled = [&](int i) { return floatOf(m[i] > threshold ? b[i] + step : b[i] & keptMask); };
    const QdVector s{scaled(0), scaled(1), scaled(2)};
    const float length = _qdFastSqrtf(_qdDot(s, s));
    *out = _qdScaled(s, 1.0f / length);
    return floatOf(bitsOf(length) - step);
}

QdVector* QDAPI QdNormalize(QdVector* vector)
{
    _qdLengthNormaliseVector(vector, vector);
    return vector;
}

}  // extern "C"
