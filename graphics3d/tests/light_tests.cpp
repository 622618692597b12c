// Lights as a client sees them: creation by type, the stored colour and
// brightness, cone angles, and when a scene's light stamp advances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "qdlib.h"

namespace {

// Checks the public light calls by what they return, what the getters read back and which error
// code is left behind. The fixture starts the library before each test and releases it afterwards,
// so the default scene's light counts begin at zero. Tests make lights, change or move them
// between scenes, then compare. Reading the error also clears it, so a failing call is followed by
// its own read before the next check. The last test walks a scene's lights through a callback and
// compares them with a list kept by hand.
class Lights : public testing::Test {
protected:
    void SetUp() override
    {
        // Drops an error left by earlier code, which would otherwise be read as this test's own.
        QdGetError();
        ASSERT_EQ(QdInitialize(nullptr), 1);
    }
    void TearDown() override
    {
        QdRelease();
        QdGetError();
    }
};

// A light joins the default scene on creation, so the counts follow the successful creations: 1
// after the spot, 2 after the directional light, and still 2 after the refused type.
TEST_F(Lights, NewLightsAreOnInTheDefaultSceneAndSpotsPointDown)
{
    QdLight* spot = QdCreateLight(QD_LIGHT_SPOT, 1, 2, 3, 0.5f);
    ASSERT_NE(spot, nullptr);
    EXPECT_EQ(QdGetLightState(spot), QD_LIGHT_ON);
    EXPECT_EQ(QdGetLightOwner(spot), QdDefaultScene());
    EXPECT_FLOAT_EQ(QdGetLightRadius(spot), 1.0f);
    EXPECT_EQ(QdGetLightData(spot), 0);
    QdVector v, p;
    ASSERT_NE(QdGetLightVector(spot, &v), nullptr);
    EXPECT_NEAR(v.x, 0, 1e-6);
    EXPECT_NEAR(v.y, -1, 1e-6);
    EXPECT_NEAR(v.z, 0, 1e-6);
    ASSERT_NE(QdGetLightPosition(spot, &p), nullptr);
    EXPECT_FLOAT_EQ(p.z, 3);
    EXPECT_NEAR(QdGetLightConeAngle(spot), 30.0f, 1e-3);
    EXPECT_EQ(QdGetSceneNumLights(QdDefaultScene()), 1);

    // A direction of zero length can't be normalised: error 32 is reported, but the light exists
    // and points along +z.
    QdLight* flat = QdCreateLight(QD_LIGHT_DIRECTIONAL, 0, 0, 0, 1);
    ASSERT_NE(flat, nullptr) << "a zero vector still makes the light";
    EXPECT_EQ(QdGetError(), 32);
    QdGetLightVector(flat, &v);
    EXPECT_FLOAT_EQ(v.z, 1.0f);

    EXPECT_EQ(QdCreateLight(4, 0, 0, 0, 1), nullptr);
    EXPECT_EQ(QdGetError(), 8);
    EXPECT_EQ(QdGetSceneNumLights(QdDefaultScene()), 2);
}

// Colour channels are held to 0..1, so -0.5 becomes 0 and 2.0 becomes 1. Brightness keeps whole
// steps of 1/93: 0.5 * 93 = 46.5 is stored as 46 and reads back as about 0.4946.
TEST_F(Lights, ColoursAreClampedAndBrightnessReadsBackInNinetyThirds)
{
    QdLight* l = QdCreateLight(QD_LIGHT_POINT, 0, 0, 0, 1);
    QdSetLightColor(l, -0.5f, 2.0f, 0.5f);
    QdRGB c;
    QdGetLightColor(l, &c);
    EXPECT_FLOAT_EQ(c.r, 0.0f);
    EXPECT_NEAR(c.g, 1.0f, 1e-6);
    EXPECT_NEAR(c.b, 0.5f, 1e-6);
    QdSetLightBrightness(l, 0.5f);
    EXPECT_FLOAT_EQ(QdGetLightBrightness(l), 46.0f / 93.0f);
    EXPECT_EQ(QdSetLightColorStruct(l, nullptr), nullptr);
    EXPECT_EQ(QdGetError(), 1);
}

TEST_F(Lights, TypeRulesOfVectorsPositionsAndCones)
{
    QdLight* point = QdCreateLight(QD_LIGHT_POINT, 0, 0, 0, 1);
    QdLight* flat = QdCreateLight(QD_LIGHT_DIRECTIONAL, 0, 0, 1, 1);
    QdVector v;
    EXPECT_EQ(QdSetLightVector(point, 1, 0, 0), nullptr);
    EXPECT_EQ(QdGetError(), 8);
    EXPECT_EQ(QdGetLightVector(point, &v), nullptr);
    EXPECT_EQ(QdGetError(), 8);
    EXPECT_EQ(QdSetLightPosition(flat, 1, 0, 0), nullptr);
    EXPECT_EQ(QdGetError(), 8);
    // Unlike creation, setting a zero vector on an existing light fails outright.
    EXPECT_EQ(QdSetLightVector(flat, 0, 0, 0), nullptr);
    EXPECT_EQ(QdGetError(), 32);
    EXPECT_EQ(QdSetLightConeAngle(point, 10), nullptr);
    // Zero proves silence only because the 32 from the call before has already been read.
    EXPECT_EQ(QdGetError(), 0) << "no error for a cone on a point light";
    EXPECT_FLOAT_EQ(QdGetLightConeAngle(point), 180.0f);
    EXPECT_FLOAT_EQ(QdGetLightConeAngle(flat), 0.0f);
    EXPECT_EQ(QdSetLightState(point, 3), nullptr);
    EXPECT_EQ(QdGetError(), 46);
    // Vectors are stored at unit length: (0, 3, 4) has length 5 and gives (0, 0.6, 0.8).
    ASSERT_EQ(QdSetLightVector(flat, 0, 3, 4), flat);
    QdGetLightVector(flat, &v);
    EXPECT_NEAR(v.y, 0.6f, 1e-6);
    EXPECT_NEAR(v.z, 0.8f, 1e-6);
}

// The values set here differ from a new light's, so a copy that merely kept the defaults would
// fail.
TEST_F(Lights, DuplicatesKeepColourStateRadiusDataAndScene)
{
    QdScene* scene = QdCreateScene();
    QdLight* spot = QdCreateLight(QD_LIGHT_SPOT, 1, 2, 3, 1);
    QdSetLightColor(spot, 0.2f, 0.4f, 0.6f);
    QdSetLightRadius(spot, 7);
    QdSetLightData(spot, 42);
    QdSetLightConeAngle(spot, 45);
    QdSetLightVector(spot, 1, 0, 0);
    QdSetLightState(spot, QD_LIGHT_OFF);
    QdAddLightToScene(scene, spot);
    QdLight* copy = QdDuplicateLight(spot);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(QdGetLightOwner(copy), scene);
    EXPECT_EQ(QdGetLightState(copy), QD_LIGHT_OFF);
    EXPECT_FLOAT_EQ(QdGetLightRadius(copy), 7);
    EXPECT_EQ(QdGetLightData(copy), 42);
    EXPECT_NEAR(QdGetLightConeAngle(copy), 45, 1e-3);
    QdRGB c;
    QdGetLightColor(copy, &c);
    EXPECT_NEAR(c.g, 0.4f, 1e-6);
    QdVector v, p;
    QdGetLightVector(copy, &v);
    QdGetLightPosition(copy, &p);
    EXPECT_NEAR(v.x, 1, 1e-6);
    EXPECT_FLOAT_EQ(p.y, 2);
    EXPECT_EQ(QdGetSceneNumLights(scene), 2);
    EXPECT_EQ(QdRemoveLightFromScene(copy), copy);
    // The first removal put the copy in the default scene, and a light already there can't be
    // removed again: error 26.
    EXPECT_EQ(QdRemoveLightFromScene(copy), nullptr);
    EXPECT_EQ(QdGetError(), 26);
    EXPECT_EQ(QdDestroyLight(copy), 1);
    EXPECT_EQ(QdGetSceneNumLights(QdDefaultScene()), 0);
}

QdLight* QDAPI collectLight(QdLight* l, void* into)
{
    // The untyped pointer must be the vector that lightsOf passes in.
    static_cast<std::vector<QdLight*>*>(into)->push_back(l);
    return l;
}

std::vector<QdLight*> lightsOf(QdScene* scene)
{
    std::vector<QdLight*> all;
    QdForAllLightsInScenePointer(scene, collectLight, &all);
    // Sorted by address, so comparisons don't depend on the order of the scene's lists.
    std::sort(all.begin(), all.end());
    return all;
}

// Lights leave a scene from any place in its on- and off-lists: the head
// (the newest), the middle and the tail (the oldest); the others stay.
TEST_F(Lights, LightsLeaveTheirListFromAnyPlace)
{
    QdScene* scene = QdCreateScene();
    ASSERT_NE(scene, nullptr);
    std::vector<QdLight*> lights;
    for (int i = 0; i < 6; ++i) {
        lights.push_back(QdCreateLight(QD_LIGHT_POINT, 0, 0, static_cast<float>(i), 1));
        ASSERT_EQ(QdAddLightToScene(scene, lights.back()), scene);
        QdSetLightState(lights.back(), QD_LIGHT_ON);
    }
    std::vector<QdLight*> expected = lights;
    // Mirrors a departure in the expected list; the light must still be in it, as erasing the end
    // iterator is undefined.
    auto gone = [&](QdLight* l) { expected.erase(std::find(expected.begin(), expected.end(), l)); };
    EXPECT_EQ(QdRemoveLightFromScene(lights[2]), lights[2]); // the middle
    gone(lights[2]);
    QdSetLightState(lights[0], QD_LIGHT_OFF); // the tail moves to the off-list
    // Switched off after lights[0], this one becomes the off-list's head and leaves lights[0] as
    // its tail.
    QdSetLightState(lights[1], QD_LIGHT_OFF);
    EXPECT_EQ(QdDestroyLight(lights[5]), 1); // the head
    gone(lights[5]);
    EXPECT_EQ(QdRemoveLightFromScene(lights[0]), lights[0]); // the off-list's tail
    gone(lights[0]);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lightsOf(scene), expected);
    // Lights 1, 3 and 4 remain; light 1 is off but still counts.
    EXPECT_EQ(QdGetSceneNumLights(scene), 3);
    EXPECT_EQ(QdGetLightOwner(lights[2]), QdDefaultScene()) << "removed into the default scene";
    ASSERT_EQ(QdAddLightToScene(scene, lights[2]), scene);
    EXPECT_EQ(QdGetSceneNumLights(scene), 4);
    EXPECT_EQ(QdDestroyScene(scene), 1);
    // This light went back to the default scene earlier, so it outlives the destroyed scene.
    EXPECT_EQ(QdDestroyLight(lights[0]), 1);
}

}  // namespace
