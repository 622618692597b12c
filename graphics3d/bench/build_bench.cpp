// How building scales: the slab tree's first build of 1,000 to 100,000
// clumps (a row of clumps growing along it, which the largest-first
// insertion turns into the deepest tree, clumps placed at random, and a heap
// of clumps no plane separates), clumps moved one by one out of a long
// pending list or unbounded list, a scene's teardown, one clump moved per
// frame in a large grid (with and without a room holding clumps), a chain
// built bottom up, and the end of a clump block of 1,000 to 1,000,000
// triangles (the time per polygon should stay flat), with the shape script
// of k level-64 spheres.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "nulldevice.h"
#include "pipeline/scene.h"
#include "qddevice.h"
#include "qdlib.h"
#include "shapescript/scriptinterpreter.h"
#include "shapescript/scriptsource.h"

namespace {

// A clump whose box is a cube of half side h, centred at (x, y, z).
QdClump* cubeAt(QdScene* scene, float x, float y, float z, float h)
{
    QdClump* c = QdCreateClump(5, 1);
    QdAddVertexToClump(c, -h, -h, -h);
    QdAddVertexToClump(c, h, -h, -h);
    QdAddVertexToClump(c, h, h, -h);
    QdAddVertexToClump(c, -h, h, -h);
    QdAddVertexToClump(c, 0, 0, h);
    int idx[4] = {1, 2, 3, 4};
    QdAddPolygonToClump(c, 4, idx);
    QdMatrix* m = QdCreateMatrix();
    QdTranslateMatrix(m, x, y, z, QD_COMBINE_REPLACE);
    QdTransformClump(c, m, QD_COMBINE_REPLACE);
    QdDestroyMatrix(m);
    QdAddClumpToScene(scene, c);
    return c;
}

// The sizes every scaling run takes: 1,000, 10,000 and 100,000, timed in ms.
void scalingSizes(benchmark::internal::Benchmark* b)
{
    b->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
}

// Each clump moved, oldest first, from `from` into `to`, then each back.
void moveThereAndBack(const std::vector<QdClump*>& clumps, QdScene* from, QdScene* to)
{
    for (QdClump* c : clumps)
        QdAddClumpToScene(to, c);
    for (QdClump* c : clumps)
        QdAddClumpToScene(from, c);
}

enum class Placement { row, random, heap };

void BM_SceneFirstBuild(benchmark::State& state, Placement placement)
{
    startOnNullDevice();
    const int n = static_cast<int>(state.range(0));
    QdScene* scene = QdCreateScene();
    if (placement == Placement::row) {
        // Each clump a little larger than the one before, a gap between them.
        float x = 0, previous = 0;
        for (int i = 0; i < n; ++i) {
            const float h = 0.5f + 1e-5f * static_cast<float>(i);
            x += previous + h + 0.5f;
            previous = h;
            cubeAt(scene, x, 0, -10, h);
        }
    } else if (placement == Placement::heap) {
        // Every centre inside every other clump's box: one array.
        for (int i = 0; i < n; ++i)
            cubeAt(scene, static_cast<float>(i) / static_cast<float>(n), 0, -10, 1.0f);
    } else {
        // About one clump per 27 units of volume: some of them touch.
        std::mt19937 random(1);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        const float side = 3.0f * std::cbrt(static_cast<float>(n));
        for (int i = 0; i < n; ++i)
            cubeAt(scene, side * unit(random), side * unit(random), -10 - side * unit(random), 0.5f + unit(random));
    }
    for (auto _ : state) {
        scene->flags |= kQdSceneRebuild;
        benchmark::DoNotOptimize(_qdRebuildSceneTree(scene));
    }
    state.SetItemsProcessed(state.iterations() * n);
    QdDestroyScene(scene);
}
BENCHMARK_CAPTURE(BM_SceneFirstBuild, row, Placement::row)
    ->Name("scene_first_build/row")
    ->Apply(scalingSizes);
BENCHMARK_CAPTURE(BM_SceneFirstBuild, random, Placement::random)
    ->Name("scene_first_build/random")
    ->Apply(scalingSizes);
BENCHMARK_CAPTURE(BM_SceneFirstBuild, heap, Placement::heap)
    ->Name("scene_first_build/heap")
    ->Apply(scalingSizes);

// n clumps moved one by one, oldest first, from a scene not yet built into
// another, and back: each leaves a long pending list.
void BM_SceneMovePending(benchmark::State& state)
{
    startOnNullDevice();
    const int n = static_cast<int>(state.range(0));
    QdScene* from = QdCreateScene();
    QdScene* to = QdCreateScene();
    std::vector<QdClump*> clumps;
    for (int i = 0; i < n; ++i)
        clumps.push_back(cubeAt(from, 3.0f * static_cast<float>(i), 0, -10, 1.0f));
    for (auto _ : state)
        moveThereAndBack(clumps, from, to);
    state.SetItemsProcessed(state.iterations() * 2 * n);
    QdDestroyScene(to);
    QdDestroyScene(from);
}
BENCHMARK(BM_SceneMovePending)
    ->Name("scene_move/pending")
    ->Apply(scalingSizes);

// n clumps without a box (the unbounded list of a built scene) moved one by
// one, oldest first, into another scene, and back.
void BM_SceneMoveUnbounded(benchmark::State& state)
{
    startOnNullDevice();
    const int n = static_cast<int>(state.range(0));
    QdScene* from = QdCreateScene();
    QdScene* to = QdCreateScene();
    std::vector<QdClump*> clumps;
    for (int i = 0; i < n; ++i) {
        clumps.push_back(QdCreateClump(0, 0));
        QdAddClumpToScene(from, clumps.back());
    }
    for (auto _ : state) {
        _qdRebuildSceneTree(from);
        moveThereAndBack(clumps, from, to);
    }
    state.SetItemsProcessed(state.iterations() * 2 * n);
    QdDestroyScene(to);
    QdDestroyScene(from);
}
BENCHMARK(BM_SceneMoveUnbounded)
    ->Name("scene_move/unbounded")
    ->Apply(scalingSizes);

// QdDestroyScene of n hierarchies, each a root without a box over one box
// child, the tree built: the roots sit in the unbounded list.
void BM_SceneTeardown(benchmark::State& state)
{
    startOnNullDevice();
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        QdScene* scene = QdCreateScene();
        for (int i = 0; i < n; ++i) {
            QdClump* root = QdCreateClump(0, 0);
            QdAddChildToClump(root, cubeAt(QdDefaultScene(), 3.0f * static_cast<float>(i), 0, -10, 1.0f));
            QdAddClumpToScene(scene, root);
        }
        _qdRebuildSceneTree(scene);
        state.ResumeTiming();
        QdDestroyScene(scene);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SceneTeardown)
    ->Name("scene_teardown/boxless_roots")
    ->Apply(scalingSizes);

// One clump of a 20,000-clump grid moved a little each frame (it stays
// between its neighbours) and the tree brought up to date; with a room, a
// container holding 20 clumps of its own, beside the grid.
void BM_SceneMovePerFrame(benchmark::State& state, bool room)
{
    startOnNullDevice();
    QdScene* scene = QdCreateScene();
    std::vector<QdClump*> grid;
    for (int i = 0; i < 20000; ++i)
        grid.push_back(cubeAt(scene, 3.0f * static_cast<float>(i % 200), 3.0f * static_cast<float>(i / 200), -10, 1.0f));
    if (room) {
        QdClump* walls = cubeAt(scene, -40, 0, -10, 12.0f);
        QdSetClumpHints(walls, QD_HINT_CONTAINER);
        for (int i = 0; i < 20; ++i)
            cubeAt(scene, -48.0f + 4.0f * static_cast<float>(i % 5), -6.0f + 4.0f * static_cast<float>(i / 5), -10, 1.0f);
    }
    _qdRebuildSceneTree(scene);
    QdMatrix* there = QdCreateMatrix();
    QdMatrix* back = QdCreateMatrix();
    QdTranslateMatrix(there, 0.2f, 0, 0, QD_COMBINE_REPLACE);
    QdTranslateMatrix(back, -0.2f, 0, 0, QD_COMBINE_REPLACE);
    int frame = 0;
    for (auto _ : state) {
        QdClump* c = grid[static_cast<size_t>(frame * 7919) % grid.size()];
        QdTransformClump(c, frame % 2 ? back : there, QD_COMBINE_POSTCONCAT);
        benchmark::DoNotOptimize(_qdRebuildSceneTree(scene));
        ++frame;
    }
    state.counters["overlaps"] = (scene->flags & kQdSceneOverlaps) ? 1 : 0;
    QdDestroyMatrix(there);
    QdDestroyMatrix(back);
    QdDestroyScene(scene);
}
BENCHMARK_CAPTURE(BM_SceneMovePerFrame, grid, false)
    ->Name("scene_move_per_frame/grid_20000")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SceneMovePerFrame, room, true)
    ->Name("scene_move_per_frame/grid_20000_room_20")
    ->Unit(benchmark::kMillisecond);

