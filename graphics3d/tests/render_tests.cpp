// Drawing clumps through the recording stand-in device: culling by the box,
// the clip chain for clumps that cross an edge, the vertex transform cache,
// damage, the rasteriser slots of each drawing mode and the pixels drawn.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "deviceevents.h"
#include "qddevice.h"
#include "qddlcontrol.h"
#include "qdlib.h"

namespace {

// Screen coordinates come back as 16.16 fixed point, so the middle of this viewport, pixel 32,
// reads as 32 * 65536. The pixel bounds 16 and 48 used below are a quarter and three quarters of
// this size; change them together.
constexpr int kCameraSize = 64;
// A clump without hints draws its polygons in list order.
constexpr std::uint32_t kNoHints = 0;

// A test body starts inside a running camera update on the recording device, with an empty event
// list and an undamaged camera. TearDown ends that update, so a test that ends it itself begins it
// again before it returns.
class Rendering : public testing::Test {
protected:
    void SetUp() override
    {
        QdGetError();
        ASSERT_EQ(QdInitialize(nullptr), 1);
        device = QdOpenDisplayDevice("QDDLRecord", "depth=32");
        ASSERT_NE(device, nullptr);
        camera = QdCreateCamera(kCameraSize, kCameraSize, nullptr);
        ASSERT_NE(camera, nullptr);
        QdSetCameraViewport(camera, 0, 0, kCameraSize, kCameraSize);
        // The rectangle is far larger than the 64-pixel camera, so it takes in the whole damage
        // map. Without this, damage left from set-up would be counted by the tests that expect
        // zero damaged tiles.
        QdUndamageCameraViewport(camera, 0, 0, 1 << 20, 1 << 20);
        ASSERT_EQ(QdBeginCameraUpdate(camera, nullptr), camera);
        // Must come last: opening the device and beginning the update may record events of their
        // own, and the tests count from here.
        clearEvents();
    }
    void TearDown() override
    {
        QdEndCameraUpdate(camera);
        QdCloseDisplayDevice(device);
        QdRelease();
        QdGetError();
    }
    // Transforms of the clump's own vertices (the box corners come as 8).
    static std::vector<int> vertexTransformModes(int count)
    {
        // An event holds its vertex count in values[0] and its mode in values[1]. Filtering by
        // count tells a 4-vertex clump from its 8 box corners, so a test clump with 8 vertices
        // could not be told apart here. An empty result means the vertices were not transformed
        // since the last clearEvents().
        std::vector<int> modes;
        for (const QddlEvent& e : events(QDDL_EVENT_VERTEX_TRANSFORM))
            if (e.values[0] == count)
                modes.push_back(e.values[1]);
        return modes;
    }
    static int damagedTiles(const QdCamera* c)
    {
        int n = 0;
        // row &= row - 1 drops the lowest set bit, so the inner loop runs once per damaged tile:
        // 0b1100 becomes 0b1000, then 0, and adds 2. The loop works on a copy of the row and
        // leaves the camera's damage as it was.
        for (uint32_t row : c->damageA)
            for (; row; row &= row - 1)
                ++n;
        return n;
    }
    // A square facing the camera (which looks down -z from the origin),
    // centred at (x, y) and at distance `depth`, side 2h, drawn in `kind`.
    static QdClump* square(float x, float y, float depth, float h, std::uint32_t hints = kNoHints)
    {
        QdClump* c = QdCreateClump(4, 1);
        if (!c)
            return nullptr;
        const float z = -depth;
        QdAddVertexToClump(c, x - h, y - h, z);
        QdAddVertexToClump(c, x + h, y - h, z);
        QdAddVertexToClump(c, x + h, y + h, z);
        QdAddVertexToClump(c, x - h, y + h, z);
        // Vertex indices count from 1, in the order the vertices were added.
        int indices[] = {1, 2, 3, 4};
        QdPolygonRecord* p = QdAddPolygonToClump(c, 4, indices);
        if (!p)
            return nullptr;
        QdSetPolygonMaterialModes(p, 0x80); // double-sided: winding plays no part here
        // Set explicitly because the hints decide the drawing mode: none draws in list order,
        // QD_HINT_EDITABLE takes the z-buffered path.
        c->hints = hints;
        lastPolygon = p;
        return c;
    }
    // A quad reaching in depth from `nearDepth` to `farDepth` along x = 0,
    // across the middle of the view.
    static QdClump* slab(float nearDepth, float farDepth)
    {
        QdClump* c = QdCreateClump(4, 1);
        if (!c)
            return nullptr;
        // The slab is kept this thin so that it stays clear of the side planes even close to the
        // camera: at depth 0.01 it spans 0.5 ± 0.5 * 0.001 / 0.01, that is 0.45 to 0.55 of the
        // view. Whatever clipping happens is then due to the near or far plane alone.
        QdAddVertexToClump(c, -0.001f, -0.001f, -nearDepth);
        QdAddVertexToClump(c, 0.001f, -0.001f, -nearDepth);
        QdAddVertexToClump(c, 0.001f, 0.001f, -farDepth);
        QdAddVertexToClump(c, -0.001f, 0.001f, -farDepth);
        int indices[] = {1, 2, 3, 4};
        QdPolygonRecord* p = QdAddPolygonToClump(c, 4, indices);
        if (!p)
            return nullptr;
        QdSetPolygonMaterialModes(p, 0x80);
        c->hints = kNoHints;
        return c;
    }
    static void move(QdClump* c, float x, float y, float z)
    {
        QdMatrix* m = QdCreateMatrix();
        QdTranslateMatrix(m, x, y, z, QD_COMBINE_REPLACE);
        // Post-concatenation adds the shift to the transform the clump already has. The stored
        // vertices do not change, so a square built at x = -5 and moved by 5 is drawn around x =
        // 0.
        QdTransformClump(c, m, QD_COMBINE_POSTCONCAT);
        QdDestroyMatrix(m);
    }
    QdDevice* device = nullptr;
    QdCamera* camera = nullptr;
    // Set by square() and overwritten by its next successful call; slab() leaves it alone. Use it
    // before building another square and while its clump still exists.
    static inline QdPolygonRecord* lastPolygon = nullptr;
};

TEST_F(Rendering, ArgumentsAndTheCurrentCameraAreChecked)
{
    EXPECT_EQ(QdRenderClump(nullptr), nullptr);
    EXPECT_EQ(QdGetError(), 1);
    QdClump* c = square(0, 0, 5, 1);
    ASSERT_NE(c, nullptr);
    // With no update running there is no current camera, so the draw must fail with error 92
    // before a single vertex is transformed.
    QdEndCameraUpdate(camera);
    EXPECT_EQ(QdRenderClump(c), nullptr);
    EXPECT_EQ(QdGetError(), 92);
    EXPECT_TRUE(events(QDDL_EVENT_VERTEX_TRANSFORM).empty());
    QdBeginCameraUpdate(camera, nullptr);
}

TEST_F(Rendering, ClumpsThatCannotShowMakeNoDeviceCallAndNoDamage)
{
    struct Case {
        const char* what;
        float x, depth;
        bool off;
        // Expected value of the clump's outcode after the draw; -1 means it is not compared, as
        // for the clump that is switched off.
        int outcode;
    };
    // At depth 5 the view spans x = -5 to 5. The square at x = -20 ends at -19, which maps to 0.5
    // - 0.5 * 19 / 5 = -1.4, well left of 0. A depth of -5 puts the square at z = 5, behind the
    // camera.
    const Case cases[] = {
        {"behind the near plane", 0, -5, false, QD_OUTSIDE_NEAR},
        {"wholly left of the view", -20, 5, false, QD_OUTSIDE_LEFT},
        {"wholly right of the view", 20, 5, false, QD_OUTSIDE_RIGHT},
        {"switched off", 0, 5, true, -1},
    };
    QdClump* empty = QdCreateClump(0, 0);
    ASSERT_NE(empty, nullptr);
    // A clump with nothing to draw still counts as success: the call returns the clump, not null.
    EXPECT_EQ(QdRenderClump(empty), empty);
    EXPECT_TRUE(events().empty()) << "a clump without vertices";
    QdDestroyClump(empty);
    for (const Case& k : cases) {
        QdClump* c = square(k.x, 0, k.depth, 1);
        ASSERT_NE(c, nullptr);
        if (k.off)
            QdSetClumpState(c, QD_CLUMP_OFF);
        clearEvents();
        EXPECT_EQ(QdRenderClump(c), c) << k.what;
        EXPECT_TRUE(events().empty()) << k.what;
        EXPECT_EQ(damagedTiles(camera), 0) << k.what;
        if (k.outcode >= 0) {
            EXPECT_EQ(c->outcode, k.outcode) << k.what;
        }
        QdDestroyClump(c);
    }
}

TEST_F(Rendering, ClumpAcrossTheLeftEdgeIsClippedAndInsideIsTransformedOnceWithoutClipCodes)
{
    // Screen x = 0.5 + 0.5 x / depth: at depth 5 the left edge is x = -5.
    QdClump* c = square(-5, 0, 5, 1);
    ASSERT_NE(c, nullptr);
    // The square spans x = -6 to -4, or -0.1 to 0.1 of the view width. Its two left vertices are
    // cut away and replaced by two on the plane x = -5.
    ASSERT_EQ(QdRenderClump(c), c);
    EXPECT_EQ(c->outcode, QD_CLIP_LEFT);
    EXPECT_EQ(vertexTransformModes(4), (std::vector<int>{QD_TRANSFORM_CLIP}));
    auto drawn = events(QDDL_EVENT_RASTERISE);
    ASSERT_EQ(drawn.size(), 1u);
    int atEdge = 0;
    for (int i = 0; i < drawn[0].vertexCount; ++i) {
        EXPECT_GE(drawn[0].vertices[i].screenX, 0);
        atEdge += drawn[0].vertices[i].screenX == 0;
    }
    EXPECT_EQ(atEdge, 2) << "the cut puts two vertices exactly on the edge";
    EXPECT_GT(damagedTiles(camera), 0);

    // The move brings the square to x = -1 to 1, wholly in view. Its box then needs no clipping,
    // so the vertices take the project mode instead of the clip mode.
    move(c, 5, 0, 0);
    clearEvents();
    ASSERT_EQ(QdRenderClump(c), c);
    EXPECT_EQ(c->outcode, 0);
    EXPECT_EQ(vertexTransformModes(4), (std::vector<int>{QD_TRANSFORM_PROJECT}));
    EXPECT_EQ(events(QDDL_EVENT_RASTERISE).size(), 1u);
    QdDestroyClump(c);
}

// The camera is an argument: whether some update runs makes no difference,
// for boxes wholly inside and for boxes that must be clipped.
TEST_F(Rendering, AViewportRectangleIsTheSameInsideAndOutsideACameraUpdate)
{
    struct Case {
        const char* what;
        QdClump* clump;
        QdRect rect;
    };
    // Half the near distance puts one end of the slab in front of the near plane whatever the
    // camera's default is. The array is not const because the first loop stores in it the
    // rectangles that the second loop compares with.
    Case cases[] = {{"inside", square(0, 0, 5, 1), {}},
                    {"across the left edge", square(-5, 0, 5, 1), {}},
                    {"across the near plane", slab(QdGetCameraNearClipping(camera) / 2, 5), {}}};
    for (Case& k : cases) {
        ASSERT_NE(k.clump, nullptr) << k.what;
        ASSERT_EQ(QdGetClumpViewportRect(k.clump, camera, &k.rect.x, &k.rect.y, &k.rect.width, &k.rect.height),
                  k.clump);
        EXPECT_GT(k.rect.width, 0) << k.what;
        EXPECT_GT(k.rect.height, 0) << k.what;
    }
    EXPECT_EQ(QdGetError(), 0);
    ASSERT_EQ(QdEndCameraUpdate(camera), camera);
    for (const Case& k : cases) {
        // Starts from values that cannot match the stored rectangle, whose width and height were
        // checked to be positive, so a call that returns the clump without writing its results
        // still fails the test.
        QdRect r{-1, -1, -1, -1};
        ASSERT_EQ(QdGetClumpViewportRect(k.clump, camera, &r.x, &r.y, &r.width, &r.height), k.clump) << k.what;
        EXPECT_EQ(QdGetError(), 0) << k.what;
        EXPECT_EQ(r.x, k.rect.x) << k.what;
        EXPECT_EQ(r.y, k.rect.y) << k.what;
        EXPECT_EQ(r.width, k.rect.width) << k.what;
        EXPECT_EQ(r.height, k.rect.height) << k.what;
        QdDestroyClump(k.clump);
    }
    ASSERT_EQ(QdBeginCameraUpdate(camera, nullptr), camera);
}

TEST_F(Rendering, AnUnchangedCameraTransformsEachClumpOnceEvenWhenClumpsAlternate)
{
    // Different depths give the two clumps different z ranges.
    QdClump* a = square(0, 0, 5, 1);
    QdClump* b = square(0, 0, 9, 2);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    for (int frame = 0; frame < 3; ++frame) {
        QdRenderClump(a);
        QdRenderClump(b);
    }
    // Three frames of two clumps give six draws but two transforms. Alternating matters: a cache
    // that remembered just the last clump drawn would transform again on each of the six draws.
    EXPECT_EQ(vertexTransformModes(4).size(), 2u);
    EXPECT_EQ(events(QDDL_EVENT_RASTERISE).size(), 6u);

    // A moved camera transforms again.
    QdVCMoveCamera(camera, 0.1f, 0, 0);
    clearEvents();
    QdRenderClump(a);
    EXPECT_EQ(vertexTransformModes(4).size(), 1u);
    QdDestroyClump(a);
    QdDestroyClump(b);
}

TEST_F(Rendering, VerticesMadeOnTheDepthPlanesGetTheEndValuesOfTheZRange)
{
    struct Case {
        const char* what;
        float nearDepth, farDepth, farClip;
        int32_t expected;
        int outcode;
    };
    const Case cases[] = {
        {"near", 0.01f, 4.0f, 100.0f, QD_Z_NEAR_VALUE, QD_CLIP_NEAR},
        {"far", 2.0f, 40.0f, 20.0f, QD_Z_FAR_VALUE, QD_CLIP_FAR},
    };
    for (const Case& k : cases) {
        // Set in both cases so that one plane is crossed at a time: with the far plane at 100 the
        // slab from 0.01 to 4 crosses the near one, and with it at 20 the slab from 2 to 40
        // crosses the far one.
        QdSetCameraFarClipping(camera, k.farClip);
        QdClump* c = slab(k.nearDepth, k.farDepth);
        ASSERT_NE(c, nullptr);
        clearEvents();
        ASSERT_EQ(QdRenderClump(c), c) << k.what;
        EXPECT_EQ(c->outcode & QD_CLIP_CODE_BITS, k.outcode) << k.what;
        auto drawn = events(QDDL_EVENT_RASTERISE);
        ASSERT_EQ(drawn.size(), 1u) << k.what;
        int onPlane = 0;
        for (int i = 0; i < drawn[0].vertexCount; ++i)
            onPlane += drawn[0].vertices[i].zValue == k.expected;
        // Two edges of the slab run in depth and each is cut once, giving two new vertices. They
        // must hold the end value exactly, not one that interpolation has rounded nearby.
        EXPECT_EQ(onPlane, 2) << k.what;
        QdDestroyClump(c);
    }
}

TEST_F(Rendering, DrawingModesChooseThePlainOrTheZSlotAndModeTwoClearsZUnderTheClump)
{
    struct Case {
        const char* what;
        std::uint32_t hints;
        int slot;
        size_t zClears;
    };
    const Case cases[] = {
        {"list order", kNoHints, 12, 0},
        {"z-buffered", QD_HINT_EDITABLE, 12 + QD_Z_RASTERISER_OFFSET, 1},
    };
    for (const Case& k : cases) {
        QdClump* c = square(0, 0, 5, 1, k.hints);
        ASSERT_NE(c, nullptr);
        // The second render finds the camera and clump unchanged, so its vertices can come from
        // the transform cache. The slot, the z clear and the pre-draw call must be the same as on
        // the first.
        for (int render = 0; render < 2; ++render) {
            clearEvents();
            QdRenderClump(c);
            auto drawn = events(QDDL_EVENT_RASTERISE);
            ASSERT_EQ(drawn.size(), 1u) << k.what;
            EXPECT_EQ(drawn[0].slot, k.slot) << k.what;
            EXPECT_EQ(events(QDDL_EVENT_CLEAR_Z).size(), k.zClears) << k.what;
            EXPECT_EQ(events(QDDL_EVENT_PRE_DRAW).size(), 1u) << k.what;
        }
        QdDestroyClump(c);
    }
}

TEST_F(Rendering, BackFacesAreCulledUnlessDoubleSided)
{
    QdClump* c = square(0, 0, 5, 1);
    ASSERT_NE(c, nullptr);
    QdPolygonRecord* p = lastPolygon;
    int drawnOneSided = 0;
    for (int winding = 0; winding < 2; ++winding) {
        // Reversing the vertex order turns the face around.
        if (winding)
            std::swap(p->vertices[1], p->vertices[3]);
        QdSetPolygonMaterialModes(p, 0);
        clearEvents();
        QdRenderClump(c);
        // Summed over both windings because the test requires that exactly one of them shows,
        // without fixing which.
        drawnOneSided += static_cast<int>(events(QDDL_EVENT_RASTERISE).size());
        QdSetPolygonMaterialModes(p, 0x80);
        clearEvents();
        QdRenderClump(c);
        auto drawn = events(QDDL_EVENT_RASTERISE);
        ASSERT_EQ(drawn.size(), 1u);
    }
    EXPECT_EQ(drawnOneSided, 1) << "one winding faces the camera, the other away";
    QdDestroyClump(c);
}

TEST_F(Rendering, AKnownSquareCoversTheExpectedPixelsInItsColour)
{
    // Both squares reach from 0.25 to 0.75 of the viewport: the perspective
    // one at depth 2 with side 2, the parallel one (x' = 0.5 x + 0.5) with
    // side 1 at any depth.
    struct Case {
        const char* what;
        int projection;
        float depth, h;
    };
    const Case cases[] = {
        {"perspective", QD_PROJECTION_PERSPECTIVE, 2, 1},
        {"parallel", QD_PROJECTION_PARALLEL, 5, 0.5f},
    };
    for (const Case& k : cases) {
        QdSetCameraProjection(camera, k.projection);
        QdRaster* r = camera->raster;
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->bitsPerPixel, 32);
        // Pixels are zeroed first so that any colour found afterwards was drawn by this case and
        // not by the one before.
        std::memset(r->pixels, 0, static_cast<size_t>(r->stride) * r->height);
        QdClump* c = square(0, 0, k.depth, k.h);
        ASSERT_NE(c, nullptr);
        // No light: the lighting step leaves ambient times 31, full red.
        QdSetPolygonAmbientRGB(lastPolygon, 1, 0, 0);
        ASSERT_EQ(QdRenderClump(c), c) << k.what;

        int covered = 0, wrongColour = 0, outsideSquare = 0;
        for (int y = 0; y < r->height; ++y)
            for (int x = 0; x < r->width; ++x) {
                uint32_t pixel;
                std::memcpy(&pixel, r->pixels + y * r->stride + x * 4, 4);
                // Tests the colour channels alone, so bits of the 32-bit pixel outside the three
                // masks do not count as drawn.
                if (!(pixel & (r->redMask | r->greenMask | r->blueMask)))
                    continue;
                ++covered;
                wrongColour += (pixel & r->redMask) != r->redMask || (pixel & (r->greenMask | r->blueMask));
                // 0.25 * 64 = 16 is the first covered pixel and 0.75 * 64 = 48 the first one past
                // the square, which leaves 32 * 32 = 1024 pixels.
                outsideSquare += x < 16 || x >= 48 || y < 16 || y >= 48;
            }
        EXPECT_EQ(covered, 32 * 32) << k.what;
        EXPECT_EQ(wrongColour, 0) << k.what;
        EXPECT_EQ(outsideSquare, 0) << k.what;
        QdDestroyClump(c);
    }
}

