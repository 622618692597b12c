// Splitting polygons for the device: outlines that ear clipping cannot take
// apart still reach the device only as pieces it takes; when the scratch
// ring cannot be had, a polygon with more sides than the device draws is
// kept but never drawn, and one the device can draw whole is drawn whole.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "base/freelist.h"
#include "base/pointerarray.h"
#include "countingmemory.h"
#include "geometry/clump.h"
#include "qddevice.h"
#include "qdlib.h"

namespace {

bool failReallocation = false;

void* reallocateUnlessFailing(void* block, size_t size) { return failReallocation ? nullptr : std::realloc(block, size); }

bool holds(const QdPointerArray* array, const void* item)
{
    for (int i = 0; array && i < array->count; ++i)
        if (array->entries[i] == item)
            return true;
    return false;
}

int subPolygons(const QdPolygonRecord* p)
{
    int n = 0;
    for (const QdPolygonRecord* sub = p->nextSub; sub; sub = sub->nextSub)
        ++n;
    return n;
}

// Inputs that once reached the device whole: crossing, collinear, NaN and
// overflowing outlines left ear clipping without an ear, and a pentagram
// lost its last triangle.
TEST(Decomposition, EveryPolygonReachesTheDeviceInPiecesItTakes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        int maxSides;
        std::vector<QdVector> points;  // none: the box corners of an empty clump
        int pieces;
    };
    std::vector<QdVector> pentagram;
    for (int k = 0; k < 5; ++k) {
        const double a = 2 * 3.14159265358979 * (2 * k % 5) / 5;
        pentagram.push_back({static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0});
    }
    const std::vector<Case> cases = {
        {"bow-tie", 3, {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}}, 2},
        {"collinear quad", 3, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, 2},
        {"NaN corner", 3, {{0, 0, 0}, {1, 0, 0}, {1, nan, 0}, {0, 1, 0}}, 2},
        {"corners near 1e20", 3, {{0, 0, 0}, {1e20f, 0, 0}, {1e20f, 1e20f, 0}, {0, 1e20f, 0}}, 2},
        {"box corners of an empty clump", 3, {}, 2},
        {"pentagram", 4, pentagram, 3},
        {"237 sides on a 163-side device", 163, {}, 235},
    };
    for (const Case& k : cases) {
        QdGetError();
        ASSERT_EQ(QdInitialize(nullptr), 1);
        QdDevice* device = QdOpenDisplayDevice("NullDevice", nullptr);
        ASSERT_NE(device, nullptr);
        device->maxSides = k.maxSides;
        QdClump* c = QdCreateClump(0, 0);
        std::vector<int> indices;
        if (k.pieces == 235) {
            // A star of 237 spikes: no ear but at its tips, and those run out.
            for (int i = 0; i < 237; ++i) {
                const double a = 2 * 3.14159265358979 * i / 237, r = i % 2 ? 0.2 : 1.0;
                indices.push_back(QdAddVertexToClump(c, static_cast<float>(r * std::cos(a)),
                                                     static_cast<float>(r * std::sin(a)), 0));
            }
        } else if (k.points.empty()) {
            indices = {-7, -6, -5, -4};
        } else {
            for (const QdVector& p : k.points)
                indices.push_back(QdAddVertexToClump(c, p.x, p.y, p.z));
        }
        QdPolygonRecord* p = QdAddPolygonToClump(c, static_cast<int>(indices.size()), indices.data());
        ASSERT_NE(p, nullptr) << k.what;
        EXPECT_EQ(subPolygons(p), k.pieces) << k.what;
        EXPECT_FALSE(holds(_qdClumpPolygons(c), p)) << k.what << ": never whole";
        for (int i = 0; i < _qdClumpPolygons(c)->count; ++i)
            EXPECT_LE(static_cast<const QdPolygonRecord*>(_qdClumpPolygons(c)->entries[i])->sideCount, k.maxSides) << k.what;
        EXPECT_EQ(QdDestroyClump(c), 1);
        QdCloseDisplayDevice(device);
        QdRelease();
    }
}

