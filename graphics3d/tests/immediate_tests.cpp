// Immediate mode through the recording stand-in device: screen-space
// triangles culled by winding and drawn by pixels, lines never culled, the
// z rectangle of a begin, world-space triangles through the clip chain,
// clump callbacks drawing by vertex index (also nested), and the accessors.
#include <algorithm>
#include <cstring>
#include <vector>

#include "recordingdevice.h"

namespace {

// Slot the recorder reports for a plain fill without z. A draw with z is expected at this value
// plus QD_Z_RASTERISER_OFFSET, so the tests can tell from the slot alone whether z was on.
constexpr int kFillSlot = 12;
// 31 in 16.16 fixed point. As a lit colour it has to set the whole mask of its channel, which the
// pixel checks compare against.
constexpr int32_t kFull = 31 << 16;

class Immediate : public RecordingDevice {
protected:
    // A screen-space triangle of whole-pixel corners, lit red.
    static void screenTriangle(QdImmediate& r, const int (&xy)[3][2])
    {
        // Setup runs before the fields are written, so nothing it fills in can replace the values
        // chosen here.
        QdSetupImmediateTriangle(&r);
        r.kind = QD_IMMEDIATE_SCREEN;
        r.polygon.litColour[0] = kFull;
        for (int i = 0; i < 3; ++i) {
            // Whole pixels become 16.16 fixed point by the shift: pixel 10 is stored as 655360.
            r.vertices[i].screenX = xy[i][0] << 16;
            r.vertices[i].screenY = xy[i][1] << 16;
            r.vertices[i].zValue = QD_Z_FAR_VALUE;
        }
    }
    // Fills a triangle whose corners are named by 1-based vertex indices instead of positions.
    // Each index travels in the bytes of polygonCount, and memcpy puts it there unchanged whatever
    // type the field is declared with.
    static void clumpIndices(QdImmediate& r, int a, int b, int c)
    {
        QdSetupImmediateTriangle(&r);
        r.kind = QD_IMMEDIATE_CLUMP;
        const int32_t indices[3] = {a, b, c};
        for (int i = 0; i < 3; ++i)
            std::memcpy(&r.vertices[i].polygonCount, &indices[i], sizeof indices[i]);
    }
    // The caller owns the result and has to destroy it.
    static QdMaterial* material(int modes)
    {
        QdMaterial* m = QdCreateMaterial();
        QdSetMaterialModes(m, modes);
        return m;
    }
};

TEST_F(Immediate, ScreenTrianglesAreCulledByWindingAndDrawnByPixels)
{
    blank();
    // Screen y grows downwards, so bottom left, bottom right, top left runs counter-clockwise as
    // seen, which is the front. The other array swaps the last two corners: same area, opposite
    // winding.
    const int front[3][2] = {{10, 30}, {30, 30}, {10, 10}};
    const int back[3][2] = {{10, 30}, {10, 10}, {30, 30}};
    QdImmediate r{};
    screenTriangle(r, front);
    QdRenderImmediateTriangle(&r);
    screenTriangle(r, back);
    QdRenderImmediateTriangle(&r);
    auto drawn = events(QDDL_EVENT_RASTERISE);
    ASSERT_EQ(drawn.size(), 1u) << "the back face of a single-sided material is not drawn";
    EXPECT_EQ(drawn[0].slot, kFillSlot);
    // The first recorded value carries the face flag: 0 for a front face, QD_BACK_FACE for a back
    // face.
    EXPECT_EQ(drawn[0].values[0], 0);
    const uint32_t red = camera->raster->redMask;
    // The long side runs from (10, 10) to (30, 30), where x equals y. Pixel (14, 26) has x below y
    // and is inside; (28, 12) has x above y and is outside.
    EXPECT_EQ(pixel(14, 26) & red, red) << "inside";
    EXPECT_EQ(pixel(28, 12) & red, 0u) << "beyond the hypotenuse";
    EXPECT_EQ(r.polygon.material, nullptr) << "the current material only for the call";

    clearEvents();
    screenTriangle(r, back);
    // With mode 0x80 on its material the same back-facing winding does reach the rasteriser,
    // marked as a back face.
    r.polygon.material = material(0x80);
    QdRenderImmediateTriangle(&r);
    drawn = events(QDDL_EVENT_RASTERISE);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].values[0], QD_BACK_FACE);
    // A material set by the caller is still in the record after the draw, unlike the current
    // material that was filled in above, so it can be released through the record.
    QdDestroyMaterial(r.polygon.material);
}

