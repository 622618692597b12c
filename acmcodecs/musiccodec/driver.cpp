// cvtmc32: the ACM driver of the perceptual music codec. It describes its
// format table to the driver skeleton, keeps each stream's codec library in
// the stream's own record, and answers its two private messages.
#include <windows.h>
#include <mmsystem.h>

#include <array>
#include <cstddef>
#include <memory>
#include <new>

#include "acmskeleton.h"
#include "codeclibrary.h"
#include "cvtmcmsg.h"
#include "resource.h"
#include "tmcformats.h"
#include "tmcstream.h"

namespace {

using acmdrv::ACMDRVSTREAMHEADER;
using acmdrv::ACMDRVSTREAMINSTANCE;
using acmdrv::ACMDRVSTREAMSIZE;
using acmfmt::WaveFormat;
using acmskel::DriverInstance;
using tmc::CodecLibrary;

// A stream's record (its dwDriver). The open streams of a driver instance
// form a list, newest first, headed in the instance's driver state, so that
// concealment finds the decoder of a stream opened on the same instance.
// Every conversion takes the codec's turn first: streams of one process share
// its one setup.
struct TmcStream {
    bool decoding = false;
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint16_t blockAlign = 0;  // of the codec side
    std::unique_ptr<CodecLibrary> codec;
    std::unique_ptr<tmc::FrameDecoder> frames;  // decoding
    std::unique_ptr<uint8_t[]> work;  // encoding: mono input widened to stereo
    TmcStream* next = nullptr;
};

TmcStream*& streams(DriverInstance& instance) { return reinterpret_cast<TmcStream*&>(instance.driverState); }

void unlink(DriverInstance& instance, TmcStream* stream)
{
    for (TmcStream** p = &streams(instance); *p != nullptr; p = &(*p)->next) {
        if (*p == stream) {
            *p = stream->next;
            return;
        }
    }
}

// Format choosers group tags by name: the PCM tag carries the PCM name, so
// that it lists with PCM and not with the codec. A chooser lists the first
// driver's PCM formats as the system's, so the tag lists them all.
constexpr std::array<acmskel::FormatTagRow, 2> kTags{{
    {tmc::kTagTmc, 14, IDS_FORMAT_TAG},
    {WAVE_FORMAT_PCM, acmfmt::kStandardPcmFormats, IDS_PCM_FORMAT_TAG},
}};

std::optional<WaveFormat> formatAt(WORD tag, DWORD index) { return tmc::formatAt(tag, index); }

bool isValidFormat(const WaveFormat& f) { return acmfmt::isLinearPcm(f) || tmc::isValidCodecFormat(f); }

// The stream's codec, loaded and initialised for the formats.
std::unique_ptr<CodecLibrary> openCodec(const DriverInstance& instance, const WaveFormat& source,
                                        const WaveFormat& destination)
{
    const auto kind = source.tag == tmc::kTagTmc ? CodecLibrary::Kind::decoder : CodecLibrary::Kind::encoder;
    return CodecLibrary::open(instance.module, kind, tmc::streamInitBlock(source, destination));
}

LRESULT streamOpen(DriverInstance& instance, ACMDRVSTREAMINSTANCE& s)
{
    const WaveFormat source = acmskel::sourceFormat(s);
    const WaveFormat destination = acmskel::destinationFormat(s);
    const auto verdict = tmc::checkStream(source, destination);
    if (verdict != acmfmt::Verdict::accepted)
        return acmskel::result(verdict);
    if ((s.fdwOpen & ACM_STREAMOPENF_QUERY) != 0) {
        // Only the encoder knows whether its smallest frame fits the block.
        if (source.tag == acmfmt::kTagPcm && !openCodec(instance, source, destination))
            return MMSYSERR_NOTENABLED;
        return MMSYSERR_NOERROR;
    }

    std::unique_ptr<TmcStream> stream(new (std::nothrow) TmcStream);
    if (!stream)
        return MMSYSERR_NOMEM;
    stream->decoding = source.tag == tmc::kTagTmc;
    stream->channels = source.channels;
    stream->samplesPerSec = source.samplesPerSec;
    stream->blockAlign = stream->decoding ? source.blockAlign : destination.blockAlign;
    if (stream->decoding) {
        stream->frames = tmc::FrameDecoder::create(stream->channels, stream->blockAlign);
        if (!stream->frames)
            return MMSYSERR_NOMEM;
    } else {
        stream->work.reset(new (std::nothrow) uint8_t[tmc::kEncoderInputBytes]);
        if (!stream->work)
            return MMSYSERR_NOTENABLED;
    }
    stream->codec = openCodec(instance, source, destination);
    if (!stream->codec)
        return MMSYSERR_NOTENABLED;

    stream->next = streams(instance);
    streams(instance) = stream.get();
    s.dwDriver = reinterpret_cast<DWORD_PTR>(stream.release());
    s.fdwDriver = 0;
    return MMSYSERR_NOERROR;
}

LRESULT streamClose(DriverInstance& instance, ACMDRVSTREAMINSTANCE& s)
{
    auto* stream = reinterpret_cast<TmcStream*>(s.dwDriver);
    if (stream != nullptr) {
        unlink(instance, stream);
        delete stream;
        s.dwDriver = 0;
    }
    return MMSYSERR_NOERROR;
}

LRESULT streamSize(DriverInstance&, ACMDRVSTREAMINSTANCE& s, ACMDRVSTREAMSIZE& size)
{
    if ((size.fdwSize & ACM_STREAMSIZEF_QUERYMASK) != ACM_STREAMSIZEF_SOURCE)
        return MMSYSERR_NOTSUPPORTED;
    const auto answer = tmc::destinationSize(acmskel::sourceFormat(s), acmskel::destinationFormat(s), size.cbSrcLength);
    if (answer.verdict == acmfmt::Verdict::accepted)
        size.cbDstLength = answer.bytes;
    return acmskel::result(answer.verdict);
}

// Lost frames at the decoder's output: as many as the destination holds.
uint32_t framesThatFit(uint32_t destinationBytes, uint16_t channels)
{
    return destinationBytes / channels / tmc::kChannelFrameBytes;
}

// The codec's turn for a stream; a decoder set up afresh is first brought
// back to where this stream left it. A restart sets the codec up afresh and
// forgets where the stream was.
CodecLibrary::Turn codecTurn(TmcStream& stream, bool restart = false)
{
    if (restart && stream.decoding)
        stream.frames->restart();
    auto turn = stream.codec->take(restart);
    if (turn.afresh && stream.decoding)
        stream.frames->replay(stream.codec->decoder());
    return turn;
}

LRESULT streamConvert(DriverInstance&, ACMDRVSTREAMINSTANCE& s, ACMDRVSTREAMHEADER& h)
{
    auto* stream = reinterpret_cast<TmcStream*>(s.dwDriver);
    if (stream == nullptr)
        return MMSYSERR_INVALHANDLE;
    const auto turn = codecTurn(*stream, (h.fdwConvert & ACM_STREAMCONVERTF_START) != 0);
    if (!turn.ready)
        return MMSYSERR_ERROR;
    acmfmt::Used used;
    if (stream->decoding && h.cbSrcLength == 0) {
        used.destination = stream->frames->conceal(stream->codec->decoder(),
                                                   framesThatFit(h.cbDstLength, stream->channels), h.pbDst,
                                                   h.cbDstLength);
    } else if (stream->decoding) {
        used = stream->frames->decode(stream->codec->decoder(), h.pbSrc, h.cbSrcLength, h.pbDst, h.cbDstLength);
    } else {
        used = tmc::encodeFrames(stream->codec->encoder(), h.pbSrc, h.cbSrcLength, h.pbDst, h.cbDstLength,
                                 stream->channels,
                                 (h.fdwConvert & ACM_STREAMCONVERTF_END) != 0 ? tmc::PartialFrame::pad
                                                                             : tmc::PartialFrame::wait,
                                 stream->work.get());
    }
    h.cbSrcLengthUsed = used.source;
    h.cbDstLengthUsed = used.destination;
    if (h.cbSrcLength != 0 &&
        tmc::stalled(stream->decoding, stream->channels, stream->blockAlign, h.cbSrcLength, h.cbDstLength, used))
        return MMSYSERR_ERROR;
    return MMSYSERR_NOERROR;
}

// CVTMC_MSG_CONCEAL: frames of concealment for the lost blocks that the
// header's source length counts, from the newest decoding stream of this
// instance whose format matches.
LRESULT concealLostBlocks(DriverInstance& instance, const WAVEFORMATEX* wfx, ACMSTREAMHEADER* h)
{
    const auto format = acmfmt::readWaveFormat(wfx, sizeof(WAVEFORMATEX));
    if (!format || !tmc::isValidCodecFormat(*format) || h == nullptr ||
        h->cbStruct < offsetof(ACMSTREAMHEADER, dwDstUser) || (h->pbDst == nullptr && h->cbDstLength != 0))
        return MMSYSERR_INVALPARAM;
    TmcStream* stream = streams(instance);
    while (stream != nullptr && !(stream->decoding && stream->channels == format->channels &&
                                  stream->samplesPerSec == format->samplesPerSec))
        stream = stream->next;
    if (stream == nullptr)
        return ACMERR_NOTPOSSIBLE;
    const auto turn = codecTurn(*stream);
    if (!turn.ready)
        return MMSYSERR_ERROR;
    h->cbDstLengthUsed =
        stream->frames->conceal(stream->codec->decoder(), h->cbSrcLength / format->blockAlign, h->pbDst, h->cbDstLength);
    h->cbSrcLengthUsed = h->cbSrcLength;
    return MMSYSERR_NOERROR;
}

LRESULT privateMessage(DriverInstance* instance, UINT message, LPARAM p1, LPARAM p2)
{
    switch (message) {
    case CVTMC_MSG_IDENTIFY:
        return static_cast<LRESULT>(CVTMC_IDENTIFICATION);
    case CVTMC_MSG_CONCEAL:
        if (instance == nullptr)
            return MMSYSERR_INVALHANDLE;
        return concealLostBlocks(*instance, reinterpret_cast<const WAVEFORMATEX*>(p1),
                                 reinterpret_cast<ACMSTREAMHEADER*>(p2));
    default:
        return MMSYSERR_NOTSUPPORTED;
    }
}

const acmskel::DriverDescription kDriver{
    .manufacturerId = 0,
    .productId = 0,
    .iconId = IDI_DRIVER,
    .shortNameId = IDS_SHORT_NAME,
    .longNameId = IDS_LONG_NAME,
    .copyrightId = IDS_COPYRIGHT,
    .licensingId = IDS_LICENSING,
    .featuresId = IDS_FEATURES,
    .answersNoConfiguration = true,
    .tags = kTags,
    .largestSizeFallback = -1,
    .formatAt = formatAt,
    .isValidFormat = isValidFormat,
    .formatName = tmc::formatName,
    .formatDetailsReportSupport = true,
    .suggest = tmc::suggest,
    .streamOpen = streamOpen,
    .streamClose = streamClose,
    .streamSize = streamSize,
    .streamConvert = streamConvert,
    .privateMessage = privateMessage,
};

}  // namespace

extern "C" LRESULT WINAPI DriverProc(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM lParam1, LPARAM lParam2)
{
    return acmskel::dispatch(kDriver, driverId, driver, message, lParam1, lParam2);
}
