// The clip chain on hand-made polygons: which stage a box outcode selects, the
// codes and exact coordinates of new vertices, 16.16 interpolation, the z
// values on the clip planes, back faces and the storage limit of the device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <vector>

#include "base/globals.h"
#include "countingmemory.h"
#include "pipeline/clip.h"

namespace {

constexpr float kNear = 1.0f;
constexpr float kFar = 100.0f;
// Screen positions are 16.16 fixed point, so an x/w of 1 lands on 320.0, stored as 20971520, and a
// y/w of 1 on 200.0, stored as 13107200.
constexpr float kSx = 320.0f * 65536.0f;
constexpr float kSy = 200.0f * 65536.0f;

// Materials are opaque here: the queries answer by identity.
alignas(16) unsigned char plainBytes[16], texturedBytes[16], doubleSidedBytes[16];
// No QdMaterial is constructed in these arrays: their addresses merely differ. A stage has to
// learn what a material is through the two queries below, not by reading its fields.
QdMaterial* const kPlain = reinterpret_cast<QdMaterial*>(plainBytes);
QdMaterial* const kTextured = reinterpret_cast<QdMaterial*>(texturedBytes);
QdMaterial* const kDoubleSided = reinterpret_cast<QdMaterial*>(doubleSidedBytes);
bool isTextured(const QdMaterial* m) { return m == kTextured; }
bool isDoubleSided(const QdMaterial* m) { return m == kDoubleSided; }

// What reached the end of the chain (or the draw function), copied because
// the stages reuse their storage.
struct Snapshot {
    QdPolygonRecord* polygon;
    // From recordDraw this is the flag passed to the draw function; recordEnd has none to pass and
    // stores 0.
    std::int32_t flag;
    // The addresses tell which vertices a stage created (see isNew). Values have to be read from
    // the copies in `vertices`, since a later run may overwrite what these point to.
    std::vector<QdVertexRecord*> pointers;
    std::vector<QdVertexRecord> vertices;
};
// Global because the two recorders are plain function pointers with no argument to carry a
// fixture. SetUp clears it, and a test that runs several cases clears it again before each case
// that counts its entries.
std::vector<Snapshot> seen;

Snapshot snapshot(QdPolygonRecord* p, std::int32_t flag)
{
    Snapshot s{p, flag, {}, {}};
    for (int i = 0; i < p->sideCount; ++i) {
        s.pointers.push_back(p->vertices[i]);
        s.vertices.push_back(*p->vertices[i]);
    }
    return s;
}

// Installed as the device's polygon draw function, so it sees polygons a projector has let
// through, after the back-face decision.
int QDAPI recordDraw(QdPolygonRecord* p, std::int32_t flag)
{
    seen.push_back(snapshot(p, flag));
    return 0;
}
// Takes a projector's place as the end of the chain: it records the polygon as the stages leave
// it, neither projected nor tested for facing. Returning 0 leaves the stages' own bits alone in
// the result.
std::uint32_t QDAPI recordEnd(QdPolygonRecord* p)
{
    seen.push_back(snapshot(p, 0));
    return 0;
}

// Compares representations: unlike ==, it tells -0.0 from 0.0.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Fixture that drives the clip chain without a device. It supplies the camera, the material
// queries and the draw function, and owns the vertices and polygons a test builds until the test
// ends. Clipping state is process-wide, so SetUp and TearDown have to leave nothing of one test to
// the next.
class ClipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // TearDown does not put back the allocate and free pointers that the storage failure test
        // replaces, so the defaults are installed afresh before a test starts.
        _qdInstallDefaultMemoryFunctions();
        savedMaxSides_ = _qdGlobals.device.maxSides;
        // The limit counts the sides of a polygon going in. Clipping may add one side per plane,
        // so a triangle can still leave with five vertices under a limit of 4.
        _qdGlobals.device.maxSides = 4;
        _qdGlobals.currentCamera = &camera_;
        _qdSetPolygonDrawFunction(recordDraw);
        _qdSetClipMaterialQueries({isTextured, isDoubleSided});
        useCamera(QD_PROJECTION_PERSPECTIVE, kNear, kFar);
        seen.clear();
        QdGetError();
    }
    void TearDown() override
    {
        // Has to happen while the free function matching the allocation is still installed; the
        // next SetUp replaces the memory functions.
        _qdReleaseClipStorage();
        _qdGlobals.currentCamera = nullptr;
        _qdGlobals.device.maxSides = savedMaxSides_;
        _qdSetPolygonDrawFunction(nullptr);
        _qdSetClipMaterialQueries({});
        QdGetError();
    }

    // Depth scale as the camera sets it for a z range (lo, hi).
    void useCamera(int projection, float lo, float hi)
    {
        // Set before zScale is computed below, because perspective() reads it.
        camera_.projection = projection;
        // The clip planes stay at 1 and 100 whatever z range is given, so a test can choose a
        // range whose ends differ from the planes.
        camera_.nearClip = kNear;
        camera_.farClip = kFar;
        camera_.screenScale[0] = kSx;
        camera_.screenScale[1] = kSy;
        camera_.zRange[0] = lo;
        camera_.zRange[1] = hi;
        // A perspective camera scales by lo as well. For the range 2 to 120 a parallel camera gets
        // 2130706176 / 118 = 18056832, a perspective one twice that, 36113664.
        camera_.zScale = 2130706176.0f / (hi - lo) * (perspective() ? lo : 1.0f);
    }
    bool perspective() const { return camera_.projection == QD_PROJECTION_PERSPECTIVE; }
    // Follows the projection set last, so call it after useCamera.
    QdClipStage projector() const { return perspective() ? _qdProjectPerspective : _qdProjectParallel; }

    // Screen position as a device's vertex transform computes it.
    void place(QdVertexRecord& v) const
    {
        // Under perspective z is the divisor and must not be 0. Points before the near plane are
        // still placed, as their z here is small but positive.
        const QdVector& c = v.cameraPosition;
        const double d = perspective() ? c.z : 1.0;
        // The cast truncates towards zero. A parallel x of 0.5 gives 10485760, which is 160.0 in
        // 16.16.
        v.screenX = static_cast<std::int32_t>(kSx * (c.x / d));
        v.screenY = static_cast<std::int32_t>(kSy * (c.y / d));
    }

    // Takes the flags as given, even where they contradict the position, which lets a test forge
    // codes no real transform would produce. The address is registered as an original, so anything
    // not made here counts as new in isNew.
    QdVertexRecord* vertexWithCode(float x, float y, float z, std::uint8_t flags)
    {
        // A deque keeps its elements in place as it grows, so the pointers held by polygons and by
        // originals_ stay valid.
        QdVertexRecord& v = pool_.emplace_back();
        std::memset(&v, 0, sizeof v);
        v.cameraPosition = {x, y, z};
        v.flags = flags;
        place(v);
        originals_.insert(&v);
        return &v;
    }
    // The code a device's transform gives.
    QdVertexRecord* vertex(float x, float y, float z, std::uint8_t extraBits = 0)
    {
        // The view volume spans 0 to w in x and y, with w = z for a perspective camera and 1 for a
        // parallel one. The comparisons are strict, so a point on a plane is inside, and so is x =
        // -0.0. The perspective point (6, 1, 4) has x > 4 and gets the right bit alone. The code
        // depends on the camera at the time of the call.
        const float w = perspective() ? z : 1.0f;
        std::uint8_t code = extraBits;
        code |= x < 0.0f ? QD_CLIP_LEFT : x > w ? QD_CLIP_RIGHT : 0;
        code |= y < 0.0f ? QD_CLIP_TOP : y > w ? QD_CLIP_BOTTOM : 0;
        code |= z < kNear ? QD_CLIP_NEAR : z > kFar ? QD_CLIP_FAR : 0;
        return vertexWithCode(x, y, z, code);
    }
    // Decides by address: a stage writes the vertices it creates into storage of its own and
    // passes the untouched ones on by pointer.
    bool isNew(const QdVertexRecord* v) const { return !originals_.count(v); }

    QdPolygonRecord* polygon(const std::vector<QdVertexRecord*>& vertices, QdMaterial* material = kPlain)
    {
        // The vertex pointers trail the record, so room for them is added to its size.
        const std::size_t bytes = sizeof(QdPolygonRecord) + vertices.size() * sizeof(QdVertexRecord*);
        // The trailing () zeroes the block, so fields not set below start at 0. Growth of blocks_
        // moves the owning pointers, not the records, and p stays valid.
        auto& block = blocks_.emplace_back(new unsigned char[bytes]());
        auto* p = reinterpret_cast<QdPolygonRecord*>(block.get());
        p->material = material;
        // Eight bits wide: more than 255 vertices would wrap the count.
        p->sideCount = static_cast<std::uint8_t>(vertices.size());
        for (std::size_t i = 0; i < vertices.size(); ++i)
            p->vertices[i] = vertices[i];
        return p;
    }
    QdPolygonRecord* triangle(QdVector a, QdVector b, QdVector c, QdMaterial* material = kPlain)
    {
        return polygon({vertex(a.x, a.y, a.z), vertex(b.x, b.y, b.z), vertex(c.x, c.y, c.z)}, material);
    }

    // Selects and runs in one step. Selection also sets the end function and depends on the
    // current camera and device limit, so these must be set up first. The result holds the planes
    // crossed in its low bits, with the back-face or refused flag beside them.
    std::uint32_t run(std::uint32_t outcode, QdPolygonRecord* p, QdClipStage end)
    {
        const QdClipStage stage = _qdSelectClipper(end, outcode);
        // EXPECT, since ASSERT cannot be used in a function that returns a value; a null stage
        // then yields 0 instead of being called.
        EXPECT_NE(stage, nullptr);
        return stage ? stage(p) : 0;
    }

    // Looks up identity through the recorded addresses but returns the copied values. The results
    // point into s.vertices, so the snapshot must outlive them and `seen` must not grow or be
    // cleared meanwhile.
    std::vector<const QdVertexRecord*> newVertices(const Snapshot& s) const
    {
        std::vector<const QdVertexRecord*> out;
        for (std::size_t i = 0; i < s.pointers.size(); ++i)
            if (isNew(s.pointers[i]))
                out.push_back(&s.vertices[i]);
        return out;
    }

    // Every vertex inside the view volume, as the float tests see it.
    void expectInsideVolume(const Snapshot& s) const
    {
        for (const QdVertexRecord& v : s.vertices) {
            const QdVector& c = v.cameraPosition;
            const float w = perspective() ? c.z : 1.0f;
            // No tolerance: a cut vertex has to be put exactly on its plane, as rounding to the
            // wrong side would leave it outside.
            EXPECT_TRUE(c.x >= 0.0f && c.x <= w && c.y >= 0.0f && c.y <= w && c.z >= kNear && c.z <= kFar)
                << c.x << ", " << c.y << ", " << c.z;
        }
    }

    QdCamera camera_{};

