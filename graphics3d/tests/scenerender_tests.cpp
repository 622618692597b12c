// Scenes, hints and picking through the recording stand-in device: painter's
// order without z, z-groups for clumps that interpenetrate, the order a
// camera crossing a split sees, the drawing modes the hints choose, picking,
// and lit colours from the library's lights.
#include <array>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <utility>
#include <cstring>
#include <vector>

#include "deviceevents.h"
#include "qddevice.h"
#include "qddlcontrol.h"
#include "qdlib.h"

namespace {

// Camera raster and viewport are both this size, so pixel (32, 32) lies at the middle of the view,
// where a quad centred at x = y = 0 is seen.
constexpr int kSize = 64;
// The z variant of a slot is the plain slot plus a fixed offset, so a recorded slot tells whether
// a polygon was drawn with or without z.
constexpr int kPlainSlot = 12, kZSlot = 12 + QD_Z_RASTERISER_OFFSET;

// Each test body starts inside an update of `camera` with an empty scene and an empty event list.
// A test that ends that update, to change the z state or to make another camera current, has to
// begin it again before it returns, because TearDown ends it.
class SceneRendering : public testing::Test {
protected:
    void SetUp() override
    {
        QdGetError();
        ASSERT_EQ(QdInitialize(nullptr), 1);
        // parameter() is virtual and called from here rather than from a constructor, so a derived
        // fixture's override decides which device is opened.
        device = QdOpenDisplayDevice("QDDLRecord", parameter());
        ASSERT_NE(device, nullptr);
        camera = QdCreateCamera(kSize, kSize, nullptr);
        ASSERT_NE(camera, nullptr);
        QdSetCameraViewport(camera, 0, 0, kSize, kSize);
        scene = QdCreateScene();
        ASSERT_EQ(QdBeginCameraUpdate(camera, nullptr), camera);
        // Opening the device and beginning the update may record events too; dropping them lets a
        // test count its own from zero.
        QdDeviceControl(QDDL_CONTROL_CLEAR_EVENTS, 0, 0, 0);
    }
    void TearDown() override
    {
        // The update is ended while its device is still open, and the library is released last.
        QdEndCameraUpdate(camera);
        QdCloseDisplayDevice(device);
        QdRelease();
        QdGetError();
    }
    virtual const char* parameter() const { return "depth=32"; }
    // The clumps whose polygons were rasterised, in order, and the slots used.
    static std::vector<QdClump*> drawnClumps(std::vector<int>* slots = nullptr)
    {
        // Consecutive events of one clump collapse into one entry, but `slots` gets an entry per
        // event. Events of a, a, b give {a, b} and three slots; a, b, a gives three clumps, so a
        // clump drawn in two separate runs shows up as an extra entry.
        std::vector<QdClump*> order;
        for (const QddlEvent& e : events(QDDL_EVENT_RASTERISE)) {
            // The event carries the polygon; its clump is reached through the owner field.
            QdClump* c = static_cast<QdPolygonRecord*>(e.object)->owner;
            if (order.empty() || order.back() != c)
                order.push_back(c);
            if (slots)
                slots->push_back(e.slot);
        }
        return order;
    }
    // A double-sided quad facing the camera (which looks down -z from the
    // origin), centred at (x, y) at distance `depth`, tilted in z by `tilt`
    // across its width, in the scene; drawn in list order.
    QdClump* quad(float x, float y, float depth, float h, float tilt = 0, int hints = 0)
    {
        // Vertices run counter-clockwise as seen from the origin. A positive tilt brings the left
        // edge nearer: depth 6 with tilt 0.5 puts the left side at z = -5.5 and the right at -6.5.
        QdClump* c = QdCreateClump(4, 1);
        QdAddVertexToClump(c, x - h, y - h, -depth + tilt);
        QdAddVertexToClump(c, x + h, y - h, -depth - tilt);
        QdAddVertexToClump(c, x + h, y + h, -depth - tilt);
        QdAddVertexToClump(c, x - h, y + h, -depth + tilt);
        // Vertex indices count from 1, in the order in which the vertices were added.
        int indices[] = {1, 2, 3, 4};
        QdPolygonRecord* p = QdAddPolygonToClump(c, 4, indices);
        QdSetPolygonMaterialModes(p, 0x80);
        QdSetClumpHints(c, hints);
        QdAddClumpToScene(scene, c);
        return c;
    }
    QdDevice* device = nullptr;
    QdCamera* camera = nullptr;
    QdScene* scene = nullptr;
};

TEST_F(SceneRendering, SeparableClumpsDrawFarthestFirstWithoutZAndACameraAcrossTheSplitReverses)
{
    // Added near first, so the expected order cannot come from the order of insertion.
    QdClump* nearer = quad(0, 0, 4, 0.5f);
    QdClump* farther = quad(0, 0, 8, 0.5f);
    ASSERT_EQ(QdRenderScene(scene), scene);
    std::vector<int> slots;
    EXPECT_EQ(drawnClumps(&slots), (std::vector<QdClump*>{farther, nearer}));
    EXPECT_TRUE(std::all_of(slots.begin(), slots.end(), [](int s) { return s == kPlainSlot; }));
    EXPECT_TRUE(events(QDDL_EVENT_CLEAR_Z).empty());

    // From beyond both, looking back towards the origin.
    QdSetCameraPosition(camera, 0, 0, -12);
    // Seen from z = -12 the quad at -8 is 4 away and the one at -4 is 8 away, so `nearer` is now
    // the far one and must be drawn first. The quads show their backs here, which works because
    // they are double-sided.
    QdSetCameraLookAt(camera, 0, 0, 1);
    // Without this the first render's events would still be in the list and drawnClumps would
    // return both orders joined.
    clearEvents();
    ASSERT_EQ(QdRenderScene(scene), scene);
    EXPECT_EQ(drawnClumps(), (std::vector<QdClump*>{nearer, farther}));
}

TEST_F(SceneRendering, InterpenetratingClumpsFormOneZGroupClearedOnlyUnderThem)
{
    // Both quads pass through x = 0 at about z = -6.17: a runs from -5.5 on its left to -6.5 on
    // its right, b the other way. Neither lies wholly in front of the other, so no drawing order
    // is right without z.
    QdClump* a = quad(-0.2f, 0, 6, 0.6f, 0.5f);
    QdClump* b = quad(0.2f, 0, 6, 0.6f, -0.5f);
    QdClump* apart = quad(0, 3, 20, 0.5f);
    ASSERT_EQ(QdRenderScene(scene), scene);
    std::vector<int> slots;
    const std::vector<QdClump*> drawn = drawnClumps(&slots);
    // Three runs mean that neither a nor b was taken up twice. Which of the two comes first is
    // left open; what counts is that the clump standing apart precedes them without z.
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[0], apart);
    EXPECT_EQ(slots[0], kPlainSlot);
    EXPECT_EQ(slots[1], kZSlot);
    EXPECT_EQ(slots[2], kZSlot);
    const auto clears = events(QDDL_EVENT_CLEAR_Z);
    ASSERT_FALSE(clears.empty());
    // The clears may come as several rectangles, so their areas (width times height) are added up.
    // The sum must stay below 64 * 64 / 2 = 2048 pixels, which a clear of the whole viewport would
    // exceed.
    int area = 0;
    for (const QddlEvent& e : clears)
        area += e.values[2] * e.values[3];
    EXPECT_LT(area, kSize * kSize / 2) << "only the union of the two rectangles";
    (void)a;
    (void)b;
}

