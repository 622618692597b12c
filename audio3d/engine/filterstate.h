// What the state of a recursive filter holds after a block. A NaN or an
// infinity that got in (from a client's float samples, or a sum that
// overflowed) would circle in its loops for ever, and a state decayed far
// below any sample can circle at the edge of the subnormals: either way the
// filter keeps nothing and starts again from silence.
#pragma once

#include <cstddef>

namespace ambio {

class FilterStateScan {
public:
    // Far below the smallest sample either path can write.
    static constexpr float kQuiet = 1e-20f;

    void Add(const float* values, std::size_t n);
    void Add(float value) { Add(&value, 1); }

    // Not finite, or quieter than kQuiet: not worth keeping.
    bool Spent() const { return unordered_ || !(largest_ >= kQuiet && largest_ <= kLargest); }
    // Every value exactly zero.
    bool Silent() const { return !unordered_ && largest_ == 0.0f; }

private:
    static constexpr float kLargest = 3.40282347e38f;
    float largest_ = 0.0f;  // the largest magnitude among the ordered values
    bool unordered_ = false;  // a NaN among them
};

}  // namespace ambio
