// Clearing a record of a hundred-odd bytes as it is made. For a clear of a
// size it knows the compiler emits a string instruction, whose start-up on
// the machines measured cost about three times what the stores here do;
// vertex and polygon records are cleared once each as a mesh is built.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

inline void _qdClearRecord(void* record, std::size_t bytes)
{
#if defined(__SSE2__)
    if (bytes >= 16) {
        auto* p = static_cast<unsigned char*>(record);
        const __m128i zero = _mm_setzero_si128();
        for (std::size_t at = 0; at + 16 < bytes; at += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + at), zero);
        // The last 16 bytes, overlapping what came before when the size is no multiple.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + bytes - 16), zero);
        return;
    }
#endif
    std::memset(record, 0, bytes);
}
