// The real FFTs over outside samples at every order, with the caller's flag
// word; for plain flags and moderate finite samples the inverse must give
// the samples back.
#include <algorithm>
#include <cmath>

#include "fuzzinput.h"
#include "vdx.h"

namespace {

int quiet(VdxStatus, const char*, const char*, const char*, int) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Installed before the transforms, since arbitrary flag words can raise errors; returning 0
    // hands control straight back to the raiser.
    vdxHandlerSet(quiet);
    fuzzing::Input in(data, size);
    const int order = in.number<std::uint8_t>() % 16;
    // Keeps the eleven FFT flag bits, 0x1 to 0x400, in any combination.
    const int flags = in.number<std::uint16_t>() & 0x7FF;
    const std::size_t n = std::size_t{1} << order;
    // The half spectrum needs two floats more than the samples: order 3 gives 8 samples but 5
    // complex bins, so 10 floats. Slots the input does not fill stay zero.
    std::vector<float> samples(n + 2);
    const auto bytes = in.bytes(n * sizeof(float));
    if (!bytes.empty())
        std::memcpy(samples.data(), bytes.data(), bytes.size());

    std::vector<float> scratch = samples;
    vdxsRealFft(scratch.data(), order, flags);
    scratch = samples;
    vdxsCcsFft(scratch.data(), order, flags);

    float peak = 0;
    bool moderate = true;
    for (std::size_t i = 0; i < n; ++i) {
        moderate = moderate && std::isfinite(samples[i]) && std::fabs(samples[i]) < 1e6f;
        peak = std::max(peak, std::fabs(samples[i]));
    }
    // The bound below scales with the peak, so near-silent input is left out.
    if (moderate && order >= 1 && peak > 1e-3f) {
        std::vector<float> v = samples;
        v[n] = v[n + 1] = 0;
        vdxsRealFft(v.data(), order, VDX_Forw);
        vdxsCcsFft(v.data(), order, VDX_Inv);
        // Allowed error grows with the order: peak 2 at order 9 permits 0.002.
        for (std::size_t i = 0; i < n; ++i)
            fuzzing::require(std::fabs(v[i] - samples[i]) <= 1e-4f * peak * static_cast<float>(order + 1));
    }
    // The status is sticky and outlives this call, so it is cleared for the next input.
    vdxStatusSet(VDX_StatusOk);
    return 0;
}
