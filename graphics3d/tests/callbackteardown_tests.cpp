// A callback the library calls while it renders (a clump's immediate
// callback, a user-draw) that tears something down: the library, its
// device, the scene or clump being drawn, the camera or its raster. Through
// one camera and through a stereo camera's eyes, a clump and a scene. The
// render finishes with what it walks: what is destroyed goes once the
// render returns, what would stop the library under it is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "deviceevents.h"
#include "renderfixture.h"

namespace {

enum class Site { immediate, userDraw };
enum class Through { mono, stereo };
enum class Render { clump, scene };
enum class Teardown {
    close,          // QdClose
    release,        // QdRelease
    stopDevice,     // QdStopDisplayDevice
    closeDevice,    // QdCloseDisplayDevice
    openDevice,     // another device opened over this one
    destroyClump,   // the clump being drawn
    destroyScene,   // the scene it is drawn in
    destroyCamera,  // the camera drawn through (a stereo camera's main camera)
    destroyRaster,  // the camera's raster, the camera first
};

static_assert(static_cast<int>(Teardown::openDevice) == static_cast<int>(LibraryStop::openDevice));
bool refused(Teardown t) { return t <= Teardown::openDevice; }

struct Case {
    Site site;
    Through through;
    Render render;
    Teardown teardown;
};

std::string nameOf(const testing::TestParamInfo<Case>& info)
{
    static const char* const teardowns[] = {"Close", "Release", "StopDevice", "CloseDevice", "OpenDevice",
                                            "DestroyClump", "DestroyScene", "DestroyCamera", "DestroyRaster"};
    const Case& c = info.param;
    return std::string(c.site == Site::immediate ? "Immediate" : "UserDraw") +
           (c.through == Through::mono ? "Mono" : "Stereo") + (c.render == Render::clump ? "Clump" : "Scene") +
           teardowns[static_cast<int>(c.teardown)];
}

std::vector<Case> allCases()
{
    std::vector<Case> cases;
    for (const Site s : {Site::immediate, Site::userDraw})
        for (const Through t : {Through::mono, Through::stereo})
            for (const Render r : {Render::clump, Render::scene})
                for (int k = 0; k <= static_cast<int>(Teardown::destroyRaster); ++k)
                    cases.push_back({s, t, r, static_cast<Teardown>(k)});
    return cases;
}

class CallbackTeardown : public testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startOnRecordingDevice(&device));
        ASSERT_EQ(QdStartDisplayDevice(device, nullptr), 1);
        the = this;
        raster = QdCreateRaster(64, 64);
        ASSERT_NE(raster, nullptr);
        if (GetParam().through == Through::stereo) {
            camera = QdCreateStereoCamera(64, 64, raster);
            ASSERT_NE(camera, nullptr);
            ASSERT_EQ(QdSetStereoCameraMode(camera, QD_STEREO_SIDE_LEFT_RIGHT_HALF), camera);
        } else {
            camera = QdCreateCamera(64, 64, raster);
            ASSERT_NE(camera, nullptr);
        }
        QdSetCameraViewport(camera, 0, 0, 64, 64);
        scene = QdCreateScene();
        ASSERT_NE(scene, nullptr);
        square = squareAhead();
        ASSERT_EQ(QdAddClumpToScene(scene, square), scene);
        if (GetParam().site == Site::immediate) {
            QdSetClumpImmediateCallBack(square, onImmediate);
        } else {
            QdUserDraw* u = QdCreateUserDraw(QD_USERDRAW_VIEWPORT, 0, 0, 0, 8, 8, onUserDraw);
            ASSERT_NE(u, nullptr);
            QdAddUserDrawToClump(square, u);
        }
        clearEvents();
    }
    void TearDown() override
    {
        if (QdGetDisplayDevices())
            QdRelease();
        QdGetError();
        the = nullptr;
    }

    static void QDAPI onImmediate(QdGlobals*, QdClump*)
    {
        QdRenderImmediateClump();
        the->tearDownOnce();
    }
    static QdUserDraw* QDAPI onUserDraw(QdUserDraw* u, QdRaster*, const QdRect*, intptr_t)
    {
        the->tearDownOnce();
        return u;
    }

    void tearDownOnce()
    {
        if (calls++ != 0)
            return;
        QdGetError();
        if (refused(GetParam().teardown))
            result = stopLibrary(static_cast<LibraryStop>(GetParam().teardown), device);
        switch (GetParam().teardown) {
        case Teardown::destroyClump:
            result = QdDestroyClump(square);
            break;
        case Teardown::destroyScene:
            result = QdDestroyScene(scene);
            break;
        case Teardown::destroyCamera:
            result = QdDestroyCamera(camera);
            break;
        case Teardown::destroyRaster:
            result = QdDestroyCamera(camera) && QdDestroyRaster(raster);
            break;
        default:  // a call that would stop the library, made above
            break;
        }
        error = QdGetError();
        // While the render runs, what it walks is still whole.
        if (!refused(GetParam().teardown)) {
            clumpsWhileRendering = QdGetSceneNumClumps(scene);
            camerasDestroyedWhileRendering = static_cast<int>(events(QDDL_EVENT_DESTROY_CAMERA).size());
        }
    }

    // Renders once, in a camera update of its own (the user-draws run at
    // its end); the update is not ended through a camera the callback destroyed.
    void renderOnce()
    {
        const Case c = GetParam();
        const bool stereo = c.through == Through::stereo;
        ASSERT_EQ(stereo ? QdBeginStereoCameraUpdate(camera, nullptr) : QdBeginCameraUpdate(camera, nullptr), camera);
        if (c.render == Render::clump) {
            EXPECT_EQ(stereo ? QdRenderStereoClump(square) : QdRenderClump(square), square);
        } else {
            EXPECT_EQ(stereo ? QdRenderStereoScene(scene) : QdRenderScene(scene), scene);
        }
        const bool cameraGone = (c.teardown == Teardown::destroyCamera || c.teardown == Teardown::destroyRaster) &&
                                (stereo || c.site == Site::immediate);
        if (stereo) {
            EXPECT_EQ(QdEndStereoCameraUpdate(camera), cameraGone ? nullptr : camera);
        } else if (!cameraGone) {
            EXPECT_EQ(QdEndCameraUpdate(camera), camera);
        }
    }

    static inline CallbackTeardown* the = nullptr;
    QdDevice* device = nullptr;
    QdRaster* raster = nullptr;
    QdCamera* camera = nullptr;
    QdScene* scene = nullptr;
    QdClump* square = nullptr;
    int calls = 0;
    int result = -1;
    int error = -1;
    int clumpsWhileRendering = -1;
    int camerasDestroyedWhileRendering = -1;
};

