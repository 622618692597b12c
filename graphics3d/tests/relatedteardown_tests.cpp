// A render callback that destroys two related things (an owner and what it
// owns, or the same thing twice), or takes a survivor out of what it
// destroyed, and one that ends or begins a camera update under the render.
// Everything asked for goes exactly once when the render returns; what left
// a destroyed owner is drawn again; the render finishes whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "deviceevents.h"
#include "renderfixture.h"
#ifndef _WIN32
#include "base/globals.h"
#include "countingmemory.h"
#include "pipeline/renderguard.h"
#endif

namespace {

// A parent with two children in a scene of its own, drawn through a camera
// that made its own rasters (or a stereo camera); every clump counts its draws.
class RelatedTeardown : public testing::Test {
protected:
    // The tests also call SetUp and TearDown by hand to start each row on a new library, so the
    // pair has to work repeatedly within one test.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startOnRecordingDevice(&device));
        // The draw callback is a plain function that receives no fixture, so it reaches the
        // running test through this pointer.
        the = this;
    }
    void TearDown() override
    {
        // A start that failed may leave no display device, and then there is no release to make.
        if (QdGetDisplayDevices())
            QdRelease();
        QdGetError();
        the = nullptr;
    }

    void build(bool stereo)
    {
        this->stereo = stereo;
        camera = stereo ? QdCreateStereoCamera(64, 64, nullptr) : QdCreateCamera(64, 64, nullptr);
        ASSERT_NE(camera, nullptr);
        QdSetCameraViewport(camera, 0, 0, 64, 64);
        if (stereo) {
            ASSERT_EQ(QdSetStereoCameraMode(camera, QD_STEREO_SIDE_LEFT_RIGHT_HALF), camera);
        }
        QdSetCameraZState(camera, QD_Z_STATE_BUFFERED);
        scene = QdCreateScene();
        ASSERT_NE(scene, nullptr);
        parent = squareAhead(-3.0f, 1.0f);
        for (QdClump*& c : children) {
            c = squareAhead(&c == &children[0] ? -1.0f : 1.0f, 1.0f);
            ASSERT_EQ(QdAddChildToClump(parent, c), parent);
        }
        ASSERT_EQ(QdAddClumpToScene(scene, parent), scene);
        // All three clumps report their draws, so a full render adds three entries for each eye.
        for (QdClump* c : {parent, children[0], children[1]})
            QdSetClumpImmediateCallBack(c, onDraw);
        // Draws and device events from the building are dropped, so later counts cover the render
        // alone.
        draws.clear();
        action = nullptr;
        clearEvents();
    }

    static void QDAPI onDraw(QdGlobals*, QdClump* c)
    {
        // The clump is drawn and recorded before the action runs, so drawsBeforeAction includes
        // the clump whose callback acts.
        QdRenderImmediateClump();
        the->draws.push_back(c);
        // The action is taken out before it is called, so it runs once. An action that renders
        // again comes back into this function and finds none, which stops it from recursing.
        if (auto act = std::exchange(the->action, nullptr)) {
            the->drawsBeforeAction = static_cast<int>(the->draws.size());
            // Clears an older error so that what the action reads afterwards comes from its own
            // calls.
            QdGetError();
            act();
        }
    }

    // One update through the camera, `act` run in the first clump drawn.
    void renderWith(std::function<void()> act)
    {
        action = std::move(act);
        ASSERT_EQ(stereo ? QdBeginStereoCameraUpdate(camera, nullptr) : QdBeginCameraUpdate(camera, nullptr), camera);
        EXPECT_EQ(stereo ? QdRenderStereoScene(scene) : QdRenderScene(scene), scene);
        if (stereo) {
            // A stereo update is ended with its own call and the result is not compared. The plain
            // camera's end is checked, unless the callback destroyed that camera.
            QdEndStereoCameraUpdate(camera);
        } else if (cameraLives) {
            EXPECT_EQ(QdEndCameraUpdate(camera), camera);
        }
    }

    int drawsOf(const QdClump* c, int from = 0) const
    {
        return static_cast<int>(std::count(draws.begin() + from, draws.end(), c));
    }