TEST_F(Immediate, LinesAreNeverCulledAndTheMaterialKeepsItsModes)
{
    blank();
    QdMaterial* m = material(0);
    QdSetMaterialGeometrySampling(m, 2); // wire frame: drawn as lines
    QdImmediate r{};
    // The second pass swaps the two ends of the same horizontal line. If lines were culled by
    // direction, one of the passes would record nothing.
    for (int flip = 0; flip < 2; ++flip) {
        QdSetupImmediateLine(&r);
        r.kind = QD_IMMEDIATE_SCREEN;
        r.polygon.material = m;
        r.polygon.litColour[1] = kFull;
        r.vertices[flip].screenX = 5 << 16, r.vertices[flip].screenY = 40 << 16;
        r.vertices[1 - flip].screenX = 50 << 16, r.vertices[1 - flip].screenY = 40 << 16;
        QdRenderImmediateLine(&r);
    }
    const auto drawn = events(QDDL_EVENT_RASTERISE);
    ASSERT_EQ(drawn.size(), 2u);
    for (const QddlEvent& e : drawn) {
        EXPECT_EQ(e.values[0], 0) << "no back-face flag for a line";
        EXPECT_EQ(e.vertexCount, 2);
    }
    // The caller's material is lent to the draw, so a mode changed to get a line past culling must
    // be restored before the call returns.
    EXPECT_EQ(QdGetMaterialModes(m), 0) << "double-sided for the call only";
    const uint32_t green = camera->raster->greenMask;
    EXPECT_EQ(pixel(20, 40) & green, green);
    QdDestroyMaterial(m);
}

TEST_F(Immediate, ABeginRectangleClearsZInsideTheRasterAndTurnsZOn)
{
    struct Case {
        QdRect rect;
        // Whether part of the rectangle lies inside the raster. This decides both the z clear and
        // whether the following triangle is drawn with z.
        bool clears;
        QdRect cleared;
    };
    // The raster is 64 pixels wide and high. The rectangle from -5 with width 20 loses 5 on the
    // left and keeps 15; the one from 60 keeps 64 - 60 = 4 each way. The last two lie wholly
    // beyond the right and left edges, so there is nothing to clear.
    const Case cases[] = {
        {{4, 4, 10, 10}, true, {4, 4, 10, 10}},
        {{-5, 2, 20, 10}, true, {0, 2, 15, 10}},
        {{60, 60, 20, 20}, true, {60, 60, 4, 4}},
        {{100, 0, 10, 10}, false, {}},
        {{-20, 0, 10, 10}, false, {}},
    };
    const int front[3][2] = {{10, 30}, {30, 30}, {10, 10}};
    for (const Case& k : cases) {
        clearEvents();
        // Begin hands back the camera's own view matrix, not a copy, hence the comparison of
        // addresses.
        ASSERT_EQ(QdImmediateBegin(&k.rect), &camera->viewMatrix);
        const auto clears = events(QDDL_EVENT_CLEAR_Z);
        ASSERT_EQ(clears.size(), k.clears ? 1u : 0u) << k.rect.x;
        if (k.clears) {
            EXPECT_EQ(clears[0].values[0], k.cleared.x);
            EXPECT_EQ(clears[0].values[1], k.cleared.y);
            EXPECT_EQ(clears[0].values[2], k.cleared.width);
            EXPECT_EQ(clears[0].values[3], k.cleared.height);
        }
        QdImmediate r{};
        screenTriangle(r, front);
        // Set in each case, yet the slot shows z only where the begin cleared a rectangle: the
        // request alone does not turn z on. The non-clearing cases come after clearing ones, so
        // they also show that z does not carry over from an earlier begin.
        r.useZ = 1;
        QdRenderImmediateTriangle(&r);
        const auto drawn = events(QDDL_EVENT_RASTERISE);
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_EQ(drawn[0].slot, kFillSlot + (k.clears ? QD_Z_RASTERISER_OFFSET : 0)) << k.rect.x;
        QdImmediateEnd();
    }
    // With the update ended there is no current camera, and both the begin and the draw must fail
    // with that error.
    QdEndCameraUpdate(camera);
    EXPECT_EQ(QdImmediateBegin(nullptr), nullptr);
    EXPECT_EQ(QdGetError(), QD_ERR_NO_CURRENT_CAMERA);
    QdImmediate r{};
    screenTriangle(r, front);
    EXPECT_EQ(QdRenderImmediateTriangle(&r), 0);
    EXPECT_EQ(QdGetError(), QD_ERR_NO_CURRENT_CAMERA);
    // Reopens the update this test closed but did not open, so the fixture gets its camera back as
    // it was.
    QdBeginCameraUpdate(camera, nullptr);
}

