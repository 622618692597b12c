// Sizes of the file player, derived once from the checked source format and
// clip parameters: what one read takes from the file, what one wave buffer
// holds and how far the play position moves per buffer. One step size
// serves reads, refills, positions and seeks, so planar streams never drift.
#pragma once

#include <cstdint>
#include <optional>

#include "audioformat.h"

namespace mcipack {

inline constexpr int kFileWaveBuffers = 7;
// Planar reading units grow while their decoded size stays below this.
inline constexpr std::uint32_t kMaxPlanarDecodedBytes = 32767;
// The stream header's destination is never smaller than this.
inline constexpr std::uint32_t kMinDestinationBytes = 65535;
// Largest packet a file may declare: the source block's bound.
inline constexpr std::uint32_t kMaxFilePacketBytes = mcifw::kMaxPacketBytes;
// MCIERR_INVALID_FILE: what a file that cannot be played gives.
inline constexpr unsigned kErrorInvalidFile = 296;

struct FilePlan {
    bool planar = false;
    bool resampling = false;
    // Source bytes per wave buffer: the play position's step and the offset
    // of unit n in a planar stream (n x step).
    std::uint32_t stepBytes = 0;
    // Bytes offered to each read: the largest packet in packet mode, exactly
    // one unit in planar mode.
    std::uint32_t readBytes = 0;
    std::uint32_t sourceBufferBytes = 0;
    std::uint32_t decodedBytes = 0;
    std::uint32_t waveBufferBytes = 0;
    std::uint32_t destinationBytes = 0;
    // Packets (planar: units) in the clip.
    std::uint32_t packetCount = 0;
    std::uint32_t totalBytes = 0;
};

// Every size, or nothing for a file whose parameters would divide by zero,
// overflow or ask for blocks beyond their bounds.
std::optional<FilePlan> planFilePlayer(const mcifw::WaveFormatFields& source, const mcifw::ClipParameters& clip,
                                       bool resampling);

// The packets a start plays: from the packet that holds `startBytes` over
// `lengthBytes` (0: to the end), never past the clip. Nothing for an empty
// range.
struct PacketRange {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};
std::optional<PacketRange> packetRange(const FilePlan& plan, std::uint32_t startBytes, std::uint32_t lengthBytes);

// The priming of a music-codec decoder that no driver conceals for: this
// many empty conversions.
std::uint32_t emptyPrimingConversions(std::uint32_t destinationBytes, std::uint16_t channels);
inline constexpr int kDriverPrimingConcealments = 9;

// Where a play from `ms` starts, in bytes at `rate` bytes a second: the
// kept position itself when `ms` is how it reads, since the round trip
// through milliseconds may land just before its packet and play that
// packet again; else `ms` in bytes.
std::uint32_t startBytesFor(std::uint32_t ms, std::uint32_t keptBytes, std::uint32_t rate);

// a * b / c rounded to nearest (the system's MulDiv for non-negative
// values); 0 when c is 0.
std::uint32_t scaleRounded(std::uint32_t a, std::uint32_t b, std::uint32_t c);

}  // namespace mcipack