TEST(Decomposition, WithoutItsScratchRingAPolygonTooLargeForTheDeviceStaysUndrawn)
{
    struct Case {
        const char* what;
        int maxSides;
        std::vector<QdVector> points;
        bool drawn;
    };
    const std::vector<Case> cases = {
        {"hexagon on a triangle device", 3, {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}}, false},
        {"quad on a quad device", 4, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, true},
    };
    for (const Case& k : cases) {
        QdGetError();
        QdMemoryFunctions memory{std::malloc, std::calloc, reallocateUnlessFailing, std::free};
        ASSERT_EQ(QdInitialize(&memory), 1);
        QdDevice* device = QdOpenDisplayDevice("NullDevice", nullptr);
        ASSERT_NE(device, nullptr);
        device->maxSides = k.maxSides;
        QdClump* c = QdCreateClump(0, 0);
        std::vector<int> indices;
        for (const QdVector& p : k.points)
            indices.push_back(QdAddVertexToClump(c, p.x, p.y, p.z));
        failReallocation = true;
        QdPolygonRecord* p = QdAddPolygonToClump(c, static_cast<int>(indices.size()), indices.data());
        failReallocation = false;
        ASSERT_NE(p, nullptr) << k.what;
        EXPECT_EQ(QdGetError(), 3) << k.what << ": no ring";
        EXPECT_EQ(p->nextSub, nullptr) << k.what;
        EXPECT_EQ(QdGetClumpNumPolygons(c), 1) << k.what << ": still the clump's";
        EXPECT_EQ(holds(_qdClumpPolygons(c), p), k.drawn) << k.what;
        EXPECT_EQ(holds(c->splitParents, p), !k.drawn) << k.what;
        EXPECT_EQ(QdDestroyClump(c), 1);
        QdCloseDisplayDevice(device);
        QdRelease();
    }
}

// A split that runs out of memory part way keeps none of the pieces it made:
// the polygon is drawn whole in pieces or not at all. Triangles come from a
// free list, so the split is started with 0 to 63 triangles taken before
// it (more than a block holds), to meet the list's block boundary at each
// piece, and each of the next few allocations made to fail.
TEST(Decomposition, APolygonWhoseSplitRunsOutOfMemoryPartWayKeepsNoPiece)
{
    const QdVector hexagon[] = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
    int undrawn = 0; // kept, its split failed for memory
    for (int taken = 0; taken < 64; ++taken)
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(testing::Message() << taken << " triangles taken, allocation " << k << " fails");
            countingmemory::reset();
            ASSERT_EQ(QdInitialize(&countingmemory::functions), 1);
            QdDevice* device = QdOpenDisplayDevice("NullDevice", nullptr);
            ASSERT_NE(device, nullptr);
            device->maxSides = 3;
            QdClump* c = QdCreateClump(0, 0);
            std::vector<int> indices;
            for (const QdVector& v : hexagon)
                indices.push_back(QdAddVertexToClump(c, v.x, v.y, v.z));
            // One split first, for the scratch ring; then the triangles taken.
            ASSERT_NE(QdAddPolygonToClump(c, 6, indices.data()), nullptr);
            for (int i = 0; i < taken; ++i)
                ASSERT_NE(QdAddPolygonToClump(c, 3, indices.data()), nullptr);
            const int before = _qdFreeListInUse("trianglelist");
            countingmemory::failAt = countingmemory::calls + k;
            QdPolygonRecord* p = QdAddPolygonToClump(c, 6, indices.data());
            countingmemory::failAt = -1;
            if (p) {
                const int pieces = subPolygons(p);
                EXPECT_TRUE(pieces == 0 || pieces == 4) << pieces << " pieces";
                EXPECT_EQ(_qdFreeListInUse("trianglelist") - before, pieces) << "no piece left over";
                for (const QdPolygonRecord* sub = p->nextSub; sub; sub = sub->nextSub)
                    EXPECT_TRUE(holds(_qdClumpPolygons(c), sub));
                EXPECT_EQ(holds(c->splitParents, p), true);
            } else {
                EXPECT_EQ(_qdFreeListInUse("trianglelist"), before) << "no piece left over";
            }
            undrawn += p && !p->nextSub;
            EXPECT_EQ(QdDestroyClump(c), 1);
            QdCloseDisplayDevice(device);
            EXPECT_EQ(QdRelease(), 1);
        }
    EXPECT_GT(undrawn, 0);
}

}  // namespace
