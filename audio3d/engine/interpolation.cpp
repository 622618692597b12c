// Interpolation kernel tables, built once on first use.
#include "interpolation.h"

#include <cmath>
#include <numbers>

namespace ambio {

namespace {

// Builds the sinc tables on the first request and hands out references to them afterwards. The
// integer rows are rounded from the float rows, and the by-phase table is a reversed copy of
// those, so the loops must keep this order.
double sinc(double x)
{
    // Avoids 0 / 0, which comes up at tap 8 of row 0 and at tap 7 of row 127, where -1 + 128 / 128
    // is 0.
    if (x == 0.0)
        return 1.0;
    return std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
}

// Rows start on 32-byte boundaries, so a row is one aligned 256-bit load.
struct KernelTables {
    alignas(64) InterpolationKernelFloatTable floats;
    alignas(64) InterpolationKernelInt16Table ints;
    alignas(64) InterpolationKernelInt16Table intsByPhase;

    KernelTables()
    {
        for (int r = 0; r < kInterpolationPhases; ++r)
            for (int k = 0; k < kInterpolationTaps; ++k) {
                const int phase = k < 8 ? r + 1 : r;
                const double x = k - 8 + phase / static_cast<double>(kInterpolationPhases);
                floats[r][k] = static_cast<float>(sinc(x));
                ints[r][k] = static_cast<std::int16_t>(std::lround(floats[r][k] * 29995.0));
            }
        for (int p = 0; p < kInterpolationPhases; ++p)
            for (int k = 0; k < kInterpolationTaps; ++k)
                intsByPhase[p][k] = ints[kInterpolationPhases - 1 - p][k];
    }
};

const KernelTables& tables()
{
    // Initialization of a local static runs once, even if several threads arrive together.
    static const KernelTables instance;
    return instance;
}

}  // namespace

const InterpolationKernelFloatTable& InterpolationKernelFloat() { return tables().floats; }

const InterpolationKernelInt16Table& InterpolationKernelInt16() { return tables().ints; }

const InterpolationKernelInt16Table& InterpolationKernelInt16ByPhase() { return tables().intsByPhase; }

}  // namespace ambio
