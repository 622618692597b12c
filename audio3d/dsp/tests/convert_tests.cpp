// Integer/float conversions: every word size and sign, the rounding modes at
// their widened bounds, saturation, range reports and NaN.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dsptest.h"
#include "vectorform.h"

namespace {

using dsptest::Dsp;
using dsptest::messages;

TEST_F(Dsp, IntegersToFloats)
{
    // The last unsigned value of each width has just its top bit set, so reading it as signed
    // would turn it negative: 128 would come out as -128.
    const int8_t s8[] = {-128, 127, -1};
    const uint8_t u8[] = {0, 255, 128};
    const int16_t s16[] = {-32768, 32767, -1};
    const uint16_t u16[] = {0, 65535, 32768};
    const int32_t s32[] = {INT32_MIN, INT32_MAX, -1};
    const uint32_t u32[] = {0, 0xFFFFFFFFu, 0x80000000u};
    const struct {
        const void* src;
        int wordSize, flags;
        // A float holds 24 significant bits, so INT32_MAX is expected as 2^31 and 0xFFFFFFFF as
        // 2^32.
        float want[3];
    } cases[] = {
        {s8, 8, 0, {-128, 127, -1}},
        {u8, 8, VDX_Unsigned, {0, 255, 128}},
        {s16, 16, 0, {-32768, 32767, -1}},
        {u16, 16, VDX_Unsigned, {0, 65535, 32768}},
        {s32, 32, 0, {-2147483648.0f, 2147483648.0f, -1}},
        {u32, 32, VDX_Unsigned, {0, 4294967296.0f, 2147483648.0f}},
    };
    for (const auto& c : cases) {
        float out[3] = {};
        vdxsbIntToFloat(c.src, out, 3, c.wordSize, c.flags);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(out[i], c.want[i]) << c.wordSize << " " << c.flags << " " << i;
    }
    EXPECT_EQ(vdxStatusGet(), VDX_StatusOk);

    // Only 0 and VDX_Unsigned are flags of this direction.
    float out[3] = {9, 9, 9};
    // A refused call must leave the destination alone, so the 9 has to survive.
    vdxsbIntToFloat(s16, out, 3, 16, VDX_Unsigned | VDX_Round);
    EXPECT_EQ(messages(), std::vector<std::string>{"Invalid conversion flag"});
    EXPECT_EQ(out[0], 9.0f);
}

// Cut to 8 bits this is 0x5A, or 90. At no width is it a limit that saturation could store.
constexpr int kKept = 0x5A5A;  // marks a destination element left alone

struct Bound {
    int wordSize;
    bool isUnsigned;
    int rounding;
    // Next to 2^31 a float cannot carry a fraction: neighbours lie 128 apart below it and 256
    // apart above. The 32-bit rows therefore use the nearest floats on either side, such as
    // 2147483520 and 2147483648, or -2147483648 and -2147483904.
    float input;
    bool inRange;
    int64_t value;  // the rounded value in range, else the limit saturation gives
};

// Inputs just inside and just outside the bounds that each rounding mode
// widens (nearest by 0.5 on both sides, toward zero by 1, down by 1 above,
// up by 1 below).
const Bound kBounds[] = {
    {16, false, VDX_Round, 32767.49f, true, 32767},
    {16, false, VDX_Round, 32767.51f, false, 32767},
    {16, false, VDX_Round, -32768.49f, true, -32768},
    {16, false, VDX_Round, -32768.51f, false, -32768},
    {16, false, VDX_Trunc, 32767.99f, true, 32767},
    {16, false, VDX_Trunc, 32768.0f, false, 32767},
    {16, false, VDX_Trunc, -32768.99f, true, -32768},
    {16, false, VDX_Trunc, -32769.0f, false, -32768},
    {16, false, VDX_Floor, 32767.99f, true, 32767},
    {16, false, VDX_Floor, 32768.0f, false, 32767},
    {16, false, VDX_Floor, -32768.0f, true, -32768},
    {16, false, VDX_Floor, -32768.01f, false, -32768},
    {16, false, VDX_Ceil, 32767.0f, true, 32767},
    {16, false, VDX_Ceil, 32767.01f, false, 32767},
    {16, false, VDX_Ceil, -32768.99f, true, -32768},
    {16, false, VDX_Ceil, -32769.0f, false, -32768},
    {16, true, VDX_Round, 65535.49f, true, 65535},
    {16, true, VDX_Round, -0.49f, true, 0},
    {16, true, VDX_Round, -0.51f, false, 0},
    {16, true, VDX_Trunc, -0.99f, true, 0},
    {16, true, VDX_Trunc, 65536.0f, false, 65535},
    {16, true, VDX_Floor, -0.01f, false, 0},
    {16, true, VDX_Ceil, -0.99f, true, 0},
    {16, true, VDX_Ceil, 65535.01f, false, 65535},
    {8, false, VDX_Round, 127.4f, true, 127},
    {8, false, VDX_Round, 127.6f, false, 127},
    {8, false, VDX_Trunc, -128.9f, true, -128},
    {8, false, VDX_Floor, -128.1f, false, -128},
    {8, false, VDX_Ceil, 127.5f, false, 127},
    {8, true, VDX_Round, 255.4f, true, 255},
    {8, true, VDX_Trunc, 255.9f, true, 255},
    {8, true, VDX_Floor, 256.0f, false, 255},
    {8, true, VDX_Ceil, -0.5f, true, 0},
    {8, true, VDX_Ceil, -1.0f, false, 0},
    {32, false, VDX_Round, 2147483520.0f, true, 2147483520},
    {32, false, VDX_Round, 2147483648.0f, false, INT32_MAX},
    {32, false, VDX_Trunc, -2147483648.0f, true, INT32_MIN},
    {32, false, VDX_Floor, -2147483904.0f, false, INT32_MIN},
    {32, true, VDX_Round, 4294967040.0f, true, 4294967040},
    {32, true, VDX_Ceil, 4294967296.0f, false, UINT32_MAX},
    {32, true, VDX_Floor, -0.5f, false, 0},
};

// Widening to 64 bits lets one comparison serve signed and unsigned elements alike: the byte 0xFF
// reads as 255 or as -1, and UINT32_MAX still fits. Sizes other than 8 and 16 are read as 32 bits.
int64_t readElement(const void* buffer, int wordSize, bool isUnsigned)
{
    switch (wordSize) {
    case 8:
        return isUnsigned ? int64_t(*static_cast<const uint8_t*>(buffer))
                          : int64_t(*static_cast<const int8_t*>(buffer));
    case 16:
        return isUnsigned ? int64_t(*static_cast<const uint16_t*>(buffer))
                          : int64_t(*static_cast<const int16_t*>(buffer));
    default:
        return isUnsigned ? int64_t(*static_cast<const uint32_t*>(buffer))
                          : int64_t(*static_cast<const int32_t*>(buffer));
    }
}

void fillKept(void* buffer, int wordSize)
{
    const int64_t kept = kKept;
    // This copies the first bytes of a 64-bit integer, which are its low ones on a little-endian
    // machine: 0x5A for 8 bits, 0x5A5A for 16 and 0x00005A5A for 32.
    std::memcpy(buffer, &kept, static_cast<size_t>(wordSize / 8));
}

TEST_F(Dsp, FloatToIntegerAtTheWidenedBounds)
{
    for (const Bound& b : kBounds) {
        SCOPED_TRACE(testing::Message() << b.wordSize << (b.isUnsigned ? "u " : "s ") << b.rounding
                                        << " " << b.input);
        const int sign = b.isUnsigned ? VDX_Unsigned : 0;
        // Each bound runs without and with saturation. The int{} gives both list entries one type,
        // which the braced list needs.
        for (int saturate : {0, int{VDX_Saturate}}) {
            // The buffer is read through pointers of up to four bytes, so it must not start at an
            // odd address.
            alignas(8) unsigned char out[8];
            fillKept(out, b.wordSize);
            // The marker is read back at the element's own width and sign, so that an untouched
            // element compares equal to it later.
            const int64_t kept = readElement(out, b.wordSize, b.isUnsigned);
            vdxsbFloatToInt(&b.input, out, 1, b.wordSize, b.rounding | sign | saturate);
            const int64_t got = readElement(out, b.wordSize, b.isUnsigned);
            // An input in range is stored in both runs. One out of range becomes the limit when
            // saturating and otherwise leaves the element as it was.
            if (b.inRange || saturate)
                EXPECT_EQ(got, b.value);
            else
                EXPECT_EQ(got, kept);
            // Without VDX_ReportRange an input out of range is no error, whether it is skipped or
            // clamped.
            EXPECT_EQ(vdxStatusGet(), VDX_StatusOk);
        }
    }
    EXPECT_TRUE(dsptest::raised().empty());
}

TEST_F(Dsp, RoundingModesAndSaturationOfTheExample)
{
    // 32767.4 rounds to 32767 and stays in range. The halves go to the even neighbour: 2.5 to 2,
    // -2.5 to -2 and 3.5 to 4.
    const float src[] = {32767.4f, 40000, -40000, 2.5f, -2.5f, 3.5f};
    int16_t out[6];
    vdxsbFloatToInt(src, out, 6, 16, VDX_Round | VDX_Saturate);
    EXPECT_EQ(std::vector<int16_t>(out, out + 6),
              (std::vector<int16_t>{32767, 32767, -32768, 2, -2, 4}));
    // Distinct old values show which elements are skipped: without saturation 40000 and -40000
    // leave 22 and 33 in place, and the elements after them are still converted.
    const int16_t before[] = {11, 22, 33, 44, 55, 66};
    std::memcpy(out, before, sizeof out);
    vdxsbFloatToInt(src, out, 6, 16, VDX_Round);
    EXPECT_EQ(std::vector<int16_t>(out, out + 6), (std::vector<int16_t>{32767, 22, 33, 2, -2, 4}));

    // The four modes differ most on the halves: -0.5 becomes 0 for nearest, truncation and ceiling
    // but -1 for floor, and 0.5 becomes 1 for ceiling alone.
    const float halves[] = {-1.5f, -0.5f, 0.5f, 1.5f, -1.2f, 1.7f};
    const struct {
        int mode;
        std::vector<int16_t> want;
    } modes[] = {
        {VDX_Round, {-2, 0, 0, 2, -1, 2}},
        {VDX_Trunc, {-1, 0, 0, 1, -1, 1}},
        {VDX_Floor, {-2, -1, 0, 1, -2, 1}},
        {VDX_Ceil, {-1, 0, 1, 2, -1, 2}},
    };
    for (const auto& m : modes) {
        vdxsbFloatToInt(halves, out, 6, 16, m.mode);
        EXPECT_EQ(std::vector<int16_t>(out, out + 6), m.want) << m.mode;
    }
}

TEST_F(Dsp, RangeReportsNameTheSideAndTheConversionGoesOn)
{
    // For unsigned bytes 300 is too large and -1 and -300 are negative, so three messages come in
    // element order. Just the 7 is stored, and the other elements keep 1, 2 and 4.
    const float src[] = {300, -1, 7, -300};
    uint8_t u[4] = {1, 2, 3, 4};
    vdxsbFloatToInt(src, u, 4, 8, VDX_Unsigned | VDX_Trunc | VDX_ReportRange);
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "A float exceeds an integer",
                              "A negative float cannot be converted to unsigned",
                              "A negative float cannot be converted to unsigned"}));
    EXPECT_EQ(std::vector<uint8_t>(u, u + 4), (std::vector<uint8_t>{1, 2, 7, 4}));
    // The status records the bad input even though the call ran through to the last element.
    EXPECT_EQ(vdxStatusGet(), VDX_StatusBadArgument);

    // Messages pile up within a test, so they are cleared to let the next list hold the second
    // call's alone.
    dsptest::raised().clear();
    int8_t s[4] = {};
    // Signed bytes can hold -1, which leaves two reports. Both sides share one message here, and
    // saturation stores 127 and -128 without silencing the report.
    vdxsbFloatToInt(src, s, 4, 8, VDX_Trunc | VDX_ReportRange | VDX_Saturate);
    EXPECT_EQ(messages(), (std::vector<std::string>{"A float exceeds an integer",
                                                    "A float exceeds an integer"}));
    EXPECT_EQ(std::vector<int8_t>(s, s + 4), (std::vector<int8_t>{127, -1, 7, -128}));
}

