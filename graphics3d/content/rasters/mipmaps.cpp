// The mipmap builder: level 1 from 2 x 2 blocks of the source (through its
// palette, or its channels widened to 8 bits), each further level from the
// one before it byte by byte, all inside one 32-bit working raster that the
// device then converts.
#include "mipmaps.h"

#include <cstdint>
#include <cstring>
#include <optional>

#include "base/errorstate.h"
#include "base/globals.h"
#include "qdlib.h"
#include "raster.h"

namespace {

constexpr int kPaletteBytes = 768;

// The builtin is undefined for zero, hence the test; an empty mask then gives a channel value of
// 0.
int lowestBit(std::uint32_t mask) { return mask ? __builtin_ctz(mask) : 0; }
int bitCount(std::uint32_t mask) { return __builtin_popcount(mask); }

// Pixels come back in the layout the channel masks refer to. Two bytes 34 12 (hex) read low byte
// first as 0x1234, while three bytes 12 34 56 read high byte first as 0x123456. Four bytes are
// copied in the machine's own order, which also avoids an unaligned read.
std::uint32_t fetch(const QdRaster& r, int x, int y)
{
    const std::uint8_t* p = r.pixels + static_cast<std::ptrdiff_t>(y) * r.stride;
    switch (r.bitsPerPixel) {
    case 8:
        return p[x];
    case 15:
    case 16:
        return p[2 * x] | p[2 * x + 1] << 8;
    case 24:
        return std::uint32_t{p[3 * x]} << 16 | p[3 * x + 1] << 8 | p[3 * x + 2];
    default: {
        std::uint32_t v;
        std::memcpy(&v, p + 4 * x, 4);
        return v;
    }
    }
}

// For example, pixel 0x0400 with mask 0x07E0 gives 0x0400 >> 5 = 32.
unsigned channel(std::uint32_t pixel, std::uint32_t mask) { return (pixel & mask) >> lowestBit(mask); }

bool directBitsSupported(int bits) { return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32; }

// The mask's value 0 .. 255 at a pixel.
class MaskReader {
public:
    // A direct mask is read through one channel: alpha if it has one, otherwise the widest colour
    // channel, with red winning ties over green and green over blue. In a 5-6-5 raster that is
    // green.
    explicit MaskReader(const QdRaster& mask) : mask_(mask)
    {
        if (mask.kind == QD_RASTER_PALETTISED)
            return;
        if (mask.alphaMask) {
            chosen_ = mask.alphaMask;
        } else {
            chosen_ = mask.redMask;
            for (std::uint32_t m : {mask.greenMask, mask.blueMask})
                if (bitCount(m) > bitCount(chosen_))
                    chosen_ = m;
        }
        const int bits = bitCount(chosen_);
        // The channel's largest value, used as divisor in at(). A shift by 32 would be undefined,
        // so full width is handled apart, and an empty channel gets 1 to keep the division valid.
        top_ = bits ? (bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1) : 1;
    }
    unsigned at(int x, int y) const
    {
        const std::uint32_t pixel = fetch(mask_, x, y);
        // A palettised mask is judged by the third byte of the palette entry, or by the index
        // itself when it has no palette.
        if (mask_.kind == QD_RASTER_PALETTISED)
            return mask_.palette ? mask_.palette[3 * (pixel & 0xFF) + 2] : pixel & 0xFF;
        // Scales to 0 .. 255, rounding down: 16 in a 5-bit channel gives 16 * 255 / 31 = 131. The
        // product needs 64 bits for wide channels.
        return static_cast<unsigned>(std::uint64_t{channel(pixel, chosen_)} * 255 / top_);
    }

private:
    const QdRaster& mask_;
    std::uint32_t chosen_ = 0, top_ = 1;
};

// Owns nothing: the rasters must outlive it, and the source and mask must stay locked while it
// reads them. The mask reader and its working raster are either both present or both null.
struct Builder {
    QdRaster& source;
    const std::uint8_t* palette;  // 768 bytes for palettised sources
    QdRaster& work;
    QdRaster* maskWork;
    const MaskReader* mask;
    int half, frameRows;

