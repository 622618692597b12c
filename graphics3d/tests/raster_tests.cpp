// Rasters through the recording stand-in device: creation, user rasters,
// duplication into a narrower stride, locking and destruction.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qddevice.h"
#include "qddlcontrol.h"
#include "qdlib.h"

namespace {

class Rasters : public testing::Test {
protected:
    void SetUp() override
    {
        // Reading the error drops one left by an earlier test, which would otherwise show up in
        // this test's checks.
        QdGetError();
        ASSERT_EQ(QdInitialize(nullptr), 1);
        device = QdOpenDisplayDevice("QDDLRecord", "depth=32");
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override
    {
        QdCloseDisplayDevice(device);
        QdRelease();
        QdGetError();
    }
    static int count(int kind)
    {
        // The log is copied afresh on each call and holds what was recorded so far, so the result
        // is a running total and not the events since the last call.
        const auto n = QdDeviceControl(QDDL_CONTROL_EVENT_COUNT, 0, 0, 0);
        std::vector<QddlEvent> log(static_cast<size_t>(n));
        if (n)
            QdDeviceControl(QDDL_CONTROL_COPY_EVENTS, reinterpret_cast<intptr_t>(log.data()), 0, n);
        int k = 0;
        for (const QddlEvent& e : log)
            k += e.kind == kind;
        return k;
    }
    QdDevice* device = nullptr;
};

TEST_F(Rasters, DeviceRastersAreLockedAndDestroyedThroughTheDevice)
{
    QdRaster* r = QdCreateRaster(8, 4);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(QdGetRasterWidth(r), 8);
    EXPECT_EQ(QdGetRasterDepth(r), 32);
    QdRasterInfo info{};
    ASSERT_EQ(QdGetRasterInfo(r, &info), r);
    EXPECT_EQ(info.bitsPerPixel, 32);
    // The pixels stay locked until they are released; the pair must reach the device as exactly
    // one lock and one unlock.
    ASSERT_NE(QdGetRasterPixels(r), nullptr);
    EXPECT_EQ(QdReleaseRasterPixels(r), r);
    EXPECT_EQ(count(QDDL_EVENT_LOCK_RASTER), 1);
    EXPECT_EQ(count(QDDL_EVENT_UNLOCK_RASTER), 1);
    EXPECT_EQ(QdDestroyRaster(r), 1);
    EXPECT_EQ(count(QDDL_EVENT_DESTROY_RASTER), 1);
    // A null raster has no width to give, so -1 marks the failure and error 1 is set.
    EXPECT_EQ(QdGetRasterWidth(nullptr), -1);
    EXPECT_EQ(QdGetError(), 1);
}

TEST_F(Rasters, DuplicateCopiesRowByRowAndUserPixelsSurvive)
{
    // A user raster whose rows are padded far beyond the device's stride.
    const int width = 4, height = 3, stride = 64;
    // Each pixel byte gets its own value, 16 * y + b, from 0 to 47, so a byte from the wrong row
    // or column shows. The padding stays 0.
    std::vector<uint8_t> pixels(stride * height, 0);
    for (int y = 0; y < height; ++y)
        for (int b = 0; b < width * 4; ++b)
            pixels[y * stride + b] = static_cast<uint8_t>(16 * y + b);
    QdRaster* user = QdCreateUserRaster(width, height, stride, pixels.data());
    ASSERT_NE(user, nullptr);
    QdRaster* copy = QdDuplicateRaster(user);
    ASSERT_NE(copy, nullptr);
    const auto* out = static_cast<const uint8_t*>(QdGetRasterPixels(copy));
    ASSERT_NE(out, nullptr);
    // The copy's rows are 16 bytes apart against 64 in the source. Copying the pixels as one block
    // would put row 0's padding where row 1 belongs.
    ASSERT_EQ(QdGetRasterStride(copy), width * 4);
    for (int y = 0; y < height; ++y)
        EXPECT_EQ(std::memcmp(out + y * width * 4, pixels.data() + y * stride, width * 4), 0) << y;
    QdReleaseRasterPixels(copy);
    EXPECT_EQ(QdDestroyRaster(copy), 1);
    EXPECT_EQ(QdDestroyRaster(user), 1);
    // Byte 1 of row 1 was written as 16 * 1 + 1 = 17 and must outlive the destruction of both
    // rasters, since the vector owns this memory.
    EXPECT_EQ(pixels[stride + 1], 17) << "the caller's pixels are left alone";

    // This local hides the fixture's display device, which TearDown still closes. A raster made by
    // the device cannot be pointed at the caller's pixels: the call gives 0 and error 91.
    QdRaster* device = QdCreateRaster(2, 2);
    EXPECT_EQ(QdSetUserRasterParameters(device, 8, pixels.data()), 0);
    EXPECT_EQ(QdGetError(), 91);
    QdDestroyRaster(device);
}

}  // namespace
