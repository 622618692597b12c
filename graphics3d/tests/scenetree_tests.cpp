// The slab tree of a scene: how clumps are separated, grouped and kept in an
// unbounded list, how moves and removals re-queue nodes, and that a tree kept
// up to date incrementally orders clumps as a full rebuild does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "geometry/clump.h"
#include "lasterror.h"
#include "base/globals.h"
#include "geometry/vertextable.h"
#include "pipeline/lighting.h"
#include "pipeline/scene.h"
#include "pipeline/scenetree.h"
#include "qddevice.h"
#include "qdlib.h"

namespace {

// How far a world box reaches along a split's normal, low and high.
struct Extent {
    float lo, hi;
};
Extent extentAlong(const QdSceneNode* split, const float (&b)[6])
{
    Extent e{0, 0};
    const float d[3] = {split->normal.x, split->normal.y, split->normal.z};
    for (int a = 0; a < 3; ++a) {
        e.lo += d[a] * (d[a] >= 0 ? b[2 * a] : b[2 * a + 1]);
        e.hi += d[a] * (d[a] >= 0 ? b[2 * a + 1] : b[2 * a]);
    }
    return e;
}

class SceneTree : public testing::Test {
protected:
    void SetUp() override
    {
        QdGetError();
        ASSERT_EQ(QdInitialize(nullptr), 1);
        scene = QdCreateScene();
        ASSERT_NE(scene, nullptr);
    }
    void TearDown() override
    {
        QdRelease();
        QdGetError();
    }
    // An axis-aligned box clump from lo to hi (one quad on its front face is
    // enough to give it polygons; the box is set exactly).
    QdClump* box(QdVector lo, QdVector hi, QdScene* into = nullptr)
    {
        QdClump* c = QdCreateClump(4, 1);
        QdAddVertexToClump(c, lo.x, lo.y, lo.z);
        QdAddVertexToClump(c, hi.x, lo.y, hi.z);
        QdAddVertexToClump(c, hi.x, hi.y, hi.z);
        QdAddVertexToClump(c, lo.x, hi.y, lo.z);
        int indices[] = {1, 2, 3, 4};
        QdAddPolygonToClump(c, 4, indices);
        QdSetClumpLocalBBox(c, &lo, &hi);
        QdAddClumpToScene(into ? into : scene, c);
        return c;
    }
    QdClump* cube(float x, float y, float z, float h = 0.5f)
    {
        return box({x - h, y - h, z - h}, {x + h, y + h, z + h});
    }
    static void move(QdClump* c, float x, float y, float z)
    {
        QdMatrix* m = QdCreateMatrix();
        QdTranslateMatrix(m, x, y, z, QD_COMBINE_REPLACE);
        QdTransformClump(c, m, QD_COMBINE_POSTCONCAT);
        QdDestroyMatrix(m);
    }
    // Leaves back to front for a viewer at `eye` (the walk of a render).
    static void backToFront(const QdSceneNode* n, const QdVector& eye, std::vector<QdClump*>& out)
    {
        if (!n)
            return;
        if (n->kind == kQdNodeLeaf) {
            out.push_back(n->clump);
        } else if (n->kind == kQdNodeArray) {
            for (int i = 0; i < n->memberCount; ++i)
                backToFront(n->members[i], eye, out);
        } else {
            const float s = n->normal.x * eye.x + n->normal.y * eye.y + n->normal.z * eye.z + (n->a + n->b) / 2;
            backToFront(s >= 0 ? n->side1 : n->side3, eye, out);
            backToFront(s >= 0 ? n->side3 : n->side1, eye, out);
        }
        backToFront(n->contents, eye, out);
    }
    // Clumps along the x axis in the order a viewer at `eye` should see them:
    // the farthest (by the low corner of the box) first.
    static std::vector<QdClump*> fartherAlongXFirst(std::vector<QdClump*> clumps, const QdVector& eye)
    {
        std::sort(clumps.begin(), clumps.end(), [&](QdClump* a, QdClump* b) {
            QdVector pa, pb, top;
            QdGetClumpBBox(a, &pa, &top);
            QdGetClumpBBox(b, &pb, &top);
            return std::fabs(pa.x - eye.x) > std::fabs(pb.x - eye.x);
        });
        return clumps;
    }
    // Every leaf lies on its side of every split above it, parents are right.
    static void checkSlabs(const QdSceneNode* n, const QdSceneNode* parent, int* leaves)
    {
        if (!n)
            return;
        ASSERT_EQ(n->parent, parent);
        ASSERT_TRUE(n->flags & kQdNodePlaced);
        if (n->kind == kQdNodeLeaf) {
            ++*leaves;
            float b[6];
            _qdNodeWorldBox(n, b);
            for (const QdSceneNode* up = n; up->parent; up = up->parent) {
                const QdSceneNode* s = up->parent;
                if (s->kind != kQdNodeSplit || s->contents == up || (n->flags & kQdNodeOverlap))
                    continue;
                const Extent e = extentAlong(s, b);
                if (s->side3 == up)
                    EXPECT_GE(e.lo, -s->a - 0.02f);
                else
                    EXPECT_LE(e.hi, -s->b + 0.02f);
            }
        } else if (n->kind == kQdNodeArray) {
            for (int i = 0; i < n->memberCount; ++i)
                checkSlabs(n->members[i], n, leaves);
        } else {
            checkSlabs(n->side3, n, leaves);
            checkSlabs(n->side1, n, leaves);
        }
        checkSlabs(n->contents, n, leaves);
    }
    QdScene* scene = nullptr;
};

TEST_F(SceneTree, TwoClumpsApartOnXAreSplitByTheGapBetweenThem)
{
    QdClump* left = box({-3, -1, -1}, {-1, 1, 1});
    QdClump* right = box({2, -1, -1}, {4, 1, 1});
    ASSERT_TRUE(_qdRebuildSceneTree(scene));
    const QdSceneNode* root = scene->root;
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->kind, kQdNodeSplit);
    EXPECT_FLOAT_EQ(root->normal.x, 1.0f);
    EXPECT_FLOAT_EQ(root->normal.y, 0.0f);
    EXPECT_FLOAT_EQ(root->normal.z, 0.0f);
    // The slab runs from -b to -a: from the left box's face to the right's.
    EXPECT_FLOAT_EQ(-root->b, -1.0f);
    EXPECT_FLOAT_EQ(-root->a, 2.0f);
    EXPECT_EQ(root->side3->clump, right);
    EXPECT_EQ(root->side1->clump, left);
    EXPECT_EQ(scene->nodes.count, 0);
}

TEST_F(SceneTree, CoincidentCubesShareAnArrayAndCoincidentFlatClumpsAreSplit)
{
    QdClump* a = cube(0, 0, 0);
    QdClump* b = cube(0, 0, 0);
    ASSERT_TRUE(_qdRebuildSceneTree(scene));
    ASSERT_EQ(scene->root->kind, kQdNodeArray);
    EXPECT_EQ(scene->root->memberCount, 2);
    for (QdClump* c : {a, b})
        EXPECT_TRUE(_qdClumpNode(c)->flags & kQdNodeOverlap);

    QdScene* flat = QdCreateScene();
    box({0, 0, 0}, {1, 1, 0}, flat);
    box({0, 0, 0}, {1, 1, 0}, flat);
    ASSERT_TRUE(_qdRebuildSceneTree(flat));
    ASSERT_EQ(flat->root->kind, kQdNodeSplit);
    EXPECT_FLOAT_EQ(std::fabs(flat->root->normal.z), 1.0f);
}

TEST_F(SceneTree, AClumpWithoutVerticesIsUnboundedAndStillCounted)
{
    cube(0, 0, 0);
    QdClump* empty = QdCreateClump(0, 0);
    QdAddClumpToScene(scene, empty);
    EXPECT_EQ(QdGetSceneNumClumps(scene), 2);
    ASSERT_TRUE(_qdRebuildSceneTree(scene));
    EXPECT_EQ(scene->unbounded, _qdClumpNode(empty));
    EXPECT_EQ(QdGetSceneNumClumps(scene), 2);
    EXPECT_EQ(QdGetClumpOwner(empty), scene);
}

