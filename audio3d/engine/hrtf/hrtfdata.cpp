// Checks of the HRTF data resources: every size from CONTROL is compared with
// the resource that must hold it before any table is read.
#include "hrtfdata.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ambio {

namespace {

// Component counts beyond this cannot be principal components of 129 bins.
constexpr int kMaxComponents = 4096;

// A null resource fails even when zero bytes are asked for. Sizes are compared in 64 bits, so a
// product of counts cannot wrap on a 32-bit build.
bool holds(const HrtfBlob& blob, std::uint64_t bytes) { return blob.data && blob.size >= bytes; }

const unsigned char* bytesOf(const HrtfBlob& blob) { return static_cast<const unsigned char*>(blob.data); }

// Keeps negative and huge counts out before they are widened to unsigned and multiplied into table
// sizes. Using none of the components is allowed.
bool validCount(int count, int used) { return count > 0 && count <= kMaxComponents && used >= 0 && used <= count; }

}  // namespace

std::int16_t HrtfReadInt16(const unsigned char* p)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8));
}

std::int32_t HrtfReadInt32(const unsigned char* p)
{
    // Each byte is widened to unsigned before its shift: as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    const std::uint32_t v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                            static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    return static_cast<std::int32_t>(v);
}

float HrtfReadFloat(const unsigned char* p)
{
    const std::int32_t bits = HrtfReadInt32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Everything is gathered in a local view and moved out only at the end, so a failure at any check
// leaves the caller with an empty one. The table pointers refer to the blobs' own memory, which
// must outlive the view; only the label is copied.
bool ReadHrtfData(const HrtfBlob (&blobs)[kHrtfBlobCount], HrtfDataView* view)
{
    *view = HrtfDataView{};
    const HrtfBlob& control = blobs[kControlBlob];
    // The label must end inside the resource.
    if (!holds(control, kHrtfControlLabelOffset + 1))
        return false;
    const unsigned char* c = bytesOf(control);
    HrtfDataView v;
    // Seven integers fill bytes 0 to 27 and four floats bytes 28 to 43, so the size check for a
    // label at 44 covers them too.
    for (int i = 0; i < kHrtfControlInts; ++i)
        v.control[i] = HrtfReadInt32(c + 4 * i);
    for (int i = 0; i < kHrtfScaleCount; ++i) {
        v.scales[i] = HrtfReadFloat(c + 4 * (kHrtfControlInts + i));
        if (!std::isfinite(v.scales[i]))
            return false;
    }
    const auto* label = reinterpret_cast<const char*>(c + kHrtfControlLabelOffset);
    const std::size_t room = control.size - kHrtfControlLabelOffset;
    // The search is bounded by what is left of the resource, so a label without a terminator is
    // refused and not read past the end.
    const void* end = std::memchr(label, '\0', room);
    if (!end)
        return false;
    v.label.assign(label, std::min<std::size_t>(static_cast<const char*>(end) - label, kHrtfLabelMax));

    if (v.control[kControlDirections] != kHrtfDirections || !validCount(v.magnitudes(), v.magnitudesUsed()) ||
        !validCount(v.phases(), v.phasesUsed()))
        return false;
    // With 10 magnitude components the basis needs 10 * 129 * 2 = 2580 bytes and the weights 614 *
    // 10 * 2 = 12280. Larger resources are accepted and the surplus is not looked at.
    const std::uint64_t directions = kHrtfDirections;
    const std::uint64_t nMag = static_cast<std::uint64_t>(v.magnitudes());
    const std::uint64_t nPhase = static_cast<std::uint64_t>(v.phases());
    if (!holds(blobs[kMBasisBlob], nMag * kHrtfDataBins * 2) || !holds(blobs[kPBasisBlob], nPhase * kHrtfDataBins * 2) ||
        !holds(blobs[kMWeightBlob], directions * nMag * 2) || !holds(blobs[kPWeightBlob], directions * nPhase * 2) ||
        !holds(blobs[kKernelBlob], kHrtfKernelBytes))
        return false;
    const unsigned char* kernels = bytesOf(blobs[kKernelBlob]);
    // Visits 7168 / 4 = 1792 floats. The basis and weight tables need no such pass, since 16-bit
    // integers cannot hold a NaN or an infinity.
    for (std::size_t i = 0; i < kHrtfKernelBytes; i += 4)
        if (!std::isfinite(HrtfReadFloat(kernels + i)))
            return false;

    v.magnitudeBasis = bytesOf(blobs[kMBasisBlob]);
    v.phaseBasis = bytesOf(blobs[kPBasisBlob]);
    v.magnitudeWeights = bytesOf(blobs[kMWeightBlob]);
    v.phaseWeights = bytesOf(blobs[kPWeightBlob]);
    v.kernels = kernels;
    *view = std::move(v);
    return true;
}

}  // namespace ambio
