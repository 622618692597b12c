// The box test of the render pipeline: which plane a clump's box crosses or
// lies wholly outside of, for both projections, and the order of the tests.
#include <gtest/gtest.h>

#include <cstring>

#include "pipeline/render.h"
#include "qddevice.h"

namespace {

// Runs one box at a time through _qdClassifyClumpBBox, with a camera of near 1 and far 10 and an
// identity matrix, so that a box's numbers are camera-space numbers already. A table pairs boxes
// with the code wanted for them. In those codes a plane that is crossed sets a bit in the low
// byte, and a plane the box lies wholly outside of sets that bit shifted up by eight.
struct Box {
    QdVector lo, hi;
};

std::uint32_t classify(const Box& box, int projection)
{
    QdCamera camera{};
    camera.nearClip = 1.0f;
    camera.farClip = 10.0f;
    camera.projection = projection;
    QdMatrix identity{};
    for (int i = 0; i < 4; ++i)
        identity.m[i][i] = 1.0f;
    identity.isIdentity = 1;
    QdVertexRecord corners[8]{};
    // The other six corners stay at the origin, so the expected codes hold only while the box's
    // extent is taken from these two.
    corners[6].position = box.lo;
    corners[1].position = box.hi;
    QdBoxRanges ranges{};
    return _qdClassifyClumpBBox(&camera, &identity, corners, &ranges);
}

TEST(BoxClassification, EachPlaneIsCrossedOrWhollyOutsideAndDepthIsTestedFirst)
{
    // Identity object-to-camera matrix: x' = x, y' = y, depth = z; the
    // perspective right and bottom planes are x = z and y = z.
    struct Case {
        const char* what;
        Box box;
        int projection;
        std::uint32_t expected;
    };
    // Crossed planes add up: left 0x01 and top 0x04 give 0x05. A box wholly outside a plane gives
    // that plane's code alone, so the near crossing's 0x10 is missing from the 0x100 case. "Right
    // of the view" has its least x, 2.5, above its greatest z, 2.4.
    const Case cases[] = {
        {"inside", {{0.5f, 0.5f, 2}, {1, 1, 3}}, QD_PROJECTION_PERSPECTIVE, 0},
        {"nearer than near", {{0.1f, 0.1f, 0.2f}, {0.2f, 0.2f, 0.5f}}, QD_PROJECTION_PERSPECTIVE, 0x1000},
        {"across near", {{0.1f, 0.1f, 0.5f}, {0.2f, 0.2f, 2}}, QD_PROJECTION_PERSPECTIVE, 0x10},
        {"beyond far", {{1, 1, 11}, {2, 2, 12}}, QD_PROJECTION_PERSPECTIVE, 0x2000},
        {"across far", {{1, 1, 5}, {2, 2, 12}}, QD_PROJECTION_PERSPECTIVE, 0x20},
        {"left of the view", {{-2, 0.5f, 2}, {-1, 1, 3}}, QD_PROJECTION_PERSPECTIVE, 0x100},
        {"across left", {{-1, 0.5f, 2}, {1, 1, 3}}, QD_PROJECTION_PERSPECTIVE, 0x01},
        {"above the view", {{0.5f, -2, 2}, {1, -1, 3}}, QD_PROJECTION_PERSPECTIVE, 0x400},
        {"across top and left", {{-1, -1, 2}, {1, 1, 3}}, QD_PROJECTION_PERSPECTIVE, 0x05},
        {"right of the view", {{2.5f, 0.5f, 2}, {4, 1, 2.4f}}, QD_PROJECTION_PERSPECTIVE, 0x200},
        {"across right", {{1, 0.5f, 2}, {4, 1, 3}}, QD_PROJECTION_PERSPECTIVE, 0x02},
        {"below the view", {{0.5f, 2.5f, 2}, {1, 4, 2.4f}}, QD_PROJECTION_PERSPECTIVE, 0x800},
        {"across bottom and far", {{0.5f, 1, 5}, {1, 8, 12}}, QD_PROJECTION_PERSPECTIVE, 0x28},
        {"left and nearer than near: depth wins", {{-2, 0.5f, 0.1f}, {-1, 1, 0.5f}}, QD_PROJECTION_PERSPECTIVE,
         0x1000},
        {"across near and left of the view", {{-2, 0.5f, 0.5f}, {-1, 1, 2}}, QD_PROJECTION_PERSPECTIVE, 0x100},
        {"parallel: right of x = 1", {{1.5f, 0.5f, 2}, {2, 1, 3}}, QD_PROJECTION_PARALLEL, 0x200},
        {"parallel: across x = 1", {{0.5f, 0.5f, 2}, {1.5f, 1, 3}}, QD_PROJECTION_PARALLEL, 0x02},
        {"parallel: inside though beyond x = z", {{0.5f, 0.5f, 2}, {0.9f, 0.9f, 3}}, QD_PROJECTION_PARALLEL, 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(classify(k.box, k.projection), k.expected) << k.what;
}

}  // namespace
