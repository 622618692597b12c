// A mu-law stream as a client of the ACM could set it up: both formats, the
// size question and a conversion of outside bytes into a buffer of the
// client's length; then the same source into a buffer of the size answered.
#include "fuzzformat.h"
#include "mulawformats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Input in(data, size);
    const auto sourceFormat = fuzzing::waveFormat(in);
    const auto destinationFormat = fuzzing::waveFormat(in);
    const std::uint32_t destinationBytes = in.number<std::uint16_t>();
    const auto source = in.rest();
    if (!sourceFormat || !destinationFormat)
        return 0;
    g711::suggest(*sourceFormat);
    if (g711::checkStream(*sourceFormat, *destinationFormat) != acmfmt::Verdict::accepted)
        return 0;

    const auto sourceBytes = static_cast<std::uint32_t>(source.size());
    std::vector<std::uint8_t> destination(destinationBytes);
    const auto used =
        g711::convert(sourceFormat->tag, source.data(), sourceBytes, destination.data(), destinationBytes);
    fuzzing::require(used.source <= sourceBytes && used.destination <= destinationBytes);

    const auto answer = g711::destinationSize(*sourceFormat, *destinationFormat, sourceBytes);
    if (answer.verdict != acmfmt::Verdict::accepted)
        return 0;
    std::vector<std::uint8_t> sized(answer.bytes);
    const auto whole = g711::convert(sourceFormat->tag, source.data(), sourceBytes, sized.data(), answer.bytes);
    // A buffer of the answered size takes every whole block of the source.
    const std::uint32_t block = sourceFormat->blockAlign;
    const std::uint32_t expected = sourceFormat->tag == g711::kTagMulaw ? sourceBytes : sourceBytes / block * block;
    fuzzing::require(whole.source == expected && whole.destination <= answer.bytes);
    return 0;
}
