// The formats of the speech-codec stand-in driver: 8 kHz mono 16-bit PCM and
// the coder's packets (tag 0x1C07, blocks of one 16-byte frame), their checks,
// suggestion and stream sizes.
#pragma once

#include <cstdint>
#include <optional>

#include "waveformat.h"

namespace kv62acm {

inline constexpr uint16_t kTagKv62 = 0x1C07;
inline constexpr uint32_t kRate = 8000;
inline constexpr uint32_t kFrameSamples = 120;
inline constexpr uint32_t kPcmFrameBytes = 2 * kFrameSamples;
inline constexpr uint32_t kPacketBytes = 16; // the encoder's frames

bool isValidPcmFormat(const acmfmt::WaveFormat&);
bool isValidKv62Format(const acmfmt::WaveFormat&);

// The tag's one standard format (index 0).
std::optional<acmfmt::WaveFormat> standardFormat(uint16_t tag, uint32_t index);
std::optional<acmfmt::WaveFormat> suggest(const acmfmt::WaveFormat& source);

acmfmt::Verdict checkStream(const acmfmt::WaveFormat& source, const acmfmt::WaveFormat& destination);
// Destination bytes that `sourceBytes` can need: a packet buffer may hold
// one-byte packets only, each of which decodes to a whole frame.
acmfmt::SizeAnswer destinationSize(const acmfmt::WaveFormat& source, uint32_t sourceBytes);
// Source bytes that fill `destinationBytes`, counting 16-byte packets.
acmfmt::SizeAnswer sourceSize(const acmfmt::WaveFormat& source, uint32_t destinationBytes);

} // namespace kv62acm
