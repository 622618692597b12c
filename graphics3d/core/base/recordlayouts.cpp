// Byte layouts that display-device libraries rely on, checked where they
// are fixed (i686): the vertex, polygon, clump, camera and raster records.
#include <cstddef>

#include "qddevice.h"

#if defined(_WIN32) && !defined(_WIN64)
// The assertions pin record sizes and member offsets at compile time, so an edit that moves a
// pinned member stops the build instead of shifting the data under a library that reads it by
// offset. Offsets are bytes from the start of the record and hold for 32-bit Windows builds, where
// a pointer takes four bytes; other targets skip the block. Where two neighbouring members are
// pinned, the gap between them also fixes how much room the first may take.
static_assert(sizeof(QdVertexRecord) == 116);
static_assert(offsetof(QdVertexRecord, cameraPosition) == 12);
static_assert(offsetof(QdVertexRecord, screenX) == 24);
static_assert(offsetof(QdVertexRecord, zValue) == 32);
static_assert(offsetof(QdVertexRecord, averageAmbient) == 36);
// One byte separates this from libraryFlags at 73, so the member cannot grow wider; bytes 74 and
// 75 then lie before normal at 76.
static_assert(offsetof(QdVertexRecord, flags) == 72);
static_assert(offsetof(QdVertexRecord, libraryFlags) == 73);
static_assert(offsetof(QdVertexRecord, normal) == 76);
static_assert(offsetof(QdVertexRecord, litColour) == 88);
static_assert(offsetof(QdVertexRecord, u) == 100);
static_assert(offsetof(QdVertexRecord, polygonCount) == 108);
static_assert(offsetof(QdVertexRecord, polygonList) == 112);

static_assert(sizeof(QdPolygonRecord) == 60);
static_assert(offsetof(QdPolygonRecord, litColour) == 4);
static_assert(offsetof(QdPolygonRecord, normal) == 16);
static_assert(offsetof(QdPolygonRecord, centre) == 28);
static_assert(offsetof(QdPolygonRecord, userData) == 40);
static_assert(offsetof(QdPolygonRecord, parent) == 44);
static_assert(offsetof(QdPolygonRecord, owner) == 52);
static_assert(offsetof(QdPolygonRecord, tag) == 56);
static_assert(offsetof(QdPolygonRecord, sideCount) == 58);
// The offset equals the record's size: the vertex entries begin where the fixed part ends, so
// sizeof leaves them out and storage for a polygon has to add them.
static_assert(offsetof(QdPolygonRecord, vertices) == 60);

static_assert(sizeof(QdCamera) == 556);
static_assert(offsetof(QdCamera, matrix) == 4);
static_assert(offsetof(QdCamera, viewOffset) == 72);
static_assert(offsetof(QdCamera, viewport) == 84);
static_assert(offsetof(QdCamera, renderOffset) == 100);
static_assert(offsetof(QdCamera, screenScale) == 108);
static_assert(offsetof(QdCamera, nearClip) == 116);
static_assert(offsetof(QdCamera, savedZScale) == 124);
static_assert(offsetof(QdCamera, zRange) == 128);
static_assert(offsetof(QdCamera, zScale) == 136);
static_assert(offsetof(QdCamera, zState) == 140);
static_assert(offsetof(QdCamera, backColour) == 152);
static_assert(offsetof(QdCamera, backdrop) == 160);
static_assert(offsetof(QdCamera, backdropOffset) == 180);
static_assert(offsetof(QdCamera, viewMatrix) == 188);
static_assert(offsetof(QdCamera, raster) == 256);
static_assert(offsetof(QdCamera, ownsRaster) == 268);
static_assert(offsetof(QdCamera, tileShift) == 276);
// From 280 to 408 are 128 bytes, which is 32 rows of one 32-bit word; damageB takes the same up to
// projection at 536.
static_assert(offsetof(QdCamera, damageA) == 280);
static_assert(offsetof(QdCamera, damageB) == 408);
static_assert(offsetof(QdCamera, projection) == 536);
static_assert(offsetof(QdCamera, deviceWord) == 544);
static_assert(offsetof(QdCamera, flags) == 552);

static_assert(sizeof(QdClump) == 412);
static_assert(offsetof(QdClump, inverseLtm) == 68);
static_assert(offsetof(QdClump, vertexTable) == 136);
static_assert(offsetof(QdClump, polygons) == 152);
static_assert(offsetof(QdClump, orderData) == 164);
static_assert(offsetof(QdClump, userData) == 176);
static_assert(offsetof(QdClump, sceneNode) == 184);
static_assert(offsetof(QdClump, cachedCamera) == 196);
static_assert(offsetof(QdClump, cachedZScale) == 212);
static_assert(offsetof(QdClump, sharedKind) == 224);
static_assert(offsetof(QdClump, tag) == 232);
static_assert(offsetof(QdClump, modelling) == 236);
// The matrix at 236 ends here after 68 bytes, the same span as from here to parent at 372.
static_assert(offsetof(QdClump, joint) == 304);
static_assert(offsetof(QdClump, parent) == 372);
static_assert(offsetof(QdClump, nextSibling) == 388);
static_assert(offsetof(QdClump, hints) == 392);
static_assert(offsetof(QdClump, state) == 400);
static_assert(offsetof(QdClump, lightPeriod) == 408);
// Two bytes for the period, two to one for the counter and the flag: 408, 410 and 411 fill the
// record to its 412 bytes.
static_assert(offsetof(QdClump, lightCounter) == 410);
static_assert(offsetof(QdClump, forceRelight) == 411);

static_assert(sizeof(QdRaster) == 68);
static_assert(offsetof(QdRaster, pixels) == 24);
static_assert(offsetof(QdRaster, stride) == 40);
static_assert(offsetof(QdRaster, userData) == 48);
static_assert(offsetof(QdRaster, palette) == 52);
static_assert(offsetof(QdRaster, owner) == 60);
// Four bytes remain from here to the size of 68.
static_assert(offsetof(QdRaster, flags) == 64);
#endif
