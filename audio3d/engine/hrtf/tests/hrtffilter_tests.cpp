// The head-related filter over the generated data: direction cells, the
// hop spectra it lends the render engine, and what a listener hears through
// the engine: placement, identical ears straight ahead, smooth cell changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "enginefixture.h"
#include "hrtffilter.h"
#include "hrtftestdata.h"
#include "renderengine.h"

namespace ambio {
namespace {

using testing::kListener;
using testing::LoadGeneratedHrtfData;
using testing::TestEmitter;
using testing::TestHrtfData;

// Exercises the filter at three levels: the cell arithmetic alone, the hop spectra of one spectral
// filter, and rendered audio from the engine or from direct mode. The spectral tests run several
// rigs side by side, one whose settings change and others that hold the old or the new settings
// throughout, and compare their buffers. The listening tests judge the output by energy, by the
// delay between the ears and by step size. Signals come from fixed formulas, so two runs get the
// same samples and many results can be compared exactly.
constexpr float kDegree = 3.14159265f / 180.0f;

// The engine's azimuth of a cell azimuth (the filter negates it).
float engineAzimuth(float degrees) { return -degrees * kDegree; }

TEST(HrtfCells, DirectionsQuantiseToTheGrid)
{
    // Traced examples: 354.5 truncates to 354 and rounds to 350, while 355.2 gives 355, then 360,
    // which wraps to 0. -725.5 becomes -725, then -5, then 355, and again 0. Elevation 84.5 stays
    // in the 80 ring, 85.2 reaches the pole, and -200 is clamped to -90.
    struct Case {
        float azimuthDegrees, elevationDegrees;
        int azimuth, elevation;
    };
    // Degrees as the filter sees them (after its sign change), nudged so
    // truncation lands on the whole degree named.
    const Case cases[] = {
        {355.2f, 0, 0, 0}, {359.5f, 0, 0, 0}, {354.5f, 0, 350, 0}, {-5.2f, 0, 0, 0}, {5.2f, 0, 10, 0},
        {4.5f, 0, 0, 0},   {-725.5f, 0, 0, 0}, {-365.2f, 0, 0, 0}, {725.5f, 0, 10, 0}, {90.2f, 0, 90, 0},
        {0, 5.2f, 0, 10},  {0, -5.2f, 0, -10}, {0, 4.5f, 0, 0},    {0, -4.5f, 0, 0},  {0, 95.0f, 0, 90},
        {0, -200.0f, 0, -90}, {0, 84.5f, 0, 80}, {0, 85.2f, 0, 90},
    };
    for (const Case& c : cases) {
        const HrtfCell cell = QuantiseDirection(engineAzimuth(c.azimuthDegrees), c.elevationDegrees * kDegree);
        EXPECT_EQ(cell.azimuth, c.azimuth) << c.azimuthDegrees;
        EXPECT_EQ(cell.elevation, c.elevation) << c.elevationDegrees;
    }
    // NaN becomes 0 degrees on both axes, so it selects the cell straight ahead instead of an
    // undefined integer.
    const HrtfCell nan = QuantiseDirection(NAN, NAN);
    EXPECT_EQ(nan.azimuth, 0);
    EXPECT_EQ(nan.elevation, 0);
}

TEST(HrtfCells, RowsOfTheWeightTables)
{
    // At the poles the azimuth does not matter. Between them come 17 rings of 36 rows, so the last
    // ring, at -80, ends at 1 + 36 * 16 + 35 = 612, just before the lower pole's row.
    EXPECT_EQ(HrtfRow(0, 90), 0);
    EXPECT_EQ(HrtfRow(180, 90), 0);
    EXPECT_EQ(HrtfRow(0, -90), 613);
    EXPECT_EQ(HrtfRow(0, 80), 1);
    EXPECT_EQ(HrtfRow(350, 80), 36);
    EXPECT_EQ(HrtfRow(0, 0), 1 + 36 * 8);
    EXPECT_EQ(HrtfRow(350, -80), 612);
}

// One spectral filter at a rate, its spectra and a way to run it.
struct SpectralRig {
    // 2048 frames are 8 hops at 44100 Hz, more than the 5 crossfade hops, so the main spectra also
    // have slots that take no part in a fade.
    static constexpr int kBlock = 2048;
    // Declared before the view and the filter, so the bytes outlive both.
    TestHrtfData data = LoadGeneratedHrtfData();
    HrtfDataView view;
    SpectralLayout layout;
    std::unique_ptr<HrtfFilter> filter;
    int hops = 0;

