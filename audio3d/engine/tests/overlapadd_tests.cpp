// The spectral overlap-add of head-related sources, driven by a stand-in
// filter whose hop spectra are plain DFTs of short convolutions: the engine
// must turn them back into the convolution of the whole signal, across hops
// and blocks, and crossfade from old to new filters over the first hops.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "enginefixture.h"
#include "renderengine.h"
#include "vdx.h"

namespace ambio {
namespace {

using testing::kListener;
using testing::TestEmitter;

using Taps = std::vector<double>;

// hop (zero-padded to n) convolved with the taps, as a half spectrum of
// n / 2 + 1 complex bins, interleaved.
void convolutionSpectrum(const double* hop, int h, const Taps& taps, int n, float* out)
{
    // The frame must hold h plus the number of taps less one, or the sums would run past its end:
    // 64 samples and 4 taps fill 67 of 128.
    std::vector<double> frame(n, 0.0);
    for (int i = 0; i < h; ++i)
        for (std::size_t k = 0; k < taps.size(); ++k)
            frame[i + k] += hop[i] * taps[k];
    // The frame is real, so the bins above n / 2 are conjugates and are left out: n = 128 gives 65
    // bins, 130 floats. The sum carries no scale factor, which leaves the division by n to the
    // inverse.
    for (int k = 0; k <= n / 2; ++k) {
        std::complex<double> bin = 0.0;
        for (int t = 0; t < n; ++t)
            bin += frame[t] * std::polar(1.0, -2.0 * std::numbers::pi * k * t / n);
        out[2 * k] = static_cast<float>(bin.real());
        out[2 * k + 1] = static_cast<float>(bin.imag());
    }
}

// Filters each hop on its own and hands back spectra in buffers it owns, found through layout().
// Adding the tails of neighbouring hops is left to the engine, which is the step under test.
class StandInSpectralFilter final : public SpatialFilter {
public:
    StandInSpectralFilter(int blockFrames, int hop, int crossfadeHops, bool int16)
        : block_(blockFrames), hop_(hop), q_(crossfadeHops), int16_(int16),
          length_(2 * hop + 2), hops_(blockFrames / hop),
          main_(static_cast<std::size_t>(hops_) * length_ * 2),
          crossfade_(static_cast<std::size_t>(crossfadeHops) * length_ * 2)
    {
    }

    // The pointers stay good for the filter's whole life, since both vectors get their size in the
    // constructor and are never resized.
    SpectralLayout layout()
    {
        SpectralLayout l;
        l.hop = hop_;
        l.crossfadeHops = q_;
        l.fftLength = length_;
        l.fftOrder = static_cast<int>(std::log2(2 * hop_));
        l.mainSpectra = main_.data();
        l.crossfadeSpectra = crossfade_.data();
        return l;
    }

    HResult Process(void* input, void** out, float, float, float, float, float) override
    {
        EXPECT_EQ(out, nullptr) << "spectral sources hand no time block back";
        std::vector<double> x(block_);
        for (int i = 0; i < block_; ++i)
            x[i] = int16_ ? static_cast<std::int16_t*>(input)[i] : static_cast<float*>(input)[i];
        // Keeps the input as the filter saw it, so the reference starts from the same samples as
        // the engine, any conversion to 16 bits included.
        received.insert(received.end(), x.begin(), x.end());
        for (int ear = 0; ear < 2; ++ear)
            for (int s = 0; s < hops_; ++s) {
                // Frames lie ear by ear, then hop by hop: ear 1, hop 2 of four is frame 6, at
                // float 780 for a length of 130.
                float* frame = main_.data() + (static_cast<std::size_t>(ear) * hops_ + s) * length_;
                convolutionSpectrum(&x[s * hop_], hop_, taps[ear], 2 * hop_, frame);
                // With five crossfade hops and four in the block, the fifth frame of each ear is
                // never written and stays zero.
                if (s < q_) {
                    float* fade = crossfade_.data() + (static_cast<std::size_t>(ear) * q_ + s) * length_;
                    // Without a change both sets hold the same spectra, so a crossfade between
                    // them alters nothing.
                    if (changed)
                        convolutionSpectrum(&x[s * hop_], hop_, oldTaps[ear], 2 * hop_, fade);
                    else
                        std::copy(frame, frame + length_, fade);
                }
            }
        // A change lasts one block: the next one has new taps on both sides.
        changed = false;
        return kSOk;
    }

    // Call this at most once per rendered block: a second call would store taps as old that were
    // never heard.
    void change(Taps left, Taps right)
    {
        oldTaps[0] = taps[0];
        oldTaps[1] = taps[1];
        taps[0] = std::move(left);
        taps[1] = std::move(right);
        changed = true;
    }

