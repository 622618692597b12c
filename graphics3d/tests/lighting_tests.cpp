// The lighting engine on one vertex: when a clump is relit, the light
// factors of each light type, the specular table and how sums are stored.
#include <gtest/gtest.h>

#include <cmath>

#include "base/globals.h"
#include "cameralooking.h"
#include "geometry/clump.h"
#include "geometry/vertextable.h"
#include "pipeline/axisalignment.h"
#include "pipeline/light.h"
#include "pipeline/lighting.h"
#include "pipeline/scene.h"
#include "qddevice.h"
#include "qdlib.h"

namespace {

class Lighting : public testing::Test {
protected:
    void SetUp() override
    {
        QdGetError();
        ASSERT_EQ(QdInitialize(nullptr), 1);
        clump = QdCreateClump(1, 0);
        ASSERT_NE(clump, nullptr);
        QdAddVertexToClump(clump, 0, 0, 0);
        vertex = &clump->vertexTable->records[kQdBoxCorners];
        vertex->normal = {0, 0, 1};
        for (int c = 0; c < 3; ++c) {
            vertex->averageAmbient[c] = 0.25f;
            vertex->averageDiffuse[c] = 0.5f;
            vertex->averageSpecular[c] = 0.0f;
        }
        clump->lightSampling = 2; // per vertex
        _qdGlobals.device.depth = 32;
    }
    void TearDown() override
    {
        QdRelease();
        QdGetError();
    }
    // Lights again with the force flag, so every call computes.
    float red()
    {
        clump->forceRelight = 1;
        _qdLightClump(clump);
        return static_cast<float>(vertex->litColour[0]) / 65536.0f;
    }
    QdClump* clump = nullptr;
    QdVertexRecord* vertex = nullptr;
};

TEST_F(Lighting, WithoutLightsOrFacingAwayAVertexGetsAmbientTimesThirtyOne)
{
    EXPECT_FLOAT_EQ(red(), 0.25f * 31);
    QdCreateLight(QD_LIGHT_DIRECTIONAL, 0, 0, 1, 1); // shines along +z: from behind the vertex
    EXPECT_FLOAT_EQ(red(), 0.25f * 31);
}

TEST_F(Lighting, PointLightFallsOffBeyondItsRadiusAndStopsAtThirtyTwoRadii)
{
    QdLight* l = QdCreateLight(QD_LIGHT_POINT, 0, 0, 0, 1);
    const float ambient = 0.25f * 31, diffuse = 0.5f * 31;
    struct Case {
        float x, z, factor;
    };
    // At 60 degrees from the normal: cos = 0.5, then a quarter of it at distance 4.
    const float s = std::sqrt(3.0f) / 2;
    const Case cases[] = {{0.5f * s, 0.25f, 0.5f}, {4 * s, 2, 0.5f / 4}, {0, 32, 0}, {0, 31.9f, 1 / 31.9f}};
    for (const Case& k : cases) {
        QdSetLightPosition(l, k.x, 0, k.z);
        EXPECT_NEAR(red(), ambient + diffuse * k.factor, 0.02f) << k.x << ", " << k.z;
    }
}

TEST_F(Lighting, ADirectionalLightAlongTheNormalGivesFullFactorAndTheLastSpecularEntry)
{
    for (int c = 0; c < 3; ++c)
        vertex->averageSpecular[c] = 0.125f;
    QdCreateLight(QD_LIGHT_DIRECTIONAL, 0, 0, -1, 1);
    const float expected = 0.25f * 31 + (0.5f + _qdSpecularTable()[256] * 0.125f) * 31;
    EXPECT_NEAR(red(), expected, 1e-3);
    EXPECT_FLOAT_EQ(_qdSpecularTable()[256], _qdSpecularTable()[255]);
    EXPECT_FLOAT_EQ(_qdSpecularTable()[128], std::pow(0.5f, 16.0f));

    // A normal longer than one: the table index is held at its end.
    vertex->normal = {0, 0, 4};
    red();
    EXPECT_EQ(vertex->litColour[0], 0x1F0000) << "sums of 31 or more are stored as 31.0";
}

TEST_F(Lighting, ASpotLightsOnlyInsideTheSquareRootOfItsConeCosine)
{
    QdLight* l = QdCreateLight(QD_LIGHT_SPOT, 0, 0, 1, 1);
    QdSetLightVector(l, 0, 0, -1);
    QdSetLightRadius(l, 10);
    const float ambient = 0.25f * 31;
    // 30 degrees lights directions within acos(sqrt(cos 30)), about 21.5.
    for (float degrees : {0.0f, 20.0f, 23.0f}) {
        const float t = std::tan(degrees * 3.14159265f / 180);
        QdSetLightPosition(l, t, 0, 1);
        const bool lit = red() > ambient + 0.01f;
        EXPECT_EQ(lit, degrees < 21.5f) << degrees;
    }
}

TEST_F(Lighting, ThePeriodDecidesWhichRendersRelightAndForceBeatsAnUnchangedStamp)
{
    QdLight* l = QdCreateLight(QD_LIGHT_DIRECTIONAL, 0, 0, -1, 1);
    red();
    struct Case {
        unsigned period;
        int relitOfSix;
    };
    for (const Case k : {Case{0, 6}, Case{1, 3}, Case{255, 0}}) {
        clump->lightPeriod = static_cast<std::uint16_t>(k.period);
        clump->lightCounter = 0;
        int relit = 0;
        for (int i = 0; i < 6; ++i) {
            vertex->litColour[0] = -1;
            QdSetLightBrightness(l, i % 2 ? 1.0f : 0.5f); // the stamp moves every time
            _qdLightClump(clump);
            relit += vertex->litColour[0] != -1;
        }
        EXPECT_EQ(relit, k.relitOfSix) << "period " << k.period;
    }
    // Equal stamps skip the work unless the clump is forced.
    clump->lightPeriod = 0;
    _qdLightClump(clump);
    vertex->litColour[0] = -1;
    _qdLightClump(clump);
    EXPECT_EQ(vertex->litColour[0], -1);
    clump->forceRelight = 1;
    _qdLightClump(clump);
    EXPECT_NE(vertex->litColour[0], -1);
}

int QDAPI onlyTypeThree(int32_t type) { return type == 3 ? 1 : 0; }

TEST_F(Lighting, DepthCueTypesAreForwardedAndARefusalIsAFailure)
{
    QdDevice& d = _qdGlobals.device;
    const auto saved = d.setDepthCueType;
    d.setDepthCueType = nullptr;
    EXPECT_EQ(QdSetDepthCueType(1), 1);
    EXPECT_EQ(QdSetDepthCueType(2), 0);
    EXPECT_EQ(QdGetDepthCueType(), 1);
    d.setDepthCueType = onlyTypeThree;
    EXPECT_EQ(QdSetDepthCueType(2), 0);
    EXPECT_EQ(QdGetDepthCueType(), 1);
    EXPECT_EQ(QdSetDepthCueType(3), 1);
    EXPECT_EQ(QdGetDepthCueType(), 3);
    d.setDepthCueType = saved;
}

// What the device's distance operation was given, and the distance the
// library held when it was called.
struct CueDistanceCall {
    float given = -1, stored = -1;
} cueDistanceCall;

int QDAPI recordCueDistance(float distance)
{
    cueDistanceCall = {distance, QdGetDepthCueDistance()};
    return 7;
}

TEST_F(Lighting, TheCueDistanceIsStoredThenForwardedAndFadesTowardsTheFarPlane)
{
    QdDevice& d = _qdGlobals.device;
    const auto saved = d.setDepthCueDistance;
    d.setDepthCueDistance = recordCueDistance;
    EXPECT_EQ(QdSetDepthCueDistance(10), 7) << "the device's result";
    EXPECT_FLOAT_EQ(cueDistanceCall.given, 10);
    EXPECT_FLOAT_EQ(cueDistanceCall.stored, 10) << "stored before the device hears of it";
    d.setDepthCueDistance = nullptr;
    EXPECT_EQ(QdSetDepthCueDistance(10), 1) << "no operation: success";
    EXPECT_FLOAT_EQ(QdGetDepthCueDistance(), 10);
    d.setDepthCueDistance = saved;

    // Half way from the cue distance to the far plane, half of the sum.
    QdCamera camera{};
    camera.farClip = 100;
    _qdGlobals.currentCamera = &camera;
    _qdGlobals.lightingWord = QD_LIGHTING_DEPTH_CUE;
    const float ambient = 0.25f * 31;
    const struct {
        float z, factor;
    } cases[] = {{5, 1}, {55, 0.5f}, {100, 0}, {150, 0}};
    for (const auto& k : cases) {
        vertex->cameraPosition.z = k.z;
        EXPECT_NEAR(red(), ambient * k.factor, 1e-4f) << k.z;
    }
    _qdGlobals.lightingWord = 1;
    _qdGlobals.currentCamera = nullptr;
}

TEST_F(Lighting, AColouredLightLightsEachChannelByItsOwnColourAndSurface)
{
    const float ambient[3] = {0.1f, 0.2f, 0.3f}, diffuse[3] = {0.5f, 0.4f, 0.3f}, colour[3] = {1, 0.5f, 0.25f};
    for (int c = 0; c < 3; ++c) {
        vertex->averageAmbient[c] = ambient[c];
        vertex->averageDiffuse[c] = diffuse[c];
    }
    QdLight* l = QdCreateLight(QD_LIGHT_DIRECTIONAL, 0, 0, -1, 1); // along the normal: factor 1
    QdSetLightColor(l, colour[0], colour[1], colour[2]);
    red();
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(vertex->litColour[c] / 65536.0, (ambient[c] + diffuse[c] * colour[c]) * 31, 1e-3) << c;

    // A palettised device: red alone.
    _qdGlobals.device.depth = 8;
    vertex->litColour[1] = vertex->litColour[2] = -1;
    QdSetLightColor(l, 0.5f, 0.5f, 0.5f);
    EXPECT_NEAR(red(), (ambient[0] + diffuse[0] * 0.5f) * 31, 1e-3);
    EXPECT_EQ(vertex->litColour[1], -1);
    EXPECT_EQ(vertex->litColour[2], -1);
}

TEST_F(Lighting, ASpotPointingAwayFromTheVertexLeavesItAmbient)
{
    QdLight* l = QdCreateLight(QD_LIGHT_SPOT, 0, 0, 1, 1);
    QdSetLightRadius(l, 10);
    const float ambient = 0.25f * 31;
    QdSetLightVector(l, 0, 0, -1);
    EXPECT_GT(red(), ambient + 1) << "pointing at the vertex";
    QdSetLightVector(l, 0, 0, 1);
    EXPECT_FLOAT_EQ(red(), ambient) << "pointing away";
    QdSetLightVector(l, 0.2f, 0, 1);
    EXPECT_FLOAT_EQ(red(), ambient) << "pointing away, off the axis";
}

// Lighting happens in the clump's space: the radius scales with the clump,
// and the light falls off the same way in the world whatever the scale.
TEST_F(Lighting, FallOffBeyondTheRadiusFollowsTheClumpsScale)
{
    QdMatrix* scale = QdCreateMatrix();
    QdScaleMatrix(scale, 2, 2, 2, QD_COMBINE_REPLACE);
    QdTransformClump(clump, scale, QD_COMBINE_REPLACE);
    QdDestroyMatrix(scale);
    _qdBringLTMsUpToDate(clump);
    ASSERT_FLOAT_EQ(clump->ltm.m[0][0], 2);
    QdLight* l = QdCreateLight(QD_LIGHT_POINT, 0, 0, 0, 1);
    QdSetLightRadius(l, 1);
    const float ambient = 0.25f * 31, diffuse = 0.5f * 31;
    // World distances along the normal: inside the radius, 4 radii, just
    // inside and just past 32 radii.
    const struct {
        float distance, factor;
    } cases[] = {{0.75f, 0.99609375f}, {4, 0.25f}, {31.9f, 1 / 31.9f}, {32.1f, 0}};
    for (const auto& k : cases) {
        QdSetLightPosition(l, 0, 0, k.distance);
        EXPECT_NEAR(red(), ambient + diffuse * k.factor, 0.01f) << k.distance;
    }
}

TEST_F(Lighting, RadiusAndConeAngleChangesRelightWithoutForcing)
{
    clump->lightPeriod = 0;
    QdLight* point = QdCreateLight(QD_LIGHT_POINT, 0, 0, 2, 1);
    QdLight* spot = QdCreateLight(QD_LIGHT_SPOT, 0, 0, 1, 1);
    QdSetLightVector(spot, 0, 0, -1);
    red();
    auto relit = [&] {
        vertex->litColour[0] = -1;
        _qdLightClump(clump);
        return vertex->litColour[0] != -1;
    };
    EXPECT_FALSE(relit()) << "nothing changed";
    QdSetLightRadius(point, 0.5f);
    EXPECT_TRUE(relit()) << "a radius";
    EXPECT_FALSE(relit());
    QdSetLightConeAngle(spot, 10);
    EXPECT_TRUE(relit()) << "a cone angle";
    EXPECT_FALSE(relit());
}

// Turned towards a camera, the clump's normal meets the light at another
// angle: the turn alone must relight it.
TEST_F(Lighting, AnLTMTurnedByAxisAlignmentAloneRelights)
{
    clump->lightPeriod = 0;
    QdCreateLight(QD_LIGHT_DIRECTIONAL, 0, 0, -1, 1); // onto +z
    const float ambient = 0.25f * 31, diffuse = 0.5f * 31;
    EXPECT_NEAR(red(), ambient + diffuse, 0.02f);
    vertex->litColour[0] = -1;
    _qdLightClump(clump);
    ASSERT_EQ(vertex->litColour[0], -1) << "nothing changed";

    ASSERT_EQ(QdSetClumpAxisAlignment(clump, QD_AXIS_XYZ), clump);
    const struct {
        QdVector at;
        float factor;
    } cases[] = {{{-1, 0, -1}, 0.70710678f}, {{0, 0, -1}, 1}};
    for (const auto& k : cases) {
        QdVector at = k.at; // level, so up +y stays square to it
        QdNormalize(&at);
        const QdCamera camera = cameraLooking(at, {0, 1, 0});
        const QdAlignedLTM aligned(clump, &camera);
        vertex->litColour[0] = -1;
        _qdLightClump(clump);
        EXPECT_NEAR(vertex->litColour[0] / 65536.0f, ambient + diffuse * k.factor, 0.02f) << k.at.x;
    }
}

}  // namespace

namespace {

// A clump lit with depth cue keeps no stamp the scene could match: once the
// lighting is plain again, the next light (not forced) relights it without
// the fade.
TEST_F(Lighting, AClumpLitWithDepthCueIsRelitWhenTheLightingTurnsPlain)
{
    QdCamera camera{};
    camera.farClip = 100;
    _qdGlobals.currentCamera = &camera;
    vertex->cameraPosition.z = 55; // from a cue distance of 0 to the far plane: 45 % of the sum
    const float plain = 0.25f * 31;
    _qdGlobals.lightingWord = QD_LIGHTING_DEPTH_CUE;
    EXPECT_NEAR(red(), plain * 0.45f, 1e-4f);
    _qdGlobals.lightingWord = 1;
    _qdLightClump(clump);
    EXPECT_NEAR(static_cast<float>(vertex->litColour[0]) / 65536.0f, plain, 1e-4f);
    _qdGlobals.currentCamera = nullptr;
}

}  // namespace