TEST_F(Dsp, NaNIsOutOfRangeOnTheSideOfItsSign)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Negating a NaN flips its sign bit, and that bit is all that tells the first two inputs
    // apart.
    const float src[] = {nan, -nan, 1.0f};
    for (int mode : {VDX_Round, VDX_Trunc, VDX_Floor, VDX_Ceil}) {
        int32_t out[3] = {kKept, kKept, kKept};
        // Without saturation both NaNs leave their elements alone and, as VDX_ReportRange is
        // absent, raise nothing. The 1 behind them must still be converted.
        vdxsbFloatToInt(src, out, 3, 32, mode);
        EXPECT_EQ(out[0], kKept);
        EXPECT_EQ(out[1], kKept);
        EXPECT_EQ(out[2], 1);
        // With saturation the sign of the NaN picks the limit. out[0] and out[1] still hold the
        // marker before this call, so the limits must come from it.
        vdxsbFloatToInt(src, out, 3, 32, mode | VDX_Saturate | VDX_ReportRange);
        EXPECT_EQ(out[0], INT32_MAX);
        EXPECT_EQ(out[1], INT32_MIN);
    }
    // Two NaNs in each of four modes, reported by the second call of each round.
    EXPECT_EQ(dsptest::raised().size(), 8u);
}

