// The texture record as materials and rasters see it; the texture module
// (dictionaries, frames, reading) builds on it.
#pragma once

#include <cstdint>

#include "qddevice.h"

struct QdTextureDict;

struct QdTexture {
    QdTextureDict* dictionary;
    std::uint8_t* framePixels;
    std::uint8_t* mipmapFramePixels;
    std::int32_t frameCount;
    std::int32_t frame;
    std::int32_t frameStep;
    QdRaster* raster; // owned: its owner is this texture
    QdRaster* mipmapRaster;
    std::intptr_t userData;
};