TEST_F(SceneTree, AMoveRequeuesOnlyItsNodeAndAStraddlerForcesAFullRebuild)
{
    QdClump* c[3] = {cube(-10, 0, 0), cube(0, 0, 0), cube(10, 0, 0)};
    ASSERT_TRUE(_qdRebuildSceneTree(scene));

    move(c[2], 0, 5, 0);
    _qdUpdateSceneLTMs(scene);
    ASSERT_EQ(scene->nodes.count, 1);
    EXPECT_EQ(scene->nodes.items[0], _qdClumpNode(c[2]));
    int leaves = 0;
    checkSlabs(scene->root, nullptr, &leaves);
    EXPECT_EQ(leaves, 2) << "the others stay placed";
    EXPECT_EQ(scene->flags & kQdSceneRebuild, 0u);
    ASSERT_TRUE(_qdRebuildSceneTree(scene));
    leaves = 0;
    checkSlabs(scene->root, nullptr, &leaves);
    EXPECT_EQ(leaves, 3);

    // Across the root's slab: no side takes it, the tree is built afresh.
    move(c[0], 10, 0, 0);
    ASSERT_TRUE(_qdRebuildSceneTree(scene));
    leaves = 0;
    checkSlabs(scene->root, nullptr, &leaves);
    EXPECT_EQ(leaves, 3);
    EXPECT_EQ(scene->flags & (kQdSceneRebuild | kQdSceneRebuilding), 0u);
}

// A move sends the clump's node back to pending from wherever the scene held
// it (placed in the tree, on the unbounded list) and leaves a pending node
// as it was; the clump moved itself or under its moved parent.
TEST_F(SceneTree, AMovedClumpsNodeLeavesWhateverPlaceItHeldForThePendingList)
{
    enum class Held { tree, unbounded, pending };
    const struct {
        const char* name;
        Held held;
        bool byParent;
    } cases[] = {
        {"placed in the tree", Held::tree, false},
        {"placed in the tree, its parent moved", Held::tree, true},
        {"on the unbounded list", Held::unbounded, false},
        {"on the unbounded list, its parent moved", Held::unbounded, true},
        {"pending", Held::pending, false},
        {"pending, its parent moved", Held::pending, true},
    };
    auto listed = [](const QdScene* s, const QdSceneNode* n) -> bool {
        return n->listIndex >= 0 && n->listIndex < s->nodes.count && s->nodes.items[n->listIndex] == n;
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        scene = QdCreateScene();
        ASSERT_NE(scene, nullptr);
        QdClump* still = cube(-10, 0, 0);
        QdClump* parent = k.byParent ? cube(20, 0, 0) : nullptr;
        QdClump* c = k.held == Held::unbounded ? QdCreateClump(0, 0) : cube(10, 0, 0);
        if (k.held == Held::unbounded)
            QdAddClumpToScene(scene, c);
        if (parent) {
            ASSERT_EQ(QdAddChildToClump(parent, c), parent);
        }
        if (k.held != Held::pending) {
            ASSERT_TRUE(_qdRebuildSceneTree(scene));
        }
        const QdSceneNode* n = _qdClumpNode(c);
        ASSERT_NE(n, nullptr);
        ASSERT_EQ(n->scene, scene);
        ASSERT_EQ((n->flags & kQdNodePlaced) != 0, k.held == Held::tree);
        ASSERT_EQ(n->unboundedLink != nullptr, k.held == Held::unbounded);
        ASSERT_EQ(listed(scene, n), k.held == Held::pending);

        move(parent ? parent : c, 0, 5, 0);
        _qdUpdateSceneLTMs(scene);
        EXPECT_EQ(n->flags & kQdNodePlaced, 0u);
        EXPECT_EQ(n->unboundedLink, nullptr);
        EXPECT_EQ(scene->unbounded, nullptr);
        EXPECT_TRUE(listed(scene, n));
        if (k.held != Held::pending) {
            EXPECT_TRUE(_qdClumpNode(still)->flags & kQdNodePlaced) << "a clump that did not move stays placed";
            EXPECT_FALSE(listed(scene, _qdClumpNode(still)));
        }
        EXPECT_EQ(scene->nodes.count, k.held == Held::pending ? 2 + k.byParent : 1 + k.byParent);
        QdMatrix ltm;
        QdGetClumpLTM(c, &ltm);
        EXPECT_EQ(ltm.m[3][1], 5.0f);

        ASSERT_TRUE(_qdRebuildSceneTree(scene));
        EXPECT_EQ(QdGetSceneNumClumps(scene), 2 + k.byParent);
        EXPECT_EQ(scene->nodes.count, 0);
        EXPECT_TRUE((n->flags & kQdNodePlaced) || n->unboundedLink) << "placed again";
        ASSERT_EQ(QdDestroyScene(scene), 1);
    }
    scene = QdCreateScene(); // for TearDown's own checks
}

TEST_F(SceneTree, RemovingAClumpAsksForAFullRebuild)
{
    cube(-5, 0, 0);
    QdClump* gone = cube(5, 0, 0);
    ASSERT_TRUE(_qdRebuildSceneTree(scene));
    ASSERT_EQ(QdRemoveClumpFromScene(gone), gone);
    EXPECT_TRUE(scene->flags & kQdSceneRebuild);
    EXPECT_EQ(QdGetClumpOwner(gone), QdDefaultScene());
    EXPECT_EQ(QdGetSceneNumClumps(scene), 1);
    ASSERT_TRUE(_qdRebuildSceneTree(scene));
    ASSERT_NE(scene->root, nullptr);
    EXPECT_EQ(scene->root->kind, kQdNodeLeaf);
    EXPECT_EQ(QdRemoveClumpFromScene(gone), nullptr);
    EXPECT_EQ(QdGetError(), 26);
}

// Clumps on a line along x, far enough apart that only one order is right
// for a viewer on the axis; moved one at a time, the tree kept up to date
// must give the order a full rebuild gives.
TEST_F(SceneTree, IncrementalUpkeepOrdersClumpsAsAFullRebuildDoes)
{
    std::vector<QdClump*> clumps;
    for (int i = 0; i < 12; ++i)
        clumps.push_back(cube(static_cast<float>(i) * 4.0f, static_cast<float>(i % 3), 0));
    ASSERT_TRUE(_qdRebuildSceneTree(scene));
    const QdVector eyes[] = {{-100, 0, 0}, {100, 1, 0}};
    std::srand(7);
    for (int step = 0; step < 30; ++step) {
        QdClump* c = clumps[static_cast<size_t>(std::rand()) % clumps.size()];
        move(c, 0, static_cast<float>(std::rand() % 5) - 2.0f, static_cast<float>(std::rand() % 5) - 2.0f);
        ASSERT_TRUE(_qdRebuildSceneTree(scene));
        int leaves = 0;
        checkSlabs(scene->root, nullptr, &leaves);
        ASSERT_EQ(leaves, 12) << "step " << step;
        for (const QdVector& eye : eyes) {
            std::vector<QdClump*> incremental;
            backToFront(scene->root, eye, incremental);
            EXPECT_EQ(incremental, fartherAlongXFirst(clumps, eye)) << "step " << step;
        }
    }
    scene->flags |= kQdSceneRebuild;
    ASSERT_TRUE(_qdRebuildSceneTree(scene));
    int leaves = 0;
    checkSlabs(scene->root, nullptr, &leaves);
    EXPECT_EQ(leaves, 12);
}

TEST_F(SceneTree, ArgumentsParentsAndTheDefaultSceneAreChecked)
{
    QdClump* parent = cube(0, 0, 0);
    QdClump* child = QdCreateClump(0, 0);
    ASSERT_EQ(QdAddChildToClump(parent, child), parent);
    EXPECT_EQ(QdGetClumpOwner(child), scene) << "a child joins its parent's scene";
    EXPECT_EQ(QdAddClumpToScene(QdDefaultScene(), child), nullptr);
    EXPECT_EQ(QdGetError(), 15);
    EXPECT_EQ(QdDestroyScene(QdDefaultScene()), 0);
    EXPECT_EQ(QdGetError(), 26);
    EXPECT_EQ(QdGetSceneNumClumps(nullptr), -1);
    EXPECT_EQ(QdGetError(), 1);
    EXPECT_EQ(QdAddClumpToScene(QdDefaultScene(), parent), QdDefaultScene());
    EXPECT_EQ(QdGetClumpOwner(child), QdDefaultScene()) << "the hierarchy moves together";
    EXPECT_EQ(QdGetSceneNumClumps(scene), 0);
}

