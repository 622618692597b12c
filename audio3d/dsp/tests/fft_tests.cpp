// Real FFTs against a double-precision DFT on both kernels, the flag rules,
// the order checks and the cached tables.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "dsptest.h"
#include "state.h"
#include "vectorform.h"
#include "vdxinternal.h"

namespace {

using dsptest::Dsp;
using dsptest::messages;
using cd = std::complex<double>;

// Transform of a full complex sequence with sign -1 or +1, in double:
// direct below 64 points, radix 2 above (itself checked against the direct
// sum by the small orders).
std::vector<cd> referenceDft(const std::vector<cd>& x, int sign)
{
    const size_t n = x.size();
    std::vector<cd> out(n);
    if (n < 64) {
        for (size_t k = 0; k < n; ++k)
            for (size_t t = 0; t < n; ++t)
                out[k] += x[t] * std::polar(1.0, sign * 2 * std::numbers::pi *
                                                     static_cast<double>((k * t) % n) / n);
        return out;
    }
    std::vector<cd> even(n / 2), odd(n / 2);
    for (size_t i = 0; i < n / 2; ++i) {
        even[i] = x[2 * i];
        odd[i] = x[2 * i + 1];
    }
    const std::vector<cd> e = referenceDft(even, sign), o = referenceDft(odd, sign);
    for (size_t k = 0; k < n / 2; ++k) {
        const cd w = std::polar(1.0, sign * 2 * std::numbers::pi * static_cast<double>(k) / n) * o[k];
        out[k] = e[k] + w;
        out[k + n / 2] = e[k] - w;
    }
    return out;
}

std::vector<float> randomSignal(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n + 2);
    for (size_t i = 0; i < n; ++i)
        v[i] = dist(rng);
    v[n] = v[n + 1] = 123.0f;  // written by the forward transform
    return v;
}

// Largest difference between the packed half spectrum and the reference,
// relative to the reference's largest magnitude.
double spectrumError(const std::vector<float>& ccs, const std::vector<cd>& want)
{
    double err = 0, peak = 1e-30;
    for (size_t k = 0; k <= want.size() / 2; ++k) {
        err = std::max(err, std::abs(cd(ccs[2 * k], ccs[2 * k + 1]) - want[k]));
        peak = std::max(peak, std::abs(want[k]));
    }
    return err / peak;
}

std::vector<cd> asComplex(const std::vector<float>& v, size_t n)
{
    return std::vector<cd>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
}

// Float rounding grows with the number of passes.
double tolerance(int order) { return 2e-7 * (order + 2); }

class Transform : public Dsp {
protected:
    void TearDown() override
    {
        vdxFreeFftTwdTbls();
        vdxFreeBitRevTbls();
        vdxUseVectorForm(VdxVectorForm::Automatic);
        Dsp::TearDown();
    }
};

// The same checks on each kernel family the processor has.
class EveryKernel : public Transform, public testing::WithParamInterface<VdxVectorForm> {
protected:
    void SetUp() override
    {
        Transform::SetUp();
        if (!vdxUseVectorForm(GetParam()))
            GTEST_SKIP() << "this processor lacks " << vdxVectorFormNeeds(GetParam());
    }
};

INSTANTIATE_TEST_SUITE_P(Kernels, EveryKernel,
                         testing::Values(VdxVectorForm::Sse2, VdxVectorForm::Avx2),
                         [](const auto& info) {
                             return info.param == VdxVectorForm::Sse2 ? "Sse2" : "Avx2";
                         });

// Orders 2 to 5 run the split-radix kernel, 6 and up the large one (odd and
// even complex orders, within one cached block and, from 12, beyond it); the
// wide vectors, tiles and mirrored pairs start at different orders for each
// family.
TEST_P(EveryKernel, ForwardMatchesTheDftAndTheInverseRestoresTheSignal)
{
    for (int order = 1; order <= 14; ++order) {
        SCOPED_TRACE(order);
        const size_t n = size_t{1} << order;
        const std::vector<float> x = randomSignal(n, order);
        std::vector<float> v = x;
        vdxsRealFft(v.data(), order, VDX_Forw);
        EXPECT_LT(spectrumError(v, referenceDft(asComplex(x, n), -1)), tolerance(order));
        EXPECT_EQ(v[1], 0.0f);
        EXPECT_EQ(v[n + 1], 0.0f);

        vdxsCcsFft(v.data(), order, VDX_Inv);
        double err = 0;
        for (size_t i = 0; i < n; ++i)
            err = std::max(err, double(std::abs(v[i] - x[i])));
        EXPECT_LT(err, tolerance(order));
    }
    EXPECT_EQ(vdxStatusGet(), VDX_StatusOk);
}

