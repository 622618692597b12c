// The stand-in device as the library drives it: settings from the device
// parameter, the vertex transform, the rasteriser's pixels, the z-buffer,
// textures, options at start and the BMP output.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "device.h"
#include "materials/material.h"
#include "materials/texture.h"
#include "pixels.h"
#include "rasteriser.h"
#include "settings.h"
#include "transform.h"

namespace {

using qddl::Variant;

// A device with its record filled, and a camera whose raster and z raster
// the device made, as the library's camera creation does.
class StandInDevice : public testing::Test {
protected:
    // The order matters: the settings are parsed and configured before fill writes the record,
    // because the raster and camera calls that follow go through that record's function pointers.
    // A failed ASSERT_TRUE in here ends only this function, not the test that called it.
    void open(const char* parameter = "", int width = 16, int height = 8)
    {
        const auto settings = qddl::parseSettings(qddl::defaultSettings(Variant::recorder), parameter);
        ASSERT_TRUE(settings.has_value()) << parameter;
        qddl::theDevice().configure(*settings, "QDDLTest", &globals);
        globals.device.version = QD_DEVICE_INTERFACE_VERSION;
        qddl::theDevice().fill(device());
        // The colour raster takes its depth from the filled record, so it follows the "depth"
        // setting. The other raster asks for depth 0, which gives the z raster;
        // RecordFollowsTheSettings expects 32 bits per pixel for it even on a 16 bit device.
        raster.depth = device().depth;
        ASSERT_TRUE(device().createRaster(&raster));
        zRaster.depth = 0;
        ASSERT_TRUE(device().createRaster(&zRaster));
        camera.raster = camera.imageRaster = &raster;
        camera.zRaster = &zRaster;
        camera.ownsRaster = 1;
        camera.viewport = {0, 0, width, height};
        camera.screenScale[0] = width * 65536.0f;
        camera.screenScale[1] = height * 65536.0f;
        camera.projection = QD_PROJECTION_PERSPECTIVE;
        camera.nearClip = camera.zRange[0] = 1.0f;
        camera.farClip = camera.zRange[1] = 100.0f;
        // The divisor 99 is the far clip 100 less the near clip 1, so changing either plane above
        // means changing this number too.
        camera.zScale = 2130706176.0f / 99.0f;
        // Neither raster has been given a width or height so far. They take their size from this
        // call, so pixels can be read or written only after it.
        ASSERT_TRUE(device().createCamera(&camera, width, height));
    }

    void TearDown() override
    {
        // The record starts zeroed, so destroyRaster is null when open stopped before fill, and
        // then there are no rasters to give back. The same check matters to tests that call
        // TearDown themselves before opening a second device.
        if (device().destroyRaster) {
            device().destroyRaster(&raster);
            device().destroyRaster(&zRaster);
        }
    }

    QdDevice& device() { return globals.device; }

    std::uint32_t pixel(int x, int y) { return qddl::readPixel(raster, x, y); }

    // The comparison is with the stored pixel value, so the argument must be packed for the
    // raster's depth: full white is 0xFFFFFF at 32 bits but 255 at 8 bits. The count covers the
    // whole raster, not only the viewport.
    int countPixels(std::uint32_t value)
    {
        int n = 0;
        for (int y = 0; y < raster.height; ++y)
            for (int x = 0; x < raster.width; ++x)
                n += pixel(x, y) == value;
        return n;
    }

    // The log is read in two steps, first the count and then a copy of that many events from index
    // 0. Both go through the control function, so a device opened with "without=control" cannot be
    // asked for its events. An empty log skips the copy.
    std::vector<QddlEvent> events()
    {
        const auto count = device().control(QDDL_CONTROL_EVENT_COUNT, 0, 0, 0);
        std::vector<QddlEvent> out(static_cast<std::size_t>(count));
        if (count)
            device().control(QDDL_CONTROL_COPY_EVENTS, reinterpret_cast<intptr_t>(out.data()), 0, count);
        return out;
    }

    QdGlobals globals{};
    QdRaster raster{};
    QdRaster zRaster{};
    QdCamera camera{};
};

// A polygon of screen positions (pixels) with z values and lit colours.
struct TestPolygon {
    std::vector<QdVertexRecord> vertices;
    std::vector<unsigned char> storage;