QdClump* QDAPI countAndStopAtThird(QdClump*, void* counter)
{
    if (++*static_cast<int*>(counter) == 3)
        QdSetUserError();
    return nullptr;
}

QdClump* QDAPI record(QdClump* c, void* seen)
{
    static_cast<std::vector<QdClump*>*>(seen)->push_back(c);
    return c;
}

TEST_F(SceneTree, TheClumpWalkVisitsChildrenBeforeParentsAndStopsOnAnError)
{
    QdClump* parent = cube(0, 0, 0);
    QdClump* child = QdCreateClump(0, 0);
    QdAddChildToClump(parent, child);
    QdClump* other = cube(9, 0, 0);
    std::vector<QdClump*> seen;
    EXPECT_EQ(QdForAllClumpsInScenePointer(scene, record, &seen), scene);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_LT(std::find(seen.begin(), seen.end(), child), std::find(seen.begin(), seen.end(), parent));
    EXPECT_NE(std::find(seen.begin(), seen.end(), other), seen.end());

    cube(20, 0, 0);
    int counter = 0;
    EXPECT_EQ(QdForAllClumpsInScenePointer(scene, countAndStopAtThird, &counter), nullptr);
    EXPECT_EQ(counter, 3);
    EXPECT_EQ(QdGetError(), 49) << "the callback's error is left pending";
}

TEST_F(SceneTree, DestroyingASceneDestroysItsClumpsAndLights)
{
    QdScene* other = QdCreateScene();
    QdClump* c = box({0, 0, 0}, {1, 1, 1}, other);
    QdLight* l = QdCreateLight(QD_LIGHT_POINT, 0, 0, 0, 1);
    QdAddLightToScene(other, l);
    ASSERT_TRUE(_qdRebuildSceneTree(other));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(QdGetSceneNumLights(other), 1);
    EXPECT_EQ(QdDestroyScene(other), 1);
    EXPECT_EQ(QdGetSceneNumLights(QdDefaultScene()), 0);
}

}  // namespace

namespace {

TEST_F(SceneTree, TheLightStampMovesOnlyWithChangesThatCanAlterLighting)
{
    QdLight* l = QdCreateLight(QD_LIGHT_POINT, 0, 0, 0, 1);
    const int fresh = scene->lightStamp;
    EXPECT_EQ(fresh, 999999);
    QdSetLightState(l, QD_LIGHT_OFF);
    QdAddLightToScene(scene, l);
    EXPECT_EQ(scene->lightStamp, fresh) << "an off light joined";
    QdSetLightColor(l, 1, 0, 0);
    EXPECT_EQ(scene->lightStamp, fresh) << "colour of an off light";
    QdSetLightState(l, QD_LIGHT_OFF);
    EXPECT_EQ(scene->lightStamp, fresh) << "the state it had";
    QdSetLightPosition(l, 1, 1, 1);
    EXPECT_EQ(scene->lightStamp, fresh + 1) << "any light's position";
    QdSetLightState(l, QD_LIGHT_ON);
    EXPECT_EQ(scene->lightStamp, fresh + 2);
    QdRemoveLightFromScene(l);
    EXPECT_EQ(scene->lightStamp, fresh + 3) << "an on light left";
}

}  // namespace

#include "smallstack.h"

namespace {

// A row of clumps each a little larger than the one before: inserted largest
// first, each new one lands beside the last and the tree could become a
// chain as long as the row. Building, counting, drawing, flattening and
// destroying it keep to a thread's stack.
TEST_F(SceneTree, ARowOfGrowingClumpsKeepsToAThreadsStack)
{
    constexpr int kClumps = 8000;
    float x = 0, previous = 0;
    for (int i = 0; i < kClumps; ++i) {
        const float h = 0.5f + 1e-4f * static_cast<float>(i);
        x += previous + h + 0.5f;
        previous = h;
        box({x - h, -h, -10 - h}, {x + h, h, -10 + h});
    }
    ASSERT_NE(QdOpenDisplayDevice("NullDevice", nullptr), nullptr);
    QdCamera* camera = QdCreateCamera(16, 16, nullptr);
    ASSERT_NE(camera, nullptr);
    QdSetCameraViewport(camera, 0, 0, 16, 16);
    bool built = false, rendered = false;
    int counted = 0, leaves = 0;
    onSmallStack([&] {
        built = _qdRebuildSceneTree(scene);
        counted = QdGetSceneNumClumps(scene);
        QdBeginCameraUpdate(camera, nullptr);
        rendered = QdRenderScene(scene) == scene;
        QdEndCameraUpdate(camera);
        _qdFlattenSceneTree(scene);
        leaves = scene->nodes.count;
        built = built && _qdRebuildSceneTree(scene);
        QdDestroyScene(scene);
    });
    scene = nullptr;
    EXPECT_TRUE(built);
    EXPECT_TRUE(rendered);
    EXPECT_EQ(counted, kClumps);
    EXPECT_EQ(leaves, kClumps);
}

// Sort keys of NaN (a matrix holding NaN) are ordered too: the order is a
// strict weak one, NaN before every number.
TEST_F(SceneTree, NaNSortKeysHaveAPlaceInTheOrder)
{
    QdSceneNode nodes[4]{};
    const float keys[4] = {1.0f, std::nanf(""), 2.0f, -1.0f};
    for (int i = 0; i < 4; ++i)
        nodes[i].sortKey = keys[i];
    auto before = [&](int p, int q) { return _qdSceneNodeSmaller(&nodes[p], &nodes[q]); };
    for (int p = 0; p < 4; ++p) {
        EXPECT_FALSE(before(p, p));
        for (int q = 0; q < 4; ++q) {
            EXPECT_FALSE(before(p, q) && before(q, p));
            for (int r = 0; r < 4; ++r) {
                const bool pq = !before(p, q) && !before(q, p), qr = !before(q, r) && !before(r, q);
                if (pq && qr) {
                    EXPECT_TRUE(!before(p, r) && !before(r, p)) << p << q << r;
                }
            }
        }
    }
    EXPECT_TRUE(before(1, 3)) << "NaN first";
    // Many clumps, a few of them with NaN in their matrix, still all placed.
    std::vector<QdClump*> clumps;
    for (int i = 0; i < 200; ++i)
        clumps.push_back(cube(3.0f * static_cast<float>(i), 0, -10, 0.5f + 0.01f * static_cast<float>(i % 7)));
    for (int i = 0; i < 200; i += 9) {
        QdMatrix* m = QdCreateMatrix();
        QdScaleMatrix(m, std::nanf(""), 1, 1, QD_COMBINE_REPLACE);
        QdTransformClump(clumps[static_cast<std::size_t>(i)], m, QD_COMBINE_POSTCONCAT);
        QdDestroyMatrix(m);
    }
    EXPECT_TRUE(_qdRebuildSceneTree(scene));
    EXPECT_EQ(QdGetSceneNumClumps(scene), 200);
}

}  // namespace

namespace {

// A node of no known kind met by the render walk fails the render with 101.
TEST_F(SceneTree, ANodeOfNoKnownKindFailsTheRenderWithAnInternalError)
{
    cube(-3, 0, -10);
    cube(3, 0, -10);
    ASSERT_NE(QdOpenDisplayDevice("NullDevice", nullptr), nullptr);
    QdCamera* camera = QdCreateCamera(16, 16, nullptr);
    QdSetCameraViewport(camera, 0, 0, 16, 16);
    QdBeginCameraUpdate(camera, nullptr);
    ASSERT_EQ(QdRenderScene(scene), scene);
    ASSERT_EQ(scene->root->kind, kQdNodeSplit);
    scene->root->kind = 7;
    EXPECT_EQ(QdRenderScene(scene), nullptr);
    EXPECT_EQ(lastError(), QD_ERR_INTERNAL);
    EXPECT_EQ(scene->nodes.count, 0) << "the draw list is left empty";
    scene->root->kind = kQdNodeSplit;
    EXPECT_EQ(QdRenderScene(scene), scene);
    // So does a pending node that is no leaf, for the tree build.
    QdClump* third = cube(0, 5, -10);
    QdSceneNode* pending = scene->nodes.items[scene->nodes.count - 1];
    ASSERT_EQ(pending->clump, third);
    pending->kind = kQdNodeArray;
    EXPECT_EQ(QdRenderScene(scene), nullptr);
    EXPECT_EQ(lastError(), QD_ERR_INTERNAL);
    pending->kind = kQdNodeLeaf;
    EXPECT_EQ(QdRenderScene(scene), scene);
    QdEndCameraUpdate(camera);
}

}  // namespace