TEST_P(EveryKernel, InverseMatchesTheDftOfTheConjugateSymmetricSpectrum)
{
    for (int order = 1; order <= 14; ++order) {
        SCOPED_TRACE(order);
        const size_t n = size_t{1} << order, bins = n / 2 + 1;
        std::vector<float> ccs = randomSignal(n + 2, 100 + order);
        std::vector<cd> full(n);
        for (size_t k = 0; k < bins; ++k) {
            // The imaginary parts of the first and last bin are ignored.
            const double im = (k == 0 || k == bins - 1) ? 0.0 : ccs[2 * k + 1];
            full[k] = cd(ccs[2 * k], im);
            full[(n - k) % n] = std::conj(full[k]);
        }
        const struct {
            int flags;
            int sign;
            double scale;
        } variants[] = {
            {VDX_Inv, +1, 1.0 / n},
            {VDX_Inv | VDX_NoScale, +1, 1.0},
            {VDX_Forw, -1, 1.0},
        };
        for (const auto& variant : variants) {
            std::vector<float> v = ccs;
            vdxsCcsFft(v.data(), order, variant.flags);
            const std::vector<cd> want = referenceDft(full, variant.sign);
            double err = 0, peak = 0;
            for (size_t t = 0; t < n; ++t) {
                err = std::max(err, std::abs(v[t] - want[t].real() * variant.scale));
                peak = std::max(peak, std::abs(want[t].real() * variant.scale));
            }
            EXPECT_LT(err / peak, tolerance(order)) << variant.flags;
        }
    }
}

TEST_P(EveryKernel, ForwardWithTheInverseSignIsTheScaledConjugate)
{
    for (int order : {1, 2, 3, 6, 11, 12, 13}) {
        const size_t n = size_t{1} << order;
        const std::vector<float> x = randomSignal(n, 7 * order);
        std::vector<cd> want = referenceDft(asComplex(x, n), +1);
        std::vector<float> v = x;
        vdxsRealFft(v.data(), order, VDX_Inv);
        for (cd& c : want)
            c /= static_cast<double>(n);
        EXPECT_LT(spectrumError(v, want), tolerance(order)) << order;
        v = x;
        vdxsRealFft(v.data(), order, VDX_Inv | VDX_NoScale);
        EXPECT_LT(spectrumError(v, referenceDft(asComplex(x, n), +1)), tolerance(order)) << order;
    }
}

// Room for a transform of 2^order samples at any placement within a cache
// line, with guards on both sides.
class PlacedBuffer {
public:
    static constexpr size_t kLineFloats = 16;
    static constexpr float kGuard = 321.0f;
    explicit PlacedBuffer(int order) : count_((size_t{1} << order) + 2), block_(count_ + 3 * kLineFloats, kGuard)
    {
        const auto offset = reinterpret_cast<uintptr_t>(block_.data()) / sizeof(float) % kLineFloats;
        line_ = block_.data() + kLineFloats + (kLineFloats - offset) % kLineFloats;
    }
    // The buffer `floats` past a line's start, holding x.
    float* at(size_t floats, const std::vector<float>& x)
    {
        std::fill(block_.begin(), block_.end(), kGuard);
        std::copy(x.begin(), x.end(), line_ + floats);
        return line_ + floats;
    }
    std::vector<float> contents(const float* p) const { return {p, p + count_}; }
    bool guardsIntact(const float* p) const
    {
        const auto inside = [&](const float& f) { return &f >= p && &f < p + count_; };
        return std::all_of(block_.begin(), block_.end(),
                           [&](const float& f) { return inside(f) || f == kGuard; });
    }

private:
    size_t count_;
    std::vector<float> block_;
    float* line_;
};

