// Materials, polygons, clumps, their hierarchy and polygon splitting as a
// client of the library sees them, on the null device.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "countingmemory.h"
#include "qddevice.h"
#include "qdlib.h"

namespace {

// Each test runs on a freshly initialised library with one null device open. Pending errors are
// read away before and after, so a code left by one test cannot be taken for the result of the
// next. The device is closed before the library is released.
class Geometry : public testing::Test {
protected:
    void SetUp() override
    {
        QdGetError();
        ASSERT_EQ(QdInitialize(nullptr), 1);
        device = QdOpenDisplayDevice("NullDevice", nullptr);
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override
    {
        QdCloseDisplayDevice(device);
        QdRelease();
        QdGetError();
    }
    // A clump with the given vertices and no polygons.
    static QdClump* clumpWith(const std::vector<QdVector>& points)
    {
        QdClump* c = QdCreateClump(0, 0);
        // Polygon index lists count vertices from 1 in the order added, so points[0] is index 1.
        // The caller owns the clump and destroys it.
        for (const QdVector& p : points)
            QdAddVertexToClump(c, p.x, p.y, p.z);
        return c;
    }
    QdDevice* device = nullptr;
};

// The corners run counter-clockwise seen from +z, which gives a polygon in this order the normal
// (0, 0, 1).
const std::vector<QdVector> kSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

TEST_F(Geometry, NewMaterialDefaultsAndOpacitySteps)
{
    QdMaterial* m = QdCreateMaterial();
    EXPECT_EQ(QdGetMaterialGeometrySampling(m), 4);
    EXPECT_EQ(QdGetMaterialLightSampling(m), 1);
    EXPECT_EQ(QdGetMaterialOpacity(m), 1.0f);
    EXPECT_EQ(QdGetMaterialTextureModes(m), 1);
    EXPECT_EQ(QdGetMaterialModes(m), 0);
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(m), 12u) << "render kind in the first word";
    struct Case {
        float set, read;
    };
    // Opacity reads back in coarse steps, cut downwards: 0.999 becomes 63/64 = 0.984375, not 1.
    // Values outside 0 to 1 land on the nearer end.
    for (Case c : {Case{0.5f, 0.5f}, Case{0.999f, 0.984375f}, Case{1.0f, 1.0f}, Case{2.0f, 1.0f}, Case{-0.3f, 0.0f}}) {
        QdSetMaterialOpacity(m, c.set);
        EXPECT_EQ(QdGetMaterialOpacity(m), c.read) << c.set;
    }
    // Ambient is held to the range 0 to 1 as well: 1.7 reads as 1 and -1 as 0.
    QdSetMaterialAmbient(m, 1.7f);
    EXPECT_EQ(QdGetMaterialAmbient(m), 1.0f * 3 * 0.33333334f);
    QdSetMaterialAmbient(m, -1.0f);
    EXPECT_EQ(QdGetMaterialAmbient(m), 0.0f);
    // A refused value gives a null result and an error code. Each code is read at once, because
    // the first pending error wins and would hide the next one.
    EXPECT_EQ(QdSetMaterialTextureModes(m, 0x08), nullptr);
    EXPECT_EQ(QdGetError(), 57);
    EXPECT_EQ(QdSetMaterialModes(m, 0x01), nullptr);
    EXPECT_EQ(QdGetError(), 72);
    EXPECT_EQ(QdGetMaterialOpacity(nullptr), 0.0f);
    EXPECT_EQ(QdGetError(), 1);
    QdDestroyMaterial(m);
}

TEST_F(Geometry, MaterialColourClampsIntoTheDeviceRange)
{
    // The null device keeps 8 bits a component: a full 1.0 has to arrive as
    // 0xFF00, since 0x10000 would pack as 0 and white would turn black.
    const float top = 0xFF00 / 65536.0f;
    struct Case {
        float set, read;
    };
    QdMaterial* m = QdCreateMaterial();
    // In 16.16 terms 0.999 is about 0xFFBE, which lies above 0xFF00 and so reads as the top value,
    // just as 1.0 and 2.0 do. 0.5 is 0x8000 and passes unchanged.
    for (Case c : {Case{1.0f, top}, Case{0.5f, 0.5f}, Case{2.0f, top}, Case{-0.3f, 0.0f}, Case{0.999f, top}}) {
        ASSERT_EQ(QdSetMaterialColor(m, c.set, c.set, c.set), m) << c.set;
        QdRGB rgb{};
        ASSERT_EQ(QdGetMaterialColor(m, &rgb), &rgb) << c.set;
        EXPECT_EQ(rgb.r, c.read) << c.set;
        EXPECT_EQ(rgb.g, c.read) << c.set;
        EXPECT_EQ(rgb.b, c.read) << c.set;
    }
    // Three different values show that each component is clamped on its own and that none is
    // swapped with another.
    const QdRGB apart{1.0f, 0.25f, -1.0f};
    QdSetMaterialColorStruct(m, &apart);
    QdRGB rgb{};
    QdGetMaterialColor(m, &rgb);
    EXPECT_EQ(rgb.r, top);
    EXPECT_EQ(rgb.g, 0.25f);
    EXPECT_EQ(rgb.b, 0.0f);
    QdDestroyMaterial(m);
}

TEST_F(Geometry, RenderKindFollowsSamplings)
{
    QdMaterial* m = QdCreateMaterial();
    // The word is read afresh on each call, so the kind reflects the setter that ran last.
    auto kind = [&] { return *reinterpret_cast<uint32_t*>(m); };
    QdSetMaterialOpacity(m, 0.5f);
    EXPECT_EQ(kind(), 14u);
    QdSetMaterialLightSampling(m, 2);
    EXPECT_EQ(kind(), 15u);
    QdSetMaterialGeometrySampling(m, 2);
    EXPECT_EQ(kind(), 5u);
    // Going back to geometry sampling 4 brings back kind 15, so the kind depends on the present
    // settings and not on the path taken to them.
    QdSetMaterialGeometrySampling(m, 4);
    EXPECT_EQ(kind(), 15u);
    // With geometry sampling at 3, light sampling 1 is refused, though a new material has it
    // together with geometry sampling 4. The refusal shares code 27 with an unknown geometry
    // sampling; an unknown light sampling gives 29.
    QdSetMaterialGeometrySampling(m, 3);
    EXPECT_EQ(QdSetMaterialLightSampling(m, 1), nullptr);
    EXPECT_EQ(QdGetError(), 27);
    EXPECT_EQ(QdSetMaterialGeometrySampling(m, 5), nullptr);
    EXPECT_EQ(QdGetError(), 27);
    EXPECT_EQ(QdSetMaterialLightSampling(m, 3), nullptr);
    EXPECT_EQ(QdGetError(), 29);
    QdDestroyMaterial(m);
}

TEST_F(Geometry, CurrentMaterialStackGrowsAndReusesPoppedSlots)
{
    QdMaterial* bottom = QdCurrentMaterial();
    EXPECT_EQ(QdPopCurrentMaterial(), bottom) << "pop at the bottom changes nothing";
    // This push and the pop after it leave a record above the bottom, which the next push must
    // hand out again instead of making a new one.
    QdMaterial* first = QdPushCurrentMaterial();
    ASSERT_NE(first, nullptr);
    QdPopCurrentMaterial();
    EXPECT_EQ(QdPushCurrentMaterial(), first) << "the popped record is reused";
    for (int i = 0; i < 40; ++i)
        ASSERT_NE(QdPushCurrentMaterial(), nullptr) << i;
    // One push from the reuse check and 40 from the loop are outstanding, so 41 pops lead back to
    // the bottom.
    for (int i = 0; i < 41; ++i)
        QdPopCurrentMaterial();
    EXPECT_EQ(QdCurrentMaterial(), bottom);
}

TEST_F(Geometry, SharedMaterialIsCopiedOnPolygonChange)
{
    QdClump* c = clumpWith(kSquare);
    int a[] = {1, 2, 3}, b[] = {1, 3, 4};
    QdPolygonRecord* p = QdAddPolygonToClump(c, 3, a);
    QdPolygonRecord* q = QdAddPolygonToClump(c, 3, b);
    // Both polygons must start on one shared material, or the difference checked after the change
    // would prove nothing.
    ASSERT_EQ(QdGetPolygonMaterial(p), QdGetPolygonMaterial(q));
    // Changing the material through p gives p a material of its own. q keeps the shared one, so
    // its ambient is still 0.
    QdSetPolygonAmbient(p, 0.5f);
    EXPECT_NE(QdGetPolygonMaterial(p), QdGetPolygonMaterial(q));
    EXPECT_FLOAT_EQ(QdGetPolygonAmbient(p), 0.5f);
    EXPECT_EQ(QdGetPolygonAmbient(q), 0.0f);
    QdDestroyClump(c);
}

TEST_F(Geometry, PolygonIndicesCollapseAndAreChecked)
{
    QdClump* c = clumpWith(kSquare);
    // The second 2 repeats its neighbour and the last 1 repeats the first index across the closing
    // edge. Dropping both leaves the triangle 1, 2, 3.
    int repeated[] = {1, 2, 2, 3, 1};
    QdPolygonRecord* p = QdAddPolygonToClump(c, 5, repeated);
    ASSERT_NE(p, nullptr);
    int out[8];
    EXPECT_EQ(QdGetPolygonVertices(p, out), 3);
    EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{1, 2, 3}));
    // These collapse to a single index, too few for a polygon. The result is null but no error is
    // raised, unlike the index check further down.
    int same[] = {1, 1, 1};
    EXPECT_EQ(QdAddPolygonToClump(c, 3, same), nullptr);
    EXPECT_EQ(QdGetError(), 0);
    int corner[] = {0, 1, 2};
    EXPECT_NE(QdAddPolygonToClump(c, 3, corner), nullptr) << "index 0 is corner record 7";
    // The clump has four vertices, so index 5 is out of range and raises 25.
    int beyond[] = {1, 2, 5};
    EXPECT_EQ(QdAddPolygonToClump(c, 3, beyond), nullptr);
    EXPECT_EQ(QdGetError(), 25);
    // The indices cycle through 1 to 4 and no two neighbours are equal, not even the last (4) and
    // the first (1). Nothing collapses, and 256 sides remain, one more than the largest count
    // accepted.
    std::vector<int> many(256);
    for (int i = 0; i < 256; ++i)
        many[i] = 1 + i % 4;
    EXPECT_EQ(QdAddPolygonToClump(c, 256, many.data()), nullptr) << "more sides than the side count holds";
    EXPECT_EQ(QdGetError(), 1);
    // The collapsed triangle and the corner polygon were added; the refused calls left the count
    // alone.
    EXPECT_EQ(QdGetClumpNumPolygons(c), 2);
    QdDestroyClump(c);
}

