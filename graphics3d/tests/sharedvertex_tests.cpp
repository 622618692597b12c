// One vertex shared by tens of thousands of polygons, through the shape
// builder and the API: its list counts in 16 bits, and past that a polygon
// is refused with a limit error while memory is plentiful.
#include <gtest/gtest.h>

#include <cmath>

#include "lasterror.h"
#include "qdlib.h"

namespace {

class SharedVertex : public testing::Test {
protected:
    void SetUp() override
    {
        QdGetError();
        ASSERT_EQ(QdInitialize(nullptr), 1);
    }
    void TearDown() override
    {
        QdRelease();
        QdGetError();
    }
    static void expectNormalOfThePlane(QdClump* c)
    {
        QdVector n{};
        ASSERT_NE(QdGetClumpVertexNormal(c, 1, &n), nullptr);
        EXPECT_FLOAT_EQ(n.x, 0);
        EXPECT_FLOAT_EQ(n.y, 0);
        EXPECT_NEAR(std::fabs(n.z), 1, 1e-4);
    }
};

constexpr int kShared = 60000;
constexpr int kMostPolygons = 65535;

// `polygons` triangles round vertex 1, made through the builder (whose end
// links them all in one pass), with `spare` more ring vertices unused.
QdClump* builtFan(int polygons, int spare)
{
    if (!QdClumpBegin())
        return nullptr;
    QdVertex(0, 0, 0);
    for (int i = 0; i < polygons + 1 + spare; ++i)
        QdVertex(static_cast<float>(i), 1, 0);
    for (int k = 1; k <= polygons; ++k)
        QdTriangle(1, k + 1, k + 2);
    return QdClumpEnd(nullptr);
}

TEST_F(SharedVertex, SixtyThousandPolygonsThroughTheBuilderAndOneMoreThroughTheApi)
{
    QdClump* c = builtFan(kShared, 1);
    ASSERT_NE(c, nullptr) << "error " << lastError();
    EXPECT_EQ(QdGetClumpNumPolygons(c), kShared);
    expectNormalOfThePlane(c);
    int more[3] = {1, kShared + 2, kShared + 3};
    EXPECT_NE(QdAddPolygonToClump(c, 3, more), nullptr) << "error " << lastError();
    EXPECT_EQ(QdGetClumpNumPolygons(c), kShared + 1);
    expectNormalOfThePlane(c);
    EXPECT_EQ(QdGetError(), 0);
}

// The polygon past the count is refused whole: the clump keeps the others
// and no vertex keeps a link to the refused one.
TEST_F(SharedVertex, OnePolygonMoreThanTheCountHoldsGetsTheLimitError)
{
    QdClump* c = builtFan(kMostPolygons, 1);
    ASSERT_NE(c, nullptr) << "error " << lastError();
    ASSERT_EQ(QdGetClumpNumPolygons(c), kMostPolygons);
    int past[3] = {1, kMostPolygons + 2, kMostPolygons + 3};
    EXPECT_EQ(QdAddPolygonToClump(c, 3, past), nullptr);
    EXPECT_EQ(lastError(), QD_ERR_VERTEX_POLYGON_LIMIT);
    EXPECT_EQ(QdGetClumpNumPolygons(c), kMostPolygons);
    // The last vertex has no polygon but the refused one: no normal from it.
    QdVector n{1, 1, 1};
    ASSERT_NE(QdGetClumpVertexNormal(c, kMostPolygons + 3, &n), nullptr);
    EXPECT_EQ(n.x, 0);
    EXPECT_EQ(n.y, 0);
    EXPECT_EQ(n.z, 0);
    expectNormalOfThePlane(c);
    EXPECT_EQ(QdGetError(), 0);
}

// The builder links its polygons at the end: one past the count fails the
// whole clump instead of coming back without that polygon.
TEST_F(SharedVertex, TheBuilderFailsAFanPastTheCount)
{
    EXPECT_EQ(builtFan(kMostPolygons + 1, 0), nullptr);
    EXPECT_EQ(lastError(), QD_ERR_VERTEX_POLYGON_LIMIT);
}

}  // namespace
