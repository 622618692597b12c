// Sample buffers, block helpers, gain ramps, the mix accumulator and clip:
// the sample-level toolkit every other module of the engine stands on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "int16kernels.h"
#include "mixing.h"
#include "samplebuffer.h"

namespace ambio {
namespace {

// Checks that a requested alignment is rounded down to a power of two and held between 2 and 32,
// as the pairs show: 31 gives 16, 5 gives 4, 0 gives 2 and 64 gives 32.
TEST(SampleBuffer, AlignsZeroesAndRefusesImpossibleSizes)
{
    struct Case {
        std::size_t request;
        std::size_t alignment;
    };
    for (Case c : {Case{64, 32}, Case{32, 32}, Case{31, 16}, Case{8, 8}, Case{5, 4}, Case{3, 2},
                   Case{0, 2}}) {
        SampleBuffer buffer;
        auto* p = static_cast<unsigned char*>(buffer.Alloc(100, c.request));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(buffer.alignment(), c.alignment) << c.request;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % c.alignment, 0u) << c.request;
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(p[i], 0) << "a new block is zeroed";
    }
    SampleBuffer buffer;
    float* f = buffer.AllocFloat(10);
    ASSERT_NE(f, nullptr);
    f[9] = 1.0f;
    // Clear zeroes the block in place, so f still points at live memory on the next line. The
    // AllocInt16 call after that frees the block, and f must not be read from there on.
    buffer.Clear();
    EXPECT_EQ(f[9], 0.0f);
    EXPECT_NE(buffer.AllocInt16(10), nullptr) << "a second allocation frees the first";
    // SIZE_MAX / 4 doubles of eight bytes each need more bytes than size_t can count, so the
    // request has to fail instead of wrapping. The null data() that follows shows that the earlier
    // 16-bit block is gone too.
    EXPECT_EQ(buffer.AllocDouble(SIZE_MAX / 4), nullptr);
    EXPECT_EQ(buffer.data(), nullptr);
    // This byte count fits in size_t by itself, but adding 32 bytes of alignment room would wrap
    // it round to 23, a size that could be allocated and would be far too small.
    EXPECT_EQ(buffer.Alloc(SIZE_MAX - 8, 32), nullptr);
}

TEST(BlockHelpers, TouchExactlyTheirBytesForEveryLength)
{
    using Fill = void (*)(void*, std::size_t);
    struct Case {
        const char* name;
        Fill run;
        unsigned char expected;
    };
    const Case cases[] = {
        {"CopyBlockFpu", [](void* d, std::size_t n) { std::vector<unsigned char> s(n, 0x5A); CopyBlockFpu(d, s.data(), n); }, 0x5A},
        {"CopyBlock", [](void* d, std::size_t n) { std::vector<unsigned char> s(n, 0xA5); CopyBlock(d, s.data(), n); }, 0xA5},
        {"ZeroBlock", [](void* d, std::size_t n) { ZeroBlock(d, n); }, 0x00},
        {"FillBlock80Fpu", [](void* d, std::size_t n) { FillBlock80Fpu(d, n); }, 0x80},
        {"FillBlockFpu", [](void* d, std::size_t n) { FillBlockFpu(d, n, 0x33); }, 0x33},
        {"FillBlock", [](void* d, std::size_t n) { FillBlock(d, n, 0x44); }, 0x44},
    };
    for (const Case& c : cases)
        for (std::size_t n = 0; n <= 41; ++n) {
            // One guard byte stands on each side of the n bytes under test. 0xEE differs from each
            // expected value in the table, so a stray write at either end shows up.
            std::vector<unsigned char> buffer(n + 2, 0xEE);
            // Starting one byte into the allocation gives the helper an odd address, so it can't
            // count on an aligned destination.
            c.run(buffer.data() + 1, n);
            EXPECT_EQ(buffer.front(), 0xEE) << c.name << " " << n;
            EXPECT_EQ(buffer.back(), 0xEE) << c.name << " " << n;
            for (std::size_t i = 1; i <= n; ++i)
                ASSERT_EQ(buffer[i], c.expected) << c.name << " " << n << " at " << i;
        }
    // Copies keep order, not only values.
    std::vector<unsigned char> src(27), dst(27);
    // The largest value is 26 * 7 = 182, so the bytes don't wrap and are all different; a swapped
    // or shifted byte can't go unnoticed.
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<unsigned char>(i * 7);
    CopyBlock(dst.data(), src.data(), src.size());
    EXPECT_EQ(dst, src);
    // Wipes the first copy's result, which would otherwise let the second check pass even if
    // CopyBlockFpu wrote nothing.
    std::fill(dst.begin(), dst.end(), 0);
    CopyBlockFpu(dst.data(), src.data(), src.size());
    EXPECT_EQ(dst, src);
}

TEST(ApplyGain, ScalesCopiesAndLeavesUnityAlone)
{
    std::vector<float> f = {100.0f, -200.0f, 300.0f, 32767.0f};
    std::vector<float> before = f;
    ApplyGain(f.data(), f.data(), 1.0f, 1.0f, f.size(), false);
    EXPECT_EQ(f, before);
    ApplyGain(f.data(), f.data(), 0.5f, 0.5f, f.size(), false);
    EXPECT_EQ(f, (std::vector<float>{50.0f, -100.0f, 150.0f, 16383.5f}));
    std::vector<float> copy(4);
    // Unity gain may skip the work only when source and destination are the same block; here the
    // samples still have to be copied.
    ApplyGain(before.data(), copy.data(), 1.0f, 1.0f, 4, false);
    EXPECT_EQ(copy, before);

    std::vector<std::int16_t> s(32, 1000);
    s[3] = -32768;
    // Unity has to bypass the Q15 multiply: with the ceiling factor 32767, 1000 would come out as
    // 998.
    ApplyGain(s.data(), s.data(), 1.0f, 1.0f, s.size(), true);
    EXPECT_EQ(s[0], 1000);
    ApplyGain(s.data(), s.data(), 0.5f, 0.5f, s.size(), true);
    EXPECT_EQ(s[0], 498) << "Q15 16383: high half of 1000 x 16383, doubled";
    // The high half rounds towards minus infinity: -32768 x 16383 / 65536 is -8191.5, taken as
    // -8192 and doubled to -16384.
    EXPECT_EQ(s[3], -16384);
    // Gains past 1.0 are held at the Q15 ceiling rather than wrapping.
    std::vector<std::int16_t> loud(16, 20000);
    ApplyGain(loud.data(), loud.data(), 2.0f, 2.0f, loud.size(), true);
    // The factor is held at 32767: 20000 x 32767 / 65536 is 9999.69, cut to 9999 and doubled.
    EXPECT_EQ(loud[0], 19998);
}

// A mono block panned into two planes at once gives the samples of two
// ApplyGainAdd, on both paths, whichever form each gain takes: unity (added
// unscaled, which no Q15 factor gives), steady, ramped, past 1.0.
TEST(ApplyPanAdd, GivesTheSamplesOfTwoGainAdds)
{
    const struct {
        float leftStart, leftEnd, rightStart, rightEnd;
    } gains[] = {{0.3f, 0.3f, 0.8f, 0.8f}, {1.0f, 1.0f, 0.5f, 0.5f}, {0.5f, 0.5f, 1.0f, 1.0f},
                 {0.2f, 0.6f, 0.7f, 0.7f}, {2.0f, 2.0f, 0.0f, 0.0f}};
    for (bool int16 : {false, true})
        for (std::size_t n : {std::size_t{7}, std::size_t{16}, std::size_t{41}})
            for (const auto& g : gains) {
                // The first n samples are the mono source; the other 2n are what the left and
                // right planes already hold before the mix.
                std::vector<std::int16_t> s(3 * n);
                std::vector<float> f(3 * n);
                for (std::size_t i = 0; i < s.size(); ++i) {
                    // Every third sample is at full scale to push the 16-bit sums into saturation.
                    // The subtraction is unsigned and wraps, and the cast brings the negative
                    // value back: i = 1 gives 7919 - 30000 = -22081.
                    s[i] = static_cast<std::int16_t>(i % 3 == 0 ? 32767 : (i * 7919) % 60000 - 30000);
                    f[i] = s[i];
                }
                void* block = int16 ? static_cast<void*>(s.data()) : static_cast<void*>(f.data());
                const std::size_t size = int16 ? sizeof(std::int16_t) : sizeof(float);
                std::vector<char> fused(2 * n * size), plain;
                std::memcpy(fused.data(), static_cast<char*>(block) + n * size, fused.size());
                plain = fused;
                ApplyPanAdd(block, fused.data(), fused.data() + n * size, g.leftStart, g.leftEnd,
                            g.rightStart, g.rightEnd, n, int16);
                ApplyGainAdd(block, plain.data(), g.leftStart, g.leftEnd, n, int16);
                ApplyGainAdd(block, plain.data() + n * size, g.rightStart, g.rightEnd, n, int16);
                // The planes are compared as raw bytes, so float results must agree bit for bit,
                // not just within a tolerance.
                EXPECT_EQ(fused, plain) << (int16 ? "16-bit " : "float ") << n << " samples, gains "
                                        << g.leftStart << "-" << g.leftEnd << ", " << g.rightStart
                                        << "-" << g.rightEnd;
            }
}

TEST(ApplyGain, RampsRunFromStartToExactlyEnd)
{
    std::vector<float> ones(4, 1.0f), out(4);
    // Four samples have three intervals between them, so the gain moves by a third per sample and
    // reaches 1.0 on the last one.
    ApplyGain(ones.data(), out.data(), 0.0f, 1.0f, 4, false);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(out[2], 2.0f / 3.0f);
    EXPECT_EQ(out[3], 1.0f);

    std::vector<float> odd(7, 3.0f);
    ApplyGain(odd.data(), odd.data(), 0.9f, 0.1f, odd.size(), false);
    EXPECT_EQ(odd.back(), 3.0f * 0.1f) << "the last sample gets the end gain exactly";

    // A ramp over one sample would divide by zero: the sample gets the end gain.
    float single = 8.0f;
    ApplyGain(&single, &single, 0.0f, 0.25f, 1, false);
    EXPECT_EQ(single, 2.0f);
    std::int16_t single16 = 16384;
    ApplyGain(&single16, &single16, 0.0f, 0.5f, 1, true);
    EXPECT_EQ(single16, MulQ15(16384, ToQ15(0.5f)));

    // 16-bit: first sample at the start gain, last at the end gain, and every
    // gain on the line between them within one Q15 step. A source of -32768
    // reads the gain back as -g (or -g - 1 for odd g).
    for (auto [start, end] : {std::pair{0.0f, 1.0f}, std::pair{1.0f, 0.0f}, std::pair{0.3f, 0.7f}}) {
        // From 0 to 1 the Q15 gain climbs 32767 over 1023 intervals, about 32.03 each. A whole
        // step of 32 would end 31 short, so a ramp this long exposes lost fractions.
        const int n = 1024;
        std::vector<std::int16_t> full(n, -32768), r(n);
        ApplyGain(full.data(), r.data(), start, end, n, true);
        const int gs = ToQ15(start), ge = ToQ15(end);
        EXPECT_EQ(r.front(), MulQ15(-32768, static_cast<std::int16_t>(gs)));
        EXPECT_EQ(r.back(), MulQ15(-32768, static_cast<std::int16_t>(ge)));
        for (int i = 0; i < n; ++i) {
            const double line = gs + (ge - gs) * static_cast<double>(i) / (n - 1);
            // The margins are uneven because reading back an odd gain adds one: a gain less than
            // one step off the line reads as more than line - 1 and less than line + 2.
            ASSERT_GT(-r[i], line - 1.0) << start << "->" << end << " at " << i;
            ASSERT_LT(-r[i], line + 2.0) << start << "->" << end << " at " << i;
        }
    }
}

TEST(MixAccumulator, AdoptsTheFirstBlockAndSaturatesOnlyThe16BitPath)
{
    constexpr int frames = 16;
    std::vector<std::int16_t> a(frames, 30000), b(frames, 10000);
    MixAccumulator mix16(frames, 1, true);
    EXPECT_EQ(mix16.Get(), nullptr);
    // A null block is skipped and doesn't count as the first, so the next real block is still
    // adopted.
    mix16.Add(nullptr);
    EXPECT_EQ(mix16.Get(), nullptr);
    mix16.Add(a.data());
    EXPECT_EQ(mix16.Get(), a.data()) << "the first block is the sum, not a copy";
    // The sum is written into the adopted block, so the caller's a changes and must stay alive
    // while the accumulator uses it. Here 30000 + 10000 is held at 32767.
    mix16.Add(b.data());
    EXPECT_EQ(a[0], 32767);
    EXPECT_EQ(a[15], 32767);
    mix16.Reset();
    EXPECT_EQ(mix16.Get(), nullptr);

    std::vector<float> fa(2 * frames, 30000.0f), fb(2 * frames, 10000.0f);
    // Makes one sum negative, 30000 - 80000 = -50000, so that the clip below is tested at its
    // lower limit as well.
    fb[1] = -80000.0f;
    MixAccumulator mixf(frames, 2, false);
    mixf.Add(fa.data());
    mixf.Add(fb.data());
    EXPECT_EQ(fa[0], 40000.0f) << "float sums are not clipped while mixing";
    EXPECT_EQ(fa[31], 40000.0f) << "both planes are summed";
    // Clipping is a separate step to run once the float mix is complete; until then sums may lie
    // outside the 16-bit range.
    EXPECT_EQ(MixAccumulator::ClipToShortRange(fa.data(), fa.size()), kSOk);
    EXPECT_EQ(fa[0], 32767.0f);
    EXPECT_EQ(fa[1], -32768.0f);
}

TEST(MixAccumulator, ClipToShortRangeEdges)
{
    EXPECT_EQ(MixAccumulator::ClipToShortRange(nullptr, 4), kEFail);
    float one = 50000.0f;
    EXPECT_EQ(MixAccumulator::ClipToShortRange(&one, 1), kSOk);
    EXPECT_EQ(one, 50000.0f) << "fewer than two samples are left as they are";
    std::vector<float> v = {32766.5f, 32767.0f, -32766.0f, -32767.0f, 1e9f, -1e9f};
    MixAccumulator::ClipToShortRange(v.data(), v.size());
    // The two limits aren't symmetrical: 32766.5 and -32766 pass unchanged, but -32767 already
    // becomes -32768.
    EXPECT_EQ(v, (std::vector<float>{32766.5f, 32767.0f, -32766.0f, -32768.0f, 32767.0f, -32768.0f}));
}

}  // namespace
}  // namespace ambio
