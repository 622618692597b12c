// Paths and the shape path, mipmaps, textures, dictionaries and the read
// settings, natively against the recording stand-in device.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/errorstate.h"
#include "base/globals.h"
#include "base/paths.h"
#include "base/shapepath.h"
#include "bmpfixtures.h"
#include "countingmemory.h"
#include "dictionaries/texturedict.h"
#include "geometry/vertextable.h"
#include "materials/material.h"
#include "nativedevice.h"
#include "qddevice.h"
#include "qddlcontrol.h"
#include "lasterror.h"
#include "qdlib.h"
#include "rasters/mipmaps.h"
#include "rasters/raster.h"
#include "textures/textures.h"

namespace {

namespace fs = std::filesystem;

// The pending error, with the full code of those above the public cap of 98.
TEST(Paths, BaseNamesExtensionsAndAbsoluteNames)
{
    struct Base {
        const char* path;
        const char* base;
    };
    // The base name starts after the last backslash or colon and ends at the last dot behind that.
    // So "a.b.c" gives "a.b", the dot in "maps.old" is passed over, and a path ending in a
    // backslash gives an empty name.
    const Base bases[] = {{"C:\\maps\\Brick.BMP", "Brick"}, {"C:brick.ras", "brick"}, {"maps.old\\wall", "wall"},
                          {"a.b.c", "a.b"},                 {"\\x\\", ""},            {"plain", "plain"}};
    for (const Base& b : bases) {
        char buffer[kQdTextureNameBytes];
        // The return value points at the terminating zero, which makes end - buffer the length of
        // the name.
        char* end = _qdGetBaseName(b.path, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, b.base) << b.path;
        EXPECT_EQ(end, buffer + std::strlen(b.base));
    }
    // 200 characters are cut to the 127 the buffer holds.
    const std::string longName = "C:\\" + std::string(200, 'n') + ".bmp";
    char buffer[kQdTextureNameBytes];
    EXPECT_EQ(_qdGetBaseName(longName.c_str(), buffer, sizeof buffer) - buffer, 127);

    char out[32];
    // The dot belongs to the folder, so the name counts as having no extension and gets one.
    EXPECT_STREQ(_qdAppendExtension("maps.old\\wall", ".bmp", out, sizeof out), "maps.old\\wall.bmp");
    EXPECT_EQ(_qdAppendExtension("wall.tex", ".bmp", out, sizeof out), nullptr);
    // The name's 30 characters would fit alone, but with ".bmp" and the terminating zero it needs
    // 35 bytes.
    EXPECT_EQ(_qdAppendExtension("a-name-that-does-not-fit-in-32", ".bmp", out, sizeof out), nullptr);

    // A letter and a colon are enough, even with no backslash after them; a digit before the colon
    // is not a drive.
    EXPECT_TRUE(_qdIsAbsoluteName("C:brick"));
    EXPECT_TRUE(_qdIsAbsoluteName("\\maps\\brick"));
    EXPECT_FALSE(_qdIsAbsoluteName("maps\\brick"));
    EXPECT_FALSE(_qdIsAbsoluteName("1:brick"));
    // Case does not matter, but the whole length does: a name is not equal to a longer one it
    // begins.
    EXPECT_TRUE(_qdNamesEqual("Brick", "bRICK"));
    EXPECT_FALSE(_qdNamesEqual("brick", "bricks"));
}

// Gives a test its own folder, an initialised library, an open 32-bit device with 64 x 64 textures
// and mipmaps, and the default read settings. SetUp and TearDown run around each test, so nothing
// but process-wide state passes from one to the next.
class Library : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name keep runs at the same time out of each other's
        // folders.
        dir = fs::temp_directory_path() / ("qdtextures-" + std::to_string(::getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        // The recorder has to be registered before open() asks for "QDDLRecord" by name.
        qddl::registerNativeRecorder();
        // Takes away an error still pending from an earlier test, which would otherwise show up in
        // this one's checks.
        QdGetError();
        ASSERT_EQ(QdInitialize(nullptr), 1);
        open("depth=32;texture=64,64;flags=0x400");
        // The settings outlive the library: back to the default word.
        QdSetTextureColorMatching(QD_COLOR_MATCHING_KEEP_INDICES);
        // Selecting matching while it is already on changes nothing, so the default word is
        // reached by way of keeping indices.
        QdSetTextureColorMatching(QD_COLOR_MATCHING_MATCH);
        QdSetTextureMipmapState(QD_SETTING_OFF);
        QdSetTextureDictSearchMode(QD_DICT_SEARCH_ALL);
    }
    void TearDown() override
    {
        // The reverse of SetUp: the device is closed while the library still runs, and the folder
        // goes last.
        QdCloseDisplayDevice(device);
        QdRelease();
        QdGetError();
        fs::remove_all(dir);
    }
    // A test may call this again for a device with other capabilities; the one open until then is
    // closed first.
    void open(const char* parameter)
    {
        if (device)
            QdCloseDisplayDevice(device);
        device = QdOpenDisplayDevice("QDDLRecord", parameter);
        ASSERT_NE(device, nullptr);
    }
    // Returns the full path. The temporary stream closes at the end of its statement, so the file
    // can be read as soon as this returns.
    std::string write(const std::string& name, const std::vector<std::uint8_t>& data) const
    {
        const std::string p = (dir / name).string();
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                 static_cast<std::streamsize>(data.size()));
        return p;
    }
    // Copies the four bytes instead of casting the pointer, so alignment does not matter, and
    // drops the top byte, which the tests do not compare.
    static std::uint32_t pixel32(const QdRaster* r, int x, int y)
    {
        std::uint32_t v;
        std::memcpy(&v, r->pixels + static_cast<ptrdiff_t>(y) * r->stride + 4 * x, 4);
        return v & 0xFFFFFF;
    }
    fs::path dir;
    // Null until the first open(), which then has nothing to close.
    QdDevice* device = nullptr;
};

