// Row expansion and the row store. The resampler's arithmetic follows the
// 16.16 steps of the format exactly, in 64 bits so that no ratio overflows.
#include "pixelrows.h"

#include <cstring>

#include "base/errorstate.h"
#include "base/globals.h"
#include "raster.h"

namespace {

// Turns decoded image rows into a raster's pixels. A row goes through _qdExpandPixelRow, which
// widens it in place and, on the first row, fixes the raster's format; QdRowStore::store then
// copies or resamples it. The first store call runs start, which sizes the raster and sets the
// fixed-point ratios. When fitting, horizontalPass sums a row into columns, addWeighted gathers
// those sums over rows and writeRow scales them to bytes. Rows have to arrive in order, as
// position_ and counter_ carry over from one row to the next.
constexpr std::int64_t kOne = 65536;

// x rounded to 8 bits of fraction less: (x + 128) >> 8.
std::int64_t round8(std::int64_t x) { return (x + 128) >> 8; }

// Leaves depth non-zero, which marks the format as settled for the rows that follow.
void setDirect24(QdRaster* r)
{
    r->kind = QD_RASTER_DIRECT;
    r->bitsPerPixel = 24;
    r->redMask = 0xFF0000;
    r->greenMask = 0xFF00;
    r->blueMask = 0xFF;
    r->alphaMask = 0;
    r->depth = 24;
}

void setPalettised8(QdRaster* r)
{
    r->kind = QD_RASTER_PALETTISED;
    r->bitsPerPixel = 8;
    r->redMask = r->greenMask = r->blueMask = r->alphaMask = 0;
    r->depth = 8;
}

bool indexed(int bits) { return bits == 1 || bits == 4 || bits == 8; }

// Indexed pixels to RGB through the palette, from the row's end backwards so
// that the wider result can overwrite the source.
void indexedToRgb(std::uint8_t* row, int width, int bits, const std::uint8_t* palette)
{
    const int perByte = 8 / bits;
    // Whole source bytes are expanded, so width 10 at 1 bit yields 16 pixels; the buffer needs
    // room for the padding pixels too.
    const int pixels = (width + perByte - 1) / perByte * perByte;
    const unsigned mask = (1u << bits) - 1;
    for (int i = pixels - 1; i >= 0; --i) {
        // The leftmost pixel sits in the high bits: at 4 bits, pixel 0 shifts by 4 and pixel 1 by
        // 0.
        const int shift = 8 - bits * (i % perByte + 1);
        const unsigned index = (row[i / perByte] >> shift) & mask;
        const std::uint8_t* entry = palette + 3 * index;
        std::uint8_t* out = row + 3 * i;
        out[2] = entry[2];
        out[1] = entry[1];
        out[0] = entry[0];
    }
}

// 1- and 4-bit pixels to one index byte each, backwards.
void unpackIndices(std::uint8_t* row, int width, int bits)
{
    const int perByte = 8 / bits;
    const int pixels = (width + perByte - 1) / perByte * perByte;
    const unsigned mask = (1u << bits) - 1;
    for (int i = pixels - 1; i >= 0; --i) {
        const int shift = 8 - bits * (i % perByte + 1);
        row[i] = static_cast<std::uint8_t>((row[i / perByte] >> shift) & mask);
    }
}

}  // namespace

// Width is rounded up to 8 pixels because indexed rows expand in whole bytes. The file row with
// its 4 extra bytes can still be the larger: 8 pixels at 32 bits need 36 bytes against 32.
std::size_t _qdRowBufferBytes(int width, int bits)
{
    const std::size_t rounded = (static_cast<std::size_t>(width) + 7) / 8 * 8;
    const std::size_t file = (static_cast<std::size_t>(width) * bits + 7) / 8 + 4;
    const std::size_t expanded = rounded * 4;
    return file > expanded ? file : expanded;
}