    explicit SpectralRig(int rate = 44100, bool int16 = false, int block = kBlock)
    {
        EXPECT_TRUE(ReadHrtfData(data.blobs, &view));
        // Non-zero asks for spectral mode; the constructor would clear it for an unsupported rate,
        // which the check below detects.
        int spectral = 1;
        filter = std::make_unique<HrtfFilter>(view, block, 2, 0, rate, int16, &spectral, &layout);
        EXPECT_EQ(spectral, 1);
        hops = block / layout.hop;
    }

    void run(const std::vector<float>& input, float azimuth, float elevation, float gain, float blend)
    {
        // Process takes a mutable pointer, so each run hands over a copy. Spectral mode never
        // writes out, which may therefore be null.
        std::vector<float> copy = input;
        ASSERT_EQ(filter->Process(copy.data(), nullptr, azimuth, elevation, gain, 1.0f, blend), kSOk);
    }

    std::vector<float> main() const
    {
        // Returns both ear planes, left before right, as a copy that a later run cannot change.
        return {layout.mainSpectra, layout.mainSpectra + static_cast<std::size_t>(hops) * layout.fftLength * 2};
    }
    // The crossfade slots of both planes, and the same slots of the main spectra.
    std::vector<float> crossfade() const
    {
        const std::size_t n = static_cast<std::size_t>(layout.crossfadeHops) * layout.fftLength;
        return {layout.crossfadeSpectra, layout.crossfadeSpectra + 2 * n};
    }
    std::vector<float> mainOfCrossfadeSlots() const
    {
        // The crossfade buffer packs its two planes closer than the main one does. At 44100 Hz
        // this takes 5 * 514 = 2570 floats from the start of each main plane, and the planes lie 8
        // * 514 = 4112 floats apart.
        const std::size_t n = static_cast<std::size_t>(layout.crossfadeHops) * layout.fftLength;
        const std::size_t plane = static_cast<std::size_t>(hops) * layout.fftLength;
        std::vector<float> out(layout.mainSpectra, layout.mainSpectra + n);
        out.insert(out.end(), layout.mainSpectra + plane, layout.mainSpectra + plane + n);
        return out;
    }
};

std::vector<float> noise(std::size_t n, std::uint32_t seed = 1)
{
    std::vector<float> x(n);
    for (auto& v : x) {
        // The unsigned product wraps by definition, so a seed gives the same sequence everywhere.
        // The upper 16 bits, read as signed and scaled by 0.2, span about -6554 to 6553.
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<std::int32_t>(seed) >> 16) * 0.2f;
    }
    return x;
}

void expectClose(const std::vector<float>& got, const std::vector<float>& want, const char* what)
{
    ASSERT_EQ(got.size(), want.size());
    float peak = 0.0f;
    // The tolerance grows with the largest expected value, since the spectra differ by rounding
    // that scales with the signal: a peak of 10000 allows about 0.2. The small constant keeps the
    // limit above zero for silence.
    for (float v : want)
        peak = std::max(peak, std::fabs(v));
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Tested apart from the tolerance, so that a NaN or infinity is reported as such.
        ASSERT_TRUE(std::isfinite(got[i])) << what << " at " << i;
        ASSERT_NEAR(got[i], want[i], 2e-5f * peak + 1e-6f) << what << " at " << i;
    }
}

