// Pixel rows from image files into raw rasters: the row expander (1, 4, 8,
// 24 and 32 bits to 8-bit indices or 24-bit RGB, in place) and the row store,
// which keeps rows as they are or fits the image to the device's texture size
// with an area-averaging resampler in 16.16 fixed point.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qddevice.h"

// Reader flags a decoder passes with every row.
enum : unsigned {
    QD_ROWS_FIT = 0x01,       // expand to 24-bit RGB and resample to the texture size
    QD_ROWS_BOTTOM_UP = 0x02, // the file stores its last row first
    QD_ROWS_SWAP = 0x04,      // 24-bit pixels are blue first
    QD_ROWS_PAD_LAST = 0x08   // 32-bit pixels end with their pad byte (BGRA), not begin with it (XBGR)
};

// An image of more pixels than this is refused as unsupported (error 70),
// and so is a fitting that would make more.
inline constexpr std::int64_t kQdMaxImagePixels = std::int64_t{1} << 24;

// Bytes a row buffer needs for a row of `width` pixels of `bits` bits: the
// file row and the row expanded to 24 bits both fit.
std::size_t _qdRowBufferBytes(int width, int bits);

// Expands the row in place; the first row fixes the raster's format. 0 when a
// 24- or 32-bit row is asked for an 8-bit raster.
int _qdExpandPixelRow(std::uint8_t* row, int width, int bits, QdRaster* raster, unsigned flags);

// Stores the rows 0 .. height - 1 of one image, in order, into the raster.
class QdRowStore {
public:
    QdRowStore(QdRaster* raster, int width, int height, unsigned flags);
    ~QdRowStore();
    QdRowStore(const QdRowStore&) = delete;
    QdRowStore& operator=(const QdRowStore&) = delete;
    // False when the image cannot be sized to the texture, or with error 3
    // when the pixels or the resampler's rows cannot be allocated.
    bool store(const std::uint8_t* row, int rowIndex);

private:
    bool start();
    void horizontalPass(const std::uint8_t* row);
    // accumulator (+)= round(sum) x weight, for every channel and column.
    void addWeighted(std::int64_t weight, bool replace);
    void writeRow();
    int targetRow(int counter) const;

    QdRaster* raster_;
    int width_, height_;
    unsigned flags_;
    // Resampling state, 16.16 fixed point in 64 bits.
    std::int64_t sx_ = 0, sy_ = 0, ry_ = 0, factor_ = 0, position_ = 0;
    int counter_ = 0;
    // One block from the library's allocator: three channels of column sums,
    // then three of accumulators, `columns_` each.
    std::int64_t* scratch_ = nullptr;
    std::size_t columns_ = 0;
    std::int64_t* sums(int channel) { return scratch_ + channel * columns_; }
    std::int64_t* accumulators(int channel) { return scratch_ + (3 + channel) * columns_; }
};

// The image has the device's texture shape: the first accepted texture width
// and a multiple of the first height, or the same with the second pair.
bool _qdIsTextureShaped(int width, int height);
