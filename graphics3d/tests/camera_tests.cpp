// Cameras through the recording stand-in device: tile shifts, damage and
// undamage, the rectangles cleared and shown, backdrops, clip limits,
// begin/end update, palette changes and the cameras a stopping device loses.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "deviceevents.h"
#include "qddevice.h"
#include "qddlcontrol.h"
#include "qdlib.h"

namespace {

// Compared field by field through the defaulted operator==, so a whole vector of recorded
// rectangles can be checked in one EXPECT_EQ.
struct Rect {
    int x, y, w, h;
    bool operator==(const Rect&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Rect; otherwise a failed comparison prints raw bytes instead of the coordinates.
void PrintTo(const Rect& r, std::ostream* os) { *os << "(" << r.x << "," << r.y << "," << r.w << "," << r.h << ")"; }

class Cameras : public testing::Test {
protected:
    // Kept apart from SetUp so that a test can restart the library with another parameter string.
    // It returns void because the ASSERT macros return from the function they stand in.
    void open(const char* parameter)
    {
        // Read for its side effect: an error still pending from earlier work would otherwise turn
        // up in a test's own QdGetError checks.
        QdGetError();
        ASSERT_EQ(QdInitialize(nullptr), 1);
        device = QdOpenDisplayDevice("QDDLRecord", parameter);
        ASSERT_NE(device, nullptr);
    }
    void SetUp() override { open("depth=32"); }
    void TearDown() override
    {
        // The reverse of open(): the device goes before the library that made it. A test that
        // reopens with other parameters has to run the same two calls first.
        QdCloseDisplayDevice(device);
        QdRelease();
        QdGetError();
    }
    // Turns the recorded events of one kind into rectangles, in recording order. It suits kinds
    // whose first four values are x, y, width and height.
    static std::vector<Rect> rects(int kind)
    {
        std::vector<Rect> out;
        for (const QddlEvent& e : events(kind))
            out.push_back({e.values[0], e.values[1], e.values[2], e.values[3]});
        return out;
    }
    // A camera with its viewport filling the raster and no damage left.
    static QdCamera* undamaged(int width, int height)
    {
        // Null is passed on when creation fails, which is why callers assert the result before
        // using it.
        QdCamera* c = QdCreateCamera(width, height, nullptr);
        if (!c)
            return nullptr;
        // Setting the viewport leaves it damaged throughout, hence the undamage call that follows.
        // That call empties the map in front; with double buffering the other one keeps its bits.
        QdSetCameraViewport(c, 0, 0, width, height);
        // Reaching beyond the viewport takes in the tiles its edges cut.
        QdUndamageCameraViewport(c, 0, 0, 1 << 20, 1 << 20);
        // Dropping the events of the setup lets a test compare the whole recorded list with what
        // its own calls caused.
        clearEvents();
        return c;
    }
    // Counts damaged tiles. A map is 32 words with one bit per tile, so it covers at most 32 x 32
    // tiles.
    static int bitsSet(const uint32_t* map)
    {
        // `v &= v - 1` removes the lowest set bit, so the inner loop runs once per damaged tile:
        // 1100 becomes 1000, then 0, which counts 2.
        int n = 0;
        for (int r = 0; r < 32; ++r)
            for (uint32_t v = map[r]; v; v &= v - 1)
                ++n;
        return n;
    }
    QdDevice* device = nullptr;
};

// The map has room for 32 tiles a side. At shift 0 a tile is 32 pixels, so 640 needs 20 columns.
// 2000 would need 63, so the tile doubles to 64 pixels and 32 columns are enough.
TEST_F(Cameras, TileShiftFollowsTheLargerViewportSide)
{
    QdCamera* small = QdCreateCamera(640, 480, nullptr);
    QdCamera* large = QdCreateCamera(2000, 1000, nullptr);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    QdSetCameraViewport(small, 0, 0, 640, 480);
    QdSetCameraViewport(large, 0, 0, 2000, 1000);
    EXPECT_EQ(small->tileShift, 0);
    EXPECT_EQ(large->tileShift, 1);
    // A viewport wider than the raster is cut to it.
    QdSetCameraViewport(small, 0, 0, 5000, 5000);
    int w = 0, h = 0;
    QdGetCameraViewport(small, nullptr, nullptr, &w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);

    clearEvents();
    QdShowCameraImage(large, nullptr);
    // The rectangle stops at the viewport, not at the tile edges: 32 columns of 64 pixels would
    // reach 2048. The empty rectangle at the end is the closing call.
    EXPECT_EQ(rects(QDDL_EVENT_SHOW), (std::vector<Rect>{{0, 0, 2000, 1000}, {0, 0, 0, 0}}));
}

TEST_F(Cameras, FullyDamagedViewportShowsAsOneRectangleThenTheEmptyOne)
{
    QdCamera* c = QdCreateCamera(640, 480, nullptr);
    ASSERT_NE(c, nullptr);
    QdSetCameraViewport(c, 0, 0, 640, 480);
    clearEvents();
    int argument = 0;
    ASSERT_EQ(QdShowCameraImage(c, &argument), c);
    EXPECT_EQ(rects(QDDL_EVENT_SHOW), (std::vector<Rect>{{0, 0, 640, 480}, {0, 0, 0, 0}}));
    // The caller's pointer arrives at the device unchanged, so its address is compared rather than
    // what it points to.
    EXPECT_EQ(events(QDDL_EVENT_SHOW)[0].other, &argument);
    // Damage of the coming frame stays until cleared; once cleared and shown
    // the next show is only the closing call.
    QdClearCameraViewport(c);
    QdShowCameraImage(c, nullptr);
    clearEvents();
    QdShowCameraImage(c, nullptr);
    EXPECT_EQ(rects(QDDL_EVENT_SHOW), (std::vector<Rect>{{0, 0, 0, 0}}));
}

// Damage rounds outwards to each tile it touches, while undamage rounds inwards to tiles wholly
// covered. Either way a pixel that needs redrawing is not lost.
TEST_F(Cameras, DamageAndUndamageCoverWholeTiles)
{
    struct Case {
        const char* what;
        bool undamage;
        Rect r;
        int bitsAfter;
    };
    // Pixels 20 to 39 cross the tile edge at 32 on both axes, giving 2 x 2 = 4 tiles. The
    // rectangle from -100 with size 132 ends just before 32, so it touches tile 0 alone.
    // Undamaging 64 x 64 takes 4 from 300 and leaves 296.
    const Case cases[] = {
        {"inside one tile", false, {10, 10, 20, 20}, 1},
        {"across four tiles", false, {20, 20, 20, 20}, 4},
        {"clipped to the viewport", false, {-100, -100, 132, 132}, 1},
        {"outside the viewport", false, {700, 0, 10, 10}, 0},
        {"no tile wholly inside", true, {10, 10, 20, 20}, 300},
        {"four whole tiles", true, {0, 0, 64, 64}, 296},
        {"the edge tile cut by the viewport", true, {608, 448, 500, 500}, 299},
    };
    for (const Case& k : cases) {
        // Neither side is a multiple of 32, so the last column (from 608) and last row (from 448)
        // are cut by the viewport. A new camera for each case keeps damage from adding up.
        QdCamera* c = undamaged(630, 470);
        ASSERT_NE(c, nullptr);
        if (k.undamage) {
            QdInvalidateCameraViewport(c);
            ASSERT_EQ(bitsSet(c->damageA), 300) << "20 x 15 tiles";
            QdUndamageCameraViewport(c, k.r.x, k.r.y, k.r.w, k.r.h);
        } else {
            QdDamageCameraViewport(c, k.r.x, k.r.y, k.r.w, k.r.h);
        }
        EXPECT_EQ(bitsSet(c->damageA), k.bitsAfter) << k.what;
        QdDestroyCamera(c);
    }
}

// Each row of tiles is split into runs, and following rows with the same runs are joined. Rows 1
// and 2 both hold just tile 0, so they become one rectangle 64 high.
TEST_F(Cameras, AnLShapeShowsOneRectanglePerRunWithEqualRowsMerged)
{
    QdCamera* c = undamaged(640, 480);
    ASSERT_NE(c, nullptr);
    QdDamageCameraViewport(c, 0, 0, 64, 32);   // row 0: two tiles
    QdDamageCameraViewport(c, 0, 32, 32, 64);  // rows 1 and 2: one tile
    // The right-hand run is damaged before the left one, yet the show lists the left one first:
    // the order comes from the map, not from the calls.
    QdDamageCameraViewport(c, 128, 96, 32, 32); // row 3: two runs
    QdDamageCameraViewport(c, 0, 96, 32, 32);
    QdShowCameraImage(c, nullptr);
    EXPECT_EQ(rects(QDDL_EVENT_SHOW),
              (std::vector<Rect>{{0, 0, 64, 32}, {0, 32, 32, 64}, {0, 96, 32, 32}, {128, 96, 32, 32}, {0, 0, 0, 0}}));
}

TEST_F(Cameras, ClearTouchesOnlyDamagedTilesAndShowThenHandsThemOver)
{
    QdCamera* c = undamaged(640, 480);
    ASSERT_NE(c, nullptr);
    // With the z buffer in use the clear must also reset depth, so the same tile is expected in
    // both the colour and the z events.
    QdSetCameraZState(c, QD_Z_STATE_BUFFERED);
    // Pixels 40 to 49 lie inside the second tile on both axes, so the clear grows to the whole
    // tile from 32 to 63.
    QdDamageCameraViewport(c, 40, 40, 10, 10);
    ASSERT_EQ(QdClearCameraViewport(c), c);
    EXPECT_EQ(rects(QDDL_EVENT_CLEAR_RECT), (std::vector<Rect>{{32, 32, 32, 32}}));
    EXPECT_EQ(rects(QDDL_EVENT_CLEAR_Z), (std::vector<Rect>{{32, 32, 32, 32}}));
    clearEvents();
    // The first clear used up the damage, but those tiles still wait to be shown. This second
    // clear must neither touch them again nor lose them for the show below.
    QdClearCameraViewport(c);
    EXPECT_TRUE(rects(QDDL_EVENT_CLEAR_RECT).empty()) << "nothing damaged since";
    QdShowCameraImage(c, nullptr);
    EXPECT_EQ(rects(QDDL_EVENT_SHOW), (std::vector<Rect>{{32, 32, 32, 32}, {0, 0, 0, 0}}));
}

TEST_F(Cameras, BackdropsAreTiledFromTheirOffsetAndEmptyOnesAreIgnored)
{
    QdCamera* c = undamaged(128, 64);
    ASSERT_NE(c, nullptr);
    QdRaster* backdrop = QdCreateRaster(64, 64);
    ASSERT_NE(backdrop, nullptr);
    QdSetCameraBackdropViewportRect(c, 0, 0, 128, 64);
    // Offset -1 wraps to column 63 of the 64 wide backdrop. The 128 pixels are then filled by
    // pieces of 1, 64 and 63, placed at x = 0, 1 and 65.
    QdSetCameraBackdropOffset(c, -1, 0);
    QdSetCameraBackdrop(c, backdrop);
    clearEvents();
    QdClearCameraViewport(c);
    // Column 63 first, then whole widths, then the rest: never across an edge.
    std::vector<Rect> sources;
    std::vector<std::pair<int, int>> targets;
    for (const QddlEvent& e : events(QDDL_EVENT_COPY_BACKDROP)) {
        sources.push_back({e.values[0], e.values[1], e.values[2], e.values[3]});
        // For backdrop copies the four values hold the source rectangle; the target x and y travel
        // in `slot` and `vertexCount`.
        targets.push_back({e.slot, e.vertexCount});
    }
    EXPECT_EQ(sources, (std::vector<Rect>{{63, 0, 1, 64}, {0, 0, 64, 64}, {0, 0, 63, 64}}));
    EXPECT_EQ(targets, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {65, 0}}));
    EXPECT_TRUE(rects(QDDL_EVENT_CLEAR_RECT).empty());