// The side limit holds for what is left after collapsing, whatever the count given.
TEST_F(Geometry, TheSideLimitCountsTheIndicesLeftAfterCollapsing)
{
    QdClump* c = QdCreateClump(256, 4);
    // Points on a circle give 256 vertices at different places, so repeats come from the index
    // list and not from coinciding positions.
    for (int i = 0; i < 256; ++i) {
        const float a = static_cast<float>(i) * 6.2831853f / 256.0f;
        QdAddVertexToClump(c, std::cos(a), std::sin(a), 0);
    }
    std::vector<int> indices(257);
    // Writes the indices 1 to distinct and then repeats the last one up to given entries.
    // fill(255, 256) ends in 254, 255, 255, where the final entry collapses away.
    auto fill = [&](int distinct, int given) {
        for (int i = 0; i < given; ++i)
            indices[i] = 1 + std::min(i, distinct - 1);
    };
    fill(255, 256);
    QdPolygonRecord* p = QdAddPolygonToClump(c, 256, indices.data());
    ASSERT_NE(p, nullptr) << "255 sides once the repeat is gone";
    EXPECT_EQ(QdGetPolygonNumSides(p), 255);
    // Two repeats in a row collapse as well: 257 indices given, 255 left.
    fill(255, 257);
    EXPECT_NE(QdAddPolygonToClump(c, 257, indices.data()), nullptr);
    fill(256, 256);
    EXPECT_EQ(QdAddPolygonToClump(c, 256, indices.data()), nullptr) << "256 distinct do not fit the side count";
    EXPECT_EQ(QdGetError(), 1);
    EXPECT_EQ(QdGetClumpNumPolygons(c), 2);
    QdDestroyClump(c);
}

