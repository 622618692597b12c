// The render engine end to end with test emitters: group rates and block
// lengths, silence, filter choice, range fades, reverb tails, the output
// stage choice, split regions and source gain queries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "enginefixture.h"
#include "keyedlist.h"
#include "renderengine.h"

namespace ambio {
namespace {

using testing::kListener;
using testing::renderPcm16;
using testing::TestEmitter;
using testing::TestSettings;

// Checks the list's cursor rules: Rewind puts the cursor before the first node, Next steps onto a
// node and hands out its value, and RemoveCurrent takes out the node the cursor stands on,
// stepping back so that the next Next reaches the follower.
TEST(KeyedList, CursorProtocolAndPointerSizedKeys)
{
    KeyedList list;
    EXPECT_TRUE(list.IsEmpty());
    int a = 1, b = 2, c = 3;
    // All bits set, less five: a key that needs the full width of a pointer. Its neighbour wide -
    // 1 is looked up below and must not match.
    const auto wide = static_cast<KeyedList::Key>(~static_cast<std::uintptr_t>(0) - 5);
    ASSERT_TRUE(list.PushFront(&a, 7));
    ASSERT_TRUE(list.PushFront(&b, wide));
    ASSERT_TRUE(list.PushFront(&c, 7));
    KeyedList::Value v = nullptr;
    EXPECT_TRUE(list.Find(7, &v));
    EXPECT_EQ(v, &c) << "the most recently pushed of equal keys";
    EXPECT_TRUE(list.Find(wide, &v));
    EXPECT_EQ(v, &b);
    EXPECT_FALSE(list.Find(wide - 1, &v));

    list.Rewind();
    EXPECT_FALSE(list.RemoveCurrent()) << "nothing before the first node";
    std::vector<void*> order;
    while (list.Next(&v))
        order.push_back(v);
    // Each push goes to the front, so the walk meets the values in the reverse of the order they
    // were pushed.
    EXPECT_EQ(order, (std::vector<void*>{&c, &b, &a}));

    // Removing while walking: the walk goes on with the node that followed.
    list.Rewind();
    list.Next(&v);
    list.Next(&v);
    // The second Next stood on b, so c and a remain.
    EXPECT_TRUE(list.RemoveCurrent());
    ASSERT_TRUE(list.Next(&v));
    EXPECT_EQ(v, &a);
    EXPECT_FALSE(list.Next(&v));
    list.Rewind();
    list.Next(&v);
    EXPECT_TRUE(list.RemoveCurrent());
    ASSERT_TRUE(list.Next(&v));
    EXPECT_EQ(v, &a) << "removing the first node puts the cursor before the list";
    list.Clear();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_FALSE(list.Next(&v));
}

TEST(RenderEngine, GroupRatesFrameLengthsAndBlocks)
{
    struct Group {
        int source, output, key;
        float ratio;
    };
    // The group rate is the output rate times a power of two, here from a quarter to four times,
    // and the ratio is the source rate over it: 48000 / 88200 = 0.544218. The ends hold, so 5000
    // Hz stays at 11025 and 400000 Hz at 176400 with a ratio above 2. In the last row the key is
    // 5512.5 cut to 5512, yet the ratio is taken against the uncut value, 5512 / 5512.5 =
    // 0.999909.
    const Group groups[] = {
        {8000, 44100, 11025, 0.725624f}, {11025, 44100, 11025, 1.0f}, {5000, 44100, 11025, 0.453515f},
        {22050, 44100, 22050, 1.0f},     {44100, 44100, 44100, 1.0f}, {48000, 44100, 88200, 0.544218f},
        {96000, 44100, 176400, 0.544218f}, {400000, 44100, 176400, 2.267574f},
        {5512, 22050, 5512, 0.999909f},
    };
    for (const Group& g : groups) {
        int key;
        float ratio;
        RenderEngine::GroupRate(g.source, g.output, &key, &ratio);
        EXPECT_EQ(key, g.key) << g.source << " at " << g.output;
        EXPECT_NEAR(ratio, g.ratio, 1e-5) << g.source << " at " << g.output;
    }
    struct Block {
        int rate;
        float ms;
        int frames;
    };
    // Block lengths come in steps that grow with the rate. At 22050 Hz, 120 ms is 2646 frames and
    // becomes 5 x 512 = 2560; at 44100 Hz, 5292 becomes 5 x 1024 = 5120. A request below one step
    // still gets a whole one: 10 ms at 12000 Hz is 120 frames and becomes 256, while one hertz
    // more moves to the 512 step. Zero and negative zero milliseconds still give a full-sized
    // block.
    const Block blocks[] = {
        {22050, 120, 2560}, {6000, 120, 1024}, {44100, 120, 5120}, {8000, 120, 1024},
        {11025, 120, 1280}, {48000, 0.0f, 6144}, {24000, -0.0f, 3072}, {12000, 10, 256},
        {12001, 10, 512}, {6001, 120, 768}, {96000, 400, 38912},
    };
    for (const Block& b : blocks)
        EXPECT_EQ(RenderEngine::BlockFrames(b.rate, b.ms), b.frames) << b.rate << " Hz " << b.ms << " ms";
}

// An engine with its own environment. The engine works from the address of env, so a test changes
// s.env between blocks to steer the next one, and a Scene must stay where it was built.
struct Scene {
    explicit Scene(bool int16, TestSettings* settings = nullptr)
    {
        // Starts as a failure, so the check passes only if the constructor reports success itself.
        HResult hr = kEFail;
        engine = std::make_unique<RenderEngine>(5, 200, int16, &hr, settings);
        EXPECT_EQ(hr, kSOk);
        engine->AttachEnvironment(&env);
    }
    // Opens or reopens the output and returns the block length in frames, which later renders must
    // match exactly. The checks in these helpers are EXPECT, because googletest's fatal ASSERT can
    // only be used in functions returning void.
    int open(int rate, int channels, float ms = 120.0f, int bytes = 2, int peripheral = 0)
    {
        int frames = 0;
        EXPECT_EQ(engine->OpenOutput(&kListener, bytes, rate, channels, peripheral, ms, &frames), kSOk);
        return frames;
    }
    SourceNode* add(TestEmitter& e, int rate, int channels = 1, bool nonPositional = false,
                    bool gainOnly = false)
    {
        SourceNode* node = nullptr;
        EXPECT_EQ(engine->AddSource(&e, rate, channels, true, nonPositional, gainOnly, false, &node), kSOk);
        return node;
    }
    // Declared before the engine and so destroyed after it; the engine never outlives the
    // environment it points to.
    EngineEnvironment env;
    std::unique_ptr<RenderEngine> engine;
};

auto constant(double v)
{
    return [v](long, int) { return v; };
}

auto sine(double amplitude, double cyclesPerSample)
{
    // Captured by value, since the function outlives this call. Adding the channel number to the
    // phase makes the channels of a stereo source differ.
    return [=](long i, int c) {
        return amplitude * std::sin(2 * std::numbers::pi * cyclesPerSample * i + c);
    };
}

TEST(RenderEngine, SilenceWithoutSourcesAndRefusedRenders)
{
    for (bool int16 : {false, true}) {
        Scene s(int16);
        // The 0x11 fill is neither 8-bit silence (0x80) nor zero, so both a write and a missing
        // write show.
        std::vector<std::uint8_t> bytes(1024 * 2, 0x11);
        EXPECT_EQ(s.engine->RenderBlock(bytes.data(), 1024, nullptr, 0), kEUnexpected);
        EXPECT_EQ(bytes[0], 0x11) << "nothing is written without output";
        const int frames = s.open(22050, 2, 120, 1);
        ASSERT_EQ(frames, 2560);
        bytes.assign(frames * 2, 0x11);
        // The offset is in bytes: 1000 frames of two 8-bit channels end at 2000. The two regions
        // together make up the 2560 frames.
        EXPECT_EQ(s.engine->RenderBlock(bytes.data(), 1000, bytes.data() + 2000, frames - 1000), kSOk);
        EXPECT_EQ(bytes, std::vector<std::uint8_t>(frames * 2, 0x80));
        // The frames of the regions must add up to the block exactly; one short is refused.
        EXPECT_EQ(s.engine->RenderBlock(bytes.data(), frames - 1, nullptr, 0), kEInvalidArg);
        EXPECT_EQ(s.engine->RenderBlock(nullptr, frames, nullptr, 0), kEInvalidArg);

        // Reopened as 16-bit mono at the same rate and duration. The block length depends on those
        // two alone, so frames still holds.
        s.open(22050, 1, 120, 2);
        std::vector<std::int16_t> pcm = renderPcm16(*s.engine, frames, 1);
        EXPECT_EQ(pcm, std::vector<std::int16_t>(frames, 0));
        // Every source out of range, and no tail: silence too.
        TestEmitter far(int16, 1, constant(10000));
        far.shape.position = {0, 0, 50};
        s.add(far, 22050);
        pcm = renderPcm16(*s.engine, frames, 1);
        EXPECT_EQ(pcm, std::vector<std::int16_t>(frames, 0));
        EXPECT_TRUE(far.pulls.empty()) << "an out-of-range source is not pulled";
    }
}

TEST(RenderEngine, NonPositionalSourcePlaysAtTheSourceGain)
{
    for (bool int16 : {false, true}) {
        Scene s(int16);
        // With the reverb off, the output is the direct sound only and can be compared with a
        // computed level.
        s.env.reverbEnabled = 0;
        const int frames = s.open(22050, 1);
        TestEmitter e(int16, 1, constant(10000));
        s.add(e, 22050, 1, true);
        // The first block of a new chain ramps up from silence, so it is thrown away and the level
        // is measured on the second.
        renderPcm16(*s.engine, frames, 1);
        const auto pcm = renderPcm16(*s.engine, frames, 1);
        // On the float path a constant 10000 comes out as 10000 x 0.7071 = 7071; the 16-bit path
        // is further scaled by its own unity gain.
        for (int i = 0; i < frames; ++i)
            ASSERT_NEAR(pcm[i], 10000 * kSqrtHalf * (int16 ? testing::unityGainOf(true) : 1.0), 2.0)
                << (int16 ? "16-bit " : "float ") << i;
    }
}

TEST(RenderEngine, MonoOutputNeverPansAndStereoDoes)
{
    for (bool int16 : {false, true}) {
        std::vector<std::int16_t> level[2];
        for (int side = 0; side < 2; ++side) {
            Scene s(int16);
            s.env.reverbEnabled = 0;
            const int frames = s.open(22050, 1);
            TestEmitter e(int16, 1, constant(10000));
            // Both places are 0.5 from the listener's origin, so only the direction differs and
            // the levels can be compared exactly.
            e.shape.position = side == 0 ? Vec3{-0.5f, 0, 0} : Vec3{0, 0, 0.5f};
            s.add(e, 22050);
            renderPcm16(*s.engine, frames, 1);
            level[side] = renderPcm16(*s.engine, frames, 1);
        }
        EXPECT_EQ(level[0], level[1]) << "left or ahead, the same gain on a mono output";

        Scene s(int16);
        s.env.reverbEnabled = 0;
        const int frames = s.open(22050, 2);
        TestEmitter e(int16, 1, constant(10000));
        e.shape.position = {-2.0f, 0, 0};
        e.setRanges(1, 1, 10, 10);
        s.add(e, 22050);
        renderPcm16(*s.engine, frames, 2);
        const auto pcm = renderPcm16(*s.engine, frames, 2);
        // Samples are interleaved: for frame 100 the left one is at 200 and the right one at 201.
        EXPECT_GT(pcm[2 * 100], 5 * pcm[2 * 100 + 1]) << "a source on the left is louder on the left";
    }
}

TEST(RenderEngine, SourceLeavingItsRangeFadesOutOverOneBlock)
{
    for (bool int16 : {false, true}) {
        Scene s(int16);
        s.env.reverbEnabled = 0;
        const int frames = s.open(22050, 1);
        TestEmitter e(int16, 1, constant(10000));
        s.add(e, 22050);
        // Two blocks bring the gain to its steady value, so the fade below starts from full level.
        renderPcm16(*s.engine, frames, 1);
        renderPcm16(*s.engine, frames, 1);
        e.shape.position = {0, 0, 11};  // past the cutoff range of 10
        const auto fading = renderPcm16(*s.engine, frames, 1);
        ASSERT_EQ(e.pulls.size(), 3u);
        EXPECT_NEAR(e.gains.back(), kSqrtHalf * 0.00001f, 1e-9) << "pulled once more at a token gain";
        // The gain ramps across the block: near the start the source is still loud, and at the end
        // 10000 x 0.7071 x 0.00001 is about 0.07, which is as good as silent.
        EXPECT_GT(fading[20], 1000);
        EXPECT_LT(std::abs(fading[frames - 1]), 2);
        const auto after = renderPcm16(*s.engine, frames, 1);
        EXPECT_EQ(e.pulls.size(), 3u) << "then no longer rendered";
        EXPECT_EQ(after, std::vector<std::int16_t>(frames, 0));
    }
}

TEST(RenderEngine, SourcesPullTheFramesOfTheirRateGroup)
{
    // Output 44100 Hz, 120 ms: 5120 frames; the 11025 group runs 1280 frames
    // a block, the group at twice the output rate 10240.
    Scene s(true);
    const int frames = s.open(44100, 2);
    ASSERT_EQ(frames, 5120);
    // The sources are silent, because only the number of frames asked of each one matters here.
    TestEmitter slow(true, 1, constant(0)), fast(true, 1, constant(0)), same(true, 1, constant(0));
    s.add(slow, 8000);
    s.add(fast, 48000);
    s.add(same, 44100);
    renderPcm16(*s.engine, frames, 2);
    ASSERT_EQ(slow.pulls.size(), 1u);
    // Fractions are cut in the first block: 1280 x 8000 / 11025 is 928.8 and 10240 x 48000 / 88200
    // is 5572.8.
    EXPECT_EQ(slow.pulls[0], 928) << "1280 x 8000 / 11025";
    EXPECT_EQ(fast.pulls[0], 5572) << "10240 x 48000 / 88200";
    EXPECT_EQ(same.pulls[0], 5120);
}

// An impulse in the middle of the source's second block (the send ramps
// up from silence over the first one), zeros around it.
auto impulse(double height)
{
    // The tests that use this run source and output at 11025 Hz with blocks of 1280 frames, so
    // sample 2000 falls 720 frames into the second block. Another rate or block length would need
    // another index.
    return [height](long i, int) { return i == 2000 ? height : 0.0; };
}

double peak(const std::vector<std::int16_t>& pcm, std::size_t from, std::size_t to)
{
    // The range is half open and counts interleaved samples, not frames; the caller must keep it
    // inside the buffer. Widening to double first lets -32768 give 32768.
    double m = 0;
    for (std::size_t i = from; i < to; ++i)
        m = std::max(m, std::abs(static_cast<double>(pcm[i])));
    return m;
}

// Sources more than 16 times the output rate: their group runs at 4 times
// the output rate, and the step is held at 4.0 from the first block, so no
// block pulls more than the 4 x group block frames the buffers hold.
TEST(RenderEngine, SourcesFarAboveTheOutputRatePullAtMostFourGroupBlocks)
{
    struct Case {
        int source, output;
    };
    // Each source is just over or well over 16 times its output: 24, 17.4 and 16.1 times. For
    // 192000 into 8000 the group runs at 32000, so an unheld step would be 6 and would pull half
    // as much again as the buffers hold.
    for (const Case c : {Case{192000, 8000}, Case{192000, 11025}, Case{356000, 22050}}) {
        for (bool int16 : {false, true}) {
            for (int level3d : {1, 2}) {
                Scene s(int16);
                s.env.level3d = level3d;
                s.env.reverbEnabled = 1;
                const int frames = s.open(c.output, 2);
                TestEmitter mono(int16, 1, sine(8000, 0.001)), stereo(int16, 2, sine(8000, 0.001));
                // One source of each kind, non-positional mono and gain-only stereo, so the limit
                // is checked for both in the same mix.
                s.add(mono, c.source, 1, true);
                s.add(stereo, c.source, 2, false, true);
                std::vector<std::int16_t> pcm;
                for (int block = 0; block < 3; ++block)
                    pcm = renderPcm16(*s.engine, frames, 2);
                // For 8000 Hz output a block is 1024 frames, the group block 4096, and the pull at
                // the held step 16384.
                const int groupBlock = 4 * frames;
                for (const TestEmitter* e : {&mono, &stereo}) {
                    ASSERT_EQ(e->pulls.size(), 3u);
                    for (int pulled : e->pulls)
                        EXPECT_EQ(pulled, 4 * groupBlock) << c.source << " into " << c.output;
                }
                // The limit must not be met by muting: the third block still has to carry sound.
                EXPECT_GT(peak(pcm, 0, pcm.size()), 1000.0) << c.source << " into " << c.output;
            }
        }
    }
}

// A source that keeps more channels than the mix has planes: each channel
// is heard, at an equal share of power. The first channels take their own
// planes (left, right), the further ones are spread over all planes alike.
TEST(RenderEngine, KeptChannelsBeyondThePlanesAreAllMixed)
{
    for (bool int16 : {false, true}) {
        for (int outputChannels : {2, 1}) {
            for (int channels : {2, 3, 6}) {
                std::vector<double> power;
                // A fresh scene for each channel, with only that channel sounding, so the output
                // is that channel's share of the mix and nothing left from the one before.
                for (int active = 0; active < channels; ++active) {
                    Scene s(int16);
                    s.env.reverbEnabled = 0;
                    const int frames = s.open(22050, outputChannels);
                    TestEmitter e(int16, channels, [active](long, int c) { return c == active ? 8000.0 : 0.0; });
                    s.add(e, 22050, channels, false, true);
                    renderPcm16(*s.engine, frames, outputChannels);
                    const auto pcm = renderPcm16(*s.engine, frames, outputChannels);
                    // Any frame of the steady block would do, as the input is constant. On mono
                    // output both indexes name the same sample, so only left goes into the power
                    // there.
                    const double left = pcm[100 * outputChannels];
                    const double right = pcm[100 * outputChannels + outputChannels - 1];
                    const std::string what = std::string(int16 ? "16-bit" : "float") + ", " +
                                             std::to_string(channels) + " channels on " +
                                             std::to_string(outputChannels) + ", channel " +
                                             std::to_string(active);
                    // On stereo, channels 0 and 1 must stay wholly in their own plane, while later
                    // ones must be equal in both. A channel at level L in one plane has power L x
                    // L; spread over two planes at L / 1.414 each, it has the same sum.
                    if (outputChannels == 2) {
                        if (active == 0)
                            EXPECT_EQ(right, 0.0) << what;
                        else if (active == 1)
                            EXPECT_EQ(left, 0.0) << what;
                        else
                            EXPECT_NEAR(left, right, 1.0) << what;
                        power.push_back(left * left + right * right);
                    } else {
                        power.push_back(left * left);
                    }
                    // Also guards the comparison below, which divides by the power of channel 0.
                    EXPECT_GT(power.back(), 1e5) << what;
                }
                for (double p : power)
                    EXPECT_NEAR(p / power[0], 1.0, 0.01)
                        << (int16 ? "16-bit, " : "float, ") << channels << " channels on " << outputChannels;
            }
        }
    }
}

TEST(RenderEngine, ReverbTailFadesWithinOneBlockWhenTheSendStops)
{
    for (bool int16 : {false, true}) {
        Scene s(int16);
        s.env.reverbLevel = 0.9f;
        const int frames = s.open(11025, 1);
        ASSERT_EQ(frames, 1280);
        TestEmitter e(int16, 1, impulse(30000));
        s.add(e, 11025, 1, true);
        // The first block brings the send up from silence and the second carries the impulse, so
        // what the third holds is tail alone.
        renderPcm16(*s.engine, frames, 1);
        renderPcm16(*s.engine, frames, 1);
        e.dry = true;
        const auto tail = renderPcm16(*s.engine, frames, 1);
        // Only the start of the block is measured for the tail, since the fade takes it to exactly
        // zero by the last frame.
        EXPECT_GT(peak(tail, 0, 200), 100.0) << "the tail goes on into the next block";
        EXPECT_EQ(tail[frames - 1], 0) << "and fades out within it";
        const auto after = renderPcm16(*s.engine, frames, 1);
        EXPECT_EQ(after, std::vector<std::int16_t>(frames, 0));
    }
}

TEST(RenderEngine, ChangingTheDecayTimeClearsTheTailForOneBlock)
{
    for (bool int16 : {false, true}) {
        Scene s(int16);
        s.env.reverbLevel = 0.9f;
        s.env.decayTime = 2.0f;
        const int frames = s.open(11025, 1);
        TestEmitter e(int16, 1, impulse(30000));
        s.add(e, 11025, 1, true);
        renderPcm16(*s.engine, frames, 1);
        renderPcm16(*s.engine, frames, 1);
        // The source gives zeros after its impulse, so this block proves a tail is ringing before
        // the decay time changes.
        const auto ringing = renderPcm16(*s.engine, frames, 1);
        EXPECT_GT(peak(ringing, 0, frames), 100.0);
        // The change is picked up by the next render: that block fades the old tail out, and the
        // one after starts from cleared reverb state. Without the clearing, the remains of the old
        // tail would return at full level.
        s.env.decayTime = 1.0f;
        const auto fading = renderPcm16(*s.engine, frames, 1);
        EXPECT_GT(peak(fading, 0, 200), 100.0);
        EXPECT_EQ(fading[frames - 1], 0);
        const auto cleared = renderPcm16(*s.engine, frames, 1);
        EXPECT_EQ(cleared, std::vector<std::int16_t>(frames, 0)) << "the old tail is gone";
    }
}

TEST(RenderEngine, RemovingTheLastSourceOfAGroupFadesItsTail)
{
    for (bool int16 : {false, true}) {
        Scene s(int16);
        s.env.reverbLevel = 0.9f;
        const int frames = s.open(11025, 1);
        TestEmitter e(int16, 1, impulse(30000));
        SourceNode* node = s.add(e, 11025, 1, true);
        renderPcm16(*s.engine, frames, 1);
        renderPcm16(*s.engine, frames, 1);
        // This was the only source of its group, so the tail below has to come from what the group
        // itself keeps; a group dropped along with its last source would cut the sound off with a
        // click.
        EXPECT_EQ(s.engine->RemoveSource(node), kSOk);
        EXPECT_EQ(s.engine->RemoveSource(node), kEInvalidArg) << "a node is removed once";
        const auto tail = renderPcm16(*s.engine, frames, 1);
        EXPECT_GT(peak(tail, 0, 200), 100.0);
        EXPECT_EQ(tail[frames - 1], 0);
        EXPECT_EQ(renderPcm16(*s.engine, frames, 1), std::vector<std::int16_t>(frames, 0));
    }
}

TEST(RenderEngine, CrosstalkStageOnlyForTrue3DOnSpeakers)
{
    struct Case {
        int level3d;
        int peripheral;
        bool crosstalk;
    };
    // Renders one case with the true3d setting given and returns its second, steady block. The
    // scene is the same otherwise, so a difference between two results can only come from that
    // setting.
    const auto render = [](bool int16, std::uint32_t true3d, const Case& c) {
        TestSettings settings;
        settings.true3d = true3d;
        Scene s(int16, &settings);
        s.env.reverbEnabled = 0;
        s.env.level3d = c.level3d;
        const int frames = s.open(44100, 2, 120, 2, c.peripheral);
        TestEmitter e(int16, 1, sine(8000, 0.01));
        s.add(e, 44100, 1, true);
        renderPcm16(*s.engine, frames, 2);
        return renderPcm16(*s.engine, frames, 2);
    };
    // The stage is seen by its effect: outputs with true3d on and off must differ where it
    // applies, at levels 2 and 1 on speakers, and be identical at level 0 or with peripheral 1.
    for (bool int16 : {false, true})
        for (Case c : {Case{2, 0, true}, Case{1, 0, true}, Case{0, 0, false}, Case{2, 1, false}})
            EXPECT_EQ(render(int16, 1, c) != render(int16, 0, c), c.crosstalk)
                << "level " << c.level3d << " peripheral " << c.peripheral;
}

TEST(RenderEngine, TwoRegionsCarryTheSameBlockAsOne)
{
    for (bool int16 : {false, true}) {
        Scene one(int16), two(int16);
        const int frames = one.open(22050, 2);
        two.open(22050, 2);
        // Two emitters with equal signals, since each engine must pull from a source of its own; a
        // shared one would move on twice a block.
        TestEmitter a(int16, 1, sine(9000, 0.013)), b(int16, 1, sine(9000, 0.013));
        a.shape.position = b.shape.position = {-1.0f, 0.5f, 2.0f};
        one.add(a, 16000);
        two.add(b, 16000);
        // Several blocks, so that a difference in the state carried from one block to the next
        // would show as well.
        for (int block = 0; block < 3; ++block) {
            std::vector<std::int16_t> whole(frames * 2), split(frames * 2);
            ASSERT_EQ(one.engine->RenderBlock(whole.data(), frames, nullptr, 0), kSOk);
            // 700 stereo frames are 1400 samples, which is where the second region begins; the
            // pointer counts samples here, not bytes.
            ASSERT_EQ(two.engine->RenderBlock(split.data(), 700, split.data() + 1400, frames - 700), kSOk);
            ASSERT_EQ(whole, split) << "block " << block;
        }
    }
}

TEST(RenderEngine, ReopeningTheOutputRestartsTheGainRamps)
{
    Scene s(false);
    s.env.reverbEnabled = 0;
    int frames = s.open(22050, 1);
    TestEmitter e(false, 1, constant(10000));
    s.add(e, 22050);
    const auto first = renderPcm16(*s.engine, frames, 1);
    EXPECT_EQ(first[0], 0) << "a new chain fades in";
    const auto steady = renderPcm16(*s.engine, frames, 1);
    EXPECT_GT(steady[0], 1000);
    // The same format again: reopening must rebuild the chains even when nothing about the output
    // changed.
    frames = s.open(22050, 1);
    const auto again = renderPcm16(*s.engine, frames, 1);
    EXPECT_EQ(again[0], 0);
    // The ramp ends within the block, so its last frame is already back at the steady level.
    EXPECT_EQ(again[frames - 1], steady[frames - 1]);
}

TEST(RenderEngine, QuerySourceGainAndSettings)
{
    TestSettings noClip;
    noClip.clip = 0;
    for (bool int16 : {false, true}) {
        Scene s(int16);
        EXPECT_EQ(s.engine->clipFlag(), !int16) << "clip only on the float path";
        TestEmitter e(int16, 1, constant(0)), fixed(int16, 1, constant(0));
        e.shape.position = {0, 0, 5};
        SourceNode* node = s.add(e, 22050);
        SourceNode* flat = s.add(fixed, 22050, 1, true);
        float gain = -1.0f;
        // A query before any output is open succeeds with a gain of zero; the start value of -1
        // shows that it was written.
        EXPECT_EQ(s.engine->QuerySourceGain(node, &gain), kSOk);
        EXPECT_EQ(gain, 0.0f) << "no output yet";
        s.open(22050, 2);
        // A non-positional source reports 1.0, without the 0.7071 that its rendered level carries
        // and that the positional gain below includes.
        s.engine->QuerySourceGain(flat, &gain);
        EXPECT_EQ(gain, 1.0f);
        // Changed with no render in between: the query works from the emitter's present shape, not
        // from the gain of the last block.
        e.shape.intensity = 0.5f;
        s.engine->QuerySourceGain(node, &gain);
        // At distance 5 in a range from 1 to 10 the source is (5 - 1) / (10 - 1) = 4/9 of the way
        // out, and the whole way is a fall to a hundredth: 10 to the power of -8/9 is 0.129, times
        // 0.5 and 0.7071 gives about 0.046.
        EXPECT_NEAR(gain, 0.5f * kSqrtHalf * std::pow(10.0f, -2.0f * 4.0f / 9.0f), 1e-6);
        EXPECT_EQ(s.engine->QuerySourceGain(nullptr, &gain), kEInvalidArg);
    }
    // The clip setting turns the flag off even on the float path, where it is otherwise on.
    Scene s(false, &noClip);
    EXPECT_FALSE(s.engine->clipFlag());
    SourceNode* node = nullptr;
    EXPECT_EQ(s.engine->AddSource(nullptr, 22050, 1, false, false, false, false, &node), kEInvalidArg);
    int frames;
    EXPECT_EQ(s.engine->OpenOutput(&kListener, 2, 22050, 7, 0, 120, &frames), kEInvalidArg);
}

}  // namespace
}  // namespace ambio

