// The framing of the TCP connection to the streaming server: every frame is
// an 8-byte header (channel id and flags in the first big-endian word, the
// payload length in the second) followed by its payload. Several channels
// share the connection; a message may arrive in several frames.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace mcistream {

inline constexpr std::size_t kFrameHeaderBytes = 8;
inline constexpr std::uint32_t kChannelIdMask = 0x00FFFFFF;

// Frame flags, bits 24..31 of the first header word.
inline constexpr std::uint8_t kFrameLast = 0x01;        // last fragment of a message
inline constexpr std::uint8_t kFramePeerClosed = 0x02;  // the peer closed the channel
inline constexpr std::uint8_t kFrameCloseAfter = 0x04;  // close the channel after this message
inline constexpr std::uint8_t kFrameOpen = 0x08;        // open a channel

inline constexpr std::uint32_t kControlChannelId = 1026;
// Fresh ids are even, from this one up.
inline constexpr std::uint32_t kFirstChannelId = 1024;

// What a peer may announce for one message, fragments summed: far above any
// real message (the largest is an INFO list), far below what hurts.
inline constexpr std::uint32_t kMaxMessageBytes = 1u << 20;

struct FrameHeader {
    std::uint32_t channel = 0;
    std::uint8_t flags = 0;
    std::uint32_t length = 0;
};

std::array<std::uint8_t, kFrameHeaderBytes> encodeFrameHeader(const FrameHeader& header);
FrameHeader decodeFrameHeader(std::span<const std::uint8_t, kFrameHeaderBytes> bytes);
// Header and payload in one block, as the send queue holds them.
std::vector<std::uint8_t> encodeFrame(std::uint32_t channel, std::uint8_t flags,
                                      std::span<const std::uint8_t> payload);

}  // namespace mcistream