TEST_F(Immediate, WorldTrianglesGoThroughTheViewMatrixAndTheClipChain)
{
    QdImmediateBegin(nullptr);
    struct Case {
        float x;     // the corner that may lie beyond the left edge
        float z;     // depth of all three
        size_t drawn;
        bool clipped;
    };
    // The window edge is at x / depth = -1. At depth 5, x = -0.5 gives -0.1 and is inside, while
    // -8 gives -1.6 and is cut. A positive z lies behind the camera, which looks along negative z,
    // so nothing is drawn.
    const Case cases[] = {{-0.5f, -5, 1, false}, {-8.0f, -5, 1, true}, {-0.5f, 5, 0, false}};
    for (const Case& k : cases) {
        clearEvents();
        QdImmediate r{};
        // The kind is left as setup made it, which selects world-space positions; the other tests
        // override it.
        QdSetupImmediateTriangle(&r);
        r.polygon.material = material(0x80);
        r.vertices[0].position = {k.x, -0.5f, k.z};
        r.vertices[1].position = {0.5f, -0.5f, k.z};
        r.vertices[2].position = {0.5f, 0.5f, k.z};
        QdRenderImmediateTriangle(&r);
        const auto drawn = events(QDDL_EVENT_RASTERISE);
        ASSERT_EQ(drawn.size(), k.drawn) << k.x << " " << k.z;
        QdDestroyMaterial(r.polygon.material);
        if (!k.drawn)
            continue;
        // Cutting one corner off a triangle leaves four, so more than three vertices is the sign
        // that clipping took place.
        EXPECT_EQ(drawn[0].vertexCount > 3, k.clipped);
        // The event stores at most QDDL_EVENT_VERTICES vertices while vertexCount may be larger,
        // so the loop needs both limits.
        for (int i = 0; i < drawn[0].vertexCount && i < QDDL_EVENT_VERTICES; ++i)
            EXPECT_GE(drawn[0].vertices[i].screenX, 0) << "inside the left edge";
        if (!k.clipped) {
            // (0.5, -0.5) at depth 5, the view window's edges at x / depth = -1 and 1.
            EXPECT_NEAR(drawn[0].vertices[1].screenX / 65536.0, 35.2, 0.5);
            EXPECT_NEAR(drawn[0].vertices[1].screenY / 65536.0, 35.2, 0.5);
        }
    }
}

// What the callbacks of the clump tests saw and did.
struct CallbackLog {
    // The log is shared between tests, so each test that reads it assigns {} before rendering;
    // otherwise values from an earlier callback could satisfy its checks.
    QdClump* clump = nullptr;
    QdGlobals* globals = nullptr;
    int results[4] = {};
    int errors[4] = {};
    QdClump* inner = nullptr;         // rendered from inside the outer callback
    QdClump* drawClumpAfter = nullptr; // the globals' clump after that
    QdMatrix* drawMatrixAfter = nullptr;
    QdMatrix* drawMatrixBefore = nullptr;
    // Points into a record owned by the callback, which therefore has to be static to be readable
    // once the callback has returned.
    QdPolygonRecord* polygon = nullptr;
} logged;