TEST_P(CallbackTeardown, TakesEffectOnceTheRenderReturnsOrIsRefusedWhileItRuns)
{
    const Case c = GetParam();
    renderOnce();
    ASSERT_EQ(calls >= 1, true) << "the callback ran";
    if (refused(c.teardown)) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(error, QD_ERR_RENDERING);
        // The library, its device and everything in it are as they were.
        ASSERT_NE(QdGetDisplayDevices(), nullptr);
        QdDeviceInfo* info = nullptr;
        EXPECT_EQ(QdGetDeviceInfo(QD_INFO_RECORD, &info, sizeof info), 1);
        calls = 1;
        renderOnce();
        EXPECT_EQ(QdGetSceneNumClumps(scene), 1);
        EXPECT_EQ(QdClose(), 1) << "once the render is over it is allowed";
        return;
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(clumpsWhileRendering, 1);
    EXPECT_EQ(camerasDestroyedWhileRendering, 0);
    if (c.teardown == Teardown::destroyClump) {
        EXPECT_EQ(QdGetSceneNumClumps(scene), 0) << "the clump is gone";
    }
    const bool cameraGoes = c.teardown == Teardown::destroyCamera || c.teardown == Teardown::destroyRaster;
    int camerasDestroyed = 0, preDraws = 0;
    for (const QddlEvent& e : events()) {
        camerasDestroyed += e.kind == QDDL_EVENT_DESTROY_CAMERA;
        preDraws += e.kind == QDDL_EVENT_PRE_DRAW;
    }
    // A stereo camera takes its two eyes with it.
    EXPECT_EQ(camerasDestroyed, cameraGoes ? (c.through == Through::stereo ? 3 : 1) : 0);
    if (c.through == Through::stereo && c.site == Site::immediate) {
        // The right eye drew after the left one's callback, but not what it destroyed.
        EXPECT_EQ(preDraws, cameraGoes ? 2 : 1);
    }
    EXPECT_EQ(QdClose(), 1);
}