TEST_F(SceneRendering, PickingFindsTheNearerClumpAndRestoresTheCamera)
{
    QdClump* nearer = quad(0, 0, 4, 0.5f);
    quad(0, 0, 8, 0.5f);
    // Another camera is made current first, so the picks below go through a camera that is not the
    // one being updated.
    QdEndCameraUpdate(camera);
    QdCamera* other = QdCreateCamera(kSize, kSize, nullptr);
    QdBeginCameraUpdate(other, nullptr);
    QdPickResult r{};
    ASSERT_EQ(QdPickScene(scene, kSize / 2, kSize / 2, camera, &r), &r);
    EXPECT_EQ(r.picked, 1);
    EXPECT_EQ(r.clump, nearer);
    EXPECT_NEAR(r.hitPoint.z, -4, 0.05f);
    QdPickResult none{};
    // Preset to a value no pick is expected to give, so that 0 afterwards proves the miss was
    // written. A miss still returns the result pointer; `picked` is what tells hit from miss.
    none.picked = 7;
    EXPECT_EQ(QdPickScene(scene, 1, 1, camera, &none), &none);
    EXPECT_EQ(none.picked, 0);
    // The state is changed while `camera` is outside an update, and the same pick must then give
    // the same clump by the z-buffered way.
    QdSetCameraZState(camera, QD_Z_STATE_BUFFERED);
    QdPickResult z{};
    ASSERT_EQ(QdPickScene(scene, kSize / 2, kSize / 2, camera, &z), &z);
    EXPECT_EQ(z.clump, nearer) << "z-buffered: the nearest of all";
    // The updates are swapped back in this order, so that `other` is not current when destroyed
    // and TearDown finds `camera` being updated.
    QdEndCameraUpdate(other);
    QdBeginCameraUpdate(camera, nullptr);
    QdDestroyCamera(other);
}

TEST_F(SceneRendering, InsideAZGroupTheNearerHitWinsAlsoWhenItIsTheHead)
{
    // Crossing quads: left of centre a is nearer, right of centre b.
    QdClump* a = quad(0, 0, 6, 0.6f, 0.5f);
    QdClump* b = quad(0, 0, 6, 0.6f, -0.5f);
    // Columns 30 and 33 lie on either side of the crossing at the middle. Whichever quad heads the
    // group, it is the right answer in one of the two columns, so a head that always won or always
    // lost would fail.
    for (int x : {kSize / 2 - 2, kSize / 2 + 1}) {
        QdPickResult r{};
        ASSERT_EQ(QdPickScene(scene, x, kSize / 2, camera, &r), &r);
        ASSERT_EQ(r.picked, 1);
        EXPECT_EQ(r.clump, x < kSize / 2 ? a : b) << x;
    }
}

