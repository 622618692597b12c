// Format checks, suggestion and stream arithmetic of the speech-codec stand-in.
#include "kv62formats.h"

namespace kv62acm {
namespace {

using acmfmt::Verdict;
using acmfmt::WaveFormat;

// 16 bytes every 15 ms, rounded up.
constexpr uint32_t kPacketBytesPerSec = (kPacketBytes * kRate + kFrameSamples - 1) / kFrameSamples;

// For PCM the byte rate is 16000, two bytes for each of 8000 samples, and a block is one sample.
constexpr WaveFormat kStandardPcm{acmfmt::kTagPcm, 1, kRate, 2 * kRate, 2, 16, 0};
// 16 * 8000 / 120 is 1066.67, which the rounding makes 1067. Zero bits per sample marks a format
// whose samples have no fixed width.
constexpr WaveFormat kStandardKv62{kTagKv62, 1, kRate, kPacketBytesPerSec, kPacketBytes, 0, 0};

} // namespace

bool isValidPcmFormat(const WaveFormat& f)
{
    return f.tag == acmfmt::kTagPcm && f.channels == 1 && f.samplesPerSec == kRate && f.bitsPerSample == 16 &&
           f.blockAlign == 2 && f.avgBytesPerSec == 2 * kRate;
}

bool isValidKv62Format(const WaveFormat& f)
{
    // The byte rate and bits per sample are not compared, so a packet format that differs from the
    // standard one in these alone passes. A block of 14 bytes fails.
    return f.tag == kTagKv62 && f.channels == 1 && f.samplesPerSec == kRate && f.blockAlign == kPacketBytes;
}

std::optional<WaveFormat> standardFormat(uint16_t tag, uint32_t index)
{
    if (index != 0)
        return std::nullopt;
    if (tag == acmfmt::kTagPcm)
        return kStandardPcm;
    if (tag == kTagKv62)
        return kStandardKv62;
    return std::nullopt;
}

std::optional<WaveFormat> suggest(const WaveFormat& source)
{
    if (isValidPcmFormat(source))
        return kStandardKv62;
    if (isValidKv62Format(source))
        return kStandardPcm;
    return std::nullopt;
}

Verdict checkStream(const WaveFormat& source, const WaveFormat& destination)
{
    if ((isValidPcmFormat(source) && isValidKv62Format(destination)) ||
        (isValidKv62Format(source) && isValidPcmFormat(destination)))
        return Verdict::accepted;
    // Only the source tag decides which refusal is given: stereo PCM is notPossible, while a
    // source with tag 7 is notSupported whatever the destination.
    const bool known = source.tag == acmfmt::kTagPcm || source.tag == kTagKv62;
    return known ? Verdict::notPossible : Verdict::notSupported;
}

acmfmt::SizeAnswer destinationSize(const WaveFormat& source, uint32_t sourceBytes)
{
    if (source.tag == kTagKv62) {
        if (sourceBytes == 0)
            return {Verdict::notPossible, 0};
        // 32 bytes may be 32 one-byte packets, so the answer is 32 * 240 = 7680. The product can
        // pass 32 bits, and then there is no size to give.
        const auto bytes = acmfmt::checkedProduct(sourceBytes, kPcmFrameBytes);
        return bytes ? acmfmt::SizeAnswer{Verdict::accepted, *bytes} : acmfmt::SizeAnswer{Verdict::notPossible, 0};
    }
    if (source.tag == acmfmt::kTagPcm) {
        // A stream's end codes its partial last frame too.
        if (sourceBytes == 0)
            return {Verdict::notPossible, 0};
        // 1000 bytes are 4 frames and 40 bytes over, hence 5 packets or 80 bytes. Adding the
        // remainder test after the division avoids the wrap that adding 239 first could cause.
        return {Verdict::accepted, (sourceBytes / kPcmFrameBytes + (sourceBytes % kPcmFrameBytes != 0)) * kPacketBytes};
    }
    return {Verdict::notSupported, 0};
}

acmfmt::SizeAnswer sourceSize(const WaveFormat& source, uint32_t destinationBytes)
{
    if (source.tag == kTagKv62) {
        if (destinationBytes < kPcmFrameBytes)
            return {Verdict::notPossible, 0};
        // Rounds down to frames that fit whole: 1000 bytes hold 4, so 64 packet bytes.
        return {Verdict::accepted, destinationBytes / kPcmFrameBytes * kPacketBytes};
    }
    if (source.tag == acmfmt::kTagPcm) {
        if (destinationBytes < kPacketBytes)
            return {Verdict::notPossible, 0};
        // 40 bytes hold 2 packets, so 480 bytes of PCM. The answer is up to 15 times the input,
        // which is why this product is checked and the one above is not.
        const auto bytes = acmfmt::checkedProduct(destinationBytes / kPacketBytes, kPcmFrameBytes);
        return bytes ? acmfmt::SizeAnswer{Verdict::accepted, *bytes} : acmfmt::SizeAnswer{Verdict::notPossible, 0};
    }
    return {Verdict::notSupported, 0};
}

} // namespace kv62acm
