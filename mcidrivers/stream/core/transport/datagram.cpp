// Audio datagram forms (see datagram.h).
#include "datagram.h"

#include "bytereader.h"

namespace mcistream {

// Splits a datagram into sequence number and payload, and checks sender addresses against a list
// of at most two.
std::optional<Datagram> parseDatagram(std::span<const std::uint8_t> bytes, bool rtp,
                                      std::uint16_t rtpBaseSequence)
{
    mcifw::ByteReader r(bytes);
    std::uint16_t sequence = 0;
    if (rtp) {
        r.be16();  // version, flags, payload type
        // The cast wraps modulo 2^16: base 65530 and sequence 2 give 8.
        sequence = static_cast<std::uint16_t>(r.be16() - rtpBaseSequence);
        r.bytes(8);  // time stamp, source id
    } else {
        sequence = r.be16();
    }
    if (!r.ok())
        return std::nullopt;
    // The payload is a view, so the caller's bytes must outlive it.
    return Datagram{sequence, r.rest()};
}

SenderFilter::SenderFilter(std::initializer_list<std::uint32_t> allowed)
{
    for (std::uint32_t a : allowed)
        allow(a);
}

void SenderFilter::allow(std::uint32_t address)
{
    // Address 0 and a third address are silently ignored.
    if (address != 0 && count_ < std::size(allowed_))
        allowed_[count_++] = address;
}

bool SenderFilter::accepts(std::uint32_t address) const
{
    for (std::size_t i = 0; i < count_; ++i)
        if (allowed_[i] == address)
            return true;
    return false;
}

}  // namespace mcistream
