// Vertex access of built clumps and axis alignment: reading and moving
// vertices (quads split again, attachment order kept, marks and scratch
// given back on every failure), vertex normals, the alignment of an LTM
// towards a camera and its restoration, sprites.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "base/pointerarray.h"
#include "cameralooking.h"
#include "countingmemory.h"
#include "geometry/clump.h"
#include "geometry/vertextable.h"
#include "materials/texture.h"
#include "pipeline/axisalignment.h"
#include "pipeline/lighting.h"
#include "qddevice.h"
#include "qdlib.h"

namespace {

// Fixture for the tests below. The grid helper builds a clump whose tags can be read two ways:
// tags() gives one per polygon as iteration sees them, drawnTags() one per entry of the drawing
// list. On an unsplit grid both give 1, 2, ... in order; once quads are in pieces only the second
// repeats a tag.
class VertexAccess : public CountedLibraryTest {
protected:
    // A flat grid of n x n unit quads in z = 0, tagged 1, 2, ... in order.
    static QdClump* grid(int n)
    {
        // Room is asked for exactly what is added: 16 vertices and 9 polygons for n = 3.
        QdClump* c = QdCreateClump((n + 1) * (n + 1), n * n);
        for (int y = 0; y <= n; ++y)
            for (int x = 0; x <= n; ++x)
                QdAddVertexToClump(c, static_cast<float>(x), static_cast<float>(y), 0);
        // Vertex indices count from 1, row by row. For n = 3 the point (1, 1) is 1 * 4 + 1 + 1 =
        // 6.
        auto at = [n](int x, int y) { return y * (n + 1) + x + 1; };
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // Counter-clockwise seen from positive z, so the flat grid's normals point along
                // +z.
                int quad[4] = {at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)};
                QdSetPolygonTag(QdAddPolygonToClump(c, 4, quad), y * n + x + 1);
            }
        return c;
    }
    static std::vector<int> tags(QdClump* c)
    {
        std::vector<int> out;
        QdForAllPolygonsInClumpPointer(
            c,
            [](QdPolygonRecord* p, void* v) -> QdPolygonRecord* {
                static_cast<std::vector<int>*>(v)->push_back(QdGetPolygonTag(p));
                return p;
            },
            &out);
        return out;
    }
    // The tags of the drawing list's entries (pieces carry their parent's).
    static std::vector<int> drawnTags(const QdClump* c)
    {
        std::vector<int> out;
        // An unsplit polygon is its own parent, so reading the tag through parent serves whole
        // polygons and pieces alike.
        for (int i = 0; i < _qdClumpPolygons(c)->count; ++i)
            out.push_back(static_cast<QdPolygonRecord*>(_qdClumpPolygons(c)->entries[i])->parent->tag);
        return out;
    }
};

TEST_F(VertexAccess, IndicesReachTheBoxCornersAndStopAtTheVertexCount)
{
    // Four vertices: indices 1 to 4 are the user's and -7 to 0 the box corners, so -8 and 5 are
    // the first ones outside either end.
    QdClump* c = grid(1);
    QdVector v{};
    ASSERT_EQ(QdGetClumpVertex(c, -6, &v), &v);
    EXPECT_EQ(v.x, 1.0f) << "corner record 1: the largest x";
    ASSERT_EQ(QdGetClumpVertex(c, 4, &v), &v);
    EXPECT_EQ(v.y, 1.0f);
    struct Case {
        int index;
        bool ok;
    };
    // The accepted index comes last on purpose: its expected error of 0 also shows that nothing
    // lingers from the two refusals before it.
    for (const Case k : {Case{-8, false}, Case{5, false}, Case{0, true}}) {
        EXPECT_EQ(QdGetClumpVertex(c, k.index, &v) != nullptr, k.ok) << k.index;
        EXPECT_EQ(QdGetError(), k.ok ? 0 : QD_ERR_BAD_INDEX) << k.index;
    }
    // Normals know only the user vertices.
    EXPECT_EQ(QdGetClumpVertexNormal(c, 0, &v), nullptr);
    // Index 0 was accepted for a position just above, yet is refused for a normal.
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_INDEX);
}

