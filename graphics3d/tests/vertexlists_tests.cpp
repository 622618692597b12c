// Polygons joining and leaving the lists of shared vertices: whatever reads
// a vertex's normal and material averages, and whenever, gets what deriving
// them at every change that touches the vertex gives, bit for bit; the lists
// keep their order (appended; a leaver's earliest entry takes the last one).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "geometry/vertextable.h"
#include "materials/material.h"
#include "nulldevicecamera.h"
#include "qddevice.h"
#include "qdlib.h"

namespace {

std::uint32_t bitsOfFloat(float f)
{
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

std::vector<std::uint32_t> bitsOfFloats(const float* f, int n)
{
    std::vector<std::uint32_t> out;
    for (int i = 0; i < n; ++i)
        out.push_back(bitsOfFloat(f[i]));
    return out;
}

// The vertices of one clump as they are when each vertex is derived at the
// change that touches it: lists in order and the normal each had then.
// Every change of a polygon's material or colours derives the averages of
// its vertices again, so those are always the averages of the lists now.
class EagerVertices {
public:
    explicit EagerVertices(QdClump* c)
        : clump_(c), lists_(c->vertexTable->count), normals_(c->vertexTable->count), explicit_(c->vertexTable->count)
    {
    }

    void added(QdPolygonRecord* p)
    {
        for (int s = 0; s < p->sideCount; ++s)
            lists_[recordOf(p->vertices[s])].push_back(p);
        derivePolygonVertices(p);
    }
    void removed(QdPolygonRecord* p)
    {
        for (int s = 0; s < p->sideCount; ++s) {
            auto& list = lists_[recordOf(p->vertices[s])];
            for (std::size_t k = 0; k < list.size(); ++k)
                if (list[k] == p) {
                    list[k] = list.back();
                    list.pop_back();
                    break;
                }
        }
        derivePolygonVertices(p);
    }
    void derivePolygonVertices(const QdPolygonRecord* p)
    {
        for (int s = 0; s < p->sideCount; ++s)
            deriveNormal(recordOf(p->vertices[s]));
    }
    void deriveNormal(int r)
    {
        if (explicit_[r])
            return;
        const auto& list = lists_[r];
        if (list.empty()) {
            normals_[r] = {0, 0, 0};
            return;
        }
        QdVector sum{0, 0, 0};
        for (const QdPolygonRecord* p : list) {
            sum.x += p->normal.x;
            sum.y += p->normal.y;
            sum.z += p->normal.z;
        }
        QdVector unit;
        normals_[r] = _qdLengthNormaliseVector(&unit, &sum) > 0.0f ? unit : list[0]->normal;
    }
    void setExplicit(int index, QdVector n)
    {
        const int r = index + 7;
        explicit_[r] = true;
        _qdLengthNormaliseVector(&normals_[r], &n);
    }
    void calculated(int index)
    {
        explicit_[index + 7] = false;
        deriveNormal(index + 7);
    }

    // The record's list order, normal and averages against these.
    void expectRecord(int r, const QdVertexRecord& v, const char* reader) const
    {
        const auto& list = lists_[r];
        ASSERT_EQ(v.polygonCount, list.size()) << reader << ", record " << r;
        for (std::size_t k = 0; k < list.size(); ++k)
            ASSERT_EQ(v.polygonList[k], list[k]) << reader << ", record " << r << ", entry " << k;
        const QdVector& n = normals_[r];
        EXPECT_EQ(bitsOfFloats(&v.normal.x, 3), bitsOfFloats(&n.x, 3)) << reader << ", record " << r;
        float sums[9] = {};
        for (const QdPolygonRecord* p : list)
            for (int c = 0; c < 3; ++c) {
                sums[c] += p->material->ambient[c];
                sums[3 + c] += p->material->diffuse[c];
                sums[6 + c] += p->material->specular[c];
            }
        const float count = list.empty() ? 1.0f : static_cast<float>(list.size());
        float averages[9];
        for (int i = 0; i < 9; ++i)
            averages[i] = sums[i] / count;
        float held[9];
        std::memcpy(held, v.averageAmbient, sizeof(float) * 3);
        std::memcpy(held + 3, v.averageDiffuse, sizeof(float) * 3);
        std::memcpy(held + 6, v.averageSpecular, sizeof(float) * 3);
        EXPECT_EQ(bitsOfFloats(held, 9), bitsOfFloats(averages, 9)) << reader << ", record " << r;
    }
    int records() const { return static_cast<int>(lists_.size()); }

private:
    int recordOf(const QdVertexRecord* v) const { return static_cast<int>(v - clump_->vertexTable->records); }

    QdClump* clump_;
    std::vector<std::vector<QdPolygonRecord*>> lists_;
    std::vector<QdVector> normals_;
    std::vector<bool> explicit_;
};

class VertexLists : public NullDeviceCamera {};

constexpr int kRing = 24;

// A hub (vertex 1) and a ring whose heights differ, so that the hub's
// normal depends on the order its polygons are summed in.
QdClump* ringClump()
{
    QdClump* c = QdCreateClump(kRing + 1, 64);
    QdAddVertexToClump(c, 0, 0, 0);
    for (int i = 0; i < kRing; ++i) {
        const float a = 0.26f * static_cast<float>(i);
        QdAddVertexToClump(c, std::cos(a), std::sin(a), 0.37f * std::sin(1.7f * static_cast<float>(i)) + 0.05f * i);
    }
    return c;
}

// Every change the list or its inputs can have, with after each the way
// the eager derivation would follow it; `check` runs after some of them.
void playChanges(QdClump* c, EagerVertices& eager, const std::function<void()>& check)
{
    std::vector<QdPolygonRecord*> live;
    auto add = [&](std::vector<int> indices) {
        QdPolygonRecord* p = QdAddPolygonToClump(c, static_cast<int>(indices.size()), indices.data());
        ASSERT_NE(p, nullptr);
        eager.added(p);
        live.push_back(p);
        check();
    };
    auto destroy = [&](std::size_t k) {
        QdPolygonRecord* p = live[k];
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
        eager.removed(p);
        ASSERT_EQ(QdDestroyPolygon(p), 1);
        check();
    };
    auto move = [&](int index, QdVector to) {
        ASSERT_EQ(QdSetClumpVertex(c, index, &to), c);
        eager.deriveNormal(index + 7); // the moved vertex only, not its neighbours
        check();
    };

    for (int i = 2; i < kRing; ++i)
        add({1, i, i + 1}); // past the pooled list, through two growths
    add({1, 4, 1, 9});      // the hub twice in one polygon
    for (std::size_t k = 1; k < live.size(); k += 3) {
        ASSERT_NE(QdSetPolygonColor(live[k], 0.1f * static_cast<float>(k % 7), 0.3f, 0.9f), nullptr);
        check();
    }
    destroy(0);               // the first: the last entry takes its place
    destroy(live.size() / 2); // one in the middle
    destroy(live.size() - 2); // the hub-twice polygon: its earliest entry goes first
    destroy(live.size() - 1); // the last
    move(6, {0.9f, 0.4f, 0.8f});
    ASSERT_NE(QdReversePolygonFace(live[3]), nullptr);
    eager.derivePolygonVertices(live[3]);
    check();
    add({1, kRing, 2});
    add({kRing - 1, 1, 3, 7}); // a quad, split for drawing
    move(3, {0.2f, 1.1f, -0.4f});

    const QdVector tilted{0, 1, 1};
    ASSERT_EQ(QdSetClumpVertexNormal(c, 1, &tilted), c);
    eager.setExplicit(1, tilted);
    check();
    add({1, 12, 14});
    destroy(2);
    ASSERT_NE(QdSetMaterialColor(QdGetPolygonMaterial(live[4]), 0.7f, 0.2f, 0.5f), nullptr);
    check();
    move(1, {0.05f, -0.1f, 0.3f}); // the hub moved: its ring neighbours keep their normals
    ASSERT_EQ(QdCalculateClumpVertexNormal(c, 1), c);
    eager.calculated(1);
    check();
    move(13, {1.3f, 0.2f, 0.6f});
    while (!live.empty())
        destroy(0);
}

// Three readers: the vertex access API, the immediate-mode record, and a
// render, after which the records are read as a device reads them.
enum class Reader { normalApi, immediateRecord, render };

TEST_F(VertexLists, EveryReaderGetsWhatDerivingAtEachChangeGave)
{
    struct Case {
        int every; // check after every n-th change (0: only at the end)
        Reader reader;
    } cases[] = {
        {1, Reader::normalApi},   {1, Reader::render},           {3, Reader::immediateRecord},
        {7, Reader::render},      {0, Reader::immediateRecord},  {0, Reader::render},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "every " << k.every << ", reader " << static_cast<int>(k.reader));
        QdClump* c = ringClump();
        EagerVertices eager(c);
        const int records = eager.records();
        int changes = 0;
        auto read = [&] {
            const QdVertexTable* table = c->vertexTable;
            ASSERT_EQ(table->count, records);
            switch (k.reader) {
            case Reader::normalApi:
                for (int index = 1; index <= kRing + 1; ++index) {
                    QdVector n{};
                    ASSERT_NE(QdGetClumpVertexNormal(c, index, &n), nullptr);
                    QdVertexRecord copy = table->records[index + 7];
                    copy.normal = n;
                    eager.expectRecord(index + 7, copy, "normal api");
                }
                break;
            case Reader::immediateRecord:
                for (int index = 1; index <= kRing + 1; ++index)
                    eager.expectRecord(index + 7, *QdGetClumpImmVertex(c, index), "immediate record");
                break;
            case Reader::render:
                QdBeginCameraUpdate(camera, nullptr);
                ASSERT_EQ(QdRenderClump(c), c);
                QdEndCameraUpdate(camera);
                for (int r = kQdBoxCorners; r < records; ++r)
                    eager.expectRecord(r, table->records[r], "render");
                break;
            }
        };
        playChanges(c, eager, [&] {
            if (k.every && ++changes % k.every == 0)
                read();
        });
        read();
        EXPECT_EQ(QdGetError(), 0);
        QdDestroyClump(c);
    }
}

}  // namespace