    // A backdrop of no width is no backdrop: the damage is cleared plainly.
    QdRaster* empty = QdCreateUserRaster(0, 0, 0, nullptr);
    ASSERT_NE(empty, nullptr);
    // The clear above used up the damage, so the full 128 x 64 clear expected below also shows
    // that changing the backdrop damages the viewport again.
    QdSetCameraBackdrop(c, empty);
    clearEvents();
    QdClearCameraViewport(c);
    EXPECT_TRUE(events(QDDL_EVENT_COPY_BACKDROP).empty());
    EXPECT_EQ(rects(QDDL_EVENT_CLEAR_RECT), (std::vector<Rect>{{0, 0, 128, 64}}));
    // The backdrop is detached before the rasters are destroyed, so the camera is not left
    // pointing at one that is gone.
    QdSetCameraBackdrop(c, nullptr);
    QdDestroyRaster(empty);
    QdDestroyRaster(backdrop);
}

// Client rectangles and offsets at the ends of the int range: a rectangle
// whose far edge would not fit is refused, any offset is taken, and a clear
// then copies only whole pieces from inside the backdrop.
TEST_F(Cameras, BackdropRectanglesAndOffsetsAtTheEndsOfTheRangeNeverOverflow)
{
    struct Case {
        const char* what;
        Rect rect;
        int ox, oy;
        bool taken;
        Rect firstSource;  // {} when the clear copies nothing
    };
    // A refused rectangle leaves the earlier 64 x 64 one in force, so its copies still start with
    // a whole tile. INT_MIN is a multiple of 8 and wraps to column 0; INT_MAX leaves 7, so the
    // first piece is one column wide. INT_MAX - 8 plus 8 just fits and is taken, but lies outside
    // the viewport.
    const Case cases[] = {
        {"right edge past INT_MAX", {10, 0, INT_MAX, 16}, 0, 0, false, {0, 0, 8, 8}},
        {"bottom edge past INT_MAX", {0, 10, 16, INT_MAX}, 0, 0, false, {0, 0, 8, 8}},
        {"negative width", {0, 0, -1, 16}, 0, 0, false, {0, 0, 8, 8}},
        {"far left, reaching just short of 0", {INT_MIN, 0, INT_MAX, 16}, 0, 0, true, {}},
        {"offset INT_MIN", {0, 0, 64, 64}, INT_MIN, INT_MIN, true, {0, 0, 8, 8}},
        {"offset INT_MAX", {0, 0, 64, 64}, INT_MAX, 0, true, {7, 0, 1, 8}},
        {"rectangle far right of the viewport", {INT_MAX - 8, 0, 8, 8}, -1, 0, true, {}},
    };
    for (const Case& k : cases) {
        QdCamera* c = undamaged(64, 64);
        ASSERT_NE(c, nullptr);
        QdRaster* backdrop = QdCreateRaster(8, 8);
        ASSERT_NE(backdrop, nullptr);
        QdSetCameraBackdropViewportRect(c, 0, 0, 64, 64);
        QdSetCameraBackdrop(c, backdrop);
        // Empties the pending error so that the check after the call sees what this rectangle
        // caused.
        QdGetError();
        const bool taken = QdSetCameraBackdropViewportRect(c, k.rect.x, k.rect.y, k.rect.w, k.rect.h) == c;
        EXPECT_EQ(taken, k.taken) << k.what;
        EXPECT_EQ(QdGetError(), k.taken ? 0 : 11) << k.what;
        EXPECT_EQ(QdSetCameraBackdropOffset(c, k.ox, k.oy), c) << k.what;
        // Full damage makes the clear consider the whole viewport, so an empty list of copies
        // means the rectangle missed it, not that nothing was due.
        QdInvalidateCameraViewport(c);
        clearEvents();
        ASSERT_EQ(QdClearCameraViewport(c), c) << k.what;
        const std::vector<Rect> sources = rects(QDDL_EVENT_COPY_BACKDROP);
        // front() on an empty vector is undefined, so no copies at all is mapped to the zero
        // rectangle used in the table.
        EXPECT_EQ(sources.empty() ? Rect{} : sources.front(), k.firstSource) << k.what;
        for (const Rect& r : sources)
            EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.w > 0 && r.h > 0 && r.x + r.w <= 8 && r.y + r.h <= 8) << k.what;
        QdSetCameraBackdrop(c, nullptr);
        QdDestroyRaster(backdrop);
        QdDestroyCamera(c);
    }
}