    // The record ends in a list of vertex pointers whose length varies, so it is built in a byte
    // buffer with room for one extra pointer per point. Both vectors start zeroed, which leaves
    // the fields not set here, such as material, texture coordinates and vertex light, at zero.
    TestPolygon(std::initializer_list<std::array<double, 3>> points, int intensity)
        : vertices(points.size()), storage(sizeof(QdPolygonRecord) + points.size() * sizeof(QdVertexRecord*))
    {
        std::size_t i = 0;
        for (const auto& p : points) {
            // Screen positions are fixed point with 16 fraction bits, so pixel 6 becomes 6 * 65536
            // = 393216. The z value is a plain integer and is not scaled.
            vertices[i].screenX = static_cast<int32_t>(p[0] * 65536);
            vertices[i].screenY = static_cast<int32_t>(p[1] * 65536);
            vertices[i].zValue = static_cast<int32_t>(p[2]);
            ++i;
        }
        QdPolygonRecord* polygon = get();
        polygon->sideCount = static_cast<uint8_t>(points.size());
        // Intensity runs from 0 to 31 in the same 16 bit fixed point. 31 gives a channel of 255,
        // and 10 gives 10 * 255 / 31 = 82, which is the 0x52 seen in the z-buffer test.
        for (int c = 0; c < 3; ++c)
            polygon->litColour[c] = intensity << 16;
        // These pointers lead into the vertices vector, so it must not grow afterwards. Moving a
        // TestPolygon keeps them valid because the heap blocks move along, but a copy's record
        // would still point at the vertices of the original.
        for (i = 0; i < vertices.size(); ++i)
            polygon->vertices[i] = &vertices[i];
    }
    QdPolygonRecord* get() { return reinterpret_cast<QdPolygonRecord*>(storage.data()); }
};

TEST(StandInSettings, DeviceParameterAdjustsTheDefaults)
{
    const QddlSettings base = qddl::defaultSettings(Variant::recorder);
    // The string sets several fields at once: hexadecimal numbers are taken for flags, lists fill
    // arrays in order, and the names after "without" are joined into one bit mask. acceptedCount
    // comes from the length of the accept list, here 3.
    const auto s = qddl::parseSettings(
        base, "depth=8;sides=3;flags=0x500;caps=1,2,3,4;accept=1,2,5;without=palette,lock;double=1;info6=250");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->depth, 8);
    EXPECT_EQ(s->maxSides, 3);
    EXPECT_EQ(s->capabilityFlags, 0x500u);
    EXPECT_EQ(s->capabilities[3], 4u);
    EXPECT_EQ(s->acceptedCount, 3);
    EXPECT_EQ(s->accepted[2], 5u);
    EXPECT_EQ(s->without, std::uint32_t{QDDL_WITHOUT_PALETTE | QDDL_WITHOUT_LOCK});
    EXPECT_EQ(s->doubleBuffered, 1);
    EXPECT_EQ(s->info6, 250);
    EXPECT_TRUE(qddl::parseSettings(base, "").has_value());

    // One bad item makes the whole string fail. The cases cover a depth that is not offered, fewer
    // than three sides, an unknown key, lists that are too short or too long, an unknown name, a
    // missing value and characters left over after a number.
    for (const char* bad : {"depth=12", "sides=2", "colour=3", "caps=1,2", "without=paint", "depth", "depth=8x",
                            "accept=1,2,3,4,5,6,7,8,9", "texture=1,2,3"})
        EXPECT_FALSE(qddl::parseSettings(base, bad).has_value()) << bad;
}

