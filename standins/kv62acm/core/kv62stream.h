// One conversion stream of the stand-in: a coder context of its own, and
// the conversion of whole frames (PCM to packets) or whole packets (packets
// to PCM), where the byte 0x70 stands for a lost frame.
#pragma once

#include <cstdint>

#include "kv62p32.h"
#include "waveformat.h"

namespace kv62acm {

// Length of the packet a first byte begins, as the coder's packet format
// sets it: 14 or 16 for speech frames, 2 for silence, 1 for DTMF digits,
// the lost-frame byte and bytes of no class.
uint32_t packetLength(uint8_t first);

class StreamCoder {
public:
    StreamCoder() = default;
    ~StreamCoder() { close(); }
    StreamCoder(const StreamCoder&) = delete;
    StreamCoder& operator=(const StreamCoder&) = delete;

    // False when the coder had no memory for a context.
    bool open();
    // Forgets all coder state, as at the start of a new stream.
    bool restart();
    void close();

    // Every whole packet of `source` that has room for its frame; a byte of
    // no packet class is passed over without samples, as the coder reports.
    acmfmt::Used decode(const uint8_t* source, uint32_t sourceBytes, uint8_t* destination, uint32_t destinationBytes);
    // Every whole frame of 120 samples that has room for its packet; with
    // `last` (the stream's end), a partial frame after them too, padded with
    // silence.
    acmfmt::Used encode(const uint8_t* source, uint32_t sourceBytes, uint8_t* destination, uint32_t destinationBytes,
                        bool last = false);

private:
    KV62Context* context_ = nullptr;
};

} // namespace kv62acm