TEST_F(Library, ShapePathSearchOrderEmptyEntriesAndOverlongEntries)
{
    for (const char* d : {"one", "two"})
        fs::create_directories(dir / d);
    // At first the file is in the second directory alone; later a copy in the first shows that the
    // order of the path decides.
    std::ofstream((dir / "two" / "box.qd").string()) << "x";
    const std::string one = (dir / "one").string(), two = (dir / "two").string();
    ASSERT_EQ(QdSetShapePath("", QD_SHAPEPATH_REPLACE), 1);
    ASSERT_EQ(QdSetShapePath(one.c_str(), QD_SHAPEPATH_APPEND), 1);
    char path[8192];
    EXPECT_STREQ(QdGetShapePath(path), one.c_str()) << "no leading ';'";
    ASSERT_EQ(QdSetShapePath(two.c_str(), QD_SHAPEPATH_APPEND), 1);
    EXPECT_EQ(std::string(_qdFindShapeFile("box.qd")), (dir / "two" / "box.qd").string());
    std::ofstream((dir / "one" / "box.qd").string()) << "x";
    EXPECT_EQ(std::string(_qdFindShapeFile("box.qd")), (dir / "one" / "box.qd").string());
    // With the copy gone, just the second directory can supply the file, and the next two searches
    // depend on that.
    fs::remove(dir / "one" / "box.qd");
    // An empty entry ends the scan before the second directory.
    ASSERT_EQ(QdSetShapePath((one + ";;" + two).c_str(), QD_SHAPEPATH_REPLACE), 1);
    EXPECT_EQ(_qdFindShapeFile("box.qd"), nullptr);
    // An entry longer than the 511-character buffers is skipped, not joined.
    ASSERT_EQ(QdSetShapePath((std::string(600, 'd') + ";" + two).c_str(), QD_SHAPEPATH_REPLACE), 1);
    // Unlike an empty entry, the overlong one does not end the scan: the directory behind it is
    // still searched.
    EXPECT_EQ(std::string(_qdFindShapeFile("box.qd")), (dir / "two" / "box.qd").string());
    // An absolute name is tested as it stands.
    const std::string absolute = (dir / "two" / "box.qd").string();
    // This compares addresses: for an absolute name the caller's own pointer comes back, not a
    // copy in a buffer.
    EXPECT_EQ(_qdFindShapeFile(absolute.c_str()), absolute.c_str());
}

// The first level fills the square at the top; the others stand side by side from row 32, at
// column 32 - 2 * side. Side 8 gives column 16, side 4 gives 24 and side 1 gives 30.
TEST(Mipmaps, LevelPlacesAndWidening)
{
    // A 64-wide texture: a 32-wide mipmap raster; the 1 x 1 level at column 30.
    const QdMipmapLevel expected[] = {{0, 0, 32}, {0, 32, 16}, {16, 32, 8}, {24, 32, 4}, {28, 32, 2}, {30, 32, 1}};
    for (int level = 1; level <= 6; ++level) {
        const QdMipmapLevel l = _qdMipmapLevel(32, level);
        EXPECT_EQ(l.column, expected[level - 1].column) << level;
        EXPECT_EQ(l.row, expected[level - 1].row) << level;
        EXPECT_EQ(l.side, expected[level - 1].side) << level;
    }
    // Full strength must stay full strength: 31 of 31 becomes 255, where a plain shift by three
    // would give 248. In the same way 16 becomes 132 and not 128.
    EXPECT_EQ(_qdWidenChannel(31, 5), 255u);
    EXPECT_EQ(_qdWidenChannel(16, 5), 132u);
    EXPECT_EQ(_qdWidenChannel(0x3F, 6), 255u);
    // A channel wider than eight bits is brought down: 511 of 511 is again 255.
    EXPECT_EQ(_qdWidenChannel(0x1FF, 9), 255u);
}

