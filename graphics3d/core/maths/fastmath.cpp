// Table square roots (good to about 11 bits, used by every normalisation),
// the 16.16 fixed-point square root, saturating 16.16 products and quotients,
// the back-face winding test and sines and cosines of degrees.
#include "fastmath.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "base/errorstate.h"
#include "base/globals.h"
#include "qddevice.h"

// Square roots come from tables filled once at set-up: one block of two halves for floats, and a
// separate one for _qdlsqrt, which scales its argument into the table's range and shifts the
// result back. Without its table _qdlsqrt computes the root directly. The 16.16 product and
// quotient test whether the result fits in 32 bits and clamp it if not. The wide winding test
// compares two products exactly, by sign first and by 128-bit magnitude when the signs agree.
std::uint32_t* qdsqrt::floatTables = nullptr;

namespace {

using qdsqrt::floatTables;
using qdsqrt::kTableStep;

// The fixed-point table has a block of its own.
std::uint32_t* fixedTable = nullptr;

constexpr std::uint32_t kOneBits = 0x3F800000;  // 1.0f
constexpr std::uint32_t kTwoBits = 0x40000000;  // 2.0f
// Each bias is half the bit pattern its table starts from, so an entry plus half the exponent bits
// gives the root. For 4.0f, 0x40800000 halves to 0x20400000; adding the first odd entry,
// 0x1FC00000, gives 0x40000000, which is 2.0f.
constexpr std::uint32_t kOddBias = 0x1FC00000;
constexpr std::uint32_t kEvenBias = 0x20000000;

std::uint32_t bitsOf(float f) { return std::bit_cast<std::uint32_t>(f); }
float floatOf(std::uint32_t bits) { return std::bit_cast<float>(bits); }

std::uint32_t* evenTable() { return floatTables; }
std::uint32_t* oddTable() { return floatTables + kQdSqrtTableEntries; }

void fillFloatTables()
{
    for (std::uint32_t i = 0; i < kQdSqrtTableEntries; ++i) {
        oddTable()[i] = bitsOf(std::sqrt(floatOf(kOneBits + i * kTableStep))) - kOddBias;
        evenTable()[i] = bitsOf(std::sqrt(floatOf(kTwoBits + i * kTableStep))) - kEvenBias;
    }
}

// Entry i: sqrt(1 + i / 1024) with 23 fraction bits; the last entry is sqrt(4).
void fillFixedTable()
{
    for (int i = 0; i < kQdFixedSqrtTableEntries; ++i)
        fixedTable[i] = static_cast<std::uint32_t>(std::sqrt(1.0f + static_cast<float>(i) / 1024.0f) * 8388608.0f);
}

}  // namespace

bool _qdInitSqrtTables()
{
    floatTables = static_cast<std::uint32_t*>(_qdAllocate(2 * kQdSqrtTableEntries * sizeof(std::uint32_t)));
    fixedTable = static_cast<std::uint32_t*>(_qdAllocate(kQdFixedSqrtTableEntries * sizeof(std::uint32_t)));
    // Either allocation may have failed alone; the release checks each pointer, so it can clean up
    // a half-finished set-up.
    if (!floatTables || !fixedTable) {
        _qdReleaseSqrtTables();
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), false;
    }
    fillFloatTables();
    fillFixedTable();
    return true;
}

void _qdReleaseSqrtTables()
{
    if (floatTables)
        _qdFree(floatTables);
    if (fixedTable)
        _qdFree(fixedTable);
    // A null fixedTable is also what sends _qdlsqrt to its direct computation.
    floatTables = fixedTable = nullptr;
}

// The angle is turned into radians in single precision, so a cosine of 90 degrees comes out tiny
// rather than exactly 0.
float _qdDegreeSin(float degrees) { return static_cast<float>(std::sin(degrees * 0.017453292f)); }
float _qdDegreeCos(float degrees) { return static_cast<float>(std::cos(degrees * 0.017453292f)); }