TEST_F(Geometry, ReversingAQuadReversesOrderAndNormal)
{
    QdClump* c = clumpWith(kSquare);
    int idx[] = {1, 2, 3, 4};
    QdPolygonRecord* p = QdAddPolygonToClump(c, 4, idx);
    QdVector n;
    QdGetPolygonNormal(p, &n);
    EXPECT_FLOAT_EQ(n.z, 1.0f);
    // Order and stored normal have to turn together. If one stayed behind, the polygon's winding
    // would contradict its normal.
    QdReversePolygonFace(p);
    int out[4];
    QdGetPolygonVertices(p, out);
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{4, 3, 2, 1}));
    QdGetPolygonNormal(p, &n);
    EXPECT_FLOAT_EQ(n.z, -1.0f);
    QdDestroyClump(c);
}

TEST_F(Geometry, ReversingASplitPolygonReversesEverySubPolygon)
{
    // The outline has two reflex corners, so it is stored as sub-polygons: six corners make 6 - 2
    // = 4 triangles, chained from the polygon through nextSub.
    QdClump* c = clumpWith({{0, 0, 0}, {2, 1, 0}, {4, 0, 0}, {4, 3, 0}, {2, 2, 0}, {0, 3, 0}});
    int idx[] = {1, 2, 3, 4, 5, 6};
    QdPolygonRecord* p = QdAddPolygonToClump(c, 6, idx);
    ASSERT_NE(p, nullptr);
    // The z part of the cross product of the edges a-b and a-d, which is twice the signed area. It
    // is positive when the three corners run counter-clockwise seen from +z.
    auto turn = [](const QdPolygonRecord* s) {
        const QdVector& a = s->vertices[0]->position;
        const QdVector& b = s->vertices[1]->position;
        const QdVector& d = s->vertices[2]->position;
        return (b.x - a.x) * (d.y - a.y) - (d.x - a.x) * (b.y - a.y);
    };
    int subs = 0;
    for (const QdPolygonRecord* s = p->nextSub; s; s = s->nextSub, ++subs) {
        EXPECT_FLOAT_EQ(s->normal.z, 1.0f) << subs;
        EXPECT_GT(turn(s), 0.0f) << subs;
    }
    // The count is asserted before the reversal, since an empty chain would pass both loops
    // without checking a single triangle.
    ASSERT_EQ(subs, 4);
    ASSERT_EQ(QdReversePolygonFace(p), p);
    subs = 0;
    // The normal and the vertex order are checked separately for each triangle, because either
    // could be flipped without the other.
    for (const QdPolygonRecord* s = p->nextSub; s; s = s->nextSub, ++subs) {
        EXPECT_FLOAT_EQ(s->normal.z, -1.0f) << "sub-polygon " << subs;
        EXPECT_LT(turn(s), 0.0f) << "sub-polygon " << subs << " keeps its order";
    }
    EXPECT_EQ(subs, 4);
    QdVector n;
    QdGetPolygonNormal(p, &n);
    EXPECT_FLOAT_EQ(n.z, -1.0f);
    QdDestroyClump(c);
}

TEST_F(Geometry, VertexTableGrowthKeepsPolygonsOnTheirVertices)
{
    QdClump* c = QdCreateClump(0, 0);
    for (int i = 0; i < 3; ++i)
        QdAddVertexToClump(c, static_cast<float>(i), static_cast<float>(i * i), 0);
    int idx[] = {1, 2, 3};
    QdPolygonRecord* p = QdAddPolygonToClump(c, 3, idx);
    // Kept for comparing addresses only. Once the table has moved, this pointer must not be
    // followed.
    const QdVertexRecord* before = p->vertices[1];
    for (int i = 3; i < 40; ++i)
        ASSERT_NE(QdAddVertexToClump(c, static_cast<float>(i), 0, 0), 0);
    EXPECT_EQ(QdGetClumpNumVertices(c), 40);
    EXPECT_NE(p->vertices[1], before) << "the table moved";
    // The polygon refers to vertices by pointer, so growth has to redirect those pointers into the
    // new table. The coordinates show that they still reach the second and third vertices.
    EXPECT_EQ(p->vertices[1]->position.x, 1.0f);
    EXPECT_EQ(p->vertices[2]->position.y, 4.0f);
    QdDestroyClump(c);
}

QdPolygonRecord* QDAPI countVisit(QdPolygonRecord* p, void* count)
{
    // The user pointer carries the caller's counter, so the visits can be counted without a
    // global.
    ++*static_cast<int*>(count);
    return p;
}