// A caller's buffer lies wherever its heap put it. Off the kernels' vector
// size the transforms run their middle passes in a block of their own: every
// placement within a line, both directions, must give the bits the transform
// gives on a line and write nothing outside the buffer (orders on both sides
// of the largest that uses the block, odd and even).
TEST_P(EveryKernel, EveryPlacementGivesTheSameBits)
{
    for (int order : {1, 5, 6, 7, 10, 11, 13, 14, 15}) {
        SCOPED_TRACE(order);
        const std::vector<float> x = randomSignal(size_t{1} << order, 300 + order);
        PlacedBuffer buffer(order);
        float* aligned = buffer.at(0, x);
        vdxsRealFft(aligned, order, VDX_Forw);
        const std::vector<float> spectrum = buffer.contents(aligned);
        vdxsCcsFft(aligned, order, VDX_Inv);
        const std::vector<float> signal = buffer.contents(aligned);
        for (size_t placement = 1; placement < PlacedBuffer::kLineFloats; ++placement) {
            SCOPED_TRACE(placement * sizeof(float));
            float* v = buffer.at(placement, x);
            vdxsRealFft(v, order, VDX_Forw);
            EXPECT_EQ(buffer.contents(v), spectrum);
            vdxsCcsFft(v, order, VDX_Inv);
            EXPECT_EQ(buffer.contents(v), signal);
            EXPECT_TRUE(buffer.guardsIntact(v));
        }
    }
    EXPECT_EQ(vdxStatusGet(), VDX_StatusOk);
}

TEST_F(Transform, SmallOrdersAndTheSignOfTheKernel)
{
    std::vector<float> v = {3, 4, 5, 6};
    vdxsRealFft(v.data(), 0, VDX_Forw);
    vdxsCcsFft(v.data(), 0, VDX_Inv);
    EXPECT_EQ(v, (std::vector<float>{3, 4, 5, 6}));

    vdxsRealFft(v.data(), 1, VDX_Forw);
    EXPECT_EQ(v, (std::vector<float>{7, 0, -1, 0}));
    v = {10, 99, 4, 99};
    vdxsCcsFft(v.data(), 1, VDX_Inv);
    EXPECT_EQ(v[0], 7.0f);
    EXPECT_EQ(v[1], 3.0f);

    // An impulse at sample 1 gives e^(-2 pi i k / N).
    for (int order : {4, 12}) {
        const size_t n = size_t{1} << order;
        std::vector<float> impulse(n + 2, 0.0f);
        impulse[1] = 1.0f;
        vdxsRealFft(impulse.data(), order, VDX_Forw);
        for (size_t k = 0; k <= n / 2; ++k) {
            const double angle = -2 * std::numbers::pi * static_cast<double>(k) / n;
            EXPECT_NEAR(impulse[2 * k], std::cos(angle), 1e-6) << k;
            EXPECT_NEAR(impulse[2 * k + 1], std::sin(angle), 1e-6) << k;
        }
    }
}

TEST_F(Transform, PrepareOnlyBuildsTheTableAndTouchesNothing)
{
    const VdxState* state = vdxGlobalState();
    ASSERT_EQ(state->twiddleTables[6], nullptr);
    vdxsRealFft(nullptr, 7, VDX_PrepareOnly);
    EXPECT_NE(state->twiddleTables[6], nullptr);
    vdxsCcsFft(nullptr, 9, VDX_PrepareOnly | VDX_Inv);
    EXPECT_NE(state->twiddleTables[8], nullptr);
    EXPECT_EQ(vdxStatusGet(), VDX_StatusOk);
    EXPECT_TRUE(dsptest::raised().empty());
}

// With a real buffer and a valid direction the call looks like a transform:
// prepare-only still builds the table and leaves every sample as it was, a
// second time too (the table is there then), for both transforms.
TEST_F(Transform, PrepareOnlyWithARealBufferLeavesItAlone)
{
    const VdxState* state = vdxGlobalState();
    for (auto transform : {vdxsRealFft, vdxsCcsFft}) {
        for (const int flags : {int{VDX_Forw}, int{VDX_Inv}, VDX_Forw | VDX_NoScale}) {
            for (int round = 0; round < 2; ++round) {
                std::vector<float> v = randomSignal(64 + 2, 5);
                const std::vector<float> before = v;
                transform(v.data(), 6, flags | VDX_PrepareOnly);
                EXPECT_EQ(v, before) << "flags " << flags << ", round " << round;
                EXPECT_NE(state->twiddleTables[5], nullptr);
                EXPECT_EQ(vdxStatusGet(), VDX_StatusOk);
            }
        }
    }
    EXPECT_TRUE(dsptest::raised().empty());
}