// Tries three index triangles and then draws the whole clump, logging the outcome of each step for
// the test to check after the render.
void QDAPI drawByIndex(QdGlobals* globals, QdClump* clump)
{
    logged.clump = clump;
    logged.globals = globals;
    static QdImmediate r;
    QdSetupImmediateTriangle(&r);
    r.kind = QD_IMMEDIATE_CLUMP;
    // Indices count from 1 and the clump has four vertices: the first set is valid, the second
    // starts below the range and the third ends above it.
    const int32_t sets[3][3] = {{1, 2, 3}, {0, 1, 2}, {1, 2, 5}};
    for (int s = 0; s < 3; ++s) {
        for (int i = 0; i < 3; ++i)
            std::memcpy(&r.vertices[i].polygonCount, &sets[s][i], 4);
        QdRenderImmediateTriangle(&r);
        // Read straight after each draw, so that each set's own error is kept apart from the next
        // one's.
        logged.errors[s] = QdGetError();
    }
    logged.polygon = reinterpret_cast<QdPolygonRecord*>(&r.polygon);
    // A clump with a callback is not drawn by itself; this call produces its quad.
    logged.results[3] = QdRenderImmediateClump();
}

TEST_F(Immediate, AClumpCallbackDrawsItsVerticesByIndexAndOnlyWhatItDraws)
{
    QdClump* c = square(0, 0, 5, 1);
    ASSERT_EQ(QdSetClumpImmediateCallBack(c, drawByIndex), c);
    EXPECT_EQ(QdGetClumpImmediateCallBack(c), drawByIndex);
    EXPECT_EQ(QdSetClumpImmediateCallBack(nullptr, drawByIndex), nullptr);
    EXPECT_EQ(QdGetError(), 0) << "a NULL clump is no error here";
    // Cleared here because the checks below must see only what this render logs.
    logged = {};
    ASSERT_EQ(QdRenderClump(c), c);
    EXPECT_EQ(logged.clump, c);
    EXPECT_NE(logged.globals, nullptr);
    EXPECT_EQ(logged.errors[0], 0);
    EXPECT_EQ(logged.errors[1], QD_ERR_BAD_INDEX) << "index 0";
    EXPECT_EQ(logged.errors[2], QD_ERR_BAD_INDEX) << "index 5 of 4";
    EXPECT_EQ(logged.results[3], 1);
    const auto drawn = events(QDDL_EVENT_RASTERISE);
    // A third event would mean the library had also drawn the clump on its own, or that a triangle
    // with a bad index had got through.
    ASSERT_EQ(drawn.size(), 2u) << "the indexed triangle and the clump's own quad";
    EXPECT_EQ(drawn[0].vertexCount, 3);
    const QdVertexRecord* v1 = QdGetClumpImmVertex(c, 1);
    EXPECT_EQ(drawn[0].vertices[0].screenX, v1->screenX);
    EXPECT_EQ(drawn[0].vertices[0].screenY, v1->screenY);
    EXPECT_EQ(drawn[1].vertexCount, 4);

    // Outside any callback there is no clump being drawn.
    QdImmediate r{};
    // The indices are valid for the clump just drawn, so the failure shows that the render left no
    // clump behind for them to refer to.
    clumpIndices(r, 1, 2, 3);
    EXPECT_EQ(QdRenderImmediateTriangle(&r), 0);
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_INDEX);
    EXPECT_EQ(QdRenderImmediateClump(), 0);
}

// Draws one triangle from vertices 1, 2 and 3 and not the clump's quad, so the inner clump adds
// exactly one event. Nothing refers to the record afterwards, so it can be a local.
void QDAPI innerCallback(QdGlobals* globals, QdClump* clump)
{
    QdImmediate r;
    QdSetupImmediateTriangle(&r);
    r.kind = QD_IMMEDIATE_CLUMP;
    for (int i = 0; i < 3; ++i) {
        const int32_t index = i + 1;
        std::memcpy(&r.vertices[i].polygonCount, &index, 4);
    }
    QdRenderImmediateTriangle(&r);
}

