// Wave formats as a caller of the ACM hands them over: a format read within
// the size given, written back within the size given, a suggestion between
// the two, and the buffers of a conversion header.
#include <optional>

#include "fuzzinput.h"
#include "waveformat.h"

namespace {

using acmfmt::WaveFormat;

// A suggestion that takes every source, so the restrictions and the write
// see every field the input can give.
std::optional<WaveFormat> echo(const WaveFormat& source)
{
    WaveFormat f = source;
    f.tag ^= 6;
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Input in(data, size);
    const auto flags = in.number<std::uint8_t>();
    const std::size_t destinationSize = in.number<std::uint8_t>() % 24;
    auto destination = in.bytes(destinationSize);
    destination.resize(destinationSize);
    const auto source = in.rest();

    const auto format = acmfmt::readWaveFormat(source.data(), source.size());
    fuzzing::require(format.has_value() == (source.size() >= acmfmt::kPcmFormatBytes));
    if (format) {
        std::vector<std::uint8_t> out(destinationSize);
        if (acmfmt::writeWaveFormat(out.data(), out.size(), *format)) {
            auto back = acmfmt::readWaveFormat(out.data(), out.size());
            fuzzing::require(back.has_value());
            if (out.size() < acmfmt::kFormatBytes)
                back->cbSize = format->cbSize;
            fuzzing::require(*back == *format);
        }
    }

    const acmfmt::SuggestRestrictions restrictions{(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0,
                                                   (flags & 8) != 0};
    const auto before = destination;
    const auto outcome = acmfmt::suggestFormat(
        {source.data(), source.size(), destination.data(), destination.size(), restrictions}, echo);
    if (outcome != acmfmt::SuggestOutcome::written)
        fuzzing::require(destination == before);

    const std::uint8_t* present = (flags & 16) && !source.empty() ? source.data() : nullptr;
    const auto sourceBytes = static_cast<std::uint32_t>(source.size());
    const auto destinationBytes = static_cast<std::uint32_t>(destinationSize);
    fuzzing::require(acmfmt::usableBuffers({present, sourceBytes, present, destinationBytes}) ==
                     (present != nullptr || (sourceBytes == 0 && destinationBytes == 0)));
    return 0;
}