TEST_F(Cameras, ClipDistancesOutsideTheirLimitsAreIgnored)
{
    QdCamera* c = QdCreateCamera(64, 64, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_FLOAT_EQ(QdGetCameraNearClipping(c), 0.05f);
    QdSetCameraNearClipping(c, 0.01f);
    EXPECT_FLOAT_EQ(QdGetCameraNearClipping(c), 0.05f);
    QdSetCameraNearClipping(c, 0.02f);
    EXPECT_FLOAT_EQ(QdGetCameraNearClipping(c), 0.02f);
    // Far is set to a known value first, so that the refused 0.015 (below the near distance of
    // 0.02) can be told apart from an accepted one.
    QdSetCameraFarClipping(c, 100.0f);
    QdSetCameraFarClipping(c, 0.015f);
    EXPECT_FLOAT_EQ(QdGetCameraFarClipping(c), 100.0f) << "below near";
    QdSetCameraNearClipping(c, 200.0f);
    EXPECT_FLOAT_EQ(QdGetCameraNearClipping(c), 0.02f) << "beyond far";
    EXPECT_EQ(QdGetError(), 0) << "ignored without error";
    // The z range follows: far minus near spans the whole depth range.
    EXPECT_FLOAT_EQ(QdGetCameraZNear(c), 0.02f);
    EXPECT_FLOAT_EQ(QdGetCameraZFar(c), 100.0f);
    // The scale depends on both distances, so it has to be worked out again when either changes.
    // For 0.02 and 100 it is about 426,226.
    EXPECT_FLOAT_EQ(c->zScale, 2130706176.0f / (100.0f - 0.02f) * 0.02f);
}

TEST_F(Cameras, ShowInsideAnUpdateShowsNothingButDoubleBufferedMapsStillSwap)
{
    // SetUp has already opened a single-buffered device, which must be closed and released before
    // opening another. `device` then holds the new one, which TearDown closes.
    QdCloseDisplayDevice(device);
    QdRelease();
    open("depth=32;double=1");
    QdCamera* c = undamaged(640, 480);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->flags & 1u, 1u);
    // The other buffer's damage comes forward with a show.
    QdShowCameraImage(c, nullptr);
    // undamaged() emptied one map; the show has now brought the other one forward, and this
    // empties that too. Without both steps the counts below would include old bits.
    QdUndamageCameraViewport(c, 0, 0, 1 << 20, 1 << 20);
    ASSERT_EQ(bitsSet(c->damageA) + bitsSet(c->damageB), 0);
    clearEvents();
    QdDamageCameraViewport(c, 0, 0, 10, 10);
    ASSERT_EQ(bitsSet(c->damageA), 1);
    ASSERT_EQ(bitsSet(c->damageB), 1) << "damage goes to both buffers";
    // This covers exactly the one damaged tile, leaving 0 bits in the front map and 1 in the
    // other. The uneven counts are what make the swap visible below.
    QdUndamageCameraViewport(c, 0, 0, 32, 32);
    EXPECT_EQ(bitsSet(c->damageB), 1) << "undamage leaves the other buffer";

    int argument = 0;
    ASSERT_EQ(QdBeginCameraUpdate(c, &argument), c);
    ASSERT_EQ(events(QDDL_EVENT_BEGIN_UPDATE).size(), 1u);
    EXPECT_EQ(events(QDDL_EVENT_BEGIN_UPDATE)[0].other, &argument);
    QdShowCameraImage(c, nullptr);
    EXPECT_TRUE(events(QDDL_EVENT_SHOW).empty());
    EXPECT_EQ(bitsSet(c->damageA), 1) << "swapped";
    EXPECT_EQ(bitsSet(c->damageB), 0);
    QdEndCameraUpdate(c);
    EXPECT_EQ(events(QDDL_EVENT_END_UPDATE).size(), 1u);
    // Outside the update a double-buffered show is only the closing call.
    QdShowCameraImage(c, nullptr);
    EXPECT_EQ(rects(QDDL_EVENT_SHOW), (std::vector<Rect>{{0, 0, 0, 0}}));
    // An end without a begin does not reach the device.
    clearEvents();
    QdEndCameraUpdate(c);
    EXPECT_TRUE(events(QDDL_EVENT_END_UPDATE).empty());
}