    // The free lists hand out each record once: a record freed twice comes back twice.
    static void expectFreeListsWhole()
    {
        // Four new objects of each kind are taken at once. A record listed twice would be handed
        // out twice and leave fewer than four distinct pointers.
        std::set<void*> clumps, rasters, cameras;
        for (int i = 0; i < 4; ++i) {
            clumps.insert(QdCreateClump(4, 1));
            rasters.insert(QdCreateRaster(8, 8));
            cameras.insert(QdCreateCamera(8, 8, nullptr));
        }
        EXPECT_EQ(clumps.size(), 4u);
        EXPECT_EQ(rasters.size(), 4u);
        EXPECT_EQ(cameras.size(), 4u);
        // A null would pass as one distinct pointer in the size checks, so failed creations are
        // ruled out separately.
        EXPECT_EQ(clumps.count(nullptr) + rasters.count(nullptr) + cameras.count(nullptr), 0u);
    }

    static inline RelatedTeardown* the = nullptr;
    QdDevice* device = nullptr;
    bool stereo = false;
    // Set to false when the action destroys the camera, so renderWith does not end an update on a
    // camera that is gone.
    bool cameraLives = true;
    QdCamera* camera = nullptr;
    QdScene* scene = nullptr;
    QdClump* parent = nullptr;
    QdClump* children[2] = {};
    std::vector<QdClump*> draws;
    int drawsBeforeAction = 0;
    std::function<void()> action;
};

