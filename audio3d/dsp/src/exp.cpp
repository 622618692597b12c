// The vector exponential: a rational approximation after reducing the
// argument by powers of two, with fixed cut-offs at the ends of float range.
#include <cmath>
#include <limits>

#include "checks.h"

namespace {

constexpr VdxIdentity kExp{"vdxsbExp1", vdxmodule::lnexp};

constexpr float kUnitBound = 9.99999993922529e-09f;   // e^x is 1.0 in float within it
constexpr float kUnderflow = -87.33650207519531f;     // about ln of the smallest normal float
constexpr float kOverflow = 88.7228012084961f;        // about ln of the largest float

constexpr double kLog2e = 1.4426950408889634;
constexpr double kLn2High = 0.6931471803691238;
constexpr double kLn2Low = 1.9082149292705877e-10;
constexpr double kP[] = {0.25, 0.006943600015117929, 1.6520330026827912e-05};
constexpr double kQ[] = {0.5, 0.05555386669690012, 0.0004958628849054413};

float expOf(float x)
{
    if (std::fabs(x) <= kUnitBound)
        return 1.0f;
    // NaNs order by their sign like the cut-offs: positive above, negative below.
    if (std::isnan(x))
        return std::signbit(x) ? 0.0f : std::numeric_limits<float>::infinity();
    if (x <= kUnderflow)
        return 0.0f;
    if (x >= kOverflow)
        return std::numeric_limits<float>::infinity();
    const double k = std::nearbyint(x * kLog2e);
    const double g = (x - k * kLn2High) - k * kLn2Low;
    const double z = g * g;
    const double p = g * (kP[0] + z * (kP[1] + z * kP[2]));
    const double q = kQ[0] + z * (kQ[1] + z * kQ[2]);
    return static_cast<float>(std::ldexp(0.5 + p / (q - p), static_cast<int>(k) + 1));
}

}  // namespace

extern "C" void vdxsbExp1(float* vec, int len)
{
    if (!vdxCheckVector(kExp, len, "len<=0", {{vec, "vec==0"}}))
        return;
    for (int i = 0; i < len; ++i)
        vec[i] = expOf(vec[i]);
}