TEST_F(Library, MipmapsOfAFourFrameStripAndMaskWeights)
{
    const QdRasterInfo rgb{QD_RASTER_DIRECT, 24, 0xFF0000, 0xFF00, 0xFF, 0};
    QdRaster* strip = _qdCreateLibraryRaster(rgb, 24, 64, 256, 64 * 3);
    ASSERT_NE(strip, nullptr);
    // Fills the frames with the flat values 0, 40, 80 and 120 in the first byte. A mean within one
    // frame keeps its value, so another value in the result would show that rows of a neighbouring
    // frame got in.
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 64; ++x) {
            std::uint8_t* p = strip->pixels + y * strip->stride + 3 * x;
            p[0] = static_cast<std::uint8_t>(40 * (y / 64));
            p[1] = 7;
            p[2] = 9;
        }
    QdRaster* m = _qdBuildMipmaps(strip, 0, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->width, 32);
    // Four frames of 48 rows, 32 for the first level and 16 for the rest.
    EXPECT_EQ(m->height, 192);
    EXPECT_EQ(m->depth, 32);
    // Frame 1 starts at row 48; its 1 x 1 level is at row 80, column 30.
    EXPECT_EQ(pixel32(m, 0, 48), 0x280709u);
    // 40 is 0x28: the first byte of a 24-bit pixel comes out on top of the 24-bit value, the third
    // at the bottom.
    EXPECT_EQ(pixel32(m, 30, 80), 0x280709u);
    EXPECT_EQ(pixel32(m, 31, 80), 0u) << "right of the last level nothing is written";
    // Frame 3 starts at row 144 and its small levels 32 rows below; its first byte is 120, or
    // 0x78.
    EXPECT_EQ(pixel32(m, 30, 3 * 48 + 32), 0x780709u);
    // The mipmaps are a raster of their own: the source stays the caller's and is destroyed
    // separately.
    QdDestroyRaster(m);
    QdDestroyRaster(strip);

    // 2 x 2: mask 255, 255, 0, 0 takes the mean of the first two colours.
    QdRaster* square = _qdCreateLibraryRaster(rgb, 24, 2, 2, 8);
    const std::uint8_t colours[4][3] = {{100, 0, 10}, {200, 50, 30}, {9, 9, 9}, {90, 90, 90}};
    // Pixel i goes to row i / 2 and column i % 2. The stride of 8 leaves two unused bytes behind
    // the two 3-byte pixels of a row.
    for (int i = 0; i < 4; ++i)
        std::memcpy(square->pixels + (i / 2) * 8 + 3 * (i % 2), colours[i], 3);
    const QdRasterInfo grey{QD_RASTER_PALETTISED, 8, 0, 0, 0, 0};
    QdRaster* mask = _qdCreateLibraryRaster(grey, 8, 2, 2, 4);
    // Only the upper row gets weight, so the 9s and 90s of the lower row must not reach the mean.
    mask->pixels[0] = mask->pixels[1] = 255;
    m = _qdBuildMipmaps(square, 0, mask);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(pixel32(m, 0, 0), 0x961914u);  // 150, 25, 20
    QdDestroyRaster(m);
    // Now the weights add up to zero, which leaves nothing to divide by.
    mask->pixels[0] = mask->pixels[1] = 0;
    m = _qdBuildMipmaps(square, 0, mask);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(pixel32(m, 0, 0), 0u) << "no pixel under the mask: black";
    QdDestroyRaster(m);
    // A mask of another size builds nothing.
    QdRaster* other = _qdCreateLibraryRaster(grey, 8, 4, 4, 4);
    EXPECT_EQ(_qdBuildMipmaps(square, 0, other), nullptr);
    QdDestroyRaster(other);
    QdDestroyRaster(mask);
    QdDestroyRaster(square);
    EXPECT_EQ(_qdBuildMipmaps(nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(lastError(), QD_ERR_BAD_ARGUMENT);
}

// A direct-colour channel's mean of four rounds half up: sums of 2 mod 4
// go up, 1 mod 4 down.
TEST_F(Library, ADirectColourMipmapBlockRoundsItsMeanHalfUp)
{
    const QdRasterInfo rgb{QD_RASTER_DIRECT, 24, 0xFF0000, 0xFF00, 0xFF, 0};
    QdRaster* square = _qdCreateLibraryRaster(rgb, 24, 2, 2, 8);
    ASSERT_NE(square, nullptr);
    // Read by columns, the channels are three cases. Cutting off the fraction, or rounding halves
    // to even, would give 0, 10 and 10 instead of 1, 11 and 10.
    const std::uint8_t colours[4][3] = {{0, 10, 10}, {0, 10, 10}, {1, 10, 10}, {1, 12, 11}};
    for (int i = 0; i < 4; ++i)
        std::memcpy(square->pixels + (i / 2) * 8 + 3 * (i % 2), colours[i], 3);
    QdRaster* m = _qdBuildMipmaps(square, 0, nullptr);
    ASSERT_NE(m, nullptr);
    // Sums 2, 42 and 41: 0.5 -> 1, 10.5 -> 11, 10.25 -> 10.
    EXPECT_EQ(pixel32(m, 0, 0), 0x010B0Au);
    QdDestroyRaster(m);
    QdDestroyRaster(square);
}

TEST_F(Library, TextureFramesStepsAndMipmapRasters)
{
    // 256 rows at a width of 64 make four square frames.
    QdRaster* r = QdCreateRaster(64, 256);
    QdTexture* t = QdCreateTexture(r);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(QdGetTextureNumFrames(t), 4);
    EXPECT_EQ(QdSetTextureRaster(t, r), t) << "its own raster: unchanged";
    // Frames count from 0, so 3 is the last one.
    EXPECT_EQ(QdSetTextureFrame(t, 4), nullptr);
    EXPECT_EQ(lastError(), QD_ERR_BAD_FRAME);
    // A negative step wraps round: from frame 0 one step back leads to frame 3.
    ASSERT_EQ(QdSetTextureFrameStep(t, -1), t);
    ASSERT_EQ(QdTextureNextFrame(t), t);
    EXPECT_EQ(QdGetTextureFrame(t), 3);
    EXPECT_EQ(t->framePixels, r->pixels + 3 * 64 * r->stride);
    // The limits are not symmetric: with four frames 4 is refused, while -4 is accepted below.
    for (int step : {4, -5}) {
        EXPECT_EQ(QdSetTextureFrameStep(t, step), nullptr) << step;
        EXPECT_EQ(lastError(), QD_ERR_BAD_FRAME_STEP);
    }
    EXPECT_EQ(QdSetTextureFrameStep(t, -4), t);
    // 96 rows of a 32-wide mipmap raster are 2 frames, not 4.
    QdRaster* shortMipmaps = QdCreateRaster(32, 96);
    EXPECT_EQ(QdSetTextureMipmapRaster(t, shortMipmaps), nullptr);
    EXPECT_EQ(lastError(), QD_ERR_BAD_TEXTURE_HEIGHT);
    QdDestroyRaster(shortMipmaps);
    QdRaster* mipmaps = QdCreateRaster(32, 192);
    ASSERT_EQ(QdSetTextureMipmapRaster(t, mipmaps), t);
    // The texture stood at frame 3; a new mipmap raster takes it back to the first frame.
    EXPECT_EQ(QdGetTextureFrame(t), 0);
    ASSERT_EQ(QdSetTextureFrame(t, 2), t);
    // The mipmap pointer moves along with the frame, but by 48 rows a frame: frame 2 starts at row
    // 96.
    EXPECT_EQ(t->mipmapFramePixels, mipmaps->pixels + 2 * 48 * mipmaps->stride);
    // Owned rasters are not destroyed directly; another texture cannot take them.
    EXPECT_EQ(QdDestroyRaster(r), 0);
    EXPECT_EQ(lastError(), QD_ERR_RASTER_OWNED);
    EXPECT_EQ(QdCreateTexture(r), nullptr);
    EXPECT_EQ(lastError(), QD_ERR_RASTER_OWNED);
    // Width and depth the device does not accept.
    QdRaster* narrow = QdCreateRaster(48, 48);
    QdTexture* other = _qdCreateEmptyTexture();
    EXPECT_EQ(QdSetTextureRaster(other, narrow), nullptr);
    EXPECT_EQ(lastError(), QD_ERR_BAD_TEXTURE_WIDTH);
    QdRaster* z = _qdCreateRasterOfDepth(64, 64, 0);
    EXPECT_EQ(QdSetTextureRaster(other, z), nullptr);
    EXPECT_EQ(lastError(), QD_ERR_BAD_TEXTURE_DEPTH);
    // A texture without a raster has no frames, so even frame 0 is refused.
    EXPECT_EQ(QdSetTextureFrame(other, 0), nullptr);
    EXPECT_EQ(lastError(), QD_ERR_TEXTURE_WITHOUT_RASTER);
    // The refused rasters were never taken over by the texture, so the test destroys them itself.
    QdDestroyRaster(z);
    QdDestroyRaster(narrow);
    QdDestroyTexture(other);
    EXPECT_EQ(QdDestroyTexture(t), 1);
    // Without the mipmap capability the mipmap raster is refused.
    open("depth=32;texture=64,64");
    QdTexture* plain = QdCreateTexture(QdCreateRaster(64, 64));
    // Even a null raster gets the capability error. The device was opened without the flags=0x400
    // that SetUp passes.
    EXPECT_EQ(QdSetTextureMipmapRaster(plain, nullptr), nullptr);
    EXPECT_EQ(lastError(), QD_ERR_NO_MIPMAPS);
    QdDestroyTexture(plain);
}

// A new raster starts the texture at its first frame: the frame shown
// before may lie beyond the new raster's frames.
TEST_F(Library, ANewRasterResetsTheTexturesFrame)
{
    QdTexture* t = QdCreateTexture(QdCreateRaster(64, 256));
    ASSERT_NE(t, nullptr);
    // Frame 3 starts at row 192, beyond the 128 rows of the raster that follows; a frame pointer
    // kept from here would point past its pixels.
    ASSERT_EQ(QdSetTextureFrame(t, 3), t);
    QdRaster* two = QdCreateRaster(64, 128);
    ASSERT_EQ(QdSetTextureRaster(t, two), t);
    EXPECT_EQ(QdGetTextureNumFrames(t), 2);
    EXPECT_EQ(QdGetTextureFrame(t), 0);
    EXPECT_EQ(t->framePixels, two->pixels);
    EXPECT_EQ(QdDestroyTexture(t), 1);
}

TEST_F(Library, VertexUVsArePulledInwardAndChecked)
{
    QdClump* c = QdCreateClump(4, 1);
    QdAddVertexToClump(c, 0, 0, 0);
    QdAddVertexToClump(c, 1, 0, 0);
    QdAddVertexToClump(c, 1, 1, 0);
    // Vertices are numbered from 1.
    int indices[3] = {1, 2, 3};
    QdPolygonRecord* p = QdAddPolygonToClump(c, 3, indices);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(QdSetClumpVertexUV(c, 1, 1.0f, 0.0f), c);
    // Vertex 1 is record 8 of the table, which is why the loop at the end of this test starts at 8
    // as well.
    QdVertexRecord& v = c->vertexTable->records[8];
    // Stored values count 65536 to the texture's width. Both ends are pulled in by 256: 1.0 is
    // kept as 65536 - 256 = 65280 and 0.0 as 256. The getter undoes this, so the caller reads back
    // what was set.
    EXPECT_EQ(v.u, 65280);
    EXPECT_EQ(v.v, 256);
    EXPECT_TRUE(v.flags & QD_VERTEX_UV_SET);
    float uv[2];
    ASSERT_NE(QdGetClumpVertexUV(c, 1, uv), nullptr);
    EXPECT_FLOAT_EQ(uv[0], 1.0f);
    EXPECT_FLOAT_EQ(uv[1], 0.0f);
    EXPECT_EQ(QdSetClumpVertexUV(c, 1, 32.5f, 0), nullptr);
    EXPECT_EQ(lastError(), QD_ERR_OUT_OF_RANGE);
    EXPECT_EQ(QdSetClumpVertexUV(c, 1, -0.0f, 0), c) << "-0.0 passes";
    // The clump has room for four vertices but holds three, so 4 is as wrong an index as 0.
    for (int bad : {0, 4})
        EXPECT_EQ(QdSetClumpVertexUV(c, bad, 0.5f, 0.5f), nullptr) << bad;
    EXPECT_EQ(lastError(), QD_ERR_BAD_INDEX);
    // A u and v pair for each of the three corners. Values above 1 are accepted here.
    const float polygonUV[6] = {0.25f, 0.5f, 0.75f, 1.0f, 2.0f, 3.0f};
    ASSERT_EQ(QdSetPolygonUV(p, polygonUV), p);
    float back[6];
    ASSERT_NE(QdGetPolygonUV(p, back), nullptr);
    // The coordinates pass through whole 65536ths, so they may come back off by up to one such
    // step.
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(back[i], polygonUV[i], 1.0 / 65536) << i;
    // Environment mapping needs a current camera and then changes nothing.
    const std::int32_t before = v.u;
    // The call fails before it writes any coordinate, so the stored u must be the same as before.
    EXPECT_EQ(QdEnvMapClump(c), nullptr);
    EXPECT_EQ(lastError(), QD_ERR_NO_CURRENT_CAMERA);
    EXPECT_EQ(v.u, before);
    // The generators leave fractions strictly inside the texture.
    ASSERT_EQ(QdCubicTexturizeClump(c), c);
    ASSERT_EQ(QdSphericalTexturizeClump(c), c);
    for (int i = 8; i < c->vertexTable->count; ++i) {
        EXPECT_GT(c->vertexTable->records[i].u, 0);
        EXPECT_LT(c->vertexTable->records[i].u, 65536);
    }
    QdDestroyClump(c);
}

TEST_F(Library, ReadFlagsOwnPaletteAndMipmapHandOver)
{
    // 0x08 with 0x04 is refused; 0x20 alone reads as 0x28.
    const std::string grey = write("grey.bmp", bmp8(64, 64, [](int x, int y) { return (x + y) % 256 == 0 ? 255 : x; }));
    EXPECT_EQ(QdReadRaster(grey.c_str(), QD_READ_KEEP_INDICES | QD_READ_FIT), nullptr);
    EXPECT_EQ(lastError(), QD_ERR_BAD_READ_FLAGS);
    // On this 8-bit device the own-palette read shifts indices by numbers taken from the device:
    // item 6 is 200 and item 7 is 10.
    open("depth=8;texture=64,64;info6=200;info7=10");
    QdRaster* own = QdReadRaster(grey.c_str(), QD_READ_OWN_PALETTE);
    ASSERT_NE(own, nullptr) << QdGetError();
    EXPECT_EQ(own->palette, nullptr);
    // In a 64 x 64 image x + y stays below 127, so the first pixel is the only one written as 255.
    EXPECT_EQ(own->pixels[0], 200) << "index 255 goes to item 6";
    EXPECT_EQ(own->pixels[1], 1 + 10 + 1) << "index v to v + item 7 + 1";
    QdDestroyRaster(own);
    // On a 32-bit device the index flags are ignored and the colours converted.
    open("depth=32;texture=64,64;flags=0x400");
    QdRaster* converted = QdReadRaster(grey.c_str(), QD_READ_OWN_PALETTE);
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(converted->depth, 32);
    EXPECT_EQ(pixel32(converted, 1, 0), 0x010101u);
    QdDestroyRaster(converted);
    // Mipmaps come with a texture-shaped image and not with another.
    QdRaster* shaped = QdReadRaster(grey.c_str(), QD_READ_MIPMAPS);
    ASSERT_NE(shaped, nullptr);
    // The mipmaps are handed over in the raster's data field, as a pointer stored in an integer.
    auto* mipmaps = reinterpret_cast<QdRaster*>(QdGetRasterData(shaped));
    ASSERT_NE(mipmaps, nullptr);
    EXPECT_EQ(mipmaps->width, 32);
    EXPECT_EQ(mipmaps->height, 48);
    // The caller owns both rasters after the read and destroys each of them itself.
    QdDestroyRaster(mipmaps);
    QdDestroyRaster(shaped);
    const std::string small = write("small.bmp", bmp8(16, 16, [](int x, int) { return x; }));
    QdRaster* unshaped = QdReadRaster(small.c_str(), QD_READ_MIPMAPS);
    ASSERT_NE(unshaped, nullptr);
    // At 16 x 16 the image does not have the texture's shape. The read still succeeds, and the
    // data field stays 0 to say that there are no mipmaps.
    EXPECT_EQ(QdGetRasterData(unshaped), 0);
    QdDestroyRaster(unshaped);
    // A mask read converts grey levels through the device's mask mode.
    QdRaster* mask = QdReadMaskRaster(grey.c_str());
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->width, 64);
    QdDestroyRaster(mask);
}