    std::uint8_t* workPixel(int x, int y) { return work.pixels + static_cast<std::ptrdiff_t>(y) * work.stride + 4 * x; }
    std::uint8_t* maskPixel(int x, int y)
    {
        return maskWork->pixels + static_cast<std::ptrdiff_t>(y) * maskWork->stride + x;
    }

    // One direct channel of level 1: four values (those with mask weight).
    unsigned directChannel(const std::uint32_t* pixels, std::uint32_t m, const bool* use, int count)
    {
        if (m == 0)
            return 0;
        // The sum is 64-bit because four values of a 32-bit channel would overflow 32 bits.
        std::uint64_t s = 0;
        for (int i = 0; i < 4; ++i)
            if (use[i])
                s += channel(pixels[i], m);
        // With a mask the sum is brought back to the scale of four values: 10 and 20 used out of
        // four give 4 * 30 / 2 = 60, hence 15. The next line then divides by four for both cases,
        // rounding halves up, so a sum of 6 gives 2.
        const std::uint64_t t = mask ? 4 * s / count : s;
        const unsigned v = static_cast<unsigned>((t >> 2) + ((t >> 1) & 1));
        return _qdWidenChannel(v, bitCount(m));
    }

    void levelOne(int frame)
    {
        for (int y = 0; y < 2 * half; y += 2)
            for (int x = 0; x < 2 * half; x += 2) {
                // Frames lie below one another in the source, each a square of 2 * half rows.
                const int sy = frame * 2 * half + y;
                const int xs[4] = {x, x + 1, x, x + 1}, ys[4] = {sy, sy, sy + 1, sy + 1};
                std::uint32_t px[4];
                unsigned mv[4] = {255, 255, 255, 255};
                bool use[4] = {true, true, true, true};
                int count = 4;
                for (int i = 0; i < 4; ++i)
                    px[i] = fetch(source, xs[i], ys[i]);
                if (mask) {
                    count = 0;
                    for (int i = 0; i < 4; ++i) {
                        mv[i] = mask->at(xs[i], ys[i]);
                        // Source pixels below half coverage are left out of the colour average, so
                        // that masked-out colours do not bleed into the edges.
                        use[i] = mv[i] >= 128;
                        count += use[i];
                    }
                    // Avoids a division by zero. No pixel is used then, so the sums are 0 and the
                    // texel comes out black.
                    if (count == 0)
                        count = 1;
                    *maskPixel(x / 2, frame * frameRows + y / 2) =
                        static_cast<std::uint8_t>((mv[0] + mv[1] + mv[2] + mv[3]) >> 2);
                }
                unsigned rgba[4] = {0, 0, 0, 0};
                if (source.kind == QD_RASTER_PALETTISED) {
                    for (int c = 0; c < 3; ++c) {
                        unsigned s = 0;
                        for (int i = 0; i < 4; ++i)
                            if (use[i])
                                s += palette[3 * (px[i] & 0xFF) + c];
                        // Rounds down, unlike the direct channels. Alpha stays 0 for palettised
                        // sources.
                        rgba[c] = mask ? s / count : s >> 2;
                    }
                } else {
                    rgba[0] = directChannel(px, source.redMask, use, count);
                    rgba[1] = directChannel(px, source.greenMask, use, count);
                    rgba[2] = directChannel(px, source.blueMask, use, count);
                    rgba[3] = directChannel(px, source.alphaMask, use, count);
                }
                // Matches the channel masks of the working format that _qdBuildMipmaps sets up.
                const std::uint32_t out = rgba[3] << 24 | rgba[0] << 16 | rgba[1] << 8 | rgba[2];
                std::memcpy(workPixel(x / 2, frame * frameRows + y / 2), &out, 4);
            }
    }