TEST(HrtfSpectra, SameSettingsSynthesiseOnceAndCopyMainIntoCrossfade)
{
    SpectralRig rig;
    const auto x = noise(SpectralRig::kBlock);
    // 0.1 and 0.11 radians are 5 and 6 whole degrees, and both round to elevation 10; azimuths 40
    // and 42 share cell 40. The second run thus finds nothing changed and keeps the first pair of
    // spectra.
    rig.run(x, engineAzimuth(40), 0.1f, 0.9f, 0.0f);
    rig.run(x, engineAzimuth(42), 0.11f, 0.9f, 0.0f);  // the same cell
    EXPECT_EQ(rig.filter->syntheses(), 1);
    // Exact equality holds because the unchanged path copies the main slots bit for bit.
    EXPECT_EQ(rig.crossfade(), rig.mainOfCrossfadeSlots());
}

TEST(HrtfSpectra, CellChangeCrossfadesFromTheOldCellsSpectra)
{
    const auto first = noise(SpectralRig::kBlock, 1);
    const auto second = noise(SpectralRig::kBlock, 2);
    // moving changes cell between blocks, stayed keeps the old cell and fresh only ever sees the
    // new one. After the second block, moving must match fresh in its main spectra and stayed in
    // its crossfade spectra.
    SpectralRig moving, stayed, fresh;
    moving.run(first, engineAzimuth(90), 0, 1, 0);
    moving.run(second, engineAzimuth(270), 0, 1, 0);
    stayed.run(first, engineAzimuth(90), 0, 1, 0);
    stayed.run(second, engineAzimuth(90), 0, 1, 0);
    fresh.run(second, engineAzimuth(270), 0, 1, 0);
    EXPECT_EQ(moving.filter->syntheses(), 2);
    expectClose(moving.main(), fresh.main(), "main spectra of the new cell");
    // The crossfade slots hold the second block's input through the first cell's spectra, not the
    // first block's output.
    expectClose(moving.crossfade(), stayed.mainOfCrossfadeSlots(), "crossfade spectra of the old cell");
}

TEST(HrtfSpectra, GainChangeRescalesWithoutSynthesis)
{
    const auto first = noise(SpectralRig::kBlock, 3);
    const auto second = noise(SpectralRig::kBlock, 4);
    SpectralRig changing, before, after;
    // With the 0.8 headroom the wet gain goes from 0.5 * 0.8 * 0.8 = 0.32 to 0.8 * 0.8 * 0.8 =
    // 0.512, so the stored spectra are multiplied by 1.6.
    changing.run(first, engineAzimuth(130), -0.3f, 0.5f, 0.2f);
    changing.run(second, engineAzimuth(130), -0.3f, 0.8f, 0.2f);
    before.run(second, engineAzimuth(130), -0.3f, 0.5f, 0.2f);
    after.run(second, engineAzimuth(130), -0.3f, 0.8f, 0.2f);
    // A count of 1 proves that the second block only rescaled; the tolerance in the next
    // comparisons covers the rounding of that extra multiply.
    EXPECT_EQ(changing.filter->syntheses(), 1);
    expectClose(changing.main(), after.main(), "main spectra at the new gain");
    expectClose(changing.crossfade(), before.mainOfCrossfadeSlots(), "crossfade spectra at the old gain");
}

// A wet gain of 0 leaves nothing to rescale: the next gain synthesises anew
// instead of dividing by zero.
TEST(HrtfSpectra, GainAfterAZeroWetGainIsSynthesisedAgain)
{
    struct Case {
        float gain0, blend0, gain1, blend1;
    };
    // The three ways to a zero wet gain: gain 0 without a blend, gain 0 with one, and a blend of 1
    // at full gain. In the last case the gain stays at 0.6 and only the blend moves.
    for (const Case c : {Case{0.0f, 0.0f, 1.0f, 0.0f}, Case{0.0f, 0.3f, 0.7f, 0.3f}, Case{0.6f, 1.0f, 0.6f, 0.5f}}) {
        const auto x = noise(SpectralRig::kBlock, 5);
        SpectralRig changing, fresh;
        changing.run(x, engineAzimuth(60), 0.2f, c.gain0, c.blend0);
        changing.run(x, engineAzimuth(60), 0.2f, c.gain1, c.blend1);
        fresh.run(x, engineAzimuth(60), 0.2f, c.gain1, c.blend1);
        // One synthesis for the first block and one forced by the zero, although the cell stays
        // the same.
        EXPECT_EQ(changing.filter->syntheses(), 2);
        expectClose(changing.main(), fresh.main(), "spectra after a zero wet gain");
    }
}

