// User-draws through the recording stand-in device on a 640 x 480 viewport:
// placements of each type and alignment, the calls at the end of the
// update (also callbacks that destroy what is queued), the refusals.
#include <vector>

#include "recordingdevice.h"

namespace {

// Checks where user-draws land and when their callbacks run. A test builds clumps, attaches
// user-draws whose callback is record or a variant, and passes the clumps to update, which renders
// them, ends the camera update so that the queued callbacks run, and begins a new one. Those
// callbacks append to the global calls vector, and the test compares it with rectangles worked out
// by hand or read back from the library. The last test renders nothing: it covers refusals,
// defaults, copying and ownership.
struct Call {
    QdUserDraw* userDraw;
    QdRaster* image;
    QdRect rect;
    intptr_t data;
};
std::vector<Call> calls;

// Copies the rectangle by value, so a test can still read it after the callback has returned.
QdUserDraw* QDAPI record(QdUserDraw* u, QdRaster* image, const QdRect* rect, intptr_t data)
{
    calls.push_back({u, image, *rect, data});
    return u;
}

class UserDraws : public RecordingDevice {
protected:
    int width() const override { return 640; }
    int height() const override { return 480; }
    void SetUp() override
    {
        RecordingDevice::SetUp();
        calls.clear();
    }
    // Renders the clumps in one update of the camera; what was called.
    std::vector<Call> update(std::initializer_list<QdClump*> clumps)
    {
        calls.clear();
        for (QdClump* c : clumps)
            QdRenderClump(c);
        // The callbacks run here rather than in QdRenderClump; the new update begun next leaves
        // the camera as the following render expects it.
        QdEndCameraUpdate(camera);
        QdBeginCameraUpdate(camera, nullptr);
        return calls;
    }
};

TEST_F(UserDraws, ViewportUserDrawsArePlacedByTheirTwoAlignments)
{
    struct Case {
        int parent, alignment, dx, dy;
        QdRect expected;
    };
    // With both alignments 0 the rectangle is centred: (640 - 20) / 2 = 310 and (480 - 10) / 2 =
    // 235. The parent alignment picks the place in the viewport and the user-draw's own alignment
    // the side that is put there, so parent right with own left starts at 640, and the offsets -5
    // and 3 give 635 and 238.
    const Case cases[] = {
        {0, 0, 0, 0, {310, 235, 20, 10}},
        {QD_ALIGN_TOP | QD_ALIGN_LEFT, QD_ALIGN_TOP | QD_ALIGN_LEFT, 0, 0, {0, 0, 20, 10}},
        {QD_ALIGN_BOTTOM | QD_ALIGN_RIGHT, QD_ALIGN_BOTTOM | QD_ALIGN_RIGHT, 0, 0, {620, 470, 20, 10}},
        {QD_ALIGN_RIGHT, QD_ALIGN_LEFT, -5, 3, {635, 238, 20, 10}},
        {QD_ALIGN_BOTTOM, QD_ALIGN_TOP, 0, 0, {310, 480, 20, 10}}, // below the viewport: not called
    };
    QdClump* c = square(0, 0, 5, 0.5f);
    for (const Case& k : cases) {
        QdUserDraw* u = QdCreateUserDraw(QD_USERDRAW_VIEWPORT, k.alignment, k.dx, k.dy, 20, 10, record);
        ASSERT_NE(u, nullptr);
        ASSERT_EQ(QdSetUserDrawParentAlignment(u, k.parent), u);
        QdSetUserDrawData(u, 77);
        QdAddUserDrawToClump(c, u);
        const auto called = update({c});
        const bool visible = k.expected.y < 480;
        ASSERT_EQ(called.size(), visible ? 1u : 0u) << k.parent << "/" << k.alignment;
        if (visible) {
            EXPECT_EQ(called[0].rect.x, k.expected.x) << k.parent << "/" << k.alignment;
            EXPECT_EQ(called[0].rect.y, k.expected.y) << k.parent << "/" << k.alignment;
            EXPECT_EQ(called[0].rect.width, 20);
            EXPECT_EQ(called[0].rect.height, 10);
            EXPECT_EQ(called[0].image, QdGetCameraImage(camera));
            EXPECT_EQ(called[0].data, 77);
        }
        // Takes the user-draw off the clump too, so the next case starts with none; the count
        // after the loop relies on it.
        QdDestroyUserDraw(u);
    }
    EXPECT_EQ(QdGetClumpNumUserDraws(c), 0);
}

TEST_F(UserDraws, ClumpRectangleVertexAndOriginAnchorsFollowTheClump)
{
    // Built around its own origin, then placed at (0.5, 0.2, -5).
    QdClump* c = square(0, 0, 0, 0.5f);
    QdMatrix* place = QdCreateMatrix();
    QdTranslateMatrix(place, 0.5f, 0.2f, -5, QD_COMBINE_REPLACE);
    QdTransformClump(c, place, QD_COMBINE_REPLACE);
    QdDestroyMatrix(place);
    int x, y, w, h;
    ASSERT_EQ(QdGetClumpViewportRect(c, camera, &x, &y, &w, &h), c);
    QdUserDraw* right = QdCreateUserDraw(QD_USERDRAW_RECTANGLE, QD_ALIGN_LEFT, 0, 0, 8, 6, record);
    QdSetUserDrawParentAlignment(right, QD_ALIGN_RIGHT);
    QdUserDraw* vertex = QdCreateUserDraw(QD_USERDRAW_VERTEX, 0, 0, 0, 8, 6, record);
    ASSERT_EQ(QdGetUserDrawVertexIndex(vertex), 1);
    QdSetUserDrawVertexIndex(vertex, 3);
    QdUserDraw* origin = QdCreateUserDraw(QD_USERDRAW_ORIGIN, 0, 2, -3, 8, 6, record);
    for (QdUserDraw* u : {right, vertex, origin})
        QdAddUserDrawToClump(c, u);
    const auto called = update({c});
    ASSERT_EQ(called.size(), 3u);
    // Finds a call by its user-draw, so the checks do not depend on the call order; the -1
    // rectangle makes a missing call fail them.
    auto rectOf = [&](QdUserDraw* u) {
        for (const Call& k : called)
            if (k.userDraw == u)
                return k.rect;
        return QdRect{-1, -1, -1, -1};
    };
    EXPECT_EQ(rectOf(right).x, x + w) << "starts at the clump rectangle's right edge";
    EXPECT_EQ(rectOf(right).y, y + (h >> 1) - 3);
    int vx = 0, vy = 0, visible = 0;
    ASSERT_EQ(QdGetClumpVertexViewportPosition(c, 3, camera, &vx, &vy, &visible), 1);
    ASSERT_EQ(visible, 1);
    EXPECT_EQ(rectOf(vertex).x, vx - 4) << "centred on the vertex";
    EXPECT_EQ(rectOf(vertex).y, vy - 3);
    // The origin at x / depth = 0.1 and y / depth = 0.04, the view
    // window's edges at -1 and 1: 352 across, 230.4 down.
    EXPECT_NEAR(rectOf(origin).x, 352 + 2, 1);
    // (1 - 0.04) / 2 * 480 = 230.4 drops to 230, then the y offset -3 applies. Unlike the vertex
    // type, nothing is subtracted for half the size, so the rectangle starts at the origin's
    // point.
    EXPECT_EQ(rectOf(origin).y, 230 - 3);
}

TEST_F(UserDraws, UserDrawsOutsideTheViewportAreNotCalledAndEachIsPlacedOncePerUpdate)
{
    QdClump* c = square(0, 0, 5, 0.5f);
    QdUserDraw* left = QdCreateUserDraw(QD_USERDRAW_VIEWPORT, QD_ALIGN_LEFT, -20, 0, 20, 10, record);
    QdSetUserDrawParentAlignment(left, QD_ALIGN_LEFT);
    QdAddUserDrawToClump(c, left);
    EXPECT_TRUE(update({c}).empty()) << "wholly left of the viewport";
    // Width 20 at x = -20 ends at column -1; at -19 it reaches column 0, which is enough for a
    // call.
    QdSetUserDrawOffset(left, -19, 0);
    EXPECT_EQ(update({c}).size(), 1u) << "one column inside";

    calls.clear();
    QdRenderClump(c);
    EXPECT_EQ(QdGetError(), 0);
    // The first placement is still queued because the update has not ended, so this one is refused
    // and a single call comes out.
    QdRenderClump(c);
    EXPECT_EQ(QdGetError(), QD_ERR_USER_DRAW_PLACED);
    QdEndCameraUpdate(camera);
    EXPECT_EQ(calls.size(), 1u);
    QdBeginCameraUpdate(camera, nullptr);
}

QdClump* victim = nullptr;

// Destroys a clump whose user-draw is queued and then the running user-draw itself, so the
// library's walk of its queue must survive both.
QdUserDraw* QDAPI destroyOthers(QdUserDraw* u, QdRaster*, const QdRect* rect, intptr_t)
{
    calls.push_back({u, nullptr, *rect, 0});
    QdDestroyClump(victim); // its user-draw is still queued behind this one
    QdDestroyUserDraw(u);
    return nullptr;
}

TEST_F(UserDraws, ACallbackMayDestroyItselfAndOtherClumpsWithQueuedUserDraws)
{
    QdClump* first = square(-1, 0, 5, 0.5f);
    victim = square(1, 0, 5, 0.5f);
    QdAddUserDrawToClump(victim, QdCreateUserDraw(QD_USERDRAW_VIEWPORT, 0, 0, 0, 4, 4, record));
    QdAddUserDrawToClump(first, QdCreateUserDraw(QD_USERDRAW_VIEWPORT, 0, 0, 0, 4, 4, destroyOthers));
    // Placed last, called first.
    const auto called = update({victim, first});
    ASSERT_EQ(called.size(), 1u) << "the destroyed clump's user-draw is not called";
    EXPECT_EQ(QdGetClumpNumUserDraws(first), 0);
    EXPECT_TRUE(update({first}).empty());
}

QdUserDraw* QDAPI countUserDraw(QdUserDraw* u, void* out)
{
    static_cast<std::vector<QdUserDraw*>*>(out)->push_back(u);
    return u;
}

TEST_F(UserDraws, ArgumentsAreCheckedAndCopiesKeepTheirSettings)
{
    EXPECT_EQ(QdCreateUserDraw(QD_USERDRAW_VIEWPORT, 0, 0, 0, 1, 1, nullptr), nullptr);
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_ARGUMENT) << "a NULL callback";
    EXPECT_EQ(QdCreateUserDraw(5, 0, 0, 0, 1, 1, record), nullptr);
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_USER_DRAW_TYPE);
    QdUserDraw* u = QdCreateUserDraw(QD_USERDRAW_ORIGIN, 0, 1, 2, 3, 4, record);
    ASSERT_NE(u, nullptr);
    struct Case {
        int alignment;
        bool accepted;
    };
    // 3 combines bits 1 and 2, 12 combines bits 4 and 8, and both are refused; 6 and 9 take one
    // bit from each pair and pass, as does 0.
    for (const Case k : {Case{6, true}, Case{3, false}, Case{12, false}, Case{9, true}, Case{0, true}}) {
        EXPECT_EQ(QdSetUserDrawAlignment(u, k.alignment) != nullptr, k.accepted) << k.alignment;
        EXPECT_EQ(QdGetError(), k.accepted ? 0 : QD_ERR_BAD_USER_DRAW_ALIGNMENT) << k.alignment;
    }
    EXPECT_EQ(QdSetUserDrawCallback(u, nullptr), nullptr);
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(QdGetUserDrawCallback(u), record);
    // 0 is the failure value here, so the error code tells why; once the type becomes vertex the
    // index reads 1.
    EXPECT_EQ(QdGetUserDrawVertexIndex(u), 0);
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_USER_DRAW_TYPE) << "type 1 has no vertex";
    EXPECT_EQ(QdGetUserDrawParentAlignment(u), 0);
    EXPECT_EQ(QdGetError(), QD_ERR_BAD_USER_DRAW_TYPE);
    ASSERT_EQ(QdSetUserDrawType(u, QD_USERDRAW_VERTEX), u);
    EXPECT_EQ(QdGetUserDrawVertexIndex(u), 1);

    QdClump* c = square(0, 0, 5, 0.5f);
    QdAddUserDrawToClump(c, u);
    QdUserDraw* copy = QdDuplicateUserDraw(u);
    ASSERT_NE(copy, nullptr);
    // A copy joins the clump of its source by itself, at the front of the list, as the enumeration
    // below shows.
    EXPECT_EQ(QdGetUserDrawOwner(copy), c);
    int ox, oy, w, h;
    QdGetUserDrawOffset(copy, &ox, &oy);
    QdGetUserDrawSize(copy, &w, &h);
    EXPECT_EQ(ox + oy + w + h, 1 + 2 + 3 + 4);
    std::vector<QdUserDraw*> seen;
    ASSERT_EQ(QdForAllUserDrawsInClumpPointer(c, countUserDraw, &seen), c);
    EXPECT_EQ(seen, (std::vector<QdUserDraw*>{copy, u})) << "newest first";
    QdClump* twin = QdDuplicateClump(c);
    EXPECT_EQ(QdGetClumpNumUserDraws(twin), 2);
    // Adding to a second clump takes u off the first, leaving c with only the copy.
    QdAddUserDrawToClump(twin, u);
    EXPECT_EQ(QdGetClumpNumUserDraws(c), 1) << "moved, not shared";
    EXPECT_EQ(QdRemoveUserDrawFromClump(u), u);
    EXPECT_EQ(QdGetUserDrawOwner(u), nullptr);
    // -1 sets a null clump apart from an empty one, which gives 0.
    EXPECT_EQ(QdGetClumpNumUserDraws(nullptr), -1);
    QdDestroyUserDraw(u);
}

}  // namespace