// The show callback gets just a camera and a rectangle, with no pointer for the caller's data, so
// results are collected at namespace scope and the test must clear them first.
std::vector<Rect> shownToUser;

// Handed over as a void pointer, so the compiler cannot check it: the signature and the QDAPI
// calling convention must match what the library calls.
void QDAPI takeShown(QdCamera*, const QdRect* r) { shownToUser.push_back({r->x, r->y, r->width, r->height}); }

TEST_F(Cameras, UserRasterCamerasShowThroughTheCallersFunction)
{
    shownToUser.clear();
    std::vector<uint32_t> pixels(64 * 32);
    // The third argument is the row length in bytes, 64 pixels of 4 bytes. The raster uses the
    // caller's memory, so `pixels` has to outlive it.
    QdRaster* user = QdCreateUserRaster(64, 32, 64 * 4, pixels.data());
    ASSERT_NE(user, nullptr);
    QdCamera* c = QdCreateCamera(64, 32, user);
    ASSERT_NE(c, nullptr);
    QdSetCameraViewport(c, 0, 0, 64, 32);
    // For a camera on a user raster the second argument is the function to show through, so null
    // is an error here. The refused show leaves the damage, and the next one still reports the
    // full viewport.
    EXPECT_EQ(QdShowCameraImage(c, nullptr), nullptr);
    EXPECT_EQ(QdGetError(), 1);
    clearEvents();
    EXPECT_EQ(QdShowCameraImage(c, reinterpret_cast<void*>(&takeShown)), c);
    // Unlike a show through the device, no empty rectangle follows to close the list.
    EXPECT_EQ(shownToUser, (std::vector<Rect>{{0, 0, 64, 32}}));
    EXPECT_TRUE(events(QDDL_EVENT_SHOW).empty());
    QdDestroyCamera(c);
    EXPECT_EQ(QdDestroyRaster(user), 1) << "the caller's raster outlives its camera";
}