TEST(StandInTransform, CodesScreenPositionsAndZValues)
{
    QdCamera camera{};
    camera.projection = QD_PROJECTION_PERSPECTIVE;
    camera.screenScale[0] = 640 * 65536.0f;
    camera.screenScale[1] = 480 * 65536.0f;
    camera.nearClip = camera.zRange[0] = 1.0f;
    camera.farClip = camera.zRange[1] = 101.0f;
    camera.zScale = 2130706176.0f / 100.0f * 1.0f;
    QdMatrix identity{};
    for (int i = 0; i < 4; ++i)
        identity.m[i][i] = 1.0f;

    struct Case {
        QdVector position;
        std::uint8_t code;
    };
    // In perspective the volume is 0 <= x <= z and 0 <= y <= z between the two planes, with its
    // borders inside: (2, 2, 2) and negative zero both get code 0. Codes combine, so (-1, 5, 0.5)
    // is left of 0, beyond y = z and in front of the near plane at 1. (10, 10, 200) is only too
    // far, since 10 is less than 200.
    const Case cases[] = {
        {{0.5f, 0.5f, 1.0f}, 0},       {{-0.0f, 0.0f, 2.0f}, 0},          {{2.0f, 2.0f, 2.0f}, 0},
        {{-0.1f, 1.0f, 2.0f}, QD_CLIP_LEFT}, {{3.0f, 1.0f, 2.0f}, QD_CLIP_RIGHT}, {{1.0f, -1.0f, 2.0f}, QD_CLIP_TOP},
        {{1.0f, 3.0f, 2.0f}, QD_CLIP_BOTTOM}, {{0.2f, 0.2f, 0.5f}, QD_CLIP_NEAR},
        {{10.0f, 10.0f, 200.0f}, QD_CLIP_FAR}, {{-1.0f, 5.0f, 0.5f}, QD_CLIP_LEFT | QD_CLIP_BOTTOM | QD_CLIP_NEAR},
    };
    for (const Case& c : cases) {
        QdVertexRecord v{};
        v.position = c.position;
        // The vertex starts with all clip bits set, so a transform that merely added bits would
        // leave a stale code behind. Bits 6 and 7 belong to others and have to survive both calls.
        v.flags = 0xC0 | QD_CLIP_CODE_BITS;
        qddl::transformVertices(&v, 1, identity, camera, QD_TRANSFORM_CLIP);
        EXPECT_EQ(v.flags, 0xC0 | c.code) << c.position.x << "," << c.position.y << "," << c.position.z;
        qddl::transformVertices(&v, 1, identity, camera, QD_TRANSFORM_PROJECT);
        EXPECT_EQ(v.flags, 0xC0) << "projecting only clears the code and keeps bits 6 and 7";
    }

    QdVertexRecord nearest{}, farthest{};
    // Positions are divided by z and then scaled. For the first vertex 0.5 / 1 * 640 = 320 and
    // 0.25 / 1 * 480 = 120. For the second 50.5 / 101 is again 0.5, and 101 / 101 puts y on the
    // bottom edge at 480.
    nearest.position = {0.5f, 0.25f, 1.0f};
    farthest.position = {50.5f, 101.0f, 101.0f};
    qddl::transformVertices(&nearest, 1, identity, camera, QD_TRANSFORM_CLIP);
    qddl::transformVertices(&farthest, 1, identity, camera, QD_TRANSFORM_CLIP);
    EXPECT_EQ(nearest.screenX, 320 << 16);
    EXPECT_EQ(nearest.screenY, 120 << 16);
    EXPECT_NEAR(nearest.zValue, QD_Z_NEAR_VALUE, 128);
    EXPECT_EQ(farthest.screenX, 320 << 16);
    EXPECT_EQ(farthest.screenY, 480 << 16);
    EXPECT_EQ(farthest.zValue, QD_Z_FAR_VALUE);

    // A parallel camera's volume is 0 <= x, y <= 1 and its z value affine in z.
    camera.projection = QD_PROJECTION_PARALLEL;
    QdVertexRecord flat{};
    // No division by z happens here: x = 1.5 is past 1 although z is 51, and y gives 0.5 * 480 =
    // 240. The depth lies 50 of the 100 units behind the near plane, and 21307061.76 is 2130706176
    // / 100, so the expected z value is half the range away from QD_Z_FAR_VALUE.
    flat.position = {1.5f, 0.5f, 51.0f};
    qddl::transformVertices(&flat, 1, identity, camera, QD_TRANSFORM_CLIP);
    EXPECT_EQ(flat.flags, QD_CLIP_RIGHT);
    EXPECT_EQ(flat.screenY, 240 << 16);
    EXPECT_NEAR(flat.zValue, QD_Z_FAR_VALUE + 50 * 21307061.76, 256);

    // A vertex at the eye gives no undefined conversions.
    QdVertexRecord eye{};
    // Perspective is restored because only that projection divides by z, which is 0 for this
    // vertex. The check below looks at the near bit alone and leaves open what the other bits and
    // the screen position become.
    camera.projection = QD_PROJECTION_PERSPECTIVE;
    qddl::transformVertices(&eye, 1, identity, camera, QD_TRANSFORM_CLIP);
    EXPECT_EQ(eye.flags & QD_CLIP_NEAR, QD_CLIP_NEAR);
}

TEST(StandInRasteriser, SharedEdgesNeitherOverlapNorLeaveGaps)
{
    QdRaster raster{};
    qddl::RasterStore store;
    ASSERT_TRUE(qddl::setFormat(raster, 8));
    ASSERT_TRUE(store.allocate(raster, 10, 10));
    const qddl::Target target{&raster, nullptr, {0, 0, 10, 10}};
    // Two triangles of the square (1, 1)-(5, 5), each adding 1 to what it covers.
    const qddl::ScreenPoint a[] = {{1, 1, 0}, {5, 1, 0}, {5, 5, 0}};
    const qddl::ScreenPoint b[] = {{1, 1, 0}, {5, 5, 0}, {1, 5, 0}};
    // The fills store 1 and 2 as plain pixel values, so a pixel on the diagonal holds the value of
    // the triangle that took it. Left and top edges belong to the shape while right and bottom
    // ones do not: columns and rows 1 to 4 are covered, 4 * 4 = 16 pixels, and column 5 and row 5
    // stay empty.
    qddl::fillPolygon(target, a, 3, 1);
    qddl::fillPolygon(target, b, 3, 2);
    int ones = 0, twos = 0, outside = 0;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const std::uint32_t v = qddl::readPixel(raster, x, y);
            const bool inSquare = x >= 1 && x < 5 && y >= 1 && y < 5;
            ones += v == 1;
            twos += v == 2;
            outside += !inSquare && v != 0;
            EXPECT_EQ(inSquare, v != 0) << x << "," << y;
        }
    EXPECT_EQ(ones + twos, 16);
    EXPECT_EQ(outside, 0);
}

