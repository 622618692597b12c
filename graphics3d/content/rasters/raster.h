// Rasters: pixel rectangles made, locked and converted through the device.
#pragma once

#include "qddevice.h"

QdRaster* _qdCreateRasterOfDepth(int width, int height, int depth);

bool _qdInitializeRasterModule();
void _qdReleaseRasterModule();
