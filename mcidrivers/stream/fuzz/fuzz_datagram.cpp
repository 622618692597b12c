// The audio datagram forms, plain and RTP (first byte: framing and base).
#include <cstddef>
#include <cstdint>

#include "datagram.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const bool rtp = data[0] & 1;
    const auto base = static_cast<std::uint16_t>(data[1] << 8 | data[2]);
    if (const auto d = mcistream::parseDatagram({data + 3, size - 3}, rtp, base); d && !d->payload.empty())
        [[maybe_unused]] volatile std::uint8_t last = d->payload.back();
    return 0;
}