    // The ears differ in taps and length, so swapped ears or mixed-up frames cannot pass.
    Taps taps[2] = {{1.0, 0.5, -0.25}, {0.3, 0.0, 0.0, 0.6}};
    Taps oldTaps[2];
    bool changed = false;
    std::vector<double> received;

private:
    int block_, hop_, q_;
    bool int16_;
    // These stand before the vectors because members are initialised in declaration order and the
    // vector sizes are computed from them.
    int length_, hops_;
    std::vector<float> main_, crossfade_;
};

class StandInFactory final : public HrtfFilterFactory {
public:
    StandInFactory(int hop, int crossfadeHops) : hop_(hop), q_(crossfadeHops) {}
    std::unique_ptr<SpatialFilter> CreateHrtfFilter(int blockFrames, int planes, int, int rate,
                                                    bool int16, int* spectral,
                                                    SpectralLayout* layout) override
    {
        EXPECT_EQ(planes, 2);
        EXPECT_EQ(rate, 11025);
        EXPECT_EQ(*spectral, 1) << "the engine asks for the spectral form";
        auto f = std::make_unique<StandInSpectralFilter>(blockFrames, hop_, q_, int16);
        *layout = f->layout();
        // A view only: the caller owns the filter, and this pointer dangles once that owner
        // destroys it.
        last = f.get();
        return f;
    }
    StandInSpectralFilter* last = nullptr;

private:
    int hop_, q_;
};

// The same overlap-add over whole blocks in double precision.
struct Reference {
    int block, hop, fade;
    std::vector<double> tail[2];

    // Call once per ear for each block, in order: the tail left by one block is added to the start
    // of the next.
    std::vector<double> run(const double* x, const Taps* taps, const Taps* oldTaps, bool changed, int ear)
    {
        auto conv = [&](const Taps& t, int hops) {
            std::vector<double> y(block + 2 * hop, 0.0);
            for (int s = 0; s < hops; ++s)
                for (int i = 0; i < hop; ++i)
                    for (std::size_t k = 0; k < t.size(); ++k)
                        y[s * hop + i + k] += x[s * hop + i] * t[k];
            return y;
        };
        // The first call fills the tail with zeros; later it already has hop entries and keeps
        // them.
        tail[ear].resize(hop, 0.0);
        std::vector<double> now = conv(taps[ear], block / hop);
        std::vector<double> out(block);
        for (int i = 0; i < block; ++i)
            out[i] = now[i] + (i < hop ? tail[ear][i] : 0.0);
        if (changed) {
            // Only the faded hops are needed from the old taps; what they spill past the fade is
            // not used.
            const std::vector<double> before = conv(oldTaps[ear], fade);
            const int n = fade * hop;
            for (int i = 0; i < n; ++i) {
                // The ramp reaches both ends: three hops are 192 frames, so frame 0 is all old
                // filter and frame 191 all new. The previous block's tail belongs to both sides.
                const double r = static_cast<double>(i) / (n - 1);
                const double old = before[i] + (i < hop ? tail[ear][i] : 0.0);
                out[i] = (1.0 - r) * old + r * out[i];
            }
        }
        // The tail comes from the new taps alone, even in a block that crossfades.
        tail[ear].assign(now.begin() + block, now.begin() + block + hop);
        return out;
    }
};

TEST(SpectralOverlapAdd, RebuildsTheConvolutionAndCrossfadesFilterChanges)
{
    // 11025 Hz, 10 ms: one frame length of 256 frames, hops of 64. With five
    // crossfade hops the crossfade covers only the block's four.
    for (int q : {3, 5})
        for (bool int16 : {false, true}) {
            StandInFactory factory(64, q);
            HResult hr;
            RenderEngine engine(5, 200, int16, &hr, nullptr, &factory);
            EngineEnvironment env;
            // Reverb would add to the output, and the reference models only the direct
            // convolution.
            env.reverbEnabled = 0;
            engine.AttachEnvironment(&env);
            int frames = 0;
            ASSERT_EQ(engine.OpenOutput(&kListener, 2, 11025, 2, 0, 10.0f, &frames), kSOk);
            ASSERT_EQ(frames, 256);
            // The two sines peak at 9000 at most, and the largest tap sum is 1.75, so the output
            // stays under 15750 and never clips, which the reference could not follow.
            TestEmitter e(int16, 1, [](long i, int) { return 6000.0 * std::sin(0.05 * i) + 3000.0 * std::sin(0.9 * i); });
            SourceNode* node = nullptr;
            ASSERT_EQ(engine.AddSource(&e, 11025, 1, true, false, false, false, &node), kSOk);
            ASSERT_NE(factory.last, nullptr);
            StandInSpectralFilter& filter = *factory.last;

            Reference ref{256, 64, std::min(q, 4), {}};
            for (int block = 0; block < 5; ++block) {
                // Two blocks run first, so the crossfade starts with a real tail; the two after it
                // show that the old taps are gone.
                if (block == 2)
                    filter.change({-0.5, 0.0, 1.0}, {0.8});
                // Copied before rendering, because Process clears the flag during RenderBlock.
                const Taps current[2] = {filter.taps[0], filter.taps[1]};
                const Taps previous[2] = {filter.oldTaps[0], filter.oldTaps[1]};
                const bool changed = filter.changed;
                std::vector<std::int16_t> pcm(2 * frames);
                ASSERT_EQ(engine.RenderBlock(pcm.data(), frames, nullptr, 0), kSOk);
                // Taken after rendering: each block appends to received and may move its storage.
                const double* x = filter.received.data() + static_cast<std::size_t>(block) * frames;
                for (int ear = 0; ear < 2; ++ear) {
                    const auto want = ref.run(x, current, previous, changed, ear);
                    for (int i = 0; i < frames; ++i)
                        ASSERT_NEAR(pcm[2 * i + ear], want[i], 2.0)
                            << (int16 ? "16-bit" : "float") << " q " << q << " block " << block
                            << " ear " << ear << " frame " << i;
                }
            }
        }
}

// An engine with one spectral source, whose blocks go through the inverse FFTs.
struct SpectralScene {
    // The factory and hr come before the engine, whose constructor takes their addresses. Each
    // scene has its own emitter, so every new scene starts from the same input and its blocks can
    // be compared with another's.
    StandInFactory factory{64, 3};
    HResult hr = kSOk;
    RenderEngine engine{5, 200, false, &hr, nullptr, &factory};
    EngineEnvironment env;
    TestEmitter emitter{false, 1, [](long i, int) { return 6000.0 * std::sin(0.05 * i) + 3000.0 * std::sin(0.9 * i); }};
    int frames = 0;

