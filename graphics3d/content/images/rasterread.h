// The read-and-convert pipeline behind QdReadRaster and QdReadMaskRaster.
#pragma once

#include "qddevice.h"

// Reads the image and converts it to the device's format (texture read
// flags; `mask`: read as a mask). With QD_READ_MIPMAPS a texture-shaped
// result carries its packed mipmap raster in userData.
QdRaster* _qdReadConvertedRaster(const char* fileName, int flags, bool mask);