TEST_F(SceneRendering, HintsChooseTheDrawingModeAndModeOneOrdersPolygonsItself)
{
    // Two interpenetrating quads in one clump: both need z.
    QdClump* c = QdCreateClump(8, 2);
    // The first four corners run from z = -5.5 on the left to -6.5 on the right, the last four the
    // other way, so the two polygons cross at x = 0.
    const float corners[8][3] = {{-1, -1, -5.5f}, {1, -1, -6.5f}, {1, 1, -6.5f}, {-1, 1, -5.5f},
                                 {-1, -1, -6.5f}, {1, -1, -5.5f}, {1, 1, -5.5f}, {-1, 1, -6.5f}};
    for (const auto& v : corners)
        QdAddVertexToClump(c, v[0], v[1], v[2]);
    int first[] = {1, 2, 3, 4}, second[] = {5, 6, 7, 8};
    QdSetPolygonMaterialModes(QdAddPolygonToClump(c, 4, first), 0x80);
    QdSetPolygonMaterialModes(QdAddPolygonToClump(c, 4, second), 0x80);
    ASSERT_EQ(QdSetClumpHints(c, QD_HINT_HS), c);
    EXPECT_EQ(QdGetClumpHints(c), QD_HINT_HS);
    clearEvents();
    QdRenderClump(c);
    std::vector<int> slots;
    // Called for the slots alone; the returned list would hold just c.
    drawnClumps(&slots);
    EXPECT_EQ(slots, (std::vector<int>{kZSlot, kZSlot}));
    EXPECT_EQ(events(QDDL_EVENT_CLEAR_Z).size(), 1u);

    // With no hints the same crossing polygons are drawn in plain slots, and the overlap is not
    // resolved.
    ASSERT_EQ(QdSetClumpHints(c, 0), c);
    clearEvents();
    slots.clear();
    QdRenderClump(c);
    drawnClumps(&slots);
    EXPECT_EQ(slots, (std::vector<int>{kPlainSlot, kPlainSlot}));
    EXPECT_TRUE(events(QDDL_EVENT_CLEAR_Z).empty());

    // Mode 0 picks the later polygon, mode 2 the nearer one (left: the first).
    QdPickResult r{};
    ASSERT_NE(QdPickClump(c, kSize / 2 - 6, kSize / 2, camera, &r), nullptr);
    EXPECT_EQ(QdGetPolygonTag(r.polygon), 0);
    QdSetPolygonTag(r.polygon, 9);
    // Added to hints of 0, so the clump goes from mode 0 to mode 2 for the next pick.
    QdAddHintToClump(c, QD_HINT_EDITABLE);
    QdPickResult z{};
    ASSERT_NE(QdPickClump(c, kSize / 2 - 6, kSize / 2, camera, &z), nullptr);
    EXPECT_EQ(z.picked, 1);

    // A hint value of 8 is refused with error 48. The two calls after it pass a bad clump and a
    // bad hint together, and the error shows which is judged first: adding reports 1, for the
    // clump, while removing reports 48, for the hint.
    EXPECT_EQ(QdSetClumpHints(c, 8), nullptr);
    EXPECT_EQ(QdGetError(), 48);
    EXPECT_EQ(QdAddHintToClump(nullptr, 8), nullptr);
    EXPECT_EQ(QdGetError(), 1);
    EXPECT_EQ(QdRemoveHintFromClump(nullptr, 8), nullptr);
    EXPECT_EQ(QdGetError(), 48);
}