namespace ambio {
namespace {

// A NaN or infinity a client's float samples carry reaches every state the
// source and the mix keep from block to block: the reverb's lines through
// the send, the interpolator's and the rate converter's histories, the
// crosstalk loops, the gain ramps and the sums. None may keep it.
TEST(RenderEngine, NonFiniteSourceSamplesLeaveNoTraceInAnyState)
{
    // Each row names only the fields that differ from the defaults of NonFiniteRow and so sends
    // the bad samples down a different path. Designated initialisers must follow the order in
    // which the struct declares its fields.
    const testing::NonFiniteRow rows[] = {
        {.name = "panned, with the reverb"},
        {.name = "gain only, kept stereo", .sourceChannels = 2, .gainOnly = true},
        {.name = "non-positional, mono output", .outputChannels = 1, .nonPositional = true},
        {.name = "kept three channels, folded", .sourceChannels = 3},
        {.name = "converted up from a 22,050 Hz group", .sourceRate = 22050},
        {.name = "converted down from a 176,400 Hz group", .sourceRate = 192000},
        {.name = "interpolated at pitch 1.3", .level3d = 2, .pitch = 1.3f},
        {.name = "sample-and-hold at pitch 0.7", .pitch = 0.7f},
        {.name = "through the crosstalk filter", .true3d = 1},
    };
    for (const auto& row : rows)
        testing::ExpectNonFiniteSamplesLeaveNoTrace(row);
}

}  // namespace
}  // namespace ambio
