// The library started once for a benchmark program, on the null device.
#pragma once

#include "qdlib.h"

inline void startOnNullDevice()
{
    static const bool started = [] {
        QdInitialize(nullptr);
        QdOpenDisplayDevice("NullDevice", nullptr);
        return true;
    }();
    (void)started;
}
