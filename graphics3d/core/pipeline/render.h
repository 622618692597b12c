// The clump render pipeline: box classification against the view volume, the
// clump's screen rectangle, the cached vertex transform and the hand-off of
// the polygons to the device's rasterisers (directly or through clipping).
#pragma once

#include <cstdint>

#include "clip.h"
#include "qddevice.h"

// Ranges over the box of the four side-plane functions and of depth.
struct QdBoxRanges {
    float x[2], y[2], right[2], bottom[2], depth[2];
};

std::uint32_t _qdClassifyClumpBBox(const QdCamera* camera, const QdMatrix* objectToCamera,
                                   const QdVertexRecord* corners, QdBoxRanges* ranges);

// End function of the chain while box faces are clipped.
std::uint32_t QDAPI _qdAccumulateFaceExtent(QdPolygonRecord* face);

// Back faces of a double-sided material are drawn (and picked).
bool _qdIsDoubleSided(const QdMaterial* material);

// Rasteriser slot of the polygon's render kind, plain or z-buffered.
int QDAPI _qdDrawPolygon(QdPolygonRecord* polygon, std::int32_t backFace);
int QDAPI _qdDrawPolygonZ(QdPolygonRecord* polygon, std::int32_t backFace);

// 1 when the clump was handed on for drawing, 0 when off, culled or empty on screen.
int _qdDrawClump(QdClump* clump);
// From inside an immediate callback: the polygons of the clump being drawn,
// through the published clip function when it crosses an edge; 0 without one.
int _qdDrawImmediateClump();

// The clump's outcode, screen rectangle and depth range through the camera
// (its view matrix up to date); M is the object-to-camera matrix.
std::uint32_t _qdGetClumpScreenRect(QdClump* clump, QdMatrix* objectToCamera, QdCamera* camera, QdRect* rect,
                                    float depth[2]);
// The cached vertex transform of the draw, for a pick.
void _qdTransformClumpForCamera(QdClump* clump, QdCamera* camera, const QdMatrix& objectToCamera,
                                std::uint32_t outcode, const float depth[2]);

// Wires the clip chain's material questions to the material records.
void _qdInitRenderPipeline();
