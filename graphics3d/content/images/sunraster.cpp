// Sun raster files: old, standard, byte-encoded (run-length) and RGB types,
// 1, 8, 24 and 32 bits, with equal-RGB or raw colour maps. Sizes from the
// header are checked before use; the run-length stream is read through a
// small buffer of the source.
#include <cstring>

#include "base/errorstate.h"
#include "imagereaders.h"
#include "rasters/pixelrows.h"
#include "rowbuffer.h"

namespace {

// Decodes a Sun raster whose magic has already been consumed. The header words are put in host
// order and checked, the colour map goes into the raster's palette, and each row is gathered in
// one buffer, expanded there and handed to the row store. Encoded data passes through a byte
// stream, since a run may cross from one row into the next; the other types are read a row at a
// time. The header checks must come first because they bound the map read and the row sizes.
enum : std::uint32_t { kOld = 0, kStandard = 1, kByteEncoded = 2, kRgb = 3 };
enum : std::uint32_t { kMapEqualRgb = 1, kMapRaw = 2 };
// Three planes of 256 bytes. This is also the size of the buffer in readColourMap, so the length
// check is what keeps that read inside it.
constexpr std::uint32_t kMaxEqualRgbMap = 768;
constexpr std::uint32_t kMaxRawMap = 256;
constexpr std::uint8_t kEscape = 0x80;
// Bytes one 3-byte run of the encoded type expands to at most, per file byte.
constexpr std::uint64_t kLongestRun = 256 / 3 + 1;

// The sides are 64-bit so that a header word above the signed 32-bit range stays a large positive
// number and is refused, not taken as negative.
struct SunHeader {
    std::int64_t width, height;
    std::uint32_t depth, length, type, mapType, mapLength;
};

// The 0 serves both as false in the helpers and as the failure result of the decoder.
std::uint32_t fail(int error) { return _qdSetError(error), 0u; }

bool checkHeader(const SunHeader& h)
{
    // The sides are tested before the product, which is then at most 65535 * 65535 and fits 64
    // bits.
    if (h.width < 1 || h.height < 1 || h.width > kQdMaxImageSide || h.height > kQdMaxImageSide ||
        h.width * h.height > kQdMaxImagePixels)
        return fail(QD_ERR_UNSUPPORTED_IMAGE);
    if (h.depth != 1 && h.depth != 8 && h.depth != 24 && h.depth != 32)
        return fail(QD_ERR_UNSUPPORTED_IMAGE);
    if (h.mapType == kMapEqualRgb && (h.mapLength % 3 != 0 || h.mapLength > kMaxEqualRgbMap))
        return fail(QD_ERR_UNSUPPORTED_IMAGE);
    if (h.mapType == kMapRaw && h.mapLength > kMaxRawMap)
        return fail(QD_ERR_UNSUPPORTED_IMAGE);
    return true;
}

bool readColourMap(QdImageSource& in, const SunHeader& h, std::uint8_t* palette)
{
    std::uint8_t map[kMaxEqualRgbMap];
    if (h.mapType == kMapEqualRgb && h.mapLength) {
        if (!in.readExact(map, h.mapLength))
            return fail(QD_ERR_READ);
        const std::uint32_t n = h.mapLength / 3;
        // The file holds all reds, then all greens, then all blues; the palette is interleaved.
        // With n = 2, R0 R1 G0 G1 B0 B1 becomes R0 G0 B0 R1 G1 B1.
        for (std::uint32_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c)
                palette[3 * i + c] = map[c * n + i];
    } else if (h.mapType == kMapRaw && h.mapLength) {
        if (!in.readExact(map, h.mapLength))
            return fail(QD_ERR_READ);
        // A raw map has one byte per entry, used as a grey level.
        for (std::uint32_t i = 0; i < h.mapLength; ++i)
            palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = map[i];
    }
    // Without a map, 1-bit images get black for index 0 and white for index 1, and 8-bit images a
    // grey ramp.
    if (h.mapLength == 0 && h.depth == 1) {
        std::memset(palette, 0, 3);
        std::memset(palette + 3, 255, 3);
    } else if (h.mapLength == 0 && h.depth == 8) {
        for (int i = 0; i < 256; ++i)
            palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = static_cast<std::uint8_t>(i);
    }
    return true;
}

// Bytes of the run-length stream, a block of the source at a time.
class ByteStream {
public:
    explicit ByteStream(QdImageSource& in) : in_(in) {}
    bool next(std::uint8_t& byte)
    {
        // A short block is used up like a full one; only an empty read ends the stream.
        if (at_ == size_) {
            size_ = in_.read(buffer_, sizeof buffer_);
            at_ = 0;
            if (size_ == 0)
                return false;
        }
        byte = buffer_[at_++];
        return true;
    }

private:
    QdImageSource& in_;
    std::uint8_t buffer_[4096];
    std::size_t size_ = 0, at_ = 0;
};

struct Rows {
    QdRowBuffer& row;
    QdRowStore& store;
    QdRaster* raster;
    int width, height;
    std::uint32_t depth;
    unsigned flags;
    // The row is expanded in place, so the buffer must have room for the expanded row and no
    // longer holds the file's bytes afterwards.
    bool put(int r) { return _qdExpandPixelRow(row.data(), width, static_cast<int>(depth), raster, flags) && store.store(row.data(), r); }
};

bool readEncodedRows(QdImageSource& in, Rows& rows, std::size_t fileRow)
{
    ByteStream stream(in);
    std::size_t filled = 0;
    int r = 0;
    // Appends copies of a byte and puts out the row each time it is full. With 6-byte rows and 4
    // bytes filled, a run of 5 finishes the row and leaves 3 bytes in the next. What runs past the
    // last row is dropped.
    auto emit = [&](std::uint8_t value, unsigned count) {
        for (; count > 0 && r < rows.height; --count) {
            rows.row.data()[filled++] = value;
            if (filled == fileRow) {
                if (!rows.put(r++))
                    return false;
                filled = 0;
            }
        }
        return true;
    };
    while (r < rows.height) {
        std::uint8_t b, n, v;
        if (!stream.next(b))
            return fail(QD_ERR_READ);
        // A byte other than the escape stands for itself. Escape and 0 give one literal 0x80;
        // escape, n and v give n + 1 copies of v, so 80 02 07 is three bytes of 07.
        if (b != kEscape) {
            if (!emit(b, 1))
                return false;
            continue;
        }
        if (!stream.next(n))
            return fail(QD_ERR_READ);
        if (n == 0) {
            if (!emit(kEscape, 1))
                return false;
            continue;
        }
        if (!stream.next(v))
            return fail(QD_ERR_READ);
        // The sum is unsigned, so n = 255 gives 256 copies and does not wrap to 0.
        if (!emit(v, n + 1u))
            return false;
    }
    return true;
}

}  // namespace