INSTANTIATE_TEST_SUITE_P(Renders, CallbackTeardown, testing::ValuesIn(allCases()), nameOf);

// A callback that re-queues a clump of the scene being drawn (its box or
// its container hint changed): the clump is not lost when the render ends,
// the next render draws it.
class RequeuedDuringRender : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startOnRecordingDevice());
        camera = wholeViewCamera();
        ASSERT_NE(camera, nullptr);
        scene = QdCreateScene();
        // Two squares side by side ahead of the camera: a plane separates them.
        for (int i = 0; i < 2; ++i) {
            squares[i] = squareAhead(i == 0 ? -2.0f : 1.0f, 1.0f);
            QdSetClumpImmediateCallBack(squares[i], countDraw);
            ASSERT_EQ(QdAddClumpToScene(scene, squares[i]), scene);
        }
        the = this;
    }
    void TearDown() override
    {
        QdRelease();
        QdGetError();
        the = nullptr;
    }

    enum class Change { vertex, containerHint };
    enum class Nested { none, render, pick };
    static void QDAPI countDraw(QdGlobals*, QdClump* clump)
    {
        const int i = clump == the->squares[0] ? 0 : 1;
        ++the->draws[i];
        if (the->nested != Nested::none && i == 0) {
            const Nested n = std::exchange(the->nested, Nested::none);
            QdPickResult hit{};
            if (n == Nested::render) {
                EXPECT_EQ(QdRenderScene(the->scene), the->scene);
            } else {
                EXPECT_EQ(QdPickScene(the->scene, 32, 32, the->camera, &hit), &hit);
            }
            EXPECT_EQ(QdGetSceneNumClumps(the->scene), 2);
        }
        if (the->elsewhere) {
            EXPECT_EQ(QdAddClumpToScene(the->elsewhere, clump), the->elsewhere);
        }
        if (!the->requeue || i != 0)
            return;
        the->requeue = false;
        QdClump* target = the->squares[the->target];
        if (the->change == Change::vertex)
            EXPECT_GT(QdAddVertexToClump(target, 0, 0, -5), 0);
        else
            EXPECT_EQ(QdSetClumpHints(target, QD_HINT_CONTAINER), target);
    }
    void render()
    {
        draws[0] = draws[1] = 0;
        ASSERT_EQ(QdBeginCameraUpdate(camera, nullptr), camera);
        EXPECT_EQ(QdRenderScene(scene), scene);
        EXPECT_EQ(QdEndCameraUpdate(camera), camera);
    }

    static inline RequeuedDuringRender* the = nullptr;
    QdCamera* camera = nullptr;
    QdScene* scene = nullptr;
    QdClump* squares[2] = {};
    bool requeue = false;
    QdScene* elsewhere = nullptr; // where a clump drawn moves
    Nested nested = Nested::none;  // what the first square's callback does once
    int target = 0;
    Change change = Change::vertex;
    int draws[2] = {};
};

TEST_F(RequeuedDuringRender, TheNextRenderDrawsIt)
{
    for (const Change c : {Change::vertex, Change::containerHint})
        for (const int t : {0, 1}) {
            SCOPED_TRACE(testing::Message() << (c == Change::vertex ? "a vertex added to " : "container hint of ")
                                            << (t == 0 ? "the clump being drawn" : "the other clump"));
            render(); // the tree is built, nothing pending
            change = c;
            target = t;
            requeue = true;
            render();
            EXPECT_EQ(draws[0], 1);
            EXPECT_EQ(QdGetSceneNumClumps(scene), 2) << "both clumps are still in the scene";
            render();
            EXPECT_EQ(draws[0], 1);
            EXPECT_EQ(draws[1], 1) << "the re-queued clump is drawn";
            QdSetClumpHints(squares[t], 0);
        }
}

// A callback that renders or picks the scene being drawn: each render walks
// a draw list of its own, and the scene stays whole.
TEST_F(RequeuedDuringRender, ARenderOrPickOfTheSameSceneInsideLeavesItWhole)
{
    for (const Nested n : {Nested::render, Nested::pick}) {
        SCOPED_TRACE(n == Nested::render ? "render inside" : "pick inside");
        render();
        nested = n;
        render();
        EXPECT_EQ(draws[0], n == Nested::render ? 2 : 1);
        EXPECT_EQ(draws[1], n == Nested::render ? 2 : 1);
        EXPECT_EQ(QdGetSceneNumClumps(scene), 2);
        render();
        EXPECT_EQ(draws[0], 1);
        EXPECT_EQ(draws[1], 1);
    }
}

