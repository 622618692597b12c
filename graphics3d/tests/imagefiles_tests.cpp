// Image files that this library did not write: BMP and Sun raster files made
// at test time by ImageMagick and netpbm from pictures the test draws, read
// back through the library's readers and compared pixel by pixel; and small
// files built byte by byte for the limits and faults the tools never make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "base/globals.h"
#include "base/paths.h"
#include "bmpfixtures.h"
#include "countingmemory.h"
#include "base/shapepath.h"
#include "images/imagereaders.h"
#include "nativedevice.h"
#include "qddevice.h"
#include "qdlib.h"
#include "rasters/pixelrows.h"
#include "rasters/raster.h"

// The standard allocator refuses while a test says so: the library takes
// none of its memory from it.
namespace {
// Read by the replaced operator new below. While it is true, code that takes standard memory
// throws, so a test keeps the time it is set short and makes its assertions after clearing it.
bool refuseStandardAllocations = false;
}
// Replaces the allocator for the whole test program, so strings, vectors and streams come through
// here as well as any use the library might make.
void* operator new(std::size_t size)
{
    // Refusal is tested before malloc, so a refused request takes nothing and has nothing to give
    // back.
    if (refuseStandardAllocations)
        throw std::bad_alloc();
    // malloc(0) may return null, which would look like a failure here. Operator new must give a
    // real pointer even for zero bytes, so one byte is asked for.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// The array form goes through the single form, so one flag governs both.
void* operator new[](std::size_t size) { return operator new(size); }
// Memory above comes from malloc, so each form of delete has to hand it to free. The sized forms
// ignore the size, which free does not need.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace fs = std::filesystem;

// Red comes first here whatever order a file uses, so a BMP's blue, green, red bytes 10, 20, 30
// are expected as {30, 20, 10}.
struct Rgb {
    std::uint8_t r, g, b;
    // Member-by-member equality, which lets the EXPECT_EQ checks and expectPicture compare whole
    // colours.
    bool operator==(const Rgb&) const = default;
};

// A picture of `colours` distinct colours in a pattern no row or column repeats.
struct Picture {
    int width, height;
    // Row by row from the top, width * height entries. `at` computes the index without a range
    // check, so x and y must lie inside the picture.
    std::vector<Rgb> pixels;
    Rgb at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

// `colours` picks one of three pictures: below 0 a white half over a gradient, above 256 true
// colour, and otherwise a palette of at most that many colours. Zero is not allowed, since it
// would be the divisor of a remainder.
Picture pattern(int width, int height, int colours)
{
    Picture p{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (colours < 0) {
                // A white top half (long byte runs for the encoders) over true colour.
                if (y < height / 2)
                    p.pixels.push_back({255, 255, 255});
                else
                    p.pixels.push_back({static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y * 5),
                                        static_cast<std::uint8_t>(x * y)});
                continue;
            }
            // 7 and 13 are odd, so x * 7 and y * 13 repeat modulo 256 only after 256 columns or
            // rows. A 37 x 23 picture therefore has 851 different colours, too many for a
            // 256-entry palette.
            if (colours > 256) {
                // Every pixel its own colour: a true-colour picture.
                p.pixels.push_back({static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 13),
                                    static_cast<std::uint8_t>((x * y + 40) % 256)});
                continue;
            }
            // k is the palette number of the pixel: with 16 colours, x = 1 and y = 2 give 3 + 10 +
            // 2 = 15. That becomes red 555 % 256 = 43, green 255 - 165 = 90 and blue 1455 % 256 =
            // 175. As 37 is odd, two values of k below 256 never share a red.
            const int k = (x * 3 + y * 5 + x * y) % colours;
            p.pixels.push_back({static_cast<std::uint8_t>(k * 37 % 256), static_cast<std::uint8_t>(255 - k * 11 % 256),
                                static_cast<std::uint8_t>(k * 97 % 256)});
        }
    return p;
}

// White falls where x + 2y divides by 3: columns 0, 3, 6 in row 0 and 1, 4, 7 in row 1. The
// diagonal makes a row read one place off, or in the wrong order, show up.
Picture blackAndWhite(int width, int height)
{
    Picture p{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t v = ((x + 2 * y) % 3 == 0) ? 255 : 0;
            p.pixels.push_back({v, v, v});
        }
    return p;
}

