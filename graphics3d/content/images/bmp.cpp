// BMP files: OS/2 (12-byte) and Windows (40-byte) information headers, 1, 4,
// 8, 24 and 32 bits per pixel, uncompressed or 8-bit run-length encoded.
// Every size from the file is checked before it is used.
#include <cstring>

#include "base/errorstate.h"
#include "imagereaders.h"
#include "rasters/pixelrows.h"
#include "rowbuffer.h"

namespace {

constexpr std::uint32_t kOs2Header = 12;
constexpr std::uint32_t kWindowsHeader = 40;
// Larger Windows headers are read as the 40-byte one up to this size.
constexpr std::uint32_t kMaxHeader = 1024;
enum : std::uint32_t { kUncompressed = 0, kRle8 = 1, kRle4 = 2 };

struct BmpHeader {
    std::uint32_t headerSize = 0;
    std::int64_t width = 0, height = 0;
    int bits = 0;
    std::uint32_t compression = kUncompressed;
    std::uint32_t coloursUsed = 0;
    std::uint32_t dataOffset = 0;
};

std::uint32_t fail(int error) { return _qdSetError(error), 0u; }

bool readHeader(QdImageSource& in, BmpHeader& h)
{
    std::uint8_t head[16];
    if (!in.readExact(head, sizeof head))
        return fail(QD_ERR_READ);
    h.dataOffset = _qdLittle32(head + 8);
    h.headerSize = _qdLittle32(head + 12);
    if (h.headerSize != kOs2Header && (h.headerSize < kWindowsHeader || h.headerSize > kMaxHeader))
        return fail(QD_ERR_UNSUPPORTED_IMAGE);
    std::uint8_t info[kMaxHeader];
    if (!in.readExact(info + 4, h.headerSize - 4))
        return fail(QD_ERR_READ);
    if (h.headerSize == kOs2Header) {
        h.width = _qdLittle16(info + 4);
        h.height = _qdLittle16(info + 6);
        h.bits = static_cast<int>(_qdLittle16(info + 10));
    } else {
        h.width = static_cast<std::int32_t>(_qdLittle32(info + 4));
        h.height = static_cast<std::int32_t>(_qdLittle32(info + 8));
        h.bits = static_cast<int>(_qdLittle16(info + 14));
        h.compression = _qdLittle32(info + 16);
        h.coloursUsed = _qdLittle32(info + 32);
    }
    return true;
}

bool checkHeader(const BmpHeader& h)
{
    if (h.width < 1 || h.height < 1 || h.width > kQdMaxImageSide || h.height > kQdMaxImageSide ||
        h.width * h.height > kQdMaxImagePixels)
        return fail(QD_ERR_UNSUPPORTED_IMAGE);
    if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 24 && h.bits != 32)
        return fail(QD_ERR_UNSUPPORTED_IMAGE);
    if (h.compression == kRle4)
        return fail(QD_ERR_READ);
    if (h.compression == kRle8 && h.bits != 8 && h.bits != 24)
        return fail(QD_ERR_UNSUPPORTED_IMAGE);
    return true;
}

// 24-bit rows are plain whatever the compression field says; other images
// are plain or RLE8.
bool runLengthRows(const BmpHeader& h) { return h.bits != 24 && h.compression == kRle8; }
bool plainRows(const BmpHeader& h) { return h.bits == 24 || h.compression == kUncompressed; }

// Colour tables belong to images of up to 8 bits; entries are blue, green,
// red (and a reserved byte after a Windows header).
bool readColourTable(QdImageSource& in, const BmpHeader& h, std::uint8_t* palette)
{
    if (h.bits > 8)
        return true;
    if (h.headerSize != kOs2Header && h.headerSize != kWindowsHeader)
        return fail(QD_ERR_UNSUPPORTED_IMAGE);
    const std::uint32_t most = 1u << h.bits;
    const std::uint32_t count = h.coloursUsed >= 1 && h.coloursUsed <= most ? h.coloursUsed : most;
    const std::size_t entry = h.headerSize == kOs2Header ? 3 : 4;
    std::uint8_t table[256 * 4];
    if (!in.readExact(table, count * entry))
        return fail(QD_ERR_READ);
    for (std::uint32_t i = 0; i < count; ++i) {
        palette[3 * i] = table[entry * i + 2];
        palette[3 * i + 1] = table[entry * i + 1];
        palette[3 * i + 2] = table[entry * i];
    }
    return true;
}

