// Wave formats and the answers of codec drivers, free of the platform: the
// fixed 18-byte little-endian WAVEFORMATEX layout, read and written only
// within the size the caller gave, and the verdicts the drivers' logic returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace acmfmt {

inline constexpr uint16_t kTagPcm = 1;
// A PCM format may come without its cbSize field; every other format needs it.
inline constexpr size_t kPcmFormatBytes = 16;
inline constexpr size_t kFormatBytes = 18;

struct WaveFormat {
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t cbSize = 0;

    bool operator==(const WaveFormat&) const = default;
};

// The format in the first `size` bytes; a 16-byte format reads with cbSize 0.
// Nothing below 16 bytes is a format.
std::optional<WaveFormat> readWaveFormat(const void* bytes, size_t size);

// Writes the format into at most `size` bytes. False, writing nothing, when
// the buffer cannot hold what this format needs (16 bytes for PCM, else 18).
bool writeWaveFormat(void* bytes, size_t size, const WaveFormat& format);

// Linear PCM of 8 or 16 bits, mono or stereo, with the block align and bytes
// per second those give.
bool isLinearPcm(const WaveFormat&);

// The PCM formats a codec driver lists under its PCM tag: the common rates at
// 8 and 16 bits, mono and stereo, whichever of them it converts. A format
// chooser shows one driver's PCM list as the system's, so none lists less.
inline constexpr uint32_t kStandardPcmFormats = 20;
std::optional<WaveFormat> standardPcmFormat(uint32_t index);

// The fields a caller of format suggestion pinned in its destination.
struct SuggestRestrictions {
    bool tag = false;
    bool channels = false;
    bool samplesPerSec = false;
    bool bitsPerSample = false;
};

// True when `proposal` agrees with `wanted` in every restricted field.
bool meetsRestrictions(const SuggestRestrictions& restrict, const WaveFormat& wanted,
                       const WaveFormat& proposal);

// Why a driver turns a request down, in the terms every ACM driver answers
// (ACMERR_NOTPOSSIBLE, MMSYSERR_NOTSUPPORTED).
enum class Verdict { accepted, notPossible, notSupported };

// The formats and sizes of a suggestion request as the caller handed them.
struct SuggestRequest {
    const void* source = nullptr;
    size_t sourceSize = 0;
    void* destination = nullptr;
    size_t destinationSize = 0;
    SuggestRestrictions restrictions;
};

enum class SuggestOutcome { written, badArgument, notPossible };

// Reads both formats within their sizes, asks `suggest` for a destination and
// writes it over the caller's when it meets the restrictions.
SuggestOutcome suggestFormat(const SuggestRequest&, std::optional<WaveFormat> (*suggest)(const WaveFormat&));

// The buffers of a conversion as its stream header gives them.
struct ConversionBuffers {
    const void* source = nullptr;
    uint32_t sourceBytes = 0;
    const void* destination = nullptr;
    uint32_t destinationBytes = 0;
};

// A buffer with a length must be there; drivers get only usable headers.
bool usableBuffers(const ConversionBuffers&);

struct SizeAnswer {
    Verdict verdict = Verdict::notPossible;
    uint32_t bytes = 0;
};

// The lengths of a conversion's source and destination it used.
struct Used {
    uint32_t source = 0;
    uint32_t destination = 0;
};

// a * b when it fits 32 bits.
std::optional<uint32_t> checkedProduct(uint64_t a, uint64_t b);

}  // namespace acmfmt
