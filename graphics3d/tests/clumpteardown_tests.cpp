// What a clump's polygons leave behind in their materials: the user lists a
// destroyed clump is taken off at once, and the material summary kept up to
// date polygon by polygon while a clump grows.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "base/pointerarray.h"
#include "geometry/clump.h"
#include "materials/material.h"
#include "qddevice.h"
#include "qdlib.h"

namespace {

class ClumpMaterials : public testing::Test {
protected:
    void SetUp() override
    {
        QdGetError();
        ASSERT_EQ(QdInitialize(nullptr), 1);
        ASSERT_NE(QdOpenDisplayDevice("NullDevice", nullptr), nullptr);
    }
    void TearDown() override
    {
        QdRelease();
        QdGetError();
    }
    static QdClump* square()
    {
        QdClump* c = QdCreateClump(4, 4);
        QdAddVertexToClump(c, 0, 0, 0);
        QdAddVertexToClump(c, 1, 0, 0);
        QdAddVertexToClump(c, 1, 1, 0);
        QdAddVertexToClump(c, 0, 1, 0);
        return c;
    }
    static QdPolygonRecord* triangle(QdClump* c)
    {
        int indices[] = {1, 2, 3};
        return QdAddPolygonToClump(c, 3, indices);
    }
};

TEST_F(ClumpMaterials, ASecondPolygonSetterKeepsThePolygonsOwnCopy)
{
    QdMaterial* shared = QdCreateMaterial();
    QdClump* c = square();
    QdPolygonRecord* p = triangle(c);
    QdPolygonRecord* q = triangle(c);
    ASSERT_NE(QdSetPolygonMaterial(p, shared), nullptr);
    ASSERT_NE(QdSetPolygonMaterial(q, shared), nullptr);
    const std::uint32_t held = shared->refCount;
    ASSERT_NE(QdSetPolygonAmbient(p, 0.5f), nullptr);
    QdMaterial* own = QdGetPolygonMaterial(p);
    ASSERT_NE(own, shared);
    EXPECT_EQ(own->refCount, 1u);
    EXPECT_EQ(shared->refCount, held - 1) << "p let go of the shared one";
    ASSERT_NE(QdSetPolygonDiffuse(p, 0.25f), nullptr);
    EXPECT_EQ(QdGetPolygonMaterial(p), own) << "already its own: no second copy";
    EXPECT_EQ(own->refCount, 1u);
    EXPECT_FLOAT_EQ(QdGetPolygonAmbient(p), 0.5f) << "the first change is kept";
    EXPECT_FLOAT_EQ(QdGetPolygonDiffuse(p), 0.25f);
    EXPECT_EQ(shared->refCount, held - 1) << "the shared count stays where it was";
    EXPECT_EQ(QdGetPolygonMaterial(q), shared);
    EXPECT_EQ(QdGetPolygonDiffuse(q), QdGetMaterialDiffuse(shared));
    ASSERT_EQ(QdDestroyClump(c), 1);
    EXPECT_EQ(shared->refCount, 1u);
    QdDestroyMaterial(shared);
}

TEST_F(ClumpMaterials, SummaryKeptWhileGrowingMatchesOneComputedAfresh)
{
    QdClump* c = square();
    triangle(c);
    triangle(c);
    EXPECT_EQ(c->singleKind, 1);
    EXPECT_EQ(c->sharedKind, kQdDefaultRenderKind);
    // A current material of another kind that no polygon holds yet.
    QdPushCurrentMaterial();
    QdMaterial* vertexLit = _qdMakeCurrentMaterialUnique();
    ASSERT_NE(QdSetMaterialLightSampling(vertexLit, 2), nullptr);
    triangle(c);
    QdPopCurrentMaterial();
    triangle(c);
    const QdClump grown = *c;
    EXPECT_EQ(grown.singleKind, 0);
    EXPECT_EQ(grown.lightSampling, 3);
    _qdUpdateClumpMaterialSummary(c);
    EXPECT_EQ(c->singleKind, grown.singleKind);
    EXPECT_EQ(c->sharedKind, grown.sharedKind);
    EXPECT_EQ(c->lightSampling, grown.lightSampling);
    EXPECT_EQ(c->geometrySampling, grown.geometrySampling);
    QdDestroyClump(c);
}

}  // namespace