TEST(HrtfSpectra, BlendAddsTheDryHopSpectrumToBothEars)
{
    const auto x = noise(SpectralRig::kBlock, 6);
    const float g = 0.9f;
    SpectralRig blended, wetOnly;
    // Both rigs have the same wet gain: 0.75 * 0.9 * 0.8 = 0.54. What blended holds beyond wetOnly
    // must be the dry part, added by hand below at 0.25 * 0.9 * 0.8 = 0.18.
    blended.run(x, engineAzimuth(200), 0.5f, g, 0.25f);
    wetOnly.run(x, engineAzimuth(200), 0.5f, g * 0.75f, 0.0f);
    const int length = blended.layout.fftLength;
    const int hop = blended.layout.hop;
    std::vector<float> want = wetOnly.main();
    std::vector<float> hopSpectrum(length);
    for (int plane = 0; plane < 2; ++plane)
        for (int h = 0; h < blended.hops; ++h) {
            // The upper half must be zero before each transform, because the previous one left its
            // spectrum in the buffer.
            std::fill(hopSpectrum.begin(), hopSpectrum.end(), 0.0f);
            for (int i = 0; i < hop; ++i)
                hopSpectrum[i] = x[h * hop + i] * 2.0f;
            vdxsRealFft(hopSpectrum.data(), blended.layout.fftOrder, VDX_Forw);
            // Slots are numbered through both planes, so plane 1, hop 0 is slot 8. The loop covers
            // real and imaginary parts alike, as both take the same real factor.
            float* slot = want.data() + (static_cast<std::size_t>(plane) * blended.hops + h) * length;
            for (int k = 0; k < length; ++k)
                slot[k] += hopSpectrum[k] * 0.25f * g * 0.8f;
        }
    expectClose(blended.main(), want, "blend 0.25");
}

TEST(HrtfSpectra, SixteenBitInputIsTheSameSignal)
{
    // Both rigs get the same whole numbers, which a float holds exactly, so the spectra must agree
    // without tolerance.
    std::vector<std::int16_t> pcm(SpectralRig::kBlock);
    std::vector<float> asFloat(pcm.size());
    for (std::size_t i = 0; i < pcm.size(); ++i)
        asFloat[i] = pcm[i] = static_cast<std::int16_t>(std::lround(9000.0 * std::sin(0.01 * i * i)));
    SpectralRig fromInt16(44100, true), fromFloat(44100, false);
    // Called directly because run() passes floats; here the pointer leads to 16-bit samples.
    ASSERT_EQ(fromInt16.filter->Process(pcm.data(), nullptr, engineAzimuth(30), 0, 1, 1, 0), kSOk);
    fromFloat.run(asFloat, engineAzimuth(30), 0, 1, 0);
    EXPECT_EQ(fromInt16.main(), fromFloat.main());
}