// Renders another clump in the middle of its own draw, then draws by index again. The order
// matters: the globals are sampled and the indices resolved after the nested render, when leftover
// inner state would show.
void QDAPI outerCallback(QdGlobals* globals, QdClump* clump)
{
    logged.drawMatrixBefore = globals->drawMatrix;
    QdRenderClump(logged.inner);
    logged.drawClumpAfter = globals->drawClump;
    logged.drawMatrixAfter = globals->drawMatrix;
    static QdImmediate r;
    QdSetupImmediateTriangle(&r);
    r.kind = QD_IMMEDIATE_CLUMP;
    for (int i = 0; i < 3; ++i) {
        const int32_t index = i + 1;
        std::memcpy(&r.vertices[i].polygonCount, &index, 4);
    }
    QdRenderImmediateTriangle(&r);
    // After the draw the record's vertex entries refer to the clump's vertices instead of indices,
    // which lets the test see whose vertex 1 was used.
    logged.polygon = reinterpret_cast<QdPolygonRecord*>(&r.polygon);
}

TEST_F(Immediate, ANestedCallbackLeavesTheOuterClumpItsStateAndAlignment)
{
    QdClump* outer = square(-1, 0, 6, 0.5f);
    QdClump* inner = square(1, 0, 6, 0.5f);
    QdMatrix* turn = QdCreateMatrix();
    // The turn gives axis alignment something to change; with an unrotated clump, a matrix that
    // was not put back could go unnoticed.
    QdRotateMatrix(turn, 0, 1, 0, 40, QD_COMBINE_REPLACE);
    for (QdClump* c : {outer, inner}) {
        QdTransformClump(c, turn, QD_COMBINE_REPLACE);
        QdSetClumpAxisAlignment(c, QD_AXIS_XYZ);
    }
    QdSetClumpImmediateCallBack(outer, outerCallback);
    QdSetClumpImmediateCallBack(inner, innerCallback);
    QdMatrix before{};
    QdGetClumpLTM(outer, &before);
    logged = {};
    logged.inner = inner;
    ASSERT_EQ(QdRenderClump(outer), outer);
    EXPECT_EQ(logged.drawClumpAfter, outer);
    EXPECT_EQ(logged.drawMatrixAfter, logged.drawMatrixBefore);
    ASSERT_NE(logged.polygon, nullptr);
    EXPECT_EQ(logged.polygon->vertices[0], QdGetClumpImmVertex(outer, 1)) << "the outer clump's own vertex";
    const auto drawn = events(QDDL_EVENT_RASTERISE);
    ASSERT_EQ(drawn.size(), 2u);
    // The inner clump stands at x = 1 and the outer at -1, so comparing screen x identifies which
    // clump each event came from.
    EXPECT_GT(drawn[0].vertices[0].screenX, drawn[1].vertices[0].screenX) << "inner (right) first, then outer";
    QdMatrix after{};
    QdGetClumpLTM(outer, &after);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(after.m[i][k], before.m[i][k]) << "the aligned LTM is put back";
    QdDestroyMatrix(turn);
}

void QDAPI drawTheClump(QdGlobals*, QdClump*) { logged.results[0] = QdRenderImmediateClump(); }

