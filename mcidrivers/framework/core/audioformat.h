// Wave formats and clip parameters as they arrive from a packetized file or
// from the streaming server, checked once here before any size, count or
// division is derived from them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace mcifw {

inline constexpr std::uint16_t kFormatTagPcm = 1;
inline constexpr std::uint16_t kFormatTagMulaw = 7;

// The fixed part of a WAVEFORMATEX; its extra bytes follow it.
inline constexpr std::size_t kWaveFormatBytes = 18;
// The short PCM form of a "fmt " chunk, without cbSize.
inline constexpr std::size_t kPcmWaveFormatBytes = 16;

// Sanity bounds: nothing real comes near them, and they keep every derived
// size well inside 32 bits.
inline constexpr std::uint16_t kMaxChannels = 8;
inline constexpr std::uint32_t kMaxSampleRate = 1'000'000;
inline constexpr std::uint32_t kMaxDecodedPacketBytes = 1u << 20;
// The largest packet a source block holds: anything larger could never be
// read whole, whatever a file or a server declares.
inline constexpr std::uint32_t kMaxPacketBytes = 65535;

struct WaveFormatFields {
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSec = 0;
    std::uint32_t avgBytesPerSec = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t cbSize = 0;
};

// The 18-byte little-endian WAVEFORMATEX image of the fields.
std::array<std::uint8_t, kWaveFormatBytes> serializeWaveFormat(const WaveFormatFields& f);

// 16-bit PCM with the source's channels and rate: what every packet decodes to.
WaveFormatFields decodeFormatFor(const WaveFormatFields& source);

// A source format whose fields are usable as divisors and whose extra bytes
// are all present: the WAVEFORMATEX image (18 + cbSize bytes) and its fields.
class SourceFormat {
public:
    // Accepts a WAVEFORMATEX with all cbSize extra bytes inside `bytes`, or the
    // 16-byte PCM form. Refuses zero channels, rate, byte rate or block align.
    static std::optional<SourceFormat> parse(std::span<const std::uint8_t> bytes);

    const WaveFormatFields& fields() const { return fields_; }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    WaveFormatFields fields_;
    std::vector<std::uint8_t> bytes_;
};

// The 24-byte record of chunk "fmtx" and of the server's clip parameters.
struct ClipParameters {
    std::uint32_t size = 0;
    std::uint32_t flags = 0;
    std::uint32_t samplesPerPacket = 0;
    std::uint32_t maxPacketBytes = 0;
    std::uint32_t avgPacketBytes = 0;
    std::uint32_t packetCount = 0;

    bool planar() const;
};

inline constexpr std::uint32_t kClipParametersBytes = 24;
inline constexpr std::uint32_t kClipFlagPlanar = 2;

// Exactly 24 bytes whose size field says 24; anything else is refused.
std::optional<ClipParameters> parseClipParameters(std::span<const std::uint8_t> bytes);
std::array<std::uint8_t, kClipParametersBytes> serializeClipParameters(const ClipParameters& p);

// Whether a player can be built on these parameters for this source: every
// field it divides by is non-zero, packets fit a source block and the
// decoded packet stays bounded.
bool clipParametersUsable(const ClipParameters& p, const WaveFormatFields& source);

}  // namespace mcifw
