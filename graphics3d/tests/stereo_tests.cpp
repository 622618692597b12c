// Stereo cameras through the recording stand-in device: the defaults, the
// eye layouts side by side and interlaced (the parity from where a window
// lies on the screen), rendering once per eye, and the refusals.
#include <windows.h>

#include <map>
#include <set>

#include "recordingdevice.h"

namespace {

class Stereo : public RecordingDevice {
protected:
    int width() const override { return 640; }
    int height() const override { return 480; }
    bool beginsUpdate() const override { return false; }
    void SetUp() override
    {
        RecordingDevice::SetUp();
        main = QdCreateStereoCamera(640, 480, nullptr);
        ASSERT_NE(main, nullptr);
        QdSetCameraViewport(main, 0, 0, 640, 480);
        left = QdGetLeftStereoCamera(main);
        right = QdGetRightStereoCamera(main);
        ASSERT_NE(left, nullptr);
        ASSERT_NE(right, nullptr);
    }
    void TearDown() override
    {
        if (main) {
            EXPECT_EQ(QdDestroyStereoCamera(main), 1);
        }
        RecordingDevice::TearDown();
    }
    // The cameras whose vertex transforms the device saw, in order, once each.
    static std::vector<void*> transformingCameras()
    {
        std::vector<void*> seen;
        for (const QddlEvent& e : events(QDDL_EVENT_VERTEX_TRANSFORM))
            if (seen.empty() || seen.back() != e.object)
                seen.push_back(e.object);
        return seen;
    }
    // A fresh library for the next case once a case tore the stereo camera down.
    void freshLibraryAfterATeardown()
    {
        if (!main) {
            RecordingDevice::TearDown();
            SetUp();
        }
    }
    QdCamera* main = nullptr;
    QdCamera* left = nullptr;
    QdCamera* right = nullptr;
};

TEST_F(Stereo, ANewStereoCameraIsPlainWithItsDefaults)
{
    EXPECT_EQ(QdGetStereoCameraMode(main), QD_STEREO_PLAIN);
    EXPECT_FLOAT_EQ(QdGetStereoCameraEyeSeparation(main), 0.04f);
    EXPECT_FLOAT_EQ(QdGetStereoCameraFocalDistance(main), 10.0f);
    EXPECT_EQ(QdSetStereoCameraFocalDistance(main, 0.0f), nullptr);
    EXPECT_EQ(QdSetStereoCameraFocalDistance(main, -0.0f), nullptr);
    EXPECT_FLOAT_EQ(QdGetStereoCameraFocalDistance(main), 10.0f) << "kept";
    EXPECT_EQ(QdSetStereoCameraEyeSeparation(main, 0.1f), main);
    EXPECT_FLOAT_EQ(QdGetStereoCameraEyeSeparation(main), 0.1f);
    // Lookups of a camera that is no stereo camera's main camera.
    EXPECT_EQ(QdGetLeftStereoCamera(camera), nullptr);
    EXPECT_EQ(QdGetStereoCameraMode(camera), 0);
    EXPECT_EQ(QdDestroyStereoCamera(camera), 0);
    EXPECT_EQ(QdGetError(), 0) << "no error for them";
    EXPECT_EQ(QdRenderStereoScene(QdDefaultScene()), nullptr) << "no stereo update begun";
    EXPECT_EQ(QdRenderStereoClump(square(0, 0, 5, 1)), nullptr);
}

TEST_F(Stereo, SideBySideEyesTakeHalfTheViewportEachAndRenderInTurn)
{
    ASSERT_EQ(QdSetStereoCameraMode(main, QD_STEREO_SIDE_LEFT_RIGHT_HALF), main);
    ASSERT_EQ(QdBeginStereoCameraUpdate(main, nullptr), main);
    int x, y, w, h;
    QdGetCameraViewport(left, &x, &y, &w, &h);
    EXPECT_EQ(x, 320) << "mode 4: the left eye in the right half";
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 480);
    QdGetCameraViewport(right, &x, &y, &w, &h);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(w, 320);
    EXPECT_FLOAT_EQ(right->screenScale[0], 320 * 65536.0f);
    EXPECT_EQ(right->raster->pixels, main->raster->pixels) << "both draw into the main raster";
    QdVector offset{};
    QdGetCameraViewOffset(right, &offset);
    EXPECT_FLOAT_EQ(offset.x, 0.04f / 10.0f);
    QdVector lp{}, rp{};
    QdGetCameraPosition(left, &lp);
    QdGetCameraPosition(right, &rp);
    EXPECT_NEAR(rp.x - lp.x, 2 * (0.04f - 0.004f), 1e-5f) << "apart along their x axis";

