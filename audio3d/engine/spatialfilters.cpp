// Gain, constant-gain and pan filters.
#include "spatialfilters.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "mixing.h"

namespace ambio {

namespace {

// Planes lie one after another, and the cast comes before the addition so that the offset counts
// samples, not bytes: with 256 frames, plane 1 starts 512 bytes in for 16-bit samples and 1024 for
// float.
void* planeAt(void* block, int plane, int frames, bool int16)
{
    const auto offset = static_cast<std::size_t>(plane) * frames;
    if (int16)
        return static_cast<std::int16_t*>(block) + offset;
    return static_cast<float*>(block) + offset;
}

constexpr float kEqualGain = 0.7137619f;

}  // namespace

// Runs Process and adds the block it hands back, so a failed block never reaches the mix. The mono
// flag is ignored here: every plane of the input must already be filled.
HResult SpatialFilter::ProcessInto(void* input, bool, MixAccumulator& mix, float azimuth,
                                   float elevation, float gainA, float gainB, float blend)
{
    void* out = nullptr;
    const HResult hr = Process(input, &out, azimuth, elevation, gainA, gainB, blend);
    if (!Failed(hr))
        mix.Add(out);
    return hr;
}

HResult GainFilter::Process(void* input, void** out, float, float, float gainA, float gainB, float)
{
    const float g = gainA * gainB;
    for (int p = 0; p < planes_; ++p) {
        void* plane = planeAt(input, p, blockFrames_, int16_);
        ApplyGain(plane, plane, lastGain_, g, blockFrames_, int16_);
    }
    // Stored only after the loop, so that each plane gets the same pair of start and end gains.
    lastGain_ = g;
    if (out)
        *out = input;
    return kSOk;
}

// Start and end gain are the same, so no state passes between blocks; gainB is ignored.
HResult ConstantGainFilter::Process(void* input, void** out, float, float, float gainA, float, float)
{
    for (int p = 0; p < planes_; ++p) {
        void* plane = planeAt(input, p, blockFrames_, int16_);
        ApplyGain(plane, plane, gainA, gainA, blockFrames_, int16_);
    }
    if (out)
        *out = input;
    return kSOk;
}

// Each side's exponent runs from 0 on its own side to -1 on the opposite one. At azimuth pi/2
// (left) the gains are 1.0 and 0.1; straight ahead both are about 0.316.
void PanGains(float azimuth, float elevation, float blend, float* left, float* right)
{
    float l = std::pow(10.0f, (std::cos(azimuth + 1.570796f) + 1.0f) * -5.0f * 0.1f);
    float r = std::pow(10.0f, (std::cos(azimuth - 1.570796f) + 1.0f) * -5.0f * 0.1f);
    // The stronger of elevation and near-field blend pulls both sides towards the equal gain.
    // Straight ahead, with sin(elevation) 0.5 and blend 0.2, m is 0.5 and each side gets about
    // 0.515. At m = 1 azimuth no longer matters.
    const float m = std::fmax(std::fabs(std::sin(elevation)), blend);
    l = l * (1.0f - m) + m * kEqualGain;
    r = r * (1.0f - m) + m * kEqualGain;
    *left = l;
    *right = r;
}

void PanFilter::Gains(float azimuth, float elevation, float gainA, float gainB, float blend,
                      float* left, float* right) const
{
    PanGains(azimuth, elevation, blend, left, right);
    *left *= gainA * gainB;
    *right *= gainA * gainB;
}

HResult PanFilter::ProcessInto(void* input, bool mono, MixAccumulator& mix, float azimuth,
                               float elevation, float gainA, float gainB, float blend)
{
    // Leaves before the mix or the stored gains change.
    if (planes_ != 2)
        return kENotImpl;
    float left, right;
    Gains(azimuth, elevation, gainA, gainB, blend, &left, &right);
    void* l = planeAt(input, 0, blockFrames_, int16_);
    void* r = planeAt(input, 1, blockFrames_, int16_);
    const auto n = static_cast<std::size_t>(blockFrames_);
    if (void* sum = mix.Get()) {
        void* sumLeft = planeAt(sum, 0, blockFrames_, int16_);
        void* sumRight = planeAt(sum, 1, blockFrames_, int16_);
        if (mono) {
            // Both sides are drawn from the left plane, as a mono source may have left the right
            // one unfilled.
            ApplyPanAdd(l, sumLeft, sumRight, lastLeft_, left, lastRight_, right, n, int16_);
        } else {
            ApplyGainAdd(l, sumLeft, lastLeft_, left, n, int16_);
            ApplyGainAdd(r, sumRight, lastRight_, right, n, int16_);
        }
    } else {
        // The first block of the mix becomes the sum: it is panned in place,
        // the right plane drawn from the left before that changes.
        ApplyGain(mono ? l : r, r, lastRight_, right, n, int16_);
        ApplyGain(l, l, lastLeft_, left, n, int16_);
        mix.Add(input);
    }
    // Both branches end here, so the next block starts from these gains whichever way this one was
    // mixed.
    lastLeft_ = left;
    lastRight_ = right;
    return kSOk;
}

// Pans in place without a mono flag, so the right plane must already hold its signal. It shares
// the stored gains with ProcessInto.
HResult PanFilter::Process(void* input, void** out, float azimuth, float elevation, float gainA,
                           float gainB, float blend)
{
    if (planes_ != 2)
        return kENotImpl;
    float left, right;
    Gains(azimuth, elevation, gainA, gainB, blend, &left, &right);
    void* l = planeAt(input, 0, blockFrames_, int16_);
    void* r = planeAt(input, 1, blockFrames_, int16_);
    ApplyGain(l, l, lastLeft_, left, blockFrames_, int16_);
    ApplyGain(r, r, lastRight_, right, blockFrames_, int16_);
    lastLeft_ = left;
    lastRight_ = right;
    if (out)
        *out = input;
    return kSOk;
}

}  // namespace ambio