TEST_F(Dsp, BadFlagsStoreNothing)
{
    const float src[] = {1.0f, 2.0f};
    int16_t out[2] = {5, 6};
    // A call must name exactly one rounding mode. Two of these sets name two, and the other two
    // name none; VDX_Saturate alone does not count as a mode.
    for (int flags : {VDX_Round | VDX_Trunc, 0, int{VDX_Saturate}, VDX_Floor | VDX_Ceil}) {
        dsptest::raised().clear();
        vdxsbFloatToInt(src, out, 2, 16, flags);
        EXPECT_EQ(messages(), std::vector<std::string>{"Invalid conversion flag"});
        EXPECT_EQ(vdxStatusGet(), VDX_StatusBadArgument);
    }
    dsptest::raised().clear();
    // The flags are valid this time, so the complaint must be about the 24-bit size.
    vdxsbFloatToInt(src, out, 2, 24, VDX_Round);
    EXPECT_EQ(messages(), std::vector<std::string>{"Invalid size of an integer"});
    // Checked once at the end, this covers all five refused calls.
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[1], 6);
}

// Long random vectors through every combination against the run-time
// library's rounding, so that the vector blocks agree with the single path.
template <typename T>
void compareWithReference(int wordSize, int sign)
{
    // The seed depends on the arguments alone, so a failing combination meets the same inputs on
    // the next run.
    std::mt19937 rng(wordSize * 7 + sign);
    // The limits are kept as doubles, which hold every 32-bit integer exactly. In int32_t the
    // subtraction for span would overflow.
    const double lo = static_cast<double>(std::numeric_limits<T>::min());
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    const double span = hi - lo;
    // The range reaches 2% past each limit so that some inputs must saturate: for int8_t it runs
    // from about -133.1 to 132.1.
    std::uniform_real_distribution<double> dist(lo - 0.02 * span, hi + 0.02 * span);
    std::vector<float> src(1000);
    for (float& x : src)
        x = static_cast<float>(dist(rng));
    // Halves and tiny values, where the modes part.
    for (int i = 0; i < 100; ++i)
        src[i] = static_cast<float>(std::floor(dist(rng) / 4) + 0.5) * (i % 3 ? 1.0f : 1e-6f);
    // One NaN sits among ordinary values. Its own result is skipped below, but its neighbours are
    // still checked, so it must not spoil them.
    src[500] = std::numeric_limits<float>::quiet_NaN();

    // nearbyint follows the current rounding mode of the floating-point environment. The default
    // takes ties to even, as VDX_Round does, so a test that changed that mode would break this
    // reference.
    const struct {
        int flag;
        double (*round)(double);
    } modes[] = {{VDX_Round, [](double x) { return std::nearbyint(x); }},
                 {VDX_Trunc, [](double x) { return std::trunc(x); }},
                 {VDX_Floor, [](double x) { return std::floor(x); }},
                 {VDX_Ceil, [](double x) { return std::ceil(x); }}};
    for (const auto& m : modes) {
        std::vector<T> out(src.size());
        vdxsbFloatToInt(src.data(), out.data(), static_cast<int>(src.size()), wordSize,
                        m.flag | sign | VDX_Saturate);
        for (size_t i = 0; i < src.size(); ++i) {
            if (std::isnan(src[i]))
                continue;
            const double r = m.round(src[i]);
            // Saturation is mirrored after rounding: for int8_t with VDX_Ceil, 127.01 rounds up to
            // 128 and is then held at 127.
            const double want = r < lo ? lo : r > hi ? hi : r;
            ASSERT_EQ(static_cast<double>(out[i]), want)
                << wordSize << " " << sign << " " << m.flag << " " << src[i];
        }
    }
}

