// The speech decoder over a stream of outside packets. KV62_SpeechDecode
// takes no length, so this entry does what its callers do: it hands over a
// packet only when the whole of it (by its first byte) is in the input, in a
// buffer of exactly that length, so any read beyond it is caught. After
// every packet the decoder's state must be finite and within its bound.
#include <memory>

#include "context.h"
#include "fuzzinput.h"
#include "kv62p32.h"
#include "packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Input in(data, size);
    // Each set bit of the first byte conceals a lost frame before a packet.
    const auto losses = in.number<std::uint8_t>();
    KV62Context* context = nullptr;
    if (KV62_CodecOpen(&context) != KV62_OK)
        return 0;
    int16_t samples[KV62_FRAME_SAMPLES];
    for (int n = 0; !in.empty(); ++n) {
        uint8_t consumed = 0xFF;
        if (losses >> (n % 8) & 1) {
            fuzzing::require(KV62_SpeechDecode(context, nullptr, samples, &consumed) == KV62_OK && consumed == 0);
            fuzzing::require(context->decoder.largestState() <= kv62::Decoder::kStateBound);
        }
        const auto first = in.number<std::uint8_t>();
        const auto length = static_cast<std::size_t>(kv62::classifyPacket(first).bytes);
        if (length - 1 > in.left())
            break;
        auto packet = std::make_unique<std::uint8_t[]>(length);
        packet[0] = first;
        const auto tail = in.bytes(length - 1);
        std::copy(tail.begin(), tail.end(), packet.get() + 1);
        KV62_SpeechDecode(context, packet.get(), samples, &consumed);
        fuzzing::require(consumed == length);
        fuzzing::require(context->decoder.largestState() <= kv62::Decoder::kStateBound);
    }
    KV62_CodecClose(context);
    return 0;
}
