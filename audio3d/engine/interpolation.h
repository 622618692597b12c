// The 16-tap, 128-phase windowless sinc kernel that resamples every source to
// its rate group, and the 4.28 fixed-point walk both interpolators share.
#pragma once

#include <cstdint>

namespace ambio {

inline constexpr int kInterpolationTaps = 16;
inline constexpr int kInterpolationPhases = 128;
// Input samples kept between blocks for the interpolator's taps.
inline constexpr int kInterpolationHistory = 17;

using InterpolationKernelFloatTable = float[kInterpolationPhases][kInterpolationTaps];
using InterpolationKernelInt16Table = std::int16_t[kInterpolationPhases][kInterpolationTaps];

// Row r, tap k: sinc(k - 8 + (r + 1) / 128) for k < 8, sinc(k - 8 + r / 128) after.
const InterpolationKernelFloatTable& InterpolationKernelFloat();
// The float table scaled by 29995 and rounded.
const InterpolationKernelInt16Table& InterpolationKernelInt16();
// The same rows by phase: row p is row 127 - p above, so that a position's
// phase bits index it as they stand.
const InterpolationKernelInt16Table& InterpolationKernelInt16ByPhase();

// Position and step in 4.28 fixed point; the step moves by a fixed increment
// before every output, so it reaches the end step at the last one.
class InterpolationWalk {
public:
    InterpolationWalk(int n, float start, float end)
        : inc_(static_cast<std::int32_t>((end - start) / static_cast<float>(n) * kOne)),
          step_(static_cast<std::int32_t>(start * kOne))
    {
    }

    // Offset of the next output's first tap and its kernel row.
    void Next(int* offset, int* row)
    {
        step_ += inc_;
        frac_ += step_;
        offset_ += frac_ >> 28;
        frac_ &= kOne - 1;
        *offset = offset_;
        *row = kInterpolationPhases - 1 - (frac_ >> 21);
    }

private:
    static constexpr std::int32_t kOne = 1 << 28;
    std::int32_t inc_;
    std::int32_t step_;
    std::int32_t frac_ = 0;
    int offset_ = 0;
};

// The same walk in closed form: the step before output i is start + (i + 1)
// inc, so the position after it is (i + 1) start + inc (i + 1)(i + 2) / 2.
// Groups of outputs are read off one base position and step without waiting
// for each other: output i + j (j from 0) lies at base + (j + 1) step +
// inc (j + 1)(j + 2) / 2, with base and step those before output i.
class InterpolationPositions {
public:
    InterpolationPositions(int n, float start, float end)
        : inc_(static_cast<std::int32_t>((end - start) / static_cast<float>(n) * kOne)),
          start_(static_cast<std::int32_t>(start * kOne))
    {
    }

    // Position of output i in 28 fraction bits.
    std::int64_t PositionAt(int i) const
    {
        const std::int64_t t = i + 1;
        return t * start_ + inc_ * (t * (t + 1) / 2);
    }
    // Offset of output i's first tap and its kernel row, as InterpolationWalk gives them.
    void At(int i, int* offset, int* row) const { Split(PositionAt(i), offset, row); }

    // Positions of `count` outputs from output i on.
    template <int count>
    void Group(int i, std::int64_t* positions) const
    {
        const std::int64_t base = PositionAt(i - 1);
        const std::int64_t step = start_ + static_cast<std::int64_t>(i) * inc_;
        for (int j = 0; j < count; ++j)
            positions[j] = base + (j + 1) * step + inc_ * ((j + 1) * (j + 2) / 2);
    }

    std::int64_t inc() const { return inc_; }
    std::int64_t start() const { return start_; }

    // A position's first-tap offset, its phase (the top 7 of its 28 fraction
    // bits) and the kernel row of that phase.
    static std::int64_t OffsetOf(std::int64_t position) { return position >> 28; }
    static std::int64_t PhaseOf(std::int64_t position) { return (position >> 21) & (kInterpolationPhases - 1); }
    static void Split(std::int64_t position, int* offset, int* row)
    {
        *offset = static_cast<int>(OffsetOf(position));
        *row = kInterpolationPhases - 1 - static_cast<int>(PhaseOf(position));
    }

private:
    static constexpr std::int64_t kOne = 1 << 28;
    std::int64_t inc_;
    std::int64_t start_;
};

// The same positions one output after the other in two 64-bit sums (step,
// then position): each output waits for one add, and its offset and phase
// come straight off a general register. The 256-bit forms walk so.
class InterpolationSteps {
public:
    explicit InterpolationSteps(const InterpolationPositions& at) : inc_(at.inc()), step_(at.start()) {}

    std::int64_t Next()
    {
        step_ += inc_;
        position_ += step_;
        return position_;
    }

private:
    std::int64_t inc_;
    std::int64_t step_;
    std::int64_t position_ = 0;
};

// Whether every output of a run of n keeps its taps inside `available`
// samples without clamping (the positions only grow).
inline bool TapsStayInside(const InterpolationPositions& at, int n, int available)
{
    int first, last, row;
    at.At(0, &first, &row);
    at.At(n - 1, &last, &row);
    return first >= 0 && last <= available - kInterpolationTaps;
}

// Keeps all 16 taps inside the work buffer.
inline int ClampTapOffset(int offset, int available)
{
    const int last = available - kInterpolationTaps;
    return offset < 0 ? 0 : offset > last ? last : offset;
}

}  // namespace ambio