// The element type, word size and sign flag of each call must describe the same integer. The
// template does not check this, and a mismatch would make it read the output wrongly.
TEST_F(Dsp, EveryCombinationAgreesWithPlainRounding)
{
    compareWithReference<int8_t>(8, 0);
    compareWithReference<uint8_t>(8, VDX_Unsigned);
    compareWithReference<int16_t>(16, 0);
    compareWithReference<uint16_t>(16, VDX_Unsigned);
    compareWithReference<int32_t>(32, 0);
    compareWithReference<uint32_t>(32, VDX_Unsigned);
}

}  // namespace

// Every conversion of the library, element sizes changing or not, gives the
// same elements when its destination is its source buffer: a widening loop
// must not overwrite sources it has yet to read.
TEST_F(Dsp, ConversionsInPlaceMatchSeparateBuffers)
{
    using Run = void (*)(const void* src, void* dst, int n);
    struct Conversion {
        const char* name;
        // Both sizes are bytes per counted element n, not per stored value: the half spectrum
        // reads one 8-byte complex number and writes two, hence 8 and 16.
        std::size_t srcBytes, dstBytes;
        // A lambda converts to a plain function pointer only if it captures nothing. That is why
        // the second source below is static: the lambdas can then name it without a capture.
        Run run;
    };
    // Phases and magnitudes for the two-source conversion, at the far end of
    // a buffer of their own.
    static std::vector<float> other;
    const Conversion conversions[] = {
        {"s8 to float", 1, 4, [](const void* s, void* d, int n) { vdxsbIntToFloat(s, static_cast<float*>(d), n, 8, 0); }},
        {"u8 to float", 1, 4,
         [](const void* s, void* d, int n) { vdxsbIntToFloat(s, static_cast<float*>(d), n, 8, VDX_Unsigned); }},
        {"s16 to float", 2, 4, [](const void* s, void* d, int n) { vdxsbIntToFloat(s, static_cast<float*>(d), n, 16, 0); }},
        {"u16 to float", 2, 4,
         [](const void* s, void* d, int n) { vdxsbIntToFloat(s, static_cast<float*>(d), n, 16, VDX_Unsigned); }},
        {"s32 to float", 4, 4, [](const void* s, void* d, int n) { vdxsbIntToFloat(s, static_cast<float*>(d), n, 32, 0); }},
        {"u32 to float", 4, 4,
         [](const void* s, void* d, int n) { vdxsbIntToFloat(s, static_cast<float*>(d), n, 32, VDX_Unsigned); }},
        {"float to s8", 4, 1,
         [](const void* s, void* d, int n) { vdxsbFloatToInt(static_cast<const float*>(s), d, n, 8, VDX_Round | VDX_Saturate); }},
        {"float to u16", 4, 2,
         [](const void* s, void* d, int n) {
             vdxsbFloatToInt(static_cast<const float*>(s), d, n, 16, VDX_Trunc | VDX_Saturate | VDX_Unsigned);
         }},
        {"float to s32", 4, 4,
         [](const void* s, void* d, int n) { vdxsbFloatToInt(static_cast<const float*>(s), d, n, 32, VDX_Floor); }},
        {"magnitudes to complex", 4, 8,
         [](const void* s, void* d, int n) {
             // Here the magnitudes share the destination's buffer and the phases lie apart. The
             // next entry swaps the roles, so each source is overwritten in turn.
             vdxcbPolarToCart(static_cast<const float*>(s), other.data(), static_cast<VdxComplex*>(d), n);
         }},
        {"phases to complex", 4, 8,
         [](const void* s, void* d, int n) {
             vdxcbPolarToCart(other.data(), static_cast<const float*>(s), static_cast<VdxComplex*>(d), n);
         }},
        {"half spectrum to whole", 8, 16,
         [](const void* s, void* d, int n) {
             vdxcbConjExtend2(static_cast<const VdxComplex*>(s), static_cast<VdxComplex*>(d), n);
         }},
    };
    std::mt19937 rng(42);
    // Byte patterns that are valid in every source type: small integers in
    // the low byte for the integer sources, and floats of them for the others.
    auto fill = [&](std::vector<unsigned char>& bytes, std::size_t elementBytes, int n) {
        std::uniform_int_distribution<int> pick(-100, 100);
        for (int i = 0; i < n; ++i) {
            const int v = pick(rng);
            unsigned char* at = bytes.data() + i * elementBytes;
            // The 32-bit integer sources come through here too and read the float's bits as an
            // integer. That is harmless, since both runs start from the same bytes.
            if (elementBytes == 4 || elementBytes == 8) {
                // A pick of 10 gives 10.25 and -5. A four-byte element takes the first alone, and
                // an eight-byte one takes both as re and im.
                const float f[2] = {static_cast<float>(v) + 0.25f, static_cast<float>(-v) * 0.5f};
                std::memcpy(at, f, elementBytes);
            } else {
                const int16_t w = static_cast<int16_t>(v);
                // One-byte elements take the low byte on a little-endian machine. It holds the
                // whole of -100 to 100 for s8, while u8 reads -1 as 255.
                std::memcpy(at, &w, elementBytes);
            }
        }
    };
    for (int n : {1, 2, 3, 8, 67, 200}) {
        // The two-source entries read n values from this vector, so it must be resized and filled
        // before any conversion runs.
        other.resize(n);
        for (int i = 0; i < n; ++i)
            other[i] = 0.1f * static_cast<float>(i) - 3.0f;
        for (const Conversion& c : conversions) {
            std::vector<unsigned char> src(n * c.srcBytes);
            fill(src, c.srcBytes, n);
            std::vector<unsigned char> apart(n * c.dstBytes, 0);
            c.run(src.data(), apart.data(), n);
            // The buffer has to hold the larger side. Eight bytes turned to floats need 32, with
            // the sources in the first 8; floats turned to bytes leave their results in the first
            // quarter.
            std::vector<unsigned char> shared(n * std::max(c.srcBytes, c.dstBytes), 0);
            std::memcpy(shared.data(), src.data(), src.size());
            // Run from the front, a widening loop would fail here: the first float of a byte
            // conversion covers source bytes 0 to 3 while 1 to 3 are still unread.
            c.run(shared.data(), shared.data(), n);
            // Elements are compared bit for bit and counted, so a broken conversion gives one
            // message with a total instead of one per element.
            int wrong = 0;
            for (int i = 0; i < n; ++i)
                wrong += std::memcmp(shared.data() + i * c.dstBytes, apart.data() + i * c.dstBytes, c.dstBytes) != 0;
            EXPECT_EQ(wrong, 0) << c.name << ": elements wrong of " << n;
        }
    }
    EXPECT_EQ(vdxStatusGet(), VDX_StatusOk);
}