namespace {

// An unrotated cube and one turned 45 degrees about z whose world boxes
// overlap: no world axis parts them, the turned one's face normal does.
TEST_F(SceneTree, ClumpsSeparableOnlyAlongTheTurnedOnesFaceNormalAreSplit)
{
    QdClump* plain = cube(0, 0, 0, 1.2f); // the larger: placed first
    QdClump* turned = cube(0, 0, 0, 1.0f);
    QdMatrix* m = QdCreateMatrix();
    QdRotateMatrix(m, 0, 0, 1, 45, QD_COMBINE_REPLACE);
    QdTranslateMatrix(m, 2.2f, 2.2f, 0, QD_COMBINE_POSTCONCAT);
    QdTransformClump(turned, m, QD_COMBINE_REPLACE);
    QdDestroyMatrix(m);
    ASSERT_TRUE(_qdRebuildSceneTree(scene));
    const QdSceneNode* root = scene->root;
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->kind, kQdNodeSplit) << "not an array";
    EXPECT_NEAR(std::fabs(root->normal.x), std::sqrt(0.5f), 1e-4f);
    EXPECT_NEAR(std::fabs(root->normal.y), std::sqrt(0.5f), 1e-4f);
    EXPECT_NEAR(root->normal.z, 0.0f, 1e-4f);
    EXPECT_EQ(root->side3->clump, root->normal.x > 0 ? turned : plain);
    EXPECT_EQ(root->side1->clump, root->normal.x > 0 ? plain : turned);
    EXPECT_EQ(root->flags & kQdNodeOverlap, 0u);
}

// A clump lit in one scene and moved into another whose light stamp happens
// to be the same number is lit again, by the new scene's lights.
TEST_F(SceneTree, AClumpMovedIntoASceneOfTheSameLightStampIsRelitThere)
{
    QdScene* other = QdCreateScene();
    QdAddLightToScene(scene, QdCreateLight(QD_LIGHT_DIRECTIONAL, 0, 0, -1, 1.0f));
    QdAddLightToScene(other, QdCreateLight(QD_LIGHT_DIRECTIONAL, 0, 0, -1, 0.25f));
    ASSERT_EQ(scene->lightStamp, other->lightStamp);
    QdClump* c = QdCreateClump(1, 0);
    QdAddVertexToClump(c, 0, 0, 0);
    QdVertexRecord* v = &c->vertexTable->records[kQdBoxCorners];
    v->normal = {0, 0, 1};
    for (int k = 0; k < 3; ++k)
        v->averageDiffuse[k] = 0.5f;
    c->lightSampling = 2; // per vertex
    _qdGlobals.device.depth = 32;
    QdAddClumpToScene(scene, c);
    _qdLightClump(c);
    const std::int32_t bright = v->litColour[0];
    EXPECT_GT(bright, 0);
    EXPECT_EQ(c->lightStamp, scene->lightStamp);
    ASSERT_EQ(QdAddClumpToScene(other, c), other);
    _qdLightClump(c);
    EXPECT_LT(v->litColour[0], bright) << "lit by the dimmer light";
    EXPECT_GT(v->litColour[0], 0);
}

}  // namespace

namespace {

// Every node of the tree once, in no particular order, on a stack of the
// test's own (a tree may be as deep as it has clumps).
template <typename Visit>
void forEachNode(const QdSceneNode* root, Visit&& visit)
{
    std::vector<const QdSceneNode*> todo{root};
    while (!todo.empty()) {
        const QdSceneNode* n = todo.back();
        todo.pop_back();
        if (!n)
            continue;
        visit(n);
        for (int i = 0; n->kind == kQdNodeArray && i < n->memberCount; ++i)
            todo.push_back(n->members[i]);
        if (n->kind == kQdNodeSplit)
            todo.insert(todo.end(), {n->side3, n->side1});
        todo.push_back(n->contents);
    }
}

// The depth of the deepest leaf, through the parent links.
int treeDepth(const QdSceneNode* root)
{
    int deepest = 0;
    forEachNode(root, [&](const QdSceneNode* n) {
        if (n->kind != kQdNodeLeaf)
            return;
        int depth = 0;
        for (const QdSceneNode* up = n; up->parent; up = up->parent)
            ++depth;
        deepest = std::max(deepest, depth);
    });
    return deepest;
}

// Enough clumps on a line along x for a full rebuild to cut them by gaps:
// the tree is shallow, every leaf on its side of every split, and viewers on
// the axis see them in distance order, also after moves re-queue some.
TEST_F(SceneTree, AFullRebuildOfManyClumpsCutsThemByGapsAndKeepsTheirOrder)
{
    constexpr int kClumps = 300;
    std::vector<QdClump*> clumps;
    for (int i = 0; i < kClumps; ++i)
        clumps.push_back(cube(static_cast<float>(i) * 4.0f, static_cast<float>(i % 3), static_cast<float>(i % 5) - 2,
                              0.5f + 0.003f * static_cast<float>(i)));
    const QdVector eyes[] = {{-100, 0, 0}, {2000, 1, 0}};
    std::srand(3);
    for (int step = 0; step < 10; ++step) {
        ASSERT_TRUE(_qdRebuildSceneTree(scene));
        int leaves = 0;
        checkSlabs(scene->root, nullptr, &leaves);
        ASSERT_EQ(leaves, kClumps) << "step " << step;
        EXPECT_LE(treeDepth(scene->root), 40) << "step " << step;
        for (const QdVector& eye : eyes) {
            std::vector<QdClump*> order;
            backToFront(scene->root, eye, order);
            EXPECT_EQ(order, fartherAlongXFirst(clumps, eye)) << "step " << step;
        }
        for (int k = 0; k < 5; ++k)
            move(clumps[static_cast<size_t>(std::rand()) % clumps.size()], 0, static_cast<float>(std::rand() % 5) - 2.0f,
                 0);
    }
}

// The same row builds a shallow tree, not a chain.
TEST_F(SceneTree, ARowOfGrowingClumpsBuildsAShallowTree)
{
    float x = 0, previous = 0;
    for (int i = 0; i < 2000; ++i) {
        const float h = 0.5f + 1e-4f * static_cast<float>(i);
        x += previous + h + 0.5f;
        previous = h;
        box({x - h, -h, -10 - h}, {x + h, h, -10 + h});
    }
    ASSERT_TRUE(_qdRebuildSceneTree(scene));
    EXPECT_LE(treeDepth(scene->root), 40);
}

// Every leaf that reaches across a slab above it is an overlap, and so is
// that split: the render draws them in one z-group. Every array's box is the
// hull of its members' boxes. Returns the leaves found.
int checkCrossings(const QdSceneNode* root)
{
    int leaves = 0;
    forEachNode(root, [&](const QdSceneNode* n) {
        if (n->kind == kQdNodeSplit)
            return;
        if (n->kind == kQdNodeArray) {
            float hull[6] = {FLT_MAX, -FLT_MAX, FLT_MAX, -FLT_MAX, FLT_MAX, -FLT_MAX};
            for (int i = 0; i < n->memberCount; ++i) {
                float b[6];
                _qdNodeWorldBox(n->members[i], b);
                for (int a = 0; a < 3; ++a) {
                    hull[2 * a] = std::min(hull[2 * a], b[2 * a]);
                    hull[2 * a + 1] = std::max(hull[2 * a + 1], b[2 * a + 1]);
                }
            }
            for (int i = 0; i < 6; ++i)
                EXPECT_EQ(n->box[i], hull[i]) << "array box, bound " << i;
            return;
        }
        ++leaves;
        float b[6];
        _qdNodeWorldBox(n, b);
        for (const QdSceneNode* up = n; up->parent; up = up->parent) {
            const QdSceneNode* s = up->parent;
            if (s->kind != kQdNodeSplit || s->contents == up)
                continue;
            const Extent e = extentAlong(s, b);
            const bool across = s->side3 == up ? e.lo < -s->a - 0.02f : e.hi > -s->b + 0.02f;
            if (across) {
                EXPECT_TRUE(n->flags & kQdNodeOverlap) << "a leaf across a slab";
                EXPECT_TRUE(s->flags & kQdNodeOverlap) << "the split it crosses";
            }
        }
    });
    return leaves;
}

// Clumps placed at random, some touching, leave no gap through the middle
// of any large group: a full rebuild cuts them through the middle, and those
// the cut crosses are inserted as any other, overlaps with the split they
// cross. Nothing is lost, the tree stays shallow, also after moves.
TEST_F(SceneTree, ClumpsNoGapDividesAreCutThroughTheMiddleAndNoneIsLost)
{
    constexpr int kClumps = 3000;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float side = 3.0f * std::cbrt(static_cast<float>(kClumps));
    std::vector<QdClump*> clumps;
    for (int i = 0; i < kClumps; ++i)
        clumps.push_back(cube(side * unit(random), side * unit(random), -10 - side * unit(random), 0.5f + unit(random)));
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(_qdRebuildSceneTree(scene));
        EXPECT_EQ(checkCrossings(scene->root), kClumps);
        EXPECT_LE(treeDepth(scene->root), 40);
        std::vector<QdClump*> seen;
        EXPECT_EQ(QdForAllClumpsInScenePointer(scene, record, &seen), scene);
        EXPECT_EQ(std::set<QdClump*>(seen.begin(), seen.end()), std::set<QdClump*>(clumps.begin(), clumps.end()));
        EXPECT_EQ(seen.size(), clumps.size());
        for (int k = 0; k < 50; ++k)
            move(clumps[random() % clumps.size()], unit(random) * 4 - 2, unit(random) * 4 - 2, 0);
    }
}

