// Building and destroying clumps of N polygons, beside a naive heap-built
// mesh; LTM updates of a deep and a wide hierarchy, beside a recursive walk
// (handed the moved root, or climbing to the top from the clump read) and
// beside a recursion doing the library's own work at each clump; and the
// library's walk alone, started at the moved root as a scene's update starts
// it, beside the recursive walk.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "geometry/clump.h"
#include "maths/matrix.h"
#include "nulldevice.h"
#include "qddevice.h"
#include "qdlib.h"

namespace {

void BM_ClumpBuildDestroy(benchmark::State& state)
{
    startOnNullDevice();
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        QdClump* c = QdCreateClump(n + 2, n);
        for (int i = 0; i < n + 2; ++i)
            QdAddVertexToClump(c, static_cast<float>(i), static_cast<float>(i & 1), 0);
        for (int i = 0; i < n; ++i) {
            int idx[3] = {i + 1, i + 2, i + 3};
            benchmark::DoNotOptimize(QdAddPolygonToClump(c, 3, idx));
        }
        QdDestroyClump(c);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ClumpBuildDestroy)->Name("clump_build_destroy/ours")->Arg(100)->Arg(10000);

// The peer: every polygon and vertex list its own heap block.
struct NaivePolygon {
    std::vector<int> vertices;
    QdVector normal;
};
void BM_NaiveMeshBuildDestroy(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<QdVector> vertices;
        std::vector<std::vector<NaivePolygon*>> users(n + 2);
        std::vector<NaivePolygon*> polygons;
        for (int i = 0; i < n + 2; ++i)
            vertices.push_back({static_cast<float>(i), static_cast<float>(i & 1), 0});
        for (int i = 0; i < n; ++i) {
            auto* p = new NaivePolygon{{i, i + 1, i + 2}, {0, 0, 1}};
            for (int v : p->vertices)
                users[v].push_back(p);
            polygons.push_back(p);
        }
        for (NaivePolygon* p : polygons)
            delete p;
        benchmark::DoNotOptimize(users.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_NaiveMeshBuildDestroy)->Name("clump_build_destroy/peer-naive-mesh")->Arg(100)->Arg(10000);

// A chain (deep) or one parent with many children (wide).
QdClump* makeHierarchy(int n, bool deep, std::vector<QdClump*>& all)
{
    QdClump* root = QdCreateClump(0, 0);
    all = {root};
    QdMatrix* m = QdCreateMatrix();
    QdTranslateMatrix(m, 1, 0, 0, QD_COMBINE_REPLACE);
    for (int i = 1; i < n; ++i) {
        QdClump* c = QdCreateClump(0, 0);
        QdTransformClump(c, m, QD_COMBINE_REPLACE);
        QdAddChildToClump(deep ? all.back() : root, c);
        all.push_back(c);
    }
    QdDestroyMatrix(m);
    return root;
}

void recursiveLTM(QdClump* c)
{
    if (c->parent)
        _qdMatrixProduct(&c->modelling, &c->parent->ltm, &c->ltm);
    else
        _qdCopyMatrix(&c->modelling, &c->ltm);
    for (QdClump* child = c->firstChild; child; child = child->nextSibling)
        recursiveLTM(child);
}

// The library's own work at each clump, and its search for the highest
// clump that moved, by recursion: beside this peer the library's row
// measures its walk alone.
void recursiveLibraryLTM(QdClump* c)
{
    _qdComputeClumpLTM(c, 0);
    for (QdClump* child = c->firstChild; child; child = child->nextSibling)
        recursiveLibraryLTM(child);
}

// A plain recursion told only which clump is read climbs to its top first.
QdClump* topOf(QdClump* c)
{
    while (c->parent)
        c = c->parent;
    return c;
}

enum class LTMWalk { library, libraryFromRoot, recursive, recursiveFromReadClump, recursiveLibraryWork };

constexpr int kHierarchySize = 1000;

// Both hierarchies are built once, before any row runs, and every row walks
// the same records: where they lie, and in which order, no longer depends on
// which rows ran before (rows run interleaved at random, and a destroyed
// hierarchy's records come back in another order).
struct Hierarchies {
    std::vector<QdClump*> deep, wide;
    Hierarchies()
    {
        startOnNullDevice();
        makeHierarchy(kHierarchySize, true, deep);
        makeHierarchy(kHierarchySize, false, wide);
    }
};
const Hierarchies hierarchies;

// The row's argument names the hierarchy's size, built beforehand.
void BM_LTMUpdate(benchmark::State& state, bool deep, LTMWalk walk)
{
    const std::vector<QdClump*>& all = deep ? hierarchies.deep : hierarchies.wide;
    QdClump* root = all.front();
    QdMatrix* m = QdCreateMatrix();
    QdRotateMatrix(m, 0, 1, 0, 1.0f, QD_COMBINE_REPLACE);
    QdMatrix out;
    for (auto _ : state) {
        QdTransformClump(root, m, QD_COMBINE_POSTCONCAT);
        switch (walk) {
        case LTMWalk::library:
            QdGetClumpLTM(all.back(), &out);
            break;
        case LTMWalk::libraryFromRoot:
            _qdUpdateDirtyLTMs(root);
            break;
        case LTMWalk::recursive:
            recursiveLTM(root);
            root->modelling.changed = 0;
            break;
        case LTMWalk::recursiveFromReadClump: {
            QdClump* top = topOf(all.back());
            recursiveLTM(top);
            top->modelling.changed = 0;
            break;
        }
        case LTMWalk::recursiveLibraryWork:
            recursiveLibraryLTM(_qdFindDirtyClumpAncestor(all.back()));
            break;
        }
        benchmark::DoNotOptimize(all.back()->ltm.m[3][0]);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(all.size()));
    QdDestroyMatrix(m);
}
BENCHMARK_CAPTURE(BM_LTMUpdate, deep_library, true, LTMWalk::library)->Name("ltm_update/deep/ours")->Arg(1000);
BENCHMARK_CAPTURE(BM_LTMUpdate, deep_recursive_peer, true, LTMWalk::recursive)
    ->Name("ltm_update/deep/peer-recursive")
    ->Arg(1000);
BENCHMARK_CAPTURE(BM_LTMUpdate, deep_recursive_from_read_clump, true, LTMWalk::recursiveFromReadClump)
    ->Name("ltm_update/deep/peer-recursive-from-read-clump")
    ->Arg(1000);
BENCHMARK_CAPTURE(BM_LTMUpdate, deep_recursive_same_work, true, LTMWalk::recursiveLibraryWork)
    ->Name("ltm_update/deep/peer-recursive-same-work")
    ->Arg(1000);
BENCHMARK_CAPTURE(BM_LTMUpdate, wide_library, false, LTMWalk::library)->Name("ltm_update/wide/ours")->Arg(1000);
BENCHMARK_CAPTURE(BM_LTMUpdate, wide_recursive_peer, false, LTMWalk::recursive)
    ->Name("ltm_update/wide/peer-recursive")
    ->Arg(1000);
BENCHMARK_CAPTURE(BM_LTMUpdate, wide_recursive_same_work, false, LTMWalk::recursiveLibraryWork)
    ->Name("ltm_update/wide/peer-recursive-same-work")
    ->Arg(1000);
BENCHMARK_CAPTURE(BM_LTMUpdate, deep_library_from_root, true, LTMWalk::libraryFromRoot)
    ->Name("ltm_update/deep-from-root/ours")
    ->Arg(1000);
BENCHMARK_CAPTURE(BM_LTMUpdate, deep_recursive_peer_from_root, true, LTMWalk::recursive)
    ->Name("ltm_update/deep-from-root/peer-recursive")
    ->Arg(1000);
BENCHMARK_CAPTURE(BM_LTMUpdate, wide_library_from_root, false, LTMWalk::libraryFromRoot)
    ->Name("ltm_update/wide-from-root/ours")
    ->Arg(1000);
BENCHMARK_CAPTURE(BM_LTMUpdate, wide_recursive_peer_from_root, false, LTMWalk::recursive)
    ->Name("ltm_update/wide-from-root/peer-recursive")
    ->Arg(1000);

}  // namespace
BENCHMARK_MAIN();