TEST_F(Library, DictionaryStackNamesAndSearchModes)
{
    EXPECT_EQ(QdTextureDictEnd(), 0);
    EXPECT_EQ(lastError(), QD_ERR_BASE_DICTIONARY);
    const std::string brick = write("brick.bmp", bmp24(64, 64, [](int x, int y) {
        return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 5};
    }));
    // Lets the bare name "brick" below be completed with an extension and found in the test's
    // folder.
    ASSERT_EQ(QdSetShapePath(dir.string().c_str(), QD_SHAPEPATH_REPLACE), 1);
    QdTexture* old = QdReadNamedTexture("brick");
    ASSERT_NE(old, nullptr) << QdGetError();
    // Found by base name, case-blind, whatever the path; not read again.
    EXPECT_EQ(QdGetNamedTexture("C:\\maps\\brick.bmp"), old);
    EXPECT_EQ(QdGetNumNamedTextures(), 1);
    char name[4];
    // The name is cut to the buffer: three letters and the terminating zero.
    EXPECT_STREQ(QdGetTextureName(old, name, sizeof name), "bri");
    // With no room even for the terminating zero this is an error, not a cut name.
    EXPECT_EQ(QdGetTextureName(old, name, 0), nullptr);
    EXPECT_EQ(lastError(), QD_ERR_BUFFER_TOO_SMALL);

    ASSERT_EQ(QdTextureDictBegin(), 1);
    QdSetTextureDictSearchMode(QD_DICT_SEARCH_TOP);
    EXPECT_EQ(QdFindNamedTexture("brick"), nullptr) << "entered before the push";
    EXPECT_EQ(_qdFindTopDictTexture("brick"), nullptr);
    QdSetTextureDictSearchMode(QD_DICT_SEARCH_ALL);
    EXPECT_EQ(QdFindNamedTexture("brick"), old);
    // The same name in the top dictionary hides the one below.
    QdTexture* hiding = QdCreateTexture(QdCreateRaster(64, 64));
    // Accepted although the base dictionary has a "brick" too: a new name clashes with those in
    // the top dictionary alone.
    ASSERT_EQ(QdAddTextureToDict("brick", hiding), hiding);
    EXPECT_EQ(QdFindNamedTexture("BRICK"), hiding);
    EXPECT_EQ(QdAddTextureToDict("brick", QdCreateTexture(QdCreateRaster(64, 64))), nullptr);
    EXPECT_EQ(lastError(), QD_ERR_NAME_IN_USE);
    // Reading the name again replaces the top dictionary's texture.
    QdTexture* fresh = QdReadNamedTexture("brick");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(QdFindNamedTexture("brick"), fresh);
    // One texture in each dictionary: the old one below and the fresh one on top. The one that hid
    // it has been replaced.
    EXPECT_EQ(QdGetNumNamedTextures(), 2);
    EXPECT_EQ(QdTextureDictEnd(), 1);
    // The pop takes the fresh texture away, and the one below can be found again.
    EXPECT_EQ(QdFindNamedTexture("brick"), old);
    EXPECT_EQ(QdTextureDictEnd(), 0);
    EXPECT_EQ(lastError(), QD_ERR_BASE_DICTIONARY);

    // Renaming a named entry; an unnamed entry cannot be named.
    ASSERT_EQ(QdAddTextureToDict("marble", old), old);
    char full[16];
    EXPECT_STREQ(QdGetTextureName(old, full, sizeof full), "marble");
    QdTexture* unnamed = QdCreateTexture(QdCreateRaster(64, 64));
    // A null name still enters the texture, which then belongs to the dictionary, is counted and
    // reads back as an empty name.
    ASSERT_EQ(QdAddTextureToDict(nullptr, unnamed), unnamed);
    EXPECT_STREQ(QdGetTextureName(unnamed, full, sizeof full), "");
    EXPECT_EQ(QdAddTextureToDict("x", unnamed), nullptr);
    EXPECT_EQ(lastError(), QD_ERR_NAME_IN_USE);
    // Destroying a texture takes it out of its dictionary.
    EXPECT_EQ(QdDestroyTexture(old), 1);
    EXPECT_EQ(QdFindNamedTexture("marble"), nullptr);
    // The texture without a name is the one left.
    EXPECT_EQ(QdGetNumNamedTextures(), 1);
}

