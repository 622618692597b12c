// Textures as the rest of the library uses them: records, reading, frames.
#pragma once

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

bool _qdInitTextureRecords();
void _qdReleaseTextureRecords();