private:
    int savedMaxSides_ = 0;
    std::deque<QdVertexRecord> pool_;
    std::set<const QdVertexRecord*> originals_;
    std::vector<std::unique_ptr<unsigned char[]>> blocks_;
};

// The expectations fix the order of the chain: depth is cut first, then y, then x. Outcode 0x13
// starts at the near stage despite its x bits, and 0x06 at the y stage. The x and y maximum stages
// come in two forms because w depends on the projection; the x and y minimum, near and far stages
// serve both.
TEST_F(ClipTest, OutcodeSelectsTheFirstStageOfTheCameraTable)
{
    struct Case {
        int projection;
        std::uint32_t outcode;
        QdClipStage expected; // nullptr: the end function itself
    };
    const Case cases[] = {
        {QD_PROJECTION_PARALLEL, 0x00, nullptr},
        {QD_PROJECTION_PARALLEL, 0x01, _qdClipXMin},
        {QD_PROJECTION_PARALLEL, 0x02, _qdClipXMaxParallel},
        {QD_PROJECTION_PERSPECTIVE, 0x02, _qdClipXMaxPerspective},
        {QD_PROJECTION_PERSPECTIVE, 0x03, _qdClipXBothPerspective},
        {QD_PROJECTION_PARALLEL, 0x06, _qdClipYMin},
        {QD_PROJECTION_PERSPECTIVE, 0x09, _qdClipYMaxPerspective},
        {QD_PROJECTION_PARALLEL, 0x0F, _qdClipYBothParallel},
        {QD_PROJECTION_PARALLEL, 0x13, _qdClipNear},
        {QD_PROJECTION_PERSPECTIVE, 0x24, _qdClipFar},
        {QD_PROJECTION_PERSPECTIVE, 0x3F, _qdClipNearFar},
    };
    for (const Case& c : cases) {
        useCamera(c.projection, kNear, kFar);
        const QdClipStage end = projector();
        EXPECT_EQ(_qdSelectClipper(end, c.outcode), c.expected ? c.expected : end) << "outcode " << c.outcode;
        EXPECT_EQ(_qdGetClipEndFunction(), end);
        // Entry 0 is what an outcode of 0 selects, so it has to follow the end function given.
        const QdClipStage* table = perspective() ? _qdPerspectiveClipTable : _qdParallelClipTable;
        EXPECT_EQ(table[0], end);
    }
    // Changing the end function alone must update entry 0 as well, without another selection.
    _qdSetClipEndFunction(recordEnd);
    EXPECT_EQ(_qdPerspectiveClipTable[0], recordEnd);

    // Without a camera no table can be chosen: the selection returns null and sets error 1.
    _qdGlobals.currentCamera = nullptr;
    EXPECT_EQ(_qdSelectClipper(_qdProjectParallel, 0x01), nullptr);
    EXPECT_EQ(QdGetError(), 1);
}