TEST(StandInRasteriser, ClipsToTheRectangleAndTheRaster)
{
    QdRaster raster{};
    qddl::RasterStore store;
    ASSERT_TRUE(qddl::setFormat(raster, 32));
    ASSERT_TRUE(store.allocate(raster, 8, 8));
    // The rectangle is x, y, width and height. Its width of 4 limits the columns to 2 to 5, and
    // its height of 100 runs past the raster, so the raster's own 8 rows limit it to rows 2 to 7.
    // That leaves 4 * 6 = 24 pixels.
    const qddl::Target target{&raster, nullptr, {2, 2, 4, 100}};
    // 1e12 does not fit a 32 bit integer, so coordinates have to be clipped before they are
    // converted to pixel positions. The line and the point get the same treatment, and the point
    // lies outside and must draw nothing.
    const qddl::ScreenPoint huge[] = {{-1e12, -1e12, 0}, {1e12, -1e12, 0}, {1e12, 1e12, 0}, {-1e12, 1e12, 0}};
    qddl::fillPolygon(target, huge, 4, 0xFFFFFF);
    qddl::drawLine(target, {-1e12, 3, 0}, {1e12, 3, 0}, 0x00FF00);
    qddl::drawPoint(target, {1e12, 1e12, 0}, 0xFF0000);
    int filled = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 2 && x < 6 && y >= 2;
            EXPECT_EQ(qddl::readPixel(raster, x, y) != 0, inside) << x << "," << y;
            filled += inside;
        }
    EXPECT_EQ(filled, 24);
}

TEST_F(StandInDevice, RecordFollowsTheSettings)
{
    // Names listed after "without" turn into null function pointers in the record. The fixture can
    // still open and close this device because it calls none of the functions removed here.
    open("depth=16;sides=3;double=1;texture=32,32,64,64;without=control,palette,lock,depthcue,check,start,predraw");
    EXPECT_EQ(device().depth, 16);
    EXPECT_EQ(device().maxSides, 3);
    EXPECT_EQ(device().version & QD_DEVICE_DOUBLE_BUFFERED, QD_DEVICE_DOUBLE_BUFFERED);
    EXPECT_EQ(device().textureWidth2, 64);
    // The functions have different types, so they are cast to plain pointers to be checked in one
    // loop.
    for (const void* op : {(const void*)device().control, (const void*)device().setPalette,
                           (const void*)device().getPalette, (const void*)device().paletteChanged,
                           (const void*)device().lockRaster, (const void*)device().unlockRaster,
                           (const void*)device().createDepthCueColour, (const void*)device().checkStart,
                           (const void*)device().start, (const void*)device().preDrawClump})
        EXPECT_EQ(op, nullptr);
    // Leaving out the optional functions must not disturb the others, including the highest
    // rasteriser slot tested, 127.
    for (const void* op : {(const void*)device().createCamera, (const void*)device().vertexTransform,
                           (const void*)device().createRaster, (const void*)device().maskRaster,
                           (const void*)device().rasterisers[127], (const void*)device().stop})
        EXPECT_NE(op, nullptr);
    EXPECT_EQ(raster.bitsPerPixel, 16);
    EXPECT_EQ(raster.width, 16);
    EXPECT_EQ(raster.flags & QD_RASTER_DEVICE_MANAGED, std::uint32_t{QD_RASTER_DEVICE_MANAGED});
    EXPECT_EQ(zRaster.bitsPerPixel, 32);
    EXPECT_EQ(zRaster.height, 8);
}

TEST_F(StandInDevice, HandshakeAnswersTheOfferedVersion)
{
    open();
    QdDevice offered{};
    // When the offered interface version matches, the answer keeps only the bits added to it: the
    // version joined with 0x1 comes back as 0x1. Any remaining version bits would therefore tell
    // the caller that the two sides disagree.
    offered.version = QD_DEVICE_INTERFACE_VERSION | 0x1;
    qddl::Device::answerHandshake(offered);
    EXPECT_EQ(offered.version, 0x1u);
    offered.version = 0x02130000;
    qddl::Device::answerHandshake(offered);
    EXPECT_EQ(offered.version, QD_DEVICE_INTERFACE_VERSION) << "another version gets the device's own";
}

TEST_F(StandInDevice, StartMarksTheAcceptedOptions)
{
    open("accept=1,7");
    QdStartOption options[] = {{1, 0}, {2, 0}, {7, 3}};
    // start returns 1 although option 2 is refused; it only marks the codes it knows and leaves
    // the decision to the caller. The second value of an option has no part in the match, as {7,
    // 3} is accepted too.
    EXPECT_EQ(device().start(&device(), nullptr, 3, options), 1);
    EXPECT_EQ(options[0].code, 1 | QD_OPTION_ACCEPTED);
    EXPECT_EQ(options[1].code, 2u);
    EXPECT_EQ(options[2].code, 7 | QD_OPTION_ACCEPTED);
    // The event is copied out, since the vector returned by events is gone after this statement.
    // Its values hold the number of options offered, 3, and the number accepted, 2.
    const QddlEvent start = events().back();
    EXPECT_EQ(start.kind, QDDL_EVENT_START);
    EXPECT_EQ(start.values[0], 3);
    EXPECT_EQ(start.values[1], 2);
}

