// Textures as the rest of the library uses them: records, reading, frames.
#pragma once

#include <cstdint>

#include "materials/texture.h"
#include "qddevice.h"

// A texture without a raster; error 3 when the free list is exhausted.
QdTexture* _qdCreateEmptyTexture();
// The texture raster of an image file read with the texture read flags, its
// width and height checked against the device's texture sizes; its packed
// mipmaps, if any, are still in its userData.
QdRaster* _qdReadTextureRaster(const char* fileName);
// The current frame selected again (the raster's pixels moved).
void _qdReselectTextureFrame(QdTexture* texture);
// The texture lets go of the raster in `slot` (its raster or mipmap raster)
// without destroying it; the slot is emptied.
void _qdDetachTextureRaster(QdRaster*& slot);

// A stored texture coordinate as "%f" text that QdSetClumpVertexUV takes
// back to the same stored value; one it cannot store (below 1/256, above
// 32) is written as the nearest one it can.
inline constexpr int kQdUVTextBytes = 24;
void _qdFormatStoredUV(std::int32_t stored, char (&text)[kQdUVTextBytes]);

bool _qdInitTextureRecords();
void _qdReleaseTextureRecords();
