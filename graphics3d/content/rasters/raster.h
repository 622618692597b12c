// Rasters: pixel rectangles made, locked and converted through the device.
#pragma once

#include "qddevice.h"

QdRaster* _qdCreateRasterOfDepth(int width, int height, int depth);

// A raw raster for an image reader: a device record of size 0 x 0 and depth
// 0 with a zeroed palette of its own; its format and pixels come later.
QdRaster* _qdCreateRawRaster();
// The raster gets zeroed pixels of the library's own (freed with it) of that
// size; the device lets go of whatever it kept for the record.
bool _qdGiveRasterLibraryPixels(QdRaster* raster, int width, int height, int stride);
// A raster of the library's own pixels in the given format.
QdRaster* _qdCreateLibraryRaster(const QdRasterInfo& format, int depth, int width, int height, int stride);
void _qdFreeRasterPalette(QdRaster* raster);
// Lock and unlock of a device-managed raster; a refusal is error 1.
bool _qdLockRaster(QdRaster* raster);
bool _qdUnlockRaster(QdRaster* raster);

bool _qdInitializeRasterModule();
void _qdReleaseRasterModule();
