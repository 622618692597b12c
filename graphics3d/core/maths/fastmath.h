// The numeric toolkit every module leans on: table square roots, fast
// normalisation, saturating 16.16 fixed point, the screen winding test and
// sines and cosines of degrees.
#pragma once

#include <cstdint>

#include "qdlib.h"

// The square-root tables live from start-up to release; before start-up the
// square roots fall back to the exact ones.
bool _qdInitSqrtTables();
void _qdReleaseSqrtTables();

// Sizes of the tables (entries): the fixed-point table has one entry more
// than the indices 0 .. 3071 of its input range, for inputs that round up.
inline constexpr int kQdSqrtTableEntries = 2048;
inline constexpr int kQdFixedSqrtTableEntries = 3073;

float _qdFastSqrtf(float value);
float _qdDegreeSin(float degrees);
float _qdDegreeCos(float degrees);
// Truncates towards zero, saturating where the value leaves 32 bits; NaN is 0.
std::int32_t _qdTruncateToInt32(double value);
