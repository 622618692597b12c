// The core's emitter and listener driving a real render engine, on both
// numeric paths: the 16-bit path is what a processor with the extension gets.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <memory>
#include <vector>

#include "emittercore.h"
#include "listenercore.h"

using namespace ambio;

namespace {

// Answers both settings with constants, so the engine does not depend on how the machine is set
// up. The ratio test below expects plain pan gains with these values.
struct NoTrue3D final : EngineSettings {
    void ReadClipSetting(std::uint32_t* v) const override { *v = 1; }
    void ReadTrue3DSetting(std::uint32_t* v) const override { *v = 0; }
};

struct NoCompletion final : BufferCompletion {
    void FreeConverted(void*) override {}
    void Signal(void*) override {}
};

constexpr int kRate = 22050;

// A looping sine emitter, a listener and an engine wired together for one numeric path. Members
// are built in declaration order, and several take references to earlier ones, so their order
// matters.
struct Scene {
    explicit Scene(bool int16) : engine(6, 3000, int16, &hr, &settings), listener(env)
    {
        // Without reverb the level of each output channel comes from the panned source alone,
        // which the ratio test relies on.
        env.reverbEnabled = 0;
        engine.AttachEnvironment(&env);
        EmitterSetup setup;
        setup.layout = {1, 16, false};
        setup.sampleRate = kRate;
        // Must be the opposite of the engine's int16 flag, so that the emitter delivers the sample
        // type the engine mixes.
        setup.floatPath = !int16;
        // The buffer holds only 50 frames while one output block takes 2560, so it has to loop. It
        // is exactly one period long, and the tone runs on without a jump at the seam.
        setup.bufferMode = AMBIO_BUFFERMODE_REPEAT;
        emitter = std::make_unique<EmitterCore>(setup, tables, env, completion);
        // One period of 441 Hz at 22050 Hz is 50 frames.
        sine.resize(50);
        for (int i = 0; i < 50; ++i)
            sine[i] = static_cast<std::int16_t>(std::lround(10000 * std::sin(2 * std::numbers::pi * i / 50)));
        header.cbSize = sizeof header;
        // A length in bytes, not samples: 50 samples make 100.
        header.bytes = static_cast<std::uint32_t>(sine.size() * 2);
        header.data = sine.data();
        emitter->Submit(&header);
    }

    NoTrue3D settings;
    // Declared ahead of engine, whose constructor gets its address: initialised later, it would
    // overwrite the constructor's result with kSOk.
    HResult hr = kSOk;
    EngineEnvironment env;
    RenderEngine engine;
    ListenerCore listener;
    // The tables and the completion sink precede the emitter that is given them, and so are
    // destroyed after it.
    SampleTables tables;
    NoCompletion completion;
    std::unique_ptr<EmitterCore> emitter;
    std::vector<std::int16_t> sine;
    AmbioBufferHeader header{};
};

// Expects interleaved stereo: starts at the channel's first sample and steps by two, dividing by
// the number of frames. An empty vector would give NaN.
double Rms(const std::vector<std::int16_t>& pcm, int channel)
{
    double sum = 0;
    for (std::size_t i = static_cast<std::size_t>(channel); i < pcm.size(); i += 2)
        sum += static_cast<double>(pcm[i]) * pcm[i];
    return std::sqrt(sum / (pcm.size() / 2));
}

}  // namespace

TEST(Scene, ASineToTheSideIsHeardWithThePanFiltersRatiosOnBothPaths)
{
    for (bool int16 : {false, true}) {
        Scene s(int16);
        ASSERT_EQ(s.hr, kSOk);
        int block = 0;
        ASSERT_EQ(s.engine.OpenOutput(&s.listener.pose(), 2, kRate, 2, 0, 120.0f, &block), kSOk);
        ASSERT_EQ(block, 2560);
        SourceNode* node;
        ASSERT_EQ(s.engine.AddSource(s.emitter.get(), kRate, 1, true, false, false, true, &node), kSOk);
        s.emitter->SetPosition({-3, 0, 1});  // left and ahead
        std::vector<std::int16_t> pcm(2 * block);
        // All three blocks go to the same buffer, so the levels below are measured on the third.
        for (int b = 0; b < 3; ++b)  // past the gain ramps of the first block
            ASSERT_EQ(s.engine.RenderBlock(pcm.data(), block, nullptr, 0), kSOk);
        // The expected gains are worked out apart from the render, from the same emitter position
        // and listener pose.
        GeometryResult g;
        SourceGeometry(s.emitter.get()).Compute(&s.listener.pose(), 0, 0.0f, &g);
        float left, right;
        PanGains(g.azimuth, g.elevation, g.blend, &left, &right);
        // With the source at x = -3 the left gain must be the larger; equal gains would let an
        // engine that ignores panning pass.
        ASSERT_GT(left, right);
        // Comparing ratios cancels whatever scales both channels alike, such as the loss over
        // distance.
        EXPECT_NEAR(Rms(pcm, 1) / Rms(pcm, 0), right / left, 0.01) << (int16 ? "16-bit" : "float");
        // A floor on the level, since a ratio taken between two nearly silent channels would prove
        // nothing.
        EXPECT_GT(Rms(pcm, 0), 500.0);
    }
}

TEST(Scene, AReleasedListenerIsNoLongerReadByTheEngine)
{
    Scene s(false);
    // On the heap, so that the pose can really be freed while the engine lives on.
    auto pose = std::make_unique<ListenerPose>(s.listener.pose());
    int block = 0;
    ASSERT_EQ(s.engine.OpenOutput(pose.get(), 2, kRate, 2, 0, 120.0f, &block), kSOk);
    SourceNode* node;
    ASSERT_EQ(s.engine.AddSource(s.emitter.get(), kRate, 1, false, false, false, false, &node), kSOk);
    float gain = 0;
    ASSERT_EQ(s.engine.QuerySourceGain(node, &gain), kSOk);
    EXPECT_GT(gain, 0.0f);
    // Equal in value but at another address: the engine must recognise its listener by pointer,
    // not by content.
    ListenerPose other = *pose;
    s.engine.DetachListener(&other);  // not the engine's listener: nothing happens
    ASSERT_EQ(s.engine.QuerySourceGain(node, &gain), kSOk);
    EXPECT_GT(gain, 0.0f);
    // Detach comes before the reset, because the engine holds the bare pointer and would otherwise
    // be left with freed memory.
    s.engine.DetachListener(pose.get());
    pose.reset();
    // The source stays registered without a listener: the query still succeeds and reports a gain
    // of zero, while rendering is refused.
    EXPECT_EQ(s.engine.QuerySourceGain(node, &gain), kSOk);
    EXPECT_EQ(gain, 0.0f);
    std::vector<std::int16_t> pcm(2 * block);
    EXPECT_EQ(s.engine.RenderBlock(pcm.data(), block, nullptr, 0), kEUnexpected);
    // A new listener brings the source back.
    ASSERT_EQ(s.engine.OpenOutput(&s.listener.pose(), 2, kRate, 2, 0, 120.0f, &block), kSOk);
    EXPECT_EQ(s.engine.RenderBlock(pcm.data(), block, nullptr, 0), kSOk);
    ASSERT_EQ(s.engine.QuerySourceGain(node, &gain), kSOk);
    EXPECT_GT(gain, 0.0f);
    s.engine.RemoveSource(node);
}