enum class RleRow { row, image, error };

// One row of RLE8 codes into `row` (zeroed by the caller); runs and literals
// that pass the end of the file row (its pixels and the padding to four
// bytes, which some writers fill with a run) are errors.
RleRow decodeRle8Row(QdImageSource& in, std::uint8_t* row, std::int64_t width)
{
    std::int64_t at = 0;
    for (;;) {
        std::uint8_t pair[2];
        if (!in.readExact(pair, 2))
            return _qdSetError(QD_ERR_READ), RleRow::error;
        const int n = pair[0], v = pair[1];
        if (n > 0) {
            if (at + n > width)
                return _qdSetError(QD_ERR_READ), RleRow::error;
            std::memset(row + at, v, static_cast<std::size_t>(n));
            at += n;
        } else if (v == 0) {
            return RleRow::row;
        } else if (v == 1) {
            return RleRow::image;
        } else if (v == 2) {
            return _qdSetError(QD_ERR_READ), RleRow::error;
        } else {
            std::uint8_t pad;
            if (at + v > width || !in.readExact(row + at, static_cast<std::size_t>(v)) ||
                ((v & 1) && !in.readExact(&pad, 1)))
                return _qdSetError(QD_ERR_READ), RleRow::error;
            at += v;
        }
    }
}

}  // namespace

std::uint32_t _qdReadBMP(QdImageSource& in, QdRaster* raster, unsigned flags)
{
    BmpHeader h;
    if (!readHeader(in, h) || !checkHeader(h) || !readColourTable(in, h, raster->palette))
        return 0;
    if (!in.seek(h.dataOffset))
        return fail(QD_ERR_READ);
    // A compression method beyond these gives no image, and no error.
    if (!runLengthRows(h) && !plainRows(h))
        return 0;
    const int width = static_cast<int>(h.width), height = static_cast<int>(h.height);
    if (h.bits == 8 && _qdIsTextureShaped(width, height))
        flags &= ~static_cast<unsigned>(QD_ROWS_FIT);
    const std::size_t fileRow = ((static_cast<std::size_t>(width) * h.bits + 7) / 8 + 3) & ~std::size_t{3};
    // Plain rows the file is too short for would fail anyway; an RLE8 image
    // may end early and leave the rest of its rows blank.
    if (plainRows(h) && !in.mayHold(static_cast<std::uint64_t>(height), fileRow))
        return fail(QD_ERR_READ);
    QdRowBuffer row(_qdRowBufferBytes(width, h.bits));
    if (!row)
        return fail(QD_ERR_OUT_OF_MEMORY);
    QdRowStore store(raster, width, height, flags | QD_ROWS_BOTTOM_UP);
    const unsigned rawFlags = flags | QD_ROWS_SWAP | QD_ROWS_PAD_LAST;
    for (int r = 0; r < height; ++r) {
        RleRow status = RleRow::row;
        if (runLengthRows(h)) {
            row.clear();
            status = decodeRle8Row(in, row.data(), static_cast<std::int64_t>(fileRow));
            if (status == RleRow::error)
                return 0;
        } else if (!in.readExact(row.data(), fileRow)) {
            return fail(QD_ERR_READ);
        }
        if (!_qdExpandPixelRow(row.data(), width, h.bits, raster, runLengthRows(h) ? flags : rawFlags) ||
            !store.store(row.data(), r))
            return 0;
        if (status == RleRow::image)
            break;
    }
    return static_cast<std::uint32_t>(height) | static_cast<std::uint32_t>(width) << 16;
}