TEST_F(VertexAccess, BadArgumentsOfAMoveMoveNothing)
{
    QdClump* c = grid(1);
    const QdVector to{5, 5, 5};
    // Index 1 is valid and 5 is not. With a count of 2 the bad one comes second, so a move that
    // checked as it went would already have shifted vertex 1 to x = 5.
    int indices[2] = {1, 5};
    const QdVector both[2] = {to, to};
    EXPECT_EQ(QdSetClumpVertices(c, nullptr, &to, 1), nullptr);
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_INDEX) << "a NULL index array";
    EXPECT_EQ(QdSetClumpVertices(c, indices, nullptr, 1), nullptr);
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_INDEX);
    EXPECT_EQ(QdSetClumpVertices(c, indices, both, 0), nullptr);
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_INDEX);
    EXPECT_EQ(QdSetClumpVertices(nullptr, indices, both, 1), nullptr);
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_INDEX);
    EXPECT_EQ(QdSetClumpVertices(c, indices, both, 2), nullptr) << "index 5 of 4";
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_INDEX);
    QdVector v{};
    QdGetClumpVertex(c, 1, &v);
    EXPECT_EQ(v.x, 0.0f) << "checked before anything moved";
    EXPECT_EQ(QdGetClumpHints(c) & QD_HINT_EDITABLE, QD_HINT_EDITABLE) << "added vertices made it editable";
}

