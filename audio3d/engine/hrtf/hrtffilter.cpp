// Head-related filter: ear-spectrum synthesis per direction cell, the hop
// spectra of spectral mode and the self-contained overlap-add of direct mode.
#include "hrtffilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "mixing.h"

namespace ambio {

namespace {

// Turns a direction into a pair of ear spectra and filters blocks of samples with them, hop by
// hop. The constructor derives every size from the sample rate and copies the data into float
// tables; Process then takes one of two paths. The spectral path leaves frequency-domain products
// in buffers published through the layout, while the direct path inverts them and writes over its
// input. Both paths quantise the direction and synthesise again for a new cell, the spectral one
// also when a zero wet gain left nothing to rescale. Spectra, gains and tails carry over between
// calls, so a filter must see one source's blocks in order.
constexpr float kRadiansToDegrees = 57.2957f;
constexpr float kSpectralHeadroom = 0.8f;
constexpr float kEqualGain = 0.7137619f;
constexpr int kRingAzimuths = 36;

// Radians to whole degrees, truncated; out-of-range and NaN values stay
// representable.
int wholeDegrees(float radians, float sign)
{
    const float d = radians * sign * kRadiansToDegrees;
    // A NaN fails the comparison with itself and becomes 0. The clamp must precede the cast, since
    // converting a float outside the range of int is undefined.
    if (!(d == d))
        return 0;
    return static_cast<int>(std::clamp(d, -1.0e6f, 1.0e6f));
}

void multiplyInto(const VdxComplex* a, const VdxComplex* b, VdxComplex* dst, int n)
{
    vdxcbMpy3(a, b, dst, n);
}

// dst = a x b + a x dry
void filterBins(const VdxComplex* a, const VdxComplex* ear, float dry, bool withDry, VdxComplex* dst, int n)
{
    // dst must not overlap a when withDry is set, because the loop below reads a again after the
    // product is written.
    multiplyInto(a, ear, dst, n);
    if (!withDry)
        return;
    for (int k = 0; k < n; ++k) {
        dst[k].re += a[k].re * dry;
        dst[k].im += a[k].im * dry;
    }
}

void scaleBins(VdxComplex* bins, int n, float factor) { vdxsbMpy1(factor, &bins->re, 2 * n); }

}  // namespace

HrtfCell QuantiseDirection(float azimuth, float elevation)
{
    // The sign flips here, so -pi/2 becomes about 90 degrees. Whole turns then go in steps: -725
    // becomes -5 and then 355, and 725 becomes 5.
    int a = wholeDegrees(azimuth, -1.0f);
    if (a < -360)
        a %= 360;
    if (a < 0)
        a += 360;
    if (a >= 360)
        a %= 360;
    // Rounds to the nearest ten, halves upwards: 354 gives 350, while 355 gives 360, which is the
    // same cell as 0 and must be wrapped.
    a = (a + 5) / 10 * 10;
    if (a == 360)
        a = 0;
    int e = std::clamp(wholeDegrees(elevation, 1.0f), -90, 90);
    // Integer division truncates towards zero, so the offset takes the sign of the angle: 5 gives
    // 10 and -5 gives -10.
    e = e < 0 ? (e - 5) / 10 * 10 : (e + 5) / 10 * 10;
    return {a, e};
}

// Each pole is one row whatever the azimuth; the 17 rings from 80 down to -80 hold 36 rows each.
// Elevation 0 at azimuth 0 is row 1 + 36 * 80 / 10 = 289, and straight down is 613. An azimuth
// outside 0 to 350 would land in a neighbouring ring.
int HrtfRow(int azimuth, int elevation)
{
    if (elevation >= 90)
        return 0;
    if (elevation <= -90)
        return kHrtfDirections - 1;
    return 1 + kRingAzimuths * (80 - elevation) / 10 + azimuth / 10;
}

const HrtfFilter::RateConstants* HrtfFilter::ConstantsFor(int rate)
{
    // The bin count is N/4 + 1 in each row: order 7 gives N = 128 and 33 bins. SynthesiseEar
    // relies on this when it widens the bins to N/2 + 1, so a new rate must keep the relation.
    static constexpr RateConstants kRates[] = {
        {11025, 7, 33, 3, 512},
        {22050, 8, 65, 5, 2048},
        {44100, 9, 129, 5, 5120},
        {48000, 9, 129, 5, 5120},
    };
    for (const RateConstants& r : kRates)
        if (r.rate == rate)
            return &r;
    return nullptr;
}

HrtfFilter::HrtfFilter(const HrtfDataView& data, int blockFrames, int channels, int peripheral, int rate,
                       bool int16, int* spectral, SpectralLayout* layout)
    : blockFrames_(blockFrames), channels_(channels), peripheral_(peripheral), int16_(int16)
{
    const RateConstants* constants = ConstantsFor(rate);
    // Leaves usable_ false and the tables empty; the factory then returns null.
    if (!constants || blockFrames <= 0) {
        if (spectral)
            *spectral = 0;
        return;
    }
    spectral_ = spectral && *spectral;
    order_ = constants->order;
    n_ = 1 << order_;
    // Half a transform per hop leaves the other half for zero padding. At 44100 Hz N is 512 and
    // the hop 256, so a block of 2048 frames has 8 hops.
    hop_ = n_ / 2;
    dataBins_ = constants->bins;
    spectrumBins_ = n_ / 2 + 1;
    crossfadeHops_ = constants->crossfadeHops;
    hops_ = blockFrames / hop_;
    covered_ = hops_ * hop_;
    const auto frame = static_cast<std::size_t>(n_ + 2);

    if (spectral_) {
        scratch_.resize(spectrumBins_);
        // Each slot is N + 2 floats, or N/2 + 1 complex bins. All hops of the left ear come first,
        // then those of the right.
        mainSpectra_.assign(static_cast<std::size_t>(hops_) * frame * 2, 0.0f);
        crossfadeSpectra_.assign(static_cast<std::size_t>(crossfadeHops_) * frame * 2, 0.0f);
        if (layout) {
            layout->hop = hop_;
            layout->crossfadeHops = crossfadeHops_;
            layout->fftLength = n_ + 2;
            // These raw pointers leave the class, so neither vector may be resized after
            // construction, and the pointers die with the filter.
            layout->mainSpectra = mainSpectra_.data();
            layout->crossfadeSpectra = crossfadeSpectra_.data();
        }
        if (int16_)
            int16Input_.resize(static_cast<std::size_t>(covered_));
    }
    if (layout)
        layout->fftOrder = order_;

    BuildTables(data);
    // Kernel values for k - j from -(L/2 - 1) to L - 1, L = N/2.
    const int l = n_ / 2;
    // Eight bytes make one complex value, so 512 bytes is entry 64. At 11025 Hz, where L = 64, the
    // 95 values copied are entries 33 to 127.
    const int entry = constants->kernelOffsetBytes / 8;
    kernel_.resize(static_cast<std::size_t>(l + l / 2 - 1));
    for (int i = 0; i < static_cast<int>(kernel_.size()); ++i) {
        const unsigned char* p = data.kernels + 8 * static_cast<std::size_t>(entry - (l / 2 - 1) + i);
        kernel_[i] = {HrtfReadFloat(p), HrtfReadFloat(p + 4)};
    }

    logMagnitude_.resize(dataBins_);
    phase_.resize(dataBins_);
    bins_.resize(dataBins_);
    extended_.resize(2 * static_cast<std::size_t>(dataBins_));
    // In spectral mode the zero spectra make the first block's crossfade start from silence,
    // because the first synthesis moves them into the previous pair.
    currentLeft_.assign(spectrumBins_, {0.0f, 0.0f});
    currentRight_ = previousLeft_ = previousRight_ = currentLeft_;

    // Rises from 0 to just under 1 over all crossfade hops: 5 * 256 = 1280 steps at 44100 Hz, with
    // 0.5 at step 640.
    const int rampLength = hop_ * crossfadeHops_;
    ramp_.resize(rampLength);
    for (int i = 0; i < rampLength; ++i)
        ramp_[i] = static_cast<float>(i) / static_cast<float>(rampLength);
    if (!spectral_) {
        work_.assign(frame, 0.0f);
        directHop_.assign(frame, 0.0f);
        tailLeft_.assign(hop_, 0.0f);
        tailRight_ = previousTailLeft_ = previousTailRight_ = tailLeft_;
        outLeft_ = outRight_ = previousOutLeft_ = previousOutRight_ = tailLeft_;
    }
    usable_ = true;
}

void HrtfFilter::BuildTables(const HrtfDataView& data)
{
    control_ = data.control;
    label_ = data.label;
    nMag_ = data.magnitudes();
    nPhase_ = data.phases();
    magUsed_ = data.magnitudesUsed();
    phaseUsed_ = data.phasesUsed();
    const auto table = [](const unsigned char* bytes, std::size_t count, float scale, std::vector<float>& out) {
        std::vector<std::int16_t> values(count);
        // Copying by bytes asks no alignment of the resource; each value is then decoded in place.
        std::memcpy(values.data(), bytes, count * sizeof(std::int16_t));
        for (auto& v : values)
            v = HrtfReadInt16(reinterpret_cast<const unsigned char*>(&v));
        out.resize(count);
        vdxsbIntToFloat(values.data(), out.data(), static_cast<int>(count), 16, 0);
        vdxsbMpy1(scale * kHrtfUnitScale, out.data(), static_cast<int>(count));
    };
    const auto mag = static_cast<std::size_t>(nMag_);
    const auto phase = static_cast<std::size_t>(nPhase_);
    table(data.magnitudeBasis, mag * kHrtfDataBins, data.scales[kScaleMBasis], magnitudeBasis_);
    table(data.phaseBasis, phase * kHrtfDataBins, data.scales[kScalePBasis], phaseBasis_);
    table(data.magnitudeWeights, kHrtfDirections * mag, data.scales[kScaleMWeight], magnitudeWeights_);
    table(data.phaseWeights, kHrtfDirections * phase, data.scales[kScalePWeight], phaseWeights_);
}

// One ear spectrum of N/2 + 1 bins: the data's bins on the even bins, the
// kernel's interpolation on the odd ones.
void HrtfFilter::SynthesiseEar(int row, VdxComplex* out)
{
    const int b = dataBins_;
    const auto sum = [b](const std::vector<float>& basis, const std::vector<float>& weights, int count, int used,
                         int row, float* dst) {
        std::fill(dst, dst + b, 0.0f);
        const float* w = weights.data() + static_cast<std::size_t>(row) * count;
        // Sums the last components only: with count 10 and used 4 these are 6 to 9. Basis vectors
        // stay kHrtfDataBins apart even when a low rate reads just their first b bins.
        for (int i = count - used; i < count; ++i) {
            const float* v = basis.data() + static_cast<std::size_t>(i) * kHrtfDataBins;
            for (int k = 0; k < b; ++k)
                dst[k] += v[k] * w[i];
        }
    };
    sum(magnitudeBasis_, magnitudeWeights_, nMag_, magUsed_, row, logMagnitude_.data());
    sum(phaseBasis_, phaseWeights_, nPhase_, phaseUsed_, row, phase_.data());
    // The magnitude sum is a logarithm, so the exponential must come before the conversion from
    // polar form.
    vdxsbExp1(logMagnitude_.data(), b);
    vdxcbPolarToCart(logMagnitude_.data(), phase_.data(), bins_.data(), b);
    // The first and last bins of a real signal's spectrum are real, so the imaginary part left by
    // the phase sum is dropped before the conjugate extension.
    bins_[0].im = 0.0f;
    bins_[b - 1].im = 0.0f;
    vdxcbConjExtend2(bins_.data(), extended_.data(), b);
    const int l = 2 * (b - 1);
    // kernel_[i] holds K[i - (L/2 - 1)]; m[j] needs K[k - j] from k = 0.
    for (int j = 0; j < l / 2; ++j) {
        // Each odd bin is the dot product of the extended spectrum with the kernel shifted by j.
        // With L = 256, j = 127 starts at kernel_[0] and j = 0 ends at kernel_[382], the last
        // value held.
        out[2 * j] = bins_[j];
        out[2 * j + 1] = vdxcDotProd(extended_.data(), kernel_.data() + (l / 2 - 1 - j), l);
    }
    out[l] = bins_[l / 2];
}

void HrtfFilter::Synthesise(HrtfCell cell)
{
    // The right ear hears the cell, the left its mirror image.
    const int mirrored = (360 - cell.azimuth) % 360;
    // Azimuth 90 mirrors to 270, while 0 and 180 mirror to themselves and give both ears the same
    // row. The current pair is overwritten unscaled, so callers save it first and apply a wet gain
    // afterwards.
    SynthesiseEar(HrtfRow(cell.azimuth, cell.elevation), currentRight_.data());
    SynthesiseEar(HrtfRow(mirrored, cell.elevation), currentLeft_.data());
    haveCurrent_ = true;
    cell_ = cell;
    ++syntheses_;
}

HResult HrtfFilter::Process(void* input, void** out, float azimuth, float elevation, float gainA, float gainB,
                            float blend)
{
    // The constructor accepts any channel count, so this check rejects the others before a buffer
    // is touched.
    if (channels_ != 2 && channels_ != 4)
        return kENotImpl;
    if (!usable_)
        return kEUnexpected;
    if (spectral_) {
        const float* samples = static_cast<const float*>(input);
        if (int16_) {
            vdxsbIntToFloat(input, int16Input_.data(), covered_, 16, 0);
            samples = int16Input_.data();
        }
        return ProcessSpectral(samples, azimuth, elevation, gainA * gainB * kSpectralHeadroom, blend);
    }
    const HResult hr = ProcessDirect(static_cast<float*>(input), azimuth, elevation, gainA * gainB, blend);
    // Direct mode works in place, so out receives the input pointer itself.
    if (out)
        *out = input;
    return hr;
}

HResult HrtfFilter::ProcessSpectral(const float* input, float azimuth, float elevation, float gain, float blend)
{
    // A gain of 0.5 with blend 0.2 gives 0.4 wet and 0.1 dry. The wet part is multiplied into the
    // stored ear spectra; filterBins adds the dry part per hop.
    const float wet = (1.0f - blend) * gain;
    const float dry = blend * gain;
    const float previousDry = lastGain_ * lastBlend_;
    const float oldWet = lastOneMinusBlend_ * lastGain_;

    const HrtfCell cell = QuantiseDirection(azimuth, elevation);
    bool cellChanged = !haveCurrent_ || !(cell == cell_);
    const bool gainsChanged = gain != lastGain_ || blend != lastBlend_;
    // Spectra scaled by a wet gain of 0 cannot be rescaled: make them anew.
    if (gainsChanged && oldWet == 0.0f)
        cellChanged = true;
    const bool changed = cellChanged || gainsChanged;
    // Saved while the old wet gain is still in them, so the crossfade covers gain changes as well
    // as cell changes.
    if (changed) {
        previousLeft_ = currentLeft_;
        previousRight_ = currentRight_;
    }
    if (cellChanged) {
        Synthesise(cell);
        scaleBins(currentLeft_.data(), spectrumBins_, wet);
        scaleBins(currentRight_.data(), spectrumBins_, wet);
    } else if (gainsChanged) {
        // The stored spectra already contain oldWet, so the ratio brings them to the new level:
        // 0.32 to 0.512 is a factor of 1.6.
        scaleBins(currentLeft_.data(), spectrumBins_, wet / oldWet);
        scaleBins(currentRight_.data(), spectrumBins_, wet / oldWet);
    }

    const auto frame = static_cast<std::size_t>(n_ + 2);
    float* leftPlane = mainSpectra_.data();
    float* rightPlane = leftPlane + static_cast<std::size_t>(hops_) * frame;
    float* fadeLeft = crossfadeSpectra_.data();
    float* fadeRight = fadeLeft + static_cast<std::size_t>(crossfadeHops_) * frame;
    const bool dryNow = blend > 0.0f;
    const bool dryEither = dryNow || lastBlend_ > 0.0f;
    // A status left by an earlier call would turn the transforms into no-ops.
    vdxStatusSet(VDX_StatusOk);
    for (int h = 0; h < hops_; ++h) {
        float* slot = leftPlane + h * frame;
        for (int i = 0; i < hop_; ++i)
            slot[i] = input[h * hop_ + i] * 2.0f;
        std::fill(slot + hop_, slot + frame, 0.0f);
        vdxsRealFft(slot, order_, VDX_Forw);
        auto* hopSpectrum = reinterpret_cast<VdxComplex*>(slot);
        // The slot is both the transform buffer and the left ear's output, so the source bins move
        // to scratch_, where up to four products read them.
        std::copy(hopSpectrum, hopSpectrum + spectrumBins_, scratch_.begin());
        filterBins(scratch_.data(), currentRight_.data(), dry, dryNow,
                   reinterpret_cast<VdxComplex*>(rightPlane + h * frame), spectrumBins_);
        filterBins(scratch_.data(), currentLeft_.data(), dry, dryNow, hopSpectrum, spectrumBins_);
        if (h >= crossfadeHops_)
            continue;
        float* fl = fadeLeft + h * frame;
        float* fr = fadeRight + h * frame;
        if (changed) {
            // This call's input goes through the old spectra at the old dry level, which gives the
            // fade its starting point.
            filterBins(scratch_.data(), previousLeft_.data(), previousDry, dryEither,
                       reinterpret_cast<VdxComplex*>(fl), spectrumBins_);
            filterBins(scratch_.data(), previousRight_.data(), previousDry, dryEither,
                       reinterpret_cast<VdxComplex*>(fr), spectrumBins_);
        } else {
            // With nothing changed, old and new are equal, so a copy replaces two products. It
            // must follow the main products, as slot now holds the filtered left ear.
            std::copy(slot, slot + frame, fl);
            std::copy(rightPlane + h * frame, rightPlane + (h + 1) * frame, fr);
        }
    }
    if (gainsChanged) {
        lastGain_ = gain;
        lastBlend_ = blend;
        lastOneMinusBlend_ = 1.0f - blend;
    }
    return kSOk;
}

// One hop of one ear: product with the ear spectrum, inverse transform,
// overlap-add with the ear's tail.
void HrtfFilter::FilterHop(const float* hopSpectrum, const VdxComplex* spectrum, float* tail, float* out)
{
    std::vector<float>& product = work_;
    // The product goes to work_ and leaves hopSpectrum intact, so one forward transform serves up
    // to four calls.
    multiplyInto(reinterpret_cast<const VdxComplex*>(hopSpectrum), spectrum,
                 reinterpret_cast<VdxComplex*>(product.data()), spectrumBins_);
    vdxsCcsFft(product.data(), order_, VDX_Inv);
    // A zero-padded hop yields N samples: the first half completes the previous hop's tail, the
    // second becomes the next tail. The old tail must be read before it is replaced.
    for (int i = 0; i < hop_; ++i) {
        out[i] = product[i] + tail[i];
        tail[i] = product[hop_ + i];
    }
}

HResult HrtfFilter::ProcessDirect(float* input, float azimuth, float elevation, float gain, float blend)
{
    for (int p = 0; p < channels_; ++p) {
        float* plane = input + static_cast<std::size_t>(p) * blockFrames_;
        // The gain moves from its last value to the new one on the samples themselves, so the ear
        // spectra stay unscaled in this mode.
        ApplyGain(plane, plane, lastGain_, gain, static_cast<std::size_t>(blockFrames_), false);
    }
    lastGain_ = gain;
    // With no wet part the scaled planes are already the output; spectra and tails stay as they
    // were.
    if (blend >= 1.0f)
        return kSOk;
    const HrtfCell cell = QuantiseDirection(azimuth, elevation);
    if (!haveCurrent_ || !(cell == cell_)) {
        previousLeft_ = currentLeft_;
        previousRight_ = currentRight_;
        // The tails move with their spectra, so the old filter carries on its overlap-add without
        // a gap.
        previousTailLeft_ = tailLeft_;
        previousTailRight_ = tailRight_;
        Synthesise(cell);
    }
    vdxStatusSet(VDX_StatusOk);
    // The previous spectra play out over the first hops after a cell change.
    const bool fading = !(cell == previousCell_);
    std::vector<float>& hopSpectrum = directHop_;
    float* left = input;
    float* right = input + blockFrames_;
    for (int h = 0; h < hops_; ++h) {
        // The filter input is the first plane alone, transformed before the output loop overwrites
        // it.
        float* x = left + h * hop_;
        for (int i = 0; i < hop_; ++i)
            hopSpectrum[i] = x[i] * 2.0f;
        std::fill(hopSpectrum.begin() + hop_, hopSpectrum.end(), 0.0f);
        vdxsRealFft(hopSpectrum.data(), order_, VDX_Forw);
        FilterHop(hopSpectrum.data(), currentLeft_.data(), tailLeft_.data(), outLeft_.data());
        FilterHop(hopSpectrum.data(), currentRight_.data(), tailRight_.data(), outRight_.data());
        if (fading && h < crossfadeHops_) {
            FilterHop(hopSpectrum.data(), previousLeft_.data(), previousTailLeft_.data(), previousOutLeft_.data());
            FilterHop(hopSpectrum.data(), previousRight_.data(), previousTailRight_.data(), previousOutRight_.data());
            for (int i = 0; i < hop_; ++i) {
                const float r = ramp_[h * hop_ + i];
                outLeft_[i] = (1.0f - r) * previousOutLeft_[i] + r * outLeft_[i];
                outRight_[i] = (1.0f - r) * previousOutRight_[i] + r * outRight_[i];
            }
        }
        float* y = right + h * hop_;
        for (int i = 0; i < hop_; ++i) {
            if (blend <= 0.0f) {
                x[i] = outLeft_[i];
                y[i] = outRight_[i];
            } else {
                // The dry sample is read from the place the result goes to; kEqualGain scales the
                // dry part alone.
                x[i] = x[i] * blend * kEqualGain + outLeft_[i] * (1.0f - blend);
                y[i] = y[i] * blend * kEqualGain + outRight_[i] * (1.0f - blend);
            }
        }
    }
    // Marks the fade as done, so the next block in this cell uses the current spectra alone.
    if (fading)
        previousCell_ = cell;
    return kSOk;
}

std::unique_ptr<SpatialFilter> HrtfDataFilterFactory::CreateHrtfFilter(int blockFrames, int planes, int peripheral,
                                                                       int rate, bool int16, int* spectral,
                                                                       SpectralLayout* layout)
{
    try {
        auto filter =
            std::make_unique<HrtfFilter>(data_, blockFrames, planes, peripheral, rate, int16, spectral, layout);
        // A constructor cannot return an error, so the flag reports it; *spectral has been cleared
        // already.
        if (!filter->usable())
            return nullptr;
        return filter;
    } catch (const std::bad_alloc&) {
        if (spectral)
            *spectral = 0;
        return nullptr;
    }
}

std::unique_ptr<HrtfFilterFactory> MakeHrtfFilterFactory(const HrtfBlob (&blobs)[kHrtfBlobCount])
{
    HrtfDataView view;
    if (!ReadHrtfData(blobs, &view))
        return nullptr;
    // Each filter copies its tables while it is built, so filters read the view only during
    // construction.
    return std::make_unique<HrtfDataFilterFactory>(std::move(view));
}

}  // namespace ambio