// Two destructions asked for from one callback, each of an owner and what
// it owns (either way round), or of one thing twice.
TEST_F(RelatedTeardown, AnOwnerAndWhatItOwnsGoOnce)
{
    // The order matters: the test compares these values to tell clump pairs, scene pairs and
    // camera pairs apart. A new pair has to go into its own group.
    enum class Pair {
        parentThenChild,
        childThenParent,
        sameClumpTwice,
        sceneThenChild,
        sceneThenParent,
        cameraThenItsRaster,
        cameraThenItsZRaster,
        stereoThenLeftEye,
        leftEyeThenStereo,
    };
    struct Row {
        Pair pair;
        const char* name;
        bool stereo;
        int secondResult;  // of the second destruction
        int secondError;
    };
    // A second request for a clump that is already going still succeeds, whereas a raster the
    // camera made is refused as owned, even while that camera waits to be destroyed.
    const Row rows[] = {
        {Pair::parentThenChild, "parent, then a child", false, 1, 0},
        {Pair::childThenParent, "a child, then its parent", false, 1, 0},
        {Pair::sameClumpTwice, "the parent twice", false, 1, 0},
        {Pair::sceneThenChild, "the scene, then a child", false, 1, 0},
        {Pair::sceneThenParent, "the scene, then the parent", false, 1, 0},
        {Pair::cameraThenItsRaster, "the camera, then the raster it made", false, 0, QD_ERR_RASTER_OWNED},
        {Pair::cameraThenItsZRaster, "the camera, then its z raster", false, 0, QD_ERR_RASTER_OWNED},
        {Pair::stereoThenLeftEye, "the stereo camera, then its left eye", true, 1, 0},
        {Pair::leftEyeThenStereo, "the left eye, then the stereo camera", true, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The framework has already called SetUp once, so each row first tears down what is there
        // and then starts anew. The last row's library is released by the framework's own
        // TearDown.
        TearDown();
        SetUp();
        ASSERT_NO_FATAL_FAILURE(build(row.stereo));
        const Pair p = row.pair;
        const bool cameraGoes = p >= Pair::cameraThenItsRaster;
        cameraLives = !cameraGoes;
        // The left eye is fetched before the render, because a stereo camera whose destruction has
        // been asked for no longer gives its eyes.
        QdCamera* left = row.stereo ? QdGetLeftStereoCamera(camera) : nullptr;
        // No call made in the callback gives -1, so a callback that never ran fails the checks
        // below.
        int first = -1, second = -1, secondError = -1;
        renderWith([&] {
            switch (p) {
            case Pair::parentThenChild:
                first = QdDestroyClump(parent), second = QdDestroyClump(children[1]);
                break;
            case Pair::childThenParent:
                first = QdDestroyClump(children[1]), second = QdDestroyClump(parent);
                break;
            case Pair::sameClumpTwice:
                first = QdDestroyClump(parent), second = QdDestroyClump(parent);
                break;
            case Pair::sceneThenChild:
                first = QdDestroyScene(scene), second = QdDestroyClump(children[0]);
                break;
            case Pair::sceneThenParent:
                first = QdDestroyScene(scene), second = QdDestroyClump(parent);
                break;
            case Pair::cameraThenItsRaster:
                // The camera can still be asked for its raster here because its destruction waits
                // until the render returns.
                first = QdDestroyCamera(camera), second = QdDestroyRaster(QdGetCameraRaster(camera));
                break;
            case Pair::cameraThenItsZRaster:
                first = QdDestroyCamera(camera), second = QdDestroyRaster(QdGetCameraZRaster(camera));
                break;
            case Pair::stereoThenLeftEye:
                first = QdDestroyStereoCamera(camera), second = QdDestroyCamera(left);
                break;
            case Pair::leftEyeThenStereo:
                first = QdDestroyCamera(left), second = QdDestroyStereoCamera(camera);
                break;
            }
            secondError = QdGetError();
        });
        EXPECT_EQ(first, 1);
        EXPECT_EQ(second, row.secondResult);
        EXPECT_EQ(secondError, row.secondError);
        // What went was not drawn after the callback asked.
        if (p <= Pair::sceneThenParent) {
            EXPECT_EQ(static_cast<int>(draws.size()), drawsBeforeAction) << "a clump going was drawn";
        }
        // A multiset keeps repeated objects. Comparing its size with that of a plain set shows
        // whether the device saw one camera destroyed twice.
        std::multiset<void*> destroyedCameras;
        for (const QddlEvent& e : events(QDDL_EVENT_DESTROY_CAMERA))
            destroyedCameras.insert(e.object);
        // A stereo camera counts as three, the main camera and two eyes, also when its left eye
        // was destroyed by a separate request. A plain camera counts as one.
        EXPECT_EQ(destroyedCameras.size(), cameraGoes ? (row.stereo ? 3u : 1u) : 0u);
        EXPECT_EQ(std::set<void*>(destroyedCameras.begin(), destroyedCameras.end()).size(), destroyedCameras.size())
            << "the device was told to destroy a camera twice";
        // For the scene pairs the scene itself is gone, so the default scene is asked instead: the
        // clumps must not have ended up there.
        if (p <= Pair::sceneThenParent) {
            EXPECT_EQ(QdGetSceneNumClumps(p >= Pair::sceneThenChild ? QdDefaultScene() : scene), 0);
        }
        expectFreeListsWhole();
        EXPECT_EQ(QdGetError(), 0);
        cameraLives = true;
    }
}

// A clump taken out of what a callback destroyed survives it, switched on,
// and is drawn again; one put under a parent that goes, goes with it.
TEST_F(RelatedTeardown, WhatLeavesADestroyedOwnerSurvivesAndIsDrawnAgain)
{
    enum class Move { childLeavesParent, childMovesToAnotherParent, rootLeavesScene, strangerJoinsParent };
    const struct {
        Move move;
        const char* name;
    } rows[] = {
        {Move::childLeavesParent, "a child leaves the parent destroyed"},
        {Move::childMovesToAnotherParent, "a child moves under another parent"},
        {Move::rootLeavesScene, "the parent leaves the scene destroyed"},
        {Move::strangerJoinsParent, "a clump of another scene joins the parent destroyed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        ASSERT_NO_FATAL_FAILURE(build(false));
        // A second scene with a clump of its own gives the child a parent to move to and supplies
        // the stranger. It is not part of the first render.
        QdScene* other = QdCreateScene();
        QdClump* stranger = squareAhead(2.0f, 0.5f);
        ASSERT_EQ(QdAddClumpToScene(other, stranger), other);
        QdSetClumpImmediateCallBack(stranger, onDraw);
        renderWith([&] {
            switch (row.move) {
            case Move::childLeavesParent:
                // The destruction is asked for first and the child taken out afterwards, while the
                // request still waits. That is what must spare the child.
                EXPECT_EQ(QdDestroyClump(parent), 1);
                EXPECT_EQ(QdRemoveChildFromClump(children[0]), children[0]);
                break;
            case Move::childMovesToAnotherParent:
                EXPECT_EQ(QdDestroyClump(parent), 1);
                EXPECT_EQ(QdAddChildToClump(stranger, children[0]), stranger);
                break;
            case Move::rootLeavesScene:
                EXPECT_EQ(QdDestroyScene(scene), 1);
                EXPECT_EQ(QdRemoveClumpFromScene(parent), parent);
                break;
            case Move::strangerJoinsParent:
                EXPECT_EQ(QdDestroyClump(parent), 1);
                // The stranger goes under a child of the destroyed parent, not under the parent
                // itself, so the destruction has to reach two levels down.
                EXPECT_EQ(QdAddChildToClump(children[0], stranger), children[0]);
                break;
            }
        });
        EXPECT_EQ(QdGetError(), 0);
        // Render whatever survived, wherever it is now.
        draws.clear();
        // The original scene is left out because one of the rows destroyed it. The row whose child
        // stays there renders it separately below.
        for (QdScene* s : {QdDefaultScene(), other}) {
            ASSERT_EQ(QdBeginCameraUpdate(camera, nullptr), camera);
            EXPECT_EQ(QdRenderScene(s), s);
            EXPECT_EQ(QdEndCameraUpdate(camera), camera);
        }
        switch (row.move) {
        case Move::childLeavesParent:
            EXPECT_EQ(QdGetClumpState(children[0]), QD_CLUMP_ON);
            // Leaving its parent does not take the child out of the scene: it stays there on its
            // own, and the scene's count is 1.
            EXPECT_EQ(QdGetClumpOwner(children[0]), scene);
            ASSERT_EQ(QdBeginCameraUpdate(camera, nullptr), camera);
            EXPECT_EQ(QdRenderScene(scene), scene);
            EXPECT_EQ(QdEndCameraUpdate(camera), camera);
            EXPECT_EQ(drawsOf(children[0]), 1);
            EXPECT_EQ(QdGetSceneNumClumps(scene), 1);
            break;
        case Move::childMovesToAnotherParent:
            EXPECT_EQ(QdGetClumpState(children[0]), QD_CLUMP_ON);
            EXPECT_EQ(drawsOf(children[0]), 1);
            EXPECT_EQ(drawsOf(stranger), 1);
            // The stranger and the child that moved under it both count, so children are part of a
            // scene's number of clumps.
            EXPECT_EQ(QdGetSceneNumClumps(other), 2);
            break;
        case Move::rootLeavesScene:
            for (QdClump* c : {parent, children[0], children[1]}) {
                EXPECT_EQ(QdGetClumpState(c), QD_CLUMP_ON);
                // One draw each over the two scenes rendered shows that the tree is whole and is
                // held by one of them, not by both.
                EXPECT_EQ(drawsOf(c), 1);
            }
            break;
        case Move::strangerJoinsParent:
            EXPECT_EQ(QdGetSceneNumClumps(other), 0) << "the stranger went with the tree it joined";
            EXPECT_TRUE(draws.empty());
            break;
        }
        expectFreeListsWhole();
    }
}

// A parent destroyed by the first clump of its tree that is drawn: none of
// the others is drawn afterwards, whichever was first.
TEST_F(RelatedTeardown, ATreeDestroyedFromTheFirstOfItsClumpsDrawnIsDrawnNoMore)
{
    // Both z states are tried so that the rule does not depend on how the renderer goes through
    // the clumps. The state set here replaces the buffered one build() chose.
    for (const bool z : {false, true}) {
        SCOPED_TRACE(z ? "z-buffered" : "without z-buffer");
        TearDown();
        SetUp();
        ASSERT_NO_FATAL_FAILURE(build(false));
        QdSetCameraZState(camera, z ? QD_Z_STATE_BUFFERED : QD_Z_STATE_NONE);
        renderWith([&] { EXPECT_EQ(QdDestroyClump(parent), 1); });
        EXPECT_EQ(draws.size(), 1u) << "a clump of the tree destroyed was drawn after";
        EXPECT_EQ(QdGetSceneNumClumps(scene), 0);
    }
}

// Ending the update, or beginning another camera's, under a render is
// refused; the render goes on through its camera to the end.
TEST_F(RelatedTeardown, ACameraUpdateIsNeitherEndedNorBegunUnderARender)
{
    enum class Call { endOwn, endOther, beginOther };
    for (const bool stereoRender : {false, true})
        for (const Call call : {Call::endOwn, Call::endOther, Call::beginOther}) {
            SCOPED_TRACE(testing::Message() << (stereoRender ? "stereo, " : "mono, ") << static_cast<int>(call));
            TearDown();
            SetUp();
            ASSERT_NO_FATAL_FAILURE(build(stereoRender));
            QdCamera* other = wholeViewCamera();
            ASSERT_NE(other, nullptr);
            // In a stereo render the update in progress belongs to an eye. The callback acts at
            // the first draw, so the left eye is the one whose update it tries to end.
            QdCamera* drawing = stereoRender ? QdGetLeftStereoCamera(camera) : camera;
            // Starts as a valid camera, and the error as -1, so that null and QD_ERR_RENDERING can
            // only come from the refused call.
            QdCamera* result = camera;
            int error = -1;
            renderWith([&] {
                result = call == Call::endOwn     ? QdEndCameraUpdate(drawing)
                         : call == Call::endOther ? QdEndCameraUpdate(other)
                                                  : QdBeginCameraUpdate(other, nullptr);
                error = QdGetError();
            });
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(error, QD_ERR_RENDERING);
            // Three clumps through one eye make 3 draws and through two eyes 6, so a smaller
            // number means the refused call cut the render short.
            EXPECT_EQ(draws.size(), stereoRender ? 6u : 3u) << "every clump was drawn through each eye";
            EXPECT_EQ(QdGetError(), 0);
            // Outside a render both are allowed again.
            EXPECT_EQ(QdBeginCameraUpdate(other, nullptr), other);
            // The other camera begins and ends normally here, so the refusal under the render left
            // no update open on it.
            EXPECT_EQ(QdEndCameraUpdate(other), other);
        }
}

// A callback that renders through the stereo camera again draws through the
// eye drawing now; the eyes' updates stay the outer render's.
TEST_F(RelatedTeardown, AStereoRenderInsideAStereoRenderDrawsThroughTheEyeDrawing)
{
    for (const bool scenes : {true, false}) {
        SCOPED_TRACE(scenes ? "scene inside scene" : "clump inside scene");
        TearDown();
        SetUp();
        ASSERT_NO_FATAL_FAILURE(build(true));
        QdScene* rendered = nullptr;
        QdClump* drawn = nullptr;
        renderWith([&] {
            // The inner call runs while an eye is drawing. It must still return what it was given,
            // as a successful render does.
            if (scenes)
                rendered = QdRenderStereoScene(scene);
            else
                drawn = QdRenderStereoClump(parent);
        });
        EXPECT_EQ(scenes ? static_cast<void*>(rendered) : static_cast<void*>(drawn),
                  scenes ? static_cast<void*>(scene) : static_cast<void*>(parent));
        // The outer render gives 3 draws for each of 2 eyes. The inner scene adds 3 through the
        // current eye for 9, and the inner clump adds 1 for 7, since rendering a clump leaves out
        // its children.
        EXPECT_EQ(draws.size(), scenes ? 9u : 7u) << "each eye drew all three, the inner render through one";
        EXPECT_EQ(QdGetError(), 0);
        // An inner render that ended the eyes' updates itself would raise this count above three.
        EXPECT_EQ(events(QDDL_EVENT_END_UPDATE).size(), 3u) << "two eyes and the main camera, once each";
    }
}

// A stereo camera destroyed from a callback is gone for the caller at once.
TEST_F(RelatedTeardown, AStereoCameraWhoseDestructionWaitsIsReportedGone)
{
    ASSERT_NO_FATAL_FAILURE(build(true));
    cameraLives = false;
    QdCamera* left = nullptr;
    QdCamera* right = nullptr;
    int again = -1;
    renderWith([&] {
        EXPECT_EQ(QdDestroyStereoCamera(camera), 1);
        // Asked in the same callback, before the render returns: the eyes are already reported as
        // null and a second destruction gives 0. A clump destroyed twice gives 1 both times.
        left = QdGetLeftStereoCamera(camera);
        right = QdGetRightStereoCamera(camera);
        again = QdDestroyStereoCamera(camera);
    });
    EXPECT_EQ(left, nullptr);
    EXPECT_EQ(right, nullptr);
    EXPECT_EQ(again, 0);
    // The refused second request adds nothing: the main camera and its two eyes are each destroyed
    // once.
    EXPECT_EQ(events(QDDL_EVENT_DESTROY_CAMERA).size(), 3u);
}

#ifndef _WIN32
// One callback destroying every clump of a long scene: each request looks
// at a few pending entries, however many wait.
TEST_F(RelatedTeardown, EachDeferredDestructionCostsTheSameHoweverManyWait)
{
    ASSERT_NO_FATAL_FAILURE(build(false));
    constexpr int kClumps = 4000;
    std::vector<QdClump*> all;
    for (int i = 0; i < kClumps; ++i) {
        // The step spreads the clumps from -1 to just under 1 in the first argument.
        all.push_back(squareAhead(-1.0f + 0.0005f * static_cast<float>(i), 1.0f));
        QdSetClumpImmediateCallBack(all.back(), onDraw);
        ASSERT_EQ(QdAddClumpToScene(scene, all.back()), scene);
    }
    long long probes = -1;
    renderWith([&] {
        // The counter keeps running, so the cost of these requests is the difference between two
        // readings.
        const long long before = _qdDeferredProbes();
        for (QdClump* c : all)
            EXPECT_EQ(QdDestroyClump(c), 1);
        probes = _qdDeferredProbes() - before;
    });
    // The scene held the parent and its two children before the others were added, and the
    // callback destroys none of those three.
    EXPECT_EQ(QdGetSceneNumClumps(scene), 3) << "the parent and its children are left";
    EXPECT_GT(probes, 0);
    // The limit is 16,000 looks for 4,000 requests. Going through all waiting entries for each
    // request would take about 4,000 * 3,999 / 2, or 8 million.
    EXPECT_LT(probes, 4LL * kClumps);
}
#endif

// Without a render: a raster a camera made for itself is the camera's.
TEST_F(RelatedTeardown, ARasterACameraMadeIsRefusedLikeATexturesRaster)
{
    QdCamera* c = QdCreateCamera(16, 16, nullptr);
    ASSERT_NE(c, nullptr);
    // With null passed for its raster, the camera made both of these itself, and neither can be
    // destroyed on its own.
    for (QdRaster* r : {QdGetCameraRaster(c), QdGetCameraZRaster(c)}) {
        ASSERT_NE(r, nullptr);
        QdGetError();
        EXPECT_EQ(QdDestroyRaster(r), 0);
        EXPECT_EQ(QdGetError(), QD_ERR_RASTER_OWNED);
    }
    EXPECT_EQ(QdDestroyCamera(c), 1);
    // The camera took its two rasters with it. Had a refused request freed one as well, it would
    // come back twice here.
    expectFreeListsWhole();
    // A raster the client gave the camera stays the client's.
    QdRaster* own = QdCreateRaster(16, 16);
    // Here the raster is the client's, so destroying the camera must leave it alive for the client
    // to destroy afterwards.
    QdCamera* on = QdCreateCamera(16, 16, own);
    ASSERT_NE(on, nullptr);
    EXPECT_EQ(QdDestroyCamera(on), 1);
    EXPECT_EQ(QdDestroyRaster(own), 1);
    EXPECT_EQ(QdGetError(), 0);
}

#ifndef _WIN32
// A stereo camera that cannot be made whole leaves the camera list as it was.
TEST(StereoCameraMemory, AFailedCreationLeavesTheCameraListWhole)
{
    int failures = 0;
    // Each round makes a later allocation of the creation fail, starting with the first, until the
    // creation needs fewer than k + 1 and succeeds.
    for (int k = 0; k < 64; ++k) {
        SCOPED_TRACE(testing::Message() << "allocation " << k << " fails");
        countingmemory::reset();
        qddl::registerNativeRecorder();
        ASSERT_EQ(QdInitialize(&countingmemory::functions), 1);
        ASSERT_NE(QdOpenDisplayDevice("QDDLRecord", "depth=32"), nullptr);
        // These stand in the camera list beforehand: one plain camera and a stereo camera with its
        // two eyes, four entries in all.
        QdCamera* before[2] = {QdCreateCamera(8, 8, nullptr), QdCreateStereoCamera(8, 8, nullptr)};
        ASSERT_NE(before[0], nullptr);
        ASSERT_NE(before[1], nullptr);
        // The failing allocation is counted from this point, so the cameras made above are not
        // affected. The value is set back to -1 straight after the creation, so nothing later
        // fails.
        countingmemory::failAt = countingmemory::calls + k;
        QdCamera* main = QdCreateStereoCamera(16, 16, nullptr);
        countingmemory::failAt = -1;
        failures += main == nullptr;
        int listed = 0;
        // The limit of 100 ends the walk even if a damaged list runs in a circle.
        for (const QdCamera* c = _qdGlobals.cameras; c && listed < 100; c = c->next)
            ++listed;
        // A failed creation must leave the four earlier entries, and a successful one adds the
        // main camera and two eyes to make seven.
        EXPECT_EQ(listed, main ? 7 : 4);
        EXPECT_EQ(QdRelease(), 1);
        // Everything taken has to be given back at the release, including what the failed creation
        // had already allocated.
        EXPECT_EQ(countingmemory::live, 0);
        if (main)
            break;
    }
    // Shows that the rounds did make the creation fail at least once; otherwise the checks would
    // have covered success alone.
    EXPECT_GT(failures, 0);
}
#endif

}  // namespace