std::size_t _qdReadSwapped(QdImageSource& in, void* buffer, std::size_t bytes, int wordSize)
{
    if (wordSize != 1 && wordSize != 2 && wordSize != 4)
        return _qdSetError(QD_ERR_BAD_WORD_SIZE), 0;
    // Zero is the failure result, so a request for no bytes counts as a failed read.
    if (bytes == 0 || !in.readExact(buffer, bytes))
        return _qdSetError(QD_ERR_READ), 0;
    auto* p = static_cast<std::uint8_t*>(buffer);
    // Bytes 01 02 03 04 become 04 03 02 01 for word size 4. A tail shorter than a word stays as
    // read: of 10 bytes, the last two.
    for (std::size_t i = 0; wordSize > 1 && i + wordSize <= bytes; i += wordSize)
        for (int a = 0, b = wordSize - 1; a < b; ++a, --b) {
            const std::uint8_t t = p[i + a];
            p[i + a] = p[i + b];
            p[i + b] = t;
        }
    return bytes;
}

std::uint32_t _qdReadSunRaster(QdImageSource& in, QdRaster* raster, unsigned flags)
{
    std::uint8_t words[28];
    if (_qdReadSwapped(in, words, sizeof words, 4) != sizeof words)
        return 0;
    // Each word is now in the host's (little-endian) order.
    SunHeader h{_qdLittle32(words), _qdLittle32(words + 4), _qdLittle32(words + 8), _qdLittle32(words + 12),
                _qdLittle32(words + 16), _qdLittle32(words + 20), _qdLittle32(words + 24)};
    if (!checkHeader(h))
        return 0;
    if (h.length == 0)
        h.length = static_cast<std::uint32_t>(h.width * h.height);
    if (!readColourMap(in, h, raster->palette))
        return 0;
    // Types beyond RGB give no image, and no error.
    if (h.type > kRgb)
        return 0;
    const int width = static_cast<int>(h.width), height = static_cast<int>(h.height);
    // An 8-bit image that already has a texture's shape is stored without the fit flag.
    if (h.depth == 8 && _qdIsTextureShaped(width, height))
        flags &= ~static_cast<unsigned>(QD_ROWS_FIT);
    // Standard Sun pixels store blue first and need the swap; the RGB type already has red first.
    if (h.type == kRgb)
        flags &= ~static_cast<unsigned>(QD_ROWS_SWAP);
    // File rows are padded to 16 bits: 3 pixels of 24 bits take 9 bytes and occupy 10, while 9
    // pixels of 1 bit take 2 and stay at 2.
    const std::size_t fileRow = ((static_cast<std::size_t>(width) * h.depth + 7) / 8 + 1) & ~std::size_t{1};
    // Rows the file is too short for would fail anyway: plain ones byte for
    // byte, encoded ones at most a run of 256 bytes from 3.
    if (!in.mayHold(static_cast<std::uint64_t>(height), fileRow, h.type == kByteEncoded ? kLongestRun : 1))
        return fail(QD_ERR_READ);
    QdRowBuffer row(_qdRowBufferBytes(width, static_cast<int>(h.depth)));
    if (!row)
        return fail(QD_ERR_OUT_OF_MEMORY);
    QdRowStore store(raster, width, height, flags);
    Rows rows{row, store, raster, width, height, h.depth, flags};
    if (h.type == kByteEncoded) {
        if (!readEncodedRows(in, rows, fileRow))
            return 0;
    } else {
        for (int r = 0; r < height; ++r) {
            if (!in.readExact(row.data(), fileRow))
                return fail(QD_ERR_READ);
            if (!rows.put(r))
                return 0;
        }
    }
    // Both sides are at least 1 and at most 65535, so each fits its half and the result cannot be
    // mistaken for the failure value 0.
    return static_cast<std::uint32_t>(height) | static_cast<std::uint32_t>(width) << 16;
}