TEST_F(Geometry, SplittingFollowsTheDeviceAndTheShape)
{
    struct Case {
        const char* what;
        int maxSides;
        std::vector<QdVector> points;
        int triangles; // 0: left whole
        float area = 0; // covered by the triangles, when checked
    };
    // A split of n corners gives n - 2 triangles. The areas come from the outlines: the L is a 2
    // by 2 square less a unit square, 3; the chevron is 4 wide with a mean height of 2, 8; the
    // dart is a triangle of 8 less a notch of 2, 6.
    const std::vector<Case> cases = {
        {"convex quad, 4 sides", 4, kSquare, 0},
        {"convex quad, 3 sides", 3, kSquare, 2},
        {"L-shaped hexagon", 32, {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}}, 4, 3.0f},
        // Two reflex corners facing each other: no fan from any vertex works.
        {"chevron", 32, {{0, 0, 0}, {2, 1, 0}, {4, 0, 0}, {4, 3, 0}, {2, 2, 0}, {0, 3, 0}}, 4, 8.0f},
        // The fattest ear of a dart holds its reflex corner.
        {"dart", 32, {{0, 0, 0}, {4, 2, 0}, {0, 4, 0}, {1, 2, 0}}, 2, 6.0f},
        {"non-planar quad", 4, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0.01f}, {0, 1, 0}}, 2},
        {"collinear corner", 4, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 2, 0}}, 2},
    };
    const int saved = device->maxSides;
    for (const Case& k : cases) {
        // The limit has to be in place before the polygon is added, because the sub-polygons are
        // read straight after that call.
        device->maxSides = k.maxSides;
        QdClump* c = clumpWith(k.points);
        std::vector<int> idx;
        for (size_t i = 0; i < k.points.size(); ++i)
            idx.push_back(static_cast<int>(i) + 1);
        QdPolygonRecord* p = QdAddPolygonToClump(c, static_cast<int>(idx.size()), idx.data());
        ASSERT_NE(p, nullptr) << k.what;
        int count = 0;
        float area = 0;
        for (QdPolygonRecord* s = p->nextSub; s; s = s->nextSub) {
            ++count;
            // Sub-polygons point back to the polygon they came from.
            EXPECT_EQ(s->parent, p);
            const QdVector& a = s->vertices[0]->position;
            const QdVector& b = s->vertices[1]->position;
            const QdVector& d = s->vertices[2]->position;
            const float turn = (b.x - a.x) * (d.y - a.y) - (d.x - a.x) * (b.y - a.y);
            area += 0.5f * turn;
            // Signed areas of any split add up to the outline's: a wrong ear
            // shows as a triangle turning against it.
            EXPECT_GE(turn, 0.0f) << k.what << ", triangle " << count;
        }
        EXPECT_EQ(count, k.triangles) << k.what;
        // Cases that give no area keep the default 0 and skip this check.
        if (k.area > 0) {
            EXPECT_FLOAT_EQ(area, k.area) << k.what << ": the notches stay uncovered";
        }
        // Sub-polygons stay internal: the clump counts one polygon and the walk visits one,
        // however many triangles it was split into.
        EXPECT_EQ(QdGetClumpNumPolygons(c), 1) << k.what;
        int visits = 0;
        QdForAllPolygonsInClumpPointer(c, countVisit, &visits);
        EXPECT_EQ(visits, 1) << k.what;
        QdDestroyClump(c);
    }
    device->maxSides = saved;
}

TEST_F(Geometry, HierarchyPlacesChildrenAndRefusesCycles)
{
    QdClump* root = QdCreateClump(0, 0);
    QdClump* child = QdCreateClump(0, 0);
    QdClump* grandchild = QdCreateClump(0, 0);
    ASSERT_EQ(QdAddChildToClump(root, child), root);
    ASSERT_EQ(QdAddChildToClump(child, grandchild), child);
    // root is an ancestor of grandchild, so this link would close a loop. Putting a clump under
    // itself is refused in the same way.
    EXPECT_EQ(QdAddChildToClump(grandchild, root), nullptr);
    EXPECT_EQ(QdGetError(), 1);
    EXPECT_EQ(QdAddChildToClump(root, root), nullptr);
    EXPECT_EQ(QdGetError(), 1);
    QdMatrix* m = QdCreateMatrix();
    QdTranslateMatrix(m, 1, 2, 3, QD_COMBINE_REPLACE);
    QdTransformClump(root, m, QD_COMBINE_REPLACE);
    // child keeps its initial placement, so the grandchild's origin is the sum of two
    // translations: (1, 2, 3) + (1, 2, 3) = (2, 4, 6).
    QdTransformClump(grandchild, m, QD_COMBINE_REPLACE);
    QdVector origin;
    QdGetClumpOrigin(grandchild, &origin);
    EXPECT_FLOAT_EQ(origin.x, 2.0f);
    EXPECT_FLOAT_EQ(origin.z, 6.0f);
    // Root's translation becomes (2, 4, 6). With the grandchild's own 2 in y, that makes 6.
    QdTransformClump(root, m, QD_COMBINE_POSTCONCAT);
    QdGetClumpOrigin(grandchild, &origin);
    EXPECT_FLOAT_EQ(origin.y, 6.0f) << "moving the root moves every descendant";
    EXPECT_EQ(QdGetClumpRoot(grandchild), root);
    EXPECT_EQ(QdGetClumpNumChildren(root), 1);
    // A count of 0 is a valid answer, so a null clump is reported as -1 along with error 1.
    EXPECT_EQ(QdGetClumpNumChildren(nullptr), -1);
    EXPECT_EQ(QdGetError(), 1);
    QdDestroyMatrix(m);
    // The grandchild is detached first because destroying root takes the clumps still below it.
    QdRemoveChildFromClump(grandchild);
    QdDestroyClump(root);
    EXPECT_EQ(QdGetClumpNumChildren(grandchild), 0) << "a child removed first survives";
    QdDestroyClump(grandchild);
}

TEST_F(Geometry, HierarchyComposesEachChildInsideItsParentsFrame)
{
    QdClump* root = QdCreateClump(0, 0);
    QdClump* child = QdCreateClump(0, 0);
    QdClump* grandchild = QdCreateClump(0, 0);
    ASSERT_EQ(QdAddChildToClump(root, child), root);
    ASSERT_EQ(QdAddChildToClump(child, grandchild), child);
    QdMatrix* m = QdCreateMatrix();
    QdRotateMatrix(m, 0, 0, 1, 90, QD_COMBINE_REPLACE);
    QdTransformClump(root, m, QD_COMBINE_REPLACE);
    // The child moves 1 along x inside a frame turned 90 degrees about z, so in world space it
    // sits at (0, 1, 0). The grandchild has no placement of its own yet and shares that origin.
    QdTranslateMatrix(m, 1, 0, 0, QD_COMBINE_REPLACE);
    QdTransformClump(child, m, QD_COMBINE_REPLACE);
    QdVector origin;
    QdGetClumpOrigin(grandchild, &origin);
    EXPECT_NEAR(origin.x, 0.0f, 1e-5f) << "the offset turned with its parent";
    EXPECT_NEAR(origin.y, 1.0f, 1e-5f);
    EXPECT_NEAR(origin.z, 0.0f, 1e-5f);
    // m still holds the translation by 1 along x. The two offsets add up to 2 in root's frame and
    // turn to (0, 2, 0).
    QdTransformClump(grandchild, m, QD_COMBINE_REPLACE);
    QdGetClumpOrigin(grandchild, &origin);
    EXPECT_NEAR(origin.x, 0.0f, 1e-5f);
    EXPECT_NEAR(origin.y, 2.0f, 1e-5f);
    QdDestroyMatrix(m);
    QdDestroyClump(root);
}

