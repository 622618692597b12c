// Audio datagrams of the UDP and multicast transports: a 2-byte sequence
// header (plain) or a 12-byte RTP header, then the payload. Read through the
// bounded reader; a unicast session listens only to the server's (or the
// proxy's) address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>

namespace mcistream {

inline constexpr std::size_t kPlainHeaderBytes = 2;
inline constexpr std::size_t kRtpHeaderBytes = 12;
inline constexpr std::size_t kDatagramBufferBytes = 4096;

struct Datagram {
    std::uint16_t sequence = 0;
    std::span<const std::uint8_t> payload;
};

// Nothing for a datagram shorter than its header. RTP sequences count from
// the session's base sequence, modulo 2^16.
std::optional<Datagram> parseDatagram(std::span<const std::uint8_t> bytes, bool rtp,
                                      std::uint16_t rtpBaseSequence);

// IPv4 addresses in network order, as the socket reports them.
class SenderFilter {
public:
    SenderFilter(std::initializer_list<std::uint32_t> allowed);
    void allow(std::uint32_t address);
    bool accepts(std::uint32_t address) const;

private:
    std::uint32_t allowed_[2] = {};
    std::size_t count_ = 0;
};

}  // namespace mcistream
