// The per-source spatial filters that turn a resampled block into the block
// that is mixed: a ramped gain, a constant gain for non-positional sources and
// a stereo pan law. The head-related filter is the fourth of the family.
#pragma once

#include "enginetypes.h"

namespace ambio {

class MixAccumulator;

class SpatialFilter {
public:
    virtual ~SpatialFilter() = default;
    // gainA = intensity x source gain, gainB = distance gain, blend = near-field
    // blend. The filters here work in place and hand back the input block.
    virtual HResult Process(void* input, void** out, float azimuth, float elevation, float gainA,
                            float gainB, float blend) = 0;
    // Filters the block and adds the result into `mix`, with the samples of
    // Process followed by MixAccumulator::Add. With `mono` only plane 0 of the
    // block is filled and stands for every plane; only a filter whose
    // MixesMono() is true is given such a block.
    virtual HResult ProcessInto(void* input, bool mono, MixAccumulator& mix, float azimuth,
                                float elevation, float gainA, float gainB, float blend);
    virtual bool MixesMono() const { return false; }
};

class GainFilter final : public SpatialFilter {
public:
    GainFilter(int blockFrames, int planes, bool int16)
        : blockFrames_(blockFrames), planes_(planes), int16_(int16)
    {
    }
    HResult Process(void* input, void** out, float azimuth, float elevation, float gainA,
                    float gainB, float blend) override;

private:
    int blockFrames_;
    int planes_;
    bool int16_;
    float lastGain_ = 0.0f;  // a new source fades in over its first block
};

class ConstantGainFilter final : public SpatialFilter {
public:
    ConstantGainFilter(int blockFrames, int planes, bool int16)
        : blockFrames_(blockFrames), planes_(planes), int16_(int16)
    {
    }
    HResult Process(void* input, void** out, float azimuth, float elevation, float gainA,
                    float gainB, float blend) override;

private:
    int blockFrames_;
    int planes_;
    bool int16_;
};

class PanFilter final : public SpatialFilter {
public:
    PanFilter(int blockFrames, int planes, int peripheral, bool int16)
        : blockFrames_(blockFrames), planes_(planes), peripheral_(peripheral), int16_(int16)
    {
    }
    // E_NOTIMPL unless the block has two planes.
    HResult Process(void* input, void** out, float azimuth, float elevation, float gainA,
                    float gainB, float blend) override;
    // Pans while mixing: the gains are applied on the way into the sum,
    // reading a mono block once for both planes.
    HResult ProcessInto(void* input, bool mono, MixAccumulator& mix, float azimuth,
                        float elevation, float gainA, float gainB, float blend) override;
    bool MixesMono() const override { return planes_ == 2; }

private:
    void Gains(float azimuth, float elevation, float gainA, float gainB, float blend, float* left,
               float* right) const;

    int blockFrames_;
    int planes_;
    [[maybe_unused]] int peripheral_;
    bool int16_;
    float lastLeft_ = 0.0f;
    float lastRight_ = 0.0f;
};

// Pan law: 0 dB on the source's side, -10 dB ahead or behind, -20 dB on the
// far side; overhead, below or near, both ears move toward 0.7137619.
void PanGains(float azimuth, float elevation, float blend, float* left, float* right);

}  // namespace ambio

#include <memory>

namespace ambio {

// What a spectral head-related filter lends its rate group: the hop
// spectra it fills on every Process, and their layout.
struct SpectralLayout {
    int hop = 0;
    int crossfadeHops = 0;
    int fftLength = 0;  // floats per spectrum frame (FFT size + 2)
    int fftOrder = 0;
    float* mainSpectra = nullptr;
    float* crossfadeSpectra = nullptr;
};

// Makes head-related filters; the engine has one only while the HRTF data
// is loaded. spectral: in, the form asked for; out, the form granted.
class HrtfFilterFactory {
public:
    virtual ~HrtfFilterFactory() = default;
    virtual std::unique_ptr<SpatialFilter> CreateHrtfFilter(int blockFrames, int planes,
                                                            int peripheral, int rate, bool int16,
                                                            int* spectral,
                                                            SpectralLayout* layout) = 0;
};

}  // namespace ambio
