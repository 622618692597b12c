// The interpolators' walk eight outputs at a time in 256-bit lanes. Include
// it only below the target switch of a file built for AVX2.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "interpolation.h"

namespace ambio::avx2 {

// The group's positions are base + d_j in 64-bit lanes: d_j = (j + 1) step +
// inc (j + 1)(j + 2) / 2 grows by 8 (j + 1) inc from group to group, and the
// base by d_7; taps and rows are read off them in the lanes.
class PositionLanes {
public:
    explicit PositionLanes(const InterpolationPositions& at)
        : inc_(at.inc()), last_(8 * at.start() + 36 * at.inc())
    {
        for (int h = 0; h < 2; ++h) {
            alignas(32) std::int64_t first[4], step[4];
            for (int k = 0; k < 4; ++k) {
                const std::int64_t j = 4 * h + k;
                first[k] = (j + 1) * at.start() + inc_ * ((j + 1) * (j + 2) / 2);
                step[k] = 8 * (j + 1) * inc_;
            }
            d_[h] = _mm256_load_si256(reinterpret_cast<const __m256i*>(first));
            grow_[h] = _mm256_load_si256(reinterpret_cast<const __m256i*>(step));
        }
    }

    // The next eight outputs' first-tap offsets and the starts of their
    // kernel rows (row x taps).
    void Next(std::int64_t* offsets, std::int64_t* rowStarts)
    {
        const __m256i lastRow = _mm256_set1_epi64x(kInterpolationPhases - 1);
        for (int h = 0; h < 2; ++h) {
            const __m256i position = _mm256_add_epi64(d_[h], _mm256_set1_epi64x(base_));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(offsets + 4 * h), _mm256_srli_epi64(position, 28));
            const __m256i phase = _mm256_and_si256(_mm256_srli_epi64(position, 21), lastRow);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(rowStarts + 4 * h),
                                _mm256_slli_epi64(_mm256_sub_epi64(lastRow, phase), 4));
            d_[h] = _mm256_add_epi64(d_[h], grow_[h]);
        }
        base_ += last_;
        last_ += 64 * inc_;
    }

private:
    static_assert(kInterpolationTaps == 16, "rows start at row << 4");
    std::int64_t inc_;
    std::int64_t last_;  // d_7, by which the base moves
    std::int64_t base_ = 0;
    __m256i d_[2], grow_[2];
};

}  // namespace ambio::avx2