// At 11025 Hz the filter reads the data bins 0 .. 32 and the first of the
// three kernels only.
TEST(HrtfSpectra, LowRateReadsOnlyItsBinsAndItsKernel)
{
    // 1024 frames at a hop of 64 are 16 hops, so hops stays valid when the damaged rig gets its
    // second filter.
    const auto x = noise(1024, 7);
    SpectralRig intact(11025, false, 1024);
    SpectralRig damaged(11025, false, 1024);
    auto& basis = damaged.data.bytes[kMBasisBlob];
    auto& phase = damaged.data.bytes[kPBasisBlob];
    // A basis vector is 129 values of two bytes, 258 in all. The first 33 values, 66 bytes, are
    // what this rate reads, and the rest is overwritten.
    for (std::size_t v = 0; v < basis.size() / 258; ++v)
        std::fill(basis.begin() + v * 258 + 66, basis.begin() + (v + 1) * 258, 0x7F);
    for (std::size_t v = 0; v < phase.size() / 258; ++v)
        std::fill(phase.begin() + v * 258 + 66, phase.begin() + (v + 1) * 258, 0x7F);
    auto& kernels = damaged.data.bytes[kKernelBlob];
    // The 11025 Hz filter's last kernel entry is 127, which ends at byte 1023. The damage from
    // byte 1024 on is large but finite, since an infinite value would make ReadHrtfData fail.
    for (std::size_t i = 1024; i < kernels.size(); i += 4) {
        const float big = 1000.0f;
        std::memcpy(&kernels[i], &big, 4);
    }
    // The rig's first filter has already copied the intact tables, so the damaged bytes must be
    // bound, read and built into a new one.
    damaged.data.bind();
    ASSERT_TRUE(ReadHrtfData(damaged.data.blobs, &damaged.view));
    int spectral = 1;
    damaged.filter = std::make_unique<HrtfFilter>(damaged.view, 1024, 2, 0, 11025, false, &spectral, &damaged.layout);
    intact.run(x, engineAzimuth(70), 0.3f, 1, 0);
    damaged.run(x, engineAzimuth(70), 0.3f, 1, 0);
    EXPECT_EQ(intact.main(), damaged.main());
}

TEST(HrtfSpectra, UnsupportedRateAndChannelCounts)
{
    TestHrtfData data = LoadGeneratedHrtfData();
    auto factory = MakeHrtfFilterFactory(data.blobs);
    ASSERT_NE(factory, nullptr);
    SpectralLayout layout;
    int spectral = 1;
    // The constructor clears the flag for this rate, and the factory turns the unusable filter
    // into null.
    EXPECT_EQ(factory->CreateHrtfFilter(1024, 2, 0, 32000, false, &spectral, &layout), nullptr);
    EXPECT_EQ(spectral, 0);
    // Creation succeeds for these counts, and only Process refuses them. The copied first slot
    // shows that the refusal comes before anything is written.
    for (int channels : {1, 3}) {
        spectral = 1;
        auto filter = factory->CreateHrtfFilter(1024, channels, 0, 22050, false, &spectral, &layout);
        ASSERT_NE(filter, nullptr);
        std::vector<float> x(1024 * 3, 1.0f);
        const std::vector<float> before(layout.mainSpectra, layout.mainSpectra + layout.fftLength);
        EXPECT_EQ(filter->Process(x.data(), nullptr, 0, 0, 1, 1, 0), kENotImpl);
        EXPECT_EQ(std::vector<float>(layout.mainSpectra, layout.mainSpectra + layout.fftLength), before);
    }
    spectral = 1;
    auto filter = factory->CreateHrtfFilter(1024, 2, 0, 48000, false, &spectral, &layout);
    ASSERT_NE(filter, nullptr);
    // 48000 Hz shares the sizes of 44100 Hz: N = 512 gives hop 256, and a slot of N + 2 = 514
    // floats holds 257 complex bins.
    EXPECT_EQ(layout.hop, 256);
    EXPECT_EQ(layout.crossfadeHops, 5);
    EXPECT_EQ(layout.fftLength, 514);
    EXPECT_EQ(layout.fftOrder, 9);
}

// ---- Through the render engine, as a listener hears it ----

struct Ears {
    std::vector<double> left, right;
};