TEST_F(ClipTest, PolygonsWhollyOutsideDrawNothingAndReportThePlane)
{
    useCamera(QD_PROJECTION_PERSPECTIVE, kNear, kFar);
    QdPolygonRecord* behind = triangle({0.1f, 0.1f, 0.5f}, {0.2f, 0.1f, 0.6f}, {0.1f, 0.2f, 0.7f});
    // The near plane, 0x10, appears both among the low bits and, as the plane the whole polygon is
    // outside of, eight bits higher.
    EXPECT_EQ(run(0x10, behind, projector()), 0x1010u);

    useCamera(QD_PROJECTION_PARALLEL, kNear, kFar);
    QdPolygonRecord* left = triangle({-0.5f, -0.5f, 5}, {-0.2f, 0.5f, 5}, {-0.3f, 0.6f, 5});
    // The y stage runs first and cuts at y = 0, giving 0x04. The x stage then finds all that is
    // left at x < 0 and adds 0x0100. Here the rejecting plane shows in the upper bits alone.
    EXPECT_EQ(run(0x05, left, projector()), 0x0104u);
    EXPECT_TRUE(seen.empty());
}

TEST_F(ClipTest, PolygonWhollyInsidePassesUnchangedAndIsNotReprojected)
{
    QdPolygonRecord* inside = triangle({0.2f, 0.2f, 2}, {0.2f, 1.5f, 3}, {1.5f, 0.2f, 2.5f});
    for (int i = 0; i < 3; ++i)
        inside->vertices[i]->zValue = 12345;
    // The outcode names all six planes, so the chain is entered at its first stage, yet the
    // vertices' own codes are 0. The same record must come out, and the marker 12345 shows that no
    // z value was computed again.
    EXPECT_EQ(run(0x3F, inside, projector()), 0u);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].polygon, inside);
    EXPECT_EQ(seen[0].flag, 0);
    for (const QdVertexRecord& v : seen[0].vertices)
        EXPECT_EQ(v.zValue, 12345);
}

