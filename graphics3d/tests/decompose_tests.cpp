// Splitting polygons for the device when its scratch ring cannot be had: a
// polygon with more sides than the device draws is kept but never drawn; one
// the device can draw whole is drawn whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "base/pointerarray.h"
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
        EXPECT_EQ(holds(c->polygons, p), k.drawn) << k.what;
        EXPECT_EQ(holds(c->splitParents, p), !k.drawn) << k.what;
        EXPECT_EQ(QdDestroyClump(c), 1);
        QdCloseDisplayDevice(device);
        QdRelease();
    }
}

}  // namespace