// Clumps at one place, none separable from another, share one array, in
// the order they were placed: the array's box is the members' hull.
TEST_F(SceneTree, AHeapOfInseparableClumpsIsOneArray)
{
    constexpr int kClumps = 500;
    std::vector<QdClump*> clumps;
    for (int i = 0; i < kClumps; ++i)
        clumps.push_back(cube(static_cast<float>(i) / kClumps, 0.001f * static_cast<float>(i % 7), -10, 1.0f));
    ASSERT_TRUE(_qdRebuildSceneTree(scene));
    ASSERT_NE(scene->root, nullptr);
    ASSERT_EQ(scene->root->kind, kQdNodeArray);
    ASSERT_EQ(scene->root->memberCount, kClumps);
    EXPECT_EQ(checkCrossings(scene->root), kClumps);
    std::vector<QdClump*> seen;
    EXPECT_EQ(QdForAllClumpsInScenePointer(scene, record, &seen), scene);
    ASSERT_EQ(seen.size(), static_cast<size_t>(kClumps));
    for (int i = 0; i < kClumps; ++i)
        EXPECT_EQ(seen[static_cast<size_t>(i)], scene->root->members[i]->clump) << i;
}

// Clumps leaving a scene whose pending list is long, in every order, take
// their own node and only theirs: before a build, after one (from the tree
// and from the unbounded list), and after everything went back to pending.
TEST_F(SceneTree, ClumpsLeavingALongPendingListTakeOnlyTheirOwnNodes)
{
    constexpr int kClumps = 200;
    std::vector<QdClump*> clumps;
    for (int i = 0; i < kClumps; ++i) {
        if (i % 4 == 3) { // without a box: the unbounded list once built
            clumps.push_back(QdCreateClump(0, 0));
            QdAddClumpToScene(scene, clumps.back());
        } else {
            clumps.push_back(cube(3.0f * static_cast<float>(i), 0, -10));
        }
    }
    std::set<QdClump*> left(clumps.begin(), clumps.end());
    std::mt19937 random(9);
    auto leave = [&](QdClump* c) {
        ASSERT_EQ(QdRemoveClumpFromScene(c), c);
        left.erase(c);
        std::vector<QdClump*> seen;
        EXPECT_EQ(QdForAllClumpsInScenePointer(scene, record, &seen), scene);
        EXPECT_EQ(std::set<QdClump*>(seen.begin(), seen.end()), left);
        EXPECT_EQ(seen.size(), left.size());
    };
    for (int i = 0; i < 40; ++i) // oldest first, then at random
        leave(clumps[static_cast<size_t>(i)]);
    for (int i = 0; i < 40; ++i)
        leave(*std::next(left.begin(), static_cast<long>(random() % left.size())));
    ASSERT_TRUE(_qdRebuildSceneTree(scene));
    for (int i = 0; i < 20; ++i)
        leave(*std::next(left.begin(), static_cast<long>(random() % left.size())));
    _qdFlattenSceneTree(scene);
    for (int i = 0; i < 40; ++i)
        leave(*std::next(left.begin(), static_cast<long>(random() % left.size())));
    ASSERT_TRUE(_qdRebuildSceneTree(scene));
    EXPECT_EQ(QdGetSceneNumClumps(scene), static_cast<int>(left.size()));
}

}  // namespace

namespace {

// Each node in the pending list knows its place there, so that it leaves
// without a search; any other node's place names no entry holding it.
void expectExactListPlaces(QdScene* scene, const std::vector<QdClump*>& clumps)
{
    const QdNodeList& list = scene->nodes;
    for (int i = 0; i < list.count; ++i)
        EXPECT_EQ(list.items[i]->listIndex, i) << "entry " << i;
    for (QdClump* c : clumps) {
        const QdSceneNode* n = _qdClumpNode(c);
        if (!n || n->scene != scene)
            continue;
        const bool listed = std::find(list.items, list.items + list.count, n) != list.items + list.count;
        if (!listed) {
            EXPECT_EQ(n->listIndex, -1) << "a node out of the pending list";
        }
    }
}

// Pending lists sorted, compacted, emptied into the tree and the unbounded
// list, flattened back and left by clumps: every node's place stays exact.
TEST_F(SceneTree, EveryNodeKnowsItsPlaceInThePendingListOrThatItHasNone)
{
    std::vector<QdClump*> clumps;
    for (int i = 0; i < 120; ++i) {
        if (i % 5 == 4) {
            clumps.push_back(QdCreateClump(0, 0));
            QdAddClumpToScene(scene, clumps.back());
        } else {
            clumps.push_back(cube(3.0f * static_cast<float>(i % 40), 3.0f * static_cast<float>(i / 40), -10,
                                  0.5f + 0.01f * static_cast<float>(i)));
        }
    }
    expectExactListPlaces(scene, clumps);
    ASSERT_TRUE(_qdRebuildSceneTree(scene));
    expectExactListPlaces(scene, clumps);
    _qdFlattenSceneTree(scene);
    expectExactListPlaces(scene, clumps);
    ASSERT_TRUE(_qdRebuildSceneTree(scene));
    move(clumps[7], 1.5f, 0, 0); // a straddler: a full rebuild
    move(clumps[8], 0, 0.2f, 0);
    expectExactListPlaces(scene, clumps);
    ASSERT_TRUE(_qdRebuildSceneTree(scene));
    expectExactListPlaces(scene, clumps);
    _qdFlattenSceneTree(scene);
    for (int i = 0; i < 120; i += 7) {
        ASSERT_EQ(QdRemoveClumpFromScene(clumps[static_cast<size_t>(i)]), clumps[static_cast<size_t>(i)]);
        expectExactListPlaces(scene, clumps);
    }
}

}  // namespace

