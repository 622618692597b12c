// The 0x1C07 driver's conversion with outside bytes: packets of any class
// (or PCM) into a buffer of the client's length, and the size answers for
// that source, which must cover what the conversion wrote.
#include "fuzzformat.h"
#include "kv62formats.h"
#include "kv62stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Input in(data, size);
    const bool decoding = in.flag();
    const std::uint32_t destinationBytes = in.number<std::uint16_t>();
    const auto source = in.rest();
    const auto sourceBytes = static_cast<std::uint32_t>(source.size());
    const acmfmt::WaveFormat pcm = *kv62acm::standardFormat(acmfmt::kTagPcm, 0);
    const acmfmt::WaveFormat packets = *kv62acm::standardFormat(kv62acm::kTagKv62, 0);

    kv62acm::StreamCoder coder;
    if (!coder.open())
        return 0;
    std::vector<std::uint8_t> destination(destinationBytes);
    const auto used = decoding
                          ? coder.decode(source.data(), sourceBytes, destination.data(), destinationBytes)
                          : coder.encode(source.data(), sourceBytes, destination.data(), destinationBytes);
    fuzzing::require(used.source <= sourceBytes && used.destination <= destinationBytes);

    const auto answer = kv62acm::destinationSize(decoding ? packets : pcm, sourceBytes);
    if (answer.verdict == acmfmt::Verdict::accepted)
        fuzzing::require(used.destination <= answer.bytes);
    return 0;
}