    QdClump* c = square(0, 0, 5, 1);
    clearEvents();
    ASSERT_EQ(QdRenderStereoClump(c), c);
    EXPECT_EQ(transformingCameras(), (std::vector<void*>{left, right}));
    EXPECT_EQ(events(QDDL_EVENT_RASTERISE).size(), 2u);
    clearEvents();
    ASSERT_EQ(QdClearStereoCameraViewport(main), main);
    const auto clears = events(QDDL_EVENT_CLEAR_RECT);
    ASSERT_FALSE(clears.empty());
    for (const QddlEvent& e : clears)
        EXPECT_TRUE(e.object == left || e.object == right);
    ASSERT_EQ(QdEndStereoCameraUpdate(main), main);
    EXPECT_EQ(QdRenderStereoClump(c), nullptr) << "the update is over";

    ASSERT_EQ(QdSetStereoCameraMode(main, QD_STEREO_SIDE_RIGHT_RIGHT_HALF), main);
    QdBeginStereoCameraUpdate(main, nullptr);
    QdGetCameraViewport(right, &x, nullptr, nullptr, nullptr);
    EXPECT_EQ(x, 320) << "mode 5: the right eye in the right half";
    QdEndStereoCameraUpdate(main);
}

TEST_F(Stereo, InterlacedModesNeedTheDeviceCapability)
{
    EXPECT_EQ(QdSetStereoCameraMode(main, QD_STEREO_INTERLACED_LEFT_LOWER), nullptr);
    EXPECT_EQ(QdGetError(), QD_ERR_NO_STEREO);
    EXPECT_EQ(QdGetStereoCameraMode(main), QD_STEREO_PLAIN);
    // Other modes are stored and leave both eyes the whole viewport.
    EXPECT_EQ(QdSetStereoCameraMode(main, 9), main);
    QdBeginStereoCameraUpdate(main, nullptr);
    int w = 0;
    QdGetCameraViewport(left, nullptr, nullptr, &w, nullptr);
    EXPECT_EQ(w, 640);
    QdEndStereoCameraUpdate(main);
}

// Each raster the device was asked to destroy, with how often.
std::map<void*, int> destroyedRasters()
{
    std::map<void*, int> times;
    for (const QddlEvent& e : events(QDDL_EVENT_DESTROY_RASTER))
        ++times[e.object];
    return times;
}

// After a teardown since the events were cleared: each raster destroyed
// once, the three z rasters among them, and the rasters' free list whole
// (fresh rasters are distinct).
void expectEachRasterDestroyedOnce(QdRaster* const (&zRasters)[3])
{
    const auto times = destroyedRasters();
    for (const auto& [raster, count] : times)
        EXPECT_EQ(count, 1) << "raster " << raster;
    for (QdRaster* z : zRasters)
        EXPECT_EQ(times.count(z), 1u) << "z raster " << z;
    std::set<QdRaster*> fresh;
    std::vector<QdRaster*> made;
    for (int i = 0; i < 8; ++i)
        if (QdRaster* r = QdCreateRaster(4, 4))
            fresh.insert(r), made.push_back(r);
    EXPECT_EQ(fresh.size(), made.size());
    EXPECT_EQ(made.size(), 8u);
    for (QdRaster* r : made)
        QdDestroyRaster(r);
}

TEST_F(Stereo, EveryWayOfTearingAStereoCameraDownDestroysEachRasterOnce)
{
    enum class Path { destroyStereo, stopDevice, stopDuringAnUpdate };
    for (const Path path : {Path::destroyStereo, Path::stopDevice, Path::stopDuringAnUpdate}) {
        SCOPED_TRACE(static_cast<int>(path));
        freshLibraryAfterATeardown();
        QdRaster* const zRasters[3] = {main->zRaster, left->zRaster, right->zRaster};
        ASSERT_EQ(QdSetStereoCameraMode(main, QD_STEREO_SIDE_LEFT_RIGHT_HALF), main);
        ASSERT_EQ(QdBeginStereoCameraUpdate(main, nullptr), main);
        EXPECT_EQ(left->zRaster, main->zRaster) << "an eye draws with the main camera's z raster during an update";
        if (path != Path::stopDuringAnUpdate) {
            ASSERT_EQ(QdEndStereoCameraUpdate(main), main);
        }
        clearEvents();
        if (path == Path::destroyStereo) {
            ASSERT_EQ(QdDestroyStereoCamera(main), 1);
        } else {
            ASSERT_EQ(QdStopDisplayDevice(device), 1);
            camera = nullptr;
        }
        main = nullptr;
        expectEachRasterDestroyedOnce(zRasters);
    }
}