TEST_F(Transform, BadDirectionFlagsTransformNothing)
{
    const struct {
        int flags;
        const char* message;
    } cases[] = {{0, "no VDX_Forw or VDX_Inv"},
                 {VDX_Forw | VDX_Inv, "VDX_Forw and VDX_Inv"},
                 {VDX_NoScale | VDX_InRCPack, "no VDX_Forw or VDX_Inv"}};
    for (const auto& c : cases) {
        for (auto transform : {vdxsRealFft, vdxsCcsFft}) {
            vdxStatusSet(VDX_StatusOk);
            dsptest::raised().clear();
            std::vector<float> v = randomSignal(16, 1);
            const std::vector<float> before = v;
            transform(v.data(), 4, c.flags);
            EXPECT_EQ(v, before);
            EXPECT_EQ(messages(), std::vector<std::string>{c.message});
            EXPECT_EQ(vdxStatusGet(), VDX_StatusBadArgument);
        }
    }
}

TEST_F(Transform, FlagCheckFindsEveryConflictItIsAskedFor)
{
    const struct {
        int flags, bitRev, inPack, outPack;
        std::vector<std::string> found;
    } cases[] = {
        {VDX_Forw, 0, 0, 0, {}},
        {VDX_Forw | VDX_InBitRev | VDX_OutBitRev | VDX_NoBitRev, 0, 0, 0, {}},
        {VDX_Forw | VDX_InBitRev | VDX_OutBitRev | VDX_NoBitRev, 1, 0, 0,
         {"VDX_InBitRev and VDX_OutBitRev"}},
        {VDX_Inv | VDX_InBitRev | VDX_NoBitRev, 1, 0, 0, {"VDX_InBitRev and VDX_NoBitRev"}},
        {VDX_Inv | VDX_OutBitRev | VDX_NoBitRev, 1, 0, 0, {"VDX_OutBitRev and VDX_NoBitRev"}},
        {VDX_Inv, 0, 1, 1, {"no VDX_InRCPack or VDX_InRCPerm", "no VDX_OutRCPack or VDX_OutRCPerm"}},
        {VDX_Forw | VDX_Inv | VDX_InRCPack | VDX_InRCPerm | VDX_OutRCPack | VDX_OutRCPerm, 1, 1, 1,
         {"VDX_Forw and VDX_Inv", "VDX_InRCPack and VDX_InRCPerm",
          "VDX_OutRCPack and VDX_OutRCPerm"}},
        {VDX_Forw | VDX_InRCPerm | VDX_OutRCPack, 1, 1, 1, {}},
    };
    for (const auto& c : cases) {
        dsptest::raised().clear();
        EXPECT_EQ(vdxCheckFftFlags(c.flags, c.bitRev, c.inPack, c.outPack, "caller", 77),
                  static_cast<int>(c.found.size()));
        EXPECT_EQ(messages(), c.found) << c.flags;
        for (const auto& r : dsptest::raised()) {
            EXPECT_EQ(r.function, "caller");
            EXPECT_EQ(r.file, "vdxffts");
            EXPECT_EQ(r.line, 77);
        }
    }
}

TEST_F(Transform, OrdersOutOfRangeBuildNoTableAndTouchNothing)
{
    const VdxState* state = vdxGlobalState();
    for (int order : {32, 33, 40, -1, -30}) {
        for (auto transform : {vdxsRealFft, vdxsCcsFft}) {
            vdxStatusSet(VDX_StatusOk);
            dsptest::raised().clear();
            std::vector<float> v = randomSignal(8, 2);
            const std::vector<float> before = v;
            transform(v.data(), order, VDX_Forw | VDX_PrepareOnly);
            transform(v.data(), order, VDX_Forw);
            EXPECT_EQ(v, before);
            EXPECT_EQ(vdxStatusGet(), VDX_StatusBadArgument);
            EXPECT_EQ(messages()[0], order < 0 ? "order<0" : "order>31");
        }
    }
    for (const VdxComplex* table : state->twiddleTables)
        EXPECT_EQ(table, nullptr);
}

TEST(TableSizes, AreComputedWithoutOverflow)
{
    EXPECT_EQ(vdxTwiddleTableCount(0), 5u);
    EXPECT_EQ(vdxTwiddleTableCount(3), 16u);
    EXPECT_EQ(vdxTwiddleTableBytes(30), (3ULL * (1ULL << 29) + 4) * 8);
    EXPECT_EQ(vdxTwiddleTableBytes(31), (3ULL * (1ULL << 30) + 4) * 8);
    EXPECT_EQ(vdxBitRevTableBytes(31), 1ULL << 33);
}

