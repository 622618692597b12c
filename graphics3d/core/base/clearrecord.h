// Clearing a record of a hundred-odd bytes as it is made. For a clear of a
// size it knows the compiler emits a string instruction (also for a loop of
// stores, which it recognises), whose start-up on the machines measured
// cost about three times what the stores here do; vertex and polygon
// records are cleared once each as a mesh is built.
#pragma once

#include <cstddef>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

template <std::size_t Bytes>
inline void _qdClearRecord(void* record)
{
    static_assert(Bytes >= 16);
#if defined(__SSE2__)
    auto* p = static_cast<unsigned char*>(record);
    const __m128i zero = _mm_setzero_si128();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (_mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * I), zero), ...);
    }(std::make_index_sequence<(Bytes - 1) / 16>{});
    // The last 16 bytes, overlapping the store before when the size is no multiple of 16.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + Bytes - 16), zero);
#else
    std::memset(record, 0, Bytes);
#endif
}