// Renders `blocks` blocks of a mono source placed by `where(block)`.
Ears renderScene(int rate, const std::function<Vec3(int)>& where, const std::function<double(long)>& signal,
                 int blocks)
{
    // The engine gets a raw pointer to the factory, which is declared first so that it is
    // destroyed after the engine. Checks use EXPECT because ASSERT needs a function returning
    // void.
    TestHrtfData data = LoadGeneratedHrtfData();
    auto factory = MakeHrtfFilterFactory(data.blobs);
    EXPECT_NE(factory, nullptr);
    HResult hr;
    RenderEngine engine(5, 200, false, &hr, nullptr, factory.get());
    EngineEnvironment env;
    env.reverbEnabled = 0;
    engine.AttachEnvironment(&env);
    int frames = 0;
    EXPECT_EQ(engine.OpenOutput(&kListener, 2, rate, 2, 0, 100.0f, &frames), kSOk);
    TestEmitter emitter(false, 1, [&](long i, int) { return signal(i); });
    SourceNode* node = nullptr;
    EXPECT_EQ(engine.AddSource(&emitter, rate, 1, true, false, false, false, &node), kSOk);
    // Guards the listening tests: without this they could pass judgement on a source that never
    // went through the filter.
    EXPECT_NE(node->spectral, 0) << "the source gets the spectral head-related filter";
    Ears ears;
    for (int b = 0; b < blocks; ++b) {
        // The position is set before the block is rendered, so a jump takes effect at a block
        // boundary.
        emitter.shape.position = where(b);
        std::vector<std::int16_t> pcm(2 * static_cast<std::size_t>(frames));
        EXPECT_EQ(engine.RenderBlock(pcm.data(), frames, nullptr, 0), kSOk);
        for (int i = 0; i < frames; ++i) {
            ears.left.push_back(pcm[2 * i]);
            ears.right.push_back(pcm[2 * i + 1]);
        }
    }
    return ears;
}

// A plain sum of squares, comparable only between signals of equal length.
double energy(const std::vector<double>& x)
{
    double e = 0.0;
    for (double v : x)
        e += v * v;
    return e;
}

// The lag (in frames) by which `later` follows `earlier`, from the peak of
// their cross-correlation.
int lagOf(const std::vector<double>& earlier, const std::vector<double>& later, int maxLag)
{
    int best = 0;
    double bestValue = -1e300;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double s = 0.0;
        // The margin of maxLag at both ends keeps i + lag inside the signal and gives each lag the
        // same number of terms. Signals of 2 * maxLag samples or fewer leave the sum empty and
        // yield -maxLag.
        for (std::size_t i = maxLag; i + maxLag < earlier.size(); ++i)
            s += earlier[i] * later[i + lag];
        if (s > bestValue) {
            bestValue = s;
            best = lag;
        }
    }
    return best;
}

double noiseSample(long i)
{
    // Computes each sample from its index alone, so it does not depend on how the signal is cut
    // into blocks. The top 12 bits times 3 span -6144 to 6141, well inside 16 bits.
    std::uint32_t s = static_cast<std::uint32_t>(i) * 2654435761u;
    s ^= s >> 13;
    s *= 1274126177u;
    return static_cast<double>(static_cast<std::int32_t>(s) >> 20) * 3.0;
}

TEST(HrtfListening, SideSourceIsLouderAndEarlierInItsEar)
{
    for (int rate : {11025, 22050, 44100, 48000}) {
        const Ears right = renderScene(rate, [](int) { return Vec3{1, 0, 0}; }, noiseSample, 4);
        const Ears left = renderScene(rate, [](int) { return Vec3{-1, 0, 0}; }, noiseSample, 4);
        // The interaural delay of a head of 8.75 cm, about 0.66 ms.
        const int low = static_cast<int>(0.0004 * rate), high = static_cast<int>(0.0009 * rate) + 1;
        // Comparing the ears of one render cancels the overall level; the near ear must carry more
        // than twice the energy.
        EXPECT_GT(energy(right.right), 2.0 * energy(right.left)) << rate;
        EXPECT_GT(energy(left.left), 2.0 * energy(left.right)) << rate;
        // The near ear goes first, so a positive lag means that the far ear hears later. At 44100
        // Hz the accepted range is 17 to 40 frames. The search reaches 8 further, so a delay that
        // is too long shows up as such.
        const int lagRight = lagOf(right.right, right.left, high + 8);
        const int lagLeft = lagOf(left.left, left.right, high + 8);
        EXPECT_GE(lagRight, low) << rate;
        EXPECT_LE(lagRight, high) << rate;
        // Exact, because swapping sides swaps the two rows that the ears read.
        EXPECT_EQ(lagLeft, lagRight) << rate << ": the head is symmetric";
    }
}

