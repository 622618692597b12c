// Frame headers (see frame.h).
#include "frame.h"

#include <cstring>

#include "bytereader.h"

namespace mcistream {

// Converts between frame headers and their 8 big-endian bytes, and builds whole frames by putting
// an encoded header before the payload.
std::array<std::uint8_t, kFrameHeaderBytes> encodeFrameHeader(const FrameHeader& header)
{
    // The mask keeps a wide id out of the flag bits: channel 1026 with flags 1 gives 0x01000402,
    // sent as 01 00 04 02.
    const std::uint32_t word = (header.channel & kChannelIdMask) | std::uint32_t{header.flags} << 24;
    std::array<std::uint8_t, kFrameHeaderBytes> out{};
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(word >> (24 - 8 * i));
        out[4 + i] = static_cast<std::uint8_t>(header.length >> (24 - 8 * i));
    }
    return out;
}

FrameHeader decodeFrameHeader(std::span<const std::uint8_t, kFrameHeaderBytes> bytes)
{
    mcifw::ByteReader reader(bytes);
    const std::uint32_t word = reader.be32();
    return {word & kChannelIdMask, static_cast<std::uint8_t>(word >> 24), reader.be32()};
}

std::vector<std::uint8_t> encodeFrame(std::uint32_t channel, std::uint8_t flags,
                                      std::span<const std::uint8_t> payload)
{
    const auto header =
        encodeFrameHeader({channel, flags, static_cast<std::uint32_t>(payload.size())});
    std::vector<std::uint8_t> frame(kFrameHeaderBytes + payload.size());
    std::memcpy(frame.data(), header.data(), kFrameHeaderBytes);
    // An empty span may have a null pointer, which memcpy must not get even for zero bytes.
    if (!payload.empty())
        std::memcpy(frame.data() + kFrameHeaderBytes, payload.data(), payload.size());
    return frame;
}

}  // namespace mcistream
