// A camera record whose matrix alone the axis alignment reads: looking
// along `at` with `up`, left = up x at.
#pragma once

#include "qddevice.h"

inline QdVector crossOf(const QdVector& a, const QdVector& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline QdCamera cameraLooking(QdVector at, QdVector up)
{
    QdCamera c{};
    const QdVector left = crossOf(up, at);
    const QdVector rows[4] = {left, up, at, {0, 0, 0}};
    for (int r = 0; r < 4; ++r) {
        c.matrix.m[r][0] = rows[r].x;
        c.matrix.m[r][1] = rows[r].y;
        c.matrix.m[r][2] = rows[r].z;
    }
    c.matrix.m[3][3] = 1;
    return c;
}
