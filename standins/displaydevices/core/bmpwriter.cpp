// BMP output: a BITMAPFILEHEADER and BITMAPINFOHEADER written field by field
// (little-endian), rows bottom-up and padded to four bytes.
#include "bmpwriter.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "pixels.h"

namespace qddl {

namespace {

// Builds a complete BMP image in memory and then writes it to disk with a single call. writeBmp
// chooses 8-bit indexed or 24-bit output from the raster's kind, then appends the headers, the
// colour table if there is one, and the pixel rows to one byte vector. The order of the appends is
// the file layout, so no field can be moved or skipped.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

constexpr std::uint32_t kHeaderBytes = 14 + 40;

}  // namespace

bool writeBmp(const char* fileName, const QdRaster& raster, const QdPaletteEntry* palette)
{
    if (!fileName || !raster.pixels || raster.width <= 0 || raster.height <= 0)
        return false;
    const bool indexed = raster.kind == QD_RASTER_PALETTISED;
    const std::uint32_t bits = indexed ? 8 : 24;
    // Adding 3 and masking rounds up to a multiple of four: 5 pixels at 24 bits take 15 bytes, 15
    // + 3 = 18, masked to 16.
    const std::uint32_t rowBytes = (raster.width * bits / 8 + 3) & ~3u;
    const std::uint32_t paletteBytes = indexed ? 256 * 4 : 0;
    const std::uint32_t imageBytes = rowBytes * raster.height;
    std::vector<std::uint8_t> out;
    out.reserve(kHeaderBytes + paletteBytes + imageBytes);
    out.push_back('B');
    out.push_back('M');
    put32(out, kHeaderBytes + paletteBytes + imageBytes);
    put32(out, 0);
    // Offset of the first pixel row: 54 without a colour table, 54 + 1024 = 1078 with one.
    put32(out, kHeaderBytes + paletteBytes);
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(raster.width));
    put32(out, static_cast<std::uint32_t>(raster.height));
    put16(out, 1);
    put16(out, bits);
    put32(out, 0);
    put32(out, imageBytes);
    put32(out, 2835);
    put32(out, 2835);
    put32(out, indexed ? 256 : 0);
    put32(out, 0);
    if (indexed)
        for (int i = 0; i < 256; ++i) {
            const Rgb c = unpackPixel(raster, static_cast<std::uint32_t>(i), palette);
            out.insert(out.end(), {c.b, c.g, c.r, 0});
        }
    for (int y = raster.height - 1; y >= 0; --y) {
        const std::size_t start = out.size();
        for (int x = 0; x < raster.width; ++x) {
            const std::uint32_t pixel = readPixel(raster, x, y);
            if (indexed) {
                out.push_back(static_cast<std::uint8_t>(pixel));
            } else {
                const Rgb c = unpackPixel(raster, pixel, nullptr);
                out.insert(out.end(), {c.b, c.g, c.r});
            }
        }
        // Pads with zeros to the full row length; counting from start keeps this right whatever
        // came before the row.
        out.resize(start + rowBytes, 0);
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(fileName, "wb"), std::fclose);
    // A failed open gives a null pointer, which skips both the write and the fclose.
    return file && std::fwrite(out.data(), 1, out.size(), file.get()) == out.size();
}

}  // namespace qddl
