// Drawing N clumps of M triangles through the null device with a real vertex
// transform and no-op rasterisers: clumps inside the view, across its left
// edge and wholly outside, beside a naive peer that transforms every vertex
// of every clump each frame and draws every polygon without culling.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/globals.h"
#include "geometry/vertextable.h"
#include "maths/matrix.h"
#include "nulldevice.h"
#include "pipeline/camera.h"
#include "qddevice.h"
#include "qdlib.h"
#include "transform.h"

namespace {

constexpr int kClumps = 16;
constexpr float kDepth = 5.0f;
enum Placement { kInside, kStraddling, kOutside };
constexpr float kCentreX[] = {0.0f, -kDepth, -4.0f * kDepth};

void QDAPI realTransform(QdVertexRecord* first, int32_t count, const QdMatrix* m, QdCamera* camera, int32_t mode)
{
    qddl::transformVertices(first, count, *m, *camera, mode);
}

struct Library {
    QdCamera* camera = nullptr;
    Library()
    {
        startOnNullDevice();
        _qdGlobals.device.vertexTransform = realTransform;
        camera = QdCreateCamera(640, 480, nullptr);
        QdSetCameraViewport(camera, 0, 0, 640, 480);
    }
};
Library& library()
{
    static Library l;
    return l;
}

// A strip of m triangles in a 2 x 2 square facing the camera.
QdClump* strip(int m, float centreX)
{
    QdClump* c = QdCreateClump(m + 2, m);
    const int columns = m / 2 + 1;
    for (int i = 0; i < columns; ++i) {
        const float x = centreX - 1.0f + 2.0f * static_cast<float>(i) / static_cast<float>(columns - 1);
        QdAddVertexToClump(c, x, -1.0f, -kDepth);
        QdAddVertexToClump(c, x, 1.0f, -kDepth);
    }
    for (int i = 0; i < m; ++i) {
        int idx[3] = {i + 1, i + 2, i + 3};
        QdSetPolygonMaterialModes(QdAddPolygonToClump(c, 3, idx), 0x80);
    }
    c->hints = 0;
    return c;
}

struct Scene {
    std::vector<QdClump*> clumps;
    Scene(int m, Placement where)
    {
        for (int i = 0; i < kClumps; ++i)
            clumps.push_back(strip(m, kCentreX[where]));
    }
    ~Scene()
    {
        for (QdClump* c : clumps)
            QdDestroyClump(c);
    }
};

void BM_RenderClumps(benchmark::State& state)
{
    Library& lib = library();
    const auto where = static_cast<Placement>(state.range(0));
    const int m = static_cast<int>(state.range(1));
    Scene scene(m, where);
    for (auto _ : state) {
        QdBeginCameraUpdate(lib.camera, nullptr);
        // A camera moved every frame defeats the transform cache.
        QdVCMoveCamera(lib.camera, 0, 0, 0);
        for (QdClump* c : scene.clumps)
            benchmark::DoNotOptimize(QdRenderClump(c));
        QdEndCameraUpdate(lib.camera);
    }
    state.SetItemsProcessed(state.iterations() * kClumps * m);
}
BENCHMARK(BM_RenderClumps)->Name("render_clumps/ours")->ArgsProduct({{kInside, kStraddling, kOutside}, {12, 1000}});

// The peer: every vertex transformed and every polygon handed on, each frame.
void BM_NaiveTransformAndDrawAll(benchmark::State& state)
{
    Library& lib = library();
    const auto where = static_cast<Placement>(state.range(0));
    const int m = static_cast<int>(state.range(1));
    Scene scene(m, where);
    QdRasteriser draw = _qdGlobals.device.rasterisers[12];
    for (auto _ : state) {
        QdBeginCameraUpdate(lib.camera, nullptr);
        _qdupdateViewMatrix(lib.camera);
        for (QdClump* c : scene.clumps) {
            QdMatrix mat;
            _qdMatrixProduct(&c->ltm, &lib.camera->viewMatrix, &mat);
            QdVertexTable* t = c->vertexTable;
            realTransform(t->records + kQdBoxCorners, t->count - kQdBoxCorners, &mat, lib.camera,
                          QD_TRANSFORM_PROJECT);
            QdForAllPolygonsInClumpPointer(
                c,
                [](QdPolygonRecord* p, void* d) -> QdPolygonRecord* {
                    reinterpret_cast<QdRasteriser>(d)(p, 0);
                    return p;
                },
                reinterpret_cast<void*>(draw));
        }
        QdEndCameraUpdate(lib.camera);
    }
    state.SetItemsProcessed(state.iterations() * kClumps * m);
}
BENCHMARK(BM_NaiveTransformAndDrawAll)->Name("render_clumps/peer-transform-all")->ArgsProduct({{kInside, kStraddling, kOutside}, {12, 1000}});

}  // namespace

BENCHMARK_MAIN();
