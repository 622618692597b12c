// Polygons destroyed from between a clump's first and last leave gaps in
// its list until something reads it: whichever reader comes first after the
// destructions sees the survivors alone, in the order they were added.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "deviceevents.h"
#include "qddevice.h"
#include "qdlib.h"
#include "renderfixture.h"

namespace {

constexpr int kGapColumns = 12;
// Taken out from between, fewer than the rest: the gaps stay until read.
constexpr int kDestroyedColumns[] = {2, 4, 5, 9};

std::vector<QdPolygonRecord*> gapVisits;
std::vector<QdPolygonRecord*> gapHanded;

QdPolygonRecord* QDAPI visitGapped(QdPolygonRecord* p)
{
    gapVisits.push_back(p);
    return p;
}

void QDAPI handBackGapped(QdGlobals*, QdClump* clump)
{
    for (int i = 1; i <= QdGetClumpNumPolygons(clump); ++i)
        gapHanded.push_back(QdGetClumpImmPolygon(clump, i));
}

class PolygonGaps : public testing::Test {
public:
    void SetUp() override
    {
        startOnRecordingDevice();
        camera = wholeViewCamera();
        ASSERT_NE(camera, nullptr);
    }
    void TearDown() override { QdRelease(); }

    // A row of triangles facing the camera, one a column, and those that
    // survive the destructions.
    QdClump* gappedRow()
    {
        QdClump* c = QdCreateClump(3 * kGapColumns, kGapColumns);
        std::vector<QdPolygonRecord*> all;
        for (int i = 0; i < kGapColumns; ++i) {
            const float left = -4.0f + 8.0f * static_cast<float>(i) / kGapColumns;
            const float right = left + 8.0f / kGapColumns;
            const int first = QdAddVertexToClump(c, left, -1, -5);
            QdAddVertexToClump(c, right, -1, -5);
            QdAddVertexToClump(c, right, 1, -5);
            int indices[] = {first, first + 1, first + 2};
            all.push_back(QdAddPolygonToClump(c, 3, indices));
        }
        survivors.clear();
        for (int i = 0; i < kGapColumns; ++i)
            if (std::find(std::begin(kDestroyedColumns), std::end(kDestroyedColumns), i) == std::end(kDestroyedColumns))
                survivors.push_back(all[static_cast<std::size_t>(i)]);
        for (int i : kDestroyedColumns)
            EXPECT_EQ(QdDestroyPolygon(all[static_cast<std::size_t>(i)]), 1);
        return c;
    }
    std::vector<QdPolygonRecord*> drawn(QdClump* c)
    {
        clearEvents();
        QdBeginCameraUpdate(camera, nullptr);
        QdRenderClump(c);
        QdEndCameraUpdate(camera);
        std::vector<QdPolygonRecord*> polygons;
        for (const QddlEvent& e : events(QDDL_EVENT_RASTERISE))
            polygons.push_back(static_cast<QdPolygonRecord*>(e.object));
        return polygons;
    }
    std::vector<QdPolygonRecord*> iterated(QdClump* c)
    {
        gapVisits.clear();
        QdForAllPolygonsInClump(c, visitGapped);
        return gapVisits;
    }

    QdCamera* camera = nullptr;
    std::vector<QdPolygonRecord*> survivors;
};

// Each row's reader is the first to look at a fresh gapped clump; then the
// clump is iterated and drawn and must hold the survivors in order.
TEST_F(PolygonGaps, TheFirstReaderAfterDestructionsFromBetweenSeesTheRestInOrder)
{
    const struct {
        const char* reader;
        void (*read)(PolygonGaps& t, QdClump* c);
    } rows[] = {
        {"render", [](PolygonGaps& t, QdClump* c) { EXPECT_EQ(t.drawn(c), t.survivors); }},
        {"iteration", [](PolygonGaps& t, QdClump* c) { EXPECT_EQ(t.iterated(c), t.survivors); }},
        {"count", [](PolygonGaps& t, QdClump* c) { EXPECT_EQ(QdGetClumpNumPolygons(c), static_cast<int>(t.survivors.size())); }},
        {"pick",
         [](PolygonGaps& t, QdClump* c) {
             // Inside the column right of the middle, which survived.
             QdPickResult result{};
             ASSERT_NE(QdPickClump(c, 35, 36, t.camera, &result), nullptr);
             EXPECT_EQ(result.picked, 1);
             EXPECT_EQ(result.polygon, t.survivors[3]);
         }},
        {"immediate index",
         [](PolygonGaps& t, QdClump* c) {
             gapHanded.clear();
             QdSetClumpImmediateCallBack(c, handBackGapped);
             t.drawn(c);
             QdSetClumpImmediateCallBack(c, nullptr);
             EXPECT_EQ(gapHanded, t.survivors);
         }},
        {"hidden-surface order",
         [](PolygonGaps& t, QdClump* c) {
             ASSERT_EQ(QdSetClumpHints(c, QD_HINT_HS), c);
             std::vector<QdPolygonRecord*> polygons = t.drawn(c), expected = t.survivors;
             std::sort(polygons.begin(), polygons.end());
             std::sort(expected.begin(), expected.end());
             EXPECT_EQ(polygons, expected);
             QdSetClumpHints(c, 0);
         }},
        {"vertex table growth",
         [](PolygonGaps&, QdClump* c) {
             for (int i = 0; i < 4 * kGapColumns; ++i)
                 QdAddVertexToClump(c, 0, 0, -9);
         }},
        {"vertex move",
         [](PolygonGaps&, QdClump* c) {
             const QdVector lower{-4, -1.5f, -5};
             ASSERT_EQ(QdSetClumpVertex(c, 1, &lower), c);
         }},
        {"chunk size", [](PolygonGaps&, QdClump* c) { EXPECT_GT(QdGetChunkSize(QD_CHUNK_CLUM, c, QD_CHUNK_ALL), 0); }},
        {"copy",
         [](PolygonGaps& t, QdClump* c) {
             QdClump* copy = QdDuplicateClump(c);
             ASSERT_NE(copy, nullptr);
             EXPECT_EQ(t.iterated(copy).size(), t.survivors.size());
             QdDestroyClump(copy);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reader);
        QdClump* c = gappedRow();
        row.read(*this, c);
        EXPECT_EQ(iterated(c), survivors);
        EXPECT_EQ(drawn(c), survivors);
        QdDestroyClump(c);
    }
}

}  // namespace