TEST_F(Transform, TwiddleTableSections)
{
    // Below complex order 11 the kernel section holds the n/4 pairs (W^j,
    // W^3j), from 11 on W^k, whichever kernel the transforms run.
    for (int m : {3, 5, 6, 8, 10, 11, 12}) {
        const VdxComplex* table = vdxcUndGetFftTwdTbl_great(m);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(vdxcUndGetFftTwdTbl_great(m), table);  // cached
        const size_t n = size_t{1} << m;
        const double pi = std::numbers::pi;
        auto isNear = [](VdxComplex got, cd want) {
            return std::abs(cd(got.re, got.im) - want) < 1e-7;
        };
        const VdxTwiddleSections s = vdxTwiddleSections(table, m);
        for (size_t j = 0; j < n / 2; ++j) {
            if (m < 11) {
                const size_t power = j / 2 + 1, times = j % 2 ? 3 : 1;
                EXPECT_TRUE(isNear(s.kernel[j], std::polar(1.0, -2 * pi * power * times / n))) << j;
            } else {
                EXPECT_TRUE(isNear(s.kernel[j], std::polar(1.0, -2 * pi * j / n))) << j;
            }
            const double t = (j + 1) * pi / n;
            EXPECT_TRUE(isNear(s.split[j], cd(0.5 * std::cos(t), 0.5 - 0.5 * std::sin(t)))) << j;
            EXPECT_TRUE(isNear(s.unpack[j], cd(std::cos(j * pi / n), -std::sin(j * pi / n)))) << j;
        }
        for (size_t i = 3 * n / 2; i < 3 * n / 2 + 4; ++i) {
            EXPECT_EQ(table[i].re, 0.0f);
            EXPECT_EQ(table[i].im, 0.0f);
        }
    }
}

// The kernels read the tables in 32-byte vectors: a table that starts off a
// cache line splits half of those loads in two (about a fifth more time at
// the largest orders), so every table starts on one, whatever the heap held.
TEST_F(Transform, TablesStartOnACacheLine)
{
    auto onALine = [](const void* p) { return reinterpret_cast<uintptr_t>(p) % 64 == 0; };
    std::vector<void*> odd;
    for (int order = 0; order <= 16; ++order) {
        odd.push_back(std::malloc(16 * static_cast<size_t>(order) + 8));
        const VdxComplex* twiddle = vdxcUndGetFftTwdTbl_great(order);
        const VdxComplex* levels = vdxGetLevelTbl(order);
        const int* bitRev = vdxGetBitRevTbl(order);
        ASSERT_TRUE(twiddle && levels && bitRev) << order;
        EXPECT_TRUE(onALine(twiddle)) << order << " " << twiddle;
        EXPECT_TRUE(onALine(levels)) << order << " " << levels;
        EXPECT_TRUE(onALine(bitRev)) << order << " " << bitRev;
    }
    for (void* p : odd)
        std::free(p);
}

unsigned reversed(unsigned i, int bits)
{
    unsigned r = 0;
    for (int b = 0; b < bits; ++b)
        r |= ((i >> b) & 1u) << (bits - 1 - b);
    return r;
}

TEST_P(EveryKernel, BitReversal)
{
    for (int order = 0; order <= 14; ++order) {
        const int* table = vdxGetBitRevTbl(order);
        ASSERT_NE(table, nullptr);
        const unsigned n = 1u << order;
        for (unsigned i = 0; i < n; ++i)
            ASSERT_EQ(static_cast<unsigned>(table[i]), reversed(i, order)) << order << " " << i;

        std::vector<VdxComplex> v(n);
        for (unsigned i = 0; i < n; ++i)
            v[i] = {static_cast<float>(i), -static_cast<float>(i)};
        vdxcbBitRev1(v.data(), order);
        for (unsigned i = 0; i < n; ++i)
            ASSERT_EQ(v[i].re, static_cast<float>(reversed(i, order))) << order << " " << i;
    }
}