TEST_F(Rendering, AnEdgeSharedAcrossTheClipPlaneGetsTheSameNewVertexInBothPolygons)
{
    // The square of the left-edge test as two triangles sharing a diagonal.
    QdClump* c = QdCreateClump(4, 2);
    ASSERT_NE(c, nullptr);
    QdAddVertexToClump(c, -6, -1, -5);
    QdAddVertexToClump(c, -4, -1, -5);
    QdAddVertexToClump(c, -4, 1, -5);
    QdAddVertexToClump(c, -6, 1, -5);
    // The two triangles walk the shared diagonal in opposite directions, 3 to 1 and 1 to 3.
    // Interpolating from opposite ends could round differently and open a crack, so the cut must
    // not depend on the direction.
    int first[] = {1, 2, 3}, second[] = {1, 3, 4};
    QdSetPolygonMaterialModes(QdAddPolygonToClump(c, 3, first), 0x80);
    QdSetPolygonMaterialModes(QdAddPolygonToClump(c, 3, second), 0x80);
    c->hints = kNoHints;
    ASSERT_EQ(QdRenderClump(c), c);
    auto drawn = events(QDDL_EVENT_RASTERISE);
    ASSERT_EQ(drawn.size(), 2u);
    // The diagonal from (-6, -1) to (-4, 1) meets x = -5 in its middle.
    auto onEdgeMiddle = [](const QddlEvent& e) {
        // Accepts a vertex on the left edge within 4096 / 65536, a sixteenth of a pixel, of row
        // 32. The other cuts lie at y = -1 and 1, 6.4 pixels away, so they cannot be mistaken for
        // it. If none is found, the -1 result makes the checks below fail.
        for (int i = 0; i < e.vertexCount; ++i)
            if (e.vertices[i].screenX == 0 && e.vertices[i].screenY > 0 && e.vertices[i].screenY < 32 * 65536 + 4096 &&
                e.vertices[i].screenY > 32 * 65536 - 4096)
                return e.vertices[i];
        return QddlVertex{-1, -1, -1};
    };
    const QddlVertex a = onEdgeMiddle(drawn[0]), b = onEdgeMiddle(drawn[1]);
    EXPECT_NE(a.screenX, -1);
    // Comparing the bytes demands an identical depth value as well as the same screen position.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << a.screenY << " " << b.screenY << " " << a.zValue << " " << b.zValue;
    QdDestroyClump(c);
}