namespace {

// Every width and sign of integer, at the extremes and between, converted
// from `src` (n elements) to `dst`, against each element converted alone.
template <typename T>
void convertsAsIfApart(unsigned char* src, unsigned char* dst, int n, int wordSize, int flags,
                       const char* what)
{
    // The expected values come from this separate copy, because an overlapping destination
    // destroys the ones at src.
    std::vector<T> values(n);
    // The pattern repeats every three elements: largest, smallest, then i * 37 cut to the type.
    // For int8_t element 2 is 74 and element 5 is 185 - 256 = -71.
    for (int i = 0; i < n; ++i)
        values[i] = i % 3 == 0 ? std::numeric_limits<T>::max()
                  : i % 3 == 1 ? std::numeric_limits<T>::min()
                               : static_cast<T>(i * 37);
    // The source is written afresh on each call, since the call before may have converted over it.
    std::memcpy(src, values.data(), n * sizeof(T));
    vdxsbIntToFloat(src, reinterpret_cast<float*>(dst), n, wordSize, flags);
    int wrong = 0;
    for (int i = 0; i < n; ++i) {
        float got;
        std::memcpy(&got, dst + i * sizeof(float), sizeof got);
        // Going through int64_t keeps signed and unsigned values intact, and the cast to float
        // then rounds just once.
        wrong += got != static_cast<float>(static_cast<int64_t>(values[i]));
    }
    EXPECT_EQ(wrong, 0) << what << " of " << n << " from " << wordSize << "-bit "
                        << (flags ? "unsigned" : "signed");
}

}  // namespace

