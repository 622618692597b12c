// Fixed tables of the coder: gain levels, frequency quantiser, windows, grid
// and DTMF tones.
#include "tables.h"

#include <cmath>
#include <numbers>

namespace kv62 {

// Each level is 1.4219086 times the one before.
const std::array<float, kGainLevelCount> kGainLevels = {
    1.42191f, 2.02182f, 2.87485f, 4.08777f, 5.81244f, 8.26475f, 11.7517f, 16.7099f, 23.7599f,
    33.7844f, 48.0384f, 68.3062f, 97.1251f, 138.103f, 196.370f, 279.220f, 397.025f, 564.534f,
    802.715f, 1141.39f, 1622.95f, 2307.68f, 3281.32f, 4665.73f, 6634.24f};

// Supplies the coder's constant data in two ways: as literal arrays, and as tables that a lambda
// works out on the first call and a function-local static keeps, so later calls return the same
// array. The gain thresholds are of the second kind, the first being (1.42191 + 2.02182) / 2 =
// 1.721865. The frequency levels sit in one flat array, which lsfLevels cuts into sections and
// lsfIndexBits matches with index widths.
const std::array<float, kGainLevelCount - 1>& gainThresholds()
{
    static const std::array<float, kGainLevelCount - 1> thresholds = [] {
        std::array<float, kGainLevelCount - 1> t{};
        for (int i = 0; i < kGainLevelCount - 1; ++i)
            t[i] = 0.5f * (kGainLevels[i] + kGainLevels[i + 1]);
        return t;
    }();
    return thresholds;
}

// exp(-0.5 (2 pi 34 k / 8000)^2), k = 1..10
const std::array<float, kOrder> kLagWindow = {0.9996435f, 0.9985749f, 0.9967963f, 0.9943116f,
                                              0.9911261f, 0.9872465f, 0.9826812f, 0.9774398f,
                                              0.9715332f, 0.964974f};

namespace {

// Sections 0..8 have 8 levels, section 9 has 4.
constexpr std::array<float, kLsfLevelCount> kLsfLevels = {
    0.01234609f, 0.01833838f, 0.02347809f, 0.02815443f, 0.03311831f, 0.03972359f, 0.04866863f, 0.06013881f,
    0.00761234f, 0.01314352f, 0.01807635f, 0.02416863f, 0.03129976f, 0.03974475f, 0.05088909f, 0.07317284f,
    0.01138021f, 0.01940584f, 0.02766021f, 0.03710052f, 0.04643547f, 0.05698718f, 0.0711328f,  0.09366891f,
    0.01915219f, 0.03056326f, 0.04008595f, 0.04927752f, 0.05838729f, 0.07027254f, 0.08638574f, 0.112489f,
    0.01659362f, 0.02822815f, 0.03943409f, 0.05051007f, 0.06219582f, 0.07869194f, 0.1022261f,  0.1334037f,
    0.01104872f, 0.01935194f, 0.02789531f, 0.03616188f, 0.0447951f,  0.05510648f, 0.07184918f, 0.1022217f,
    0.0201067f,  0.03407325f, 0.04375651f, 0.05297801f, 0.06420176f, 0.07853319f, 0.09900124f, 0.1290743f,
    0.01570176f, 0.02573118f, 0.03388743f, 0.04156356f, 0.05003211f, 0.06090362f, 0.07732158f, 0.103292f,
    0.0203629f,  0.03255788f, 0.04264223f, 0.05162337f, 0.0611882f,  0.07306125f, 0.08878476f, 0.1138543f,
    0.01208542f, 0.02664925f, 0.04847852f, 0.07924804f};

} // namespace

// Eight levels a section put section 9 at offset 72, where the last 4 of the 76 levels lie. The
// section must be in 0..9; a larger one would run past the table.
std::span<const float> lsfLevels(int section)
{
    const std::size_t size = section == kLsfSections - 1 ? 4 : 8;
    return std::span<const float>(kLsfLevels).subspan(static_cast<std::size_t>(section) * 8, size);
}

// Two bits reach exactly the 4 levels of the last section and three bits the 8 of the others, so
// an index of this width cannot miss its section. Packets are written and read with these widths,
// so changing one changes the packet layout.
int lsfIndexBits(int section) { return section == kLsfSections - 1 ? 2 : 3; }

const std::array<float, kWindowLength>& analysisWindow()
{
    static const std::array<float, kWindowLength> window = [] {
        std::array<float, kWindowLength> w{};
        constexpr double twoPi = 2.0 * std::numbers::pi;
        // The window is lopsided: 200 samples rise from 0.08 to nearly 1 along half a Hamming
        // window, then 40 fall along a quarter cosine from 1 to about 0.03.
        for (int n = 0; n < 200; ++n)
            w[n] = static_cast<float>(0.54 - 0.46 * std::cos(twoPi * n / 399.0));
        for (int n = 200; n < kWindowLength; ++n)
            w[n] = static_cast<float>(std::cos(twoPi * (n - 200) / 159.0));
        return w;
    }();
    return window;
}

// The last point is 314 * 0.0015875 = 0.498475 cycles per sample, so the angles stay below pi and
// the values fall strictly from 1 to nearly -1.
const std::array<double, kLsfGridPoints>& lsfCosineGrid()
{
    static const std::array<double, kLsfGridPoints> grid = [] {
        std::array<double, kLsfGridPoints> g{};
        for (int k = 0; k < kLsfGridPoints; ++k)
            g[k] = std::cos(2.0 * std::numbers::pi * k * static_cast<double>(kLsfGridStep));
        return g;
    }();
    return grid;
}

// The order follows the digit value, not the keypad rows, so 0 comes first and A-D take 12..15.
const std::array<DtmfTones, 16> kDtmfTones = {{
    {941, 1336}, {697, 1209}, {697, 1336}, {697, 1477}, {770, 1209}, {770, 1336},
    {770, 1477}, {852, 1209}, {852, 1336}, {852, 1477}, {941, 1209}, {941, 1477},
    {697, 1633}, {770, 1633}, {852, 1633}, {941, 1633}}};

} // namespace kv62