    // Reads level k - 1 from the same raster it writes to, so levels must be built in rising
    // order. Their areas do not overlap, so writing one leaves its source intact.
    void level(int frame, int k)
    {
        const QdMipmapLevel from = _qdMipmapLevel(half, k - 1), to = _qdMipmapLevel(half, k);
        const int base = frame * frameRows;
        for (int y = 0; y < to.side; ++y)
            for (int x = 0; x < to.side; ++x) {
                const int fx = from.column + 2 * x, fy = base + from.row + 2 * y;
                const int xs[4] = {fx, fx + 1, fx, fx + 1}, ys[4] = {fy, fy, fy + 1, fy + 1};
                bool use[4] = {true, true, true, true};
                int count = 4;
                if (maskWork) {
                    unsigned s = 0;
                    count = 0;
                    for (int i = 0; i < 4; ++i) {
                        const unsigned m = *maskPixel(xs[i], ys[i]);
                        s += m;
                        // Weights come from the averaged mask of the level before. Mask values
                        // 250, 250, 0, 0 average to 125 there, so that texel has a colour but does
                        // not count towards this level.
                        use[i] = m >= 128;
                        count += use[i];
                    }
                    if (count == 0)
                        count = 1;
                    *maskPixel(to.column + x, base + to.row + y) = static_cast<std::uint8_t>(s >> 2);
                }
                std::uint8_t* out = workPixel(to.column + x, base + to.row + y);
                // Averaging byte by byte works without regard to channel order, as each channel of
                // the working raster fills one byte. Results are rounded down.
                for (int b = 0; b < 4; ++b) {
                    unsigned s = 0;
                    for (int i = 0; i < 4; ++i)
                        if (use[i])
                            s += workPixel(xs[i], ys[i])[b];
                    out[b] = static_cast<std::uint8_t>(maskWork ? s / count : s >> 2);
                }
            }
    }
};

bool isPowerOfTwo(int v) { return v > 0 && (v & (v - 1)) == 0; }

// What the builder made, let go on every path.
struct Made {
    // The source and mask belong to the caller and are only unlocked, while the working rasters
    // are destroyed. A lock is recorded after it succeeds and cleared once released by hand, so
    // the destructor neither unlocks too much nor twice.
    QdRaster* work = nullptr;
    QdRaster* maskWork = nullptr;
    QdRaster* lockedSource = nullptr;
    QdRaster* lockedMask = nullptr;
    ~Made()
    {
        if (lockedSource)
            _qdUnlockRaster(lockedSource);
        if (lockedMask)
            _qdUnlockRaster(lockedMask);
        if (work)
            QdDestroyRaster(work);
        if (maskWork)
            QdDestroyRaster(maskWork);
    }
};

}  // namespace

// Level 1 fills the top square, and the smaller levels stand side by side in the rows below it.
// For half = 8, level 2 is 4 wide at column 0, level 3 is 2 wide at column 4 and level 4 is 1 wide
// at column 6, all starting at row 8.
QdMipmapLevel _qdMipmapLevel(int half, int level)
{
    if (level <= 1)
        return {0, 0, half};
    const int side = half >> (level - 1);
    return {level == 2 ? 0 : half - (half >> (level - 2)), half, side};
}

unsigned _qdWidenChannel(unsigned value, int bits)
{
    // Wider channels keep their top eight bits.
    if (bits >= 8)
        return (value >> (bits - 8)) & 0xFF;
    if (bits <= 0)
        return 0;
    const unsigned x = value << (8 - bits);
    unsigned out = 0;
    // Repeats the bit pattern downwards until eight bits are filled, so that full scale stays full
    // scale. In 5 bits, 22 (10110) becomes 10110101 = 181, and 31 becomes 255.
    for (int shift = 0; shift < 8; shift += bits)
        out |= x >> shift;
    return out & 0xFF;
}