// The LTM worked out from the clump's own matrices and its ancestors'.
QdMatrix ltmFromScratch(QdClump* c)
{
    QdMatrix joint, modelling, local, ltm;
    QdGetClumpJointMatrix(c, &joint);
    QdGetClumpMatrix(c, &modelling);
    // Products run from the inside out: joint, then the clump's own matrix, then the parent's
    // result on the right. With rotations involved, swapped operands would give another placement.
    // The recursion reads no LTM from the library, so a stale one cannot get into the reference.
    QdMultiplyMatrix(&joint, &modelling, &local);
    if (QdClump* parent = QdGetClumpParent(c)) {
        QdMatrix above = ltmFromScratch(parent);
        QdMultiplyMatrix(&local, &above, &ltm);
        return ltm;
    }
    return local;
}

// Every writer of a clump's placement, applied one after the other to a
// two-branch hierarchy whose LTMs were all read before each write: the LTMs
// read afterwards, deepest first or root first, are those worked out afresh.
TEST_F(Geometry, LTMsReadAfterEveryPlacementWriterMatchThoseWorkedOutAfresh)
{
    QdClump* root = QdCreateClump(0, 0);
    QdClump* mid = QdCreateClump(0, 0);
    QdClump* leaf = QdCreateClump(0, 0);
    QdClump* deep = QdCreateClump(0, 0);
    QdClump* side = QdCreateClump(0, 0);
    QdClump* other = QdCreateClump(0, 0);
    // The starting tree: root holds mid and other, mid holds leaf and side, and leaf holds deep.
    QdAddChildToClump(root, mid);
    QdAddChildToClump(mid, leaf);
    QdAddChildToClump(leaf, deep);
    QdAddChildToClump(mid, side);
    QdAddChildToClump(root, other);
    for (QdClump* c : {mid, leaf, deep, side, other})
        QdAddVertexToClump(c, 1, 2, 3);
    const std::vector<QdClump*> all = {root, mid, leaf, deep, side, other};
    QdMatrix* turn = QdCreateMatrix();
    QdRotateMatrix(turn, 1, 2, 3, 37, QD_COMBINE_REPLACE);
    // Rotation and translation together make the order of multiplication visible; with
    // translations alone, a swapped product would give the same result.
    QdTranslateMatrix(turn, 0.5f, -1, 2, QD_COMBINE_POSTCONCAT);
    struct Writer {
        const char* name;
        std::function<void()> write;
    };
    // The order of this list matters, as each writer works on the tree left by the one before. mid
    // can go under deep because leaf, and deep with it, has already moved under other; before
    // that, deep was below mid and the link would have closed a loop.
    const Writer writers[] = {
        {"transform root, replace", [&] { QdTransformClump(root, turn, QD_COMBINE_REPLACE); }},
        {"transform mid, preconcat", [&] { QdTransformClump(mid, turn, QD_COMBINE_PRECONCAT); }},
        {"transform root, postconcat", [&] { QdTransformClump(root, turn, QD_COMBINE_POSTCONCAT); }},
        {"transform leaf, replace", [&] { QdTransformClump(leaf, turn, QD_COMBINE_REPLACE); }},
        {"joint of mid", [&] { QdTransformClumpJoint(mid, turn, QD_COMBINE_POSTCONCAT); }},
        {"joint of root, preconcat", [&] { QdTransformClumpJoint(root, turn, QD_COMBINE_PRECONCAT); }},
        {"normalise mid", [&] { QdNormalizeClump(mid); }},
        {"leaf moved under other", [&] { QdAddChildToClump(other, leaf); }},
        {"mid taken out", [&] { QdRemoveChildFromClump(mid); }},
        {"mid put back under deep", [&] { QdAddChildToClump(deep, mid); }},
        {"axis alignment of mid", [&] { QdSetClumpAxisAlignment(mid, QD_AXIS_XYZ); }},
        {"transform other, postconcat", [&] { QdTransformClump(other, turn, QD_COMBINE_POSTCONCAT); }},
    };
    // The LTMs are read into one matrix and all read before the reference is
    // worked out, so that nothing but the writer comes between two reads.
    QdMatrix ltm;
    QdGetClumpLTM(root, &ltm);
    int round = 0;
    for (const Writer& w : writers) {
        // Reading them all first means that each LTM has been worked out before the write, so one
        // not refreshed afterwards shows up as a difference.
        for (QdClump* c : all)
            QdGetClumpLTM(c, &ltm);
        w.write();
        std::vector<QdClump*> order = all;
        // Alternate rounds read the list backwards, so the results are checked with clumps asked
        // for in two different orders.
        if (++round % 2)
            std::reverse(order.begin(), order.end());
        std::vector<std::array<float, 16>> read;
        for (QdClump* c : order) {
            ASSERT_EQ(QdGetClumpLTM(c, &ltm), &ltm);
            read.emplace_back();
            // The next read overwrites ltm, so the sixteen values are copied out now.
            std::memcpy(read.back().data(), ltm.m, sizeof ltm.m);
        }
        for (std::size_t i = 0; i < order.size(); ++i) {
            const QdMatrix expected = ltmFromScratch(order[i]);
            for (int e = 0; e < 16; ++e) {
                // e runs through the matrix row by row: element 13 is m[3][1], the y translation.
                const float want = expected.m[e / 4][e % 4];
                // The tolerance grows with the value: about 0.001 near zero and 0.101 for an
                // expected 100. Rounding builds up over the chained products.
                EXPECT_NEAR(read[i][e], want, 1e-3f * (1 + std::fabs(want)))
                    << w.name << ", clump " << (std::find(all.begin(), all.end(), order[i]) - all.begin())
                    << ", element " << e;
            }
        }
    }
    QdDestroyMatrix(turn);
    QdDestroyClump(root);  // mid is under deep again
}