TEST_F(SceneRendering, AClosedConvexMeshInModeOneIsOneRunWithoutZ)
{
    QdClump* c = QdCreateClump(8, 6);
    // A cube with corners at plus and minus 1, moved 6 down the z axis so that it spans z = -7 to
    // -5, ahead of the camera.
    const float k[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                           {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    for (const auto& v : k)
        QdAddVertexToClump(c, v[0], v[1], v[2] - 6);
    // Every face is wound counter-clockwise as seen from outside. The faces of a convex solid that
    // look towards the eye never cover one another, so they can be drawn in one run without z.
    const int faces[6][4] = {{1, 4, 3, 2}, {5, 6, 7, 8}, {1, 2, 6, 5}, {4, 8, 7, 3}, {1, 5, 8, 4}, {2, 3, 7, 6}};
    for (const auto& f : faces) {
        // The table is const, so the call is handed a mutable copy of the row.
        int i[4] = {f[0], f[1], f[2], f[3]};
        QdAddPolygonToClump(c, 4, i);
    }
    ASSERT_EQ(QdSetClumpHints(c, QD_HINT_HS), c);
    clearEvents();
    QdRenderClump(c);
    std::vector<int> slots;
    drawnClumps(&slots);
    EXPECT_FALSE(slots.empty());
    EXPECT_TRUE(std::all_of(slots.begin(), slots.end(), [](int s) { return s == kPlainSlot; }));
    EXPECT_TRUE(events(QDDL_EVENT_CLEAR_Z).empty());

    // Another length, or an order of another clump's polygons, is refused.
    int reversed[6] = {5, 4, 3, 2, 1, 0};
    // These are polygon indices and count from 0, unlike the vertex indices of a polygon, which
    // count from 1.
    QdClumpOrder* order = QdCreateClumpOrder(c, reversed);
    ASSERT_NE(order, nullptr);
    QdClump* other = quad(0, 0, 5, 1);
    // `other` has one polygon and the order holds six. The refusal leaves the order intact and
    // with the caller, and it is given to c below.
    EXPECT_EQ(QdSetClumpOrder(other, order), nullptr);
    // Six polygons have indices 0 to 5, so 6 is one past the end and the order is not even
    // created.
    int bad[6] = {0, 1, 2, 3, 4, 6};
    EXPECT_EQ(QdCreateClumpOrder(c, bad), nullptr);
    // Success returns the order that was replaced, and that one is now the caller's to destroy;
    // the new order belongs to the clump.
    QdClumpOrder* previous = QdSetClumpOrder(c, order);
    ASSERT_NE(previous, nullptr);
    QdDestroyClumpOrder(previous);
}

TEST_F(SceneRendering, HiddenSurfaceAboveAThousandPolygonsBecomesEditable)
{
    QdClump* c = QdCreateClump(3, 1001);
    QdAddVertexToClump(c, 0, 0, -5);
    QdAddVertexToClump(c, 1, 0, -5);
    QdAddVertexToClump(c, 0, 1, -5);
    int t[3] = {1, 2, 3};
    // All 1001 polygons share the same three vertices, since it is their number that matters here.
    for (int i = 0; i < 1001; ++i)
        QdAddPolygonToClump(c, 3, t);
    ASSERT_EQ(QdSetClumpHints(c, QD_HINT_HS), c);
    // The hints read back are not the ones set: the library added the editable hint by itself.
    EXPECT_EQ(QdGetClumpHints(c), QD_HINT_HS | QD_HINT_EDITABLE);
}

QdPolygonRecord* QDAPI keepPolygon(QdPolygonRecord* p, void* out)
{
    // Each visit overwrites the pointer, so the last polygon visited remains. Callers use it on
    // clumps of one polygon and start from null, which would survive a walk that visits nothing.
    return *static_cast<QdPolygonRecord**>(out) = p;
}

// Appends to the vector behind `tags`, so the order of the tags is the order of the walk.
QdPolygonRecord* QDAPI appendTag(QdPolygonRecord* p, void* tags)
{
    static_cast<std::vector<int>*>(tags)->push_back(QdGetPolygonTag(p));
    return p;
}

TEST_F(SceneRendering, AnOrderMustHoldEachPolygonOfTheDrawingListOnce)
{
    QdClump* c = QdCreateClump(4, 4);
    QdAddVertexToClump(c, 0, 0, -5);
    QdAddVertexToClump(c, 1, 0, -5);
    QdAddVertexToClump(c, 0, 1, -5);
    int t[3] = {1, 2, 3};
    // Each polygon's tag equals its index, so the tags read after reordering can be compared
    // directly with the index list.
    for (int i = 0; i < 4; ++i)
        QdSetPolygonTag(QdAddPolygonToClump(c, 3, t), i);
    // A polygon listed twice would be destroyed twice with the clump, and the
    // one left out never.
    const std::array<std::array<int, 4>, 3> refused{{{0, 0, 2, 3}, {3, 2, 1, 3}, {1, 1, 1, 1}}};
    for (const auto& indices : refused) {
        QdClumpOrder* order = QdCreateClumpOrder(c, indices.data());
        // The indices are all in range, so creating the order succeeds; the repeat is caught when
        // it is set on the clump. In {0, 0, 2, 3} polygon 0 comes twice and 1 is missing.
        ASSERT_NE(order, nullptr);
        EXPECT_EQ(QdSetClumpOrder(c, order), nullptr);
        // A refused order was not taken over, so it must be destroyed here.
        QdDestroyClumpOrder(order);
    }
    // The temporary array lives until the end of this statement, so its indices can be read during
    // the call but not later.
    QdClumpOrder* reversed = QdCreateClumpOrder(c, std::array<int, 4>{3, 2, 1, 0}.data());
    QdClumpOrder* previous = QdSetClumpOrder(c, reversed);
    ASSERT_NE(previous, nullptr);
    QdDestroyClumpOrder(previous);
    std::vector<int> tags;
    QdForAllPolygonsInClumpPointer(c, appendTag, &tags);
    EXPECT_EQ(tags, (std::vector<int>{3, 2, 1, 0}));
    // This clump was never added to the scene. Destroying it after the refusals and the accepted
    // reordering also exercises the freeing of its polygons.
    QdDestroyClump(c);
}

TEST_F(SceneRendering, TheLibrarysLightsColourWhatIsDrawn)
{
    QdRaster* r = camera->raster;
    // Blackened first, so that a colour read back can only come from this render. The stride is in
    // bytes and may exceed the width, hence stride times height.
    std::memset(r->pixels, 0, static_cast<size_t>(r->stride) * r->height);
    QdClump* c = quad(0, 0, 2, 1);
    QdPolygonRecord* p = nullptr;
    QdForAllPolygonsInClumpPointer(c, keepPolygon, &p);
    ASSERT_NE(p, nullptr);
    // Without ambient the colour comes from the light alone. The light points down -z, straight at
    // a quad that faces +z, so full green and no red is expected.
    QdSetPolygonAmbientRGB(p, 0, 0, 0);
    QdSetPolygonDiffuseRGB(p, 0, 1, 0);
    QdLight* l = QdCreateLight(QD_LIGHT_DIRECTIONAL, 0, 0, -1, 1);
    QdAddLightToScene(scene, l);
    ASSERT_EQ(QdRenderScene(scene), scene);
    uint32_t pixel;
    // Row 32, column 32, at 4 bytes a pixel. memcpy reads the value without assuming that the byte
    // pointer is aligned for a uint32_t.
    std::memcpy(&pixel, r->pixels + (kSize / 2) * r->stride + (kSize / 2) * 4, 4);
    EXPECT_EQ(pixel & r->greenMask, r->greenMask);
    EXPECT_EQ(pixel & r->redMask, 0u);
}

TEST_F(SceneRendering, AZBufferedCameraDrawsEveryClumpWithTheZSlotsAndNoClearOfItsOwn)
{
    quad(0, 0, 4, 0.5f);
    // The hidden-surface hint would give this clump a z clear of its own under an unbuffered
    // camera; here it must not.
    quad(0, 0, 8, 0.5f, 0, QD_HINT_HS);
    // The z state is changed between two updates rather than inside one.
    QdEndCameraUpdate(camera);
    QdSetCameraZState(camera, QD_Z_STATE_BUFFERED);
    QdBeginCameraUpdate(camera, nullptr);
    // Cleared after the update has begun, so a z clear recorded by the beginning itself is not
    // charged to the clumps.
    clearEvents();
    ASSERT_EQ(QdRenderScene(scene), scene);
    std::vector<int> slots;
    EXPECT_EQ(drawnClumps(&slots).size(), 2u);
    EXPECT_EQ(slots, (std::vector<int>{kZSlot, kZSlot}));
    EXPECT_TRUE(events(QDDL_EVENT_CLEAR_Z).empty());
    QdPickResult r{};
    EXPECT_EQ(QdPickScene(scene, kSize / 2, kSize / 2, camera, &r), &r);
    EXPECT_EQ(r.picked, 1);
}

// Facet-lit polygons draw through slot 12, vertex-lit ones through 13.
constexpr int kVertexLitSlot = 13;

// Light sampling 2 moves a polygon from slot 12 to slot 13. It serves both as a walk callback and
// as a direct call on one polygon.
QdPolygonRecord* QDAPI lightPerVertex(QdPolygonRecord* p) { return QdSetPolygonLightSampling(p, 2); }

TEST_F(SceneRendering, ClumpsOfMixedRenderKindsDrawEachPolygonThroughItsOwnKind)
{
    QdClump* facet = quad(-1.5f, 0, 6, 0.4f);
    QdClump* vertex = quad(0, 0, 7, 0.4f);
    QdForAllPolygonsInClump(vertex, lightPerVertex);
    // One clump, two kinds: the shared-kind short cut must not be taken.
    QdClump* mixed = QdCreateClump(8, 2);
    const float x0 = 1.0f, x1 = 2.0f;
    // The pass for y = -0.5 makes a quad from -0.9 to -0.2, the one for 0.5 a quad from 0.1 to
    // 0.8. They share no vertices and do not overlap.
    for (float y : {-0.5f, 0.5f}) {
        QdAddVertexToClump(mixed, x0, y - 0.4f, -8);
        QdAddVertexToClump(mixed, x1, y - 0.4f, -8);
        QdAddVertexToClump(mixed, x1, y + 0.3f, -8);
        QdAddVertexToClump(mixed, x0, y + 0.3f, -8);
    }
    int lower[] = {1, 2, 3, 4}, upper[] = {5, 6, 7, 8};
    QdPolygonRecord* plain = QdAddPolygonToClump(mixed, 4, lower);
    QdPolygonRecord* perVertex = QdAddPolygonToClump(mixed, 4, upper);
    lightPerVertex(perVertex);
    QdSetClumpHints(mixed, 0);
    QdAddClumpToScene(scene, mixed);
    clearEvents();
    ASSERT_EQ(QdRenderScene(scene), scene);

    std::vector<std::pair<QdClump*, int>> seen;
    // The events are read directly because the check needs clump and slot paired, which
    // drawnClumps keeps in separate lists.
    for (const QddlEvent& e : events(QDDL_EVENT_RASTERISE)) {
        auto* p = static_cast<QdPolygonRecord*>(e.object);
        seen.emplace_back(p->owner, e.slot);
        if (p == plain) {
            EXPECT_EQ(e.slot, kPlainSlot);
        }
        if (p == perVertex) {
            EXPECT_EQ(e.slot, kVertexLitSlot);
        }
    }
    // Each clump's slots follow its polygons' kinds (the clumps lie apart on
    // screen, so their order is the tree's).
    std::sort(seen.begin(), seen.end());
    std::vector<std::pair<QdClump*, int>> expected{
        {mixed, kPlainSlot}, {mixed, kVertexLitSlot}, {vertex, kVertexLitSlot}, {facet, kPlainSlot}};
    // Pairs sort by clump address first, and addresses vary from run to run. Sorting both lists
    // the same way makes the comparison independent of that.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);

    // Mode 2 on the mixed clump: z slots of each kind, one z clear of its own.
    QdAddHintToClump(mixed, QD_HINT_EDITABLE);
    clearEvents();
    QdRenderClump(mixed);
    std::vector<int> slots;
    drawnClumps(&slots);
    // The z slots are 12 and 13, each plus the offset, in the order the polygons were attached.
    // The change of kind between them must not cause a second clear.
    EXPECT_EQ(slots, (std::vector<int>{kZSlot, kVertexLitSlot + QD_Z_RASTERISER_OFFSET}));
    EXPECT_EQ(events(QDDL_EVENT_CLEAR_Z).size(), 1u);
}

TEST_F(SceneRendering, ModeZeroPicksTheLastPolygonDrawnModeTwoTheNearest)
{
    // Two overlapping parallel quads in one clump: the nearer one first.
    QdClump* c = QdCreateClump(8, 2);
    // Vertices 1 to 4 lie at z = -5 and 5 to 8 at z = -7, so the polygon attached last is the
    // farther one and the two modes must disagree.
    for (float depth : {5.0f, 7.0f}) {
        QdAddVertexToClump(c, -1, -1, -depth);
        QdAddVertexToClump(c, 1, -1, -depth);
        QdAddVertexToClump(c, 1, 1, -depth);
        QdAddVertexToClump(c, -1, 1, -depth);
    }
    int nearIndices[] = {1, 2, 3, 4}, farIndices[] = {5, 6, 7, 8};
    QdPolygonRecord* nearer = QdAddPolygonToClump(c, 4, nearIndices);
    QdPolygonRecord* farther = QdAddPolygonToClump(c, 4, farIndices);
    struct Case {
        int hints;
        QdPolygonRecord* expected;
        float z;
    };
    // The first case is repeated at the end to show that going back to mode 0 leaves nothing of
    // mode 2 behind.
    const Case cases[] = {{0, farther, -7}, {QD_HINT_EDITABLE, nearer, -5}, {0, farther, -7}};
    for (const Case& k : cases) {
        ASSERT_EQ(QdSetClumpHints(c, k.hints), c);
        QdPickResult r{};
        ASSERT_EQ(QdPickClump(c, kSize / 2, kSize / 2, camera, &r), &r);
        ASSERT_EQ(r.picked, 1) << k.hints;
        EXPECT_EQ(r.polygon, k.expected) << "hints " << k.hints;
        EXPECT_NEAR(r.hitPoint.z, k.z, 0.01f) << k.hints;
        // What is drawn agrees: in mode 0 the later polygon covers the pixel.
        QdPickResult s{};
        // c was not added to the fixture's scene, so the pick goes through the scene that the
        // library reports as its owner.
        ASSERT_EQ(QdPickScene(QdGetClumpOwner(c), kSize / 2, kSize / 2, camera, &s), &s);
        EXPECT_EQ(s.polygon, k.expected) << "scene pick, hints " << k.hints;
    }
}

TEST_F(SceneRendering, ContainerClumpsHoldTheClumpsInsideThemAndDrawFirst)
{
    // A back wall with an unused front vertex: a box the small quads lie in.
    QdClump* room = quad(0, 0, 12, 3);
    // The wall lies flat at z = -12; this vertex, used by no polygon, stretches the clump's box to
    // z = -2. The quads at -8 and -5 then fall inside it, while what is drawn stays the same.
    QdAddVertexToClump(room, 2.9f, 2.9f, -2);
    ASSERT_EQ(QdSetClumpHints(room, QD_HINT_CONTAINER), room);
    QdClump* farther = quad(0.3f, 0, 8, 0.5f);
    QdClump* nearer = quad(-0.3f, 0, 5, 0.5f);
    // Checked before any render and again after it, since placing the contents inside the
    // container must neither lose nor double them.
    EXPECT_EQ(QdGetSceneNumClumps(scene), 3);
    ASSERT_EQ(QdRenderScene(scene), scene);
    // The container comes first, then its contents from far to near.
    EXPECT_EQ(drawnClumps(), (std::vector<QdClump*>{room, farther, nearer}));
    EXPECT_EQ(QdGetSceneNumClumps(scene), 3) << "contents are counted once placed";

    QdPickResult r{};
    ASSERT_EQ(QdPickScene(scene, kSize / 2, kSize / 2, camera, &r), &r);
    EXPECT_EQ(r.clump, nearer);
    ASSERT_EQ(QdPickScene(scene, 25, 25, camera, &r), &r);
    EXPECT_EQ(r.clump, room) << "beside the small quads, the wall";

    // The hint taken away: the room becomes an ordinary leaf that the small
    // quads overlap, so all three are still drawn and counted.
    ASSERT_EQ(QdRemoveHintFromClump(room, QD_HINT_CONTAINER), room);
    clearEvents();
    ASSERT_EQ(QdRenderScene(scene), scene);
    // Just the number is checked: once the room is an ordinary clump whose box overlaps the
    // others, no particular order is promised here.
    EXPECT_EQ(drawnClumps().size(), 3u);
    EXPECT_EQ(QdGetSceneNumClumps(scene), 3);
}

// Containers A (far) and B (near) split along z; X straddles the split and
// lies in the split's contents, Y lies inside B. The split's contents come
// after B is appended and before B's own contents.
TEST_F(SceneRendering, AContainerSplitsContentsComeBeforeTheNearContainersOwn)
{
    // The boxes become z = -20 to -12 for a and -10 to -2 for b, so a plane between -12 and -10
    // separates them.
    QdClump* a = quad(0, 0, 20, 3);
    QdAddVertexToClump(a, 2.9f, 2.9f, -12);
    QdClump* b = quad(0, 0, 10, 3);
    QdAddVertexToClump(b, 2.9f, 2.9f, -2);
    for (QdClump* c : {a, b})
        ASSERT_EQ(QdSetClumpHints(c, QD_HINT_CONTAINER), c);
    // With its extra vertex x reaches from z = -14 to -6, across the gap, so it fits in neither
    // container.
    QdClump* x = quad(0, 0, 14, 0.5f);
    QdAddVertexToClump(x, 0.4f, 0.4f, -6);
    QdClump* y = quad(0.5f, 0.5f, 5, 0.3f);
    ASSERT_EQ(QdRenderScene(scene), scene);
    // The quad of x, at distance 14, lies behind b's wall at 10 and is still drawn after it: the
    // place in the tree decides here, not the depth.
    EXPECT_EQ(drawnClumps(), (std::vector<QdClump*>{a, b, x, y}));
}

TEST_F(SceneRendering, PickingPutsBackTheCurrentCameraAndItsZPass)
{
    QdClump* c = quad(0, 0, 4, 0.5f);
    QdCamera* zCamera = QdCreateCamera(kSize, kSize, nullptr);
    QdSetCameraViewport(zCamera, 0, 0, kSize, kSize);
    QdSetCameraZState(zCamera, QD_Z_STATE_BUFFERED);
    QdPickResult r{};
    // Picked through a z-buffered camera while `camera` is being updated; neither this pick nor
    // the clump pick below may leave that camera or its z state in force.
    ASSERT_EQ(QdPickScene(scene, kSize / 2, kSize / 2, zCamera, &r), &r);
    EXPECT_EQ(r.clump, c);
    ASSERT_EQ(QdPickClump(c, kSize / 2, kSize / 2, zCamera, &r), &r);
    // Drawing goes on through the camera being updated, without z.
    clearEvents();
    ASSERT_EQ(QdRenderClump(c), c);
    const auto transforms = events(QDDL_EVENT_VERTEX_TRANSFORM);
    ASSERT_FALSE(transforms.empty());
    // The camera recorded with each vertex transform shows which one the drawing really used.
    for (const QddlEvent& e : transforms)
        EXPECT_EQ(e.object, camera);
    std::vector<int> slots;
    drawnClumps(&slots);
    EXPECT_EQ(slots, (std::vector<int>{kPlainSlot}));

    // Outside any update no camera becomes current.
    QdEndCameraUpdate(camera);
    // The pick works without an update in progress. The render after it must still fail, which
    // shows that the pick did not leave zCamera current.
    ASSERT_EQ(QdPickScene(scene, kSize / 2, kSize / 2, zCamera, &r), &r);
    EXPECT_EQ(QdRenderClump(c), nullptr);
    EXPECT_EQ(QdGetError(), QD_ERR_NO_CURRENT_CAMERA);
    QdBeginCameraUpdate(camera, nullptr);
    QdDestroyCamera(zCamera);
}

TEST_F(SceneRendering, MovingAVertexSplitsTheQuadAndRelightsWhatIsDrawn)
{
    QdRaster* r = camera->raster;
    // Masks out green and shifts it down to start at bit 0: a mask of 0xff00 has 8 trailing zeros
    // and gives 0 to 255. The mask must not be 0, for which __builtin_ctz is undefined.
    auto green = [&](int x, int y) {
        uint32_t p;
        std::memcpy(&p, r->pixels + y * r->stride + x * 4, 4);
        return (p & r->greenMask) >> __builtin_ctz(r->greenMask);
    };
    QdClump* c = quad(0, 0, 2, 1);
    QdPolygonRecord* p = nullptr;
    QdForAllPolygonsInClumpPointer(c, keepPolygon, &p);
    QdSetPolygonAmbientRGB(p, 0, 0, 0);
    QdSetPolygonDiffuseRGB(p, 0, 1, 0);
    QdAddLightToScene(scene, QdCreateLight(QD_LIGHT_DIRECTIONAL, 0, 0, -1, 1));
    std::memset(r->pixels, 0, static_cast<size_t>(r->stride) * r->height);
    ASSERT_EQ(QdRenderScene(scene), scene);
    EXPECT_EQ(events(QDDL_EVENT_RASTERISE).size(), 1u);
    // Column 40, row 24 is up and to the right of the middle, in the half that the moved vertex
    // will tilt.
    const uint32_t lit = green(kSize / 2 + 8, kSize / 2 - 8);
    EXPECT_GT(lit, 200u);

    // The top right corner (vertex 3) pulled towards the camera and aside:
    // that half turns from the light.
    const QdVector pulled{2, 1, -1.2f};
    // Vertex 3 goes from (1, 1, -2) to (2, 1, -1.2), so the four corners no longer lie in one
    // plane and the quad has to be drawn as triangles.
    ASSERT_EQ(QdSetClumpVertex(c, 3, &pulled), c);
    // The clump still counts one polygon although two triangles are rasterised below; the split
    // does not show in the count.
    EXPECT_EQ(QdGetClumpNumPolygons(c), 1);
    clearEvents();
    // Blackened again, so the colour read below is not left over from the first render.
    std::memset(r->pixels, 0, static_cast<size_t>(r->stride) * r->height);
    ASSERT_EQ(QdRenderScene(scene), scene);
    const auto drawn = events(QDDL_EVENT_RASTERISE);
    ASSERT_EQ(drawn.size(), 2u) << "two triangles now";
    EXPECT_EQ(drawn[0].slot, kZSlot) << "moving made it editable: its own z pass";
    EXPECT_LT(green(kSize / 2 + 12, kSize / 2 - 12), lit) << "relit: the tilted half is darker";

    // A vertex behind the near plane has no viewport position.
    int x = -1, y = -1, visible = 7;
    const QdVector behind{0, 0, 1};
    // At z = 1 vertex 1 is behind the camera. The call still succeeds with 1; `visible` reports
    // that there is no position, and x keeps its -1.
    QdSetClumpVertex(c, 1, &behind);
    ASSERT_EQ(QdGetClumpVertexViewportPosition(c, 1, camera, &x, &y, &visible), 1);
    EXPECT_EQ(visible, 0);
    EXPECT_EQ(x, -1) << "untouched";
    ASSERT_EQ(QdGetClumpVertexViewportPosition(c, 2, camera, &x, &y, &visible), 1);
    EXPECT_EQ(visible, 1);
    // A null camera is a failure of the call itself, returning 0 with an error, unlike a vertex
    // that merely cannot be seen.
    EXPECT_EQ(QdGetClumpVertexViewportPosition(c, 2, nullptr, &x, &y, &visible), 0);
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_ARGUMENT);
}

// A device that splits everything into triangles.
class TriangleDevice : public SceneRendering {
protected:
    // SetUp passes this to the device, so the whole fixture is the same but for the limit of three
    // sides.
    const char* parameter() const override { return "depth=32;sides=3"; }
};

QdPolygonRecord* QDAPI collectTags(QdPolygonRecord* p, void* out)
{
    // The tags pile up over several walks, so a caller that reuses the vector clears it first.
    static_cast<std::vector<int>*>(out)->push_back(QdGetPolygonTag(p));
    return p;
}

TEST_F(TriangleDevice, PolygonsAreVisitedInAttachmentOrderSplitParentsIncluded)
{
    QdClump* c = QdCreateClump(5, 3);
    const float v[5][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 0}};
    for (const auto& p : v)
        QdAddVertexToClump(c, p[0], p[1], -5);
    int triangle[3] = {1, 2, 3}, square[4] = {1, 2, 3, 4}, last[3] = {2, 5, 3};
    QdSetPolygonTag(QdAddPolygonToClump(c, 3, triangle), 1);
    // This device has to split the square, yet the returned record stays the one that is tagged,
    // visited and found.
    QdPolygonRecord* split = QdAddPolygonToClump(c, 4, square);
    QdSetPolygonTag(split, 2);
    QdSetPolygonTag(QdAddPolygonToClump(c, 3, last), 3);
    std::vector<int> tags;
    ASSERT_EQ(QdForAllPolygonsInClumpPointer(c, collectTags, &tags), c);
    // Three tags, not four: the square is visited once, in its own place between the triangles,
    // and its parts are not visited separately.
    EXPECT_EQ(tags, (std::vector<int>{1, 2, 3}));
    // Now the square and the last triangle both carry tag 3, and the number of sides, 4 or 3,
    // tells which one the search returned.
    QdSetPolygonTag(split, 3);
    QdPolygonRecord* found = QdFindTaggedPolygon(c, 3);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(QdGetPolygonNumSides(found), 3) << "the last match in attachment order";
    QdClump* copy = QdDuplicateClump(c);
    tags.clear();
    QdForAllPolygonsInClumpPointer(copy, collectTags, &tags);
    // The copy keeps the tags and the attachment order, with the split square again counted once.
    EXPECT_EQ(tags, (std::vector<int>{1, 3, 3}));
}

}  // namespace
