// The built-in null device as a client meets it: through QdOpen/QdOpenExt,
// the device queries and the operations of the device record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "qddevice.h"
#include "qdlib.h"

namespace {

// These tests pin down what the null device reports and what its operations write, partly through
// library calls and partly by calling the function pointers in the device record. The fixture
// initialises the library and opens the device in two steps, and the single QdClose in the
// teardown undoes both. Tests that provoke an error read it before going on, since reading resets
// it and a later check for 0 depends on that. The last test stands outside the fixture because it
// has to begin with the library uninitialised.
class NullDevice : public testing::Test {
protected:
    void SetUp() override
    {
        QdGetError();
        ASSERT_EQ(QdInitialize(nullptr), 1);
        device = QdOpenDisplayDevice("NullDevice", nullptr);
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override
    {
        QdClose();
        QdGetError();
    }
    QdDevice* device = nullptr;
};

TEST_F(NullDevice, OpensByNameOrByDeviceParameter)
{
    EXPECT_EQ(device->depth, 8);
    EXPECT_EQ(device->reserved4, 255);
    EXPECT_EQ(device->maxSides, 32);
    EXPECT_EQ(device->version, 0u) << "the handshake was answered";
    EXPECT_EQ(QdCloseDisplayDevice(device), 1);
    // Here the second argument selects the device, and reopening after the close yields the same
    // record address as before.
    EXPECT_EQ(QdOpenDisplayDevice("QDDLAnything", "NullDevice"), device);
    EXPECT_EQ(QdGetError(), 0);
    EXPECT_EQ(QdOpenDisplayDevice("nulldevice", nullptr), nullptr) << "the name is case-sensitive";
    QdGetError();
}

TEST_F(NullDevice, InformationTypes)
{
    // Starting from -1 shows that a 0 read back was really written by the call.
    std::int32_t value = -1;
    ASSERT_EQ(QdGetDeviceInfo(QD_INFO_DEPTH, &value, 4), 1);
    EXPECT_EQ(value, 8);
    for (int type : {2, 3}) {
        value = -1;
        EXPECT_EQ(QdGetDeviceInfo(type, &value, 4), 1);
        EXPECT_EQ(value, 0);
    }
    // The buffer must hold the whole 4-byte value: 3 bytes fail with error 71, while the unknown
    // type 9 below fails without setting an error.
    EXPECT_EQ(QdGetDeviceInfo(QD_INFO_DEPTH, &value, 3), 0);
    EXPECT_EQ(QdGetError(), 71);
    EXPECT_EQ(QdGetDeviceInfo(9, &value, 4), 0);
    EXPECT_EQ(QdGetError(), 0);

    QdDeviceInfo* info = nullptr;
    EXPECT_EQ(QdGetDeviceInfo(QD_INFO_RECORD, &info, 3), 0);
    EXPECT_EQ(QdGetError(), 0) << "a short buffer for the record is no error";
    ASSERT_EQ(QdGetDeviceInfo(QD_INFO_RECORD, &info, sizeof info), 1);
    ASSERT_EQ(info, device->info);
    EXPECT_STREQ(info->name, "NullDevice");
    // The rest of the name array must be zero too, not just the terminator.
    for (std::size_t i = std::strlen(info->name); i < sizeof info->name; ++i)
        EXPECT_EQ(info->name[i], '\0');
    EXPECT_EQ(info->infoWord, 1);
    EXPECT_EQ(info->major * 100 + info->minor * 10 + info->patch, 214);
    EXPECT_EQ(info->capabilities[0], 1u);
    EXPECT_EQ(info->capabilities[1], 0u);
    EXPECT_EQ(info->capabilities[2], 1u);
    EXPECT_EQ(info->capabilityFlags, 0u);
}

TEST_F(NullDevice, ControlIsNotSupported)
{
    EXPECT_EQ(QdDeviceControl(1, 2, 3, 4), 0);
    EXPECT_EQ(QdGetError(), 65);
}

TEST_F(NullDevice, StartsWithOptionOneOnly)
{
    EXPECT_EQ(QdStartDisplayDevice(device, nullptr), 1) << "the default option has code 1";
    QdStartOption two[] = {{2, 0}};
    EXPECT_EQ(QdStartDisplayDeviceExt(device, nullptr, 1, two), 0);
    EXPECT_EQ(QdGetError(), 66);
    // A refused start leaves the caller's option as it was.
    EXPECT_EQ(two[0].code, 2u);
    QdStartOption one[] = {{1, 7}};
    EXPECT_EQ(QdCheckStartDisplayDeviceExt(device, nullptr, 1, one), 1);
    EXPECT_EQ(QdStopDisplayDevice(device), 1);
    EXPECT_EQ(QdStopDisplayDevice(nullptr), 0);
    EXPECT_EQ(QdGetError(), 1);
}

TEST_F(NullDevice, ColoursPackTheHighByteOfEachFraction)
{
    // Each fraction gives its bits 8 to 15, first colour in the top byte: 0xFFFF gives FF, 0x8000
    // gives 80, 0 gives 00, and the lowest byte stays 0. Unpacking puts each byte back in the high
    // position, so 0xFFFF returns as 0xFF00.
    const std::int32_t rgb[3] = {0xFFFF, 0x8000, 0};
    const std::uint32_t word = device->colourToDevice(rgb);
    EXPECT_EQ(word, 0xFF800000u);
    std::int32_t back[3] = {-1, -1, -1};
    device->deviceToColour(word, back);
    EXPECT_EQ(back[0], 0xFF00);
    EXPECT_EQ(back[1], 0x8000);
    EXPECT_EQ(back[2], 0);
    // Values are masked, not clamped: 0x10000 >> 8 is 0x100, whose low byte is 0, and 0x1FF00 >> 8
    // is 0x1FF, which leaves FF for the third colour.
    const std::int32_t one[3] = {0x10000, 0x10000, 0x1FF00};
    EXPECT_EQ(device->colourToDevice(one), 0x0000FF00u) << "1.0 itself packs as 0";
    EXPECT_EQ(device->unusedOperation(40, 2), 42);
}

TEST_F(NullDevice, RastersAndCamerasWithoutPixels)
{
    QdRaster raster{};
    raster.width = 64;
    raster.height = 32;
    raster.depth = 8;
    ASSERT_TRUE(device->createRaster(&raster));
    EXPECT_EQ(raster.pixels, nullptr);
    EXPECT_EQ(raster.width, 64);
    QdRaster mask{};
    EXPECT_TRUE(device->maskRaster(&raster, &mask));
    QdRaster converted{};
    EXPECT_EQ(device->convertRaster(&raster, &converted, 0), &converted);
    EXPECT_EQ(converted.height, 32);
    EXPECT_EQ(device->rasterFromBitmap(nullptr, 0, &raster), 0);
    // The operation is a null pointer in the record, so a caller has to test it before calling.
    EXPECT_EQ(device->lockRaster, nullptr);

    QdCamera camera{};
    camera.raster = &raster;
    // Creating the camera resizes the raster already attached to it, from 64 to 320 wide, and the
    // stride is 0 as there are no pixels.
    EXPECT_EQ(device->createCamera(&camera, 320, 200), 1);
    EXPECT_EQ(raster.width, 320);
    EXPECT_EQ(raster.stride, 0);
    EXPECT_EQ(device->control != nullptr, true);
    const QdPaletteEntry entry{1, 2, 3, 0};
    EXPECT_EQ(device->setPalette(0, 1, &entry), 1);
}

TEST_F(NullDevice, VertexTransformPutsEverythingAtTheFarEnd)
{
    QdCamera camera{};
    camera.zRange[1] = 11.0f;
    camera.zScale = 1000.0f;
    QdVertexRecord v[2]{};
    v[0].position = {5, 6, 7};
    v[0].screenX = 99;
    // The two clip bits must be cleared while the 0xC0 bits survive; screenX starts at 99 so that
    // its reset to 0 is visible.
    v[0].flags = 0xC0 | QD_CLIP_LEFT | QD_CLIP_FAR;
    device->vertexTransform(v, 2, nullptr, &camera, QD_TRANSFORM_CLIP);
    EXPECT_EQ(v[0].flags, 0xC0);
    EXPECT_EQ(v[0].screenX, 0);
    EXPECT_EQ(v[0].cameraPosition.z, 1.0f);
    // The offset matches (zRange[1] - 1) * zScale = (11 - 1) * 1000 = 10000. The second vertex,
    // left all zero, gets the same value, so the position plays no part.
    EXPECT_EQ(v[0].zValue, QD_Z_FAR_VALUE + 10000);
    EXPECT_EQ(v[1].zValue, QD_Z_FAR_VALUE + 10000);

    // Out-of-range products are clamped into the z values.
    struct Case {
        float far, scale;
        std::int32_t z;
    };
    // Too large a product ends at the near value; a negative one, (0.5 - 1) * 1000 = -500, and NaN
    // end at the far value. The last case is about 2.131e9, which still fits a signed 32-bit
    // integer, yet it must clamp as well.
    for (Case c : {Case{1e9f, 1e9f, QD_Z_NEAR_VALUE}, Case{0.5f, 1000.0f, QD_Z_FAR_VALUE},
                   Case{std::nanf(""), 1.0f, QD_Z_FAR_VALUE}, Case{2147483648.0f, 0.9925f, QD_Z_NEAR_VALUE}}) {
        camera.zRange[1] = c.far;
        camera.zScale = c.scale;
        device->vertexTransform(v, 1, nullptr, &camera, QD_TRANSFORM_PROJECT);
        EXPECT_EQ(v[0].zValue, c.z) << c.far << " " << c.scale;
    }
}

TEST(NullDeviceOpen, OpenAndCloseThroughTheLibrary)
{
    QdGetError();
    EXPECT_EQ(QdOpenDisplayDevice("NullDevice", nullptr), nullptr) << "not initialised";
    EXPECT_EQ(QdGetError(), 85);
    EXPECT_EQ(QdGetDisplayDevices(), nullptr);
    EXPECT_EQ(QdGetError(), 85);

    // QdOpen needs no QdInitialize before it, unlike QdOpenDisplayDevice above.
    ASSERT_EQ(QdOpen("NullDevice", nullptr), 1);
    std::int32_t depth = 0;
    EXPECT_EQ(QdGetDeviceInfo(QD_INFO_DEPTH, &depth, 4), 1);
    EXPECT_EQ(depth, 8);
    EXPECT_EQ(QdClose(), 1);
    EXPECT_EQ(QdRelease(), 0) << "closing released the library";
    EXPECT_EQ(QdGetError(), 85);

    QdStartOption options[] = {{1, 0}, {1, 5}};
    EXPECT_EQ(QdOpenExt("NullDevice", nullptr, 2, options), 0) << "its check marks no option";
    EXPECT_EQ(QdGetError(), 83);
    // The failed open still leaves something to close, so QdClose succeeds and is needed here.
    EXPECT_EQ(QdClose(), 1);
    EXPECT_EQ(QdCloseDisplayDevice(nullptr), 0);
    // With the library released, the error is 85 even for a null device, not the 1 that stopping a
    // null device gives while it is initialised.
    EXPECT_EQ(QdGetError(), 85);
}

}  // namespace