// A hidden-surface clump drawn from its callback is drawn as the library
// draws it: back to front, with z only for what the order cannot settle.
TEST_F(Immediate, AHiddenSurfaceClumpFromItsCallbackIsDrawnBackToFront)
{
    struct Case {
        const char* what;
        QdVector corners[8]; // the polygon listed first, then the second
        // Counts from 1, as QdGetClumpImmVertex expects: 1 means the first listed polygon is drawn
        // first, 5 the second.
        int firstDrawn;      // index of the first vertex of the polygon drawn first
        // True where no drawing order is right. Then one z clear is expected and both polygons use
        // the z slot.
        bool z;
    };
    // In the first case the depths are 5 and 8, so the polygon listed second must come first. In
    // the second case the sloping polygon runs from depth 4 at x = -1 to depth 6 at x = 1 and
    // passes through the flat one at x = 0, so neither is wholly in front.
    const Case cases[] = {
        {"near listed before far",
         {{-1, -1, -5}, {1, -1, -5}, {1, 1, -5}, {-1, 1, -5}, {-1.5f, -1.5f, -8}, {1.5f, -1.5f, -8}, {1.5f, 1.5f, -8},
          {-1.5f, 1.5f, -8}},
         5, false},
        {"each through the other",
         {{-1, -1, -5}, {1, -1, -5}, {1, 1, -5}, {-1, 1, -5}, {-1, -0.5f, -4}, {1, -0.5f, -6}, {1, 0.5f, -6},
          {-1, 0.5f, -4}},
         1, true},
    };
    for (const Case& k : cases) {
        QdClump* c = QdCreateClump(8, 2);
        for (const QdVector& v : k.corners)
            QdAddVertexToClump(c, v.x, v.y, v.z);
        int first[] = {1, 2, 3, 4}, second[] = {5, 6, 7, 8};
        // Mode 0x80 keeps winding from dropping a polygon, so the event count depends on ordering
        // alone.
        QdSetPolygonMaterialModes(QdAddPolygonToClump(c, 4, first), 0x80);
        QdSetPolygonMaterialModes(QdAddPolygonToClump(c, 4, second), 0x80);
        ASSERT_EQ(QdSetClumpHints(c, QD_HINT_HS), c);
        QdSetClumpImmediateCallBack(c, drawTheClump);
        logged = {};
        clearEvents();
        ASSERT_EQ(QdRenderClump(c), c) << k.what;
        EXPECT_EQ(logged.results[0], 1) << k.what;
        const auto drawn = events(QDDL_EVENT_RASTERISE);
        ASSERT_EQ(drawn.size(), 2u) << k.what;
        // The first corners project to different screen positions, about x = 25.6 for the near
        // polygon and 26.0 for the far one, so this value tells the two apart.
        EXPECT_EQ(drawn[0].vertices[0].screenX, QdGetClumpImmVertex(c, k.firstDrawn)->screenX) << k.what;
        EXPECT_EQ(events(QDDL_EVENT_CLEAR_Z).size(), k.z ? 1u : 0u) << k.what;
        for (const QddlEvent& e : drawn)
            EXPECT_EQ(e.slot, kFillSlot + (k.z ? QD_Z_RASTERISER_OFFSET : 0)) << k.what;
        QdDestroyClump(c);
    }
}

// What a callback measures or picks with another camera while its own clump
// is being drawn.
struct Measuring {
    // Null means no measurement at all, which gives the undisturbed draw to compare with.
    QdClump* other = nullptr;
    QdCamera* camera = nullptr;
    bool pick = false;
} measuring;

// The measured rectangle and the pick result are thrown away. Only their effect on the draw that
// follows in the same callback matters.
void QDAPI measureThenDraw(QdGlobals*, QdClump*)
{
    if (measuring.other) {
        int x, y, w, h;
        QdPickResult hit{};
        if (measuring.pick)
            QdPickClump(measuring.other, 1, 1, measuring.camera, &hit);
        else
            QdGetClumpViewportRect(measuring.other, measuring.camera, &x, &y, &w, &h);
    }
    logged.results[0] = QdRenderImmediateClump();
}