TEST_F(Rendering, ABoxCrossingTwoEdgesWithNoFaceInViewIsCulledWithTheOutsideBitsOfItsRanges)
{
    // A flat square turned by 45 degrees just outside the top-left corner of
    // the view: its box crosses the left and top planes, yet every face of
    // the box lies outside the view. It is outside the left plane (it is not
    // outside the right one) and the top one (not the bottom one); by the
    // same rule, lying between near and far marks it outside both.
    QdClump* c = square(0, 0, 0, 1.3435f);
    ASSERT_NE(c, nullptr);
    QdMatrix* m = QdCreateMatrix();
    QdRotateMatrix(m, 0, 0, 1, 45, QD_COMBINE_REPLACE);
    // Rotation first, translation second: the square turns about its own centre, then moves. In
    // the other order it would swing around the camera's axis and land elsewhere.
    QdTranslateMatrix(m, -6, 6, -5, QD_COMBINE_POSTCONCAT);
    QdTransformClump(c, m, QD_COMBINE_REPLACE);
    QdDestroyMatrix(m);
    ASSERT_EQ(QdRenderClump(c), c);
    EXPECT_EQ(c->outcode,
              QD_CLIP_LEFT | QD_CLIP_TOP | QD_OUTSIDE_LEFT | QD_OUTSIDE_TOP | QD_OUTSIDE_NEAR | QD_OUTSIDE_FAR);
    EXPECT_TRUE(events(QDDL_EVENT_RASTERISE).empty());
    EXPECT_TRUE(vertexTransformModes(4).empty());
    EXPECT_EQ(damagedTiles(camera), 0);
    QdDestroyClump(c);
}