namespace {

std::vector<void*> listedOf(const QdClump* c)
{
    const QdPointerArray* listed = _qdClumpPolygons(c);
    return std::vector<void*>(listed->entries, listed->entries + listed->count);
}

// Polygons destroyed one by one from the front, the middle and the back:
// the rest keep their order, and the summary the one vertex-lit polygon
// broke is left for rendering to recompute, which finds a single kind again.
TEST_F(ClumpMaterials, PolygonsDestroyedOneByOneKeepTheOrderAndLeaveTheSummaryStale)
{
    QdClump* c = square();
    QdPushCurrentMaterial();
    ASSERT_NE(QdSetMaterialLightSampling(_qdMakeCurrentMaterialUnique(), 2), nullptr);
    QdPolygonRecord* odd = triangle(c);
    QdPopCurrentMaterial();
    std::vector<QdPolygonRecord*> order{odd};
    for (int i = 0; i < 40; ++i)
        order.push_back(triangle(c));
    ASSERT_EQ(c->singleKind, 0);
    // -1: the last one.
    for (int place : {0, 0, 20, -1, 1}) {
        const std::size_t at = place < 0 ? order.size() - 1 : static_cast<std::size_t>(place);
        QdPolygonRecord* p = order[at];
        order.erase(order.begin() + static_cast<std::ptrdiff_t>(at));
        ASSERT_EQ(QdDestroyPolygon(p), 1);
        EXPECT_EQ(listedOf(c),
                  std::vector<void*>(order.begin(), order.end()))
            << "after taking out the one at " << at;
        EXPECT_EQ(c->summaryStale, 1);
    }
    _qdUpdateClumpMaterialSummary(c);
    EXPECT_EQ(c->singleKind, 1);
    EXPECT_EQ(c->sharedKind, kQdDefaultRenderKind);
    for (int i = 0; i < 30; ++i)
        order.push_back(triangle(c));
    EXPECT_EQ(listedOf(c),
              std::vector<void*>(order.begin(), order.end()))
        << "appends after front removals";
    QdDestroyClump(c);
}

// A strip of n triangles, and its polygons in the order they were added.
std::vector<QdPolygonRecord*> strip(QdClump* c, int n)
{
    for (int i = 0; i < n + 2; ++i)
        QdAddVertexToClump(c, static_cast<float>(i), static_cast<float>(i & 1), 0);
    std::vector<QdPolygonRecord*> added;
    for (int i = 1; i <= n; ++i) {
        int indices[] = {i, i + 1, i + 2};
        added.push_back(QdAddPolygonToClump(c, 3, indices));
    }
    return added;
}

// n darts (quadrilaterals with a reflex corner, each split in two), and
// their parents in the order they were added.
std::vector<QdPolygonRecord*> darts(QdClump* c, int n)
{
    std::vector<QdPolygonRecord*> added;
    for (int i = 0; i < n; ++i) {
        const float x = 3.0f * static_cast<float>(i);
        const int first = QdAddVertexToClump(c, x, 0, 0);
        QdAddVertexToClump(c, x + 2, 0, 0);
        QdAddVertexToClump(c, x + 2, 2, 0);
        QdAddVertexToClump(c, x + 1.5f, 0.5f, 0);
        int indices[] = {first, first + 1, first + 2, first + 3};
        added.push_back(QdAddPolygonToClump(c, 4, indices));
    }
    return added;
}

// The parent polygons in the order iteration sees them.
std::vector<QdPolygonRecord*> parentsOf(const QdClump* c)
{
    QdPointerArray* parents = _qdSnapshotClumpPolygons(c);
    std::vector<QdPolygonRecord*> listed;
    for (int i = 0; parents && i < parents->count; ++i)
        listed.push_back(static_cast<QdPolygonRecord*>(parents->entries[i]));
    _qdDestroyPointerArray(parents);
    return listed;
}

// Interleaved, so that the clump's users are not all at the list's end; a
// long list has its places indexed, and a dart is split into pieces. The
// other clump's polygons are then each found on the list where it says.
TEST_F(ClumpMaterials, ADestroyedClumpLeavesOnlyOtherClumpsPolygonsOnASharedMaterial)
{
    const struct {
        int rounds;
        bool darts;
    } cases[] = {{1, false}, {20, false}, {20, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.rounds << " rounds" << (k.darts ? " of darts" : ""));
        QdMaterial* shared = QdCreateMaterial();
        QdClump* a = square();
        QdClump* b = square();
        std::vector<QdPolygonRecord*> kept;
        for (int r = 0; r < k.rounds; ++r)
            for (QdClump* c : {a, b, a, b, a}) {
                QdPolygonRecord* p = k.darts ? darts(c, 1)[0] : triangle(c);
                ASSERT_NE(QdSetPolygonMaterial(p, shared), nullptr);
                if (c == b)
                    kept.push_back(p);
            }
        ASSERT_EQ(shared->polygons->count, 5 * k.rounds);
        ASSERT_EQ(QdDestroyClump(a), 1);
        ASSERT_EQ(shared->polygons->count, 2 * k.rounds);
        for (int i = 0; i < shared->polygons->count; ++i)
            EXPECT_EQ(static_cast<QdPolygonRecord*>(shared->polygons->entries[i])->owner, b);
        for (std::size_t i = 0; i < kept.size(); i += 2) {
            ASSERT_EQ(QdDestroyPolygon(kept[i]), 1);
            EXPECT_EQ(shared->polygons->count, 2 * k.rounds - static_cast<int>(i / 2) - 1);
        }
        ASSERT_EQ(QdDestroyClump(b), 1);
        EXPECT_EQ(shared->polygons->count, 0);
        EXPECT_EQ(shared->refCount, 1u) << "only the caller's reference is left";
        QdDestroyMaterial(shared);
    }
}

// Polygons destroyed in the order they were added, last added first, or
// shuffled, whole or split in two: each is found without a search through
// the clump's lists and taken out without moving the rest along, so eight
// times the polygons cost about eight times the entries looked at and moved
// (a search or a shift costs 64 times), and the rest keep the order they
// were added in throughout.
TEST_F(ClumpMaterials, PolygonsDestroyedInAnyOrderCostTheSameEachHoweverMany)
{
    enum class Order { Added, Reversed, Shuffled };
    const struct {
        Order order;
        const char* name;
    } orders[] = {{Order::Added, "in order"}, {Order::Reversed, "reversed"}, {Order::Shuffled, "shuffled"}};
    const struct {
        std::vector<QdPolygonRecord*> (*make)(QdClump*, int);
        const char* name;
    } shapes[] = {{strip, "triangles"}, {darts, "split darts"}};
    for (const auto& shape : shapes)
        for (const auto& o : orders) {
            SCOPED_TRACE(shape.name);
            double searched[2] = {}, moved[2] = {};
            for (const int size : {1000, 8000}) {
                QdClump* c = QdCreateClump(4 * size, size);
                std::vector<QdPolygonRecord*> left = shape.make(c, size);
                std::vector<QdPolygonRecord*> order = left;
                if (o.order == Order::Shuffled)
                    std::shuffle(order.begin(), order.end(), std::mt19937(size));
                else if (o.order == Order::Reversed)
                    std::reverse(order.begin(), order.end());
                // Counted around the destructions alone: a read of the list
                // between them costs in proportion to the list.
                std::uint64_t searchedAll = 0, movedAll = 0;
                for (std::size_t i = 0; i < order.size(); ++i) {
                    const std::uint64_t searchedBefore = _qdEntriesSearched();
                    const std::uint64_t movedBefore = _qdEntriesMoved();
                    ASSERT_EQ(QdDestroyPolygon(order[i]), 1);
                    searchedAll += _qdEntriesSearched() - searchedBefore;
                    movedAll += _qdEntriesMoved() - movedBefore;
                    left.erase(std::find(left.begin(), left.end(), order[i]));
                    if (i % 997 == 0) {
                        ASSERT_EQ(parentsOf(c), left) << o.name << ", " << size << " polygons, after " << i + 1;
                    }
                }
                searched[size == 8000] = static_cast<double>(searchedAll) / size;
                moved[size == 8000] = static_cast<double>(movedAll) / size;
                EXPECT_EQ(_qdClumpPolygons(c)->count, 0);
                EXPECT_EQ(QdGetClumpNumPolygons(c), 0);
                QdDestroyClump(c);
            }
            EXPECT_LT(searched[1], 2 * searched[0] + 32) << o.name << ": " << searched[0]
                                                         << " entries looked at per polygon at 1,000, " << searched[1]
                                                         << " at 8,000";
            EXPECT_LT(moved[1], 2 * moved[0] + 8) << o.name << ": " << moved[0]
                                                  << " entries moved per polygon at 1,000, " << moved[1] << " at 8,000";
        }
}

}  // namespace