// The clip chain the draw published stays the draw's: a measurement or a
// pick through another camera in between leaves what the clump draws alone.
TEST_F(Immediate, ACallbackMeasuringWithAnotherCameraLeavesItsClumpsClipping)
{
    QdCamera* small = QdCreateCamera(16, 16, nullptr);
    ASSERT_NE(small, nullptr);
    QdSetCameraViewport(small, 0, 0, 16, 16);
    // Size and projection both differ from the fixture's camera, so clipping against the wrong one
    // would change the recorded vertices.
    QdSetCameraProjection(small, QD_PROJECTION_PARALLEL);
    QdClump* other = square(0, 0, 3, 50); // across every side of the small camera
    // Its centre has x / depth = -5 / 5 = -1, exactly on the left edge, so part of it is always
    // cut away.
    QdClump* c = square(-5, 0, 5, 1); // across the left edge: drawn through the chain
    QdSetPolygonMaterialModes(QdGetClumpImmPolygon(c, 1), 0x80);
    QdSetClumpImmediateCallBack(c, measureThenDraw);
    std::vector<QddlEvent> alone;
    // Run 0 draws undisturbed and sets the reference, run 1 measures a viewport rectangle first,
    // and run 2 picks first.
    for (int run = 0; run < 3; ++run) {
        measuring = {run == 0 ? nullptr : other, small, run == 2};
        clearEvents();
        ASSERT_EQ(QdRenderClump(c), c);
        const auto drawn = events(QDDL_EVENT_RASTERISE);
        ASSERT_EQ(drawn.size(), 1u) << run;
        if (run == 0) {
            alone = drawn;
            int atEdge = 0;
            // Adds 1 for each vertex at screen x 0. A quad cut by one straight edge has two such
            // vertices, which proves the reference really was clipped.
            for (int i = 0; i < alone[0].vertexCount && i < QDDL_EVENT_VERTICES; ++i)
                atEdge += alone[0].vertices[i].screenX == 0;
            ASSERT_EQ(atEdge, 2) << "cut at the left edge";
            continue;
        }
        ASSERT_EQ(drawn[0].vertexCount, alone[0].vertexCount) << run;
        for (int i = 0; i < drawn[0].vertexCount && i < QDDL_EVENT_VERTICES; ++i) {
            EXPECT_EQ(drawn[0].vertices[i].screenX, alone[0].vertices[i].screenX) << run << " vertex " << i;
            EXPECT_EQ(drawn[0].vertices[i].screenY, alone[0].vertices[i].screenY) << run << " vertex " << i;
        }
    }
    // Reset before the camera goes, so the global does not keep a pointer to a destroyed camera.
    measuring = {};
    QdDestroyCamera(small);
}

TEST_F(Immediate, ImmediateAccessorsCheckTheirIndices)
{
    QdClump* c = square(0, 0, 5, 1);
    EXPECT_NE(QdGetClumpImmPolygon(c, 1), nullptr);
    // Polygon indices count from 1 as well, and this clump has a single polygon, so 2 is just past
    // the end.
    EXPECT_EQ(QdGetClumpImmPolygon(c, 2), nullptr);
    EXPECT_EQ(QdGetError(), QD_ERR_IMM_POLYGON_INDEX);
    EXPECT_EQ(QdGetClumpImmVertex(c, 0), nullptr);
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_INDEX);
    // A concave outline is split into triangles: no index reaches them.
    QdClump* split = QdCreateClump(5, 1);
    // The fourth corner, (1, 0.5), dips below the line between its neighbours at y = 2 and makes
    // the outline concave.
    const float v[5][2] = {{0, 0}, {2, 0}, {2, 2}, {1, 0.5f}, {0, 2}};
    for (const auto& p : v)
        QdAddVertexToClump(split, p[0], p[1], -5);
    int indices[5] = {1, 2, 3, 4, 5};
    QdAddPolygonToClump(split, 5, indices);
    // Index 1 would be the only polygon and 0 and 9 are out of range, yet the error is the same: a
    // split clump is refused before the index counts.
    for (int index : {0, 1, 9}) {
        EXPECT_EQ(QdGetClumpImmPolygon(split, index), nullptr);
        EXPECT_EQ(QdGetError(), QD_ERR_IMM_POLYGONS_SPLIT) << index;
    }
    QdImmediateBegin(nullptr);
    EXPECT_EQ(QdImmZBufferDepth(camera, QdGetCameraFarClipping(camera)), QD_Z_FAR_VALUE);
    EXPECT_GT(QdImmZBufferDepth(camera, 1.0f), QdImmZBufferDepth(camera, 2.0f)) << "nearer is larger";
}

}  // namespace
