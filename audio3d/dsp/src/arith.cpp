// Element-wise vector arithmetic on real and complex vectors, the complex dot
// product, polar to complex, conjugate extension, and the scalar helpers.
#include <cmath>
#include <cstring>

#include "checks.h"
#include "vdxinternal.h"

namespace {

// Reports show these names and modules. VdxChecks keeps only a reference to its identity, which
// constants at namespace scope always outlive.
constexpr VdxIdentity kZero{"vdxsbZero", vdxmodule::arith};
constexpr VdxIdentity kCopy{"vdxsbCopy", vdxmodule::arith};
constexpr VdxIdentity kCCopy{"vdxcbCopy", vdxmodule::arith};
constexpr VdxIdentity kMpy1{"vdxsbMpy1", vdxmodule::arith};
constexpr VdxIdentity kAdd2{"vdxsbAdd2", vdxmodule::arith};
constexpr VdxIdentity kAdd3{"vdxsbAdd3", vdxmodule::arith};
constexpr VdxIdentity kCAdd3{"vdxcbAdd3", vdxmodule::arith};
constexpr VdxIdentity kCMpy3{"vdxcbMpy3", vdxmodule::arith};
constexpr VdxIdentity kConjExtend{"vdxcbConjExtend2", vdxmodule::arith};
constexpr VdxIdentity kPolar{"vdxcbPolarToCart", vdxmodule::cvrts};
constexpr VdxIdentity kDot{"vdxcDotProd", vdxmodule::dotp};

}  // namespace

// Checks nothing itself: the caller vouches for the pointer, and a zero count leaves the data
// alone.
void vdxScale(float* data, size_t n, float factor)
{
    for (size_t i = 0; i < n; ++i)
        data[i] *= factor;
}