TEST_F(VertexAccess, MovingAVertexOfAQuadSplitsItInPlaceAndRelights)
{
    QdClump* c = grid(3);
    // QD_HINT_HS alone is asked for here; after the move it must be reported together with
    // QD_HINT_EDITABLE.
    QdSetClumpHints(c, QD_HINT_HS);
    ASSERT_EQ(_qdClumpPolygons(c)->count, 9);
    // A non-zero stamp and a non-null camera, so that the 0 and nullptr expected later can only
    // come from the move. The pointer is a mere marker: it is really the clump, and must not be
    // dereferenced as a camera.
    c->lightStamp = 7;
    c->cachedCamera = reinterpret_cast<QdCamera*>(c);
    // Entry 4 is the quad tagged 5, spanning (1, 1) to (2, 2). The pointer is taken before the
    // split and used after it: the parent's record stays valid and leads to its pieces through
    // nextSub.
    QdPolygonRecord* middle = static_cast<QdPolygonRecord*>(_qdClumpPolygons(c)->entries[4]);
    const QdVector up{1, 1, 2}; // vertex 6: a corner of quads 1, 2, 4 and 5
    ASSERT_EQ(QdSetClumpVertex(c, 6, &up), c);
    EXPECT_EQ(QdGetClumpHints(c), QD_HINT_HS | QD_HINT_EDITABLE);
    EXPECT_EQ(QdGetClumpNumPolygons(c), 9);
    // Five quads stay whole and four give two pieces each: 5 + 4 * 2 = 13.
    EXPECT_EQ(_qdClumpPolygons(c)->count, 13) << "four quads became two triangles each";
    EXPECT_EQ(c->splitParents->count, 4);
    // The pieces stand where their parent stood, so drawing order is unchanged: 1, 2, 4 and 5
    // appear twice in place, not at the end.
    EXPECT_EQ(drawnTags(c), (std::vector<int>{1, 1, 2, 2, 3, 4, 4, 5, 5, 6, 7, 8, 9}));
    EXPECT_EQ(tags(c), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(middle->nextSub != nullptr, true);
    EXPECT_GT(middle->centre.z, 0.0f) << "centre and normal follow the vertex";
    EXPECT_LT(middle->normal.z, 1.0f);
    // Index -7 is the box corner that holds the largest z, as -6 holds the largest x.
    QdVector top{};
    QdGetClumpVertex(c, -7, &top);
    EXPECT_EQ(top.z, 2.0f) << "the box grows";
    EXPECT_EQ(c->lightStamp, 0);
    EXPECT_EQ(c->cachedCamera, nullptr);
    // User vertices follow the box corners in the table, hence the start at kQdBoxCorners. Bit
    // 0x02 is the mark a move puts on its vertices while it works.
    for (int i = kQdBoxCorners; i < c->vertexTable->count; ++i)
        EXPECT_EQ(c->vertexTable->records[i].libraryFlags & 0x02, 0) << "moved marks cleared";

    // Moved again: already in pieces, nothing is split twice.
    const QdVector higher{1, 1, 3};
    ASSERT_EQ(QdSetClumpVertex(c, 6, &higher), c);
    EXPECT_EQ(_qdClumpPolygons(c)->count, 13);
    // The mean height of the quad's corners was 2 / 4 = 0.5 after the first move and is 3 / 4 =
    // 0.75 now, so this bound tells a recomputed centre from a stale one.
    EXPECT_GT(middle->centre.z, 0.5f);
    // A corner of one tilted quad: its normal is made again from it.
    const QdVector lifted{0, 0, 1};
    ASSERT_EQ(QdSetClumpVertex(c, 1, &lifted), c);
    QdVector n{};
    ASSERT_NE(QdGetClumpVertexNormal(c, 1, &n), nullptr);
    EXPECT_LT(n.z, 0.99f);
}

TEST_F(VertexAccess, AFailedMoveGivesBackItsMarksAndScratch)
{
    // Each run fails one allocation later, until the move goes through.
    bool succeeded = false;
    // The bound of 40 only keeps a move that never succeeds from looping forever; the check after
    // the loop then reports it.
    for (int k = 0; k < 40 && !succeeded; ++k) {
        // A fresh clump each time, since a failed run may leave some quads already split.
        QdClump* c = grid(3);
        // The four corners of the middle quad. Between them they touch all nine quads, so a
        // failure can strike with many marks set and splits half done.
        int indices[4] = {6, 7, 10, 11};
        const QdVector to[4] = {{1, 1, 1}, {2, 1, 1}, {1, 2, 1}, {2, 2, 1}};
        // Counted from the calls made so far, so the allocations that built the grid do not use up
        // the k.
        countingmemory::failAt = countingmemory::calls + k;
        QdClump* r = QdSetClumpVertices(c, indices, to, 4);
        // Disarmed at once, so that the checks, the destruction and the next grid are not hit by
        // the failure.
        countingmemory::failAt = -1;
        succeeded = r != nullptr;
        if (!succeeded) {
            EXPECT_EQ(QdGetError(), QD_ERR_OUT_OF_MEMORY) << k << " internal " << QdGetInternalError();
        }
        // The move uses the polygons' reserved field as scratch; a value left behind would mislead
        // the next operation that expects 0 there.
        for (int i = 0; i < _qdClumpPolygons(c)->count; ++i)
            EXPECT_EQ(static_cast<QdPolygonRecord*>(_qdClumpPolygons(c)->entries[i])->reserved, 0) << k;
        // Parents of split quads are kept on a list of their own, so their scratch is checked
        // separately.
        for (int i = 0; i < c->splitParents->count; ++i)
            EXPECT_EQ(static_cast<QdPolygonRecord*>(c->splitParents->entries[i])->reserved, 0) << k;
        for (int i = kQdBoxCorners; i < c->vertexTable->count; ++i)
            EXPECT_EQ(c->vertexTable->records[i].libraryFlags & 0x02, 0) << k;
        // Parents are counted, not pieces, so the number is 9 however far the splitting got.
        EXPECT_EQ(QdGetClumpNumPolygons(c), 9) << k;
        QdDestroyClump(c);
    }
    EXPECT_TRUE(succeeded);
}

TEST_F(VertexAccess, NormalsSetExplicitlySurviveMovesUntilCalculatedAgain)
{
    QdClump* c = grid(1);
    QdVector n{};
    // The slanted vector has length 5, so once normalised it reads (0, 0.6, 0.8).
    const QdVector zero{0, 0, 0}, slanted{0, 3, 4};
    EXPECT_EQ(QdSetClumpVertexNormal(c, 1, &zero), nullptr);
    EXPECT_EQ(QdGetError(), QD_ERR_ZERO_VECTOR);
    QdGetClumpVertexNormal(c, 1, &n);
    EXPECT_FLOAT_EQ(n.z, 1.0f) << "unchanged";
    // Non-zero beforehand, so that the 0 below shows that setting a normal asks for a relight.
    c->lightStamp = 3;
    ASSERT_EQ(QdSetClumpVertexNormal(c, 1, &slanted), c);
    QdGetClumpVertexNormal(c, 1, &n);
    EXPECT_FLOAT_EQ(n.y, 0.6f);
    EXPECT_FLOAT_EQ(n.z, 0.8f);
    EXPECT_EQ(c->lightStamp, 0);
    const QdVector raised{0, 0, 0.5f};
    QdSetClumpVertex(c, 1, &raised);
    QdGetClumpVertexNormal(c, 1, &n);
    EXPECT_FLOAT_EQ(n.y, 0.6f) << "an explicit normal is kept";
    // Calculating gives up the explicit normal: the result comes from the now tilted polygon and
    // has unit length again.
    ASSERT_EQ(QdCalculateClumpVertexNormal(c, 1), c);
    QdGetClumpVertexNormal(c, 1, &n);
    EXPECT_NE(n.y, 0.6f);
    EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0f, 1e-5f);
}

