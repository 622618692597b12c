// The six resources of the HRTF data library, checked once when they are
// loaded: a head-related filter reads them only through an HrtfDataView that
// ReadHrtfData accepted, so every table it indexes is known to be there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ambio {

// In the order the library locates them.
enum HrtfBlobIndex { kMBasisBlob, kPBasisBlob, kMWeightBlob, kPWeightBlob, kKernelBlob, kControlBlob, kHrtfBlobCount };

struct HrtfBlob {
    const void* data = nullptr;
    std::size_t size = 0;
};

struct HrtfResourceName {
    const char* name;
    int type;
};

// Names and numeric resource types, language neutral.
inline constexpr HrtfResourceName kHrtfResourceNames[kHrtfBlobCount] = {
    {"MBASIS44", 102}, {"PBASIS44", 104}, {"MWT44", 103}, {"PWT44", 106}, {"PTABLE44", 105}, {"CONTROL", 107},
};

inline constexpr int kHrtfDataBins = 129;   // bins 0 .. 128 of a 256-point spectrum at 44100 Hz
inline constexpr int kHrtfDirections = 614;  // two poles and 17 rings of 36
inline constexpr std::size_t kHrtfKernelBytes = 7168;
inline constexpr std::size_t kHrtfControlLabelOffset = 44;
inline constexpr int kHrtfLabelMax = 127;
inline constexpr float kHrtfUnitScale = 3.0517578e-5f;  // 1 / 32768

// The CONTROL fields in their order.
enum HrtfControlField { kControlUser0, kControlUser1, kControlDirections, kControlMagnitudes, kControlPhases,
                        kControlMagnitudesUsed, kControlPhasesUsed, kHrtfControlInts };
enum HrtfScaleIndex { kScaleMBasis, kScalePBasis, kScaleMWeight, kScalePWeight, kHrtfScaleCount };

struct HrtfDataView {
    std::array<std::int32_t, kHrtfControlInts> control{};
    std::array<float, kHrtfScaleCount> scales{};  // as stored, before the 1/32768
    std::string label;
    // Little-endian 16-bit tables and the kernels, possibly unaligned.
    const unsigned char* magnitudeBasis = nullptr;  // nMag x 129
    const unsigned char* phaseBasis = nullptr;      // nPhase x 129
    const unsigned char* magnitudeWeights = nullptr;  // nDir x nMag
    const unsigned char* phaseWeights = nullptr;      // nDir x nPhase
    const unsigned char* kernels = nullptr;           // 896 complex floats

    int magnitudes() const { return control[kControlMagnitudes]; }
    int phases() const { return control[kControlPhases]; }
    int magnitudesUsed() const { return control[kControlMagnitudesUsed]; }
    int phasesUsed() const { return control[kControlPhasesUsed]; }
};

// True when all six resources are present, large enough for the counts in
// CONTROL, the counts agree with the direction grid and every scale factor
// and kernel value is finite. On false the data must be treated as absent.
bool ReadHrtfData(const HrtfBlob (&blobs)[kHrtfBlobCount], HrtfDataView* view);

// Little-endian reads from resource bytes of any alignment.
std::int16_t HrtfReadInt16(const unsigned char* p);
std::int32_t HrtfReadInt32(const unsigned char* p);
float HrtfReadFloat(const unsigned char* p);

}  // namespace ambio
