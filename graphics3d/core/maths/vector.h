// Vector arithmetic on values, for the library's own code; the API's
// pointer forms in vector.cpp compute the same.
#pragma once

#include <cmath>

#include "qdlib.h"

inline float _qdDot(const QdVector& a, const QdVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline QdVector _qdCross(const QdVector& a, const QdVector& b)
{
    return {a.y * b.z - b.y * a.z, b.x * a.z - a.x * b.z, a.x * b.y - b.x * a.y};
}
inline QdVector _qdAdded(const QdVector& a, const QdVector& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline QdVector _qdSubtracted(const QdVector& a, const QdVector& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline QdVector _qdScaled(const QdVector& v, float s) { return {v.x * s, v.y * s, v.z * s}; }
// The unit vector by a full-precision square root (where the table root's
// 11 bits would show, as in frames and on large radii); a zero vector comes
// back as it is. `length` receives |v| when given.
inline QdVector _qdUnitExactly(const QdVector& v, float* length = nullptr)
{
    const double squared = static_cast<double>(v.x) * v.x + static_cast<double>(v.y) * v.y + static_cast<double>(v.z) * v.z;
    const double l = std::sqrt(squared);
    if (length)
        *length = static_cast<float>(l);
    if (l == 0.0)
        return v;
    return {static_cast<float>(v.x / l), static_cast<float>(v.y / l), static_cast<float>(v.z / l)};
}