// What the callback saw. drawClump, outcode and clipFunction are copied during the call because
// the globals change once it returns; the globals pointer is kept so that the test can check that
// change.
struct ImmediateCall {
    QdGlobals* globals = nullptr;
    QdClump* clump = nullptr;
    QdClump* drawClump = nullptr;
    int32_t outcode = -1;
    intptr_t clipFunction = 0;
    int calls = 0;
} immediate;

void QDAPI immediateDraw(QdGlobals* globals, QdClump* clump)
{
    // The right-hand side is built in full before it is assigned, so calls + 1 still reads the old
    // count.
    immediate = {globals, clump, globals->drawClump, globals->outcode, globals->clipFunction, immediate.calls + 1};
}

TEST_F(Rendering, AnImmediateCallbackGetsTheGlobalsAndTheClumpAndTheLibraryDrawsNoPolygon)
{
    QdClump* c = square(-5, 0, 5, 1);
    ASSERT_NE(c, nullptr);
    c->immediateCallback = reinterpret_cast<void*>(immediateDraw);
    // The record is a global, so it is reset here for the count to start at 0. It is not reset
    // before the second render, which is why 2 calls are expected there.
    immediate = {};
    ASSERT_EQ(QdRenderClump(c), c);
    EXPECT_EQ(immediate.calls, 1);
    EXPECT_EQ(immediate.clump, c);
    ASSERT_NE(immediate.globals, nullptr);
    EXPECT_EQ(immediate.drawClump, c);
    EXPECT_EQ(immediate.globals->drawClump, nullptr) << "no clump is being drawn once it returned";
    EXPECT_EQ(immediate.outcode, QD_CLIP_LEFT);
    EXPECT_NE(immediate.clipFunction, 0) << "a crossing clump gets the clip chain";
    // The callback takes the place of the polygon drawing, not of the preparation: culling, the
    // choice of clip chain and the pre-draw call still happen.
    EXPECT_TRUE(events(QDDL_EVENT_RASTERISE).empty());
    EXPECT_EQ(events(QDDL_EVENT_PRE_DRAW).size(), 1u);

    move(c, 5, 0, 0);
    ASSERT_EQ(QdRenderClump(c), c);
    EXPECT_EQ(immediate.calls, 2);
    EXPECT_EQ(immediate.outcode, 0);
    EXPECT_EQ(immediate.clipFunction, 0);
    QdDestroyClump(c);
}

}  // namespace