TEST_F(Geometry, NormalisationScalesByTheLongestSideOnAnyAxis)
{
    struct Case {
        const char* what;
        QdVector a, b;     // opposite corners
        QdVector min, max; // afterwards
    };
    // The first box measures 1 by 6 by 2. Centred and divided by 6, its half sizes are 1/12, 1/2
    // and 1/6. The second is 2 by 3 by 8, and dividing by 8 gives 0.125, 0.1875 and 0.5.
    const Case cases[] = {
        {"longest along y", {0, -3, 0}, {1, 3, 2}, {-1 / 12.0f, -0.5f, -1 / 6.0f}, {1 / 12.0f, 0.5f, 1 / 6.0f}},
        {"longest along z", {0, 0, -1}, {2, 3, 7}, {-0.125f, -0.1875f, -0.5f}, {0.125f, 0.1875f, 0.5f}},
    };
    for (const Case& k : cases) {
        // Two opposite corners are enough to define the box; no polygon is needed.
        QdClump* box = clumpWith({k.a, k.b});
        ASSERT_EQ(QdNormalizeClump(box), box) << k.what;
        QdVector min, max;
        QdGetClumpLocalBBox(box, &min, &max);
        EXPECT_NEAR(min.x, k.min.x, 1e-6f) << k.what;
        EXPECT_NEAR(min.y, k.min.y, 1e-6f) << k.what;
        EXPECT_NEAR(min.z, k.min.z, 1e-6f) << k.what;
        EXPECT_NEAR(max.x, k.max.x, 1e-6f) << k.what;
        EXPECT_NEAR(max.y, k.max.y, 1e-6f) << k.what;
        EXPECT_NEAR(max.z, k.max.z, 1e-6f) << k.what;
        QdDestroyClump(box);
    }
}

// Accepts any clump, so the search result tells which one is settled on.
int QDAPI always(QdClump*) { return 1; }

QdClump* QDAPI recordVisit(QdClump* c, void* log)
{
    // Logs before raising the error, so the clump that stops the walk still appears in the log.
    static_cast<std::vector<int>*>(log)->push_back(QdGetClumpTag(c));
    if (QdGetClumpTag(c) == 99)
        QdSetUserError();
    return c;
}

TEST_F(Geometry, WalksVisitChildrenFirstAndFindersStopEarly)
{
    QdClump* root = QdCreateClump(0, 0);
    QdSetClumpTag(root, 1);
    for (int tag : {2, 3}) {
        QdClump* c = QdCreateClump(0, 0);
        QdSetClumpTag(c, tag);
        QdAddChildToClump(root, c);
    }
    std::vector<int> log;
    EXPECT_EQ(QdForAllClumpsInHierarchyPointer(root, recordVisit, &log), root);
    // Children come in the order they were added, and their parent follows them.
    EXPECT_EQ(log, (std::vector<int>{2, 3, 1}));
    // The first child, tagged 2 until now, becomes the one that raises an error. The walk then
    // returns null and reaches neither the second child nor the root.
    QdSetClumpTag(QdGetFirstChildClump(root), 99);
    log.clear();
    EXPECT_EQ(QdForAllClumpsInHierarchyPointer(root, recordVisit, &log), nullptr);
    EXPECT_EQ(log, (std::vector<int>{99}));
    EXPECT_EQ(QdGetError(), 49);

    QdSetUserError();
    // With a test that accepts everything, the finder returns the root itself, not its first
    // child. The pending 49 does not keep the search from running.
    EXPECT_EQ(QdFindClump(root, always), root);
    EXPECT_EQ(QdGetError(), 49) << "an error pending before stays pending";
    EXPECT_EQ(QdGetClumpTag(QdFindTaggedClump(root, 3)), 3);
    EXPECT_EQ(QdFindTaggedClump(root, 7), nullptr);
    QdDestroyClump(root);
}

TEST_F(Geometry, BoxesNormalisationAndLightRates)
{
    QdClump* c = QdCreateClump(0, 0);
    QdVector min, max;
    // A clump without vertices reports a box at zero, not an inverted range.
    QdGetClumpLocalBBox(c, &min, &max);
    EXPECT_EQ(max.x, 0.0f);
    // The box measures 4 by 1 by 1, so dividing by 4 gives half sizes of 0.5, 0.125 and 0.125.
    QdClump* box = clumpWith({{-2, 0, 0}, {2, 1, 1}});
    QdNormalizeClump(box);
    QdGetClumpLocalBBox(box, &min, &max);
    EXPECT_FLOAT_EQ(min.x, -0.5f);
    EXPECT_FLOAT_EQ(min.y, -0.125f);
    EXPECT_FLOAT_EQ(max.z, 0.125f);
    // The rate reads back as one over a whole period: 1 / 0.3 is about 3.3, cut to 3, giving 1/3.
    QdSetClumpLightSampleRate(c, 0.3f);
    EXPECT_FLOAT_EQ(QdGetClumpLightSampleRate(c), 1.0f / 3);
    // A rate above 1 leaves the previous one in place, whereas 0 below is accepted and reads as 0.
    QdSetClumpLightSampleRate(c, 2.0f);
    EXPECT_FLOAT_EQ(QdGetClumpLightSampleRate(c), 1.0f / 3);
    QdSetClumpLightSampleRate(c, 0.0f);
    EXPECT_EQ(QdGetClumpLightSampleRate(c), 0.0f);
    // This rate would need a period of ten million; the longest one kept is 65536.
    QdSetClumpLightSampleRate(c, 1e-7f);
    EXPECT_FLOAT_EQ(QdGetClumpLightSampleRate(c), 1.0f / 65536) << "a tiny rate keeps the longest period";
    QdDestroyClump(c);
    QdDestroyClump(box);
}

