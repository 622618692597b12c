// One vertex shared by tens of thousands of polygons, through the API and
// the shape builder: its list counts in 16 bits, and past that a polygon is
// refused with a limit error while memory is plentiful.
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
    // Vertex 1 at the origin and a row of `ring` vertices at y = 1, z = 0:
    // triangle k is (1, k + 1, k + 2), all of them in the plane z = 0.
    static void addFanVertices(int ring, int (*add)(void*, float, float, float), void* to)
    {
        add(to, 0, 0, 0);
        for (int i = 0; i < ring; ++i)
            add(to, static_cast<float>(i), 1, 0);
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

TEST_F(SharedVertex, SixtyThousandPolygonsThroughTheApi)
{
    QdClump* c = QdCreateClump(kShared + 2, kShared);
    addFanVertices(kShared + 1, [](void* to, float x, float y, float z) {
        return QdAddVertexToClump(static_cast<QdClump*>(to), x, y, z);
    }, c);
    int added = 0;
    for (int k = 1; k <= kShared; ++k) {
        int idx[3] = {1, k + 1, k + 2};
        if (!QdAddPolygonToClump(c, 3, idx))
            break;
        ++added;
    }
    EXPECT_EQ(added, kShared) << "error " << lastError();
    EXPECT_EQ(QdGetClumpNumPolygons(c), kShared);
    expectNormalOfThePlane(c);
    EXPECT_EQ(QdGetError(), 0);
}

TEST_F(SharedVertex, SixtyThousandPolygonsThroughTheBuilder)
{
    ASSERT_EQ(QdClumpBegin(), 1);
    addFanVertices(kShared + 1, [](void*, float x, float y, float z) { return QdVertex(x, y, z); }, nullptr);
    for (int k = 1; k <= kShared; ++k)
        QdTriangle(1, k + 1, k + 2);
    QdClump* c = QdClumpEnd(nullptr);
    ASSERT_NE(c, nullptr) << "error " << lastError();
    EXPECT_EQ(QdGetClumpNumPolygons(c), kShared);
    expectNormalOfThePlane(c);
}

// The polygon past the count is refused whole: the clump keeps the others
// and no vertex keeps a link to the refused one.
TEST_F(SharedVertex, OnePolygonMoreThanTheCountHoldsGetsTheLimitError)
{
    QdClump* c = QdCreateClump(kMostPolygons + 3, kMostPolygons + 1);
    addFanVertices(kMostPolygons + 2, [](void* to, float x, float y, float z) {
        return QdAddVertexToClump(static_cast<QdClump*>(to), x, y, z);
    }, c);
    for (int k = 1; k <= kMostPolygons; ++k) {
        int idx[3] = {1, k + 1, k + 2};
        ASSERT_NE(QdAddPolygonToClump(c, 3, idx), nullptr) << k << ": error " << lastError();
    }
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

}  // namespace