namespace {

// What a render of the tree would show: the clumps each container holds in
// its contents, the clumps drawn with the z-buffer (overlaps), whether the
// scene holds overlaps at all, and the back-to-front order from some eyes.
struct TreeShape {
    std::map<QdClump*, std::set<QdClump*>> contents;
    std::set<QdClump*> overlaps;
    bool sceneOverlaps = false;
    std::vector<std::vector<QdClump*>> orders;
};

class FirstBuildContainers : public SceneTree {
protected:
    QdClump* room(QdVector lo, QdVector hi)
    {
        QdClump* c = box(lo, hi);
        QdSetClumpHints(c, QD_HINT_CONTAINER);
        return c;
    }
    // A container holding a k x k grid of unit cubes in the plane z = zc.
    QdClump* roomOfCubes(float x, float y, float zc, int k)
    {
        const float half = 1.5f * static_cast<float>(k) + 1.0f;
        QdClump* r = room({x - half, y - half, zc - 3}, {x + half, y + half, zc + 3});
        for (int i = 0; i < k * k; ++i)
            cube(x - half + 2.5f + 3.0f * static_cast<float>(i % k), y - half + 2.5f + 3.0f * static_cast<float>(i / k),
                 zc);
        return r;
    }
    TreeShape shapeAfterABuild(int groupByInsertion, const std::vector<QdVector>& eyes)
    {
        _qdSceneGroupByInsertion = groupByInsertion;
        scene->flags |= kQdSceneRebuild;
        const bool built = _qdRebuildSceneTree(scene);
        _qdSceneGroupByInsertion = 16;
        EXPECT_TRUE(built);
        TreeShape shape;
        shape.sceneOverlaps = scene->flags & kQdSceneOverlaps;
        forEachNode(scene->root, [&](const QdSceneNode* n) {
            if (n->kind != kQdNodeLeaf)
                return;
            if (n->flags & kQdNodeOverlap)
                shape.overlaps.insert(n->clump);
            if (n->flags & kQdNodeContainer) {
                std::set<QdClump*>& held = shape.contents[n->clump];
                forEachNode(n->contents, [&](const QdSceneNode* m) {
                    if (m->kind == kQdNodeLeaf)
                        held.insert(m->clump);
                });
            }
        });
        for (const QdVector& eye : eyes) {
            shape.orders.emplace_back();
            backToFront(scene->root, eye, shape.orders.back());
        }
        return shape;
    }
    // The first build (cuts for groups of more than 16) against insertion
    // alone: the same contents, the same z use, every clump drawn once,
    // each container before what it holds; orders the same where `exact`.
    void expectTheShapeOfInsertion(const std::vector<QdVector>& eyes, bool exact)
    {
        const TreeShape insertion = shapeAfterABuild(1 << 30, eyes);
        const TreeShape cut = shapeAfterABuild(16, eyes);
        EXPECT_EQ(cut.sceneOverlaps, insertion.sceneOverlaps);
        EXPECT_EQ(cut.overlaps, insertion.overlaps) << cut.overlaps.size() << " drawn with z against "
                                                    << insertion.overlaps.size();
        EXPECT_EQ(cut.contents, insertion.contents);
        for (size_t e = 0; e < eyes.size(); ++e) {
            const std::vector<QdClump*>& order = cut.orders[e];
            EXPECT_EQ(std::set<QdClump*>(order.begin(), order.end()).size(), order.size()) << "each drawn once";
            EXPECT_EQ(order.size(), insertion.orders[e].size());
            if (exact) {
                EXPECT_EQ(order, insertion.orders[e]) << "eye " << e;
            }
            for (const auto& [container, held] : cut.contents) {
                const auto at = std::find(order.begin(), order.end(), container);
                for (QdClump* c : held)
                    EXPECT_LT(at, std::find(order.begin(), order.end(), c)) << "a container before its contents";
            }
        }
    }
};

// A room of 15, 16 and 40 cubes: its contents hold them all, nothing is
// drawn with the z-buffer, and the room is drawn first.
TEST_F(FirstBuildContainers, ARoomOfManyClumpsHoldsThemAllAsInsertionPutsThem)
{
    for (const int k : {4, 5, 7}) { // 16, 25 and 49 cubes (with the room 17, 26, 50)
        SCOPED_TRACE(k * k);
        QdClump* r = roomOfCubes(0, 0, -20, k);
        const std::vector<QdVector> eyes = {{0, 0, 0}, {100, 30, -20}, {-50, -80, -100}};
        expectTheShapeOfInsertion(eyes, false);
        TreeShape cut = shapeAfterABuild(16, eyes);
        EXPECT_FALSE(cut.sceneOverlaps);
        EXPECT_EQ(cut.contents[r].size(), static_cast<size_t>(k * k));
        for (const std::vector<QdClump*>& order : cut.orders)
            EXPECT_EQ(order.front(), r);
        QdDestroyScene(scene);
        scene = QdCreateScene();
    }
}

// Rows, grids, nested rooms and heaps the first build cuts, with
// containers among them.
TEST_F(FirstBuildContainers, LayoutsWithContainersAmongThemBuildAsInsertionDoes)
{
    enum class Layout { row, grid, nested, heapInARoom };
    for (const Layout layout : {Layout::row, Layout::grid, Layout::nested, Layout::heapInARoom}) {
        SCOPED_TRACE(static_cast<int>(layout));
        std::vector<QdVector> eyes = {{-500, 1, -20}, {2000, -2, -20}};
        bool exact = false;
        if (layout == Layout::row) {
            // Along x, every tenth place a room holding three cubes in a row.
            for (int i = 0; i < 120; ++i) {
                const float x = 12.0f * static_cast<float>(i);
                if (i % 10 == 3) {
                    room({x - 5, -2, -23}, {x + 5, 2, -17});
                    for (int j = -1; j <= 1; ++j)
                        cube(x + 3.0f * static_cast<float>(j), 0, -20);
                } else {
                    cube(x, 0, -20, 1.0f);
                }
            }
            exact = true; // seen along the row, one order only is right
        } else if (layout == Layout::grid) {
            for (int i = 0; i < 30 * 30; ++i)
                if (i % 97 == 5)
                    roomOfCubes(24.0f * static_cast<float>(i % 30), 24.0f * static_cast<float>(i / 30), -20, 2);
                else
                    cube(24.0f * static_cast<float>(i % 30), 24.0f * static_cast<float>(i / 30), -20, 1.0f);
            eyes.push_back({300, 400, 200});
        } else if (layout == Layout::nested) {
            // Rooms in rooms, each level holding a row of cubes beside the next room.
            for (int level = 0; level < 4; ++level) {
                const float h = 100.0f / static_cast<float>(1 << level);
                room({-h, -h, -20 - h}, {h, h, -20 + h});
                for (int j = 0; j < 12; ++j)
                    cube(-h + 2 + (h / 12) * static_cast<float>(j), h - 2, -20, 0.2f);
            }
            eyes.push_back({0, 0, -20});
        } else {
            // A heap no plane divides, in a room: the room holds the heap.
            room({-5, -5, -25}, {5, 5, -15});
            for (int i = 0; i < 60; ++i)
                cube(0.01f * static_cast<float>(i), 0, -20, 1.0f);
        }
        expectTheShapeOfInsertion(eyes, exact);
        QdDestroyScene(scene);
        scene = QdCreateScene();
    }
}

}  // namespace

namespace {

// A hierarchy already in the scene of the parent it joins stays where it is
// in the tree (a chain built bottom up would otherwise re-queue its whole
// subtree at every level); a parent moved afterwards re-queues it through
// the LTMs, and every clump is placed by its new place.
TEST_F(SceneTree, AChildJoiningAParentInItsOwnSceneKeepsItsSubtreeInPlace)
{
    constexpr int kLevels = 60;
    QdClump* chain = cube(0, 0, -10);
    for (int k = 1; k < kLevels; ++k) {
        QdClump* parent = cube(3.0f * static_cast<float>(k), 0, -10);
        ASSERT_EQ(QdAddChildToClump(parent, chain), parent);
        chain = parent;
    }
    ASSERT_TRUE(_qdRebuildSceneTree(scene));
    QdClump* top = cube(-30, 0, -10);
    ASSERT_TRUE(_qdRebuildSceneTree(scene));
    ASSERT_EQ(QdAddChildToClump(top, chain), top);
    EXPECT_EQ(scene->nodes.count, 0) << "nothing re-queued";
    EXPECT_EQ(scene->flags & kQdSceneRebuild, 0u);
    int placed = 0;
    QdForAllClumpsInHierarchyPointer(
        chain,
        [](QdClump* c, void* count) {
            *static_cast<int*>(count) += (_qdClumpNode(c)->flags & kQdNodePlaced) != 0;
            return c;
        },
        &placed);
    EXPECT_EQ(placed, kLevels);
    move(top, 0, 50, 0);
    ASSERT_TRUE(_qdRebuildSceneTree(scene));
    int leaves = 0;
    checkSlabs(scene->root, nullptr, &leaves);
    EXPECT_EQ(leaves, kLevels + 1);
    EXPECT_EQ(QdGetSceneNumClumps(scene), kLevels + 1);
}

}  // namespace

