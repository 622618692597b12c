// Scenes: a full rebuild of the slab tree against moving one clump among
// many (incremental upkeep), the latency of QdPickScene, and the whole
// pipeline (cull, light, clip, project, order) drawing lit triangles into a
// small viewport, beside an off-screen renderer doing the same work.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/globals.h"
#include "nulldevice.h"
#include "pipeline/scene.h"
#include "qddevice.h"
#include "qdlib.h"
#include "transform.h"

#if MM_PEER_OSMESA
#include <GL/gl.h>
#include <GL/osmesa.h>
#endif

namespace {

// Both renderers share this size: it sizes the camera and the peer's pixel buffer, and half of it,
// 16, is the point picked.
constexpr int kViewport = 32;

// Adapts the pointer signature of the device slot to the references transformVertices takes, so
// matrix and camera must not be null.
void QDAPI realTransform(QdVertexRecord* first, int32_t count, const QdMatrix* m, QdCamera* camera, int32_t mode)
{
    qddl::transformVertices(first, count, *m, *camera, mode);
}
int QDAPI noRaster(QdPolygonRecord*, int32_t) { return 0; }

struct Library {
    QdCamera* camera = nullptr;
    // The device is opened before its function table is changed, and the camera is made last.
    // Nothing here destroys the camera, so every benchmark can share it until the program ends.
    Library()
    {
        startOnNullDevice();
        _qdGlobals.device.vertexTransform = realTransform;
        // With every rasteriser slot a no-op, a drawn polygon costs only the pipeline work that
        // leads up to it.
        for (QdRasteriser& r : _qdGlobals.device.rasterisers)
            r = noRaster;
        camera = QdCreateCamera(kViewport, kViewport, nullptr);
        QdSetCameraViewport(camera, 0, 0, kViewport, kViewport);
    }
};
Library& library()
{
    // Built on the first call only; later calls return the same object, so the device slots are
    // set once.
    static Library l;
    return l;
}

// The move is relative: the temporary matrix is a pure translation, appended to whatever transform
// the clump already has.
void move(QdClump* c, float x, float y, float z)
{
    QdMatrix* m = QdCreateMatrix();
    QdTranslateMatrix(m, x, y, z, QD_COMBINE_REPLACE);
    QdTransformClump(c, m, QD_COMBINE_POSTCONCAT);
    QdDestroyMatrix(m);
}

// A unit quad clump at a grid place.
QdClump* quadAt(QdScene* scene, float x, float y, float z)
{
    QdClump* c = QdCreateClump(4, 1);
    QdAddVertexToClump(c, -0.4f, -0.4f, 0);
    QdAddVertexToClump(c, 0.4f, -0.4f, 0);
    QdAddVertexToClump(c, 0.4f, 0.4f, 0);
    QdAddVertexToClump(c, -0.4f, 0.4f, 0);
    // Vertex indices count from 1, in the order the vertices were added.
    int idx[4] = {1, 2, 3, 4};
    QdSetPolygonMaterialModes(QdAddPolygonToClump(c, 4, idx), 0x80);
    move(c, x, y, z);
    QdAddClumpToScene(scene, c);
    return c;
}

struct Grid {
    QdScene* scene;
    std::vector<QdClump*> clumps;
    explicit Grid(int n)
    {
        // Called for its side effect: the device and its slots must be ready before the scene is
        // made.
        library();
        scene = QdCreateScene();
        int side = 1;
        // Finds the smallest cube that holds n clumps: 1000 gives a side of 10, and 10000 gives
        // 22, since 21 cubed is only 9261.
        while (side * side * side < n)
            ++side;
        // The index is split into column, row and layer, 2 units apart. With a side of 10, clump
        // 537 is column 7, row 3, layer 5, placed at (14, 6, -15).
        for (int i = 0; i < n; ++i)
            clumps.push_back(quadAt(scene, static_cast<float>(i % side) * 2, static_cast<float>(i / side % side) * 2,
                                    -5.0f - static_cast<float>(i / (side * side)) * 2));
        // Builds the tree once here, so the timed loops start from a finished one.
        _qdRebuildSceneTree(scene);
    }
    ~Grid() { QdDestroyScene(scene); }
};

void BM_SceneTree_FullRebuild(benchmark::State& state)
{
    Grid grid(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Set again before each call so that every pass asks for the full rebuild; the move
        // benchmark below leaves this flag alone.
        grid.scene->flags |= kQdSceneRebuild;
        benchmark::DoNotOptimize(_qdRebuildSceneTree(grid.scene));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SceneTree_FullRebuild)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_SceneTree_MoveOneClump(benchmark::State& state)
{
    Grid grid(static_cast<int>(state.range(0)));
    QdClump* c = grid.clumps[grid.clumps.size() / 2];
    float dy = 0.1f;
    for (auto _ : state) {
        move(c, 0, dy, 0); // inside its own gap: placed again incrementally
        // The sign flips each pass, so the clump swings between its place and 0.1 above it instead
        // of drifting towards a neighbour.
        dy = -dy;
        benchmark::DoNotOptimize(_qdRebuildSceneTree(grid.scene));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SceneTree_MoveOneClump)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_PickScene(benchmark::State& state)
{
    Grid grid(static_cast<int>(state.range(0)));
    QdCamera* camera = library().camera;
    QdPickResult r{};
    for (auto _ : state)
        benchmark::DoNotOptimize(QdPickScene(grid.scene, kViewport / 2, kViewport / 2, camera, &r));
}
BENCHMARK(BM_PickScene)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The same lit triangles both ways: a strip of `n` triangles crossing the
// left edge of the view, one directional light, facet lighting.
constexpr int kTriangles = 2000;

struct Strip {
    std::vector<float> xyz; // three corners per triangle
    Strip()
    {
        for (int i = 0; i < kTriangles; ++i) {
            // Left corners run from x = -3 towards 1 in steps of 0.002. At depth 5 the peer's view
            // ends at x = -2.5, which triangle 250 reaches.
            const float x = -3.0f + 4.0f * static_cast<float>(i) / kTriangles, s = 4.0f / kTriangles;
            const float t[9] = {x, -1, -5, x + s, -1, -5, x, 1, -5.2f};
            xyz.insert(xyz.end(), t, t + 9);
        }
    }
};

void BM_LitTriangles_ours(benchmark::State& state)
{
    Library& lib = library();
    Strip strip;
    QdScene* scene = QdCreateScene();
    QdClump* c = QdCreateClump(3 * kTriangles, kTriangles);
    for (int i = 0; i < kTriangles; ++i) {
        int idx[3];
        // Each triangle adds three vertices of its own and uses the returned indices, so nothing
        // is shared, just as the peer sends every corner.
        for (int k = 0; k < 3; ++k)
            idx[k] = QdAddVertexToClump(c, strip.xyz[9 * i + 3 * k], strip.xyz[9 * i + 3 * k + 1],
                                        strip.xyz[9 * i + 3 * k + 2]);
        QdSetPolygonMaterialModes(QdAddPolygonToClump(c, 3, idx), 0x80);
    }
    QdSetClumpHints(c, 0);
    QdAddClumpToScene(scene, c);
    QdAddLightToScene(scene, QdCreateLight(QD_LIGHT_DIRECTIONAL, 0.3f, -0.3f, -1, 1));
    // The camera update stays open around the whole loop, so its begin and end are not timed.
    QdBeginCameraUpdate(lib.camera, nullptr);
    for (auto _ : state) {
        c->forceRelight = 1;
        c->cachedCamera = nullptr; // transform again, as the peer does every frame
        QdRenderScene(scene);
    }
    QdEndCameraUpdate(lib.camera);
    QdDestroyScene(scene);
    state.SetItemsProcessed(state.iterations() * kTriangles);
}
BENCHMARK(BM_LitTriangles_ours)->Name("lit_triangles/ours")->Unit(benchmark::kMicrosecond);

#if MM_PEER_OSMESA
void BM_LitTriangles_osmesa(benchmark::State& state)
{
    Strip strip;
    // The context draws straight into this buffer, so it has to outlive the context.
    std::vector<unsigned char> pixels(kViewport * kViewport * 4);
    OSMesaContext context = OSMesaCreateContextExt(OSMESA_RGBA, 16, 0, 0, nullptr);
    if (!context || !OSMesaMakeCurrent(context, pixels.data(), GL_UNSIGNED_BYTE, kViewport, kViewport)) {
        state.SkipWithError("no off-screen context");
        return;
    }
    glViewport(0, 0, kViewport, kViewport);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Half a unit either side at distance 1 widens to 2.5 at depth 5.
    glFrustum(-0.5, 0.5, -0.5, 0.5, 1, 100);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    // The negated direction of the other benchmark's light: with w = 0, OpenGL takes a vector
    // pointing towards the light. It is transformed by the current modelview matrix, hence the
    // identity loaded first.
    const float direction[4] = {-0.3f, 0.3f, 1, 0};
    glLightfv(GL_LIGHT0, GL_POSITION, direction);
    glShadeModel(GL_FLAT);
    glDisable(GL_DEPTH_TEST);
    for (auto _ : state) {
        glBegin(GL_TRIANGLES);
        for (int i = 0; i < kTriangles; ++i) {
            glNormal3f(0, -0.196f, 0.98f);
            for (int k = 0; k < 3; ++k)
                glVertex3fv(&strip.xyz[9 * i + 3 * k]);
        }
        glEnd();
        // Waits for the drawing to complete, so each pass is charged for its own work.
        glFinish();
    }
    OSMesaDestroyContext(context);
    state.SetItemsProcessed(state.iterations() * kTriangles);
}
BENCHMARK(BM_LitTriangles_osmesa)->Name("lit_triangles/peer-osmesa")->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
