// Vector arithmetic on values, for the library's own code; the API's
// pointer forms in vector.cpp compute the same.
#pragma once

#include "qdlib.h"

inline float _qdDot(const QdVector& a, const QdVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline QdVector _qdCross(const QdVector& a, const QdVector& b)
{
    return {a.y * b.z - b.y * a.z, b.x * a.z - a.x * b.z, a.x * b.y - b.x * a.y};
}
inline QdVector _qdAdded(const QdVector& a, const QdVector& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline QdVector _qdSubtracted(const QdVector& a, const QdVector& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline QdVector _qdScaled(const QdVector& v, float s) { return {v.x * s, v.y * s, v.z * s}; }