// Changed normals and vertices force a relight, which no sample period
// holds back.
TEST_F(VertexAccess, ChangedNormalsAndMovedVerticesRelightAtALightSampleRateOfZero)
{
    QdClump* c = grid(1);
    QdCreateLight(QD_LIGHT_DIRECTIONAL, 0, 0, -1, 1);
    c->lightSampling = 2; // per vertex
    // With a rate of 0 no elapsed time brings on a relight, so whatever relights below was forced
    // by the change itself.
    QdSetClumpLightSampleRate(c, 0);
    _qdLightClump(c); // a new clump is lit once
    // The first user vertex's colour, held by reference into the table. No vertex may be added
    // while it is in use, as a growing table moves its records.
    std::int32_t& lit = c->vertexTable->records[kQdBoxCorners].litColour[0];
    // Plants -1 in the colour and lights the clump; if the -1 survives, the lighting was skipped.
    // Each call also uses up a pending relight, which is why a second call with no change between
    // must return false.
    auto relit = [&] {
        lit = -1;
        _qdLightClump(c);
        return lit != -1;
    };
    EXPECT_FALSE(relit()) << "nothing changed";
    const QdVector slanted{0, 3, 4}, raised{1, 0, 0.5f};
    ASSERT_EQ(QdSetClumpVertexNormal(c, 1, &slanted), c);
    EXPECT_TRUE(relit()) << "a normal set";
    EXPECT_FALSE(relit());
    ASSERT_EQ(QdCalculateClumpVertexNormal(c, 1), c);
    EXPECT_TRUE(relit()) << "a normal calculated";
    // Vertex 2 moves but vertex 1's colour is watched: the relight covers the whole clump, not
    // just the moved vertex.
    ASSERT_EQ(QdSetClumpVertex(c, 2, &raised), c);
    EXPECT_TRUE(relit()) << "a vertex moved";
    EXPECT_FALSE(relit());
    ASSERT_NE(QdReversePolygonFace(QdFindTaggedPolygon(c, 1)), nullptr);
    EXPECT_TRUE(relit()) << "a face reversed: its normals turned";
    EXPECT_FALSE(relit());
}

// Compares the three axis columns of one row; the fourth column is not looked at.
void expectRow(const QdMatrix& m, int r, QdVector v, const char* what)
{
    EXPECT_NEAR(m.m[r][0], v.x, 1e-5f) << what;
    EXPECT_NEAR(m.m[r][1], v.y, 1e-5f) << what;
    EXPECT_NEAR(m.m[r][2], v.z, 1e-5f) << what;
}

