// Conversions between integer samples (8, 16 or 32 bits, signed or unsigned)
// and floats, with the four rounding modes, saturation and range reports.
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "checks.h"
#include "vectorform.h"

namespace {

constexpr VdxIdentity kIntToFloat{"vdxsbIntToFloat", vdxmodule::cvrts};
constexpr VdxIdentity kFloatToInt{"vdxsbFloatToInt", vdxmodule::cvrts};

constexpr int kRoundingBits = VDX_Round | VDX_Trunc | VDX_Floor | VDX_Ceil;

bool validWordSize(int wordSize) { return wordSize == 8 || wordSize == 16 || wordSize == 32; }

// Calls `f` with a null pointer of the integer type that the word size and
// sign name.
template <typename F>
void withIntegerType(int wordSize, bool isUnsigned, F&& f)
{
    switch (wordSize) {
    case 8:
        return isUnsigned ? f(static_cast<uint8_t*>(nullptr)) : f(static_cast<int8_t*>(nullptr));
    case 16:
        return isUnsigned ? f(static_cast<uint16_t*>(nullptr)) : f(static_cast<int16_t*>(nullptr));
    default:
        return isUnsigned ? f(static_cast<uint32_t*>(nullptr)) : f(static_cast<int32_t*>(nullptr));
    }
}

// Through 64 bits where needed, so unsigned 32-bit values above 2^31 stay positive.
template <typename T>
float intToFloat(T v)
{
    if constexpr (std::is_same_v<T, uint32_t>)
        return static_cast<float>(static_cast<int64_t>(v));
    else
        return static_cast<float>(v);
}

constexpr size_t kConvertBlock = 16;

// Separate buffers: a plain loop the compiler vectorises, once for each
// vector form; the conversions are exact or rounded alike in both.
template <typename T>
void intsToFloatsApart(const T* __restrict src, float* __restrict dst, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        dst[i] = intToFloat(src[i]);
}

template <typename T>
__attribute__((target("avx2"))) void intsToFloatsApartWide(const T* __restrict src,
                                                           float* __restrict dst, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        dst[i] = intToFloat(src[i]);
}

// Overlapping buffers (in place above all): each block of sources is read
// before any of its floats is written. Blocks run from the end, so a wider
// float lands only on sources already read whenever the destination starts
// at or after the source; same-width elements below their source run from
// the start, as a move would.
template <typename T>
void intsToFloatsOverlapping(const T* src, float* dst, size_t n)
{
    auto block = [&](size_t at) {
        float converted[kConvertBlock];
        for (size_t j = 0; j < kConvertBlock; ++j)
            converted[j] = intToFloat(src[at + j]);
        std::memcpy(dst + at, converted, sizeof converted);
    };
    if (sizeof(T) == sizeof(float) && reinterpret_cast<uintptr_t>(dst) < reinterpret_cast<uintptr_t>(src)) {
        size_t i = 0;
        for (; i + kConvertBlock <= n; i += kConvertBlock)
            block(i);
        for (; i < n; ++i)
            dst[i] = intToFloat(src[i]);
        return;
    }
    size_t i = n;
    for (; i >= kConvertBlock; i -= kConvertBlock)
        block(i - kConvertBlock);
    while (i-- > 0)
        dst[i] = intToFloat(src[i]);
}

template <typename T>
void intsToFloats(const T* src, float* dst, size_t n)
{
    const auto s = reinterpret_cast<uintptr_t>(src), d = reinterpret_cast<uintptr_t>(dst);
    if (d + n * sizeof(float) > s && s + n * sizeof(T) > d)
        intsToFloatsOverlapping(src, dst, n);
    else if (vdxWideVectors(false))
        intsToFloatsApartWide(src, dst, n);
    else
        intsToFloatsApart(src, dst, n);
}

enum class Rounding { Nearest, Trunc, Floor, Ceil };

// Rounding without library calls, so that the loops vectorise: adding and
// taking away 1.5 * 2^mantissa rounds to nearest, ties to even; beyond half
// that magnitude every value is already an integer. The trick needs sums
// rounded to F, which an extended-precision unit does not do.
template <typename F>
F roundNearest(F x)
{
#if FLT_EVAL_METHOD == 0
    constexpr int digits = std::numeric_limits<F>::digits - 1;
    constexpr F magic = F(1.5) * F(1ULL << digits);
    constexpr F exact = F(1ULL << (digits - 1));
    // Both sides computed, then selected: the loops stay free of branches.
    const F rounded = (x + magic) - magic;
    return std::fabs(x) < exact ? rounded : x;
#else
    return std::nearbyint(x);
#endif
}

template <Rounding R, typename F>
F roundBy(F x)
{
    if constexpr (R == Rounding::Nearest) {
        return roundNearest(x);
    } else if constexpr (R == Rounding::Floor) {
        const F r = roundNearest(x);
        return r - static_cast<F>(r > x);
    } else if constexpr (R == Rounding::Ceil) {
        const F r = roundNearest(x);
        return r + static_cast<F>(r < x);
    } else {
        const F a = std::fabs(x);
        const F r = roundNearest(a);
        return std::copysign(r - static_cast<F>(r > a), x);
    }
}

// Converts one block of floats to T. An in-range value is one whose rounded
// value lies within T, which widens the accepted interval by the rounding
// mode and keeps every stored result inside the type.
template <typename T, Rounding R>
class FloatsToInts {
public:
    // Floats of 8 and 16-bit targets round exactly in float; 32-bit needs double.
    using F = std::conditional_t<(sizeof(T) < 4), float, double>;
    static constexpr F lo = static_cast<F>(std::numeric_limits<T>::min());
    static constexpr F hi = static_cast<F>(std::numeric_limits<T>::max());
    static constexpr size_t kBlock = 64;

