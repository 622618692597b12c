// The library's one state record: status word, error mode, handler, table
// caches and the text buffer for unknown status codes.
#pragma once

#include "vdx.h"

inline constexpr int kVdxMaxOrder = 31;
inline constexpr int kVdxOrderSlots = kVdxMaxOrder + 1;
inline constexpr int kVdxKeyedCapacity = 32;

struct VdxState {
    int version;
    VdxStatus status;
    int errorMode;
    VdxErrorHandler handler;
    // Keyed table cache: nothing in this library fills it, the free operation empties it.
    int keyedCapacity;
    int keyedCount;
    int keyedKeys[kVdxKeyedCapacity];
    void* keyedTables[kVdxKeyedCapacity];
    VdxComplex* twiddleTables[kVdxOrderSlots];
    int* bitRevTables[kVdxOrderSlots];
    // The kernels' stage twiddles by size, derived from the twiddle tables.
    VdxComplex* levelTables[kVdxOrderSlots];
    char message[64];
    const char* versionText;
};
