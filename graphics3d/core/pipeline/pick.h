// Picking: the polygon of a clump under a viewport pixel, its nearest vertex
// and the point hit on its plane.
#pragma once

#include <cstdint>

#include "qddevice.h"

QdPolygonRecord* _qdPickPolygonAtPixel(std::uint32_t outcode, QdClump* clump, std::int32_t x, std::int32_t y);
// API index of the polygon's vertex nearest to the pixel; the squared distance out.
int _qdNearestPolygonVertex(const QdPolygonRecord* polygon, int x, int y, std::int32_t* distance);
// The pick of one clump (its LTMs up to date, the camera current); NULL on failure.
QdPickResult* _qdPickClump(QdClump* clump, int x, int y, QdCamera* camera, QdPickResult* result);
// The z value of the last hit found by _qdPickPolygonAtPixel.
std::int32_t _qdLastPickDepth();