TEST_F(StandInDevice, SlotsDrawPointsLinesAndFilledPolygons)
{
    open("depth=32");
    // The background colour keeps red, green and blue in its upper three bytes, so 0x10203000
    // becomes the 32 bit pixel 0x102030.
    camera.backColour = 0x10203000;
    const QdRect whole{0, 0, 16, 8};
    device().clearRect(&camera, &whole);
    const std::uint32_t back = 0x102030;
    EXPECT_EQ(countPixels(back), 16 * 8);

    device().beginCameraUpdate(&camera, nullptr);
    // Filled, the square covers columns and rows 2 to 5, which is 4 * 4 = 16 pixels. The outline
    // also comes to 16 but includes column and row 6, so equal counts do not mean equal pixels.
    // All three drawings are white, hence the clearing between them.
    TestPolygon square({{2, 2, 0x100}, {6, 2, 0x100}, {6, 6, 0x100}, {2, 6, 0x100}}, 31);
    device().rasterisers[12](square.get(), 0);
    EXPECT_EQ(countPixels(0xFFFFFF), 16) << "solid kinds fill";
    device().clearRect(&camera, &whole);
    device().rasterisers[4](square.get(), QD_BACK_FACE);
    EXPECT_EQ(countPixels(0xFFFFFF), 16) << "wire frames draw the outline: 4 + 4 + 4 + 4 pixels on the loop";
    device().clearRect(&camera, &whole);
    device().rasterisers[0](square.get(), 0);
    EXPECT_EQ(countPixels(0xFFFFFF), 4) << "point clouds draw the vertices";
    device().endCameraUpdate(&camera);

    const std::vector<QddlEvent> log = events();
    std::vector<int> slots;
    // Other calls such as clearing are logged as well, so the rasterise events are picked out by
    // kind before their order is compared.
    for (const QddlEvent& e : log)
        if (e.kind == QDDL_EVENT_RASTERISE)
            slots.push_back(e.slot);
    EXPECT_EQ(slots, (std::vector<int>{12, 4, 0}));
    const QddlEvent* wire = nullptr;
    for (const QddlEvent& e : log)
        if (e.kind == QDDL_EVENT_RASTERISE && e.slot == 4)
            wire = &e;
    ASSERT_NE(wire, nullptr);
    EXPECT_EQ(wire->values[0], QD_BACK_FACE);
    EXPECT_EQ(wire->vertexCount, 4);
    // The event holds the vertices' own fixed point positions: the third one was given as x = 6
    // and is logged as 6 << 16.
    EXPECT_EQ(wire->vertices[2].screenX, 6 << 16);
    EXPECT_EQ(log.back().kind, QDDL_EVENT_END_UPDATE);
}

TEST_F(StandInDevice, ZBufferedSlotsKeepTheNearerPolygon)
{
    open("depth=32");
    device().beginCameraUpdate(&camera, nullptr);
    const QdRect whole{0, 0, 16, 8};
    // The z raster must be cleared before the first z-buffered polygon, or old depths would decide
    // what is visible.
    device().clearZRect(&whole);
    // Larger z values are nearer. The two polygons overlap in columns 4 to 7, so column 5 shows
    // which one wins, while column 10 belongs to the farther one alone.
    TestPolygon nearer({{0, 0, 0x7000000}, {8, 0, 0x7000000}, {8, 8, 0x7000000}, {0, 8, 0x7000000}}, 31);
    TestPolygon farther({{4, 0, 0x2000000}, {12, 0, 0x2000000}, {12, 8, 0x2000000}, {4, 8, 0x2000000}}, 10);
    device().rasterisers[64 + 12](nearer.get(), 0);
    device().rasterisers[64 + 12](farther.get(), 0);
    EXPECT_EQ(pixel(5, 4), 0xFFFFFFu) << "the farther polygon drawn later stays behind";
    EXPECT_EQ(pixel(10, 4), 0x525252u);
    EXPECT_EQ(qddl::readPixel(zRaster, 5, 4), 0x7000000u);

    // Without the z-buffer the later polygon covers the earlier one.
    device().rasterisers[12](farther.get(), 0);
    EXPECT_EQ(pixel(5, 4), 0x525252u);

    // A polygon sloping in depth crosses a flat one where their z values meet.
    device().clearZRect(&whole);
    TestPolygon flat({{0, 0, 0x4000000}, {16, 0, 0x4000000}, {16, 8, 0x4000000}, {0, 8, 0x4000000}}, 0);
    // The slope's z value grows from 0x2000000 at the left to 0x6000000 at the right and meets the
    // flat 0x4000000 at x = 8. At the centre of column 3 it is 0x2E00000, behind the black
    // polygon; at column 12 it is 0x5200000, in front of it.
    TestPolygon slope({{0, 0, 0x2000000}, {16, 0, 0x6000000}, {16, 8, 0x6000000}, {0, 8, 0x2000000}}, 31);
    device().rasterisers[64 + 12](flat.get(), 0);
    device().rasterisers[64 + 12](slope.get(), 0);
    EXPECT_EQ(pixel(3, 4), 0u);
    EXPECT_EQ(pixel(12, 4), 0xFFFFFFu);
    device().endCameraUpdate(&camera);
}