TEST_F(Transform, FreeingEmptiesEveryCacheAndTheNextRequestRebuilds)
{
    VdxState* state = vdxGlobalState();
    vdxsRealFft(nullptr, 10, VDX_PrepareOnly);
    vdxsRealFft(nullptr, 13, VDX_PrepareOnly);
    ASSERT_NE(state->twiddleTables[9], nullptr);
    ASSERT_NE(state->bitRevTables[9], nullptr);
    ASSERT_NE(state->levelTables[9], nullptr);
    ASSERT_NE(state->levelTables[12], nullptr);
    state->keyedKeys[0] = 42;
    state->keyedTables[0] = std::malloc(16);
    state->keyedCount = 1;

    vdxFreeFftTwdTbls();
    EXPECT_EQ(state->keyedCount, 0);
    EXPECT_EQ(state->keyedKeys[0], 0);
    EXPECT_EQ(state->keyedTables[0], nullptr);
    EXPECT_EQ(state->twiddleTables[9], nullptr);
    EXPECT_EQ(state->levelTables[9], nullptr);
    EXPECT_EQ(state->levelTables[12], nullptr);
    EXPECT_NE(state->bitRevTables[9], nullptr);
    vdxFreeBitRevTbls();
    EXPECT_EQ(state->bitRevTables[9], nullptr);

    std::vector<float> v = randomSignal(1024, 3);
    const std::vector<float> x = v;
    vdxsRealFft(v.data(), 10, VDX_Forw);
    vdxsCcsFft(v.data(), 10, VDX_Inv);
    EXPECT_NEAR(v[100], x[100], 1e-5);
    EXPECT_NE(state->twiddleTables[9], nullptr);
}

// Threads that find the caches empty build each table once and transform
// with it together; the results are those of one thread alone.
TEST_F(Transform, ThreadsShareTheTablesTheyBuildTogether)
{
    constexpr int kOrders[] = {7, 8, 9, 12};
    std::vector<std::vector<float>> want;
    for (int order : kOrders) {
        std::vector<float> v = randomSignal(size_t{1} << order, order);
        vdxsRealFft(v.data(), order, VDX_Forw);
        want.push_back(v);
    }
    vdxFreeFftTwdTbls();
    vdxFreeBitRevTbls();
    std::vector<std::vector<std::vector<float>>> got(4);
    std::vector<std::thread> threads;
    for (auto& mine : got)
        threads.emplace_back([&mine, &kOrders] {
            for (int round = 0; round < 20; ++round)
                for (int order : kOrders) {
                    std::vector<float> v = randomSignal(size_t{1} << order, order);
                    vdxsRealFft(v.data(), order, VDX_Forw);
                    if (round == 0)
                        mine.push_back(v);
                }
        });
    for (std::thread& t : threads)
        t.join();
    for (const auto& mine : got)
        EXPECT_EQ(mine, want);
    EXPECT_EQ(vdxStatusGet(), VDX_StatusOk);
}

// Threads transforming buffers off a line at once share the one block the
// transforms keep (those that find it taken use their own): each gets the
// results of one thread alone.
TEST_F(Transform, ThreadsTransformingBuffersOffALineGetTheirOwnResults)
{
    constexpr int kOrders[] = {6, 11, 14};
    struct Want {
        std::vector<float> spectrum, signal;
    };
    std::vector<Want> want;
    for (int order : kOrders) {
        PlacedBuffer buffer(order);
        float* v = buffer.at(4, randomSignal(size_t{1} << order, order));
        vdxsRealFft(v, order, VDX_Forw);
        Want w{buffer.contents(v), {}};
        vdxsCcsFft(v, order, VDX_Inv | VDX_NoScale);
        w.signal = buffer.contents(v);
        want.push_back(w);
    }
    std::vector<int> mismatches(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < mismatches.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round)
                for (size_t i = 0; i < std::size(kOrders); ++i) {
                    const int order = kOrders[i];
                    PlacedBuffer buffer(order);
                    // 16 mod 32 and 8 mod 32 by turns.
                    float* v = buffer.at(2 + 2 * ((t + round) % 2),
                                         randomSignal(size_t{1} << order, order));
                    vdxsRealFft(v, order, VDX_Forw);
                    mismatches[t] += buffer.contents(v) != want[i].spectrum;
                    vdxsCcsFft(v, order, VDX_Inv | VDX_NoScale);
                    mismatches[t] += buffer.contents(v) != want[i].signal;
                }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
    EXPECT_EQ(vdxStatusGet(), VDX_StatusOk);
}

// A handler that answers 0 and clears the status must not let a transform
// run on without its tables.
int clearingHandler(VdxStatus status, const char*, const char* message, const char*, int)
{
    dsptest::record(status, "", message, "", 0);
    vdxStatusSet(VDX_StatusOk);
    return 0;
}

TEST_F(Transform, NoTransformWithoutTables)
{
    vdxStatusSet(VDX_StatusOutOfMemory);
    vdxHandlerSet(clearingHandler);
    std::vector<float> v = randomSignal(64, 4);
    const std::vector<float> before = v;
    vdxsRealFft(v.data(), 6, VDX_Forw);
    EXPECT_EQ(v, before);
    EXPECT_EQ(messages(), std::vector<std::string>{"Bad pointer"});
}

}  // namespace