TEST(HrtfListening, StraightAheadAndOverheadGiveIdenticalEars)
{
    // Ahead and behind are their own mirror images, and a pole has one row for every azimuth. The
    // last position is about 89.4 degrees below the horizon, which rounds to the lower pole
    // despite its small sideways part.
    for (const Vec3 where : {Vec3{0, 0, 1}, Vec3{0, 0, -2}, Vec3{0, 1, 0}, Vec3{0.01f, -1, 0}}) {
        const Ears ears = renderScene(44100, [&](int) { return where; }, noiseSample, 3);
        // Without this, two silent ears would also count as identical.
        ASSERT_GT(energy(ears.left), 0.0);
        EXPECT_EQ(ears.left, ears.right) << where.x << " " << where.y << " " << where.z;
    }
}

// A source that jumps from one side to the other: the engine crossfades
// from the old ear filters, so no sample steps further than the sine does.
TEST(HrtfListening, CellChangesCrossfadeWithoutClicks)
{
    const int rate = 44100;
    // The sine's phase step per frame, about 0.063 radians. A peak of 9000 then moves by at most
    // about 564 between frames, and the limit below allows about 905.
    const double w = 2.0 * 3.14159265358979 * 440.0 / rate;
    const auto sine = [w](long i) { return 9000.0 * std::sin(w * static_cast<double>(i)); };
    // Jumps at blocks 3 and 5, so two cell changes fall inside the measured part.
    const auto jumping = [](int b) { return b < 3 ? Vec3{1, 0, 0.2f} : b < 5 ? Vec3{-1, 0.3f, -0.2f} : Vec3{0.5f, 0, 1}; };
    const Ears ears = renderScene(rate, jumping, sine, 7);
    const std::size_t block = ears.left.size() / 7;
    for (const auto* ear : {&ears.left, &ears.right}) {
        const auto& y = *ear;
        double peak = 0.0;
        // The first block is left out, as it rises from silence.
        for (std::size_t i = block; i < y.size(); ++i)
            peak = std::max(peak, std::fabs(y[i]));
        ASSERT_GT(peak, 100.0);
        // The steepest step of a sine of this peak is peak x w; allow for
        // the level change of the crossfade itself.
        for (std::size_t i = block + 1; i < y.size(); ++i)
            ASSERT_LE(std::fabs(y[i] - y[i - 1]), 1.6 * peak * w + 2.0) << "frame " << i;
    }
}

// ---- Direct mode, which needs no engine ----

TEST(HrtfDirect, PlacesASourceAndPassesABlendOfOne)
{
    TestHrtfData data = LoadGeneratedHrtfData();
    HrtfDataView view;
    ASSERT_TRUE(ReadHrtfData(data.blobs, &view));
    const int block = 2048;
    const auto run = [&](float azimuthDegrees, float blend, int blocks) {
        // No spectral flag and no layout select direct mode. Each run gets its own filter, so
        // tails and gains start from zero.
        HrtfFilter filter(view, block, 2, 0, 44100, false, nullptr, nullptr);
        Ears ears;
        for (int b = 0; b < blocks; ++b) {
            std::vector<float> x(2 * block);
            for (int i = 0; i < block; ++i)
                x[i] = x[block + i] = static_cast<float>(noiseSample(b * block + i));
            void* out = nullptr;
            EXPECT_EQ(filter.Process(x.data(), &out, engineAzimuth(azimuthDegrees), 0, 1, 1, blend), kSOk);
            // Direct mode filters in place and hands back its input pointer.
            EXPECT_EQ(out, x.data());
            ears.left.insert(ears.left.end(), x.begin(), x.begin() + block);
            ears.right.insert(ears.right.end(), x.begin() + block, x.end());
        }
        return ears;
    };
    const Ears right = run(90, 0, 3);
    EXPECT_GT(energy(right.right), 2.0 * energy(right.left));
    const int lag = lagOf(right.right, right.left, 50);
    // The same 17 to 40 frames that the engine test computes for 44100 Hz.
    EXPECT_GE(lag, 17);
    EXPECT_LE(lag, 40);
    const Ears ahead = run(0, 0, 2);
    EXPECT_EQ(ahead.left, ahead.right);
    // Blend 1: the input, faded in from the initial gain of 0 over the first block.
    const Ears passed = run(90, 1.0f, 2);
    // From the second block on, the gain starts and ends at 1, so the samples pass through
    // unaltered and can be compared exactly.
    for (int i = block; i < 2 * block; ++i)
        ASSERT_EQ(passed.left[i], static_cast<float>(noiseSample(i)));
}

