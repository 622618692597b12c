// How the library's long lists and deep hierarchies scale: each row at three
// sizes a decade apart, where ten times the work should take about ten times
// as long. Polygons sharing one vertex, polygons destroyed one by one, lights
// leaving a scene, every clump of a scene destroyed from one render callback,
// texture dictionaries, prototypes, deep clump chains, chunk
// object tables, memory streams, deep chunk chains and spline points.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "base/globals.h"
#include "nulldevice.h"
#include "qddevice.h"
#include "qdlib.h"
#include "shapescript/scriptinterpreter.h"
#include "shapescript/scriptsource.h"
#include "textures/textures.h"
#include "transform.h"

namespace {

int sizeOf(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

// A row's work is done once untimed before its timed passes: the largest
// size runs once, and would otherwise be the only one timed on memory it
// meets for the first time.
class Pass {
public:
    explicit Pass(benchmark::State* timed) : timed_(timed) {}
    void pause() const
    {
        if (timed_)
            timed_->PauseTiming();
    }
    void resume() const
    {
        if (timed_)
            timed_->ResumeTiming();
    }

private:
    benchmark::State* timed_;
};

template <typename Work>
void timePasses(benchmark::State& state, Work&& work)
{
    work(Pass(nullptr));
    for (auto _ : state)
        work(Pass(&state));
}

void decades(benchmark::internal::Benchmark* b, int first)
{
    b->Arg(first)->Arg(first * 10)->Arg(first * 100)->Unit(benchmark::kMillisecond);
}
void fromThousand(benchmark::internal::Benchmark* b) { decades(b, 1000); }
// A vertex's polygon count is 16 bits: the largest fan stays below it.
void fanSizes(benchmark::internal::Benchmark* b) { decades(b, 600); }

using Polygons = std::vector<QdPolygonRecord*>;

// n triangles round vertex 1 of a clump made through the API, and its
// polygons in the order they were added.
QdClump* fan(int n, Polygons* polygons)
{
    QdClump* c = QdCreateClump(n + 2, n);
    QdAddVertexToClump(c, 0, 0, 0);
    for (int i = 0; i <= n; ++i)
        QdAddVertexToClump(c, static_cast<float>(i), 1, static_cast<float>(i & 1));
    for (int i = 2; i <= n + 1; ++i) {
        int idx[3] = {1, i, i + 1};
        QdPolygonRecord* p = QdAddPolygonToClump(c, 3, idx);
        if (polygons)
            polygons->push_back(p);
    }
    return c;
}

// A strip of n triangles, and its polygons in the order they were added.
QdClump* strip(int n, Polygons* polygons)
{
    QdClump* c = QdCreateClump(n + 2, n);
    for (int i = 0; i < n + 2; ++i)
        QdAddVertexToClump(c, static_cast<float>(i), static_cast<float>(i & 1), 0);
    for (int i = 1; i <= n; ++i) {
        int idx[3] = {i, i + 1, i + 2};
        QdPolygonRecord* p = QdAddPolygonToClump(c, 3, idx);
        if (polygons)
            polygons->push_back(p);
    }
    return c;
}

void BM_VertexFanApi(benchmark::State& state)
{
    startOnNullDevice();
    const int n = sizeOf(state);
    timePasses(state, [&](const Pass& pass) {
        QdClump* c = fan(n, nullptr);
        pass.pause();
        QdDestroyClump(c);
        pass.resume();
    });
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_VertexFanApi)->Name("vertex_fan/api")->Apply(fanSizes);

enum class DestroyOrder { added, reverse, shuffled };

// The polygons `make` made destroyed one by one: in the order they were
// added, last added first, or in a fixed shuffled order.
void destroyInOrder(benchmark::State& state, QdClump* (*make)(int, Polygons*),
                    DestroyOrder order = DestroyOrder::added)
{
    startOnNullDevice();
    const int n = sizeOf(state);
    timePasses(state, [&](const Pass& pass) {
        pass.pause();
        Polygons polygons;
        QdClump* c = make(n, &polygons);
        if (order == DestroyOrder::reverse)
            std::reverse(polygons.begin(), polygons.end());
        else if (order == DestroyOrder::shuffled)
            std::shuffle(polygons.begin(), polygons.end(), std::mt19937(12345));
        pass.resume();
        for (QdPolygonRecord* p : polygons)
            QdDestroyPolygon(p);
        pass.pause();
        QdDestroyClump(c);
        pass.resume();
    });
    state.SetItemsProcessed(state.iterations() * n);
}
void BM_VertexFanApiDestroy(benchmark::State& state) { destroyInOrder(state, fan); }
BENCHMARK(BM_VertexFanApiDestroy)->Name("vertex_fan/api_destroy")->Apply(fanSizes);

// The same fan through the shape builder.
void BM_VertexFanBuilder(benchmark::State& state)
{
    startOnNullDevice();
    const int n = sizeOf(state);
    timePasses(state, [&](const Pass& pass) {
        QdClumpBegin();
        QdVertex(0, 0, 0);
        for (int i = 0; i <= n; ++i)
            QdVertex(static_cast<float>(i), 1, static_cast<float>(i & 1));
        for (int i = 2; i <= n + 1; ++i)
            QdTriangle(1, i, i + 1);
        QdClump* c = nullptr;
        QdClumpEnd(&c);
        pass.pause();
        QdDestroyClump(c);
        pass.resume();
    });
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_VertexFanBuilder)->Name("vertex_fan/builder")->Apply(fanSizes);

void BM_PolygonDestroy(benchmark::State& state) { destroyInOrder(state, strip); }
BENCHMARK(BM_PolygonDestroy)->Name("polygon_destroy/in_order")->Apply(fromThousand);
void BM_PolygonDestroyReverse(benchmark::State& state) { destroyInOrder(state, strip, DestroyOrder::reverse); }
BENCHMARK(BM_PolygonDestroyReverse)->Name("polygon_destroy/reverse")->Apply(fromThousand);
void BM_PolygonDestroyShuffled(benchmark::State& state) { destroyInOrder(state, strip, DestroyOrder::shuffled); }
BENCHMARK(BM_PolygonDestroyShuffled)->Name("polygon_destroy/shuffled")->Apply(fromThousand);

enum class LightEnd { remove, destroy, switchOff };

// n lights in a scene, then each, oldest first, removed, destroyed or switched off.
void BM_Lights(benchmark::State& state, LightEnd end)
{
    startOnNullDevice();
    const int n = sizeOf(state);
    timePasses(state, [&](const Pass& pass) {
        pass.pause();
        QdScene* scene = QdCreateScene();
        std::vector<QdLight*> lights;
        for (int i = 0; i < n; ++i) {
            lights.push_back(QdCreateLight(QD_LIGHT_POINT, 0, 0, static_cast<float>(i), 1));
            QdAddLightToScene(scene, lights.back());
            QdSetLightState(lights.back(), QD_LIGHT_ON);
        }
        pass.resume();
        for (QdLight* l : lights)
            if (end == LightEnd::remove)
                QdRemoveLightFromScene(l);
            else if (end == LightEnd::destroy)
                QdDestroyLight(l);
            else
                QdSetLightState(l, QD_LIGHT_OFF);
        pass.pause();
        if (end != LightEnd::destroy)
            for (QdLight* l : lights)
                QdDestroyLight(l);
        QdDestroyScene(scene);
        pass.resume();
    });
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK_CAPTURE(BM_Lights, remove, LightEnd::remove)->Name("lights/remove")->Apply(fromThousand);
BENCHMARK_CAPTURE(BM_Lights, destroy, LightEnd::destroy)->Name("lights/destroy")->Apply(fromThousand);
BENCHMARK_CAPTURE(BM_Lights, switch_off, LightEnd::switchOff)->Name("lights/switch_off")->Apply(fromThousand);

QdTexture* QDAPI countTexture(QdTexture* t)
{
    benchmark::DoNotOptimize(t);
    return t;
}

// n named textures in a dictionary of their own: added, found by name, named,
// walked once, destroyed oldest first.
void BM_TextureDict(benchmark::State& state)
{
    startOnNullDevice();
    const int n = sizeOf(state);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i)
        names.push_back("texture" + std::to_string(i));
    timePasses(state, [&](const Pass& pass) {
        pass.pause();
        QdTextureDictBegin();
        std::vector<QdTexture*> textures;
        for (int i = 0; i < n; ++i)
            textures.push_back(_qdCreateEmptyTexture()); // no raster: the names are measured
        pass.resume();
        for (int i = 0; i < n; ++i)
            QdAddTextureToDict(names[i].c_str(), textures[i]);
        for (int i = 0; i < n; ++i)
            benchmark::DoNotOptimize(QdFindNamedTexture(names[i].c_str()));
        char name[32];
        for (QdTexture* t : textures)
            benchmark::DoNotOptimize(QdGetTextureName(t, name, sizeof name));
        QdForAllNamedTextures(countTexture);
        for (QdTexture* t : textures)
            QdDestroyTexture(t);
        pass.pause();
        QdTextureDictEnd();
        pass.resume();
    });
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_TextureDict)->Name("texture_dict/add_find_name_walk_destroy")->Apply(fromThousand);

QdClump* runScript(const std::string& script)
{
    QdMemoryScriptSource source(script.data(), script.size());
    return _qdRunShapeScript(source);
}

// A model of n prototypes, each instanced once.
void BM_Prototypes(benchmark::State& state)
{
    startOnNullDevice();
    const int n = sizeOf(state);
    std::string script = "modelbegin\n";
    for (int i = 0; i < n; ++i)
        script += "protobegin p" + std::to_string(i) + "\nvertex 0 0 0\nprotoend\n";
    script += "clumpbegin\n";
    for (int i = 0; i < n; ++i)
        script += "protoinstance p" + std::to_string(i) + "\n";
    script += "clumpend\nmodelend\n";
    timePasses(state, [&](const Pass& pass) {
        QdClump* c = runScript(script);
        pass.pause();
        QdDestroyClump(c);
        pass.resume();
    });
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Prototypes)->Name("prototypes/instanced_once")->Apply(fromThousand);

// A chain n deep built from the root down: each new clump the child of the last.
QdClump* chain(int n)
{
    QdClump* root = QdCreateClump(0, 0);
    QdClump* last = root;
    for (int i = 1; i < n; ++i) {
        QdClump* c = QdCreateClump(0, 0);
        QdAddChildToClump(last, c);
        last = c;
    }
    return root;
}

void BM_ChainTopDown(benchmark::State& state)
{
    startOnNullDevice();
    const int n = sizeOf(state);
    timePasses(state, [&](const Pass& pass) {
        QdClump* root = chain(n);
        pass.pause();
        QdDestroyClump(root);
        pass.resume();
    });
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ChainTopDown)->Name("chain/build_top_down")->Apply(fromThousand);

// The root of a chain moved, then the LTM of every clump asked for, deepest last.
void BM_ChainLTMs(benchmark::State& state)
{
    startOnNullDevice();
    const int n = sizeOf(state);
    QdClump* root = chain(n);
    std::vector<QdClump*> clumps;
    for (QdClump* c = root; c; c = QdGetFirstChildClump(c))
        clumps.push_back(c);
    QdMatrix* move = QdCreateMatrix();
    QdTranslateMatrix(move, 1, 0, 0, QD_COMBINE_REPLACE);
    QdMatrix ltm;
    timePasses(state, [&](const Pass&) {
        QdTransformClump(root, move, QD_COMBINE_POSTCONCAT);
        for (QdClump* c : clumps)
            QdGetClumpLTM(c, &ltm);
    });
    QdDestroyMatrix(move);
    QdDestroyClump(root);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ChainLTMs)->Name("chain/every_ltm_after_moving_root")->Apply(fromThousand);

QdMemoryBlock writeChunk(std::uint32_t type, void* object)
{
    QdStream* w = QdOpenStream(QD_STREAM_MEMORY, QD_STREAM_WRITE, nullptr);
    QdWriteStreamChunk(w, type, object, 0);
    QdMemoryBlock block{};
    QdCloseStream(w, &block);
    return block;
}

// A strip of n triangles, each with a material of its own colour.
QdClump* coloured(int n)
{
    std::vector<QdPolygonRecord*> polygons;
    QdClump* c = strip(n, &polygons);
    for (int i = 0; i < n; ++i)
        QdSetPolygonColor(polygons[i], static_cast<float>(i % 97) / 97, static_cast<float>(i % 89) / 89,
                          static_cast<float>(i) / static_cast<float>(n));
    return c;
}

void BM_MaterialTableWrite(benchmark::State& state)
{
    startOnNullDevice();
    QdClump* c = coloured(sizeOf(state));
    timePasses(state, [&](const Pass& pass) {
        QdMemoryBlock block = writeChunk(QD_CHUNK_CLUM, c);
        pass.pause();
        QdFree(block.data);
        pass.resume();
    });
    QdDestroyClump(c);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MaterialTableWrite)->Name("chunk_tables/materials_write")->Apply(fromThousand);

void BM_MaterialTableRead(benchmark::State& state)
{
    startOnNullDevice();
    QdClump* c = coloured(sizeOf(state));
    QdMemoryBlock block = writeChunk(QD_CHUNK_CLUM, c);
    QdDestroyClump(c);
    timePasses(state, [&](const Pass& pass) {
        QdStream* r = QdOpenStream(QD_STREAM_MEMORY, QD_STREAM_READ, &block);
        QdClump* back = nullptr;
        QdFindStreamChunk(r, QD_CHUNK_CLUM);
        QdReadStreamChunk(r, QD_CHUNK_CLUM, &back, 0);
        pass.pause();
        QdCloseStream(r, nullptr);
        QdDestroyClump(back);
        pass.resume();
    });
    QdFree(block.data);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MaterialTableRead)->Name("chunk_tables/materials_read")->Apply(fromThousand);

// A scene of n clumps written.
void BM_SceneClumpTable(benchmark::State& state)
{
    startOnNullDevice();
    const int n = sizeOf(state);
    QdScene* scene = QdCreateScene();
    for (int i = 0; i < n; ++i)
        QdAddClumpToScene(scene, QdCreateClump(0, 0));
    timePasses(state, [&](const Pass& pass) {
        QdMemoryBlock block = writeChunk(QD_CHUNK_SCEN, scene);
        pass.pause();
        QdFree(block.data);
        pass.resume();
    });
    QdDestroyScene(scene);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SceneClumpTable)->Name("chunk_tables/scene_clumps_write")->Apply(fromThousand);

// n writes of 64 bytes into a memory stream.
void BM_MemoryStreamWrites(benchmark::State& state)
{
    startOnNullDevice();
    const int n = sizeOf(state);
    const char bytes[64] = {};
    timePasses(state, [&](const Pass& pass) {
        QdStream* w = QdOpenStream(QD_STREAM_MEMORY, QD_STREAM_WRITE, nullptr);
        for (int i = 0; i < n; ++i)
            QdWriteStream(w, bytes, sizeof bytes);
        QdMemoryBlock block{};
        QdCloseStream(w, &block);
        pass.pause();
        QdFree(block.data);
        pass.resume();
    });
    state.SetBytesProcessed(state.iterations() * n * 64);
}
BENCHMARK(BM_MemoryStreamWrites)->Name("memory_stream/writes_of_64_bytes")->Apply([](auto* b) { decades(b, 10000); });

// n clumps in chains 190 deep under one root: as deep as a chunk reader
// takes (deeper ones have no size).
QdClump* deepBranches(int n)
{
    constexpr int kBranch = 190;
    QdClump* root = QdCreateClump(0, 0);
    for (int made = 1; made < n; made += kBranch)
        QdAddChildToClump(root, chain(std::min(kBranch, n - made)));
    return root;
}

// The size of an ATOM of n clumps in deep chains.
void BM_ChunkChainSize(benchmark::State& state)
{
    startOnNullDevice();
    QdClump* root = deepBranches(sizeOf(state));
    timePasses(state, [&](const Pass&) { benchmark::DoNotOptimize(QdGetChunkSize(QD_CHUNK_ATOM, root, 0)); });
    QdDestroyClump(root);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChunkChainSize)->Name("chunk_chain/atom_size")->Apply(fromThousand);

// A CLUM of a chain n deep written, as deep as a reader takes.
void BM_ChunkChainWrite(benchmark::State& state)
{
    startOnNullDevice();
    QdClump* root = chain(sizeOf(state));
    timePasses(state, [&](const Pass& pass) {
        QdMemoryBlock block = writeChunk(QD_CHUNK_CLUM, root);
        pass.pause();
        QdFree(block.data);
        pass.resume();
    });
    QdDestroyClump(root);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChunkChainWrite)->Name("chunk_chain/clum_write")->Arg(19)->Arg(190)->Unit(benchmark::kMillisecond);

// Every point of an open spline of n points set, one by one.
void BM_SplineSetEveryPoint(benchmark::State& state)
{
    startOnNullDevice();
    const int n = sizeOf(state);
    std::vector<QdVector> points;
    for (int i = 0; i < n; ++i)
        points.push_back(QdVector{static_cast<float>(i), static_cast<float>(i % 7), 0});
    QdSpline* spline = QdCreateSpline(n, QD_SPLINE_OPEN, points.data());
    timePasses(state, [&](const Pass&) {
        for (int i = 0; i < n; ++i) {
            points[i].z += 1;
            QdSetSplinePoint(spline, i + 1, &points[i]);
        }
    });
    QdDestroySpline(spline);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SplineSetEveryPoint)->Name("spline/set_every_point")->Apply(fromThousand);

// What a pass frees stays mapped for the next: the C library otherwise hands
// the top of its heap, and every large block, back to the kernel, and the
// next pass pays a fault for each page it touches again (tens of
// microseconds a page on a virtual machine), charged to whichever row frees
// and allocates most, not to the work measured.
void keepFreedMemory()
{
#if defined(__GLIBC__)
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    mallopt(M_MMAP_MAX, 0);
#endif
}

// One immediate callback destroys every clump of the scene being drawn: each
// destruction waits for the render to return, then all go at once.
std::vector<QdClump*> toDestroy;

void QDAPI destroyEveryClumpOnce(QdGlobals*, QdClump*)
{
    for (QdClump* c : toDestroy)
        QdDestroyClump(c);
    toDestroy.clear();
}

void QDAPI realTransform(QdVertexRecord* first, int32_t count, const QdMatrix* m, QdCamera* camera, int32_t mode)
{
    qddl::transformVertices(first, count, *m, *camera, mode);
}

void BM_DestroyFromRenderCallback(benchmark::State& state)
{
    startOnNullDevice();
    // Clumps reach the callback only with their vertices on screen.
    const auto nullTransform = std::exchange(_qdGlobals.device.vertexTransform, realTransform);
    const int n = sizeOf(state);
    QdCamera* camera = QdCreateCamera(64, 64, nullptr);
    QdSetCameraViewport(camera, 0, 0, 64, 64);
    timePasses(state, [&](const Pass& pass) {
        pass.pause();
        QdScene* scene = QdCreateScene();
        for (int i = 0; i < n; ++i) {
            QdClump* c = QdCreateClump(4, 1);
            const float x = static_cast<float>(i % 7) - 3.5f;
            QdAddVertexToClump(c, x, -1, -5);
            QdAddVertexToClump(c, x + 1, -1, -5);
            QdAddVertexToClump(c, x + 1, 1, -5);
            int idx[3] = {1, 2, 3};
            QdAddPolygonToClump(c, 3, idx);
            QdSetClumpImmediateCallBack(c, destroyEveryClumpOnce);
            QdAddClumpToScene(scene, c);
            toDestroy.push_back(c);
        }
        QdBeginCameraUpdate(camera, nullptr);
        pass.resume();
        QdRenderScene(scene);
        pass.pause();
        QdEndCameraUpdate(camera);
        if (QdGetSceneNumClumps(scene) != 0)
            state.SkipWithError("clumps were left");
        QdDestroyScene(scene);
        pass.resume();
    });
    QdDestroyCamera(camera);
    _qdGlobals.device.vertexTransform = nullTransform;
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DestroyFromRenderCallback)->Name("render_callback/destroy_every_clump")->Apply([](auto* b) { decades(b, 320); });

}  // namespace

int main(int argc, char** argv)
{
    keepFreedMemory();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
