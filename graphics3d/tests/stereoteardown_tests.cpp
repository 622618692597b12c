// A stereo camera torn down from inside its own render: an immediate
// callback that destroys the main camera or the stereo camera while the
// eyes render, clear or draw a clump. The render finishes with the records
// it walks; the cameras are gone once it returns.
#include <gtest/gtest.h>

#include "renderfixture.h"

namespace {

class StereoTeardown : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startOnRecordingDevice());
        main = QdCreateStereoCamera(64, 64, nullptr);
        ASSERT_NE(main, nullptr);
        QdSetCameraViewport(main, 0, 0, 64, 64);
        ASSERT_EQ(QdSetStereoCameraMode(main, QD_STEREO_SIDE_LEFT_RIGHT_HALF), main);
        square = squareAhead();
        QdSetClumpImmediateCallBack(square, tearDownOnce);
        calls = 0;
    }
    void TearDown() override
    {
        QdRelease();
        QdGetError();
    }
    enum class Teardown { mainCamera, stereoCamera, leftEye };
    static void QDAPI tearDownOnce(QdGlobals*, QdClump*)
    {
        if (calls++ != 0)
            return;
        if (how == Teardown::mainCamera)
            EXPECT_EQ(QdDestroyCamera(main), 1);
        else if (how == Teardown::stereoCamera)
            EXPECT_EQ(QdDestroyStereoCamera(main), 1);
        else
            EXPECT_EQ(QdDestroyCamera(QdGetLeftStereoCamera(main)), 1);
    }
    static inline QdCamera* main = nullptr;
    static inline Teardown how = Teardown::mainCamera;
    static inline int calls = 0;
    QdClump* square = nullptr;
};

TEST_F(StereoTeardown, ACallbackDestroyingTheCameraDuringAStereoRenderTakesEffectWhenItReturns)
{
    enum class Render { scene, clump };
    for (const Teardown t : {Teardown::mainCamera, Teardown::stereoCamera, Teardown::leftEye})
        for (const Render r : {Render::scene, Render::clump}) {
            SCOPED_TRACE(testing::Message() << "teardown " << static_cast<int>(t) << ", render " << static_cast<int>(r));
            if (!main) {
                TearDown();
                SetUp();
            }
            how = t;
            ASSERT_EQ(QdBeginStereoCameraUpdate(main, nullptr), main);
            if (r == Render::scene) {
                EXPECT_EQ(QdRenderStereoScene(QdDefaultScene()), QdDefaultScene());
            } else {
                EXPECT_EQ(QdRenderStereoClump(square), square);
            }
            EXPECT_GE(calls, 1) << "the callback ran";
            EXPECT_EQ(QdGetLeftStereoCamera(main), nullptr) << "the eye is gone";
            if (t == Teardown::leftEye) {
                // The stereo camera goes on with the eye it has.
                EXPECT_NE(QdGetRightStereoCamera(main), nullptr);
                EXPECT_EQ(QdEndStereoCameraUpdate(main), main);
                EXPECT_EQ(QdDestroyStereoCamera(main), 1);
            } else {
                EXPECT_EQ(QdEndStereoCameraUpdate(main), nullptr) << "the stereo camera is gone";
            }
            EXPECT_EQ(QdGetError(), 0);
            main = nullptr;
        }
}

}  // namespace