namespace {

// Even shift that brings a's leading bit to bit 30 or 31.
int evenShift(std::uint32_t a)
{
    // The argument must not be 0. The shift has to be even so that its half can be undone after
    // the root: 0x10000 gives 14, moving the leading bit to bit 30.
    int shift = 30;
    std::uint32_t c = a;
    if (a >> 16) {
        c = a >> 16;
        shift = 14;
    }
    if (c >> 8) {
        c >>= 8;
        shift -= 8;
    }
    if (c >> 4) {
        c >>= 4;
        shift -= 4;
    }
    if (c >= 4)
        shift -= 2;
    return shift;
}

int sign(std::int64_t v) { return (v > 0) - (v < 0); }

// |a| * |b| > |c| * |d| for magnitudes below 2^63, exactly.
bool productGreater(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d)
{
    auto wide = [](std::uint64_t x, std::uint64_t y, std::uint64_t& high) {
        const std::uint64_t xl = x & 0xFFFFFFFF, xh = x >> 32, yl = y & 0xFFFFFFFF, yh = y >> 32;
        const std::uint64_t ll = xl * yl, lh = xl * yh, hl = xh * yl, hh = xh * yh;
        // Three 32-bit parts cannot overflow 64 bits, and their upper half is the carry into the
        // high word.
        const std::uint64_t middle = (ll >> 32) + (lh & 0xFFFFFFFF) + (hl & 0xFFFFFFFF);
        high = hh + (lh >> 32) + (hl >> 32) + (middle >> 32);
        return (middle << 32) | (ll & 0xFFFFFFFF);
    };
    std::uint64_t high1, high2;
    const std::uint64_t low1 = wide(a, b, high1), low2 = wide(c, d, high2);
    return high1 != high2 ? high1 > high2 : low1 > low2;
}

// Negating as unsigned keeps the most negative value defined, giving 2^63.
std::uint64_t magnitude(std::int64_t v) { return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v); }

}  // namespace

extern "C" {

float QDAPI _qdFastSqrt(const float* value) { return _qdFastSqrtf(*value); }

int32_t QDAPI _qdlsqrt(uint32_t a)
{
    if (a == 0)
        return 0;
    if (!fixedTable)
        return static_cast<int32_t>(std::sqrt(static_cast<double>(a) * 65536.0));
    const int shift = evenShift(a);
    // The scaled value shifted down lies in 4096 .. 16383. Subtracting 4094 instead of 4096 rounds
    // to the nearest entry, and the top value reaches entry 3072, the sqrt(4) one. For 1.0 (65536)
    // the index is 0, and 8388608 shifted down by 7 is 65536 again.
    const std::uint32_t index = (((a << shift) >> 18) - 4094) >> 2;
    const int half = shift / 2;
    // With half at 0 there is nothing to round, and 1u << -1 would be undefined.
    const std::uint32_t rounding = half > 0 ? 1u << (half - 1) : 0;
    return static_cast<int32_t>((fixedTable[index] + rounding) >> half);
}

int32_t QDAPI _qdFixMul(int32_t a, int32_t b)
{
    const std::int64_t p = static_cast<std::int64_t>(a) * b;
    const std::int64_t high = p >> 32;
    // The result fits exactly when the upper word fits in 16 signed bits. 200.0 * 200.0 leaves
    // 40000 there and saturates. The shift rounds down, so a tiny negative product gives -1, not
    // 0.
    if (high >= -32768 && high <= 32767)
        return static_cast<int32_t>(p >> 16);
    return p > 0 ? INT32_MAX : INT32_MIN;
}

// Magnitudes are unsigned so that the most negative value compares correctly.
int32_t QDAPI _qdFixDiv(int32_t a, int32_t b)
{
    // Division by zero hands back the dividend unchanged rather than a saturated value.
    if (a == 0 || b == 0)
        return a;
    const std::uint32_t ua = a < 0 ? 0u - static_cast<std::uint32_t>(a) : static_cast<std::uint32_t>(a);
    const std::uint32_t ub = b < 0 ? 0u - static_cast<std::uint32_t>(b) : static_cast<std::uint32_t>(b);
    // This holds exactly when the quotient's magnitude reaches 2^31. For a = 65536, b = 2
    // saturates, while b = 3 gives 1431655765.
    if ((ua >> 15) >= ub)
        return (a < 0) == (b < 0) ? INT32_MAX : INT32_MIN;
    return static_cast<int32_t>(static_cast<std::int64_t>(a) * 65536 / b);
}

int QDAPI _qdScreenWinding(const QdPolygonRecord* polygon) { return _qdFrontFacing(polygon); }

}  // extern "C"

int _qdWideScreenWinding(std::int64_t e1x, std::int64_t e1y, std::int64_t e2x, std::int64_t e2y)
{
    // Differing signs settle the order without multiplying, and two zero products count as not
    // greater.
    const int signA = sign(e1x) * sign(e2y), signB = sign(e1y) * sign(e2x);
    if (signA != signB)
        return signA > signB;
    if (signA == 0)
        return 0;
    // Same signs: compare the magnitudes of e1.x * e2.y and e1.y * e2.x.
    if (signA > 0)
        return productGreater(magnitude(e1x), magnitude(e2y), magnitude(e1y), magnitude(e2x));
    // Both products are negative, so the greater one has the smaller magnitude and the operands
    // change places: -5 > -6 because 6 > 5.
    return productGreater(magnitude(e1y), magnitude(e2x), magnitude(e1x), magnitude(e2y));
}