// Destinations that overlap their source by every amount the conversion
// keeps exact: starting anywhere at or after the source (the floats are
// wider, so they overrun sources not yet read unless the loop runs from the
// end), and for 32-bit sources also before it. Lengths around the vector
// block; apart buffers that touch the source on either side take the fast path.
TEST_F(Dsp, IntegersToFloatsOverlappingTheirSource)
{
    const struct {
        const char* what;
        int elements;   // destination start minus source start, in floats
        bool wideOnly;  // exact for 32-bit sources only
    } placements[] = {
        {"in place", 0, false},        {"one float on", 1, false},
        {"three floats on", 3, false}, {"seventeen floats on", 17, false},
        {"one float back", -1, true},  {"sixteen floats back", -16, true},
    };
    // base lies 512 floats into the storage and has 512 behind it. The farthest reach is 100
    // floats back, for the call right before the source, and 17 + 100 forward. Longer lengths or
    // larger shifts must stay within that.
    constexpr int kRoom = 256;
    std::vector<float> storage(4 * kRoom);
    auto* base = reinterpret_cast<unsigned char*>(storage.data() + 2 * kRoom);
    for (int n : {1, 15, 16, 17, 40, 100}) {
        for (const auto& p : placements)
            for (int wordSize : {8, 16, 32}) {
                // One float back, 32-bit sources work from the front, as float i lands on source i
                // - 1, already read. With 16-bit sources neither direction works: float 2 covers
                // sources 2 and 3 before 3 is read, and from the end float 1 covers source 0
                // first.
                if (p.wideOnly && wordSize != 32)
                    continue;
                // The cast to int matters for the negative placements, since multiplying by an
                // unsigned sizeof would wrap around.
                unsigned char* dst = base + p.elements * static_cast<int>(sizeof(float));
                for (int flags : {0, int{VDX_Unsigned}}) {
                    switch (wordSize) {
                    case 8:
                        flags ? convertsAsIfApart<uint8_t>(base, dst, n, 8, flags, p.what)
                              : convertsAsIfApart<int8_t>(base, dst, n, 8, flags, p.what);
                        break;
                    case 16:
                        flags ? convertsAsIfApart<uint16_t>(base, dst, n, 16, flags, p.what)
                              : convertsAsIfApart<int16_t>(base, dst, n, 16, flags, p.what);
                        break;
                    default:
                        flags ? convertsAsIfApart<uint32_t>(base, dst, n, 32, flags, p.what)
                              : convertsAsIfApart<int32_t>(base, dst, n, 32, flags, p.what);
                    }
                }
            }
        // Apart, right behind and right before the source.
        convertsAsIfApart<int16_t>(base, base + ((2 * n + 3) & ~3), n, 16, 0, "right behind");
        // This destination ends exactly at base, and 4 * n keeps it aligned for floats. The call
        // above has to round 2 * n up to a multiple of four for that: 30 becomes 32 when n is 15.
        convertsAsIfApart<int16_t>(base, base - 4 * n, n, 16, 0, "right before");
    }
    EXPECT_EQ(vdxStatusGet(), VDX_StatusOk);
}

