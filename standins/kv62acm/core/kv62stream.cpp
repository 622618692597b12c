// Conversion of whole frames and packets through the speech coder.
#include "kv62stream.h"

#include <algorithm>
#include <cstring>

#include "kv62formats.h"

namespace kv62acm {

uint32_t packetLength(uint8_t first)
{
    if (first < 0x40)
        return 14;
    if (first < 0x60)
        return 16;
    // What falls through both tests, 0x60 to 0x7F and 0xC0 to 0xFF, is one byte long.
    if (first >= 0x80 && first < 0xC0)
        return 2;
    return 1;
}

bool StreamCoder::open()
{
    // Releases a context already held, which is what lets restart() be a plain second open().
    close();
    return KV62_CodecOpen(&context_) == KV62_OK;
}

bool StreamCoder::restart() { return open(); }

void StreamCoder::close()
{
    if (context_)
        KV62_CodecClose(context_);
    // Cleared so that a second close(), such as the destructor's, does not close the context
    // twice.
    context_ = nullptr;
}

acmfmt::Used StreamCoder::decode(const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
                                 uint32_t destinationBytes)
{
    acmfmt::Used used;
    int16_t frame[KV62_FRAME_SAMPLES];
    if (!context_)
        return used;
    while (used.source < sourceBytes) {
        // The coder reads a packet whole, so only whole packets reach it.
        const uint32_t length = packetLength(source[used.source]);
        // Neither used count passes its limit, so these unsigned subtractions cannot wrap. A
        // cut-off packet stays uncounted for the caller to present again.
        if (sourceBytes - used.source < length || destinationBytes - used.destination < kPcmFrameBytes)
            break;
        uint8_t consumed = 0;
        const int32_t result = KV62_SpeechDecode(context_, source + used.source, frame, &consumed);
        used.source += consumed;
        // Without progress the same byte would be tried forever.
        if (consumed == 0)
            break;
        // The packet's bytes are already counted, so it is skipped and adds no PCM.
        if (result != KV62_OK)
            continue;
        std::memcpy(destination + used.destination, frame, kPcmFrameBytes);
        used.destination += kPcmFrameBytes;
    }
    return used;
}

acmfmt::Used StreamCoder::encode(const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
                                 uint32_t destinationBytes, bool last)
{
    acmfmt::Used used;
    int16_t frame[KV62_FRAME_SAMPLES];
    if (!context_)
        return used;
    for (;;) {
        const uint32_t take = std::min(sourceBytes - used.source, kPcmFrameBytes);
        // Room for a full 16 bytes is required because the coder writes straight into the
        // destination. After a padded tail `take` is 0, which ends the loop even with `last`.
        if ((take < kPcmFrameBytes && !(last && take != 0)) || destinationBytes - used.destination < kPacketBytes)
            break;
        // A tail of 100 bytes fills 50 samples; the other 70 must be zero rather than leftovers of
        // the previous frame.
        std::memset(frame, 0, sizeof frame);
        std::memcpy(frame, source + used.source, take);
        uint8_t length = 0;
        KV62_SpeechEncode(context_, frame, destination + used.destination, &length);
        used.source += take;
        // Advances by the length the coder reported, so packets lie back to back whatever their
        // size.
        used.destination += length;
    }
    return used;
}

} // namespace kv62acm