// A dictionary of n empty textures named t0.. in a dictionary of its own.
std::vector<QdTexture*> namedTextures(int n)
{
    // Holds the textures in the order they were entered, so a walk over the dictionary can be
    // compared with it directly.
    std::vector<QdTexture*> textures;
    for (int i = 0; i < n; ++i) {
        // The dictionary works by name and needs no raster, so empty textures will do.
        textures.push_back(_qdCreateEmptyTexture());
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has a
        // result.
        EXPECT_EQ(QdAddTextureToDict(("t" + std::to_string(i)).c_str(), textures.back()), textures.back());
    }
    return textures;
}

// Callback for the pointer walk: value is the address of the caller's vector, which ends up in the
// order of the walk.
QdTexture* QDAPI collect(QdTexture* t, void* value)
{
    static_cast<std::vector<QdTexture*>*>(value)->push_back(t);
    return t;
}

std::vector<QdTexture*> walk()
{
    std::vector<QdTexture*> seen;
    EXPECT_EQ(QdForAllNamedTexturesPointer(collect, &seen), 1);
    return seen;
}

TEST_F(Library, ALongDictionaryFindsRightAfterDestroysRenamesAndRepeatedNames)
{
    ASSERT_EQ(QdTextureDictBegin(), 1);
    QdSetTextureDictSearchMode(QD_DICT_SEARCH_TOP);
    // Enough entries to make the dictionary grow, all in the one this test has pushed.
    std::vector<QdTexture*> t = namedTextures(200);
    // Destroying the even ones, oldest first, leaves the odd ones findable by any case of their names.
    std::vector<QdTexture*> odd;
    for (int i = 0; i < 200; ++i) {
        if (i % 2 == 0) {
            // The pointers of destroyed textures stay in t; after this loop only odd entries are
            // used.
            ASSERT_EQ(QdDestroyTexture(t[i]), 1);
        } else {
            odd.push_back(t[i]);
        }
    }
    char name[16];
    for (int i = 0; i < 200; ++i) {
        const std::string upper = "T" + std::to_string(i);
        EXPECT_EQ(QdFindNamedTexture(upper.c_str()), i % 2 ? t[i] : nullptr) << upper;
        if (i % 2) {
            // The search ignores case, but the dictionary gives the name back in the spelling it
            // was entered with.
            EXPECT_STREQ(QdGetTextureName(t[i], name, sizeof name), ("t" + std::to_string(i)).c_str());
        }
    }
    EXPECT_EQ(QdGetNumNamedTextures(), 100);
    // Removing entries must not disturb the others: the walk still follows the order of entry.
    EXPECT_EQ(walk(), odd);
    // The same name twice is refused, case-blind, and leaves the dictionary as it was.
    QdTexture* extra = _qdCreateEmptyTexture();
    // A new entry is refused here, although further down a texture already in the dictionary may
    // be renamed to a name in use.
    EXPECT_EQ(QdAddTextureToDict("T5", extra), nullptr);
    EXPECT_EQ(lastError(), QD_ERR_NAME_IN_USE);
    EXPECT_EQ(QdFindNamedTexture("t5"), t[5]);
    // A renamed texture leaves its old name; renamed to a name in use, the older entry is found first.
    ASSERT_EQ(QdAddTextureToDict("t3", t[1]), t[1]);
    EXPECT_EQ(QdFindNamedTexture("t1"), nullptr);
    // Both textures are called "t3" now. t[1] was entered before t[3], and renaming has not
    // changed its place.
    EXPECT_EQ(QdFindNamedTexture("t3"), t[1]);
    // With the older namesake gone, the search has to reach the entry it was hiding.
    ASSERT_EQ(QdDestroyTexture(t[1]), 1);
    EXPECT_EQ(QdFindNamedTexture("t3"), t[3]);
    ASSERT_EQ(QdAddTextureToDict("renamed", t[3]), t[3]);
    EXPECT_EQ(QdFindNamedTexture("t3"), nullptr);
    EXPECT_EQ(QdFindNamedTexture("Renamed"), t[3]);
    // A destroyed name can be given again; the new entry walks last.
    ASSERT_EQ(QdDestroyTexture(t[7]), 1);
    ASSERT_EQ(QdAddTextureToDict("t7", extra), extra);
    EXPECT_EQ(QdFindNamedTexture("t7"), extra);
    // The 100 textures left lose t[1] and t[7] and gain one, which makes 99. t[3] is the oldest
    // that remains.
    const std::vector<QdTexture*> seen = walk();
    ASSERT_EQ(seen.size(), 99u);
    EXPECT_EQ(seen.front(), t[3]);
    EXPECT_EQ(seen.back(), extra);
    EXPECT_EQ(QdTextureDictEnd(), 1);
}

