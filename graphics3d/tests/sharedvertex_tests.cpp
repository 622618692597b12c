// One vertex shared by tens of thousands of polygons, made through the shape
// builder and through the API: its list counts in 16 bits, and past that a
// polygon is refused with a limit error while memory is plentiful.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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
    // A vertex without polygons has no normal from them.
    static void expectNoNormal(QdClump* c, int index)
    {
        QdVector n{1, 1, 1};
        ASSERT_NE(QdGetClumpVertexNormal(c, index, &n), nullptr);
        EXPECT_EQ(n.x, 0);
        EXPECT_EQ(n.y, 0);
        EXPECT_EQ(n.z, 0);
    }
};

constexpr int kShared = 60000;
constexpr int kMostPolygons = 65535;

enum class Way { builder, api };
const char* nameOf(Way way) { return way == Way::builder ? "builder" : "api"; }

// `polygons` triangles round vertex 1, with `spare` more ring vertices
// unused: through the builder (whose end links them all in one pass) or
// one polygon at a time through the API.
QdClump* fanOf(Way way, int polygons, int spare)
{
    const int ring = polygons + 1 + spare;
    if (way == Way::api) {
        QdClump* c = QdCreateClump(ring + 1, polygons);
        if (!c)
            return nullptr;
        QdAddVertexToClump(c, 0, 0, 0);
        for (int i = 0; i < ring; ++i)
            QdAddVertexToClump(c, static_cast<float>(i), 1, 0);
        for (int k = 1; k <= polygons; ++k) {
            int triangle[3] = {1, k + 1, k + 2};
            if (!QdAddPolygonToClump(c, 3, triangle)) {
                QdDestroyClump(c);
                return nullptr;
            }
        }
        return c;
    }
    if (!QdClumpBegin())
        return nullptr;
    QdVertex(0, 0, 0);
    for (int i = 0; i < ring; ++i)
        QdVertex(static_cast<float>(i), 1, 0);
    for (int k = 1; k <= polygons; ++k)
        QdTriangle(1, k + 1, k + 2);
    return QdClumpEnd(nullptr);
}

TEST_F(SharedVertex, SixtyThousandPolygonsMadeEitherWayAndOneMoreThroughTheApi)
{
    for (Way way : {Way::builder, Way::api}) {
        SCOPED_TRACE(nameOf(way));
        QdClump* c = fanOf(way, kShared, 1);
        ASSERT_NE(c, nullptr) << "error " << lastError();
        EXPECT_EQ(QdGetClumpNumPolygons(c), kShared);
        expectNormalOfThePlane(c);
        int more[3] = {1, kShared + 2, kShared + 3};
        EXPECT_NE(QdAddPolygonToClump(c, 3, more), nullptr) << "error " << lastError();
        EXPECT_EQ(QdGetClumpNumPolygons(c), kShared + 1);
        expectNormalOfThePlane(c);
        EXPECT_EQ(QdGetError(), 0);
        QdDestroyClump(c);
    }
}

// Destroyed one by one, first made first: the shared vertex keeps the
// plane's normal while it has polygons and has none after the last.
TEST_F(SharedVertex, SixtyThousandPolygonsDestroyedOneByOneThroughTheApi)
{
    QdClump* c = fanOf(Way::api, kShared, 0);
    ASSERT_NE(c, nullptr) << "error " << lastError();
    std::vector<QdPolygonRecord*> polygons;
    QdForAllPolygonsInClumpPointer(
        c,
        [](QdPolygonRecord* p, void* list) -> QdPolygonRecord* {
            static_cast<std::vector<QdPolygonRecord*>*>(list)->push_back(p);
            return p;
        },
        &polygons);
    ASSERT_EQ(polygons.size(), static_cast<std::size_t>(kShared));
    for (std::size_t k = 0; k < polygons.size(); ++k) {
        ASSERT_EQ(QdDestroyPolygon(polygons[k]), 1) << k;
        if (k % 20000 == 0)
            expectNormalOfThePlane(c);
    }
    EXPECT_EQ(QdGetClumpNumPolygons(c), 0);
    expectNoNormal(c, 1);
    EXPECT_EQ(QdGetError(), 0);
}

// The polygon past the count is refused whole: the clump keeps the others
// and no vertex keeps a link to the refused one.
TEST_F(SharedVertex, OnePolygonMoreThanTheCountHoldsGetsTheLimitError)
{
    for (Way way : {Way::builder, Way::api}) {
        SCOPED_TRACE(nameOf(way));
        QdClump* c = fanOf(way, kMostPolygons, 1);
        ASSERT_NE(c, nullptr) << "error " << lastError();
        ASSERT_EQ(QdGetClumpNumPolygons(c), kMostPolygons);
        int past[3] = {1, kMostPolygons + 2, kMostPolygons + 3};
        EXPECT_EQ(QdAddPolygonToClump(c, 3, past), nullptr);
        EXPECT_EQ(lastError(), QD_ERR_VERTEX_POLYGON_LIMIT);
        EXPECT_EQ(QdGetClumpNumPolygons(c), kMostPolygons);
        // The last vertex has no polygon but the refused one.
        expectNoNormal(c, kMostPolygons + 3);
        expectNormalOfThePlane(c);
        EXPECT_EQ(QdGetError(), 0);
        QdDestroyClump(c);
    }
}

// The builder links its polygons at the end: one past the count fails the
// whole clump instead of coming back without that polygon.
TEST_F(SharedVertex, TheBuilderFailsAFanPastTheCount)
{
    EXPECT_EQ(fanOf(Way::builder, kMostPolygons + 1, 0), nullptr);
    EXPECT_EQ(lastError(), QD_ERR_VERTEX_POLYGON_LIMIT);
}

}  // namespace
