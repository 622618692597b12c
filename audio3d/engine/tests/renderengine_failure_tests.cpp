// Failure paths of the engine: chains that cannot be built leave no trace
// behind in the source list or the output.
#include <gtest/gtest.h>

#include <vector>

#include "enginefixture.h"

using namespace ambio;
using namespace ambio::testing;

namespace {

struct QuietFilter final : SpatialFilter {
    std::vector<float> spectra;
    HResult Process(void*, void**, float, float, float, float, float) override { return kSOk; }
};

// Head-related filters that fail to be made, or spectral ones of a given hop.
struct Factory final : HrtfFilterFactory {
    bool fail = false;
    std::vector<int> hops;  // one per filter made; 0: not spectral
    std::size_t made = 0;
    std::unique_ptr<SpatialFilter> CreateHrtfFilter(int, int, int, int, bool, int* spectral,
                                                    SpectralLayout* layout) override
    {
        if (fail)
            return nullptr;
        auto f = std::make_unique<QuietFilter>();
        // Filters past the end of hops count as not spectral, so an empty list gives plain filters
        // throughout.
        const int hop = made < hops.size() ? hops[made] : 0;
        // Refused requests return earlier and are not counted, so the index into hops moves on
        // only with a filter really made.
        ++made;
        *spectral = hop > 0;
        if (hop > 0) {
            // The layout gets a bare pointer into this vector, so the spectra live exactly as long
            // as the filter that owns them. A hop of 64 takes 4 x 64 x 64 = 16384 zeroed floats.
            f->spectra.assign(static_cast<std::size_t>(4 * hop) * 64, 0.0f);
            layout->hop = hop;
            layout->fftLength = 2 * hop + 2;
            layout->fftOrder = 7;
            layout->mainSpectra = f->spectra.data();
        }
        return f;
    }
};

constexpr int kRate = 22050;

}  // namespace

TEST(RenderEngineFailures, ASourceWhoseChainFailsLeavesTheList)
{
    Factory factory;
    factory.fail = true;
    HResult hr;
    RenderEngine engine(6, 3000, false, &hr, nullptr, &factory);
    int block;
    ASSERT_EQ(engine.OpenOutput(&kListener, 2, kRate, 2, 0, 120.0f, &block), kSOk);
    TestEmitter emitter(false, 1, [](long, int) { return 1000.0; });
    // A non-null start value, so that the null check below proves AddSource cleared it on failure.
    SourceNode* node = reinterpret_cast<SourceNode*>(1);
    EXPECT_EQ(engine.AddSource(&emitter, kRate, 1, false, false, false, false, &node), kEOutOfMemory);
    EXPECT_EQ(node, nullptr);
    renderPcm16(engine, block, 2);
    EXPECT_TRUE(emitter.pulls.empty()) << "no node is left to pull";
}

TEST(RenderEngineFailures, AFailedRebuildClosesTheOutputAndKeepsTheNodes)
{
    Factory factory;
    HResult hr;
    RenderEngine engine(6, 3000, false, &hr, nullptr, &factory);
    TestEmitter emitter(false, 1, [](long, int) { return 1000.0; });
    SourceNode* node;
    ASSERT_EQ(engine.AddSource(&emitter, kRate, 1, false, false, false, false, &node), kSOk);
    // The node already has its place in the list; from here only the rebuild of its chain can
    // fail.
    factory.fail = true;
    int block;
    EXPECT_EQ(engine.OpenOutput(&kListener, 2, kRate, 2, 0, 120.0f, &block), kEOutOfMemory);
    // The length is written out, since nothing here shows that a failed open fills in block.
    std::vector<std::int16_t> pcm(2 * 2560);
    EXPECT_EQ(engine.RenderBlock(pcm.data(), 2560, nullptr, 0), kEUnexpected);
    factory.fail = false;
    ASSERT_EQ(engine.OpenOutput(&kListener, 2, kRate, 2, 0, 120.0f, &block), kSOk);
    renderPcm16(engine, block, 2);
    EXPECT_EQ(emitter.pulls.size(), 1u) << "the node got its chain with the next output";
    EXPECT_EQ(engine.RemoveSource(node), kSOk);
}

TEST(RenderEngineFailures, ASpectralSourceOfAnotherLayoutIsRefused)
{
    Factory factory;
    // One hop for each filter in the order made: a gets 64, b 128 and c 64. The FFT lengths are
    // then 130, 258 and 130, so b disagrees with the layout a has set.
    factory.hops = {64, 128, 64};
    HResult hr;
    RenderEngine engine(6, 3000, false, &hr, nullptr, &factory);
    int block;
    ASSERT_EQ(engine.OpenOutput(&kListener, 2, kRate, 2, 0, 120.0f, &block), kSOk);
    TestEmitter a(false, 1, [](long, int) { return 0.0; }), b = a, c = a;
    SourceNode *na, *nb, *nc;
    ASSERT_EQ(engine.AddSource(&a, kRate, 1, false, false, false, false, &na), kSOk);
    EXPECT_EQ(engine.AddSource(&b, kRate, 1, false, false, false, false, &nb), kEOutOfMemory);
    EXPECT_EQ(nb, nullptr);
    EXPECT_EQ(engine.AddSource(&c, kRate, 1, false, false, false, false, &nc), kSOk) << "same layout joins";
    renderPcm16(engine, block, 2);
    EXPECT_EQ(a.pulls.size(), 1u);
    EXPECT_TRUE(b.pulls.empty());
    EXPECT_EQ(c.pulls.size(), 1u);
}