// A chain of n clumps built bottom up in one scene: each new clump takes
// the chain so far as its child.
void BM_SceneChainBottomUp(benchmark::State& state)
{
    startOnNullDevice();
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        QdScene* scene = QdCreateScene();
        state.ResumeTiming();
        QdClump* chain = cubeAt(scene, 0, 0, -10, 1.0f);
        for (int i = 1; i < n; ++i) {
            QdClump* parent = cubeAt(scene, 0, 0, -10, 1.0f);
            QdAddChildToClump(parent, chain);
            chain = parent;
        }
        state.PauseTiming();
        QdDestroyScene(scene);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SceneChainBottomUp)
    ->Name("scene_chain/bottom_up")
    ->Arg(300)
    ->Arg(3000)
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond);

// One block of n triangles sharing the current material, ended.
void BM_ClumpEnd(benchmark::State& state)
{
    startOnNullDevice();
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        QdClumpBegin();
        for (int i = 0; i < n + 2; ++i)
            QdVertex(static_cast<float>(i), static_cast<float>(i & 1), 0);
        for (int i = 1; i <= n; ++i)
            QdTriangle(i, i + 1, i + 2);
        QdClump* c = nullptr;
        QdClumpEnd(&c);
        state.PauseTiming();
        QdDestroyClump(c);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ClumpEnd)
    ->Name("clump_end/triangles")
    ->Apply(scalingSizes)
    ->Arg(1000000);