// The pointer is recorded before the destroy and returned after it, so the walk must be able to go
// on without reading t again.
QdTexture* QDAPI destroyItself(QdTexture* t, void* value)
{
    collect(t, value);
    QdDestroyTexture(t);
    return t;
}

// The dictionary shrinks under the walk at every step. Afterwards it has to be empty and still
// usable: a name from the old set can be added and is the only one walked.
TEST_F(Library, AWalkThatDestroysEveryTextureItIsHandedSeesThemAllInOrder)
{
    ASSERT_EQ(QdTextureDictBegin(), 1);
    QdSetTextureDictSearchMode(QD_DICT_SEARCH_TOP);
    const std::vector<QdTexture*> t = namedTextures(100);
    std::vector<QdTexture*> seen;
    EXPECT_EQ(QdForAllNamedTexturesPointer(destroyItself, &seen), 1);
    EXPECT_EQ(seen, t);
    EXPECT_EQ(QdGetNumNamedTextures(), 0);
    EXPECT_EQ(QdFindNamedTexture("t99"), nullptr);
    QdTexture* again = _qdCreateEmptyTexture();
    ASSERT_EQ(QdAddTextureToDict("t0", again), again);
    EXPECT_EQ(walk(), std::vector<QdTexture*>{again});
    EXPECT_EQ(QdTextureDictEnd(), 1);
}