TEST_F(VertexAccess, AlignmentTurnsTheAxesTowardsTheCameraAndKeepsScaleAndPlace)
{
    QdClump* c = QdCreateClump(1, 0);
    ASSERT_EQ(QdSetClumpAxisAlignment(c, 5), nullptr);
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_AXIS_ALIGNMENT);
    EXPECT_EQ(QdGetClumpAxisAlignment(c), QD_AXIS_NONE) << "the previous mode stays";
    EXPECT_EQ(QdSetClumpAxisAlignment(nullptr, 2), nullptr);
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_ARGUMENT);

    // The camera looks along +z with y up, so an axis turned towards it points along -z.
    const QdCamera forward = cameraLooking({0, 0, 1}, {0, 1, 0});
    // A clump scaled by 2 and 3 along x and y, rotated, placed at (4, 5, 6).
    auto place = [&](int mode) {
        // Built afresh before each alignment, which overwrites the LTM. The rows become (0, 0, 2),
        // (0, 3, 0) and (-1, 0, 0): a right-handed frame with lengths 2, 3 and 1, the scales that
        // must survive.
        QdIdentityMatrix(&c->ltm);
        c->ltm.m[0][0] = 0, c->ltm.m[0][2] = 2;  // x axis along world z
        c->ltm.m[1][1] = 3;
        c->ltm.m[2][0] = -1, c->ltm.m[2][2] = 0;
        c->ltm.m[3][0] = 4, c->ltm.m[3][1] = 5, c->ltm.m[3][2] = 6;
        // The cells were written directly, past the matrix functions, so the flag has to be
        // brought in line by hand.
        c->ltm.isIdentity = 0;
        c->axisAlignment = mode;
    };
    place(QD_AXIS_XYZ);
    ASSERT_EQ(_qdAlignClumpToCamera(c, &forward), c);
    expectRow(c->ltm, 0, {-2, 0, 0}, "xyz: x to the camera's right (its left row is +x), scaled");
    expectRow(c->ltm, 1, {0, 3, 0}, "xyz: y up, scaled");
    expectRow(c->ltm, 2, {0, 0, -1}, "xyz: z towards the camera");
    expectRow(c->ltm, 3, {4, 5, 6}, "the place stays");

    // z-orient about x with x along the view direction: y is the camera's up.
    place(QD_AXIS_Z_ORIENT_X);
    ASSERT_EQ(_qdAlignClumpToCamera(c, &forward), c);
    expectRow(c->ltm, 1, {0, 3, 0}, "about x, x parallel to the view: the camera's up");
    expectRow(c->ltm, 2, {0, 0, -1}, "about x: z towards the camera");
    place(QD_AXIS_Z_ORIENT_Y);
    ASSERT_EQ(_qdAlignClumpToCamera(c, &forward), c);
    // With y = (0, 1, 0) and z = (0, 0, -1), y cross z is (-1, 0, 0); times the x scale of 2 that
    // is the -2 expected of row 0.
    expectRow(c->ltm, 1, {0, 3, 0}, "about y: y kept");
    expectRow(c->ltm, 0, {-2, 0, 0}, "about y: x = y cross z, scaled");
    // Written into the field directly, because the setter refuses bad modes; the alignment makes
    // its own check.
    c->axisAlignment = 9;
    EXPECT_EQ(_qdAlignClumpToCamera(c, &forward), nullptr);
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_AXIS_ALIGNMENT);
}

// The vector must not be zero, as its length is divided by without a check.
QdVector exactUnit(QdVector v)
{
    const float n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / n, v.y / n, v.z / n};
}

// Dropping each row's scale leaves directions only, so the rows can be compared with plain cross
// products.
QdVector unitRow(const QdMatrix& m, int r) { return exactUnit({m.m[r][0], m.m[r][1], m.m[r][2]}); }

// Whatever the mode, the camera and the clump's own turn and scale, the
// aligned axes form a right-handed frame: each row is the cross product of
// the two after it.
TEST_F(VertexAccess, EveryAlignmentModeGivesARightHandedFrame)
{
    QdClump* c = QdCreateClump(1, 0);
    const QdVector views[] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 1}, {0.3f, -0.5f, -0.8f}, {0, 1, 0.2f}};
    QdMatrix turns[3];
    QdIdentityMatrix(&turns[0]);
    QdRotateMatrix(&turns[1], 1, 2, 3, 50, QD_COMBINE_REPLACE);
    QdRotateMatrix(&turns[2], 0, 1, 0, 200, QD_COMBINE_REPLACE);
    // Applied before the rotation, the uneven scale lengthens the rows but leaves them at right
    // angles; applied after it, it would skew them.
    QdScaleMatrix(&turns[2], 2, 0.5f, 3, QD_COMBINE_PRECONCAT);
    for (int mode : {QD_AXIS_Z_ORIENT_X, QD_AXIS_Z_ORIENT_Y, QD_AXIS_XYZ})
        for (QdVector at : views)
            for (const QdMatrix& turn : turns) {
                at = exactUnit(at);
                const float along = at.y; // of the up (0, 1, 0)
                // Takes out of (0, 1, 0) its part along the view, leaving an up at right angles to
                // it. For the view (0, 1, 0.2), unit (0, 0.981, 0.196), this leaves (0, 0.038,
                // -0.192), or (0, 0.196, -0.981) at unit length. A view exactly along y would
                // leave nothing to normalise, so none is listed.
                const QdVector up = exactUnit({-along * at.x, 1 - along * at.y, -along * at.z});
                const QdCamera camera = cameraLooking(at, up);
                c->ltm = turn;
                c->axisAlignment = mode;
                ASSERT_EQ(_qdAlignClumpToCamera(c, &camera), c);
                const QdVector rows[3] = {unitRow(c->ltm, 0), unitRow(c->ltm, 1), unitRow(c->ltm, 2)};
                for (int r = 0; r < 3; ++r) {
                    // Cyclic order: row 0 is 1 x 2, row 1 is 2 x 0, row 2 is 0 x 1. A mirrored
                    // frame would give each row with its sign flipped.
                    const QdVector expected = crossOf(rows[(r + 1) % 3], rows[(r + 2) % 3]);
                    EXPECT_NEAR(rows[r].x, expected.x, 1e-4f) << "mode " << mode << " row " << r;
                    EXPECT_NEAR(rows[r].y, expected.y, 1e-4f) << "mode " << mode << " row " << r;
                    EXPECT_NEAR(rows[r].z, expected.z, 1e-4f) << "mode " << mode << " row " << r;
                }
            }
}