namespace {

// Separate buffers take a loop of each vector form: random integers and the
// values where rounding to a float is closest, at lengths around each vector
// width and at every offset of source and destination within a vector.
template <typename T>
int wrongApartConversions(std::mt19937& random, int n, int srcOffset, int dstOffset, int flags)
{
    // Some entries sit right at a rounding step. Floats just below 2^31 are 128 apart, so
    // 0x7FFFFFBF goes down to 2147483520, while 0x7FFFFFC0 is a tie and goes up to 2^31. Narrower
    // types keep the low bits of each entry.
    constexpr uint64_t kHardest[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x1000001,
                                     0x7FFFFFBF, 0x7FFFFFC0, 0x80000000, 0xFFFFFF7F, 0xFFFFFF80,
                                     0xFFFFFFFF};
    std::vector<T> src(n + srcOffset);
    // The draw is made in 64 bits because the standard distribution does not accept
    // character-sized types. Its bound is the unsigned maximum, so the cast to a signed T also
    // yields negative values.
    std::uniform_int_distribution<uint64_t> any(0, std::numeric_limits<std::make_unsigned_t<T>>::max());
    // Even places walk through the 15 fixed values and odd ones are random, so it takes 29
    // elements to meet the whole table; the shortest length sees just the 0.
    for (int i = 0; i < n; ++i)
        src[srcOffset + i] = static_cast<T>(i % 2 ? any(random) : kHardest[i / 2 % std::size(kHardest)]);
    // The extra last element is a guard. If the conversion writes past n, the 99 there changes and
    // wrong starts at 1 instead of 0.
    std::vector<float> dst(n + dstOffset + 1, 99.0f);
    vdxsbIntToFloat(src.data() + srcOffset, dst.data() + dstOffset, n, 8 * sizeof(T), flags);
    int wrong = dst[n + dstOffset] != 99.0f;
    for (int i = 0; i < n; ++i)
        wrong += dst[dstOffset + i] != static_cast<float>(static_cast<int64_t>(src[srcOffset + i]));
    return wrong;
}

}  // namespace

