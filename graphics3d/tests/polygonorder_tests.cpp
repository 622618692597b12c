// The order of a hidden-surface clump natively: pairs one plane settles,
// pairs that need the z-buffer, the runs the order is drawn in; and the
// user-draw alignments that cannot be met.
#include <gtest/gtest.h>

#include <vector>

#include "geometry/polygonorder.h"
#include "qddevice.h"
#include "qdlib.h"

namespace {

class PolygonOrder : public testing::Test {
protected:
    void SetUp() override
    {
        QdGetError();
        ASSERT_EQ(QdInitialize(nullptr), 1);
        clump = QdCreateClump(16, 4);
        ASSERT_NE(clump, nullptr);
    }
    void TearDown() override
    {
        QdRelease();
        QdGetError();
    }
    QdPolygonRecord* quad(const QdVector (&corners)[4])
    {
        int indices[4];
        for (int i = 0; i < 4; ++i)
            indices[i] = QdAddVertexToClump(clump, corners[i].x, corners[i].y, corners[i].z);
        return QdAddPolygonToClump(clump, 4, indices);
    }
    QdClump* clump = nullptr;
};

// The floor faces +z at z = 0; each wall stands across the floor's plane.
const QdVector kFloor[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
const QdVector kWallFacingAway[4] = {{2, -1, -1}, {2, 1, -1}, {2, 1, 1}, {2, -1, 1}}; // +x: the floor behind it
const QdVector kWallFacingFloor[4] = {{2, -1, 1}, {2, 1, 1}, {2, 1, -1}, {2, -1, -1}}; // -x: the floor in front
const QdVector kCrossing[4] = {{0, -1, -1}, {0, 1, -1}, {0, 1, 1}, {0, -1, 1}};           // through the floor
const QdVector kBelow[4] = {{-1, -1, -2}, {1, -1, -2}, {1, 1, -2}, {-1, 1, -2}};
const QdVector kBeside[4] = {{3, -1, 0}, {5, -1, 0}, {5, 1, 0}, {3, 1, 0}};

TEST_F(PolygonOrder, OnePolygonWhollyOnOneSideOfTheOthersPlaneSettlesTheirOrder)
{
    QdPolygonRecord* floor = quad(kFloor);
    struct Case {
        const char* what;
        const QdVector (&corners)[4];
        int floorFirst, otherFirst; // classify(floor, other), classify(other, floor)
    };
    const Case cases[] = {
        {"a wall straddling the floor, the floor behind it", kWallFacingAway, 1, -1},
        {"a wall straddling the floor, the floor in front of it", kWallFacingFloor, -1, 1},
        {"each through the other", kCrossing, 2, 2},
        {"one below the other", kBelow, -1, 1},
        {"side by side in one plane", kBeside, 3, 3},
    };
    for (const Case& k : cases) {
        QdPolygonRecord* other = quad(k.corners);
        ASSERT_NE(other, nullptr) << k.what;
        EXPECT_EQ(_qdClassifyPolygonPair(floor, other), k.floorFirst) << k.what;
        EXPECT_EQ(_qdClassifyPolygonPair(other, floor), k.otherFirst) << k.what;
    }
    EXPECT_EQ(_qdClassifyPolygonPair(floor, floor), 0);
}

// Built in either listing order, a straddling wall with the floor wholly
// behind it is drawn after the floor in one run without the z-buffer.
TEST_F(PolygonOrder, AnOrderedPairIsOneRunWithoutZWhicheverIsListedFirst)
{
    for (bool floorFirst : {true, false}) {
        QdDestroyClump(clump);
        clump = QdCreateClump(8, 2);
        QdPolygonRecord* floor = floorFirst ? quad(kFloor) : nullptr;
        QdPolygonRecord* wall = quad(kWallFacingAway);
        if (!floorFirst)
            floor = quad(kFloor);
        ASSERT_EQ(QdSetClumpHints(clump, QD_HINT_HS), clump);
        const QdPolygonOrder* order = _qdClumpPolygonOrder(clump);
        ASSERT_NE(order, nullptr) << floorFirst;
        ASSERT_EQ(order->polygonCount, 2);
        EXPECT_EQ(order->polygons[0], floor) << floorFirst;
        EXPECT_EQ(order->polygons[1], wall) << floorFirst;
        EXPECT_EQ(order->groupCount, 1) << floorFirst;
        EXPECT_EQ(order->groups[0], 2) << floorFirst;
        EXPECT_EQ(order->firstNeedsZ, 0) << floorFirst;
    }
    // Each through the other: one run, drawn with the z-buffer.
    QdDestroyClump(clump);
    clump = QdCreateClump(8, 2);
    quad(kFloor);
    quad(kCrossing);
    ASSERT_EQ(QdSetClumpHints(clump, QD_HINT_HS), clump);
    const QdPolygonOrder* order = _qdClumpPolygonOrder(clump);
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->groupCount, 1);
    EXPECT_EQ(order->firstNeedsZ, 1);
}

// An ordered polygon below a pair that interpenetrates: a run of one
// without the z-buffer, then a run of the pair with it.
TEST_F(PolygonOrder, RunsEndWhereTheZBufferIsTurnedOnOrOff)
{
    QdPolygonRecord* below = quad(kBelow);
    QdPolygonRecord* floor = quad(kFloor);
    QdPolygonRecord* crossing = quad(kCrossing);
    ASSERT_EQ(QdSetClumpHints(clump, QD_HINT_HS), clump);
    const QdPolygonOrder* order = _qdClumpPolygonOrder(clump);
    ASSERT_NE(order, nullptr);
    ASSERT_EQ(order->polygonCount, 3);
    EXPECT_EQ(order->polygons[0], below);
    EXPECT_EQ(order->firstNeedsZ, 0);
    ASSERT_EQ(order->groupCount, 2);
    EXPECT_EQ(order->groups[0], 1);
    EXPECT_EQ(order->groups[1], 2);
    const std::vector<QdPolygonRecord*> pair(order->polygons + 1, order->polygons + 3);
    EXPECT_TRUE((pair == std::vector<QdPolygonRecord*>{floor, crossing}) ||
                (pair == std::vector<QdPolygonRecord*>{crossing, floor}));
}

QdUserDraw* QDAPI ignoreUserDraw(QdUserDraw* u, QdRaster*, const QdRect*, intptr_t) { return u; }

TEST(UserDrawAlignment, OppositeSidesAtOnceAreRefused)
{
    ASSERT_EQ(QdInitialize(nullptr), 1);
    const struct {
        int alignment;
        bool accepted;
    } cases[] = {{QD_ALIGN_TOP | QD_ALIGN_BOTTOM, false},
                 {QD_ALIGN_LEFT | QD_ALIGN_RIGHT, false},
                 {QD_ALIGN_TOP | QD_ALIGN_BOTTOM | QD_ALIGN_LEFT, false},
                 {QD_ALIGN_TOP | QD_ALIGN_LEFT, true},
                 {QD_ALIGN_BOTTOM | QD_ALIGN_RIGHT, true},
                 {0, true}};
    QdUserDraw* kept = QdCreateUserDraw(QD_USERDRAW_ORIGIN, 0, 0, 0, 1, 1, ignoreUserDraw);
    ASSERT_NE(kept, nullptr);
    for (const auto& k : cases) {
        QdGetError();
        QdUserDraw* u = QdCreateUserDraw(QD_USERDRAW_VIEWPORT, k.alignment, 0, 0, 1, 1, ignoreUserDraw);
        EXPECT_EQ(u != nullptr, k.accepted) << k.alignment;
        EXPECT_EQ(QdGetError(), k.accepted ? 0 : QD_ERR_BAD_USER_DRAW_ALIGNMENT) << k.alignment;
        if (u)
            QdDestroyUserDraw(u);
        EXPECT_EQ(QdSetUserDrawAlignment(kept, k.alignment) != nullptr, k.accepted) << k.alignment;
        EXPECT_EQ(QdGetError(), k.accepted ? 0 : QD_ERR_BAD_USER_DRAW_ALIGNMENT) << k.alignment;
    }
    QdSetUserDrawAlignment(kept, QD_ALIGN_LEFT);
    EXPECT_EQ(QdSetUserDrawAlignment(kept, QD_ALIGN_TOP | QD_ALIGN_BOTTOM), nullptr);
    EXPECT_EQ(QdGetUserDrawAlignment(kept), QD_ALIGN_LEFT) << "a refused alignment changes nothing";
    QdDestroyUserDraw(kept);
    QdRelease();
    QdGetError();
}

}  // namespace