// The script clumpbegin, k x sphere 1 64, clumpend.
void BM_SphereScript(benchmark::State& state)
{
    startOnNullDevice();
    std::string script = "clumpbegin\n";
    for (int i = 0; i < state.range(0); ++i)
        script += "sphere 1 64\n";
    script += "clumpend\n";
    for (auto _ : state) {
        QdMemoryScriptSource source(script.data(), script.size());
        QdClump* c = _qdRunShapeScript(source);
        state.PauseTiming();
        QdDestroyClump(c);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SphereScript)->Name("sphere_script/spheres")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

// A clump of n triangles read from a chunk stream while n others use the
// current material (each polygon read is made with it, then given its own).
QdClump* strip(int n)
{
    QdClump* c = QdCreateClump(n + 2, n);
    for (int i = 0; i < n + 2; ++i)
        QdAddVertexToClump(c, static_cast<float>(i), static_cast<float>(i & 1), 0);
    for (int i = 1; i <= n; ++i) {
        int idx[3] = {i, i + 1, i + 2};
        QdAddPolygonToClump(c, 3, idx);
    }
    return c;
}

void BM_ChunkRead(benchmark::State& state)
{
    startOnNullDevice();
    const int n = static_cast<int>(state.range(0));
    QdClump* others = strip(n);
    QdClump* written = strip(n);
    QdStream* w = QdOpenStream(QD_STREAM_MEMORY, QD_STREAM_WRITE, nullptr);
    QdWriteStreamChunk(w, QD_CHUNK_CLUM, written, 0);
    QdMemoryBlock block{};
    QdCloseStream(w, &block);
    QdDestroyClump(written);
    for (auto _ : state) {
        QdStream* r = QdOpenStream(QD_STREAM_MEMORY, QD_STREAM_READ, &block);
        QdClump* back = nullptr;
        QdFindStreamChunk(r, QD_CHUNK_CLUM);
        QdReadStreamChunk(r, QD_CHUNK_CLUM, &back, 0);
        state.PauseTiming();
        QdCloseStream(r, nullptr);
        QdDestroyClump(back);
        state.ResumeTiming();
    }
    QdFree(block.data);
    QdDestroyClump(others);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ChunkRead)->Name("chunk_read/triangles")->Arg(10000)->Arg(80000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