    SpectralScene()
    {
        env.reverbEnabled = 0;
        engine.AttachEnvironment(&env);
        engine.OpenOutput(&kListener, 2, 11025, 2, 0, 10.0f, &frames);
        SourceNode* node = nullptr;
        engine.AddSource(&emitter, 11025, 1, true, false, false, false, &node);
    }
    std::vector<std::int16_t> render() { return testing::renderPcm16(engine, frames, 2); }
};

std::vector<std::vector<std::int16_t>> renderBlocks(SpectralScene& scene, int count)
{
    std::vector<std::vector<std::int16_t>> blocks;
    for (int i = 0; i < count; ++i)
        blocks.push_back(scene.render());
    return blocks;
}

// The FFT tables belong to the process: an engine's end leaves them to the
// engines still rendering, which go on with the same tables and samples.
TEST(SharedFftTables, OutliveEveryEngine)
{
    std::vector<std::vector<std::int16_t>> alone;
    {
        SpectralScene reference;
        alone = renderBlocks(reference, 3);
    }
    SpectralScene kept;
    // On the heap, so that it can end between two blocks of the kept scene.
    auto ending = std::make_unique<SpectralScene>();
    ASSERT_EQ(kept.frames, 256);
    const int order = 7;  // hops of 64 in frames of 128
    std::vector<std::vector<std::int16_t>> got{kept.render()};
    ending->render();
    // A real FFT of 128 runs as a complex one of 64, hence the tables of order 6.
    const VdxComplex* table = vdxcUndGetFftTwdTbl_great(order - 1);
    const int* bitRev = vdxGetBitRevTbl(order - 1);
    const VdxComplex first = table[0];
    ending.reset();
    // Read through the old pointers first: a freed table is a fault here.
    EXPECT_EQ(table[0].re, first.re);
    // Reversing the 6 bits of index 1 gives 32.
    EXPECT_EQ(bitRev[1], 32);
    // The same addresses mean the tables were kept, not freed and built again.
    EXPECT_EQ(vdxcUndGetFftTwdTbl_great(order - 1), table);
    EXPECT_EQ(vdxGetBitRevTbl(order - 1), bitRev);
    got.push_back(kept.render());
    got.push_back(kept.render());
    EXPECT_EQ(got, alone);
}

// Engines on two threads render at once, from tables neither has built yet.
TEST(SharedFftTables, TwoThreadsRenderAtOnce)
{
    std::vector<std::vector<std::int16_t>> alone;
    {
        SpectralScene reference;
        alone = renderBlocks(reference, 20);
    }
    // The reference scene has ended by now and the next ones do not exist yet, so no engine holds
    // the tables being freed.
    vdxFreeFftTwdTbls();
    vdxFreeBitRevTbls();
    std::vector<std::vector<std::int16_t>> got[2];
    {
        SpectralScene scenes[2];
        std::thread threads[2];
        // The index is captured by value, since t moves on while the threads run. Each thread
        // touches only its own scene and its own element of got.
        for (int t = 0; t < 2; ++t)
            threads[t] = std::thread([&, t] { got[t] = renderBlocks(scenes[t], 20); });
        // Joined inside the block, before the scenes are destroyed and the results are read.
        for (std::thread& t : threads)
            t.join();
    }
    EXPECT_EQ(got[0], alone);
    EXPECT_EQ(got[1], alone);
}

}  // namespace
}  // namespace ambio