TEST_F(Geometry, DuplicateAndMergeCopyGeometry)
{
    QdClump* root = clumpWith(kSquare);
    int idx[] = {1, 2, 3, 4};
    // The tag lets the polygon be found again in the copy, which shows that tags are copied with
    // the geometry.
    QdSetPolygonTag(QdAddPolygonToClump(root, 4, idx), 5);
    QdClump* child = clumpWith(kSquare);
    QdAddPolygonToClump(child, 4, idx);
    QdSetClumpTag(child, 8);
    QdAddChildToClump(root, child);
    QdClump* copy = QdDuplicateClump(root);
    ASSERT_NE(copy, nullptr);
    // Counts cover the clump alone: the child's square is not added to the root's.
    EXPECT_EQ(QdGetClumpNumPolygons(copy), 1);
    EXPECT_EQ(QdGetClumpNumVertices(copy), 4);
    EXPECT_EQ(QdGetPolygonTag(QdFindTaggedPolygon(copy, 5)), 5);
    ASSERT_EQ(QdGetClumpNumChildren(copy), 1);
    EXPECT_EQ(QdGetClumpTag(QdGetFirstChildClump(copy)), 8);

    // Source and destination are the same clump, so the merge must stop at the polygons present
    // when it began. One pass doubles 4 vertices to 8 and 1 polygon to 2.
    ASSERT_EQ(QdAddPolygonsToClump(root, root), root) << "merging into itself";
    EXPECT_EQ(QdGetClumpNumVertices(root), 8);
    EXPECT_EQ(QdGetClumpNumPolygons(root), 2);
    // Three more doublings take 2 polygons to 16.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(QdAddPolygonsToClump(root, root), root);
    EXPECT_EQ(QdGetClumpNumPolygons(root), 16);
    QdDestroyClump(copy);
    QdDestroyClump(root);
}

// The copy of a child is a root: its LTM is its own matrix, its children
// are placed inside it; a rotation in the parent shows a frame kept.
TEST_F(Geometry, ACopyOfAChildIsPlacedByItsOwnMatrixAlone)
{
    QdClump* parent = clumpWith(kSquare);
    QdClump* child = clumpWith(kSquare);
    QdClump* grandchild = clumpWith(kSquare);
    ASSERT_EQ(QdAddChildToClump(parent, child), parent);
    ASSERT_EQ(QdAddChildToClump(child, grandchild), child);
    QdMatrix* m = QdCreateMatrix();
    // The parent turns 90 degrees about z and then moves 10 along x. The child's offset (0, 2, 0)
    // turns to (-2, 0, 0) and ends at (8, 0, 0), the x checked below.
    QdRotateMatrix(m, 0, 0, 1, 90, QD_COMBINE_REPLACE);
    QdTranslateMatrix(m, 10, 0, 0, QD_COMBINE_POSTCONCAT);
    QdTransformClump(parent, m, QD_COMBINE_REPLACE);
    QdTranslateMatrix(m, 0, 2, 0, QD_COMBINE_REPLACE);
    QdTransformClump(child, m, QD_COMBINE_REPLACE);
    QdTranslateMatrix(m, 1, 0, 0, QD_COMBINE_REPLACE);
    QdTransformClump(grandchild, m, QD_COMBINE_REPLACE);
    QdVector at;
    QdGetClumpOrigin(child, &at);
    EXPECT_NEAR(at.x, 8.0f, 1e-4f) << "the child itself is inside its parent";
    for (const bool readFirst : {true, false}) {
        SCOPED_TRACE(readFirst ? "the child's LTM read before the copy" : "the child moved before the copy");
        // m still holds the last translation, by 1 along x. Moving the parent here means the copy
        // is made before the child's LTM has been read for its new placement.
        if (!readFirst)
            QdTransformClump(parent, m, QD_COMBINE_POSTCONCAT);
        QdClump* copy = QdDuplicateClump(child);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(QdGetClumpParent(copy), nullptr);
        // Outside its parent the copy has just the child's own translation, so it sits at (0, 2,
        // 0) in both rounds.
        QdGetClumpOrigin(copy, &at);
        EXPECT_NEAR(at.x, 0.0f, 1e-4f);
        EXPECT_NEAR(at.y, 2.0f, 1e-4f);
        QdMatrix* ltm = QdCreateMatrix();
        ASSERT_EQ(QdGetClumpLTM(copy, ltm), ltm);
        // Had the parent's quarter turn been kept, the x axis would come back along y with an x
        // near 0. The origin alone could not show that.
        QdVector axis{1, 0, 0};
        QdTransformVector(&axis, ltm);
        EXPECT_NEAR(axis.x, 1.0f, 1e-4f) << "the parent's rotation was kept";
        QdDestroyMatrix(ltm);
        // The grandchild's copy adds its own 1 along x to the 2 along y of the copied child.
        QdGetClumpOrigin(QdGetFirstChildClump(copy), &at);
        EXPECT_NEAR(at.x, 1.0f, 1e-4f);
        EXPECT_NEAR(at.y, 2.0f, 1e-4f);
        QdDestroyClump(copy);
    }
    QdDestroyMatrix(m);
    QdDestroyClump(parent);
}