TEST_F(Dsp, IntegersToFloatsApartAgreeOnEveryVectorForm)
{
    // One generator runs through all the calls, so each gets new numbers, yet the fixed seed makes
    // the whole sequence repeat.
    std::mt19937 random(54);
    for (VdxVectorForm form : {VdxVectorForm::Sse2, VdxVectorForm::Avx2}) {
        // A form this processor cannot run is passed over, not counted as a failure.
        if (!vdxUseVectorForm(form))
            continue;
        for (int n : {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 100, 1000})
            for (int srcOffset : {0, 1, 3})
                for (int dstOffset : {0, 1, 5}) {
                    // Braced initialisers are evaluated from left to right, so the six calls draw
                    // from the generator in a fixed order.
                    const struct {
                        const char* type;
                        int wrong;
                    } results[] = {
                        {"s8", wrongApartConversions<int8_t>(random, n, srcOffset, dstOffset, 0)},
                        {"u8", wrongApartConversions<uint8_t>(random, n, srcOffset, dstOffset, VDX_Unsigned)},
                        {"s16", wrongApartConversions<int16_t>(random, n, srcOffset, dstOffset, 0)},
                        {"u16", wrongApartConversions<uint16_t>(random, n, srcOffset, dstOffset, VDX_Unsigned)},
                        {"s32", wrongApartConversions<int32_t>(random, n, srcOffset, dstOffset, 0)},
                        {"u32", wrongApartConversions<uint32_t>(random, n, srcOffset, dstOffset, VDX_Unsigned)},
                    };
                    for (const auto& r : results)
                        EXPECT_EQ(r.wrong, 0) << vdxVectorFormName(form) << ", " << n << " " << r.type
                                              << " from offset " << srcOffset << " to offset " << dstOffset;
                }
    }
    // The chosen form is shared by the whole process, so without this line later tests would stay
    // on the last one pinned. The checks above are EXPECT, not ASSERT, so a failure does not skip
    // it.
    vdxUseVectorForm(VdxVectorForm::Automatic);
    EXPECT_EQ(vdxStatusGet(), VDX_StatusOk);
}
