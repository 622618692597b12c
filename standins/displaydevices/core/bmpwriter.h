// Saving a raster as a BMP file, so that renders can be looked at and
// compared by their pixels.
#pragma once

#include "qddevice.h"

namespace qddl {

// 8-bit rasters become 8-bit files with `palette` (256 entries; grey when
// NULL), all others 24-bit files. False when the file cannot be written.
bool writeBmp(const char* fileName, const QdRaster& raster, const QdPaletteEntry* palette);

}  // namespace qddl
