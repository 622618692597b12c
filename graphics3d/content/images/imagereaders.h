// Image files: finding them on the shape path, telling BMP from Sun raster by
// their first bytes, and decoding them row by row into raw rasters (8-bit
// palettised or 24-bit RGB) through the row expander and row store.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imagesource.h"
#include "qddevice.h"
#include "rasters/pixelrows.h"

// Sides beyond this are refused as unsupported (error 70), as are pixel
// counts beyond kQdMaxImagePixels: a side must fit the 16 bits the
// decoders' results give it.
inline constexpr int kQdMaxImageSide = 65535;
// The buffer names with an appended extension are composed in.
inline constexpr std::size_t kQdImageNameBytes = 1024;

// Decoder results: height | width << 16, or 0 on failure.
std::uint32_t _qdReadBMP(QdImageSource& source, QdRaster* raster, unsigned readerFlags);
// The four magic bytes already read.
std::uint32_t _qdReadSunRaster(QdImageSource& source, QdRaster* raster, unsigned readerFlags);
// `bytes` bytes in one block (short → error 10), then every 16- or 32-bit
// word reversed; word size 1 leaves them; another size is error 108.
std::size_t _qdReadSwapped(QdImageSource& source, void* buffer, std::size_t bytes, int wordSize);

// Sniffs the format and decodes into a new raw raster; NULL when it is no
// image or fails (the error, if any, pending). readFlags are texture read flags.
QdRaster* _qdDecodeImage(QdImageSource& source, int readFlags);
// The name as found on the shape path, else with ".ras", ".tex", ".env",
// ".bmp", ".rle" appended when it has no extension (composed in `buffer`).
const char* _qdFindImageFile(const char* name, char (&buffer)[kQdImageNameBytes]);
QdRaster* _qdReadImageFile(const char* name, int readFlags);
