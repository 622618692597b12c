// Rasters: pixel rectangles made, locked and converted through the device.
#pragma once

#include <cstdint>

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
// Frees the raster whoever owns it (its camera, as the camera goes).
void _qdFreeRaster(QdRaster* raster);
// Copies rows of `from` (rows `fromStride` bytes apart) into the raster's
// pixels, as many rows and bytes of each as both hold.
void _qdCopyRasterRows(QdRaster* to, const std::uint8_t* from, std::int32_t fromStride, std::int32_t height);
// The device's conversion of one raster into another: `to`, or NULL when it
// fails or the device converts nothing.
QdRaster* _qdDeviceConvertRaster(QdRaster* from, QdRaster* to, int mode);
// A new raster of the device's depth converted from `from`; NULL when the
// conversion fails (the new record is let go).
QdRaster* _qdConvertToDeviceDepth(QdRaster* from, int mode);
// Lock and unlock of a device-managed raster; a refusal is error 1.
bool _qdLockRaster(QdRaster* raster);
bool _qdUnlockRaster(QdRaster* raster);

bool _qdInitializeRasterModule();
void _qdReleaseRasterModule();
