// The head-related spatial filter: per 10 x 10 degree direction cell it
// synthesises a left and a right ear spectrum from the principal components
// of the HRTF data, interpolates them to the FFT size of the rate group and
// applies them by fast convolution in 50 % overlapping hops. In spectral mode
// it only fills hop spectra that the render engine sums, inverts and
// overlap-adds for all sources of the group.
#pragma once

#include <memory>
#include <vector>

#include "hrtfdata.h"
#include "spatialfilters.h"
#include "vdx.h"

namespace ambio {

// The grid cell of a direction given in the engine's radians.
struct HrtfCell {
    int azimuth = 0;    // 0, 10, ..., 350
    int elevation = 0;  // -90, -80, ..., 90
    bool operator==(const HrtfCell&) const = default;
};
HrtfCell QuantiseDirection(float azimuth, float elevation);
// Weight-table row of a cell.
int HrtfRow(int azimuth, int elevation);

class HrtfFilter final : public SpatialFilter {
public:
    // spectral: in, non-zero asks for spectral mode (null: direct mode); out,
    // cleared when the rate is not supported (the filter must not be used).
    // layout receives the hop, crossfade hops, both spectra buffers, N + 2 and
    // the FFT order in spectral mode; the FFT order always.
    HrtfFilter(const HrtfDataView& data, int blockFrames, int channels, int peripheral, int rate, bool int16,
               int* spectral, SpectralLayout* layout);

    HResult Process(void* input, void** out, float azimuth, float elevation, float gainA, float gainB,
                    float blend) override;

    bool usable() const { return usable_; }
    // How many ear-spectrum pairs were synthesised: the cost a gain change avoids.
    int syntheses() const { return syntheses_; }

private:
    struct RateConstants {
        int rate, order, bins, crossfadeHops, kernelOffsetBytes;
    };
    static const RateConstants* ConstantsFor(int rate);

    void BuildTables(const HrtfDataView& data);
    void Synthesise(HrtfCell cell);
    void SynthesiseEar(int row, VdxComplex* out);
    HResult ProcessSpectral(const float* input, float azimuth, float elevation, float gain, float blend);
    HResult ProcessDirect(float* input, float azimuth, float elevation, float gain, float blend);
    void FilterHop(const float* hop, const VdxComplex* spectrum, float* tail, float* out);

    // Group and rate.
    int blockFrames_;
    int channels_;
    [[maybe_unused]] int peripheral_;
    bool int16_;
    bool spectral_ = false;
    bool usable_ = false;
    int order_ = 0, n_ = 0, hop_ = 0, dataBins_ = 0, spectrumBins_ = 0, crossfadeHops_ = 0;
    int hops_ = 0, covered_ = 0;

    // Tables made from the data.
    std::vector<float> magnitudeBasis_, phaseBasis_, magnitudeWeights_, phaseWeights_;
    std::vector<VdxComplex> kernel_;  // the kernel values the rate reads, first one at offset -(L/2 - 1)
    int nMag_ = 0, nPhase_ = 0, magUsed_ = 0, phaseUsed_ = 0;
    std::array<std::int32_t, kHrtfControlInts> control_{};
    std::string label_;

    // Synthesis scratch.
    std::vector<float> logMagnitude_, phase_;
    std::vector<VdxComplex> bins_, extended_;

    // Ear spectra and the settings they belong to.
    std::vector<VdxComplex> currentLeft_, currentRight_, previousLeft_, previousRight_;
    bool haveCurrent_ = false;
    HrtfCell cell_;
    HrtfCell previousCell_;
    float lastGain_ = 0.0f;
    float lastBlend_ = 0.0f;
    float lastOneMinusBlend_ = 1.0f;
    int syntheses_ = 0;

    // Spectral mode.
    std::vector<float> mainSpectra_, crossfadeSpectra_;
    std::vector<VdxComplex> scratch_;
    std::vector<float> int16Input_;
    std::vector<float> ramp_;

    // Direct mode.
    std::vector<float> work_, directHop_;
    std::vector<float> tailLeft_, tailRight_, previousTailLeft_, previousTailRight_;
    std::vector<float> outLeft_, outRight_, previousOutLeft_, previousOutRight_;
};

// Makes head-related filters over data that ReadHrtfData accepted.
class HrtfDataFilterFactory final : public HrtfFilterFactory {
public:
    explicit HrtfDataFilterFactory(HrtfDataView data) : data_(std::move(data)) {}
    std::unique_ptr<SpatialFilter> CreateHrtfFilter(int blockFrames, int planes, int peripheral, int rate,
                                                    bool int16, int* spectral, SpectralLayout* layout) override;
    const HrtfDataView& data() const { return data_; }

private:
    HrtfDataView data_;
};

// The factory over the six resources, or null when they do not pass the
// checks (the engine then pans).
std::unique_ptr<HrtfFilterFactory> MakeHrtfFilterFactory(const HrtfBlob (&blobs)[kHrtfBlobCount]);

}  // namespace ambio