extern "C" {

void vdxsbZero(float* dst, int n)
{
    // The check also fails on a negative status left by an earlier call, so after one error this
    // and the other checked vector operations do nothing until the status is cleared. A length of
    // zero counts as an error too.
    if (vdxCheckVector(kZero, n, "n<=0", {{dst, "dst==0"}}))
        std::memset(dst, 0, sizeof(float) * static_cast<size_t>(n));
}

void vdxsbCopy(const float* src, float* dst, int n)
{
    // memmove rather than memcpy, so the two ranges may overlap at any offset.
    if (vdxCheckVector(kCopy, n, "n<=0", {{src, "src==0"}, {dst, "dst==0"}}))
        std::memmove(dst, src, sizeof(float) * static_cast<size_t>(n));
}

void vdxcbCopy(const VdxComplex* src, VdxComplex* dst, int n)
{
    if (vdxCheckVector(kCCopy, n, "n<=0", {{src, "src==0"}, {dst, "dst==0"}}))
        std::memmove(dst, src, sizeof(VdxComplex) * static_cast<size_t>(n));
}

void vdxsbMpy1(float val, float* dst, int n)
{
    if (vdxCheckVector(kMpy1, n, "n<=0", {{dst, "dst==0"}}))
        vdxScale(dst, static_cast<size_t>(n), val);
}

void vdxsbAdd2(const float* src, float* dst, int n)
{
    if (!vdxCheckVector(kAdd2, n, "n<=0", {{src, "src==0"}, {dst, "dst==0"}}))
        return;
    // Runs upwards, one element at a time. With dst equal to src each value doubles; a dst that
    // starts inside src at a later element would read sums already written.
    for (int i = 0; i < n; ++i)
        dst[i] += src[i];
}

void vdxsbAdd3(const float* srcA, const float* srcB, float* dst, int n)
{
    if (!vdxCheckVector(kAdd3, n, "n<=0", {{srcA, "srcA==0"}, {srcB, "srcB==0"}, {dst, "dst==0"}}))
        return;
    for (int i = 0; i < n; ++i)
        dst[i] = srcA[i] + srcB[i];
}

void vdxcbAdd3(const VdxComplex* srcA, const VdxComplex* srcB, VdxComplex* dst, int n)
{
    if (!vdxCheckVector(kCAdd3, n, "n<=0", {{srcA, "srcA==0"}, {srcB, "srcB==0"}, {dst, "dst==0"}}))
        return;
    for (int i = 0; i < n; ++i)
        dst[i] = {srcA[i].re + srcB[i].re, srcA[i].im + srcB[i].im};
}

void vdxcbMpy3(const VdxComplex* srcA, const VdxComplex* srcB, VdxComplex* dst, int n)
{
    if (!vdxCheckVector(kCMpy3, n, "n<=0", {{srcA, "srcA==0"}, {srcB, "srcB==0"}, {dst, "dst==0"}}))
        return;
    // Wider than float inside, rounded once on the store.
    for (int i = 0; i < n; ++i) {
        // Both operands are read before the store, so dst may be srcA or srcB. For example, (1, 2)
        // times (3, 4) gives 3 - 8 = -5 and 6 + 4 = 10.
        const double ar = srcA[i].re, ai = srcA[i].im, br = srcB[i].re, bi = srcB[i].im;
        dst[i] = {static_cast<float>(ar * br - ai * bi), static_cast<float>(ai * br + ar * bi)};
    }
}

// Unlike the vector operations this never asks VdxChecks::proceed, so an earlier error does not
// stop it. A null pointer ends the checks before the length is looked at, and n = 0 is valid and
// yields zero.
VdxComplex vdxcDotProd(const VdxComplex* a, const VdxComplex* b, int n)
{
    VdxChecks checks(kDot);
    if (checks.reject(!a || !b, "Null buffer pointer") || checks.reject(n < 0, "Invalid value"))
        return vdxcSet(0.0f, 0.0f);
    // Sums are kept in double and rounded to float once at the end, so long vectors do not gather
    // float rounding at each step.
    double re = 0.0, im = 0.0;
    for (int i = 0; i < n; ++i) {
        const double ar = a[i].re, ai = a[i].im, br = b[i].re, bi = b[i].im;
        re += ar * br - ai * bi;
        im += ai * br + ar * bi;
    }
    return vdxcSet(static_cast<float>(re), static_cast<float>(im));
}

void vdxcbPolarToCart(const float* mag, const float* phase, VdxComplex* dst, int len)
{
    if (!vdxCheckVector(kPolar, len, "len<=0",
                        {{mag, "mag==0"}, {phase, "phase==0"}, {dst, "dst==0"}}))
        return;
    // From the end: in place over either source, each complex value lands
    // only on floats already read.
    for (int i = len; i-- > 0;) {
        // Phase is in radians. Both values are taken before the store because at i = 0 the result
        // covers the very floats being read. With len 2 in place, i = 1 writes floats 2 and 3,
        // then i = 0 writes 0 and 1.
        const double m = mag[i], p = phase[i];
        dst[i] = {static_cast<float>(m * std::cos(p)), static_cast<float>(m * std::sin(p))};
    }
}

// dst needs room for 2n values. With n = 2, (1, 2), (3, 4) becomes (1, 2), (3, 4), (3, -4), (1,
// -2): the last source value is mirrored too, not shared.
void vdxcbConjExtend2(const VdxComplex* src, VdxComplex* dst, int n)
{
    if (!vdxCheckVector(kConjExtend, n, "n<=0", {{src, "src==0"}, {dst, "dst==0"}}))
        return;
    if (dst != src)
        std::memmove(dst, src, sizeof(VdxComplex) * static_cast<size_t>(n));
    // Reads stay below n, so an in-place call does not see its own writes.
    const size_t count = static_cast<size_t>(n);
    for (size_t k = 0; k < count; ++k)
        dst[count + k] = {src[count - 1 - k].re, -src[count - 1 - k].im};
}

VdxComplex vdxcSet(float re, float im) { return {re, im}; }

VdxComplex vdxcAdd(VdxComplex a, VdxComplex b) { return {a.re + b.re, a.im + b.im}; }

VdxComplex vdxcSub(VdxComplex a, VdxComplex b) { return {a.re - b.re, a.im - b.im}; }

// Uses the double-precision formula of vdxcbMpy3, rounding each part to float at the end; like the
// other scalar helpers it neither reads nor sets the status.
VdxComplex vdxcMpy(VdxComplex a, VdxComplex b)
{
    const double ar = a.re, ai = a.im, br = b.re, bi = b.im;
    return {static_cast<float>(ar * br - ai * bi), static_cast<float>(ai * br + ar * bi)};
}

VdxComplex vdxcConj(VdxComplex a) { return {a.re, -a.im}; }

}  // extern "C"
