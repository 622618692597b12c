// The four exported entry points: a context per stream, packets classified by
// their first byte, every pointer checked before use.
#include "kv62p32.h"

#include <algorithm>
#include <new>

#include "context.h"
#include "packet.h"

namespace {

using Samples = std::span<int16_t, kv62::kFrame>;

// Takes no packet length: the caller must supply as many readable bytes as the first byte
// announces. consumed is set before the kind is examined, so it is filled in for an invalid packet
// too, while out is then left untouched.
int32_t decodePacket(KV62Context& c, const uint8_t* packet, Samples out, uint8_t& consumed)
{
    const kv62::PacketInfo info = kv62::classifyPacket(packet[0]);
    consumed = static_cast<uint8_t>(info.bytes);
    switch (info.kind) {
    case kv62::PacketClass::ShortFrame:
    case kv62::PacketClass::LongFrame: {
        const kv62::FrameFields fields =
            kv62::readFrame(std::span<const uint8_t>(packet, static_cast<std::size_t>(info.bytes)));
        c.decoder.decodeFrame(&fields, out);
        return KV62_OK;
    }
    case kv62::PacketClass::Dtmf:
        // Tones and silence bypass the speech decoder, whose state stays as the last speech or
        // erased frame left it.
        c.dtmf.render(info.dtmfDigit, out);
        return KV62_OK;
    case kv62::PacketClass::Erased:
        // Null fields make the decoder conceal the frame from its saved state.
        c.decoder.decodeFrame(nullptr, out);
        return KV62_OK;
    case kv62::PacketClass::Silence:
        std::fill(out.begin(), out.end(), int16_t{0});
        return KV62_OK;
    case kv62::PacketClass::Invalid:
        break;
    }
    return KV62_ERR_BAD_ARGUMENT;
}

} // namespace

extern "C" {

// The non-throwing new turns a failed allocation into an error code and leaves *context null.
int32_t KV62API KV62_CodecOpen(KV62Context** context)
{
    if (!context)
        return KV62_ERR_BAD_ARGUMENT;
    *context = new (std::nothrow) KV62Context();
    return *context ? KV62_OK : KV62_ERR_NO_MEMORY;
}

int32_t KV62API KV62_SpeechEncode(KV62Context* context, const int16_t* samples, uint8_t* packet, uint8_t* length)
{
    // Cleared before the checks, so a refused call reports no bytes.
    if (length)
        *length = 0;
    if (!context || !samples || !packet || !length)
        return KV62_ERR_BAD_ARGUMENT;
    // The packet buffer must hold kLongFrameBytes; the encoder is given that full size on each
    // call.
    context->encoder.encodeFrame(std::span<const int16_t, kv62::kFrame>(samples, kv62::kFrame),
                                 std::span<uint8_t, kv62::kLongFrameBytes>(packet, kv62::kLongFrameBytes));
    *length = kv62::kLongFrameBytes;
    return KV62_OK;
}

int32_t KV62API KV62_SpeechDecode(KV62Context* context, const uint8_t* packet, int16_t* samples, uint8_t* consumed)
{
    // A null packet is not an error here: it stands for a lost one and is concealed below, with
    // nothing consumed.
    if (!context || !samples || !consumed) {
        if (consumed)
            *consumed = 0;
        return KV62_ERR_BAD_ARGUMENT;
    }
    const Samples out(samples, kv62::kFrame);
    if (!packet) {
        *consumed = 0;
        context->decoder.decodeFrame(nullptr, out);
        return KV62_OK;
    }
    return decodePacket(*context, packet, out, *consumed);
}

int32_t KV62API KV62_CodecClose(KV62Context* context)
{
    // Deleting null does nothing, so closing a null context also succeeds.
    delete context;
    return KV62_OK;
}

} // extern "C"
