// A material's users, the polygons showing it, when memory runs short: a
// polygon shows a material only while it is among its users, and a clump
// destroyed lets go of every material its polygons showed.
#include <gtest/gtest.h>

#include <vector>

#include "countingmemory.h"
#include "geometry/clump.h"
#include "materials/material.h"
#include "qdlib.h"

namespace {

class MaterialUsers : public CountedLibraryTest {
protected:
    // A clump of `count` squares in a row, each showing the current material.
    static QdClump* squares(int count)
    {
        QdClump* c = QdCreateClump(2 * count + 2, count);
        for (int i = 0; i <= count; ++i) {
            QdAddVertexToClump(c, static_cast<float>(i), 0, 0);
            QdAddVertexToClump(c, static_cast<float>(i), 1, 0);
        }
        for (int i = 0; i < count; ++i) {
            int indices[] = {2 * i + 1, 2 * i + 3, 2 * i + 4, 2 * i + 2};
            EXPECT_NE(QdAddPolygonToClump(c, 4, indices), nullptr);
        }
        return c;
    }
    static std::vector<QdPolygonRecord*> polygonsOf(QdClump* c)
    {
        std::vector<QdPolygonRecord*> out;
        QdForAllPolygonsInClumpPointer(
            c,
            [](QdPolygonRecord* p, void* v) {
                static_cast<std::vector<QdPolygonRecord*>*>(v)->push_back(p);
                return p;
            },
            &out);
        return out;
    }
    static void failNextAllocation() { countingmemory::failAt = countingmemory::calls; }
};

// The material's user list full, the next user cannot join it: the call
// fails with error 3 and the polygon keeps the material it had, counted
// where it was. Before, the polygon showed the new material unlisted, so
// the material's changes never reached its clump.
TEST_F(MaterialUsers, APolygonThatCannotJoinTheUsersKeepsItsMaterial)
{
    QdMaterial* m = QdCreateMaterial();
    QdClump* c = squares(kQdPooledArrayCapacity + 1);
    const std::vector<QdPolygonRecord*> polygons = polygonsOf(c);
    ASSERT_EQ(polygons.size(), static_cast<std::size_t>(kQdPooledArrayCapacity + 1));
    for (int i = 0; i < kQdPooledArrayCapacity; ++i)
        ASSERT_EQ(QdSetPolygonMaterial(polygons[static_cast<std::size_t>(i)], m), polygons[static_cast<std::size_t>(i)]);
    QdPolygonRecord* last = polygons.back();
    QdMaterial* before = QdGetPolygonMaterial(last);
    const std::uint32_t beforeCount = before->refCount;
    failNextAllocation();
    EXPECT_EQ(QdSetPolygonMaterial(last, m), nullptr);
    EXPECT_EQ(QdGetError(), QD_ERR_OUT_OF_MEMORY);
    countingmemory::failAt = -1;
    EXPECT_EQ(QdGetPolygonMaterial(last), before);
    EXPECT_EQ(before->refCount, beforeCount);
    EXPECT_EQ(m->polygons->count, kQdPooledArrayCapacity);
    EXPECT_EQ(m->refCount, static_cast<std::uint32_t>(1 + kQdPooledArrayCapacity));
    // With memory it joins.
    EXPECT_EQ(QdSetPolygonMaterial(last, m), last);
    EXPECT_EQ(m->polygons->count, kQdPooledArrayCapacity + 1);
    QdDestroyClump(c);
    EXPECT_EQ(m->refCount, 1u);
    EXPECT_EQ(m->polygons->count, 0);
    QdDestroyMaterial(m);
}

// A new polygon shows the current material only as one of its users: each
// allocation of the call failing in turn, the polygon is made and listed,
// or not made and nothing changed.
TEST_F(MaterialUsers, ANewPolygonIsAmongTheCurrentMaterialsUsersOrNotMade)
{
    QdMaterial* current = QdCurrentMaterial();
    QdClump* c = squares(kQdPooledArrayCapacity);
    int indices[] = {1, 2, 3};
    for (int k = 0;; ++k) {
        SCOPED_TRACE(testing::Message() << "allocation " << k << " fails");
        const int users = current->polygons->count;
        const std::uint32_t references = current->refCount;
        const int polygons = QdGetClumpNumPolygons(c);
        countingmemory::failAt = countingmemory::calls + k;
        QdPolygonRecord* p = QdAddPolygonToClump(c, 3, indices);
        const bool reached = countingmemory::calls > countingmemory::failAt;
        countingmemory::failAt = -1;
        QdGetError();
        EXPECT_EQ(QdGetClumpNumPolygons(c), polygons + (p != nullptr));
        EXPECT_EQ(current->polygons->count, users + (p != nullptr));
        EXPECT_EQ(current->refCount, references + (p != nullptr));
        if (p)
            QdDestroyPolygon(p);
        if (!reached)
            break;
    }
    QdDestroyClump(c);
}

// A clump destroyed while memory runs short (its polygons' list cannot be
// copied) still destroys its polygons: their materials lose the users and
// the references. Before, both stayed, pointing at polygons of a clump
// gone, and the material was never freed.
TEST_F(MaterialUsers, AClumpDestroyedShortOfMemoryLetsGoOfItsMaterials)
{
    for (const int count : {2, kQdPooledArrayCapacity + 1, 40}) {
        // Each allocation the destruction makes fails in turn, until one
        // destruction makes no more.
        for (int k = 0;; ++k) {
            SCOPED_TRACE(testing::Message() << count << " squares, allocation " << k << " fails");
            QdMaterial* m = QdCreateMaterial();
            QdClump* root = QdCreateClump(0, 0);
            QdClump* c = squares(count);
            ASSERT_EQ(QdAddChildToClump(root, c), root);
            for (QdPolygonRecord* p : polygonsOf(c))
                ASSERT_EQ(QdSetPolygonMaterial(p, m), p);
            ASSERT_EQ(m->refCount, static_cast<std::uint32_t>(1 + count));
            countingmemory::failAt = countingmemory::calls + k;
            EXPECT_EQ(QdDestroyClump(root), 1);
            const bool reached = countingmemory::calls > countingmemory::failAt;
            countingmemory::failAt = -1;
            QdGetError();
            EXPECT_EQ(m->refCount, 1u);
            EXPECT_EQ(m->polygons->count, 0);
            QdDestroyMaterial(m);
            if (!reached)
                break;
        }
    }
}

}  // namespace
