// Edits of a finished clump while another clump is being built come out as
// they do with no build open; and a clump the builder hands out before the
// outermost block ends takes edits that its end then links.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "base/pointerarray.h"
#include "geometry/clump.h"
#include "geometry/vertextable.h"
#include "nulldevicecamera.h"
#include "qddevice.h"
#include "qdlib.h"

namespace {

class OpenBuild : public NullDeviceCamera {};

// A hub (vertex 1) and a ring of four at differing heights: the hub's normal
// and averages come from all four triangles.
constexpr float kFanRing[4][3] = {{1, 0, 0.1f}, {0, 1, 0.3f}, {-1, 0, 0.2f}, {0, -1, 0.4f}};

void buildFanInOpenBlock()
{
    QdVertex(0, 0, 0);
    for (const auto& p : kFanRing)
        QdVertex(p[0], p[1], p[2]);
    for (int i = 0; i < 4; ++i) {
        const int tri[3] = {1, 2 + i, 2 + (i + 1) % 4};
        QdPolygon(3, tri);
    }
}

QdClump* builtFan()
{
    if (!QdClumpBegin())
        return nullptr;
    buildFanInOpenBlock();
    return QdClumpEnd(nullptr);
}

QdPolygonRecord* fanPolygon(QdClump* c, int i) { return static_cast<QdPolygonRecord*>(_qdClumpPolygons(c)->entries[i]); }

// Triangle i of the fan, wherever the drawing order has put it.
QdPolygonRecord* fanTriangle(QdClump* c, int i)
{
    for (int k = 0; k < _qdClumpPolygons(c)->count; ++k)
        if (_qdGetVertexIndex(c->vertexTable, fanPolygon(c, k)->vertices[1]) == 2 + i)
            return fanPolygon(c, k);
    return nullptr;
}

// A second build that stays open while the finished clump is edited.
struct OtherBuild {
    bool wanted;
    bool open = false;
    void begin()
    {
        if (!wanted || open)
            return;
        ASSERT_EQ(QdClumpBegin(), 1);
        QdVertex(5, 5, 5);
        QdVertex(6, 5, 5);
        QdVertex(5, 6, 5);
        const int tri[3] = {1, 2, 3};
        QdPolygon(3, tri);
        open = true;
    }
    void end()
    {
        if (!open)
            return;
        QdClump* other = QdClumpEnd(nullptr);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(QdGetClumpNumPolygons(other), 1);
        QdDestroyClump(other);
        open = false;
    }
};

OtherBuild* visitBuild = nullptr;

QdPolygonRecord* QDAPI beginAndDestroy(QdPolygonRecord* p)
{
    visitBuild->begin();
    if (p->tag == 7)
        QdDestroyPolygon(p);
    return p;
}

// What a reader can see of a clump: per vertex the list count, the normal
// through the API, and the records as the device gets them in a render; the
// chunk the writer makes of it.
struct FanSeen {
    std::vector<int> listCounts;
    std::vector<float> normals;
    std::vector<float> averages;
    std::vector<unsigned char> chunk;
    int polygons = 0;
    bool operator==(const FanSeen&) const = default;
};

FanSeen lookAtFan(QdClump* c, QdCamera* camera)
{
    FanSeen s;
    s.polygons = QdGetClumpNumPolygons(c);
    const int n = QdGetClumpNumVertices(c);
    for (int i = 1; i <= n; ++i) {
        QdVector normal{};
        QdGetClumpVertexNormal(c, i, &normal);
        s.normals.insert(s.normals.end(), {normal.x, normal.y, normal.z});
    }
    QdBeginCameraUpdate(camera, nullptr);
    QdRenderClump(c);
    QdEndCameraUpdate(camera);
    for (int i = 1; i <= n; ++i) {
        const QdVertexRecord* v = _qdGetVertexByIndex(c->vertexTable, i);
        s.listCounts.push_back(v->polygonCount);
        for (int k = 0; k < 3; ++k)
            s.averages.insert(s.averages.end(), {v->averageAmbient[k], v->averageDiffuse[k], v->averageSpecular[k]});
    }
    QdStream* w = QdOpenStream(QD_STREAM_MEMORY, QD_STREAM_WRITE, nullptr);
    if (w && QdWriteStreamChunk(w, QD_CHUNK_CLUM, c, QD_CHUNK_ALL) == 1) {
        QdMemoryBlock block{};
        QdCloseStream(w, &block);
        const auto* bytes = static_cast<const unsigned char*>(block.data);
        s.chunk.assign(bytes, bytes + block.length);
        QdFree(block.data);
    } else if (w) {
        QdCloseStream(w, nullptr);
    }
    return s;
}

struct FanEdit {
    const char* name;
    bool inVisit; // the build is opened from inside a polygon visit
    void (*apply)(QdClump*);
};

const FanEdit kFanEdits[] = {
    {"destroy a polygon", false, [](QdClump* c) { QdDestroyPolygon(fanTriangle(c, 1)); }},
    {"destroy every polygon", false,
     [](QdClump* c) {
         while (_qdClumpPolygons(c)->count)
             QdDestroyPolygon(fanPolygon(c, 0));
     }},
    {"add a polygon", false,
     [](QdClump* c) {
         int tri[3] = {1, 3, 2};
         QdAddPolygonToClump(c, 3, tri);
     }},
    {"add a vertex and a polygon on it", false,
     [](QdClump* c) {
         const int v = QdAddVertexToClump(c, 0.5f, 0.5f, 1);
         int tri[3] = {1, 2, v};
         QdAddPolygonToClump(c, 3, tri);
     }},
    {"add another clump's polygons", false,
     [](QdClump* c) {
         QdClump* source = QdCreateClump(3, 1);
         QdAddVertexToClump(source, 0, 0, 0);
         QdAddVertexToClump(source, 1, 0, 0.1f);
         QdAddVertexToClump(source, 0, -1, 0.4f);
         int tri[3] = {1, 2, 3};
         QdAddPolygonToClump(source, 3, tri);
         QdAddPolygonsToClump(c, source);
         QdDestroyClump(source);
     }},
    {"move the hub", false,
     [](QdClump* c) {
         const QdVector to{0, 0, 0.5f};
         QdSetClumpVertex(c, 1, &to);
     }},
    {"give a polygon a material", false,
     [](QdClump* c) {
         QdMaterial* m = QdCreateMaterial();
         QdSetMaterialColor(m, 0.9f, 0.1f, 0.2f);
         QdSetMaterialAmbient(m, 0.7f);
         QdSetPolygonMaterial(fanTriangle(c, 2), m);
         QdDestroyMaterial(m);
     }},
    {"make it hidden-surface again", false,
     [](QdClump* c) {
         QdSetClumpHints(c, QD_HINT_EDITABLE);
         QdSetClumpHints(c, QD_HINT_HS);
     }},
    {"destroy a polygon in a visit that opens the build", true,
     [](QdClump* c) {
         fanTriangle(c, 1)->tag = 7;
         QdForAllPolygonsInClump(c, beginAndDestroy);
     }},
};

TEST_F(OpenBuild, EditsOfAFinishedClumpComeOutAsWithNoBuildOpen)
{
    for (const FanEdit& edit : kFanEdits) {
        SCOPED_TRACE(edit.name);
        FanSeen during[2], after[2];
        for (int open = 0; open < 2; ++open) {
            QdClump* c = builtFan();
            ASSERT_NE(c, nullptr);
            OtherBuild build{open == 1};
            visitBuild = &build;
            if (!edit.inVisit)
                build.begin();
            edit.apply(c);
            EXPECT_EQ(build.open, open == 1);
            during[open] = lookAtFan(c, camera);
            build.end();
            after[open] = lookAtFan(c, camera);
            EXPECT_EQ(QdDestroyClump(c), 1);
            EXPECT_EQ(QdGetError(), 0);
        }
        EXPECT_EQ(during[1].listCounts, during[0].listCounts);
        EXPECT_EQ(during[1].normals, during[0].normals);
        EXPECT_EQ(during[1].averages, during[0].averages);
        EXPECT_EQ(during[1].polygons, during[0].polygons);
        EXPECT_TRUE(during[1].chunk == during[0].chunk) << "chunk written while the build was open differs";
        EXPECT_TRUE(after[1] == after[0]) << "after the build ended";
        EXPECT_FALSE(during[0].chunk.empty());
    }
}

// A nested block's clump is handed out at its end and still links when the
// outermost block ends: edits made in between are kept, and its vertex lists
// hold exactly its polygons.
TEST_F(OpenBuild, AClumpHandedOutBeforeTheOutermostEndTakesEditsThatTheEndLinks)
{
    ASSERT_EQ(QdClumpBegin(), 1);
    ASSERT_EQ(QdClumpBegin(), 1);
    buildFanInOpenBlock();
    QdClump* inner = QdClumpEnd(nullptr);
    ASSERT_NE(inner, nullptr);
    ASSERT_EQ(QdDestroyPolygon(fanTriangle(inner, 0)), 1);
    const int v = QdAddVertexToClump(inner, 0.5f, 0.5f, 1);
    int tri[3] = {1, 2, v};
    ASSERT_NE(QdAddPolygonToClump(inner, 3, tri), nullptr);
    const QdVector to{0, 0, 0.5f};
    ASSERT_NE(QdSetClumpVertex(inner, 1, &to), nullptr);
    ASSERT_EQ(QdGetError(), 0);
    QdClump* outer = QdClumpEnd(nullptr);
    ASSERT_NE(outer, nullptr);
    ASSERT_EQ(QdGetError(), 0);
    ASSERT_EQ(inner->parent, outer);
    QdRemoveChildFromClump(inner); // the chunk writer takes a root
    ASSERT_EQ(QdGetClumpNumPolygons(inner), 4);

    // What the end derives is what a build of the edited shape derives.
    ASSERT_EQ(QdClumpBegin(), 1);
    QdVertex(to.x, to.y, to.z);
    for (const auto& p : kFanRing)
        QdVertex(p[0], p[1], p[2]);
    QdVertex(0.5f, 0.5f, 1);
    for (const std::array<int, 3>& t : {std::array{1, 3, 4}, std::array{1, 4, 5}, std::array{1, 5, 2}, std::array{1, 2, 6}})
        QdPolygon(3, t.data());
    QdClump* fan = QdClumpEnd(nullptr);
    ASSERT_NE(fan, nullptr);

    const FanSeen got = lookAtFan(inner, camera), want = lookAtFan(fan, camera);
    ASSERT_EQ(QdGetError(), 0);
    EXPECT_EQ(got.listCounts, want.listCounts);
    EXPECT_EQ(got.normals, want.normals);
    EXPECT_EQ(got.averages, want.averages);
    EXPECT_EQ(QdDestroyClump(outer), 1);
    EXPECT_EQ(QdDestroyClump(inner), 1);
    EXPECT_EQ(QdDestroyClump(fan), 1);
    EXPECT_EQ(QdGetError(), 0);
}

// Children an include brings are finished with the block that took them:
// listed on their vertices and given their normals, as the source's are.
TEST_F(OpenBuild, AnIncludedChildIsLinkedWhenTheBlockEnds)
{
    ASSERT_EQ(QdClumpBegin(), 1);
    QdVertex(0, 0, 0);
    ASSERT_EQ(QdClumpBegin(), 1);
    buildFanInOpenBlock();
    ASSERT_NE(QdClumpEnd(nullptr), nullptr);
    QdClump* source = QdClumpEnd(nullptr);
    ASSERT_NE(source, nullptr);

    ASSERT_EQ(QdClumpBegin(), 1);
    ASSERT_EQ(QdInclude(source), 1);
    QdClump* c = QdClumpEnd(nullptr);
    ASSERT_NE(c, nullptr);
    QdClump* child = QdGetFirstChildClump(c);
    ASSERT_NE(child, nullptr);
    QdRemoveChildFromClump(child);
    QdClump* sourceChild = QdGetFirstChildClump(source);
    QdRemoveChildFromClump(sourceChild);
    const FanSeen got = lookAtFan(child, camera), want = lookAtFan(sourceChild, camera);
    EXPECT_EQ(got.listCounts, (std::vector<int>{4, 2, 2, 2, 2}));
    EXPECT_EQ(got.listCounts, want.listCounts);
    EXPECT_EQ(got.normals, want.normals);
    EXPECT_TRUE(got.chunk == want.chunk);
    for (QdClump* k : {c, child, source, sourceChild})
        EXPECT_EQ(QdDestroyClump(k), 1);
    EXPECT_EQ(QdGetError(), 0);
}

// A clump read from a chunk while a block is open is the reader's, not the
// block's: it comes back finished, as with no block open.
TEST_F(OpenBuild, AClumpReadWhileABuildIsOpenComesBackFinished)
{
    QdClump* fan = builtFan();
    ASSERT_NE(fan, nullptr);
    const FanSeen want = lookAtFan(fan, camera);
    ASSERT_FALSE(want.chunk.empty());
    QdMemoryBlock block{QdMalloc(want.chunk.size()), static_cast<std::int32_t>(want.chunk.size())};
    std::memcpy(block.data, want.chunk.data(), want.chunk.size());
    QdStream* r = QdOpenStream(QD_STREAM_MEMORY, QD_STREAM_READ, &block);
    ASSERT_NE(r, nullptr);

    OtherBuild build{true};
    build.begin();
    QdClump* back = nullptr;
    ASSERT_EQ(QdFindStreamChunk(r, QD_CHUNK_CLUM), 1);
    ASSERT_EQ(QdReadStreamChunk(r, QD_CHUNK_CLUM, &back, QD_CHUNK_ALL), 1);
    QdCloseStream(r, nullptr);
    QdFree(block.data);
    ASSERT_NE(back, nullptr);
    const FanSeen during = lookAtFan(back, camera);
    build.end();
    const FanSeen after = lookAtFan(back, camera);
    EXPECT_EQ(during.listCounts, want.listCounts);
    EXPECT_EQ(during.normals, want.normals);
    EXPECT_TRUE(after == during);
    EXPECT_EQ(QdDestroyClump(back), 1);
    EXPECT_EQ(QdDestroyClump(fan), 1);
    EXPECT_EQ(QdGetError(), 0);
}

}  // namespace