TEST_F(VertexAccess, NestedAlignedOperationsEachPutBackTheirOwnLTM)
{
    QdClump* outer = QdCreateClump(1, 0);
    QdClump* inner = QdCreateClump(1, 0);
    for (QdClump* c : {outer, inner}) {
        QdRotateMatrix(&c->ltm, 0, 1, 0, 30, QD_COMBINE_REPLACE);
        c->axisAlignment = QD_AXIS_XYZ;
    }
    const QdMatrix outerBefore = outer->ltm, innerBefore = inner->ltm;
    const QdCamera camera = cameraLooking({0, 0, -1}, {0, 1, 0});
    {
        // Aligns the clump when constructed and puts its LTM back when it goes out of scope, so
        // the braces decide how long the alignment lasts.
        const QdAlignedLTM a(outer, &camera);
        const QdMatrix outerAligned = outer->ltm;
        {
            // What a callback drawing another aligned clump does inside.
            const QdAlignedLTM b(inner, &camera);
            // The outer clump is aligned a second time while already aligned. This one is
            // destroyed first and must put back the aligned matrix it found, not the original,
            // which is the first object's to restore.
            const QdAlignedLTM again(outer, &camera);
        }
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) {
                EXPECT_FLOAT_EQ(outer->ltm.m[r][k], outerAligned.m[r][k]) << "still aligned inside";
                EXPECT_FLOAT_EQ(inner->ltm.m[r][k], innerBefore.m[r][k]);
            }
    }
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(outer->ltm.m[r][k], outerBefore.m[r][k]);
}

// The inverse LTM made while a clump was aligned (by its lighting) belongs
// to the aligned matrix: once the LTM is put back, the inverse follows it.
TEST_F(VertexAccess, AfterAnAlignedOperationTheInverseLTMInvertsTheRestoredOne)
{
    QdClump* c = QdCreateClump(1, 0);
    QdRotateMatrix(&c->ltm, 1, 0, 1, 70, QD_COMBINE_REPLACE);
    QdScaleMatrix(&c->ltm, 2, 2, 2, QD_COMBINE_POSTCONCAT);
    QdTranslateMatrix(&c->ltm, 1, 2, 3, QD_COMBINE_POSTCONCAT);
    // Marks the matrix as altered, so that an inverse kept from before is not taken for current.
    c->ltm.changed = 1;
    c->axisAlignment = QD_AXIS_XYZ;
    const QdCamera camera = cameraLooking({0, 0, -1}, {0, 1, 0});
    // Makes the inverse for the unaligned matrix first; the call inside the block then has to
    // replace it with one for the aligned matrix.
    _qdClumpInverseLTM(c);
    {
        const QdAlignedLTM aligned(c, &camera);
        _qdClumpInverseLTM(c);
    }
    QdMatrix product;
    // A matrix times its own inverse is the identity. An inverse left over from the aligned matrix
    // would show as cells off by far more than the tolerance.
    QdMultiplyMatrix(&c->ltm, &_qdClumpInverseLTM(c), &product);
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(product.m[r][k], r == k ? 1.0f : 0.0f, 1e-5f) << r << "," << k;
}

