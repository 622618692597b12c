// The camera-independent back-to-front order of a hidden-surface clump's
// polygons: runs of polygons drawn alternately without and with the
// z-buffer, the z-buffer kept for polygons the order cannot settle.
#pragma once

#include <cstdint>

#include "qddevice.h"

struct QdPolygonOrder {
    QdPolygonRecord** polygons; // in drawing order
    std::int32_t* groups;       // run lengths
    std::int32_t polygonCount;
    std::int32_t groupCount;
    std::int32_t firstNeedsZ; // the first run draws with the z-buffer
};

inline QdPolygonOrder* _qdClumpPolygonOrder(const QdClump* clump)
{
    return static_cast<QdPolygonOrder*>(clump->orderData[0]);
}

// -1 R behind L, 1 R in front of L, 2 both need z, 3 no order needed, 0 the same polygon.
int _qdClassifyPolygonPair(const QdPolygonRecord* l, const QdPolygonRecord* r);
// Builds the order of the clump's drawing list; false with error 3.
bool _qdBuildPolygonOrder(QdClump* clump);
void _qdFreePolygonOrder(QdClump* clump);

bool _qdInitializePlaneModule();
void _qdReleasePlaneModule();
