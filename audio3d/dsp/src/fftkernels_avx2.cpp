// The FFT kernels on 8-float vectors with fused multiply-add. Only the code
// below the target switch is compiled for those instructions (the headers
// shared with other files stay as they are); it runs only where the
// processor has them.
#include <cstddef>
#include <cstring>

#include "vdxinternal.h"

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

#include "fftkernels_impl.h"

namespace {

// Four complex values side by side.
struct Wide {
    static constexpr size_t kLanes = 4;
    static constexpr int kLaneBits = 2;
    using V = __m256;

    static V load(const Cx* p) { return _mm256_loadu_ps(&p->re); }
    static void store(Cx* p, V v) { _mm256_storeu_ps(&p->re, v); }
    static V alternate(float even, float odd) { return _mm256_setr_ps(even, odd, even, odd, even, odd, even, odd); }
    static V swapParts(V a) { return _mm256_permute_ps(a, 0xB1); }
    static V multiply(V a, V w)
    {
        return _mm256_fmaddsub_ps(a, _mm256_moveldup_ps(w), _mm256_mul_ps(swapParts(a), _mm256_movehdup_ps(w)));
    }
    static V multiplyConj(V a, V w)
    {
        return _mm256_fmsubadd_ps(a, _mm256_moveldup_ps(w), _mm256_mul_ps(swapParts(a), _mm256_movehdup_ps(w)));
    }
    static V reverse(V a)
    {
        return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(a), 0x1B));
    }
    static void transpose(V* r)
    {
        const __m256d r0 = _mm256_castps_pd(r[0]), r1 = _mm256_castps_pd(r[1]),
                      r2 = _mm256_castps_pd(r[2]), r3 = _mm256_castps_pd(r[3]);
        const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
        const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
        r[0] = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x20));
        r[1] = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x20));
        r[2] = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x31));
        r[3] = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x31));
    }
};

}  // namespace

const VdxFftKernelSet vdxFftKernelsAvx2 = kernelSetOf<Wide>();

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
