// Speaker crosstalk filter of the output stage.
#include "crosstalk.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "denormals.h"
#include "int16kernels.h"

namespace ambio {

// At 44100 Hz the delay D is floor(11.025) = 11 samples, the short ring has 12 slots, the long one
// 23, a is 0.825 and b is 0.14875. The long ring is first written at slot 0, so y[n-1] and y[n-2]
// start in its last two slots, 2D and 2D - 1. Members initialise in declaration order, so delay_
// and a_ must stay declared ahead of the values derived from them.
CrosstalkFilter::CrosstalkFilter(int rate, int blockFrames, int planes, int /*channels*/,
                                 int /*peripheral*/, bool int16, HResult* result)
    : planes_(planes),
      blockFrames_(blockFrames),
      rate_(rate),
      // 0.25 ms, but at least one sample: below 4000 Hz a zero delay would
      // read outside its ring.
      delay_(rate > 0 ? std::max(1, static_cast<int>(std::floor(rate * 0.00025))) : 1),
      shortLength_(delay_ + 1),
      int16_(int16),
      // Below 7717.5 Hz this pole would turn negative, and the shaping loop
      // with it diverges: held at 0, where both loops stay stable.
      a_(rate > 0 ? std::max(0.0f, 1.0f - 7717.5005f / static_cast<float>(rate)) : 0.0f),
      b_((1.0f - a_) * 0.85f),
      c1_(-2.0f * a_),
      c2_(a_ * a_),
      c3_(b_ * b_),
      longLength_(2 * delay_ + 1),
      y1_(2 * delay_),
      y2_(2 * delay_ - 1)
{
    *result = kSOk;
    // Returns before anything is allocated and leaves the line pointers null, so callers have to
    // look at *result before using the object.
    if (blockFrames <= 0 || planes < 1 || rate <= 0) {
        *result = kEInvalidArg;
        return;
    }
    float* shortLines = shortLines_.AllocFloat(2 * static_cast<std::size_t>(shortLength_));
    float* longLines = longLines_.AllocFloat(2 * static_cast<std::size_t>(longLength_));
    if (!shortLines || !longLines ||
        (int16 && !conversion_.AllocFloat(static_cast<std::size_t>(planes) * blockFrames))) {
        *result = kEOutOfMemory;
        return;
    }
    for (int s = 0; s < 2; ++s) {
        // Each buffer holds the left ring and then the right: with D = 11 the right short ring
        // starts at float 12 and the right long one at 23.
        sides_[s].shortLine = shortLines + s * shortLength_;
        sides_[s].longLine = longLines + s * longLength_;
    }
}

// Computes y[n] = u[n] - 2a u[n-1] + a² u[n-2] + 2a y[n-1] - a² y[n-2] + b² y[n-2D-1]. The slot of
// y[n-2D-1] is also the one written next, so the sum must be taken before the store. The ring
// positions are left alone here; processFloat moves them once both sides are done.
float CrosstalkFilter::shape(Side& side, float u)
{
    const float* y = side.longLine;
    const float out = u + c1_ * side.history[x1_] + c2_ * side.history[x2_] - c1_ * y[y1_] -
                      c2_ * y[y2_] + c3_ * y[yFar_];
    side.history[x0_] = u;
    side.longLine[longWrite_] = out;
    return out;
}

void CrosstalkFilter::processFloat(float* left, float* right)
{
    Side& l = sides_[0];
    Side& r = sides_[1];
    for (int n = 0; n < blockFrames_; ++n) {
        // Both inputs are read before either output is stored, since the filter works in place.
        const float xl = 0.707f * left[n];
        const float xr = 0.707f * right[n];
        l.shortLine[shortWrite_] = xl;
        r.shortLine[shortWrite_] = xr;
        shortWrite_ = (shortWrite_ + 1) % shortLength_;
        // The read slot lies one past the slot just written, which in a ring of D + 1 is the
        // oldest sample, x[n-D]. The steady gain of this low-pass is b / (1 - a) = 0.85.
        l.lowPass = b_ * l.shortLine[shortRead_] + a_ * l.lowPass;
        r.lowPass = b_ * r.shortLine[shortRead_] + a_ * r.lowPass;
        shortRead_ = (shortRead_ + 1) % shortLength_;
        // Each side subtracts the other's low-pass, so both must be up to date before the first
        // output is formed.
        left[n] = shape(l, xl - r.lowPass);
        right[n] = shape(r, xr - l.lowPass);
        // The two sides share one set of positions, advanced once per frame and only after both
        // have been shaped.
        x0_ = (x0_ + 1) % 3;
        x1_ = (x1_ + 1) % 3;
        x2_ = (x2_ + 1) % 3;
        y1_ = (y1_ + 1) % longLength_;
        y2_ = (y2_ + 1) % longLength_;
        yFar_ = (yFar_ + 1) % longLength_;
        longWrite_ = (longWrite_ + 1) % longLength_;
    }
    if (scanState().Spent())
        reset();
}

// One verdict for both sides: they feed each other, so a NaN found in either clears both.
FilterStateScan CrosstalkFilter::scanState() const
{
    FilterStateScan scan;
    for (const Side& side : sides_) {
        scan.Add(side.shortLine, static_cast<std::size_t>(shortLength_));
        scan.Add(side.longLine, static_cast<std::size_t>(longLength_));
        scan.Add(side.history, 3);
        scan.Add(side.lowPass);
    }
    return scan;
}

bool CrosstalkFilter::AtRest() const { return scanState().Silent(); }

// The ring positions stay where they are; with every slot zero, any position is as good as
// another.
void CrosstalkFilter::reset()
{
    shortLines_.Clear();
    longLines_.Clear();
    for (Side& side : sides_) {
        side.history[0] = side.history[1] = side.history[2] = 0.0f;
        side.lowPass = 0.0f;
    }
}

HResult CrosstalkFilter::Process(void* input, void** out)
{
    *out = input;
    if (planes_ < 2)
        return kSOk;
    const FlushSubnormals flush;
    const auto frames = static_cast<std::size_t>(blockFrames_);
    if (!int16_) {
        auto* block = static_cast<float*>(input);
        processFloat(block, block + frames);
        return kSOk;
    }
    // All planes go through the float copy, though only the first two are filtered. The copy was
    // allocated for exactly planes times block frames, and a float holds every 16-bit value
    // exactly.
    auto* block = static_cast<std::int16_t*>(input);
    auto* floats = static_cast<float*>(conversion_.data());
    const std::size_t samples = frames * planes_;
    for (std::size_t i = 0; i < samples; ++i)
        floats[i] = block[i];
    processFloat(floats, floats + frames);
    for (std::size_t i = 0; i < samples; ++i)
        block[i] = TruncateToInt16(floats[i]);
    return kSOk;
}

}  // namespace ambio