namespace {

int leavesUnder(const QdSceneNode* n)
{
    int leaves = 0;
    forEachNode(n, [&](const QdSceneNode* m) { leaves += m->kind == kQdNodeLeaf; });
    return leaves;
}

// The cut nearest the middle, each side at least a quarter: a row of 1,024
// evenly spaced clumps splits between the two middle ones, its slab their
// facing faces; a row without gaps splits through the middle centres.
TEST_F(SceneTree, AFirstBuildCutsARowBetweenItsTwoMiddleClumps)
{
    for (int i = 0; i < 1024; ++i)
        cube(3.0f * static_cast<float>(i), 0, -10);
    ASSERT_TRUE(_qdRebuildSceneTree(scene));
    const QdSceneNode* root = scene->root;
    ASSERT_EQ(root->kind, kQdNodeSplit);
    EXPECT_EQ(root->normal.x, 1.0f);
    EXPECT_EQ(leavesUnder(root->side1), 512);
    EXPECT_EQ(leavesUnder(root->side3), 512);
    EXPECT_FLOAT_EQ(-root->b, 3.0f * 511 + 0.5f) << "the lower side's highest face";
    EXPECT_FLOAT_EQ(-root->a, 3.0f * 512 - 0.5f) << "the upper side's lowest face";

    QdDestroyScene(scene);
    scene = QdCreateScene();
    // Cubes of side 1.2 a unit apart: each overlaps the next, no gap anywhere.
    for (int i = 0; i < 64; ++i)
        cube(static_cast<float>(i), 0, -10, 0.6f);
    ASSERT_TRUE(_qdRebuildSceneTree(scene));
    root = scene->root;
    ASSERT_EQ(root->kind, kQdNodeSplit);
    EXPECT_EQ(root->normal.x, 1.0f);
    // The plane at 31.5: 31 clumps wholly below, 31 wholly above, the two
    // it crosses inserted afterwards.
    const int below = leavesUnder(root->side1), above = leavesUnder(root->side3);
    EXPECT_EQ(below + above, 64);
    EXPECT_GE(below, 31);
    EXPECT_GE(above, 31);
    forEachNode(root->side1, [&](const QdSceneNode* n) {
        if (n->kind == kQdNodeLeaf && !(n->flags & kQdNodeOverlap)) {
            EXPECT_LE(n->box[0], 31.0f);
        }
    });
}

// Two rows apart along y, staggered so that together they leave no gap
// along x: the root's slab is the rows' facing faces, so a clump moved into
// the gap between them narrows it and takes a side, without an overlap or a
// full rebuild.
TEST_F(SceneTree, TheSlabOfACutIsTheFacingFacesOfItsTwoSides)
{
    std::vector<QdClump*> lower;
    for (int i = 0; i < 40; ++i) {
        lower.push_back(cube(2.0f * static_cast<float>(i), 0, -10, 0.6f));
        cube(2.0f * static_cast<float>(i) + 1, 20, -10, 0.6f);
    }
    ASSERT_TRUE(_qdRebuildSceneTree(scene));
    const QdSceneNode* root = scene->root;
    ASSERT_EQ(root->kind, kQdNodeSplit);
    EXPECT_EQ(root->normal.y, 1.0f);
    EXPECT_FLOAT_EQ(-root->b, 0.6f);
    EXPECT_FLOAT_EQ(-root->a, 19.4f);
    move(lower[7], 0, 5, 0);
    ASSERT_TRUE(_qdRebuildSceneTree(scene));
    EXPECT_EQ(scene->root, root) << "no full rebuild";
    EXPECT_FALSE(scene->flags & kQdSceneOverlaps);
    int leaves = 0;
    checkSlabs(scene->root, nullptr, &leaves);
    EXPECT_EQ(leaves, 80);
}

// A group of 16 or fewer is inserted largest first: a bar placed first
// splits from each small clump beside it; the small ones first, the bar
// straddles their split and is forced in as an overlap.
TEST_F(SceneTree, SmallGroupsAreInsertedLargestFirst)
{
    for (const int triples : {1, 6}) { // 3 clumps alone, and 18 cut into two groups of 9
        SCOPED_TRACE(triples);
        for (int t = 0; t < triples; ++t) {
            const float x = 100.0f * static_cast<float>(t);
            cube(x - 5, 5, -10);
            cube(x + 5, -5, -10);
            box({x - 10, -1, -10.5f}, {x + 10, 1, -9.5f});
        }
        ASSERT_TRUE(_qdRebuildSceneTree(scene));
        EXPECT_FALSE(scene->flags & kQdSceneOverlaps);
        int overlaps = 0;
        forEachNode(scene->root, [&](const QdSceneNode* n) { overlaps += (n->flags & kQdNodeOverlap) != 0; });
        EXPECT_EQ(overlaps, 0);
        QdDestroyScene(scene);
        scene = QdCreateScene();
    }
}

// The container hint reaches the clump's node (and leaves it again), which
// goes back to pending to be placed anew.
TEST_F(SceneTree, TheContainerHintMarksTheClumpsNode)
{
    QdClump* c = cube(0, 0, -10);
    cube(5, 0, -10);
    ASSERT_TRUE(_qdRebuildSceneTree(scene));
    ASSERT_EQ(QdSetClumpHints(c, QD_HINT_CONTAINER), c);
    EXPECT_TRUE(_qdClumpNode(c)->flags & kQdNodeContainer);
    EXPECT_FALSE(_qdClumpNode(c)->flags & kQdNodePlaced) << "re-queued";
    ASSERT_TRUE(_qdRebuildSceneTree(scene));
    ASSERT_EQ(QdSetClumpHints(c, 0), c);
    EXPECT_FALSE(_qdClumpNode(c)->flags & kQdNodeContainer);
    EXPECT_FALSE(_qdClumpNode(c)->flags & kQdNodePlaced);
}

// A vertex moved outside its clump's box takes the node out of the tree
// with its box to be recomputed: the next build places it by the new box.
TEST_F(SceneTree, AVertexMovedOutsideItsClumpsBoxReplacesTheNode)
{
    QdClump* c = cube(0, 0, -10);
    cube(5, 0, -10);
    ASSERT_TRUE(_qdRebuildSceneTree(scene));
    const QdVector far{30, 0, -10};
    ASSERT_EQ(QdSetClumpVertex(c, 1, &far), c);
    const QdSceneNode* n = _qdClumpNode(c);
    EXPECT_TRUE(n->flags & kQdNodeBoxStale);
    EXPECT_FALSE(n->flags & kQdNodePlaced);
    ASSERT_TRUE(_qdRebuildSceneTree(scene));
    EXPECT_GE(n->box[1], 30.0f);
    int leaves = 0;
    checkSlabs(scene->root, nullptr, &leaves);
    EXPECT_EQ(leaves, 2);
}

// The clumps the tree holds as leaves, each with how often it is held.
std::map<const QdClump*, int> leafCounts(const QdSceneNode* root)
{
    std::map<const QdClump*, int> held;
    forEachNode(root, [&](const QdSceneNode* n) {
        if (n->kind == kQdNodeLeaf)
            ++held[n->clump];
    });
    return held;
}

// Equal cubes touching face to face in a row, no gap anywhere, from one past
// the insertion group on: the first build holds every clump once.
TEST_F(SceneTree, AFirstBuildOfTouchingEqualCubesHoldsEachOnce)
{
    for (const int count : {_qdSceneGroupByInsertion + 1, 18, 33, 64, 257}) {
        SCOPED_TRACE(count);
        std::vector<QdClump*> clumps;
        for (int i = 0; i < count; ++i)
            clumps.push_back(cube(static_cast<float>(i), 0, -10));
        ASSERT_TRUE(_qdRebuildSceneTree(scene));
        const auto held = leafCounts(scene->root);
        EXPECT_EQ(held.size(), clumps.size());
        for (QdClump* c : clumps) {
            const auto at = held.find(c);
            EXPECT_TRUE(at != held.end() && at->second == 1) << "clump " << (std::find(clumps.begin(), clumps.end(), c) - clumps.begin());
        }
        EXPECT_EQ(checkCrossings(scene->root), count);
        QdDestroyScene(scene);
        scene = QdCreateScene();
    }
}

// A cut of the first build between a row of containers and a row of plain
// clumps: the split is a container only when both its sides are.
TEST_F(SceneTree, AFirstBuildsCutIsAContainerOnlyWhenBothSidesAre)
{
    for (const bool rightContainers : {false, true}) {
        SCOPED_TRACE(rightContainers ? "containers both sides" : "containers on the left only");
        for (int i = 0; i < 40; ++i) {
            QdClump* c = cube(3.0f * static_cast<float>(i), 0, -10);
            if (i < 20 || rightContainers) {
                ASSERT_EQ(QdSetClumpHints(c, QD_HINT_CONTAINER), c);
            }
        }
        ASSERT_TRUE(_qdRebuildSceneTree(scene));
        const QdSceneNode* root = scene->root;
        ASSERT_EQ(root->kind, kQdNodeSplit);
        ASSERT_EQ(leavesUnder(root->side1), 20);
        EXPECT_TRUE(_qdIsContainerNode(root->side1));
        EXPECT_EQ(_qdIsContainerNode(root->side3), rightContainers);
        EXPECT_EQ(_qdIsContainerNode(root), rightContainers);
        QdDestroyScene(scene);
        scene = QdCreateScene();
    }
}

// A clump whose box is not finite (vertices at both infinities, or moved by
// no number) among enough clumps for a first build stays out of the cuts,
// its extents having no order; every other clump is placed once.
TEST_F(SceneTree, AClumpWithoutAFiniteBoxStaysOutOfTheFirstBuild)
{
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "moved by no number" : "vertices at both infinities");
        std::vector<QdClump*> clumps;
        for (int i = 0; i < 300; ++i)
            clumps.push_back(cube(3.0f * static_cast<float>(i % 20), 3.0f * static_cast<float>(i / 20), -10));
        QdClump* odd = QdCreateClump(3, 1);
        QdAddVertexToClump(odd, moved ? 0 : -INFINITY, 0, -10);
        QdAddVertexToClump(odd, moved ? 1 : INFINITY, 1, -10);
        QdAddVertexToClump(odd, 1, 1, -10);
        int indices[] = {1, 2, 3};
        QdAddPolygonToClump(odd, 3, indices);
        if (moved)
            SceneTree::move(odd, NAN, 0, 0);
        QdAddClumpToScene(scene, odd);
        ASSERT_TRUE(_qdRebuildSceneTree(scene));
        const auto held = leafCounts(scene->root);
        for (std::size_t k = 0; k < clumps.size(); ++k) {
            const auto at = held.find(clumps[k]);
            EXPECT_TRUE(at != held.end() && at->second == 1) << "clump " << k;
        }
        EXPECT_LE(held.count(odd), 1u);
        EXPECT_EQ(QdGetSceneNumClumps(scene), 301);
        QdDestroyScene(scene);
        scene = QdCreateScene();
    }
}