// Each row: a triangle with one vertex outside the stage's plane; both new
// vertices get the code given, and lie exactly on the plane.
TEST_F(ClipTest, NewVerticesNameTheirPlaneAndLieExactlyOnIt)
{
    enum OnPlane { kOnLeft, kOnRightW, kOnTop, kOnNear, kOnFar };
    struct Case {
        const char* what;
        int projection;
        std::uint32_t outcode;
        QdClipStage stage;
        QdVector a, b, out;
        // Bits above the six plane bits, given to the outside vertex to see that its new vertices
        // inherit them.
        std::uint8_t outBits; // bits 6 and 7 of the outside vertex
        std::uint8_t expected;
        OnPlane on;
    };
    // In the y = 0 row the outside vertex has code 0x25 plus 0x40. Its edges meet y = 0 at x = 0.2
    // and 0.4, so the left bit goes while the far bit and bit 6 stay: 0x64. In the far row the
    // code is 0x22, but the cuts at z = 100 have x near 0.85 and 0.83, which leaves 0x20.
    const Case cases[] = {
        {"x = 0 replaces the x bits, copies the rest", QD_PROJECTION_PARALLEL, 0x01, _qdClipXMin,
         {0.5f, 0.5f, 5}, {0.8f, 0.2f, 5}, {-0.5f, -0.5f, 5}, 0x40, 0x45, kOnLeft},
        {"x = w of a perspective camera is x = z", QD_PROJECTION_PERSPECTIVE, 0x02, _qdClipXMaxPerspective,
         {1, 1, 2}, {1.5f, 1, 3}, {6, 1, 4}, 0x80, 0x82, kOnRightW},
        {"y = 0 copies depth bits, measures x again", QD_PROJECTION_PARALLEL, 0x04, _qdClipYMin,
         {0.5f, 0.5f, 50}, {0.9f, 0.5f, 60}, {-0.1f, -0.5f, 150}, 0x40, 0x64, kOnTop},
        {"near measures y and x again", QD_PROJECTION_PERSPECTIVE, 0x10, _qdClipNear,
         {1, 1, 2}, {1.5f, 1.5f, 3}, {0.2f, -0.1f, 0.5f}, 0x80, 0x90, kOnNear},
        {"far drops an x bit the new vertex does not have", QD_PROJECTION_PARALLEL, 0x20, _qdClipFar,
         {0.2f, 0.5f, 50}, {0.3f, 0.6f, 60}, {1.5f, 0.5f, 150}, 0x00, 0x20, kOnFar},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seen.clear();
        useCamera(c.projection, kNear, kFar);
        QdPolygonRecord* p =
            polygon({vertex(c.a.x, c.a.y, c.a.z), vertex(c.b.x, c.b.y, c.b.z), vertex(c.out.x, c.out.y, c.out.z, c.outBits)});
        // The chain ends in recordEnd, so no projector has touched the vertices: the stages
        // themselves must have put them on the plane.
        ASSERT_EQ(_qdSelectClipper(recordEnd, c.outcode), c.stage);
        EXPECT_EQ(c.stage(p) & QD_CLIP_CODE_BITS, c.outcode);
        ASSERT_EQ(seen.size(), 1u);
        const auto created = newVertices(seen[0]);
        ASSERT_EQ(created.size(), 2u);
        // Two vertices kept and two created: one vertex cut off adds one side.
        EXPECT_EQ(seen[0].vertices.size(), 4u);
        for (const QdVertexRecord* v : created) {
            const QdVector& q = v->cameraPosition;
            EXPECT_EQ(v->flags, c.expected);
            switch (c.on) {
            case kOnLeft: EXPECT_EQ(q.x, 0.0f); break;
            case kOnRightW: EXPECT_EQ(q.x, q.z); break;
            case kOnTop: EXPECT_EQ(q.y, 0.0f); break;
            case kOnNear: EXPECT_EQ(q.z, kNear); break;
            case kOnFar: EXPECT_EQ(q.z, kFar); break;
            }
        }
    }
}

// The inside endpoint lies on the plane at x = -0.0, so the new vertex
// there has x = -0.0 too: inside, no x < 0 bit.
TEST_F(ClipTest, NegativeZeroXCountsAsInside)
{
    struct Case {
        int projection;
        std::uint32_t outcode;
        QdVector onPlane, other, out;
        std::uint8_t expected;
    };
    // In the first row the y stage cuts the edge to the inside endpoint at that endpoint, giving x
    // = -0.0, and the other edge at x = +0.0. Both must carry the y bit alone, 0x04. In the second
    // row the other cut lies near x = 0.3.
    const Case cases[] = {
        {QD_PROJECTION_PARALLEL, 0x05, {-0.0f, 0.0f, 5}, {0.5f, 0.5f, 5}, {-0.5f, -0.5f, 5}, 0x04},
        {QD_PROJECTION_PERSPECTIVE, 0x11, {-0.0f, 0.5f, kNear}, {1.9f, 0.5f, 2}, {-0.5f, 0.25f, 0.5f}, 0x10},
    };
    for (const Case& c : cases) {
        seen.clear();
        useCamera(c.projection, kNear, kFar);
        QdPolygonRecord* p = triangle(c.onPlane, c.other, c.out);
        run(c.outcode, p, recordEnd);
        ASSERT_EQ(seen.size(), 1u);
        int negativeZeros = 0;
        for (const QdVertexRecord* v : newVertices(seen[0])) {
            EXPECT_EQ(v->flags, c.expected);
            // Both zeros compare equal to 0.0f, so the sign bit has to be asked for separately.
            negativeZeros += v->cameraPosition.x == 0.0f && std::signbit(v->cameraPosition.x);
        }
        EXPECT_EQ(negativeZeros, 1);
    }
}