    FloatsToInts(int flags, const VdxChecks& checks) : flags_(flags), checks_(checks) {}

    void run(const float* src, T* dst, size_t n) const
    {
        size_t i = 0;
        for (; i + kBlock <= n; i += kBlock)
            block(src + i, dst + i);
        for (; i < n; ++i)
            one(src[i], dst[i]);
    }

private:
    void block(const float* src, T* dst) const
    {
        if (flags_ & VDX_ReportRange)
            reportingBlock(src, dst);
        else if (flags_ & VDX_Saturate)
            saturatingBlock(src, dst);
        else
            keepingBlock(src, dst);
    }

    // Branch-free loops over a fixed count, so that they vectorise.
    static void saturatingBlock(const float* src, T* dst)
    {
        for (size_t j = 0; j < kBlock; ++j) {
            const F r = roundBy<R>(static_cast<F>(src[j]));
            const F clamped = r < lo ? lo : r > hi ? hi : r;
            const F nanLimit = (std::bit_cast<uint32_t>(src[j]) >> 31) ? lo : hi;
            dst[j] = static_cast<T>(r == r ? clamped : nanLimit);
        }
    }

    static void keepingBlock(const float* src, T* dst)
    {
        for (size_t j = 0; j < kBlock; ++j) {
            const F r = roundBy<R>(static_cast<F>(src[j]));
            const bool in = r >= lo && r <= hi;
            const T value = static_cast<T>(in ? r : F(0));
            dst[j] = in ? value : dst[j];
        }
    }

    void reportingBlock(const float* src, T* dst) const
    {
        F rounded[kBlock];
        int outside = 0;
        for (size_t j = 0; j < kBlock; ++j) {
            rounded[j] = roundBy<R>(static_cast<F>(src[j]));
            outside |= !(rounded[j] >= lo && rounded[j] <= hi);
        }
        if (outside) {
            for (size_t j = 0; j < kBlock; ++j)
                one(src[j], dst[j]);
            return;
        }
        for (size_t j = 0; j < kBlock; ++j)
            dst[j] = static_cast<T>(rounded[j]);
    }

    void one(float x, T& out) const
    {
        const F r = roundBy<R>(static_cast<F>(x));
        if (r >= lo && r <= hi) {
            out = static_cast<T>(r);
            return;
        }
        // Out of range, NaN included: a NaN takes the side of its sign.
        const bool above = std::isnan(r) ? !std::signbit(x) : r > hi;
        if (flags_ & VDX_Saturate)
            out = above ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
        if (flags_ & VDX_ReportRange)
            checks_.reject(true, !above && std::is_unsigned_v<T>
                                     ? "A negative float cannot be converted to unsigned"
                                     : "A float exceeds an integer");
    }

    int flags_;
    const VdxChecks& checks_;
};

template <typename T>
void floatsToInts(const float* src, T* dst, size_t n, int flags, const VdxChecks& checks)
{
    switch (flags & kRoundingBits) {
    case VDX_Round:
        return FloatsToInts<T, Rounding::Nearest>(flags, checks).run(src, dst, n);
    case VDX_Trunc:
        return FloatsToInts<T, Rounding::Trunc>(flags, checks).run(src, dst, n);
    case VDX_Floor:
        return FloatsToInts<T, Rounding::Floor>(flags, checks).run(src, dst, n);
    default:
        return FloatsToInts<T, Rounding::Ceil>(flags, checks).run(src, dst, n);
    }
}

bool exactlyOneRoundingBit(int flags)
{
    const int bits = flags & kRoundingBits;
    return bits != 0 && (bits & (bits - 1)) == 0;
}

}  // namespace

extern "C" {

void vdxsbIntToFloat(const void* src, float* dst, int len, int wordSize, int flags)
{
    vdxStatusSet(VDX_StatusOk);
    VdxChecks checks(kIntToFloat);
    checks.reject(len <= 0, "len<=0");
    checks.reject(!src, "src==0");
    checks.reject(!dst, "dst==0");
    checks.reject(!validWordSize(wordSize), "Invalid size of an integer");
    checks.reject(flags != 0 && flags != VDX_Unsigned, "Invalid conversion flag");
    if (!VdxChecks::proceed())
        return;
    withIntegerType(wordSize, flags == VDX_Unsigned, [&](auto* type) {
        using T = std::remove_pointer_t<decltype(type)>;
        intsToFloats(static_cast<const T*>(src), dst, static_cast<size_t>(len));
    });
}

void vdxsbFloatToInt(const float* src, void* dst, int len, int wordSize, int flags)
{
    vdxStatusSet(VDX_StatusOk);
    VdxChecks checks(kFloatToInt);
    checks.reject(len <= 0, "len<=0");
    checks.reject(!src, "src==0");
    checks.reject(!dst, "dst==0");
    checks.reject(!validWordSize(wordSize), "Invalid size of an integer");
    checks.reject(!exactlyOneRoundingBit(flags), "Invalid conversion flag");
    if (!VdxChecks::proceed())
        return;
    withIntegerType(wordSize, (flags & VDX_Unsigned) != 0, [&](auto* type) {
        using T = std::remove_pointer_t<decltype(type)>;
        floatsToInts(src, static_cast<T*>(dst), static_cast<size_t>(len), flags, checks);
    });
}

}  // extern "C"