// An eye or the main camera destroyed by the client itself, after an update
// that lent the eyes the main camera's z raster and pixels: each camera takes
// only its own rasters, and the stereo camera goes on without what is gone.
TEST_F(Stereo, ACameraTheClientDestroysItselfTakesOnlyItsOwnRasters)
{
    enum class Gone { leftEye, mainCamera };
    for (const Gone gone : {Gone::leftEye, Gone::mainCamera}) {
        SCOPED_TRACE(static_cast<int>(gone));
        freshLibraryAfterATeardown();
        QdRaster* const zRasters[3] = {main->zRaster, left->zRaster, right->zRaster};
        ASSERT_EQ(QdSetStereoCameraMode(main, QD_STEREO_SIDE_LEFT_RIGHT_HALF), main);
        ASSERT_EQ(QdBeginStereoCameraUpdate(main, nullptr), main);
        ASSERT_EQ(QdEndStereoCameraUpdate(main), main);
        clearEvents();
        if (gone == Gone::leftEye) {
            ASSERT_EQ(QdDestroyCamera(left), 1);
            EXPECT_EQ(destroyedRasters().count(zRasters[0]), 0u) << "the main camera's z raster stays";
            EXPECT_EQ(destroyedRasters().count(zRasters[1]), 1u) << "the eye's own z raster goes";
            EXPECT_EQ(QdGetLeftStereoCamera(main), nullptr);
            // The stereo camera still updates and renders through the eye it has.
            ASSERT_EQ(QdBeginStereoCameraUpdate(main, nullptr), main);
            QdClearStereoCameraViewport(main);
            EXPECT_EQ(QdEndStereoCameraUpdate(main), main);
            EXPECT_EQ(right->zRaster, main->zRaster);
            ASSERT_EQ(QdDestroyStereoCamera(main), 1);
        } else {
            ASSERT_EQ(QdDestroyCamera(main), 1);
            // The eyes went too, each with its own z raster, not the main one's.
            EXPECT_EQ(destroyedRasters().count(zRasters[1]), 1u);
            EXPECT_EQ(destroyedRasters().count(zRasters[2]), 1u);
            EXPECT_EQ(QdDestroyStereoCamera(main), 0) << "the stereo camera went with its main camera";
            ASSERT_EQ(QdStopDisplayDevice(device), 1);
            camera = nullptr;
        }
        main = nullptr;
        expectEachRasterDestroyedOnce(zRasters);
    }
}

class InterlacingDevice : public Stereo {
protected:
    const char* parameter() const override { return "depth=32;flags=256"; }
};

// The eye that took the one-row offset in an interlaced update.
QdCamera* shiftedEye(QdCamera* main, HWND window)
{
    QdBeginStereoCameraUpdate(main, window);
    QdCamera* left = QdGetLeftStereoCamera(main);
    QdCamera* right = QdGetRightStereoCamera(main);
    int ly = 0, ry = 0, h = 0;
    QdGetCameraViewport(left, nullptr, &ly, nullptr, &h);
    QdGetCameraViewport(right, nullptr, &ry, nullptr, nullptr);
    QdEndStereoCameraUpdate(main);
    EXPECT_EQ(h, 240);
    if (ly == 1 && ry == 0)
        return left;
    if (ry == 1 && ly == 0)
        return right;
    return nullptr;
}

TEST_F(InterlacingDevice, TheScreenRowOfTheViewportTopChoosesTheEyeOfTheLowerField)
{
    ASSERT_EQ(QdSetStereoCameraMode(main, QD_STEREO_INTERLACED_LEFT_LOWER), main);
    HWND window = CreateWindowExA(0, "STATIC", "", WS_POPUP | WS_VISIBLE, 0, 101, 64, 64, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(window, nullptr) << "error " << GetLastError() << ", desktop " << GetDesktopWindow();
    struct Case {
        int top;
    };
    int parities = 0;
    for (const Case k : {Case{101}, Case{100}}) {
        SetWindowPos(window, nullptr, 0, k.top, 64, 64, SWP_NOZORDER | SWP_NOACTIVATE);
        POINT p{0, 0};
        ClientToScreen(window, &p);
        parities |= 1 << (p.y & 1);
        // Mode 2 on an odd row: the left eye one row down; on an even row
        // the modes exchange and the right eye takes it.
        EXPECT_EQ(shiftedEye(main, window), p.y % 2 ? left : right) << "screen row " << p.y;
    }
    EXPECT_EQ(parities, 3) << "both parities were tried";
    ASSERT_EQ(QdSetStereoCameraMode(main, QD_STEREO_INTERLACED_LEFT_UPPER), main);
    EXPECT_EQ(shiftedEye(main, nullptr), left) << "without a window, row 0: even, so mode 3 acts as 2";
    DestroyWindow(window);

    QdBeginStereoCameraUpdate(main, nullptr);
    EXPECT_FLOAT_EQ(left->screenScale[1], 480 * 65536.0f * 0.5f);
    EXPECT_EQ(left->raster->height, 240);
    EXPECT_EQ(left->flags & 6u, 6u);
    QdEndStereoCameraUpdate(main);
}

}  // namespace