TEST_F(ClipTest, ClippedVerticesOnNearAndFarPlanesGetTheEndsOfTheZRange)
{
    struct Case {
        int projection;
        float lo, hi; // a z range whose ends are not the clip planes
        QdVector a, b, out;
        std::uint8_t plane;
        std::int32_t zValue;
    };
    // Near is cut at z = 1 with a range starting at 0.9 or far at 100 with one ending at 120, so a
    // z value scaled from the position would miss the end of the range. The expected constants can
    // come only from the plane the vertex was cut on.
    const Case cases[] = {
        {QD_PROJECTION_PERSPECTIVE, 0.9f, 50, {0.5f, 0.5f, 2}, {1.5f, 1, 3}, {0.2f, 0.2f, 0.5f}, QD_CLIP_NEAR,
         QD_Z_NEAR_VALUE},
        {QD_PROJECTION_PARALLEL, 0.9f, 50, {0.5f, 0.5f, 2}, {0.8f, 0.6f, 3}, {0.3f, 0.2f, 0.5f}, QD_CLIP_NEAR,
         QD_Z_NEAR_VALUE},
        {QD_PROJECTION_PERSPECTIVE, 2, 120, {10, 10, 50}, {20, 30, 60}, {40, 40, 150}, QD_CLIP_FAR, QD_Z_FAR_VALUE},
        {QD_PROJECTION_PARALLEL, 2, 120, {0.5f, 0.5f, 50}, {0.6f, 0.6f, 60}, {0.7f, 0.4f, 150}, QD_CLIP_FAR,
         QD_Z_FAR_VALUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plane == QD_CLIP_NEAR ? "near" : "far");
        seen.clear();
        useCamera(c.projection, c.lo, c.hi);
        // Front-facing in either winding: drawn through a double-sided material.
        QdPolygonRecord* p = triangle(c.a, c.b, c.out, kDoubleSided);
        // Masked because one of the windings may add the back-face flag to the result.
        EXPECT_EQ(run(c.plane, p, projector()) & QD_CLIP_CODE_BITS, c.plane);
        ASSERT_EQ(seen.size(), 1u);
        const auto created = newVertices(seen[0]);
        ASSERT_EQ(created.size(), 2u);
        for (const QdVertexRecord* v : created) {
            EXPECT_EQ(v->flags, c.plane);
            EXPECT_EQ(v->zValue, c.zValue);
            EXPECT_EQ(v->cameraPosition.z, c.plane == QD_CLIP_NEAR ? kNear : kFar);
            // Where a device's transform would put the same point.
            QdVertexRecord device = *v;
            place(device);
            // One unit of 16.16 is 1/65536 of a pixel, which leaves room for a difference in
            // rounding.
            EXPECT_NEAR(v->screenX, device.screenX, 1);
            EXPECT_NEAR(v->screenY, device.screenY, 1);
        }
        expectInsideVolume(seen[0]);
    }
}

TEST_F(ClipTest, EdgeSpanningTheViewGetsTwoVerticesOnTheViewportEdges)
{
    useCamera(QD_PROJECTION_PARALLEL, kNear, kFar);
    // A is left of the view and B right of it, so the edge A-B crosses both planes. It runs from y
    // = 0.2 to 0.4 and is cut at a quarter and three quarters of its length, at y = 0.25 and 0.35.
    QdPolygonRecord* p = triangle({-0.5f, 0.2f, 5}, {1.5f, 0.4f, 5}, {0.5f, 0.9f, 5}, kDoubleSided);
    EXPECT_EQ(run(0x03, p, projector()) & QD_CLIP_CODE_BITS, 0x03u);
    ASSERT_EQ(seen.size(), 1u);
    const Snapshot& s = seen[0];
    ASSERT_EQ(s.vertices.size(), 5u);
    // Output order: the cut of C-A, the two cuts of A-B, the cut of B-C, then C.
    const QdVertexRecord& onLeft = s.vertices[1];
    const QdVertexRecord& onRight = s.vertices[2];
    EXPECT_EQ(onLeft.cameraPosition.x, 0.0f);
    EXPECT_FLOAT_EQ(onLeft.cameraPosition.y, 0.25f);
    EXPECT_EQ(onRight.cameraPosition.x, 1.0f);
    EXPECT_FLOAT_EQ(onRight.cameraPosition.y, 0.35f);
    EXPECT_EQ(onLeft.flags, QD_CLIP_LEFT);
    EXPECT_EQ(onRight.flags, QD_CLIP_RIGHT);
    // The screen position must be the viewport edge to the last bit, not a rounded neighbour.
    EXPECT_EQ(onLeft.screenX, 0);
    EXPECT_EQ(onRight.screenX, static_cast<std::int32_t>(kSx));
    expectInsideVolume(s);
}