// Gives each test its own directory, the library on its default memory and an open 24-bit
// recording device with 64 x 64 textures, the size the fitted reads below are expected to reach.
// Tests that need another device or allocator close this one and leave a new one in `device` for
// TearDown.
class ImageFiles : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name together keep tests running side by side in separate
        // processes from writing over each other's files.
        dir = fs::temp_directory_path() / ("qdimages-" + std::to_string(::getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        qddl::registerNativeRecorder();
        // The result is dropped on purpose: the call is there so that an error left from before is
        // not taken for one of this test's.
        QdGetError();
        ASSERT_EQ(QdInitialize(nullptr), 1);
        device = QdOpenDisplayDevice("QDDLRecord", "depth=24;texture=64,64");
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override
    {
        // The device goes before the library that opened it, the reverse of SetUp.
        QdCloseDisplayDevice(device);
        QdRelease();
        QdGetError();
        fs::remove_all(dir);
    }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    // Binary PPM: a text header, then red, green and blue bytes with no row padding. The stream
    // closes as the function returns, so the file is complete before the caller starts a tool on
    // it.
    std::string writePpm(const Picture& p, const std::string& name) const
    {
        std::ofstream out(path(name), std::ios::binary);
        out << "P6\n" << p.width << " " << p.height << "\n255\n";
        for (const Rgb& c : p.pixels)
            out.put(static_cast<char>(c.r)).put(static_cast<char>(c.g)).put(static_cast<char>(c.b));
        return path(name);
    }

    // Runs a tool; the test fails when it does not succeed.
    static void run(const std::string& command)
    {
        // The command goes through the shell, so the > in the tool lines works. A failed ASSERT
        // here leaves only this helper and the test runs on, which is why callers check the output
        // file's size before reading its header.
        ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
    }

    // A file that cannot be opened gives an empty vector and no failure of its own.
    std::vector<std::uint8_t> bytes(const std::string& name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void write(const std::string& name, const std::vector<std::uint8_t>& data) const
    {
        // The temporary stream is destroyed at the end of this statement, so the data is on disk
        // before the reader opens the file.
        std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                          static_cast<std::streamsize>(data.size()));
    }

    // Gives the colour at a pixel whichever way the raster holds it: an 8-bit index looked up in a
    // palette of three bytes per entry, or three bytes in place, red first. Row 0 is the top row.
    static Rgb colourAt(const QdRaster* r, int x, int y)
    {
        // Rows are stepped by the stride, not by the width, since a row may be longer than its
        // pixels.
        const std::uint8_t* row = r->pixels + static_cast<ptrdiff_t>(y) * r->stride;
        if (r->bitsPerPixel == 8) {
            const std::uint8_t* e = r->palette + 3 * row[x];
            return {e[0], e[1], e[2]};
        }
        return {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    }

    // Every pixel of the raw raster against the picture.
    static void expectPicture(const QdRaster* r, const Picture& p)
    {
        // The message is evaluated only when the check fails, so on success the error code is
        // still there for the caller's own test. The ASSERTs leave this helper alone, so callers
        // must still allow for a null raster.
        ASSERT_NE(r, nullptr) << "error " << QdGetError();
        ASSERT_EQ(r->width, p.width);
        ASSERT_EQ(r->height, p.height);
        int wrong = 0;
        // `wrong` goes up only for a pixel that differs, since && skips the rest when the colours
        // match. The first five are reported one by one and the rest only counted, which keeps a
        // wholly wrong image from flooding the log.
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                if (!(colourAt(r, x, y) == p.at(x, y)) && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y;
        EXPECT_EQ(wrong, 0);
    }

    fs::path dir;
    QdDevice* device = nullptr;
};

// Little-endian fields, as BMP headers hold them. No bounds are checked: the caller first makes
// sure the file is long enough.
std::uint32_t le16(const std::vector<std::uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }
std::uint32_t le32(const std::vector<std::uint8_t>& b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }
// Big-endian, as Sun raster headers hold their words: 59 A6 6A 95 reads as 0x59A66A95. The first
// byte is widened before its shift so that a value of 0x80 or more does not land in an int's sign
// bit.
std::uint32_t be32(const std::vector<std::uint8_t>& b, size_t at)
{
    return std::uint32_t{b[at]} << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

const char* kConvert = "convert-im6.q16";

// One file to make and the header it must turn out to have. Checking headerSize, bits and
// compression shows that the tool wrote the variant the row is meant for, so that a tool with
// other defaults cannot leave a format untested.
struct BmpCase {
    const char* name;
    int colours;
    bool twoTone;
    std::string tool;  // %i input, %o output
    std::uint32_t headerSize, bits, compression;
};

TEST_F(ImageFiles, BmpFilesOfTheToolsReadPixelForPixel)
{
    // A colour count of 1000 stands for true colour, as `pattern` takes anything above 256 that
    // way. The BMP3 prefix asks ImageMagick for the 40-byte header; its default may be a longer
    // one.
    const BmpCase cases[] = {
        {"1-bit", 2, true, "ppmtobmp -bpp=1 %i > %o", 40, 1, 0},
        {"4-bit", 16, false, "ppmtobmp -bpp=4 %i > %o", 40, 4, 0},
        {"8-bit", 200, false, "ppmtobmp -bpp=8 %i > %o", 40, 8, 0},
        {"24-bit", 1000, false, "ppmtobmp -bpp=24 %i > %o", 40, 24, 0},
        {"OS/2 8-bit", 100, false, "ppmtobmp -os2 -bpp=8 %i > %o", 12, 8, 0},
        {"OS/2 24-bit", 1000, false, "ppmtobmp -os2 -bpp=24 %i > %o", 12, 24, 0},
        {"ImageMagick 24-bit", 1000, false, std::string(kConvert) + " %i -type TrueColor BMP3:%o", 40, 24, 0},
        {"ImageMagick RLE8", 60, false, std::string(kConvert) + " %i -type Palette -compress RLE BMP3:%o", 40, 8, 1},
    };
    for (const BmpCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Odd sizes: rows padded in the file, 1- and 4-bit rows ending mid-byte.
        const Picture p = c.twoTone ? blackAndWhite(37, 23) : pattern(37, 23, c.colours);
        const std::string in = writePpm(p, "in.ppm"), out = path("out.bmp");
        // The placeholders are filled in a copy, one of each per command. A command without one
        // would make `replace` throw, since `find` then gives npos.
        std::string command = c.tool;
        command.replace(command.find("%i"), 2, in);
        command.replace(command.find("%o"), 2, out);
        run(command);
        const auto file = bytes("out.bmp");
        // 14 bytes of file header and 40 of image header make 54, so the reads at offsets up to 33
        // below stay inside the data.
        ASSERT_GT(file.size(), 54u);
        ASSERT_EQ(le32(file, 14), c.headerSize);
        // The 12-byte header has 16-bit sides, which puts the bit count at 14 + 10 = 24. The
        // 40-byte one has 32-bit sides, which puts it at 14 + 14 = 28, with the compression
        // following at 30. The short header has no compression field.
        ASSERT_EQ(c.headerSize == 12 ? le16(file, 24) : le16(file, 28), c.bits);
        if (c.headerSize == 40) {
            ASSERT_EQ(le32(file, 30), c.compression);
        }
        QdRaster* r = _qdReadImageFile(out.c_str(), 0);
        expectPicture(r, p);
        if (r) {
            // Images of 1 and 4 bits are unpacked to one index per byte, so everything up to 8
            // bits comes back as 8.
            EXPECT_EQ(r->bitsPerPixel, c.bits <= 8 ? 8 : 24);
        }
        QdDestroyRaster(r);
        EXPECT_EQ(QdGetError(), 0);
    }
}

// As BmpCase, for Sun rasters: the last three are the header words the tool's output must hold.
struct SunCase {
    const char* name;
    int colours;
    std::string tool;
    std::uint32_t depth, type, mapType;
};

TEST_F(ImageFiles, SunRasterFilesOfTheToolsReadPixelForPixel)
{
    // Both byte orders of 24-bit pixels are covered: type 1 stores blue first and type 3 red
    // first, and both must come back as the same red-first colours.
    const SunCase cases[] = {
        {"standard, colour map", 50, "pnmtorast -standard %i > %o", 8, 1, 1},
        {"run-length, colour map", 50, "pnmtorast -rle %i > %o", 8, 2, 1},
        {"standard, 24-bit", 1000, "pnmtorast -standard %i > %o", 24, 1, 0},
        {"ImageMagick, colour map", 50, std::string(kConvert) + " %i -type Palette SUN:%o", 8, 1, 1},
        {"ImageMagick, 24-bit RGB", 1000, std::string(kConvert) + " %i -type TrueColor SUN:%o", 24, 3, 0},
    };
    for (const SunCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Sun rows are padded to an even number of bytes. A width of 35 gives 35 bytes for indices
        // and 105 for true colour, both odd, so a reader that forgets the padding slips by one
        // byte a row.
        const Picture p = c.colours < 0 ? pattern(64, 40, -1) : pattern(35, 19, c.colours);
        const std::string in = writePpm(p, "in.ppm"), out = path("out.ras");
        std::string command = c.tool;
        command.replace(command.find("%i"), 2, in);
        command.replace(command.find("%o"), 2, out);
        run(command);
        const auto file = bytes("out.ras");
        // The header is eight 32-bit words, 32 bytes. Depth is word 3 at offset 12, type word 5 at
        // 20 and the map type word 6 at 24.
        ASSERT_GT(file.size(), 32u);
        ASSERT_EQ(be32(file, 12), c.depth);
        ASSERT_EQ(be32(file, 20), c.type);
        ASSERT_EQ(be32(file, 24), c.mapType);
        QdRaster* r = _qdReadImageFile(out.c_str(), 0);
        expectPicture(r, p);
        QdDestroyRaster(r);
        EXPECT_EQ(QdGetError(), 0);
    }
}

TEST_F(ImageFiles, SunRasterWithoutColourMapGetsBlackWhiteOrGreyRamp)
{
    // A PBM and a PGM: netpbm writes depths 1 and 8 with no colour map.
    {
        std::ofstream pbm(path("in.pbm"), std::ios::binary);
        // A P4 file packs eight pixels to a byte, highest bit first: 16 x 2 pixels are four bytes,
        // and 0xA5 is 1 0 1 0 0 1 0 1, the start of the first expected row.
        pbm << "P4\n16 2\n";
        pbm.put(static_cast<char>(0xA5)).put(static_cast<char>(0x40)).put(static_cast<char>(0x0F)).put(static_cast<char>(0x81));
    }
    run("pnmtorast -standard " + path("in.pbm") + " > " + path("bits.ras"));
    auto file = bytes("bits.ras");
    ASSERT_EQ(be32(file, 12), 1u);
    // Offset 28 is the length of the colour map. With a map in the file the built-in colours would
    // not be used, and there would be nothing to test.
    if (be32(file, 28) != 0)
        GTEST_SKIP() << "this netpbm writes a colour map for bitmaps";
    QdRaster* r = _qdReadImageFile(path("bits.ras").c_str(), 0);
    ASSERT_NE(r, nullptr) << QdGetError();
    EXPECT_EQ(r->width, 16);
    EXPECT_EQ(r->bitsPerPixel, 8);
    // Without a map, index 0 must be black and index 1 white.
    EXPECT_EQ((std::vector<std::uint8_t>(r->palette, r->palette + 6)), (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255}));
    // The file's bits are the indices (1 = black in a PBM).
    const std::uint8_t expected[2][16] = {{1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0},
                                          {0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(r->pixels[y * r->stride + x], expected[y][x]) << x << "," << y;
    QdDestroyRaster(r);

    {
        std::ofstream pgm(path("in.pgm"), std::ios::binary);
        // Four values, the two ends and two between, so that the ramp is tested as value = index
        // along its length and not just at 0 and 255.
        pgm << "P5\n4 1\n255\n";
        for (int v : {0, 77, 200, 255})
            pgm.put(static_cast<char>(v));
    }
    run("pnmtorast -standard " + path("in.pgm") + " > " + path("grey.ras"));
    file = bytes("grey.ras");
    ASSERT_EQ(be32(file, 12), 8u);
    r = _qdReadImageFile(path("grey.ras").c_str(), 0);
    ASSERT_NE(r, nullptr);
    const std::uint8_t greys[4] = {0, 77, 200, 255};
    for (int x = 0; x < 4; ++x) {
        const Rgb c = colourAt(r, x, 0);
        EXPECT_EQ(c.r, greys[x]);
        EXPECT_EQ(c.r, c.b);
    }
    QdDestroyRaster(r);
}

// In the byte-encoded stream 0x80 is the escape: the value 128 itself comes
// as 0x80 0, a run of it as 0x80 n 0x80, and a run may go on into the next row.
TEST_F(ImageFiles, AByteEncodedSunRasterHoldingTheEscapeValueReadsPixelForPixel)
{
    // The words after the magic are width 4, height 2, depth 8, length 0, type 2 (byte-encoded),
    // then no map type and no map.
    std::vector<std::uint8_t> file = {0x59, 0xA6, 0x6A, 0x95, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 8,
                                      0,    0,    0,    0,    0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
    // Decodes to one 128, a 1, a run of 4 + 1 = 5 times 128, and a 5: eight pixels for 4 x 2. The
    // run starts at column 2 of the first row and ends at column 2 of the second.
    const std::vector<std::uint8_t> stream = {0x80, 0, 1, 0x80, 4, 0x80, 5};
    file.insert(file.end(), stream.begin(), stream.end());
    write("escape.ras", file);
    QdRaster* r = _qdReadImageFile(path("escape.ras").c_str(), 0);
    ASSERT_NE(r, nullptr) << QdGetError();
    ASSERT_EQ(r->width, 4);
    ASSERT_EQ(r->height, 2);
    const std::uint8_t expected[2][4] = {{128, 1, 128, 128}, {128, 128, 128, 5}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(r->pixels[y * r->stride + x], expected[y][x]) << x << "," << y;
    EXPECT_EQ(colourAt(r, 0, 0), (Rgb{128, 128, 128})) << "the grey ramp";
    QdDestroyRaster(r);
}

TEST_F(ImageFiles, Rle8EndOfImageAfterTheFirstRowLeavesTheRestZero)
{
    // Row 0 (the bottom row): a run of 3 x 7 and a literal of 3 bytes, then end of image.
    const std::vector<std::uint8_t> codes = {3, 7, 0, 3, 9, 8, 5, 0, 0, 1};
    write("rle.bmp", bmp(6, 3, 8, 1, 16, greyTable(16), codes));
    QdRaster* r = _qdReadImageFile(path("rle.bmp").c_str(), 0);
    ASSERT_NE(r, nullptr) << QdGetError();
    const std::uint8_t bottom[6] = {7, 7, 7, 9, 8, 5};
    for (int x = 0; x < 6; ++x) {
        // BMP rows are stored bottom first, so the file's first row is row 2 of the raster. Rows 0
        // and 1 never had codes and must read as 0, not as whatever the memory held.
        EXPECT_EQ(r->pixels[2 * r->stride + x], bottom[x]);
        EXPECT_EQ(r->pixels[x], 0);
        EXPECT_EQ(r->pixels[r->stride + x], 0);
    }
    QdDestroyRaster(r);
}

TEST_F(ImageFiles, BmpOf32BitsKeepsTheColourBytesOfBgra)
{
    // Blue, green, red, alpha: the alpha byte is dropped, not the blue one.
    write("32.bmp", bmp(2, 1, 32, 0, 0, {}, {10, 20, 30, 99, 40, 50, 60, 99}));
    QdRaster* r = _qdReadImageFile(path("32.bmp").c_str(), 0);
    ASSERT_NE(r, nullptr) << QdGetError();
    EXPECT_EQ(colourAt(r, 0, 0), (Rgb{30, 20, 10}));
    EXPECT_EQ(colourAt(r, 1, 0), (Rgb{60, 50, 40}));
    QdDestroyRaster(r);
}

// Only 8-bit images are run-length encoded: a 24-bit file whose compression
// field says so, or names a later method, holds plain rows.
TEST_F(ImageFiles, Bmp24WithACompressionFieldReadsItsRowsAsTheyStand)
{
    // Two pixels of three bytes are 6, padded with two zeros to the multiple of 4 that BMP rows
    // need. Taken as run-length codes, 10 20 would be a run of ten, so a reader that obeyed the
    // field could not give these colours.
    const std::vector<std::uint8_t> rows = {10, 20, 30, 40, 50, 60, 0, 0};
    for (std::uint32_t compression : {0u, 1u, 3u}) {
        SCOPED_TRACE(compression);
        write("24.bmp", bmp(2, 1, 24, compression, 0, {}, rows));
        QdGetError();
        QdRaster* r = _qdReadImageFile(path("24.bmp").c_str(), 0);
        ASSERT_NE(r, nullptr) << QdGetError();
        EXPECT_EQ(colourAt(r, 0, 0), (Rgb{30, 20, 10}));
        EXPECT_EQ(colourAt(r, 1, 0), (Rgb{60, 50, 40}));
        QdDestroyRaster(r);
    }
}

// A file to be refused and the error expected with the null raster. A 0 marks a file that is
// passed over silently as not one this reader takes.
struct BadFile {
    const char* name;
    std::vector<std::uint8_t> data;
    int error;  // 0: no image, no error
};

TEST_F(ImageFiles, SizesFromTheFileAreCheckedBeforeUse)
{
    const auto row8 = std::vector<std::uint8_t>(4, 1);
    // A 4 x 1 image of depth 8, length 4, type 1, with a map of type 1 and 0x303 = 771 bytes. The
    // lambda below writes type, map type and map length over it.
    std::vector<std::uint8_t> sunHeader = {0x59, 0xA6, 0x6A, 0x95, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 8,
                                           0,    0,    0,    4,    0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 3, 3};
    auto sun = [&](std::uint32_t type, std::uint32_t mapType, std::uint32_t mapLength) {
        auto s = sunHeader;
        s[23] = static_cast<std::uint8_t>(type);
        s[27] = static_cast<std::uint8_t>(mapType);
        for (int i = 0; i < 4; ++i)
            s[28 + i] = static_cast<std::uint8_t>(mapLength >> (24 - 8 * i));
        // The map's bytes and 8 more follow the header, more than the 4 the pixels need. A refusal
        // is then due to the header's values and not to a short file.
        s.insert(s.end(), std::min<std::uint32_t>(mapLength, 2000) + 8, 0);
        return s;
    };
    // Each file breaks one rule. The map of 771 bytes is 257 whole entries, so only the limit of
    // 768 can refuse it, while 7 is far below the limit but not a multiple of 3. "Short rows"
    // claims 12 bytes and holds 4.
    const BadFile cases[] = {
        {"width 0", bmp(0, 1, 8, 0, 0, greyTable(256), row8), QD_ERR_UNSUPPORTED_IMAGE},
        {"negative height", bmp(4, -1, 8, 0, 0, greyTable(256), row8), QD_ERR_UNSUPPORTED_IMAGE},
        {"huge width", bmp(1 << 20, 1, 8, 0, 0, greyTable(256), row8), QD_ERR_UNSUPPORTED_IMAGE},
        {"16 bits", bmp(2, 1, 16, 0, 0, {}, row8), QD_ERR_UNSUPPORTED_IMAGE},
        {"32 bits with a colour count", bmp(2, 1, 32, 0, 0xFFFFFFFF, {}, {1, 2, 3, 4, 5, 6, 7, 8}), 0},
        {"header size 13", bmp(4, 1, 8, 0, 0, greyTable(256), row8, 13), QD_ERR_UNSUPPORTED_IMAGE},
        {"header size 4 GB", bmp(4, 1, 8, 0, 0, greyTable(256), row8, 40), QD_ERR_UNSUPPORTED_IMAGE},
        {"RLE4", bmp(4, 1, 4, 2, 0, greyTable(16), row8), QD_ERR_READ},
        {"bit fields", bmp(4, 1, 8, 3, 0, greyTable(256), row8), 0},
        {"bit fields of 32 bits", bmp(2, 1, 32, 3, 0, {}, {1, 2, 3, 4, 5, 6, 7, 8}), 0},
        // The file row of 3 pixels is 4 bytes: a run may fill the padding, not more.
        {"RLE run past the row", bmp(3, 1, 8, 1, 0, greyTable(256), {5, 1, 0, 1}), QD_ERR_READ},
        {"RLE literal past the row", bmp(3, 1, 8, 1, 0, greyTable(256), {0, 5, 1, 2, 3, 4, 5, 0, 0, 1}), QD_ERR_READ},
        {"RLE delta", bmp(4, 1, 8, 1, 0, greyTable(256), {0, 2, 1, 1}), QD_ERR_READ},
        {"short rows", bmp(4, 3, 8, 0, 0, greyTable(256), row8), QD_ERR_READ},
        {"Sun map over 768 bytes", sun(1, 1, 771), QD_ERR_UNSUPPORTED_IMAGE},
        {"Sun raw map over 256 bytes", sun(1, 2, 257), QD_ERR_UNSUPPORTED_IMAGE},
        {"Sun map not in threes", sun(1, 1, 7), QD_ERR_UNSUPPORTED_IMAGE},
        {"Sun type 4", sun(4, 0, 0), 0},
        {"Sun type 5", sun(5, 0, 0), 0},
        {"Sun sides of 4 G and no length", sun(1, 0, 0), QD_ERR_UNSUPPORTED_IMAGE},
        {"Sun run-length stream ends early", sun(2, 0, 0), QD_ERR_READ},
        {"neither magic", {'P', '6', '\n', '1', ' ', '1'}, 0},
    };
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is const, so the rows that need single bytes changed are patched in a copy.
        auto data = c.data;
        if (std::string(c.name) == "header size 4 GB")
            data[14] = data[15] = data[16] = data[17] = 0xFF;
        if (std::string(c.name) == "Sun sides of 4 G and no length") {
            // Found by the fuzzer: the product of the sides overflowed before they were checked.
            std::fill(data.begin() + 4, data.begin() + 12, 0xFF);
            // With the length word at 0, only the two sides, both 0xFFFFFFFF here, are left to
            // work the data size out from.
            std::fill(data.begin() + 16, data.begin() + 20, 0);
        }
        if (std::string(c.name) == "Sun run-length stream ends early") {
            // Three bytes of a run-length stream can stand for up to 256 pixels, so 16 pixels from
            // 3 bytes is not impossible by size alone. The shortage shows only when the stream is
            // decoded.
            data[11] = 4;  // four rows of four bytes, three bytes given
            data.resize(32 + 3);
        }
        write("bad", data);
        QdGetError();
        QdRaster* r = _qdReadImageFile(path("bad").c_str(), 0);
        if (std::string(c.name) == "32 bits with a colour count") {
            // No colour table is read for 32 bits, whatever the count says.
            ASSERT_NE(r, nullptr) << QdGetError();
            QdDestroyRaster(r);
            continue;
        }
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(QdGetError(), c.error);
        // The checks above do not stop the loop, so a raster that came back by mistake is freed
        // before the next file.
        if (r) {
            QdDestroyRaster(r);
        }
    }
}

// The largest block asked for while the hook is in: a header that claims
// more than its file holds must be refused before its pixels get memory.
namespace largest {
// A running maximum, so it must be set to 0 before each read that is measured.
inline std::size_t bytes = 0;
// Takes the size before the count, the reverse of calloc, so the two are swapped in the call. It
// only records and still gives the memory, so a reader that asks too early goes on and is caught
// by the check afterwards.
inline void* cleared(size_t size, size_t count)
{
    bytes = std::max(bytes, size * count);
    return std::calloc(count, size);
}
}  // namespace largest

TEST_F(ImageFiles, HeadersClaimingMoreThanTheFileCanHoldAreRefusedBeforeThePixelsAreTaken)
{
    // Only the first four bytes and the five words given matter: length, map type and map length
    // are 0. The data is all 7, which is not the escape 0x80, so in a byte-encoded file each byte
    // is one pixel.
    auto sun = [](std::uint32_t width, std::uint32_t height, std::uint32_t depth, std::uint32_t type,
                  std::size_t dataBytes) {
        std::vector<std::uint8_t> s = {0x59, 0xA6, 0x6A, 0x95};
        for (std::uint32_t word : {width, height, depth, 0u, type, 0u, 0u})
            for (int i = 0; i < 4; ++i)
                s.push_back(static_cast<std::uint8_t>(word >> (24 - 8 * i)));
        s.insert(s.end(), dataBytes, 7);
        return s;
    };
    struct Claim {
        const char* name;
        std::vector<std::uint8_t> file;
        int flags;
        int error;
    };
    // Unlike the other claims this file holds all its rows, three colour bytes and one of padding
    // each. It is the fitted result that is too large: 65,535 squares of 64 x 64 are 268,431,360
    // pixels.
    std::vector<std::uint8_t> strip;
    for (int y = 0; y < 65535; ++y)
        strip.insert(strip.end(), {1, 2, 3, 0});
    const Claim claims[] = {
        {"BMP 8 bits, 4000 rows of 4000, one in the file", bmp(4000, 4000, 8, 0, 0, greyTable(256),
                                                              std::vector<std::uint8_t>(4000, 1)), 0, QD_ERR_READ},
        {"BMP 24 bits, the same", bmp(4000, 4000, 24, 0, 0, {}, std::vector<std::uint8_t>(12000, 1)), 0, QD_ERR_READ},
        {"Sun standard, 4000 rows of 4000, one in the file", sun(4000, 4000, 8, 1, 4000), 0, QD_ERR_READ},
        // At most 256 bytes from every 3 of a run-length stream.
        {"Sun byte-encoded, 4,000,000 bytes from 300", sun(4000, 1000, 8, 2, 300), 0, QD_ERR_READ},
        // Each of 65,535 one-pixel squares would become a 64 x 64 texture.
        {"BMP strip 1 x 65,535 fitted", bmp(1, 65535, 24, 0, 0, {}, strip), QD_READ_FIT,
         QD_ERR_UNSUPPORTED_IMAGE},
    };
    for (const Claim& c : claims) {
        SCOPED_TRACE(c.name);
        write("claim", c.file);
        QdGetError();
        largest::bytes = 0;
        // The hook is in only around the read and comes out before any check, so later allocations
        // go to the library's own function again.
        auto* kept = _qdGlobals.allocateCleared;
        _qdGlobals.allocateCleared = largest::cleared;
        QdRaster* r = _qdReadImageFile(path("claim").c_str(), c.flags);
        _qdGlobals.allocateCleared = kept;
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(QdGetError(), c.error);
        // One megabyte lies well below the smallest claim, 4,000,000 bytes, and leaves room for
        // the small blocks a reader takes before it looks at the sizes.
        EXPECT_LT(largest::bytes, std::size_t{1} << 20) << "the claimed pixels were given memory";
        if (r)
            QdDestroyRaster(r);
    }
    // At the edge: a file that holds every row it claims is read.
    write("claim", bmp(4000, 2, 8, 0, 0, greyTable(256), std::vector<std::uint8_t>(8000, 1)));
    QdRaster* r = _qdReadImageFile(path("claim").c_str(), 0);
    ASSERT_NE(r, nullptr) << QdGetError();
    EXPECT_EQ(r->height, 2);
    QdDestroyRaster(r);
}

TEST_F(ImageFiles, FittingAveragesBlocksAndKeepsFrameStrips)
{
    // 128 x 128 to the device's 64 x 64: every output pixel is its 2 x 2 block's mean.
    Picture big{128, 128, {}};
    // Red and green rise by 2 per pixel, and blue is a chequerboard of 2 x 2 blocks, aligned with
    // the blocks that are averaged. A resampler shifted by one source pixel would mix blue 0 and
    // 200.
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            big.pixels.push_back({static_cast<std::uint8_t>(x * 2), static_cast<std::uint8_t>(y * 2),
                                  static_cast<std::uint8_t>(((x / 2 + y / 2) % 2) * 200)});
    run(std::string(kConvert) + " " + writePpm(big, "big.ppm") + " -type TrueColor BMP3:" + path("big.bmp"));
    QdRaster* r = _qdReadImageFile(path("big.bmp").c_str(), QD_READ_FIT);
    ASSERT_NE(r, nullptr) << QdGetError();
    ASSERT_EQ(r->width, 64);
    ASSERT_EQ(r->height, 64);
    int off = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const Rgb c = colourAt(r, x, y);
            // Output column x covers source columns 2x and 2x + 1, whose reds are 4x and 4x + 2,
            // so the mean is 4x + 1. Green is the same by rows. Blue is constant within a block
            // and stays 0 or 200.
            const int r0 = (4 * x + 1), g0 = (4 * y + 1), b0 = ((x + y) % 2) * 200;
            // A difference of 1 is allowed for rounding. Pixels that are off are counted, so a
            // failure gives one number and not thousands of lines.
            off += std::abs(c.r - r0) > 1 || std::abs(c.g - g0) > 1 || std::abs(c.b - b0) > 1;
        }
    EXPECT_EQ(off, 0);
    QdDestroyRaster(r);

    // A 32 x 128 strip of four square frames: 64 x 256, each frame its own colour.
    Picture strip{32, 128, {}};
    // The height is four times the width, so each 32 x 32 square counts as a frame and is enlarged
    // by itself. Reds of 0, 60, 120 and 180 tell the frames apart.
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 32; ++x)
            strip.pixels.push_back({static_cast<std::uint8_t>(60 * (y / 32)), 10, 20});
    run(std::string(kConvert) + " " + writePpm(strip, "strip.ppm") + " -type TrueColor BMP3:" + path("strip.bmp"));
    r = _qdReadImageFile(path("strip.bmp").c_str(), QD_READ_FIT);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->width, 64);
    EXPECT_EQ(r->height, 256);
    // Sampled near each frame's middle, away from the edges where neighbouring frames meet.
    for (int frame = 0; frame < 4; ++frame)
        EXPECT_EQ(colourAt(r, 30, frame * 64 + 32).r, 60 * frame) << frame;
    QdDestroyRaster(r);
}

TEST_F(ImageFiles, ExtremeFitsNeitherOverflowNorWriteOutside)
{
    // One pixel up to 256 x 256 and 32768 pixels down to it: the 16.16 steps
    // of these ratios overflow 32 bits.
    QdCloseDisplayDevice(device);
    device = QdOpenDisplayDevice("QDDLRecord", "depth=24;texture=256,256");
    ASSERT_NE(device, nullptr);
    write("one.bmp", bmp(1, 1, 24, 0, 0, {}, {50, 100, 250, 0}));
    QdRaster* r = _qdReadImageFile(path("one.bmp").c_str(), QD_READ_FIT);
    ASSERT_NE(r, nullptr) << QdGetError();
    EXPECT_EQ(r->width, 256);
    EXPECT_EQ(r->height, 256);
    QdDestroyRaster(r);
    std::vector<std::uint8_t> wide;
    // 32768 pixels of three bytes make 98,304, already a multiple of 4, so the row needs no
    // padding. In 16.16 form 32768 is 2 to the 31st, one more than a signed 32-bit integer holds.
    for (int x = 0; x < 32768; ++x)
        wide.insert(wide.end(), {200, 100, 50});
    write("wide.bmp", bmp(32768, 1, 24, 0, 0, {}, wide));
    r = _qdReadImageFile(path("wide.bmp").c_str(), QD_READ_FIT);
    ASSERT_NE(r, nullptr) << QdGetError();
    EXPECT_EQ(r->width, 256);
    // A uniform row stays uniform: nothing wrapped in the column sums.
    EXPECT_EQ(colourAt(r, 100, 0), (Rgb{50, 100, 200}));
    QdDestroyRaster(r);
}

TEST_F(ImageFiles, FittingTakesItsMemoryFromTheLibraryAndFailsWithOutOfMemory)
{
    // The resampler itself, with the standard allocator refusing.
    std::vector<std::uint8_t> row(3 * 40);
    // The row and the raster are made before the refusal starts, since the vector itself takes
    // standard memory.
    QdRaster* r = _qdCreateRawRaster();
    ASSERT_NE(r, nullptr);
    refuseStandardAllocations = true;
    // The outcome is kept in a plain bool and checked after the flag is cleared, because a failing
    // check builds its message from standard memory.
    bool stored = true;
    {
        // The inner block ends the store's life while allocations are still refused, so its
        // destructor is held to the same rule as its constructor and `store`.
        QdRowStore store(r, 40, 30, QD_ROWS_FIT);
        for (int y = 0; y < 30 && stored; ++y) {
            for (int x = 0; x < 40; ++x)
                row[3 * x] = static_cast<std::uint8_t>(x), row[3 * x + 1] = 100, row[3 * x + 2] = 50;
            stored = store.store(row.data(), y);
        }
    }
    refuseStandardAllocations = false;
    EXPECT_TRUE(stored);
    EXPECT_EQ(r->width, 64);
    // The last corner shows that 30 rows filled all 64: green is 100 in every source pixel, so any
    // mean of them is 100 too.
    EXPECT_EQ(colourAt(r, 63, 63).g, 100);
    QdDestroyRaster(r);

    // Each allocation of a fitted read failing in turn: error 3, nothing kept.
    QdCloseDisplayDevice(device);
    QdRelease();
    std::vector<std::uint8_t> rows;
    for (int i = 0; i < 40 * 30; ++i)
        rows.insert(rows.end(), {static_cast<std::uint8_t>(i), 100, 50});
    write("odd.bmp", bmp(40, 30, 24, 0, 0, {}, rows));
    bool read = false;
    // Each round makes one later allocation fail, from the read's first on. If a read makes n
    // allocations, rounds 0 to n - 1 must fail and round n reads the image and ends the loop. The
    // bound of 100 stops a read that never succeeds, which the check after the loop then reports.
    for (int failing = 0; !read && failing < 100; ++failing) {
        SCOPED_TRACE(failing);
        countingmemory::reset();
        ASSERT_EQ(QdInitialize(&countingmemory::functions), 1);
        device = QdOpenDisplayDevice("QDDLRecord", "depth=24;texture=64,64");
        ASSERT_NE(device, nullptr);
        // Counting restarts after the device is open, so `failing` numbers the allocations of the
        // read alone and the set-up cannot be what fails.
        countingmemory::calls = 0;
        countingmemory::failAt = failing;
        r = _qdReadImageFile(path("odd.bmp").c_str(), QD_READ_FIT);
        // Failure is switched off and the error fetched before anything else is called, so neither
        // the clean-up nor its own errors can blur the result.
        countingmemory::failAt = -1;
        const int error = QdGetError();
        if (r) {
            read = true;
            EXPECT_EQ(r->width, 64);
            QdDestroyRaster(r);
        } else {
            EXPECT_EQ(error, QD_ERR_OUT_OF_MEMORY);
        }
        QdCloseDisplayDevice(device);
        QdRelease();
        // Checked after QdRelease, when the library should hold nothing: a block still counted was
        // lost on the failing path of this round.
        EXPECT_EQ(countingmemory::live, 0);
    }
    EXPECT_TRUE(read);
    // Leaves the library and a device open again, as TearDown closes both.
    ASSERT_EQ(QdInitialize(nullptr), 1);
    device = QdOpenDisplayDevice("QDDLRecord", "depth=24;texture=64,64");
}

TEST_F(ImageFiles, TextureShaped8BitImagesKeepTheirIndicesWhenFitted)
{
    // 64 x 128 is two square frames that already have the device's texture size, so fitting has
    // nothing to resample. Averaging would need true colour, so staying at 8 bits shows that the
    // indices were left alone.
    const Picture p = pattern(64, 128, 40);
    run("ppmtobmp -bpp=8 " + writePpm(p, "t.ppm") + " > " + path("t.bmp"));
    QdRaster* r = _qdReadImageFile(path("t.bmp").c_str(), QD_READ_FIT);
    expectPicture(r, p);
    if (r) {
        EXPECT_EQ(r->bitsPerPixel, 8);
    }
    QdDestroyRaster(r);
}

TEST_F(ImageFiles, FormatComesFromTheBytesAndNamesFromTheShapePath)
{
    const Picture p = pattern(8, 8, 20);
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    // A Sun raster under a .bmp name: a reader that chose the format by extension would fail on
    // it.
    run("pnmtorast -standard " + writePpm(p, "in.ppm") + " > " + (dir / "b" / "brick.bmp").string());
    // REPLACE drops the directories set before, and APPEND puts b after a, so the search order is
    // exactly a, then b.
    ASSERT_EQ(QdSetShapePath((dir / "a").string().c_str(), QD_SHAPEPATH_REPLACE), 1);
    ASSERT_EQ(QdSetShapePath((dir / "b").string().c_str(), QD_SHAPEPATH_APPEND), 1);
    // Found as brick.bmp through the extensions, read as the Sun raster it is.
    QdRaster* r = _qdReadImageFile("brick", 0);
    expectPicture(r, p);
    QdDestroyRaster(r);
    // brick.ras in the first directory comes before brick.bmp.
    fs::copy_file(dir / "b" / "brick.bmp", dir / "a" / "brick.ras");
    char buffer[kQdImageNameBytes];
    EXPECT_EQ(std::string(_qdFindImageFile("brick", buffer)), (dir / "a" / "brick.ras").string());
    // A name with an extension is searched only under that name.
    EXPECT_EQ(_qdReadImageFile("brick.tga", 0), nullptr);
    EXPECT_EQ(QdGetError(), QD_ERR_IMAGE_NOT_FOUND);
    // A name too long for the 1024-byte buffer with an extension.
    const std::string longName(1020, 'x');
    EXPECT_EQ(_qdFindImageFile(longName.c_str(), buffer), nullptr);
    EXPECT_EQ(_qdReadImageFile(nullptr, 0), nullptr);
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_ARGUMENT);
    // "brick" can be found by now, so only the flags can be the cause of this refusal.
    EXPECT_EQ(_qdReadImageFile("brick", 3), nullptr);
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_READ_FLAGS);
}

}  // namespace
