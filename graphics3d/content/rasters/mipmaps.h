// Packed mipmap rasters of textures: for a texture w pixels wide (a power of
// two) with F frames, a raster w/2 wide and 3w/4 rows per frame, the halved
// image in the frame's first w/2 rows and the smaller levels side by side in
// its last w/4 rows; optionally weighted by a mask.
#pragma once

#include "qddevice.h"

// Column and frame-relative row of mipmap level `level` (1 = the halved
// image) in a frame of a mipmap raster `half` pixels wide, and its side.
struct QdMipmapLevel {
    int column, row, side;
};
QdMipmapLevel _qdMipmapLevel(int half, int level);

// A channel of `bits` bits widened to 8 bits, its top bits repeated below.
unsigned _qdWidenChannel(unsigned value, int bits);

// The packed mipmap raster at the device depth, converted with convertMode;
// NULL on failure (error 1 for a NULL source or a refused lock, 98 for a
// failed mask conversion, none for the silent failures).
QdRaster* _qdBuildMipmaps(QdRaster* source, int convertMode, QdRaster* mask);