// A vertex cut at y = 0 and then at x = 0 keeps the y bit it was copied, but
// may lie down the left edge, not at the top: only its x snaps.
TEST_F(ClipTest, StaleYBitsDoNotSnapAVertexOnAnXPlane)
{
    useCamera(QD_PROJECTION_PARALLEL, kNear, kFar);
    // The y stage cuts C-A at about x = -0.14, giving a vertex with the left and top bits. The x
    // stage then cuts the edge from C to it at (0, 0.2) and copies the top bit, though that point
    // is 40 pixels down the left edge.
    QdPolygonRecord* p = triangle({-0.5f, -0.5f, 5}, {0.7f, 0.5f, 5}, {0.5f, 0.9f, 5}, kDoubleSided);
    EXPECT_EQ(run(0x05, p, projector()) & QD_CLIP_CODE_BITS, 0x05u);
    ASSERT_EQ(seen.size(), 1u);
    int downTheEdge = 0;
    for (const QdVertexRecord& v : seen[0].vertices) {
        if ((v.flags & 0x0F) != (QD_CLIP_LEFT | QD_CLIP_TOP))
            continue;
        EXPECT_EQ(v.cameraPosition.x, 0.0f);
        EXPECT_EQ(v.screenX, 0);
        // Taken from the vertex's own y; a snap by the stale top bit would give 0.
        EXPECT_EQ(v.screenY, static_cast<std::int32_t>(kSy * v.cameraPosition.y));
        // The other vertex with both bits is the corner at y = 0, so the threshold picks out the
        // one down the edge.
        downTheEdge += v.cameraPosition.y > 0.1f;
    }
    EXPECT_EQ(downTheEdge, 1);
    expectInsideVolume(seen[0]);
}

// P lies outside the plane, Q, R1 and R2 inside; the triangles run along P-Q
// in opposite directions. Coordinates where cutting from the outside end
// would round differently.
TEST_F(ClipTest, PolygonsSharingAnEdgeGetBitIdenticalVerticesOnIt)
{
    struct Case {
        std::uint32_t outcode;
        QdVector p, q, r1, r2;
    };
    const Case cases[] = {
        {QD_CLIP_NEAR, {0.15f, 0.21f, 0.46f}, {0.72f, 0.74f, 1.63f}, {0.2f, 0.9f, 3.3f}, {1.9f, 0.1f, 2.2f}},
        {QD_CLIP_RIGHT, {4.46f, 1.22f, 2.15f}, {0.74f, 1.17f, 2.94f}, {1, 2, 3}, {2, 0.5f, 2.5f}},
    };
    // Coordinates are compared by bits, since a crack can open from a difference in the last
    // place; the remaining fields are integers.
    auto same = [](const QdVertexRecord* a, const QdVertexRecord* b) {
        return sameBits(a->cameraPosition.x, b->cameraPosition.x) &&
               sameBits(a->cameraPosition.y, b->cameraPosition.y) &&
               sameBits(a->cameraPosition.z, b->cameraPosition.z) && a->flags == b->flags &&
               a->screenX == b->screenX && a->screenY == b->screenY && a->zValue == b->zValue &&
               std::memcmp(a->litColour, b->litColour, sizeof a->litColour) == 0 && a->u == b->u && a->v == b->v;
    };
    useCamera(QD_PROJECTION_PERSPECTIVE, 0.5f, 80);
    for (const Case& c : cases) {
        seen.clear();
        QdVertexRecord* P = vertex(c.p.x, c.p.y, c.p.z);
        QdVertexRecord* Q = vertex(c.q.x, c.q.y, c.q.z);
        QdVertexRecord* R1 = vertex(c.r1.x, c.r1.y, c.r1.z);
        QdVertexRecord* R2 = vertex(c.r2.x, c.r2.y, c.r2.z);
        // The inside vertices share one colour and u while P differs, so the cut's colour depends
        // on the interpolation. The material is not textured, so u is copied from one end, and
        // both polygons must choose the same end.
        for (QdVertexRecord* v : {Q, R1, R2}) {
            v->litColour[0] = 0x1F0000;
            v->u = 0x7F00;
        }
        P->litColour[0] = 0x30000;
        P->u = 0x123457;
        run(c.outcode, polygon({P, Q, R1}, kDoubleSided), projector());
        run(c.outcode, polygon({Q, P, R2}, kDoubleSided), projector());
        ASSERT_EQ(seen.size(), 2u);
        // Each polygon has two new vertices, one of them on P-Q. Of the four pairs exactly one
        // must match.
        int shared = 0;
        for (const QdVertexRecord* a : newVertices(seen[0]))
            for (const QdVertexRecord* b : newVertices(seen[1]))
                shared += same(a, b);
        EXPECT_EQ(shared, 1) << "outcode " << c.outcode;
        expectInsideVolume(seen[0]);
        expectInsideVolume(seen[1]);
    }
}

