// Free-list allocation against its peer, the run-time library's heap.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "base/freelist.h"
#include "qdlib.h"

namespace {

// Each iteration takes all 256 blocks before giving any back, so neither allocator can serve a row
// by recycling one block.
constexpr int kBatch = 256;

void BM_FreeListAllocReturn(benchmark::State& state)
{
    QdInitialize(nullptr);
    QdFreeList* list = _qdCreateFreeList("bench", static_cast<int>(state.range(0)));
    std::vector<void*> held(kBatch);
    for (auto _ : state) {
        for (void*& p : held)
            p = _qdAllocFromFreeList(list);
        benchmark::DoNotOptimize(held.data());
        for (void* p : held)
            _qdReturnToFreeList(list, p);
    }
    // One item is an allocation plus its return: 10 iterations count as 2,560 items.
    state.SetItemsProcessed(state.iterations() * kBatch);
    QdRelease();
}

void BM_MallocFree(benchmark::State& state)
{
    std::vector<void*> held(kBatch);
    for (auto _ : state) {
        for (void*& p : held)
            p = std::malloc(static_cast<size_t>(state.range(0)));
        // Makes the pointers observable; a compiler may otherwise remove a malloc whose block is
        // only freed.
        benchmark::DoNotOptimize(held.data());
        for (void* p : held)
            std::free(p);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

}  // namespace

// Both benchmarks take the same two block sizes, so their rows compare pair by pair.
BENCHMARK(BM_FreeListAllocReturn)->Name("alloc_return/ours")->Arg(72)->Arg(412);
BENCHMARK(BM_MallocFree)->Name("alloc_return/peer-malloc")->Arg(72)->Arg(412);
BENCHMARK_MAIN();