// A child that cannot join its parent's scene (an allocation fails) stays
// where it was, in its own scene and hierarchy; destroying that scene then
// leaves the parent's alone.
TEST(HierarchyMemory, AChildThatCannotJoinItsParentStaysWhereItWas)
{
    // A plain test without the fixture, because the counting memory functions have to be passed to
    // QdInitialize. The counters are reset first, so the live count at the end covers this run.
    countingmemory::reset();
    ASSERT_EQ(QdInitialize(&countingmemory::functions), 1);
    ASSERT_NE(QdOpenDisplayDevice("NullDevice", nullptr), nullptr);
    int failures = 0;
    // Each round builds new scenes and lets a later allocation of the same call fail. The loop
    // ends at the first k for which the call succeeds, when the failure point lies beyond all its
    // allocations; 64 is just an upper bound.
    for (int k = 0; k < 64; ++k) {
        SCOPED_TRACE(testing::Message() << "allocation " << k << " of the call fails");
        QdScene* a = QdCreateScene();
        QdScene* b = QdCreateScene();
        QdClump* child = QdCreateClump(0, 0);
        QdClump* grandchild = QdCreateClump(0, 0);
        QdClump* parent = QdCreateClump(0, 0);
        ASSERT_EQ(QdAddChildToClump(child, grandchild), child);
        ASSERT_EQ(QdAddClumpToScene(a, child), a);
        ASSERT_EQ(QdAddClumpToScene(b, parent), b);
        // The failure point is an absolute call number and is set last, so the setup above cannot
        // use it up.
        countingmemory::failAt = countingmemory::calls + k;
        QdClump* joined = QdAddChildToClump(parent, child);
        // Switched off right after the call, so the checks and the cleanup allocate normally.
        countingmemory::failAt = -1;
        if (joined) {
            EXPECT_EQ(QdGetClumpParent(child), parent);
            // Child and grandchild have joined the parent in b, which makes three clumps.
            EXPECT_EQ(QdGetSceneNumClumps(b), 3);
            QdDestroyScene(a);
            QdDestroyScene(b);
            break;
        }
        ++failures;
        EXPECT_EQ(QdGetError(), QD_ERR_OUT_OF_MEMORY);
        EXPECT_EQ(QdGetClumpParent(child), nullptr);
        EXPECT_EQ(QdGetClumpNumChildren(parent), 0);
        // The grandchild is checked too, since a move given up halfway could leave part of the
        // subtree in the other scene.
        EXPECT_EQ(QdGetClumpOwner(grandchild), a);
        EXPECT_EQ(QdGetSceneNumClumps(a), 2);
        // a is destroyed while b is still in use: a link left between the two would take clumps
        // out of b, which the next checks would show.
        EXPECT_EQ(QdDestroyScene(a), 1);
        EXPECT_EQ(QdGetSceneNumClumps(b), 1) << "destroying the child's scene took the parent's tree";
        EXPECT_EQ(QdGetClumpOwner(parent), b);
        EXPECT_EQ(QdDestroyScene(b), 1);
    }
    // If the call had succeeded at once, none of the failure checks would have run.
    EXPECT_GT(failures, 0) << "no allocation of the call was made to fail";
    EXPECT_EQ(QdRelease(), 1);
    // Release must also give back what the failed rounds allocated.
    EXPECT_EQ(countingmemory::live, 0);
}

// The tags of a clump's children, first to last, each checked to have the
// clump as its parent.
std::vector<int> childTags(QdClump* c)
{
    std::vector<int> tags;
    for (QdClump* child = QdGetFirstChildClump(c); child; child = QdGetNextClump(child)) {
        EXPECT_EQ(QdGetClumpParent(child), c);
        tags.push_back(QdGetClumpTag(child));
    }
    return tags;
}

// A root with two children, copied whole and included in a block: both
// children's copies hang under the root's copy (or the block it merged
// into), in their order.
TEST_F(Geometry, ARootsTwoChildrenBothComeUnderItsCopy)
{
    QdClump* root = clumpWith(kSquare);
    QdSetClumpTag(root, 1);
    for (int tag : {2, 3}) {
        QdClump* child = clumpWith(kSquare);
        QdSetClumpTag(child, tag);
        ASSERT_EQ(QdAddChildToClump(root, child), root);
    }
    QdClump* copy = QdDuplicateClump(root);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(QdGetClumpTag(copy), 1);
    EXPECT_EQ(childTags(copy), (std::vector<int>{2, 3}));
    // The copied children must be siblings. A second child hung under the first would appear here
    // as a child of its own.
    for (QdClump* child = QdGetFirstChildClump(copy); child; child = QdGetNextClump(child))
        EXPECT_EQ(QdGetFirstChildClump(child), nullptr);

    ASSERT_EQ(QdClumpBegin(), 1);
    // Including root copies it, so root stays with the test and is destroyed separately from the
    // block.
    ASSERT_EQ(QdInclude(root), 1);
    QdClump* block = QdClumpEnd(nullptr);
    ASSERT_NE(block, nullptr);
    // The root's copy merges into the block, which adopts its children.
    EXPECT_EQ(QdGetClumpNumVertices(block), 4);
    EXPECT_EQ(childTags(block), (std::vector<int>{2, 3}));
    QdDestroyClump(block);
    QdDestroyClump(copy);
    QdDestroyClump(root);
}

// A clump made in the record a destroyed one left, then moved, reads its own
// LTM: nothing noted for the record's last tenant holds for it.
TEST_F(Geometry, AClumpInADestroyedOnesRecordReadsItsOwnLTM)
{
    QdMatrix* m = QdCreateMatrix();
    QdMatrix ltm;
    // Each round destroys its clump, so the next may get the same record. The translation differs
    // from round to round, so a leftover LTM would show the previous round's number.
    for (int round = 0; round < 4; ++round) {
        QdClump* c = QdCreateClump(0, 0);
        QdTranslateMatrix(m, static_cast<float>(round + 1), 0, 0, QD_COMBINE_REPLACE);
        ASSERT_EQ(QdTransformClump(c, m, QD_COMBINE_REPLACE), c);
        ASSERT_NE(QdGetClumpLTM(c, &ltm), nullptr);
        // m[3][0] is the x translation. Whole numbers this small are exact in a float, so plain
        // equality will do.
        EXPECT_EQ(ltm.m[3][0], static_cast<float>(round + 1)) << "round " << round;
        // Read again with nothing changed in between: the same.
        ASSERT_NE(QdGetClumpLTM(c, &ltm), nullptr);
        EXPECT_EQ(ltm.m[3][0], static_cast<float>(round + 1)) << "round " << round;
        QdDestroyClump(c);
    }
    QdDestroyMatrix(m);
}

}  // namespace