TEST_F(ClipTest, ColourAndTextureCoordinatesInterpolateIn1616)
{
    useCamera(QD_PROJECTION_PARALLEL, kNear, kFar);
    struct Case {
        float insideX, outsideX; // t = inside / (inside - outside)
        std::int32_t in, out, expected;
    };
    // The weight t is measured from the inside end. In the third row the difference is 0x30000 and
    // t is 21845/65536, so 65535 is added to 0x10000: 0x1FFFF, one below the exact 0x20000. The
    // fourth row falls by the same 65535, to 0x30001.
    const Case cases[] = {
        {0.75f, -0.25f, 0x10000, 0x50000, 0x40000},   // t = 3/4
        {0.75f, -0.25f, 0x1F0000, 0x100000, 0x13C000}, // falling
        {0.25f, -0.5f, 0x10000, 0x40000, 0x1FFFF},    // t = 1/3: t * 65536 truncated to 21845
        {0.25f, -0.5f, 0x40000, 0x10000, 0x30001},
    };
    for (QdMaterial* material : {kTextured, kPlain}) {
        for (const Case& c : cases) {
            seen.clear();
            QdVertexRecord* in = vertex(c.insideX, 0.5f, 5);
            QdVertexRecord* out = vertex(c.outsideX, 0.5f, 5);
            QdVertexRecord* third = vertex(c.insideX, 0.9f, 5);
            for (QdVertexRecord* v : {in, third}) {
                v->litColour[0] = v->litColour[1] = v->litColour[2] = c.in;
                v->u = v->v = c.in;
            }
            out->litColour[0] = out->litColour[1] = out->litColour[2] = c.out;
            out->u = out->v = c.out;
            run(0x01, polygon({in, out, third}, material), recordEnd);
            ASSERT_EQ(seen.size(), 1u);
            const QdVertexRecord* created = seen[0].vertices.data() + 1; // the cut of in-out
            ASSERT_TRUE(isNew(seen[0].pointers[1]));
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(created->litColour[k], c.expected);
            // Texture coordinates are interpolated for a textured material and otherwise copied
            // from the inside vertex; the colours are interpolated for both.
            const std::int32_t uv = material == kTextured ? c.expected : c.in;
            EXPECT_EQ(created->u, uv);
            EXPECT_EQ(created->v, uv);
        }
    }
}

TEST_F(ClipTest, BackFacesAreDrawnOnlyForDoubleSidedMaterials)
{
    useCamera(QD_PROJECTION_PARALLEL, kNear, kFar);
    struct Case {
        bool back;
        QdMaterial* material;
        bool drawn;
        std::uint32_t result;
    };
    // The result reports a back face whether or not it is drawn; the material decides the drawing
    // alone.
    const Case cases[] = {
        {false, kPlain, true, 0},
        {true, kPlain, false, kQdClipBackFace},
        {true, kDoubleSided, true, kQdClipBackFace},
    };
    for (const Case& c : cases) {
        seen.clear();
        // Front-facing on a screen whose y grows downwards: down, then right.
        std::vector<QdVertexRecord*> v = {vertex(0.2f, 0.2f, 5), vertex(0.2f, 0.8f, 5), vertex(0.8f, 0.2f, 5)};
        // Swapping two vertices reverses the winding and leaves the shape as it was.
        if (c.back)
            std::swap(v[1], v[2]);
        // With outcode 0 the projector is the whole chain, so the facing test is seen without any
        // clipping.
        EXPECT_EQ(run(0, polygon(v, c.material), projector()), c.result);
        ASSERT_EQ(seen.size(), c.drawn ? 1u : 0u);
        if (c.drawn) {
            EXPECT_EQ(static_cast<std::uint32_t>(seen[0].flag), c.result);
        }
    }

    // The flag also comes back through the stages, beside the planes crossed.
    seen.clear();
    // Right, then down: a back face of a plain material with one vertex beyond the left edge. It
    // is cut, then dropped by the projector.
    QdPolygonRecord* backClipped = polygon({vertex(-0.2f, 0.2f, 5), vertex(0.8f, 0.2f, 5), vertex(0.2f, 0.8f, 5)});
    EXPECT_EQ(run(0x01, backClipped, projector()), kQdClipBackFace | QD_CLIP_LEFT);
    EXPECT_TRUE(seen.empty());
}

TEST_F(ClipTest, NearStageHandsOnToTheSideStagesThePolygonsOwnCodesNeed)
{
    useCamera(QD_PROJECTION_PERSPECTIVE, kNear, kFar);
    QdPolygonRecord* nearOnly = triangle({0.5f, 0.5f, 2}, {1.5f, 1, 3}, {0.2f, 0.2f, 0.5f}, kDoubleSided);
    // The outside vertex has x = -0.4, and the near cuts land at about x = -0.1 and -0.02, still
    // left of the view. The selection named the near plane alone, so the near stage itself must
    // pass the polygon on to the x stage.
    QdPolygonRecord* nearAndLeft = triangle({0.5f, 0.5f, 2}, {1.5f, 1, 3}, {-0.4f, 0.2f, 0.5f}, kDoubleSided);
    const QdClipStage stage = _qdSelectClipper(projector(), QD_CLIP_NEAR);
    ASSERT_EQ(stage, _qdClipNear);
    EXPECT_EQ(stage(nearOnly) & QD_CLIP_CODE_BITS, 0x10u);
    // One selection serves several polygons, and the result adds the left plane that this one
    // needed.
    EXPECT_EQ(stage(nearAndLeft) & QD_CLIP_CODE_BITS, 0x11u);
    ASSERT_EQ(seen.size(), 2u);
    expectInsideVolume(seen[0]);
    expectInsideVolume(seen[1]);
}