int _qdExpandPixelRow(std::uint8_t* row, int width, int bits, QdRaster* raster, unsigned flags)
{
    if (raster->depth == 0) {
        // Fitting forces RGB even for indexed rows, since the resampler averages channel values
        // and an average of indices would mean nothing.
        if ((flags & QD_ROWS_FIT) || !indexed(bits))
            setDirect24(raster);
        else
            setPalettised8(raster);
    }
    if (raster->bitsPerPixel == 8) {
        if (!indexed(bits))
            return 0;
        if (bits != 8)
            unpackIndices(row, width, bits);
        return 1;
    }
    if (indexed(bits)) {
        indexedToRgb(row, width, bits, raster->palette);
        return 1;
    }
    if (bits == 32) {
        // Pixels move towards the row's start, so ascending order never overwrites one that is
        // still unread.
        const int skip = (flags & QD_ROWS_PAD_LAST) ? 0 : 1;
        for (int i = 0; i < width; ++i)
            std::memmove(row + 3 * i, row + 4 * i + skip, 3);
        // The row now has three bytes per pixel, so the swap below applies to it as well.
        bits = 24;
    }
    if (bits == 24 && (flags & QD_ROWS_SWAP))
        for (int i = 0; i < width; ++i) {
            const std::uint8_t first = row[3 * i];
            row[3 * i] = row[3 * i + 2];
            row[3 * i + 2] = first;
        }
    return 1;
}

QdRowStore::QdRowStore(QdRaster* raster, int width, int height, unsigned flags)
    : raster_(raster), width_(width), height_(height), flags_(flags)
{
}

QdRowStore::~QdRowStore()
{
    if (scratch_)
        _qdFree(scratch_);
}

bool QdRowStore::start()
{
    QdRaster* r = raster_;
    if (!(flags_ & QD_ROWS_FIT)) {
        // Needs the depth set by the expander. Rows are padded to 4 bytes: 5 pixels at depth 24
        // take 15 bytes, stride 16.
        const int stride = (r->depth * width_ / 8 + 3) & ~3;
        return _qdGiveRasterLibraryPixels(r, width_, height_, stride) || (_qdSetError(QD_ERR_OUT_OF_MEMORY), false);
    }
    const QdDevice& d = _qdDevice();
    std::int64_t s = d.textureWidth, u = d.textureHeight;
    if (d.textureWidth2 && width_ < d.textureWidth / 2) {
        s = d.textureWidth2;
        u = d.textureHeight2;
    }
    if (s <= 0 || u <= 0)
        return false;
    std::int64_t rasterHeight = u, target = u;
    // A height that is a larger multiple of the width is treated as a strip of square frames: 64 x
    // 256 on a 128 x 128 texture becomes 128 x 512.
    if (height_ % width_ == 0 && height_ / width_ > 1) {
        rasterHeight = s * (height_ / width_);
        target = u * (height_ / width_);
    }
    if (target > rasterHeight)
        target = rasterHeight;
    const std::int64_t stride = (3 * s + 3) & ~std::int64_t{3};
    // A tall strip fitted a texture width at a time grows by the square of
    // the texture side per square of the image: bounded as images are.
    if (rasterHeight > 0x7FFFFFFF / stride || s * rasterHeight > kQdMaxImagePixels)
        return _qdSetError(QD_ERR_UNSUPPORTED_IMAGE), false;
    scratch_ = static_cast<std::int64_t*>(_qdAllocateCleared(sizeof(std::int64_t), 6 * static_cast<std::size_t>(s)));
    if (!scratch_)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), false;
    columns_ = static_cast<std::size_t>(s);
    if (!_qdGiveRasterLibraryPixels(r, static_cast<int>(s), static_cast<int>(rasterHeight), static_cast<int>(stride)))
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), false;
    // sx_ is source pixels per output column, sy_ output rows per source row, ry_ source rows per
    // output row and factor_ the area scale. Fitting 256 x 256 to 128 x 128 gives 2.0, 0.5, 2.0
    // and 0.25, that is 131072, 32768, 131072 and 16384.
    sx_ = (std::int64_t{width_} << 16) / s;
    sy_ = (target << 16) / height_;
    ry_ = (std::int64_t{height_} << 16) / target;
    factor_ = ((s * kOne / width_ + 128) >> 8) * round8(sy_);
    position_ = 0;
    counter_ = 0;
    return true;
}

int QdRowStore::targetRow(int counter) const
{
    return (flags_ & QD_ROWS_BOTTOM_UP) ? raster_->height - 1 - counter : counter;
}

void QdRowStore::horizontalPass(const std::uint8_t* row)
{
    for (std::size_t j = 0; j < columns_; ++j) {
        // Column j covers source pixels start to end. With 3 pixels to 2 columns, sx_ is 1.5 and
        // column 1 takes half of pixel 1 and the whole of pixel 2.
        const std::int64_t start = static_cast<std::int64_t>(j) * sx_, end = start + sx_;
        std::int64_t sum[3] = {0, 0, 0};
        auto add = [&](std::int64_t pixel, std::int64_t weight) {
            const std::uint8_t* p = row + 3 * pixel;
            for (int c = 0; c < 3; ++c)
                sum[c] += p[c] * weight;
        };
        const std::int64_t first = start >> 16, last = end >> 16;
        if (first == last) {
            add(first, end - start);
        } else {
            std::int64_t i = first;
            if (start & 0xFFFF)
                add(i++, kOne - (start & 0xFFFF));
            for (; i < last; ++i)
                add(i, kOne);
            // An end on a pixel boundary adds nothing, which keeps the last column from reading
            // past the row.
            if (end & 0xFFFF)
                add(last, end & 0xFFFF);
        }
        for (int c = 0; c < 3; ++c)
            sums(c)[j] = sum[c];
    }
}