TEST_F(StandInDevice, DrawsInsideTheViewportOnly)
{
    open("depth=8", 16, 16);
    // The viewport starts at (4, 4) and is 8 pixels wide and high, so it covers columns and rows 4
    // to 11, or 64 pixels. The polygon reaches far past it on all sides, and the pixels just left
    // of it and just right of it must keep their 0.
    camera.viewport = {4, 4, 8, 8};
    device().beginCameraUpdate(&camera, nullptr);
    // Screen positions are relative to the viewport.
    TestPolygon cover({{-10, -10, 0}, {30, -10, 0}, {30, 30, 0}, {-10, 30, 0}}, 31);
    device().rasterisers[12](cover.get(), 0);
    device().endCameraUpdate(&camera);
    EXPECT_EQ(countPixels(255), 64);
    EXPECT_EQ(pixel(4, 4), 255u);
    EXPECT_EQ(pixel(3, 4), 0u);
    EXPECT_EQ(pixel(12, 11), 0u);
}

TEST_F(StandInDevice, SavesRastersAsBmpFiles)
{
    open("depth=8", 5, 3);
    const QdPaletteEntry red{255, 0, 0, 0};
    ASSERT_TRUE(device().setPalette(7, 1, &red));
    qddl::writePixel(raster, 0, 0, 7);
    const std::string file = testing::TempDir() + "qddl_save.bmp";
    ASSERT_EQ(device().control(QDDL_CONTROL_SAVE_BMP, reinterpret_cast<intptr_t>(&raster),
                               reinterpret_cast<intptr_t>(file.c_str()), 0),
              1);
    std::ifstream in(file, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(file.c_str());
    // An 8 bit file has a 14 byte file header, a 40 byte info header and 256 palette entries of 4
    // bytes, so the pixels start at 1078. Rows are padded to a multiple of 4 bytes, which turns 5
    // into 8 and makes the file 1078 + 24 = 1102 bytes long.
    const std::size_t pixelsAt = 14 + 40 + 1024;
    ASSERT_EQ(bytes.size(), pixelsAt + 3 * 8) << "three rows of five bytes padded to eight";
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[28], 8) << "bits per pixel";
    EXPECT_EQ(bytes[14 + 40 + 7 * 4 + 2], 255) << "palette entry 7 is red (stored blue, green, red)";
    // Rows run from bottom to top, so the pixel written at (0, 0) opens the third stored row, at
    // 1078 + 16 = 1094.
    EXPECT_EQ(bytes[pixelsAt + 2 * 8], 7) << "the top row is stored last";

    // A file that cannot be created gives the result 0 instead of 1, and the device stays usable.
    EXPECT_EQ(device().control(QDDL_CONTROL_SAVE_BMP, reinterpret_cast<intptr_t>(&raster),
                               reinterpret_cast<intptr_t>("/no/such/folder/x.bmp"), 0),
              0);
}

TEST_F(StandInDevice, ConvertsRastersIntoItsFormat)
{
    open("depth=32");
    QdRaster source{};
    qddl::RasterStore store;
    ASSERT_TRUE(qddl::setFormat(source, 8));
    ASSERT_TRUE(store.allocate(source, 2, 1));
    // The palette is 256 triples of red, green and blue. Index 1 starts at byte 3, so its green is
    // byte 4, and the value 200 is the 0xC8 expected in the converted pixel.
    std::uint8_t palette[768] = {};
    palette[3 * 1 + 1] = 200;  // index 1: green
    source.palette = palette;
    qddl::writePixel(source, 1, 0, 1);
    QdRaster destination{};
    // Only the depth is filled in beforehand; the conversion supplies the size and the pixels. The
    // destination then belongs to the device and goes back through destroyRaster, which clears its
    // pixel pointer, while the source stays with its RasterStore.
    destination.depth = 32;
    ASSERT_EQ(device().convertRaster(&source, &destination, 0), &destination);
    EXPECT_EQ(destination.width, 2);
    EXPECT_EQ(qddl::readPixel(destination, 1, 0), 0x00C800u);
    EXPECT_EQ(qddl::readPixel(destination, 0, 0), 0u);
    device().destroyRaster(&destination);
    EXPECT_EQ(destination.pixels, nullptr);
}

// A texture of two 4 x 4 frames in a raster the device made, worn by a
// material of a textured render kind; texel (i, j) of frame f has the colour
// of texelColour.
class TexturedDevice : public StandInDevice {
protected:
    static constexpr int kSide = 4;