TEST_F(Cameras, BadSettingsAreRefusedWithTheirErrors)
{
    QdCamera* c = QdCreateCamera(64, 64, nullptr);
    ASSERT_NE(c, nullptr);
    struct Case {
        const char* what;
        std::function<QdCamera*()> call;
        int error;
    };
    // The calls are wrapped in lambdas so that each runs inside the loop, directly before its
    // error is read. Made while building the table, they would all run before the first check.
    const Case cases[] = {
        {"projection 3", [&] { return QdSetCameraProjection(c, 3); }, 45},
        {"z state 0", [&] { return QdSetCameraZState(c, 0); }, 46},
        {"back colour above 1", [&] { return QdSetCameraBackColor(c, 0.5f, 1.5f, 0.0f); }, 11},
        {"back colour below 0", [&] { return QdSetCameraBackColor(c, -0.1f, 0.0f, 0.0f); }, 11},
        {"view window of no width", [&] { return QdSetCameraViewwindow(c, 0.0f, 1.0f); }, 11},
        {"look-at of zero length", [&] { return QdSetCameraLookAt(c, 0.0f, 0.0f, 0.0f); }, 32},
        {"no camera", [] { return QdSetCameraViewport(nullptr, 0, 0, 1, 1); }, 1},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(k.call(), nullptr) << k.what;
        EXPECT_EQ(QdGetError(), k.error) << k.what;
    }
    // Still the projection from creation: the refused value 3 was not stored.
    EXPECT_EQ(QdGetCameraProjection(c), 1);
    EXPECT_FLOAT_EQ(QdGetCameraNearClipping(nullptr), -1.0f);
    EXPECT_NE(QdGetCameraZRaster(c), nullptr);
    QdRGB back{};
    ASSERT_NE(QdGetCameraBackColor(c, &back), nullptr);
    EXPECT_FLOAT_EQ(back.r, 0.0f) << "black by default";
}