QdRaster* _qdBuildMipmaps(QdRaster* source, int convertMode, QdRaster* mask)
{
    if (!_qdCheckArgument(source))
        return nullptr;
    const bool palettised = source->kind == QD_RASTER_PALETTISED;
    if (!palettised && !directBitsSupported(source->bitsPerPixel))
        return nullptr;
    if (palettised && source->bitsPerPixel != 8)
        return nullptr;
    const int width = source->width;
    // A power of two halves evenly down to 1, and the height must hold at least one square frame.
    if (width < 2 || !isPowerOfTwo(width) || source->height < width)
        return nullptr;
    // Declared at function level because the builder keeps a pointer to it until all levels are
    // done.
    std::uint8_t devicePalette[kPaletteBytes];
    const std::uint8_t* palette = source->palette;
    if (palettised && !palette) {
        QdPaletteEntry entries[256];
        if (!QdGetPaletteEntries(0, 256, entries))
            return nullptr;
        for (int i = 0; i < 256; ++i) {
            devicePalette[3 * i] = entries[i].red;
            devicePalette[3 * i + 1] = entries[i].green;
            devicePalette[3 * i + 2] = entries[i].blue;
        }
        palette = devicePalette;
    }
    // The mask is read at the source's coordinates, so the sizes must agree.
    if (mask && (mask->width != source->width || mask->height != source->height))
        return nullptr;
    // A 64 x 256 source has 4 frames, giving half = 32, frameRows = 48 and a working raster of 32
    // x 192. Rows beyond the last whole frame are ignored.
    const int half = width / 2, frameRows = half + half / 2, frames = source->height / width;
    Made made;
    const QdRasterInfo format{QD_RASTER_DIRECT, 32, 0xFF0000, 0xFF00, 0xFF, source->alphaMask ? 0xFF000000u : 0u};
    made.work = _qdCreateLibraryRaster(format, 32, half, frameRows * frames, 4 * half);
    if (!made.work)
        return nullptr;
    if (!_qdLockRaster(source))
        return nullptr;
    made.lockedSource = source;
    std::optional<MaskReader> reader;
    if (mask) {
        if (!_qdLockRaster(mask))
            return nullptr;
        made.lockedMask = mask;
        const QdRasterInfo maskFormat{QD_RASTER_PALETTISED, 8, 0, 0, 0, 0};
        made.maskWork = _qdCreateLibraryRaster(maskFormat, 8, half, frameRows * frames, half);
        if (!made.maskWork)
            return nullptr;
        // Made after the lock, because the reader works directly on the mask's pixels.
        reader.emplace(*mask);
    }
    Builder b{*source, palette, *made.work, made.maskWork, reader ? &*reader : nullptr, half, frameRows};
    for (int f = 0; f < frames; ++f) {
        b.levelOne(f);
        // Stops after the level of side 1: with half = 8, k runs from 2 to 4 for sides 4, 2 and 1.
        // With half = 1 level 1 is the whole chain.
        for (int k = 2; (half >> (k - 1)) >= 1; ++k)
            b.level(f, k);
    }
    // The rest needs only the working rasters, so the caller's rasters are released before
    // conversion.
    _qdUnlockRaster(source);
    made.lockedSource = nullptr;
    if (mask) {
        _qdUnlockRaster(mask);
        made.lockedMask = nullptr;
    }
    // Not covered by Made, so each way out from here has to destroy it by hand.
    QdRaster* convertedMask = nullptr;
    if (made.maskWork && !(convertedMask = _qdConvertToDeviceDepth(made.maskWork, 4)))
        return _qdSetError(QD_ERR_MIPMAP_BUILD), nullptr;
    QdRaster* result = _qdConvertToDeviceDepth(made.work, convertMode);
    if (!result) {
        if (convertedMask)
            QdDestroyRaster(convertedMask);
        return nullptr;
    }
    if (convertedMask) {
        // A device without a maskRaster function counts as a failure: the caller gets null rather
        // than an unmasked result.
        const bool masked = _qdDevice().maskRaster && _qdDevice().maskRaster(result, convertedMask);
        QdDestroyRaster(convertedMask);
        if (!masked) {
            QdDestroyRaster(result);
            return nullptr;
        }
    }
    return result;
}