// Through a z-buffered camera every clump is drawn in list order: one that
// moves to another scene while it is drawn does not take another's turn.
TEST_F(RequeuedDuringRender, AZBufferedRenderDrawsEveryClumpWhenOneLeavesTheScene)
{
    QdSetCameraZState(camera, QD_Z_STATE_BUFFERED);
    elsewhere = QdCreateScene();
    render();
    EXPECT_EQ(draws[0], 1);
    EXPECT_EQ(draws[1], 1);
    EXPECT_EQ(QdGetSceneNumClumps(scene), 0);
    EXPECT_EQ(QdGetSceneNumClumps(elsewhere), 2);
}

// A user-draw whose callback renders its own clump again: the clump's
// user-draws are not queued anew behind the batch being called (which
// would call them without end), and the next update places them as usual.
class UserDrawRendersItsClump : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startOnRecordingDevice());
        camera = wholeViewCamera();
        ASSERT_NE(camera, nullptr);
        square = squareAhead();
        for (QdUserDraw*& u : userDraws) {
            u = QdCreateUserDraw(QD_USERDRAW_VIEWPORT, 0, 0, 0, 8, 8, renderOwner);
            ASSERT_NE(u, nullptr);
            QdAddUserDrawToClump(square, u);
        }
        calls = 0;
    }
    void TearDown() override
    {
        QdRelease();
        QdGetError();
    }
    static constexpr int kBound = 50; // stops a callback that would be called without end
    static QdUserDraw* QDAPI renderOwner(QdUserDraw* u, QdRaster*, const QdRect*, intptr_t)
    {
        if (++calls < kBound) {
            EXPECT_EQ(QdRenderClump(QdGetUserDrawOwner(u)), QdGetUserDrawOwner(u));
        }
        return u;
    }
    static inline int calls = 0;
    QdCamera* camera = nullptr;
    QdClump* square = nullptr;
    QdUserDraw* userDraws[2] = {};
};

TEST_F(UserDrawRendersItsClump, EachUserDrawIsCalledOncePerUpdate)
{
    for (int update = 1; update <= 2; ++update) {
        SCOPED_TRACE(testing::Message() << "update " << update);
        calls = 0;
        ASSERT_EQ(QdBeginCameraUpdate(camera, nullptr), camera);
        EXPECT_EQ(QdRenderClump(square), square);
        EXPECT_EQ(QdEndCameraUpdate(camera), camera);
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(QdGetError(), 0) << "no user-draw was left queued from the update before";
    }
}

// A camera on a user raster whose show function destroys the camera: the
// show goes over all it has to show, the camera goes once it returns.
int showCalls = 0, camerasDestroyedWhileShowing = -1;

void QDAPI destroyOnFirstShow(QdCamera* camera, const QdRect*)
{
    if (showCalls++ != 0)
        return;
    EXPECT_EQ(QdDestroyCamera(camera), 1);
    camerasDestroyedWhileShowing = static_cast<int>(events(QDDL_EVENT_DESTROY_CAMERA).size());
}

TEST(ShowFunctionTeardown, TheCameraGoesOnceTheShowReturns)
{
    ASSERT_NO_FATAL_FAILURE(startOnRecordingDevice());
    std::vector<std::uint8_t> pixels(64 * 64 * 4);
    QdRaster* raster = QdCreateUserRaster(64, 64, 64 * 4, pixels.data());
    ASSERT_NE(raster, nullptr);
    QdCamera* camera = wholeViewCamera(raster);
    ASSERT_NE(camera, nullptr);
    QdInvalidateCameraViewport(camera);
    clearEvents();
    showCalls = 0;
    EXPECT_EQ(QdShowCameraImage(camera, reinterpret_cast<void*>(destroyOnFirstShow)), camera);
    EXPECT_GE(showCalls, 1);
    EXPECT_EQ(camerasDestroyedWhileShowing, 0);
    EXPECT_EQ(events(QDDL_EVENT_DESTROY_CAMERA).size(), 1u);
    EXPECT_EQ(QdDestroyRaster(raster), 1);
    EXPECT_EQ(QdGetError(), 0);
    EXPECT_EQ(QdRelease(), 1);
}

}  // namespace