TEST_F(Cameras, PaletteRangesAreCheckedAndAChangeInvalidatesEveryCamera)
{
    QdCamera* a = undamaged(64, 64);
    QdCamera* b = undamaged(64, 64);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::vector<QdPaletteEntry> entries(256);
    struct Case {
        int first, count, error;
    };
    // A range needs a first entry of at least 0, a count of at least 1, and an end no later than
    // 256. So 250 + 7 = 257 is refused, while 250 + 6 = 256 is accepted further down.
    for (const Case& k : {Case{0, 0, 11}, Case{-1, 2, 11}, Case{250, 7, 11}, Case{256, 1, 11}}) {
        EXPECT_EQ(QdSetPaletteEntries(k.first, k.count, entries.data()), 0) << k.first << "+" << k.count;
        EXPECT_EQ(QdGetError(), k.error);
        EXPECT_EQ(QdGetPaletteEntries(k.first, k.count, entries.data()), nullptr);
        EXPECT_EQ(QdGetError(), k.error);
    }
    EXPECT_EQ(QdSetPaletteEntries(0, 1, nullptr), 0);
    EXPECT_EQ(QdGetError(), 1);
    EXPECT_TRUE(events(QDDL_EVENT_SET_PALETTE).empty()) << "refused before the device";

    EXPECT_EQ(QdSetPaletteEntries(250, 6, entries.data()), 6);
    // One event for each of the two cameras, though the palette was set once. Each 64 x 64
    // viewport is then damaged in full, which is 2 x 2 = 4 tiles.
    EXPECT_EQ(events(QDDL_EVENT_PALETTE_CHANGED).size(), 2u);
    EXPECT_EQ(bitsSet(a->damageA), 4);
    EXPECT_EQ(bitsSet(b->damageA), 4);
    EXPECT_EQ(QdGetPaletteEntries(0, 256, entries.data()), entries.data());
}

TEST_F(Cameras, StoppingTheDeviceDestroysEveryCamera)
{
    ASSERT_EQ(QdStartDisplayDevice(device, nullptr), 1);
    QdCamera* a = QdCreateCamera(32, 32, nullptr);
    // With no raster given, the duplicate gets its own raster and z raster rather than sharing
    // those of the first, which the count of four at the end relies on.
    QdCamera* b = QdDuplicateCamera(a, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(QdGetCameraNearClipping(b), QdGetCameraNearClipping(a));
    clearEvents();
    ASSERT_EQ(QdStopDisplayDevice(device), 1);
    const auto destroyed = events(QDDL_EVENT_DESTROY_CAMERA);
    ASSERT_EQ(destroyed.size(), 2u);
    // Both cameras are gone by now, so their pointers may be compared with the recorded ones but
    // no longer passed to the library.
    EXPECT_EQ(destroyed[0].object, b) << "newest first";
    EXPECT_EQ(destroyed[1].object, a);
    EXPECT_EQ(events(QDDL_EVENT_DESTROY_RASTER).size(), 4u) << "each camera's raster and z raster";
}

}  // namespace
