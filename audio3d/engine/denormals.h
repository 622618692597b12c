// Float arithmetic of the recursive filters with subnormal results flushed
// to zero. A loop decaying in silence otherwise settles on subnormal numbers,
// each operation on which costs many normal ones, for as long as it runs.
#pragma once

#include <xmmintrin.h>

namespace ambio {

// For the lifetime of the guard, on this thread; the caller's mode comes back after.
class FlushSubnormals {
public:
    FlushSubnormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushToZero); }
    ~FlushSubnormals() { _mm_setcsr(saved_); }
    FlushSubnormals(const FlushSubnormals&) = delete;
    FlushSubnormals& operator=(const FlushSubnormals&) = delete;

private:
    static constexpr unsigned kFlushToZero = 0x8000;
    unsigned saved_;
};

}  // namespace ambio