    // The texture raster takes the device's depth, so open has to run first. The two frames are
    // stacked in one raster 4 wide and 8 high: row j of frame f is row f * 4 + j. With the default
    // side of 16, one texel covers 4 x 4 pixels.
    void openTextured(const char* parameter, int side = 16)
    {
        open(parameter, side, side);
        texels.depth = device().depth;
        texels.width = kSide;
        texels.height = 2 * kSide;
        ASSERT_TRUE(device().createRaster(&texels));
        for (int f = 0; f < 2; ++f)
            for (int j = 0; j < kSide; ++j)
                for (int i = 0; i < kSide; ++i)
                    qddl::writePixel(texels, i, f * kSide + j, qddl::packPixel(texels, texelColour(i, j, f)));
        texture.raster = &texels;
        texture.frameCount = 2;
        texture.framePixels = texels.pixels;
        material.renderKind = 20;
        material.texture = &texture;
    }
    // The texels go first because the base class only knows its own two rasters.
    void TearDown() override
    {
        device().destroyRaster(&texels);
        StandInDevice::TearDown();
    }

    // Red tells the column, green the row and blue the frame, so a wrong texel shows up as a wrong
    // pixel. The largest value is 10 + 60 * 3 = 190, which still fits a byte.
    static qddl::Rgb texelColour(int i, int j, int frame)
    {
        return {static_cast<std::uint8_t>(10 + 60 * i), static_cast<std::uint8_t>(10 + 60 * j),
                static_cast<std::uint8_t>(20 + 100 * frame)};
    }
    // The colour is packed in the screen raster's format, since that is where the result is
    // compared.
    std::uint32_t texelPixel(int i, int j, int frame = 0) const
    {
        return qddl::packPixel(raster, texelColour(i, j, frame));
    }

    // A square over the whole raster with the texture coordinates (0, 0) at
    // its top left and (scale, scale) at its bottom right.
    TestPolygon cover(double scale) const
    {
        const double side = raster.width;
        TestPolygon square({{0, 0, 0x100}, {side, 0, 0x100}, {side, side, 0x100}, {0, side, 0x100}}, 31);
        // The order matches the corners above, clockwise from the top left. Coordinates use 16
        // fraction bits, so a scale of 2 is stored as 131072. cameraPosition stays 0 for all four
        // vertices, and with equal depths the coordinates run evenly across the screen.
        const double uv[4][2] = {{0, 0}, {scale, 0}, {scale, scale}, {0, scale}};
        for (int i = 0; i < 4; ++i) {
            square.vertices[i].u = static_cast<std::int32_t>(uv[i][0] * 65536);
            square.vertices[i].v = static_cast<std::int32_t>(uv[i][1] * 65536);
        }
        return square;
    }
    // The z raster is reset to 0 as well. The covering square has the z value 0x100, so after this
    // the z-buffered slots draw it completely, whatever was drawn before.
    void blank()
    {
        const QdRect whole{0, 0, raster.width, raster.height};
        qddl::fillRect(raster, whole, 0);
        qddl::fillRect(zRaster, whole, 0);
    }
    // The material is attached here and not in cover, so a test may change the fixture's material
    // or texture between two draws of the same polygon.
    void draw(int slot, TestPolygon& polygon)
    {
        polygon.get()->material = &material;
        device().beginCameraUpdate(&camera, nullptr);
        device().rasterisers[slot](polygon.get(), 0);
        device().endCameraUpdate(&camera);
    }
    // Pixels that differ from what `expected` (x, y) says.
    template <typename Expected>
    int mismatches(const Expected& expected)
    {
        int n = 0;
        for (int y = 0; y < raster.height; ++y)
            for (int x = 0; x < raster.width; ++x)
                n += pixel(x, y) != expected(x, y);
        return n;
    }

    QdRaster texels{};
    QdTexture texture{};
    QdMaterial material{};
};

TEST_F(TexturedDevice, EveryTexturedKindSamplesTheNearestTexel)
{
    openTextured("depth=32");
    // The slots from 64 on are the z-buffered counterparts of the lower ones, so 64 + 20 must
    // sample just as 20 does. Pixel x falls on texel x / 4: columns 0 to 3 show texel 0.
    for (int slot : {20, 21, 22, 23, 64 + 20, 64 + 23}) {
        blank();
        TestPolygon once = cover(1.0);
        draw(slot, once);
        EXPECT_EQ(mismatches([&](int x, int y) { return texelPixel(x / 4, y / 4); }), 0) << "slot " << slot;
    }
    // Coordinates past 1 repeat the texture.
    TestPolygon twice = cover(2.0);
    draw(20, twice);
    // At scale 2 a texel is only 2 pixels wide and the pattern starts again at column 8: for x =
    // 9, 9 / 2 = 4 and 4 % 4 = 0.
    EXPECT_EQ(mismatches([&](int x, int y) { return texelPixel(x / 2 % 4, y / 2 % 4); }), 0);
    // The frame pointer chooses the frame.
    texture.frame = 1;
    // The second frame starts 4 rows down, and the step is counted in strides because a row may be
    // longer than its pixels.
    texture.framePixels = texels.pixels + kSide * texels.stride;
    TestPolygon second = cover(1.0);
    draw(20, second);
    EXPECT_EQ(mismatches([&](int x, int y) { return texelPixel(x / 4, y / 4, 1); }), 0);
}