TEST_F(VertexAccess, ASpriteIsAnXyzAlignedTexturedUnitSquare)
{
    EXPECT_EQ(QdCreateSprite(nullptr), nullptr);
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_ARGUMENT);
    // Only the raster's size and the texture's link to it are filled in. Both live on the stack
    // and must outlast the sprite's use of them here.
    QdRaster raster{};
    raster.width = raster.height = 8;
    QdTexture texture{};
    texture.raster = &raster;
    QdClump* s = QdCreateSprite(&texture);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(QdGetClumpAxisAlignment(s), QD_AXIS_XYZ);
    EXPECT_EQ(QdGetClumpNumVertices(s), 4);
    ASSERT_EQ(QdGetClumpNumPolygons(s), 1);
    QdVector v{};
    // Vertices 1 and 3 are opposite corners, (0.5, 0.5) and (-0.5, -0.5), which fixes a square of
    // side 1 about the origin.
    QdGetClumpVertex(s, 1, &v);
    EXPECT_EQ(v.x, 0.5f);
    EXPECT_EQ(v.y, 0.5f);
    QdGetClumpVertex(s, 3, &v);
    EXPECT_EQ(v.x, -0.5f);
    EXPECT_EQ(v.y, -0.5f);
    QdPolygonRecord* p = QdGetClumpImmPolygon(s, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(QdGetPolygonTexture(p), &texture);
    EXPECT_EQ(QdGetPolygonTextureModes(p), 0);
    float uv[8] = {};
    ASSERT_NE(QdGetPolygonUV(p, uv), nullptr);
    // One u, v pair per vertex from vertex 1 on: v is 0 along the top edge and 1 along the bottom.
    const float corners[8] = {1, 0, 0, 0, 0, 1, 1, 1};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(uv[i], corners[i], 1.0f / 128) << "coordinate " << i;
}

// Normals owed by the vertices of a clump are still owed after its vertex
// table grew and moved: settling the table, as a render does before the
// device reads the records, derives them.
TEST_F(VertexAccess, VertexNormalsStayOwedWhenTheTableGrows)
{
    // No room is reserved, so the table has to grow as vertices arrive.
    QdClump* c = QdCreateClump(0, 0);
    QdAddVertexToClump(c, 0, 0, 0);
    QdAddVertexToClump(c, 1, 0, 0);
    QdAddVertexToClump(c, 0, 1, 0);
    int indices[] = {1, 2, 3};
    ASSERT_NE(QdAddPolygonToClump(c, 3, indices), nullptr);
    // Kept for comparing addresses only; after the growth it may point to released memory and must
    // not be read.
    const QdVertexTable* before = c->vertexTable;
    for (int i = 0; i < 500; ++i)
        QdAddVertexToClump(c, static_cast<float>(i), 5, 5);
    ASSERT_NE(c->vertexTable, before) << "the table moved";
    _qdSettleVertices(c->vertexTable);
    for (int v = 1; v <= 3; ++v) {
        const QdVertexRecord* r = _qdGetVertexByIndex(c->vertexTable, v);
        // The triangle runs counter-clockwise in z = 0, so each of its vertices must get the
        // normal (0, 0, 1).
        EXPECT_FLOAT_EQ(r->normal.z, 1.0f) << "vertex " << v;
        EXPECT_FALSE(r->libraryFlags & QD_VERTEX_NORMAL_OWED) << "vertex " << v;
    }
    QdDestroyClump(c);
}

// Memory whose every fresh block holds 0xA5 throughout, so that a field
// the library leaves unwritten shows.
namespace dirtymemory {
// Fills what the counting allocator hands out; a failed allocation is passed on as null, not
// written to.
void* allocate(size_t size)
{
    void* block = countingmemory::allocate(size);
    if (block)
        std::memset(block, 0xA5, size);
    return block;
}
// Only plain allocations are filled. Cleared blocks must stay zero, and going through
// countingmemory keeps its count of live blocks balanced.
const QdMemoryFunctions functions{allocate, countingmemory::allocateCleared, countingmemory::reallocate,
                                  countingmemory::release};
}  // namespace dirtymemory