// A NaN or infinity in a client's float samples reaches the hop spectra and
// the overlap-added tails (the engine's and the direct filter's, and the
// tails kept for a crossfade); none may keep it past the next block.
TEST(HrtfListening, NonFiniteSourceSamplesLeaveNoTrace)
{
    TestHrtfData data = LoadGeneratedHrtfData();
    auto factory = MakeHrtfFilterFactory(data.blobs);
    ASSERT_NE(factory, nullptr);
    // The rows cover the three transform lengths, 512, 256 and 128, and so each hop size in which
    // a bad sample can be held.
    const testing::NonFiniteRow rows[] = {
        {.name = "head-related at 44,100 Hz", .hrtf = factory.get()},
        {.name = "head-related at 22,050 Hz", .outputRate = 22050, .sourceRate = 22050, .hrtf = factory.get()},
        {.name = "head-related at 11,025 Hz, True 3D", .outputRate = 11025, .sourceRate = 11025, .level3d = 2,
         .true3d = 1, .hrtf = factory.get()},
    };
    for (const auto& row : rows)
        testing::ExpectNonFiniteSamplesLeaveNoTrace(row);
}

TEST(HrtfDirect, NonFiniteInputLeavesNoTraceInTheTails)
{
    TestHrtfData data = LoadGeneratedHrtfData();
    HrtfDataView view;
    ASSERT_TRUE(ReadHrtfData(data.blobs, &view));
    constexpr int kBlock = 2048;
    HrtfFilter fresh(view, kBlock, 2, 0, 44100, false, nullptr, nullptr);
    HrtfFilter hit(view, kBlock, 2, 0, 44100, false, nullptr, nullptr);
    // The cell changes with the second block and the fourth, so the tails
    // kept for the crossfade take the bad block's too.
    const float azimuths[] = {30, 90, 90, -45, -45, -45};
    for (int b = 0; b < 6; ++b) {
        std::vector<float> x(2 * kBlock, 0.0f);
        // The first block is silent in both filters, so they differ in nothing but the two bad
        // samples placed below.
        if (b > 0)
            for (int i = 0; i < kBlock; ++i)
                x[i] = x[kBlock + i] = static_cast<float>(noiseSample(b * kBlock + i));
        std::vector<float> y = x;
        if (b == 0) {
            // Frame 100 of the first plane lies in hop 0 and enters the transform. The second
            // plane is not filtered, so its infinity tests that the output overwrites it.
            y[100] = std::numeric_limits<float>::quiet_NaN();
            y[kBlock + 2000] = std::numeric_limits<float>::infinity();
        }
        void* out = nullptr;
        fresh.Process(x.data(), &out, engineAzimuth(azimuths[b]), 0, 1, 1, 0);
        hit.Process(y.data(), &out, engineAzimuth(azimuths[b]), 0, 1, 1, 0);
        // Block 1 may still carry the effect in a tail and is not compared. From block 2 on, both
        // filters must have reached the same state, so equality is exact.
        if (b >= 2) {
            ASSERT_EQ(y, x) << "block " << b;
        }
    }
}

}  // namespace
}  // namespace ambio