// A regular polygon whose six clip planes each cut off exactly one vertex:
// every plane adds a vertex, 40 sides become 46.
class ManySidedClipTest : public ClipTest {
protected:
    // The radius 0.503 passes the unit square by 0.003. At 40 sides the step is 9 degrees, and the
    // neighbours of an extreme vertex reach just 0.497, so one vertex crosses each side. Depth
    // works alike around 135 and 315 degrees: the extremes are near z = 0.75 and 100.25, their
    // neighbours near 1.36 and 99.64. As z is a linear function of x and y, the ring is flat.
    QdPolygonRecord* ring(int sides)
    {
        const double pi = std::acos(-1.0), r = 0.503, zc = 50.5, depth = 49.5 / 0.995;
        std::vector<QdVertexRecord*> v;
        for (int k = 0; k < sides; ++k) {
            const double a = 2 * pi * k / sides;
            v.push_back(vertex(static_cast<float>(0.5 + r * std::cos(a)), static_cast<float>(0.5 + r * std::sin(a)),
                               static_cast<float>(zc - depth * std::cos(a - 0.75 * pi))));
        }
        return polygon(v, kDoubleSided);
    }
};

TEST_F(ManySidedClipTest, StorageFollowsTheDevicesMaximumSides)
{
    useCamera(QD_PROJECTION_PARALLEL, kNear, kFar);
    // Set before run, because the selection sizes the storage from this limit.
    _qdGlobals.device.maxSides = 40;
    EXPECT_EQ(run(0x3F, ring(40), projector()) & ~kQdClipBackFace, 0x3Fu);
    EXPECT_EQ(_qdClipSidesAccepted(), 40);
    ASSERT_EQ(seen.size(), 1u);
    // Six vertices are cut off and twelve created: 40 - 6 + 12 = 46.
    EXPECT_EQ(seen[0].vertices.size(), 46u);
    EXPECT_EQ(newVertices(seen[0]).size(), 12u);
    expectInsideVolume(seen[0]);
    EXPECT_EQ(QdGetError(), 0);
}

TEST_F(ManySidedClipTest, PolygonsWithMoreSidesThanTheDeviceAcceptsAreRefused)
{
    useCamera(QD_PROJECTION_PARALLEL, kNear, kFar);
    _qdGlobals.device.maxSides = 40;
    // One side over the limit. The refusal carries 0x30, the two planes of the near-far stage that
    // turned the polygon away.
    EXPECT_EQ(run(0x3F, ring(41), projector()), kQdClipRefused | 0x30);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(QdGetError(), 11);

    // Codes no convex polygon has (every other vertex before the near plane)
    // would cut more vertices than the storage holds: refused, not overrun.
    std::vector<QdVertexRecord*> zigzag;
    // Twenty of the forty vertices are outside, with two cuts each: 40 - 20 + 40 = 60 vertices,
    // against the 46 a convex polygon of 40 sides can reach.
    for (int k = 0; k < 40; ++k)
        zigzag.push_back(vertexWithCode(0.5f, 0.5f, k % 2 ? 0.5f : 2.0f, k % 2 ? QD_CLIP_NEAR : 0));
    EXPECT_EQ(run(0x10, polygon(zigzag, kDoubleSided), projector()), kQdClipRefused | QD_CLIP_NEAR);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(QdGetError(), 11);

    // A device of four sides: a pentagon that needs cutting is refused too.
    _qdGlobals.device.maxSides = 4;
    // The new limit counts from the next selection on, although polygons of 40 sides were accepted
    // just before.
    QdPolygonRecord* pentagon = polygon({vertex(0.2f, 0.2f, 0.5f), vertex(0.8f, 0.2f, 2), vertex(0.9f, 0.5f, 3),
                                         vertex(0.5f, 0.9f, 3), vertex(0.1f, 0.5f, 2)});
    EXPECT_EQ(run(0x10, pentagon, projector()), kQdClipRefused | QD_CLIP_NEAR);
}

TEST_F(ClipTest, SelectionFailsCleanlyWhenStorageCannotBeHad)
{
    // Storage has to go back through the functions it came from, so it is released before they are
    // swapped. It also forces the next selection to allocate.
    _qdReleaseClipStorage();
    _qdGlobals.allocate = countingmemory::allocate;
    _qdGlobals.free = countingmemory::release;
    countingmemory::reset(0);
    EXPECT_EQ(_qdSelectClipper(_qdProjectPerspective, 0x10), nullptr);
    EXPECT_EQ(QdGetError(), 3);
    // Once allocation works again the same call must succeed: the failed attempt may not leave the
    // storage marked as present.
    countingmemory::failAt = -1;
    EXPECT_NE(_qdSelectClipper(_qdProjectPerspective, 0x10), nullptr);
    // Released here rather than left to TearDown, so that the count of live blocks can be checked.
    _qdReleaseClipStorage();
    EXPECT_EQ(countingmemory::live, 0);
}

}  // namespace