// Vertices and polygons of 3, 4 and 5 sides are made in memory that held
// something else (fresh blocks full of 0xA5; in the second round the pooled
// records of the first, tagged and given data): each comes out as new.
TEST(NewRecords, VerticesAndPolygonsMadeInUsedMemoryComeOutAsNew)
{
    // The counters are shared by all tests, so they are zeroed before the library starts and again
    // at the end; otherwise the final check of live blocks could count somebody else's.
    countingmemory::reset();
    ASSERT_EQ(QdInitialize(&dirtymemory::functions), 1);
    // Seven points, of which the faces use the first six; the seventh stays without a polygon for
    // the check on unused vertices.
    const float corners[][2] = {{0, 0}, {2, 0}, {3, 1}, {2, 2}, {0, 2}, {-1, 1}, {5, 5}};
    const std::vector<std::vector<int>> faces = {{1, 2, 4}, {1, 2, 4, 5}, {1, 2, 3, 4, 5}, {5, 6, 1}};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QdClump* c = QdCreateClump(7, 4);
        for (const auto& xy : corners)
            ASSERT_GT(QdAddVertexToClump(c, xy[0], xy[1], 0), 0);
        std::vector<QdPolygonRecord*> made;
        // Copied rather than referenced, because the call takes a pointer to non-const indices.
        for (auto face : faces) {
            made.push_back(QdAddPolygonToClump(c, static_cast<int>(face.size()), face.data()));
            ASSERT_NE(made.back(), nullptr) << face.size() << " sides";
        }
        for (int i = 1; i <= 7; ++i) {
            const QdVertexRecord& v = *_qdGetVertexByIndex(c->vertexTable, i);
            const QdVertexRecord blank{};
            EXPECT_EQ(std::memcmp(&v.cameraPosition, &blank.cameraPosition, sizeof v.cameraPosition), 0) << i;
            // Compares the run of fields from screenX up to, but not including, flags, so it
            // depends on their order in the record; a field moved out of that run is no longer
            // checked.
            EXPECT_EQ(std::memcmp(&v.screenX, &blank.screenX, offsetof(QdVertexRecord, flags) - offsetof(QdVertexRecord, screenX)), 0) << i;
            EXPECT_EQ(v.flags, 0) << i;
            EXPECT_EQ(v.reserved[0] | v.reserved[1], 0) << i;
            // One comparison spans normal and litColour, which therefore have to be adjacent. The
            // normals are still zero although faces use the vertices: they are owed until the
            // table is settled.
            EXPECT_EQ(std::memcmp(&v.normal, &blank.normal, sizeof v.normal + sizeof v.litColour), 0) << i;
            EXPECT_EQ(v.u, 0x7F00) << i;
            EXPECT_EQ(v.v, 0x7F00) << i;
        }
        const QdVertexRecord& unused = *_qdGetVertexByIndex(c->vertexTable, 7);
        EXPECT_EQ(unused.polygonCount, 0);
        EXPECT_EQ(unused.polygonCapacity, 0);
        EXPECT_EQ(unused.polygonList, nullptr);
        for (QdPolygonRecord* p : made) {
            EXPECT_EQ(p->litColour[0] | p->litColour[1] | p->litColour[2], 0) << int{p->sideCount};
            EXPECT_EQ(p->userData, 0) << int{p->sideCount};
            if (p->sideCount <= 4) {  // a pentagon is drawn as pieces
                EXPECT_EQ(p->nextSub, nullptr) << int{p->sideCount};
            }
            EXPECT_EQ(p->tag, 0) << int{p->sideCount};
            EXPECT_EQ(p->reserved, 0) << int{p->sideCount};
            EXPECT_EQ(p->parent, p);
            // Soils the records before they go back to the pool, so that in the second round a tag
            // or data value not reset shows up as 77 or 0x5A5A.
            QdSetPolygonTag(p, 77);
            QdSetPolygonData(p, 0x5A5A);
        }
        QdDestroyClump(c);
    }
    QdRelease();
    // Checked only after the release, since pooled records still hold memory while the library
    // runs.
    EXPECT_EQ(countingmemory::live, 0);
    countingmemory::reset();
}

}  // namespace
