// The scan of a recursive filter's state: the largest magnitude and whether
// a NaN is among the values, four lanes at a time.
#include "filterstate.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace ambio {

void FilterStateScan::Add(const float* values, std::size_t n)
{
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 largest[2] = {_mm_setzero_ps(), _mm_setzero_ps()};
    __m128 unordered = _mm_setzero_ps();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 2; ++k) {
            const __m128 v = _mm_loadu_ps(values + i + 4 * k);
            largest[k] = _mm_max_ps(largest[k], _mm_and_ps(v, magnitude));
            unordered = _mm_or_ps(unordered, _mm_cmpunord_ps(v, v));
        }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, _mm_max_ps(largest[0], largest[1]));
    for (float lane : lanes)
        largest_ = std::max(largest_, lane);
    unordered_ = unordered_ || _mm_movemask_ps(unordered) != 0;
    for (; i < n; ++i) {
        if (std::isnan(values[i]))
            unordered_ = true;
        else
            largest_ = std::max(largest_, std::abs(values[i]));
    }
}

}  // namespace ambio