// Whatever allocation an add makes fails, at every size of the dictionary: the
// add either fails with 3 and leaves no trace, or the texture is found by name.
TEST_F(Library, AnAddWhoseMemoryRunsShortLeavesEveryNameFindable)
{
    QdSetTextureDictSearchMode(QD_DICT_SEARCH_TOP);
    // A copy of the whole struct, to put the normal allocation functions back after each add.
    const QdGlobals saved = _qdGlobals;
    for (int n = 0; n <= 70; ++n)
        for (int failing = 0; failing < 3; ++failing) {
            // Every round starts with a dictionary of its own. It is filled, and the late texture
            // created, with normal memory, so the failure can only hit the add itself.
            ASSERT_EQ(QdTextureDictBegin(), 1);
            const std::vector<QdTexture*> t = namedTextures(n);
            QdTexture* late = _qdCreateEmptyTexture();
            _qdGlobals.allocate = countingmemory::allocate;
            _qdGlobals.allocateCleared = countingmemory::allocateCleared;
            _qdGlobals.reallocate = countingmemory::reallocate;
            // failing selects the allocation that is to fail. If the add makes fewer than that, it
            // succeeds, and the other branch below is checked.
            countingmemory::reset(failing);
            QdTexture* added = QdAddTextureToDict("late", late);
            // Put back before anything else is called. As the whole struct is overwritten, the
            // error and the dictionary checked below must not be kept in it.
            _qdGlobals = saved;
            const std::string where = std::to_string(n) + " entries, call " + std::to_string(failing);
            if (added) {
                EXPECT_EQ(QdFindNamedTexture("LATE"), late) << where;
            } else {
                EXPECT_EQ(lastError(), QD_ERR_OUT_OF_MEMORY) << where;
                EXPECT_EQ(QdFindNamedTexture("late"), nullptr) << where;
                // A failed add does not take the texture over, so the test still has to destroy
                // it.
                QdDestroyTexture(late);
            }
            EXPECT_EQ(QdGetNumNamedTextures(), n + (added != nullptr)) << where;
            // Destroying the older half keeps the rest findable.
            for (int i = 0; i < n; ++i)
                if (i < n / 2)
                    QdDestroyTexture(t[i]);
            // With 5 entries, t0 and t1 are gone and t2 to t4 must still be found.
            for (int i = 0; i < n; ++i)
                EXPECT_EQ(QdFindNamedTexture(("t" + std::to_string(i)).c_str()), i < n / 2 ? nullptr : t[i]) << where;
            EXPECT_EQ(QdTextureDictEnd(), 1);
        }
}

// On its first call it destroys the texture whose address the handed one carries in its data, so
// an entry disappears ahead of the walk.
QdTexture* QDAPI destroyNext(QdTexture* t, void* value)
{
    auto* textures = static_cast<std::vector<QdTexture*>*>(value);
    textures->push_back(t);
    if (textures->size() == 1)
        QdDestroyTexture(reinterpret_cast<QdTexture*>(QdGetTextureData(t)));
    return t;
}

// Shared by failSecond and its test, because the int form of the walk cannot pass a pointer. The
// test sets it before a walk.
int calls = 0;

QdTexture* QDAPI failSecond(QdTexture* t, int)
{
    // Raises the error on the call that brings the count to exactly 2; a count started higher
    // never does.
    if (++calls == 2)
        QdSetUserError();
    return t;
}

TEST_F(Library, EnumerationSurvivesDestroysAndStopsOnAnError)
{
    QdTexture* a = QdCreateTexture(QdCreateRaster(64, 64));
    QdTexture* b = QdCreateTexture(QdCreateRaster(64, 64));
    QdTexture* c = QdCreateTexture(QdCreateRaster(64, 64));
    QdAddTextureToDict("a", a);
    QdAddTextureToDict("b", b);
    QdAddTextureToDict("c", c);
    // Tells destroyNext, when it is handed a, to destroy b, the entry that comes next.
    QdSetTextureData(a, reinterpret_cast<intptr_t>(b));
    std::vector<QdTexture*> seen;
    EXPECT_EQ(QdForAllNamedTexturesPointer(destroyNext, &seen), 1);
    EXPECT_EQ(seen, (std::vector<QdTexture*>{a, c})) << "the destroyed texture is not handed out";
    // A callback's error stops the walk and stays; an earlier error comes back only without one.
    QdSetUserError();
    calls = 0;
    EXPECT_EQ(QdForAllNamedTexturesInt(failSecond, 0), 0);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(lastError(), QD_ERR_USER);
    // Without a callback's error the earlier one comes back.
    _qdSetError(QD_ERR_BAD_MODE);
    // The two textures left bring the count to 11 and 12, so the callback raises no error this
    // time.
    calls = 10;
    EXPECT_EQ(QdForAllNamedTexturesInt(failSecond, 0), 1);
    EXPECT_EQ(lastError(), QD_ERR_BAD_MODE);
    EXPECT_EQ(QdForAllNamedTextures(nullptr), 0);
    EXPECT_EQ(lastError(), QD_ERR_BAD_ARGUMENT);
}

// Materials point at a texture without keeping it alive, so its end has to clear the pointer in
// every material that uses it, here two of them.
TEST_F(Library, MaterialsLoseATextureThatGoesAway)
{
    QdTexture* t = QdCreateTexture(QdCreateRaster(64, 64));
    QdMaterial* m = QdCreateMaterial();
    QdMaterial* other = QdCreateMaterial();
    ASSERT_EQ(QdSetMaterialTexture(m, t), m);
    ASSERT_EQ(QdSetMaterialTexture(other, t), other);
    // The render kind follows the texture: 20 with one, and 12 again once it has been taken away.
    EXPECT_EQ(m->renderKind, 20u);
    ASSERT_EQ(QdDestroyTexture(t), 1);
    EXPECT_EQ(QdGetMaterialTexture(m), nullptr);
    EXPECT_EQ(m->renderKind, 12u);
    EXPECT_EQ(QdGetMaterialTexture(other), nullptr);
    // Popping a dictionary does the same for its textures.
    ASSERT_EQ(QdTextureDictBegin(), 1);
    QdTexture* named = QdCreateTexture(QdCreateRaster(64, 64));
    QdAddTextureToDict("n", named);
    QdSetMaterialTexture(m, named);
    ASSERT_EQ(QdTextureDictEnd(), 1);
    EXPECT_EQ(QdGetMaterialTexture(m), nullptr);
    EXPECT_EQ(m->renderKind, 12u);
    QdDestroyMaterial(m);
    QdDestroyMaterial(other);
}

