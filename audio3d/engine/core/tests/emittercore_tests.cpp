/*
 * Checks how an emitter consumes its buffers and keeps its geometry. A fixture builds headers over
 * known samples, the tests submit them and pull blocks of floats, and a recorder notes which
 * events were signalled and which memory was given up. Comparing the pulled samples, the recorder
 * and the headers afterwards shows what played, in what order, and whether the caller got its
 * header back as submitted. The emitter is built on first use, so a test that changes the setup
 * must do so before that.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "emittercore.h"

using namespace ambio;

namespace {

// Keeps the pointers and does nothing else with them: freed memory still belongs to the fixture,
// and events are small integers cast to pointers, to be compared but not dereferenced.
struct Recorder final : BufferCompletion {
    std::vector<void*> signalled;
    std::vector<void*> freed;
    void FreeConverted(void* memory) override { freed.push_back(memory); }
    void Signal(void* event) override { signalled.push_back(event); }
};

// A 16-bit mono emitter on the float path, fed buffers of known samples.
struct Fixture {
    explicit Fixture(std::uint32_t mode = AMBIO_BUFFERMODE_QUEUE, bool converted = false)
    {
        setup.layout = {1, 16, false};
        setup.sampleRate = 22050;
        setup.bufferMode = mode;
        setup.converted = converted;
    }
    EmitterCore& emitter()
    {
        // Built late so that a test can still edit `setup`, as the MIDI test does with its flags.
        // `env` may change afterwards: the geometry test sets the handedness on a live emitter.
        if (!core)
            core = std::make_unique<EmitterCore>(setup, tables, env, recorder);
        return *core;
    }
    AmbioBufferHeader& buffer(int frames, std::int16_t value, int event)
    {
        // Growing the outer vector moves the inner ones without moving their samples, and each
        // header has its own allocation. Pointers held by a queued buffer therefore survive later
        // calls.
        data.push_back(std::vector<std::int16_t>(static_cast<std::size_t>(frames), value));
        headers.push_back(std::make_unique<AmbioBufferHeader>());
        AmbioBufferHeader& h = *headers.back();
        h.cbSize = sizeof h;
        // A recognisable value per buffer, so a test can tell that the field has its submitted
        // value again on completion.
        h.reserved = 0xABC0u + static_cast<std::uint32_t>(event);
        h.bytes = static_cast<std::uint32_t>(frames * 2);
        h.data = data.back().data();
        h.completionEvent = reinterpret_cast<void*>(static_cast<std::uintptr_t>(event));
        return h;
    }
    std::vector<float> pull(int frames, float gain, int* produced, HResult* hr = nullptr)
    {
        // 99 is a value no test submits, so a sample the emitter left alone can be told from
        // written silence.
        std::vector<float> out(static_cast<std::size_t>(frames), 99.0f);
        const HResult r = emitter().PullSamples(frames, out.data(), gain, produced);
        if (hr)
            *hr = r;
        return out;
    }

    EmitterSetup setup;
    SampleTables tables;
    EngineEnvironment env;
    Recorder recorder;
    // Declared after the setup, tables, environment and recorder it is built from, so it is
    // destroyed before them.
    std::unique_ptr<EmitterCore> core;
    std::vector<std::vector<std::int16_t>> data;
    std::vector<std::unique_ptr<AmbioBufferHeader>> headers;
};

}  // namespace

TEST(EmitterQueue, BuffersCompleteInOrderOnceAndComeBackAsSubmitted)
{
    Fixture f;
    AmbioBufferHeader* hs[3] = {&f.buffer(100, 1, 1), &f.buffer(100, 2, 2), &f.buffer(100, 3, 3)};
    void* original[3];
    for (int i = 0; i < 3; ++i) {
        original[i] = hs[i]->data;
        ASSERT_EQ(f.emitter().Submit(hs[i]), kSOk);
        EXPECT_TRUE(hs[i]->state & AMBIO_BUFFER_QUEUED);
    }
    int produced;
    // 250 frames finish the first two buffers and half of the third. Samples 99 and 100 straddle
    // the first boundary: the last 1, then the first 2.
    const std::vector<float> out = f.pull(250, 1.0f, &produced);
    EXPECT_EQ(produced, 1);
    EXPECT_EQ(out[99], 1.0f);
    EXPECT_EQ(out[100], 2.0f);
    EXPECT_EQ(out[249], 3.0f);
    ASSERT_EQ(f.recorder.signalled.size(), 2u);
    EXPECT_EQ(f.recorder.signalled[0], reinterpret_cast<void*>(1));
    EXPECT_EQ(f.recorder.signalled[1], reinterpret_cast<void*>(2));
    // Completion must leave the headers as the caller filled them: 100 frames of two bytes are 200
    // bytes again, at the original address.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(hs[i]->data, original[i]);
        EXPECT_EQ(hs[i]->bytes, 200u);
        EXPECT_EQ(hs[i]->reserved, 0xABC0u + i + 1);
        EXPECT_FALSE(hs[i]->state & AMBIO_BUFFER_QUEUED);
    }
    // The remaining 50 frames end exactly with the third buffer. It completes in this pull,
    // without waiting for another one to find it empty.
    f.pull(50, 1.0f, &produced);
    ASSERT_EQ(f.recorder.signalled.size(), 3u);
    EXPECT_FALSE(f.emitter().HasCurrent());
}

TEST(EmitterQueue, RunningDryFillsTheRestWithSilence)
{
    Fixture f;
    f.emitter().Submit(&f.buffer(600, 5, 1));
    int produced;
    HResult hr;
    // A pull that runs dry reports failure and yet has produced sound: 600 frames play, and the
    // other 400 must be overwritten with zeros, not left at 99.
    const std::vector<float> out = f.pull(1000, 1.0f, &produced, &hr);
    EXPECT_EQ(produced, 1);
    EXPECT_EQ(hr, kEFail);
    EXPECT_EQ(out[599], 5.0f);
    for (int i = 600; i < 1000; ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
}

// Each buffer's last frame plays, then the next buffer's first: buffers of
// every short length (around the converters' vector widths) of distinct
// samples, pulled in blocks that end inside, on and across their ends.
TEST(EmitterQueue, TheLastFrameOfEveryBufferPlays)
{
    // 174 frames in all, numbered 1 to 174, so a dropped, repeated or swapped frame shows up as a
    // wrong value.
    const int lengths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33};
    for (const int block : {1, 5, 16, 64}) {
        Fixture f;
        std::vector<float> expected;
        std::int16_t next = 1;
        for (const int n : lengths) {
            AmbioBufferHeader& h = f.buffer(n, 0, n);
            auto* samples = static_cast<std::int16_t*>(h.data);
            for (int i = 0; i < n; ++i, ++next) {
                samples[i] = next;
                expected.push_back(next);
            }
            ASSERT_EQ(f.emitter().Submit(&h), kSOk);
        }
        std::vector<float> heard;
        while (heard.size() < expected.size()) {
            int produced;
            const std::vector<float> out = f.pull(block, 1.0f, &produced);
            heard.insert(heard.end(), out.begin(), out.end());
        }
        // The last pull may overshoot: three blocks of 64 give 192 samples, of which the final 18
        // lie past the last buffer and are cut off before comparing.
        heard.resize(expected.size());
        EXPECT_EQ(heard, expected) << "blocks of " << block;
        EXPECT_EQ(f.recorder.signalled.size(), std::size(lengths)) << "blocks of " << block;
    }
}

TEST(EmitterQueue, MutedOrSilentEmittersConsumeWithoutWriting)
{
    for (bool muted : {true, false}) {
        Fixture f;
        f.emitter().Submit(&f.buffer(300, 5, 1));
        f.emitter().Submit(&f.buffer(300, 5, 2));
        f.emitter().SetMute(muted ? 1 : 0);
        int produced;
        // Negative zero compares equal to zero but has its sign bit set, so it must count as
        // silent too. Time still passes: 400 frames use up the first buffer of 300 and 100 frames
        // of the second, which is why one event is signalled and 400 / 22050 seconds are counted.
        const std::vector<float> out = f.pull(400, muted ? 1.0f : -0.0f, &produced);
        EXPECT_EQ(produced, 0);
        EXPECT_EQ(out[0], 99.0f) << "nothing written";
        EXPECT_EQ(f.recorder.signalled.size(), 1u) << "the first buffer played out";
        EXPECT_NEAR(f.emitter().SecondsConsumed(), 400.0 / 22050, 1e-9);
    }
}

TEST(EmitterQueue, RepeatModePlaysOneBufferOverAndOver)
{
    Fixture f(AMBIO_BUFFERMODE_REPEAT);
    AmbioBufferHeader& h = f.buffer(3, 0, 1);
    std::int16_t* samples = static_cast<std::int16_t*>(h.data);
    samples[0] = 1, samples[1] = 2, samples[2] = 3;
    f.emitter().Submit(&h);
    int produced;
    // Seven frames from a buffer of three cross its end twice. Wrapping round is not completion,
    // so nothing is signalled until the flush.
    const std::vector<float> out = f.pull(7, 1.0f, &produced);
    EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 1, 2, 3, 1}));
    EXPECT_TRUE(f.recorder.signalled.empty());
    // Flushing completes the repeating buffer: its header is restored (three frames, 6 bytes), its
    // event is signalled once and the consumed time returns to zero.
    f.emitter().Flush();
    EXPECT_EQ(h.data, samples);
    EXPECT_EQ(h.bytes, 6u);
    EXPECT_EQ(f.recorder.signalled.size(), 1u);
    EXPECT_EQ(f.emitter().SecondsConsumed(), 0.0);
}

TEST(EmitterQueue, TrailingBytesNeverMakeAFrameNorHoldTheQueue)
{
    for (std::uint32_t mode : {AMBIO_BUFFERMODE_QUEUE, AMBIO_BUFFERMODE_REPEAT}) {
        Fixture f(mode);
        AmbioBufferHeader& odd = f.buffer(2, 4, 1);
        odd.bytes = 5;  // two frames and a byte
        f.emitter().Submit(&odd);
        // The middle buffer holds a single byte, less than a frame. It must be passed over, so the
        // 6s follow the 4s directly.
        if (mode == AMBIO_BUFFERMODE_QUEUE) {
            AmbioBufferHeader& empty = f.buffer(1, 0, 2);
            empty.bytes = 1;
            f.emitter().Submit(&empty);
            f.emitter().Submit(&f.buffer(2, 6, 3));
        }
        int produced;
        HResult hr;
        // In repeat mode the odd byte is dropped at each wrap: two frames of 4 play twice to fill
        // the four samples.
        const std::vector<float> out = f.pull(4, 1.0f, &produced, &hr);
        if (mode == AMBIO_BUFFERMODE_QUEUE)
            EXPECT_EQ(out, (std::vector<float>{4, 4, 6, 6}));
        else
            EXPECT_EQ(out, (std::vector<float>{4, 4, 4, 4}));
    }
}

TEST(EmitterQueue, ConvertedBuffersFreeTheirMemoryAndGetTheCallersBack)
{
    // Here `data` stands for a converted copy, while callerData and callerBytes hold what the
    // header must show on completion. They have to be set before the buffer is submitted.
    Fixture f(AMBIO_BUFFERMODE_QUEUE, true);
    AmbioBufferHeader& h = f.buffer(10, 1, 1);
    char callerBytes[7];
    void* converted = h.data;
    h.callerData = callerBytes;
    h.callerBytes = sizeof callerBytes;
    f.emitter().Submit(&h);
    int produced;
    f.pull(10, 1.0f, &produced);
    // The copy is handed to FreeConverted once, and the header gets back the caller's address and
    // its 7 bytes, not the 20 of the copy.
    ASSERT_EQ(f.recorder.freed.size(), 1u);
    EXPECT_EQ(f.recorder.freed[0], converted);
    EXPECT_EQ(h.data, callerBytes);
    EXPECT_EQ(h.bytes, sizeof callerBytes);
}

// A converting emitter hands an empty buffer on as the caller's own block:
// only memory the conversion made is the emitter's to free.
TEST(EmitterQueue, EmptyBuffersOfAConvertingEmitterKeepTheCallersMemory)
{
    for (const bool flush : {false, true}) {
        Fixture f(AMBIO_BUFFERMODE_QUEUE, true);
        AmbioBufferHeader& h = f.buffer(0, 0, 1);
        char callerBytes[64];
        // Data and callerData are the same address, which marks the block as the caller's although
        // the emitter is a converting one.
        h.data = callerBytes;
        h.callerData = callerBytes;
        h.callerBytes = 0;
        f.emitter().Submit(&h);
        int produced;
        if (flush)
            f.emitter().Flush();
        else
            f.pull(10, 1.0f, &produced);
        // Played or flushed, the empty buffer completes with one signal and no memory is freed.
        EXPECT_TRUE(f.recorder.freed.empty()) << (flush ? "flushed" : "played");
        EXPECT_EQ(h.data, callerBytes);
        EXPECT_EQ(f.recorder.signalled.size(), 1u);
    }
}

// Buffers still queued when the emitter goes are not completed, but the
// converted copies go with it and the caller's headers are theirs again.
TEST(EmitterQueue, AbandonedBuffersComeBackUnsignalledWithTheirCopiesFreed)
{
    for (const bool converted : {false, true}) {
        Fixture f(AMBIO_BUFFERMODE_QUEUE, converted);
        char callerBytes[2][8];
        std::vector<void*> copies;
        for (int i = 0; i < 2; ++i) {
            AmbioBufferHeader& h = f.buffer(10, 1, i + 1);
            copies.push_back(h.data);
            // Without conversion the caller's block is the data itself, so the same checks expect
            // the 20 bytes of ten frames instead of 8.
            h.callerData = converted ? callerBytes[i] : h.data;
            h.callerBytes = converted ? 8 : h.bytes;
            f.emitter().Submit(&h);
        }
        int produced;
        // Four of ten frames leave the first buffer current and the second waiting, so both states
        // are abandoned. Unlike a flush, abandoning signals nothing.
        f.pull(4, 1.0f, &produced);  // the first is part played
        f.emitter().Abandon();
        EXPECT_TRUE(f.recorder.signalled.empty());
        EXPECT_EQ(f.recorder.freed, converted ? copies : std::vector<void*>{});
        for (int i = 0; i < 2; ++i) {
            const AmbioBufferHeader& h = *f.headers[static_cast<std::size_t>(i)];
            EXPECT_EQ(h.state & AMBIO_BUFFER_QUEUED, 0u);
            EXPECT_EQ(h.data, converted ? static_cast<void*>(callerBytes[i]) : copies[static_cast<std::size_t>(i)]);
            EXPECT_EQ(h.bytes, converted ? 8u : 20u);
            EXPECT_EQ(h.next, nullptr);
            EXPECT_EQ(h.reserved, 0xABC0u + static_cast<std::uint32_t>(i + 1));
        }
        EXPECT_FALSE(f.emitter().HasCurrent());
    }
}

TEST(EmitterGeometry, ModelPitchAndHandedness)
{
    Fixture f;
    EmitterCore& e = f.emitter();
    // Maximum distances of 0 are filled in as ten times the minimum ones: 2 gives 20 and 3 gives
    // 30. The cutoff range is then the larger, 30.
    EXPECT_EQ(e.SetModel({24, 2, 3, 0, 0, 1}), kSOk);
    AmbioEmitterModel m{24, 0, 0, 0, 0, 0};
    e.GetModel(&m);
    EXPECT_EQ(m.maxBack, 20.0f);
    EXPECT_EQ(m.maxFront, 30.0f);
    EXPECT_EQ(e.Shape().cutoffRange, 30.0f);
    // Refused in turn: a back minimum above the front one, a back maximum above the front one, a
    // negative distance, and a front maximum of 4 below its minimum of 5.
    for (AmbioEmitterModel bad : {AmbioEmitterModel{24, 3, 2, 10, 10, 1}, AmbioEmitterModel{24, 1, 1, 10, 5, 1},
                                  AmbioEmitterModel{24, -1, 1, 10, 10, 1}, AmbioEmitterModel{24, 1, 5, 10, 4, 1}})
        EXPECT_EQ(e.SetModel(bad), kEInvalidArg);
    e.GetModel(&m);
    EXPECT_EQ(m.maxFront, 30.0f) << "a refused model changes nothing";

    // Both ends of 0.25 to 4 are accepted. NaN has its own case because each ordered comparison
    // with it is false, so a test for "too small or too large" alone would let it through.
    for (auto [pitch, hr] : {std::pair{0.25f, kSOk}, {4.0f, kSOk}, {0.2499f, kEInvalidArg},
                             {4.0001f, kEInvalidArg}, {-1.0f, kEInvalidArg}, {std::nanf(""), kEInvalidArg}})
        EXPECT_EQ(e.SetPitch(pitch), hr) << pitch;

    // In a right-handed environment z is negated for the shape used inside, while GetPosition
    // gives back the caller's own 3. The orientation is also brought to unit length: z = 2 becomes
    // -1.
    f.env.rightHanded = 1;
    e.SetPosition({1, 2, 3});
    AmbioVector3 p;
    e.GetPosition(&p);
    EXPECT_EQ(p.z, 3.0f);
    EXPECT_EQ(e.Shape().position.z, -3.0f);
    EXPECT_EQ(e.SetOrientation({0, 0, 0}), AMBIOERR_ZEROVECTOR);
    EXPECT_EQ(e.SetOrientation({0, 0, 2}), kSOk);
    EXPECT_EQ(e.Shape().orientation.z, -1.0f);
}

TEST(EmitterGeometry, MidiEmittersSetTheirPlayersVolume)
{
    struct Player final : MidiVolume {
        // A start value that neither case expects, so the check fails if the volume is not set at
        // all.
        float volume = -1;
        void SetVolume(float v) override { volume = v; }
    };
    for (std::uint32_t flags : {0u, AMBIO_EMITTER_NONPOSITIONAL}) {
        Fixture f;
        f.setup.midi = true;
        f.setup.flags = flags;
        Player player;
        f.emitter().SetMidiPlayer(&player);
        AmbioEmitterModel m{24, 1, 1, 10, 10, 0.5f};
        f.emitter().SetModel(m);
        int produced;
        // A MIDI emitter writes no samples; the pull passes a volume to the player. That is the
        // gain of 0.25 for a positioned emitter, and the model's intensity of 0.5 for a
        // non-positional one.
        f.pull(10, 0.25f, &produced);
        EXPECT_EQ(produced, 0);
        EXPECT_EQ(player.volume, flags ? 0.5f : 0.25f);
    }
}
