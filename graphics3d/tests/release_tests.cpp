// Releasing the library (and stopping its device) lets go of everything the
// client left alive: every block the memory functions gave comes back.
#include <gtest/gtest.h>

#include "countingmemory.h"
#include "qdlib.h"

namespace {

class Release : public testing::Test {
protected:
    void TearDown() override
    {
        while (QdRelease()) {
        }
        QdGetError();
    }
    // A clump with an 8-sided polygon, a vertex shared by 7 triangles and a
    // material with 9 users; a child clump below it.
    static QdClump* populatedClump()
    {
        QdClump* c = QdCreateClump(16, 16);
        for (int i = 0; i < 8; ++i)
            QdAddVertexToClump(c, static_cast<float>(i % 4), static_cast<float>(i / 4), 0);
        int ring[8] = {1, 2, 3, 4, 8, 7, 6, 5};
        QdAddPolygonToClump(c, 8, ring);
        const int centre = QdAddVertexToClump(c, 1.5f, 0.5f, 1);
        QdMaterial* shared = QdCreateMaterial();
        for (int i = 0; i < 7; ++i) {
            int fan[3] = {centre, 1 + i, 2 + i};
            QdSetPolygonMaterial(QdAddPolygonToClump(c, 3, fan), shared);
        }
        int extra[3] = {1, 3, 6};
        QdSetPolygonMaterial(QdAddPolygonToClump(c, 3, extra), shared);
        QdSetPolygonMaterial(QdAddPolygonToClump(c, 3, extra), shared);
        QdDestroyMaterial(shared);
        QdAddChildToClump(c, QdCreateClump(0, 0));
        return c;
    }
    static void populate()
    {
        populatedClump();
        QdScene* scene = QdCreateScene();
        QdAddClumpToScene(scene, populatedClump());
        QdAddLightToScene(scene, QdCreateLight(QD_LIGHT_SPOT, 0, 1, 0, 1));
        QdCreateLight(QD_LIGHT_DIRECTIONAL, 0, 0, 1, 1);
        QdCreateLight(QD_LIGHT_POINT, 0, 0, 1, 1);
        QdCreateScene();
        QdCreateMaterial();
        QdCreateMatrix();
        // User-draws on a clump and free-standing, a stereo camera.
        QdClump* drawn = populatedClump();
        QdAddUserDrawToClump(drawn, QdCreateUserDraw(QD_USERDRAW_VIEWPORT, 0, 0, 0, 4, 4, noDraw));
        QdCreateUserDraw(QD_USERDRAW_ORIGIN, 0, 0, 0, 4, 4, noDraw);
        QdCreateStereoCamera(16, 16, nullptr);
    }
    static QdUserDraw* QDAPI noDraw(QdUserDraw* u, QdRaster*, const QdRect*, intptr_t) { return u; }
};

TEST_F(Release, LeavesNoLiveBlockBehindWhateverTheClientLeftAlive)
{
    countingmemory::reset();
    ASSERT_EQ(QdInitialize(&countingmemory::functions), 1);
    ASSERT_NE(QdOpenDisplayDevice("NullDevice", nullptr), nullptr);
    populate();
    EXPECT_NE(QdCreateCamera(32, 32, nullptr), nullptr);
    EXPECT_NE(QdCreateRaster(16, 16), nullptr);
    EXPECT_EQ(QdGetError(), 0);
    ASSERT_EQ(QdRelease(), 1);
    EXPECT_EQ(countingmemory::live, 0);
}

// A material the client still holds whose user list grew past its first
// block (20 and 100 users): the grown list comes back too.
TEST_F(Release, GivesBackTheGrownUserListsOfMaterialsTheClientHolds)
{
    for (const int users : {20, 100}) {
        SCOPED_TRACE(users);
        countingmemory::reset();
        ASSERT_EQ(QdInitialize(&countingmemory::functions), 1);
        QdMaterial* held = QdCreateMaterial();
        QdClump* c = QdCreateClump(3, users);
        for (int i = 0; i < 3; ++i)
            QdAddVertexToClump(c, static_cast<float>(i), static_cast<float>(i % 2), 0);
        int triangle[3] = {1, 2, 3};
        for (int i = 0; i < users; ++i)
            QdSetPolygonMaterial(QdAddPolygonToClump(c, 3, triangle), held);
        EXPECT_EQ(QdGetError(), 0);
        ASSERT_EQ(QdRelease(), 1);
        EXPECT_EQ(countingmemory::live, 0);
    }
}

TEST_F(Release, StoppingTheDeviceDestroysTheDefaultScenesClumpsAndLights)
{
    ASSERT_EQ(QdInitialize(nullptr), 1);
    QdDevice* device = QdOpenDisplayDevice("NullDevice", nullptr);
    ASSERT_NE(device, nullptr);
    populate();
    ASSERT_EQ(QdGetSceneNumClumps(QdDefaultScene()), 4);
    ASSERT_EQ(QdGetSceneNumLights(QdDefaultScene()), 2);
    ASSERT_EQ(QdStopDisplayDevice(device), 1);
    EXPECT_EQ(QdGetSceneNumClumps(QdDefaultScene()), 0);
    EXPECT_EQ(QdGetSceneNumLights(QdDefaultScene()), 0);
}

}  // namespace