// Follows the word through the setters, each step building on the one before, so their order
// matters. No device or library is opened, as the settings stand on their own.
TEST(ReadSettings, TheFlagsWordFollowsEverySetting)
{
    QdSetTextureColorMatching(QD_COLOR_MATCHING_KEEP_INDICES);
    QdSetTextureColorMatching(QD_COLOR_MATCHING_MATCH);
    QdSetTextureMipmapState(QD_SETTING_OFF);
    EXPECT_EQ(_qdTextureReadFlags(), QD_READ_DEFAULT_FLAGS);
    ASSERT_EQ(QdSetTextureColorMatching(QD_COLOR_MATCHING_KEEP_INDICES), 1);
    EXPECT_EQ(_qdTextureReadFlags(), QD_READ_KEEP_INDICES);
    ASSERT_EQ(QdSetTextureGammaCorrection(QD_SETTING_ON), 1);
    // Gamma correction means nothing for kept indices, so turning it on goes back to the default
    // word.
    EXPECT_EQ(_qdTextureReadFlags(), QD_READ_DEFAULT_FLAGS);
    ASSERT_EQ(QdSetTextureOwnPalette(QD_SETTING_ON), 1);
    // An own palette needs the indices kept, so this sets both flags and drops the rest.
    EXPECT_EQ(_qdTextureReadFlags(), QD_READ_KEEP_INDICES | QD_READ_OWN_PALETTE);
    EXPECT_EQ(QdGetTextureColorMatching(), QD_COLOR_MATCHING_KEEP_INDICES);
    ASSERT_EQ(QdSetTextureDithering(QD_DITHERING_ON), 1);
    // Dithering works on colours: the two index flags go, and fitting and gamma come back with it.
    EXPECT_EQ(_qdTextureReadFlags(), QD_READ_FIT | QD_READ_GAMMA | QD_READ_DITHER_ALWAYS);
    EXPECT_EQ(QdGetTextureDithering(), QD_DITHERING_ON);
    ASSERT_EQ(QdSetTextureDithering(QD_DITHERING_OFF), 1);
    EXPECT_EQ(QdGetTextureDithering(), QD_DITHERING_OFF);
    ASSERT_EQ(QdSetTextureGammaCorrection(QD_SETTING_OFF), 1);
    EXPECT_EQ(QdGetTextureGammaCorrection(), QD_SETTING_OFF);
    struct Bad {
        int (*set)(int);
        int value, error;
    };
    // Pairs the setters with a value outside their range and the error it must raise.
    const Bad bad[] = {{QdSetTextureColorMatching, 3, QD_ERR_BAD_SETTING}, {QdSetTextureOwnPalette, 0, QD_ERR_BAD_SETTING},
                       {QdSetTextureGammaCorrection, 3, QD_ERR_BAD_SETTING}, {QdSetTextureMipmapState, 0, QD_ERR_BAD_SETTING},
                       {QdSetTextureDithering, 4, QD_ERR_BAD_DITHERING}, {QdSetTextureDictSearchMode, 0, QD_ERR_BAD_SEARCH_MODE}};
    for (const Bad& b : bad) {
        EXPECT_EQ(b.set(b.value), 0);
        EXPECT_EQ(QdGetError(), b.error);
    }
    // Matching again is no change; from keeping indices it is the default word.
    ASSERT_EQ(QdSetTextureColorMatching(QD_COLOR_MATCHING_MATCH), 1);
    // Gamma and dithering were turned off above, which left the fit flag alone, and matching did
    // not bring them back.
    EXPECT_EQ(_qdTextureReadFlags(), QD_READ_FIT);
    QdSetTextureColorMatching(QD_COLOR_MATCHING_KEEP_INDICES);
    QdSetTextureColorMatching(QD_COLOR_MATCHING_MATCH);
    EXPECT_EQ(_qdTextureReadFlags(), QD_READ_DEFAULT_FLAGS);
}

}  // namespace

namespace {

TEST_F(Library, MaskingRebuildsTheMipmapsAndKeepsTheFrame)
{
    // Two frames, so the mipmap raster that goes with it has 2 * 48 = 96 rows.
    QdRaster* r = QdCreateRaster(64, 128);
    QdTexture* t = QdCreateTexture(r);
    ASSERT_NE(t, nullptr);
    QdRaster* old = QdCreateRaster(32, 96);
    ASSERT_EQ(QdSetTextureMipmapRaster(t, old), t);
    ASSERT_EQ(QdSetTextureFrame(t, 1), t);
    QdRaster* mask = QdCreateRaster(64, 128);
    // Empties the log, so that the count below takes in what the masking does and nothing earlier.
    QdDeviceControl(QDDL_CONTROL_CLEAR_EVENTS, 0, 0, 0);
    ASSERT_EQ(QdMaskTexture(t, mask), t) << lastError();
    QdRaster* rebuilt = QdGetTextureMipmapRaster(t);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_NE(rebuilt, old);
    EXPECT_EQ(QdGetRasterHeight(rebuilt), 96);
    // Setting a mipmap raster takes a texture to frame 0, so the masking has to put the frame back
    // after the rebuild.
    EXPECT_EQ(QdGetTextureFrame(t), 1);
    // The mask mipmaps and the texture raster each went to the device's mask operation.
    const auto n = QdDeviceControl(QDDL_CONTROL_EVENT_COUNT, 0, 0, 0);
    // The count is asked for first, to make the vector large enough for the device to copy its
    // events into.
    std::vector<QddlEvent> log(static_cast<size_t>(n));
    QdDeviceControl(QDDL_CONTROL_COPY_EVENTS, reinterpret_cast<intptr_t>(log.data()), 0, n);
    int masks = 0;
    for (const QddlEvent& e : log)
        masks += e.kind == QDDL_EVENT_MASK_RASTER;
    EXPECT_EQ(masks, 2);
    EXPECT_EQ(QdMaskTexture(t, nullptr), nullptr);
    EXPECT_EQ(lastError(), QD_ERR_BAD_ARGUMENT);
    // Masking reads the mask without taking it over; it remains the caller's to destroy.
    QdDestroyRaster(mask);
    EXPECT_EQ(QdDestroyTexture(t), 1);
}

}  // namespace