void QdRowStore::addWeighted(std::int64_t weight, bool replace)
{
    for (int k = 0; k < 3; ++k)
        for (std::size_t j = 0; j < columns_; ++j) {
            // The sum keeps 8 fraction bits and the weight has 8, so the product is 16.16 again
            // and can be added to unweighted sums.
            const std::int64_t part = round8(sums(k)[j]) * weight;
            accumulators(k)[j] = replace ? part : accumulators(k)[j] + part;
        }
}

void QdRowStore::writeRow()
{
    if (counter_ < raster_->height) {
        std::uint8_t* out = raster_->pixels + static_cast<std::ptrdiff_t>(targetRow(counter_)) * raster_->stride;
        const std::int64_t k = round8(factor_);
        for (int x = 0; x < raster_->width; ++x)
            for (int c = 0; c < 3; ++c) {
                // Halving a uniform 100 both ways leaves 26214400 in the accumulator: 64 * 102400
                // = 6553600, and the shift gives 100 back. Rounding may push a bright value past
                // 255, hence the clamp.
                const std::int64_t v = k * round8(accumulators(c)[x]);
                out[3 * x + c] = v < (std::int64_t{1} << 24) ? static_cast<std::uint8_t>(v >> 16) : 255;
            }
    }
    ++counter_;
}

bool QdRowStore::store(const std::uint8_t* row, int rowIndex)
{
    // Pixels on the raster are the sign that start has already run.
    if (!raster_->pixels && !start())
        return false;
    if (!(flags_ & QD_ROWS_FIT)) {
        if (rowIndex >= raster_->height)
            return true;
        const std::size_t bytes = static_cast<std::size_t>(width_) * (raster_->depth == 24 ? 3 : 1);
        std::memcpy(raster_->pixels + static_cast<std::ptrdiff_t>(targetRow(rowIndex)) * raster_->stride, row, bytes);
        return true;
    }
    horizontalPass(row);
    // The source row ends inside the current output row, so it counts in full and nothing is
    // written yet.
    if (position_ + sy_ < kOne) {
        for (int k = 0; k < 3; ++k)
            for (std::size_t j = 0; j < columns_; ++j)
                accumulators(k)[j] += sums(k)[j];
        position_ += sy_;
    } else {
        // The part of the source row that finishes the current output row.
        const std::int64_t c = round8(kOne - position_) * round8(ry_);
        if (c != 0)
            addWeighted(round8(c), false);
        writeRow();
        // What the source row still covers after finishing that output row. For 2 rows fitted to
        // 5, sy_ is 2.5: the first row finishes one output row, fills another and leaves 0.5 as
        // the new position.
        std::int64_t rest = sy_ - (kOne - position_);
        if (rest >= kOne) {
            // Output rows wholly inside this source row.
            addWeighted(round8(ry_), true);
            for (std::int64_t n = rest >> 16; n > 0 && counter_ < raster_->height; --n)
                writeRow();
            rest &= 0xFFFF;
        }
        position_ = rest;
        const std::int64_t next = round8(rest) * round8(ry_);
        // Replacing starts the next output row; a zero weight simply clears the accumulators.
        addWeighted(next ? round8(next) : 0, true);
    }
    // sy_ is truncated, so the last output row can fall just short: 3 rows to 1 reach 65535 of
    // 65536 and would otherwise never be written.
    if (rowIndex == height_ - 1 && counter_ < raster_->height)
        writeRow();
    return true;
}

bool _qdIsTextureShaped(int width, int height)
{
    const QdDevice& d = _qdDevice();
    // A strip of frames passes too: 128 x 512 fits a 128 x 128 texture. The positive checks come
    // first so that the modulo cannot divide by zero.
    const auto fits = [&](int w, int h) { return w > 0 && h > 0 && width == w && height % h == 0; };
    return fits(d.textureWidth, d.textureHeight) || (d.textureWidth2 && fits(d.textureWidth2, d.textureHeight2));
}