TEST_F(TexturedDevice, LitTexturesTakeThePolygonsLight)
{
    openTextured("depth=32");
    // Light is applied only with this mode set. The full value 31 passes a channel unchanged and 0
    // removes it, so red light alone leaves the texel's red.
    material.modes = QD_MATERIAL_LIT;
    TestPolygon square = cover(1.0);
    for (int c = 0; c < 3; ++c)
        square.get()->litColour[c] = 0;
    square.get()->litColour[0] = 31 << 16;  // red light only
    draw(20, square);
    EXPECT_EQ(mismatches([&](int x, int y) {
        return qddl::packPixel(raster, {texelColour(x / 4, y / 4, 0).r, 0, 0});
    }), 0);
    // Vertex-lit kinds take the vertices' light.
    for (QdVertexRecord& v : square.vertices)
        v.litColour[1] = 31 << 16;
    // The polygon still carries its red light, but slot 21 uses the vertices' light, which is
    // green only, so the red has to disappear.
    draw(21, square);
    EXPECT_EQ(mismatches([&](int x, int y) {
        return qddl::packPixel(raster, {0, texelColour(x / 4, y / 4, 0).g, 0});
    }), 0);
}

TEST_F(TexturedDevice, CoordinatesFollowTheDepthOfAPerspectiveView)
{
    openTextured("depth=32");
    // The left edge at depth 1, the right one at depth 3: halfway across the
    // screen u is only a quarter of the way, (s / 3) / ((1 - s) + s / 3).
    TestPolygon square = cover(1.0);
    for (int i : {0, 3})
        square.vertices[i].cameraPosition.z = 1.0f;
    for (int i : {1, 2})
        square.vertices[i].cameraPosition.z = 3.0f;
    draw(20, square);
    // The formula is worked out at the pixel's centre. For x = 8, s is 8.5 / 16 = 0.53125, and (s
    // / 3) / ((1 - s) + s / 3) is about 0.274; times 4 that is 1.097, so texel 1. Even steps
    // across the screen would give texel 2.
    const auto column = [](int x) {
        const double s = (x + 0.5) / 16;
        return static_cast<int>(s / 3 / ((1 - s) + s / 3) * 4);
    };
    EXPECT_EQ(column(8), 1);
    EXPECT_EQ(mismatches([&](int x, int y) { return texelPixel(column(x), y / 4); }), 0);
    // A parallel view interpolates on the screen.
    camera.projection = QD_PROJECTION_PARALLEL;
    draw(20, square);
    EXPECT_EQ(mismatches([&](int x, int y) { return texelPixel(x / 4, y / 4); }), 0);
}

TEST_F(TexturedDevice, ZBufferAndPalettesApplyAndATexturelessMaterialDrawsFlat)
{
    openTextured("depth=32");
    const QdRect whole{0, 0, 16, 16};
    device().clearZRect(&whole);
    TestPolygon nearer({{0, 0, 0x7000000}, {8, 0, 0x7000000}, {8, 16, 0x7000000}, {0, 16, 0x7000000}}, 31);
    device().beginCameraUpdate(&camera, nullptr);
    device().rasterisers[64 + 12](nearer.get(), 0);
    device().endCameraUpdate(&camera);
    TestPolygon square = cover(1.0);
    // The white polygon covers the left half at 0x7000000, far nearer than the square's 0x100, so
    // the texture appears only from column 8 on. Pixel (12, 3) lies on texel (3, 0).
    draw(64 + 20, square);
    EXPECT_EQ(pixel(3, 3), 0xFFFFFFu) << "behind the nearer polygon";
    EXPECT_EQ(pixel(12, 3), texelPixel(3, 0));

    // Without a texture the same slot falls back to the polygon's light, here 31, and fills all
    // 256 pixels white.
    material.texture = nullptr;
    draw(20, square);
    EXPECT_EQ(countPixels(0xFFFFFF), 16 * 16);
    // The rasters of the first device are released before openTextured makes new ones in the same
    // members. The test framework still calls TearDown at the end for the second device.
    TearDown();

    // A palettised device's texels are indices and stay so.
    openTextured("depth=8");
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i)
            qddl::writePixel(texels, i, j, static_cast<std::uint32_t>(16 * j + i));
    TestPolygon indexed = cover(1.0);
    draw(20, indexed);
    // The stored number is the palette index itself, so it must arrive unchanged: pixel (12, 5)
    // shows texel (3, 1), which is 16 + 3 = 19.
    EXPECT_EQ(mismatches([](int x, int y) { return static_cast<std::uint32_t>(16 * (y / 4) + x / 4); }), 0);
}

}  // namespace
