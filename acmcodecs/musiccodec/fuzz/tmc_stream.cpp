// A music-codec stream with outside bytes: both formats as a client gives
// them, then the framing of a codec stream (count, frame, count, ...) through
// the stand-in decoder (in two pieces, then again after a restart), or PCM
// through the stand-in encoder, into a buffer of the client's length.
#include "fuzzformat.h"
#include "tmcformats.h"
#include "tmcstandin.h"
#include "tmcstream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Input in(data, size);
    const auto sourceFormat = fuzzing::waveFormat(in);
    const auto destinationFormat = fuzzing::waveFormat(in);
    const std::uint32_t destinationBytes = 2u * in.number<std::uint16_t>();
    const std::uint32_t concealed = in.number<std::uint8_t>() % 4;
    const auto source = in.rest();
    if (!sourceFormat || !destinationFormat)
        return 0;
    tmc::suggest(*sourceFormat);
    if (tmc::checkStream(*sourceFormat, *destinationFormat) != acmfmt::Verdict::accepted)
        return 0;
    const auto sourceBytes = static_cast<std::uint32_t>(source.size());
    tmc::destinationSize(*sourceFormat, *destinationFormat, sourceBytes);

    std::vector<std::uint8_t> destination(destinationBytes);
    const bool decoding = sourceFormat->tag != acmfmt::kTagPcm;
    const acmfmt::WaveFormat& pcm = decoding ? *destinationFormat : *sourceFormat;
    acmfmt::Used used;
    const TmcInitBlock init = tmc::streamInitBlock(*sourceFormat, *destinationFormat);
    if (decoding) {
        const auto frames = tmc::FrameDecoder::create(pcm.channels, sourceFormat->blockAlign);
        if (!frames || TMCDecoderInit(&init) != 0)
            return 0;
        // The source in two pieces, the rest of the first dropped as the wave mapper drops it.
        const std::uint32_t cut = sourceBytes / 2;
        used = frames->decode(TMCDecoder, source.data(), cut, destination.data(), destinationBytes);
        fuzzing::require(used.source <= cut && used.destination <= destinationBytes);
        const auto rest = frames->decode(TMCDecoder, source.data() + cut, sourceBytes - cut,
                                         destination.data() + used.destination, destinationBytes - used.destination);
        fuzzing::require(rest.source <= sourceBytes - cut && rest.destination <= destinationBytes - used.destination);
        used.destination += rest.destination;
        frames->conceal(TMCDecoder, concealed, destination.data() + used.destination,
                        destinationBytes - used.destination);
        frames->replay(TMCDecoder);
        frames->restart();
        const auto again = frames->decode(TMCDecoder, source.data(), sourceBytes, destination.data(), destinationBytes);
        fuzzing::require(again.source <= sourceBytes && again.destination <= destinationBytes);
        used.source = cut + rest.source;
        TMCDecoderEnd();
    } else {
        if (TMCEncoderInit(&init) != 0)
            return 0;
        std::vector<std::uint8_t> work(tmc::kEncoderInputBytes);
        used = tmc::encodeFrames(TMCEncoder, source.data(), sourceBytes, destination.data(), destinationBytes,
                                 pcm.channels,
                                 concealed % 2 != 0 ? tmc::PartialFrame::pad : tmc::PartialFrame::wait, work.data());
        TMCEncoderEnd();
    }
    fuzzing::require(used.source <= sourceBytes && used.destination <= destinationBytes);
    return 0;
}