// The first build itself, called directly: a clump with a vertex at an
// infinity (among 17 and more) is left pending, for insertion after it, and
// no split the cuts make takes in its box; every other clump is placed once.
// (A NaN vertex leaves the box as the other vertices make it, and a matrix
// of NaN an empty one: both are finite boxes and are placed by the cuts.)
TEST_F(SceneTree, TheFirstBuildLeavesAClumpWithoutAFiniteBoxPending)
{
    for (const int count : {_qdSceneGroupByInsertion + 1, 300}) {
        SCOPED_TRACE(count);
        std::vector<QdClump*> clumps;
        for (int i = 0; i < count; ++i)
            clumps.push_back(cube(3.0f * static_cast<float>(i % 20), 3.0f * static_cast<float>(i / 20), -10));
        QdClump* odd = QdCreateClump(3, 1);
        QdAddVertexToClump(odd, -INFINITY, 0, -10);
        QdAddVertexToClump(odd, INFINITY, 1, -10);
        QdAddVertexToClump(odd, 1, 1, -10);
        int indices[] = {1, 2, 3};
        QdAddPolygonToClump(odd, 3, indices);
        QdAddClumpToScene(scene, odd);
        // A whole rebuild gives every node its box; flattened back to
        // pending, the nodes go through the first build once more.
        ASSERT_TRUE(_qdRebuildSceneTree(scene));
        QdSceneNode* root = scene->root;
        scene->root = nullptr;
        _qdFlattenSubtree(root);
        ASSERT_EQ(scene->nodes.count, count + 1);
        ASSERT_TRUE(_qdBuildSceneByCuts(scene));
        ASSERT_EQ(scene->nodes.count, 1);
        EXPECT_EQ(scene->nodes.items[0], _qdClumpNode(odd));
        const auto held = leafCounts(scene->root);
        EXPECT_EQ(held.count(odd), 0u);
        for (std::size_t k = 0; k < clumps.size(); ++k) {
            const auto at = held.find(clumps[k]);
            EXPECT_TRUE(at != held.end() && at->second == 1) << "clump " << k;
        }
        forEachNode(scene->root, [](const QdSceneNode* n) {
            for (int i = 0; n->kind == kQdNodeSplit && i < 6; ++i)
                EXPECT_TRUE(std::isfinite(n->box[i])) << "bound " << i << " of a split";
        });
        QdDestroyScene(scene);
        scene = QdCreateScene();
    }
}

// A clump that already has the container hint when it enters a scene, moves
// to another, or is copied into one, is a container there.
TEST_F(SceneTree, TheContainerHintMarksTheNodeOfAClumpEnteringAScene)
{
    QdClump* c = QdCreateClump(3, 1);
    for (int i = 0; i < 3; ++i)
        QdAddVertexToClump(c, static_cast<float>(i & 1), static_cast<float>(i >> 1), -10);
    int indices[] = {1, 2, 3};
    QdAddPolygonToClump(c, 3, indices);
    ASSERT_EQ(QdSetClumpHints(c, QD_HINT_CONTAINER), c);
    QdScene* other = QdCreateScene();
    for (QdScene* s : {scene, other, scene}) {
        ASSERT_EQ(QdAddClumpToScene(s, c), s);
        ASSERT_NE(_qdClumpNode(c), nullptr);
        EXPECT_TRUE(_qdClumpNode(c)->flags & kQdNodeContainer);
    }
    // A copy enters its source's scene with a node of its own.
    QdClump* copy = QdDuplicateClump(c);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(_qdClumpNode(copy), _qdClumpNode(c));
    EXPECT_TRUE(_qdClumpNode(copy)->flags & kQdNodeContainer);
    QdDestroyScene(other);
}

// A middle cut keeps at least a quarter of its group wholly on each side:
// along x the middle plane crosses fewest (16 bars) but leaves 4 clumps
// below it; along y it crosses 20 and leaves 10 on each side, so the cut is
// along y, its slab between the low clumps' tops and the high ones' bottoms.
// No gap divides the group within its quarters along any axis.
TEST_F(SceneTree, AMiddleCutKeepsAQuarterOfItsGroupOnEachSide)
{
    enum Height { low, tall, high };
    auto place = [&](float x0, float x1, Height h) {
        const float y0 = h == high ? 10.0f : 0.0f, y1 = h == low ? 1.0f : 11.0f;
        box({x0, y0, -10.5f}, {x1, y1, -9.5f});
    };
    for (int i = 0; i < 4; ++i)
        place(static_cast<float>(i) - 0.6f, static_cast<float>(i) + 0.6f, low);
    for (int i = 0; i < 16; ++i)
        place(5.0f, 11.0f, tall);
    for (int i = 0; i < 20; ++i)
        place(9.4f + static_cast<float>(i), 10.6f + static_cast<float>(i), i < 4 ? tall : i < 10 ? low : high);
    ASSERT_TRUE(_qdRebuildSceneTree(scene));
    bool found = false;
    forEachNode(scene->root, [&](const QdSceneNode* n) {
        if (n->kind == kQdNodeSplit && n->normal.y == 1.0f && -n->b == 1.0f && -n->a == 10.0f) {
            found = true;
            EXPECT_GE(leavesUnder(n->side1), 10);
            EXPECT_GE(leavesUnder(n->side3), 10);
        }
    });
    EXPECT_TRUE(found) << "no cut along y between the low and the high clumps";
    EXPECT_EQ(checkCrossings(scene->root), 40);
}

}  // namespace
