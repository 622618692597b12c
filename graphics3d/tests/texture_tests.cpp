// Textures through QDLIB.dll and the recording stand-in device: the device's
// own texture dictionary, the decorated exports, rasters from device bitmaps
// and user rasters under a texture.
#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bmpfixtures.h"
#include "deviceevents.h"
#include "qddevice.h"
#include "qddlcontrol.h"
#include "lasterror.h"
#include "qdlib.h"
#include "recordinglibrary.h"

namespace {

// The head of the texture record (its layout is shared with devices).
struct TextureHead {
    // No test reads this field; it is declared so that framePixels lands at its place, one pointer
    // into the record.
    void* dictionary;
    // Where the current frame's rows begin in the raster. The library moves it when the frame or
    // the raster's pixels change.
    std::uint8_t* framePixels;
};

// Adds nothing to RecordingLibrary; the name just groups these tests.
class Textures : public RecordingLibrary {};

// Starting the device pushes a dictionary and stopping it pops that one again. "kept" is added
// before the start and "wall" after it, so the two land in different dictionaries.
TEST_F(Textures, AStartedDeviceHasADictionaryThatItsStopPops)
{
    EXPECT_EQ(QdTextureDictEnd(), 0);
    EXPECT_EQ(lastError(), QD_ERR_BASE_DICTIONARY);
    QdTexture* kept = QdCreateTexture(QdCreateRaster(64, 64));
    ASSERT_EQ(QdAddTextureToDict("kept", kept), kept);
    ASSERT_EQ(QdStartDisplayDevice(device, nullptr), 1);
    QdTexture* t = QdCreateTexture(QdCreateRaster(64, 64));
    ASSERT_EQ(QdAddTextureToDict("wall", t), t);
    QdMaterial* m = QdCreateMaterial();
    // Gives the stop a reference to clear: without that, the material would keep a pointer to a
    // destroyed texture.
    ASSERT_EQ(QdSetMaterialTexture(m, t), m);
    ASSERT_EQ(QdStopDisplayDevice(device), 1);
    EXPECT_EQ(QdGetError(), 0);
    EXPECT_EQ(QdFindNamedTexture("wall"), nullptr);
    EXPECT_EQ(QdGetMaterialTexture(m), nullptr) << "the material no longer points at the destroyed texture";
    EXPECT_EQ(QdFindNamedTexture("kept"), kept) << "the base dictionary stays";
    // Refused as before the start: the stop has already popped the device's dictionary, and the
    // base one cannot be popped.
    EXPECT_EQ(QdTextureDictEnd(), 0);
    EXPECT_EQ(lastError(), QD_ERR_BASE_DICTIONARY);
    QdDestroyMaterial(m);
}

// The names carry the 32-bit stdcall decoration: a leading underscore and the bytes of arguments
// after the @, 4 for one int and 0 for none.
TEST_F(Textures, ColourMatchingAndOwnPaletteAreAlsoExportedDecorated)
{
    // Looks up the module already loaded, so the decorated exports and the directly called
    // functions work on the same settings.
    HMODULE library = GetModuleHandleA("QDLIB.dll");
    ASSERT_NE(library, nullptr);
    using Set = int(QDAPI*)(int);
    using Get = int(QDAPI*)();
    auto find = [library](const char* name) { return reinterpret_cast<void*>(GetProcAddress(library, name)); };
    auto setMatching = reinterpret_cast<Set>(find("_QdSetTextureColorMatching@4"));
    auto getMatching = reinterpret_cast<Get>(find("_QdGetTextureColorMatching@0"));
    auto setOwn = reinterpret_cast<Set>(find("_QdSetTextureOwnPalette@4"));
    auto getOwn = reinterpret_cast<Get>(find("_QdGetTextureOwnPalette@0"));
    ASSERT_TRUE(setMatching && getMatching && setOwn && getOwn);
    ASSERT_EQ(setMatching(QD_COLOR_MATCHING_KEEP_INDICES), 1);
    EXPECT_EQ(getMatching(), QD_COLOR_MATCHING_KEEP_INDICES);
    EXPECT_EQ(QdGetTextureColorMatching(), QD_COLOR_MATCHING_KEEP_INDICES);
    ASSERT_EQ(setOwn(QD_SETTING_ON), 1);
    EXPECT_EQ(getOwn(), QD_SETTING_ON);
    // Returning to matching from kept indices resets the read settings: own palette goes off and
    // gamma correction reads as on.
    setMatching(QD_COLOR_MATCHING_MATCH);
    EXPECT_EQ(getOwn(), QD_SETTING_OFF);
    EXPECT_EQ(QdGetTextureGammaCorrection(), QD_SETTING_ON);
}

struct BitmapCase {
    const char* name;
    int width, height, bits, flags;
    int convertMode;  // -1: returned unconverted
};

TEST_F(Textures, BitmapRastersCheckFlagsAndChooseTheDitherMode)
{
    // The null bitmap would fail as well, but the error reported is the one for the flags, so
    // these are checked first.
    for (int flags : {QD_READ_DITHER_AUTO | QD_READ_DITHER_ALWAYS, 0x20, 0x40}) {
        EXPECT_EQ(QdBitmapRaster(nullptr, flags), nullptr) << flags;
        EXPECT_EQ(lastError(), QD_ERR_BAD_READ_FLAGS);
    }
    EXPECT_EQ(QdBitmapRaster(nullptr, 0), nullptr) << "the device reads no bitmap";
    // Dithering counts 1 and gamma 2 in the expected mode, so both give 3. Automatic dithering
    // leaves an 8-bit image at 0 unless a fit has to change its size: 64 x 128 is two frames of 64
    // rows and stays 0, while 100 x 64 and 64 x 100 give 1.
    const BitmapCase cases[] = {
        {"24-bit, automatic", 8, 8, 24, QD_READ_DITHER_AUTO, 1},
        {"24-bit, none", 8, 8, 24, 0, 0},
        {"24-bit, gamma", 8, 8, 24, QD_READ_GAMMA, 2},
        {"8-bit, always, gamma", 8, 8, 8, QD_READ_DITHER_ALWAYS | QD_READ_GAMMA, 3},
        {"8-bit, automatic", 8, 8, 8, QD_READ_DITHER_AUTO, 0},
        {"8-bit fitted, too wide", 100, 64, 8, QD_READ_DITHER_AUTO | QD_READ_FIT, 1},
        {"8-bit fitted, frames of the texture height", 64, 128, 8, QD_READ_DITHER_AUTO | QD_READ_FIT, 0},
        {"8-bit fitted, too tall", 64, 100, 8, QD_READ_DITHER_AUTO | QD_READ_FIT, 1},
        {"8-bit, indices kept", 8, 8, 8, QD_READ_KEEP_INDICES, -1},
    };
    for (const BitmapCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows are packed without padding: 8 x 8 at 24 bits is 192 bytes with a stride of 24.
        std::vector<std::uint8_t> pixels(static_cast<size_t>(c.width * c.height * c.bits / 8), 0x42);
        QddlBitmap bitmap{c.width, c.height, c.bits, c.width * c.bits / 8, pixels.data()};
        // The checks below count events, so those of the previous case must be gone.
        clearEvents();
        QdRaster* r = QdBitmapRaster(&bitmap, c.flags);
        ASSERT_NE(r, nullptr) << QdGetError();
        const auto fromBitmap = events(QDDL_EVENT_RASTER_FROM_BITMAP);
        ASSERT_EQ(fromBitmap.size(), 1u);
        EXPECT_EQ(fromBitmap[0].slot, (c.flags & QD_READ_FIT) ? 1 : 0);
        const auto conversions = events(QDDL_EVENT_CONVERT_RASTER);
        if (c.convertMode < 0) {
            EXPECT_TRUE(conversions.empty());
            EXPECT_EQ(QdGetRasterDepth(r), 8);
        } else {
            ASSERT_EQ(conversions.size(), 1u);
            EXPECT_EQ(conversions[0].slot, c.convertMode);
            EXPECT_EQ(QdGetRasterDepth(r), 32);
            EXPECT_EQ(QdGetRasterWidth(r), c.width);
        }
        EXPECT_EQ(QdDestroyRaster(r), 1);
    }
}

TEST_F(Textures, NewUserPixelsMoveTheFramePointers)
{
    // 256 bytes a row at 32 bits; the 128 rows make two frames of 64.
    const int stride = 64 * 4;
    std::vector<std::uint8_t> first(stride * 128), second(stride * 128);
    QdRaster* r = QdCreateUserRaster(64, 128, stride, first.data());
    QdTexture* t = QdCreateTexture(r);
    ASSERT_NE(t, nullptr) << QdGetError();
    ASSERT_EQ(QdSetTextureFrame(t, 1), t);
    const auto* head = reinterpret_cast<const TextureHead*>(t);
    // Frame 1 starts 64 * 256 = 16384 bytes into the pixels.
    EXPECT_EQ(head->framePixels, first.data() + 64 * stride);
    // Called on the raster alone, yet the texture that owns it must follow, or it would go on
    // pointing into the first buffer.
    ASSERT_EQ(QdSetUserRasterParameters(r, stride, second.data()), 1);
    EXPECT_EQ(head->framePixels, second.data() + 64 * stride);
    // The pixels may be exchanged but not the stride: 260 against 256 is refused.
    EXPECT_EQ(QdSetUserRasterParameters(r, stride + 4, first.data()), 0);
    EXPECT_EQ(lastError(), QD_ERR_STRIDE_CHANGE);
    // A raster under a texture is not destroyed directly. The pixel vectors stay the test's own
    // and outlive the texture.
    EXPECT_EQ(QdDestroyRaster(r), 0);
    EXPECT_EQ(lastError(), QD_ERR_RASTER_OWNED);
    EXPECT_EQ(QdDestroyTexture(t), 1);
}

TEST_F(Textures, ATextureFileIsReadOnceUnderItsBaseName)
{
    char folder[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, folder), 0u);
    const std::string file = std::string(folder) + "qdtexture-" + std::to_string(GetCurrentProcessId()) + ".bmp";
    const auto data = bmp24(32, 64, [](int x, int y) {
        return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(y < 32 ? 200 : 20), static_cast<std::uint8_t>(x), 0};
    });
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // library reads it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // A 32 x 64 strip of two frames, fitted to 64 x 128 with its mipmaps.
    ASSERT_EQ(QdSetTextureMipmapState(QD_SETTING_ON), 1);
    QdTexture* t = QdGetNamedTexture(file.c_str());
    ASSERT_NE(t, nullptr) << lastError();
    EXPECT_EQ(QdGetTextureNumFrames(t), 2);
    ASSERT_NE(QdGetTextureMipmapRaster(t), nullptr);
    // A frame takes 48 rows in the mipmap raster: 32 for the first level and 16 below it for the
    // smaller ones side by side.
    EXPECT_EQ(QdGetRasterHeight(QdGetTextureMipmapRaster(t)), 2 * 48);
    // The folder differs and the texture is still the same one, as the lookup uses the base name
    // and not the path.
    EXPECT_EQ(QdGetNamedTexture(("C:\\elsewhere\\" + file.substr(file.rfind('\\') + 1)).c_str()), t);
    char name[64];
    EXPECT_STREQ(QdGetTextureName(t, name, sizeof name),
                 ("qdtexture-" + std::to_string(GetCurrentProcessId())).c_str());
    // The setting is global, so it is switched off again for the tests that follow.
    QdSetTextureMipmapState(QD_SETTING_OFF);
    DeleteFileA(file.c_str());
}

}  // namespace
