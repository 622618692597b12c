// kv62acm: stand-in ACM driver for wave format 0x1C07, the speech coder's
// packets. Formats and conversion live in the platform-free core; this file
// describes them to the driver skeleton and keeps a coder per stream.
#include <windows.h>

#include <array>
#include <new>

#include "acmskeleton.h"
#include "kv62formats.h"
#include "kv62stream.h"
#include "resource.h"

namespace {

using acmdrv::ACMDRVSTREAMHEADER;
using acmdrv::ACMDRVSTREAMINSTANCE;
using acmdrv::ACMDRVSTREAMSIZE;
using acmskel::DriverInstance;

// Placeholder manufacturer and product ids of the stand-in.
constexpr WORD kManufacturerId = 0x4B56;
constexpr WORD kProductId = 0x0062;

// A tag added here also needs a branch in standardFormat, which has no format for tags it does not
// list.
constexpr std::array<acmskel::FormatTagRow, 2> kTags{{
    {WAVE_FORMAT_PCM, 1, 0},
    {kv62acm::kTagKv62, 1, IDS_FORMAT_TAG},
}};

bool isValidFormat(const acmfmt::WaveFormat& f)
{
    return kv62acm::isValidPcmFormat(f) || kv62acm::isValidKv62Format(f);
}

std::optional<acmfmt::WaveFormat> formatAt(WORD tag, DWORD index) { return kv62acm::standardFormat(tag, index); }

const char* formatName(const acmfmt::WaveFormat&) { return nullptr; }

// The stream's dwDriver holds the pointer streamOpen stored there; it is null again after
// streamClose.
kv62acm::StreamCoder* coderOf(const ACMDRVSTREAMINSTANCE& s)
{
    return reinterpret_cast<kv62acm::StreamCoder*>(s.dwDriver);
}

LRESULT streamOpen(DriverInstance&, ACMDRVSTREAMINSTANCE& s)
{
    const auto verdict = kv62acm::checkStream(acmskel::sourceFormat(s), acmskel::destinationFormat(s));
    // A query ends here with the verdict alone, before a coder is allocated, and leaves dwDriver
    // untouched.
    if (verdict != acmfmt::Verdict::accepted || (s.fdwOpen & ACM_STREAMOPENF_QUERY) != 0)
        return acmskel::result(verdict);
    // The non-throwing form turns a failed allocation into an error code, so no exception leaves
    // through the driver's C entry point.
    auto* coder = new (std::nothrow) kv62acm::StreamCoder;
    if (!coder || !coder->open()) {
        // Covers both failures: deleting null does nothing, and a coder that did not open is
        // freed.
        delete coder;
        return MMSYSERR_NOMEM;
    }
    // From here the stream owns the coder, and streamClose must delete it.
    s.dwDriver = reinterpret_cast<DWORD_PTR>(coder);
    s.fdwDriver = 0;
    return MMSYSERR_NOERROR;
}

LRESULT streamClose(DriverInstance&, ACMDRVSTREAMINSTANCE& s)
{
    delete coderOf(s);
    // Lets a later streamConvert see that there is no coder and answer with an invalid handle.
    s.dwDriver = 0;
    return MMSYSERR_NOERROR;
}

LRESULT streamSize(DriverInstance&, ACMDRVSTREAMINSTANCE& s, ACMDRVSTREAMSIZE& size)
{
    const auto source = acmskel::sourceFormat(s);
    acmfmt::SizeAnswer answer;
    // The flag names the side whose length the client gives; the other length is filled in, and
    // only when the verdict is accepted.
    switch (size.fdwSize & ACM_STREAMSIZEF_QUERYMASK) {
    case ACM_STREAMSIZEF_SOURCE:
        // For a PCM source of 1000 bytes this gives 80; for 32 bytes of packets it gives 7680.
        answer = kv62acm::destinationSize(source, size.cbSrcLength);
        if (answer.verdict == acmfmt::Verdict::accepted)
            size.cbDstLength = answer.bytes;
        break;
    case ACM_STREAMSIZEF_DESTINATION:
        // The reverse question still passes the stream's source format, since that decides whether
        // the destination bytes are PCM or packets.
        answer = kv62acm::sourceSize(source, size.cbDstLength);
        if (answer.verdict == acmfmt::Verdict::accepted)
            size.cbSrcLength = answer.bytes;
        break;
    default:
        return MMSYSERR_NOTSUPPORTED;
    }
    return acmskel::result(answer.verdict);
}

LRESULT streamConvert(DriverInstance&, ACMDRVSTREAMINSTANCE& s, ACMDRVSTREAMHEADER& h)
{
    kv62acm::StreamCoder* coder = coderOf(s);
    if (!coder)
        return MMSYSERR_INVALHANDLE;
    // Restarting comes before any conversion, so the first block of a new run is not coded with
    // state left from the last one.
    if ((h.fdwConvert & ACM_STREAMCONVERTF_START) != 0 && !coder->restart())
        return MMSYSERR_NOMEM;
    // The source tag alone tells the direction, because streamOpen accepted only PCM to packets or
    // packets to PCM.
    const bool decoding = acmskel::sourceFormat(s).tag == kv62acm::kTagKv62;
    // Only encoding has use for the end flag, to code a partial frame; decoding leaves a cut-off
    // packet unused at the end too.
    const auto used = decoding ? coder->decode(h.pbSrc, h.cbSrcLength, h.pbDst, h.cbDstLength)
                               : coder->encode(h.pbSrc, h.cbSrcLength, h.pbDst, h.cbDstLength,
                                               (h.fdwConvert & ACM_STREAMCONVERTF_END) != 0);
    // Success is reported even when nothing was converted, so the client has to read these counts
    // to learn what is left over.
    h.cbSrcLengthUsed = used.source;
    h.cbDstLengthUsed = used.destination;
    return MMSYSERR_NOERROR;
}

// This table is constant and shared by all streams; what belongs to one stream is reached through
// its dwDriver. The designated initialisers must keep the order in which the struct declares its
// members.
const acmskel::DriverDescription kDriver{
    .manufacturerId = kManufacturerId,
    .productId = kProductId,
    .iconId = 0,
    .shortNameId = IDS_SHORT_NAME,
    .longNameId = IDS_LONG_NAME,
    .copyrightId = 0,
    .licensingId = 0,
    .featuresId = IDS_FEATURES,
    .answersNoConfiguration = false,
    .tags = kTags,
    .largestSizeFallback = 0,
    .formatAt = formatAt,
    .isValidFormat = isValidFormat,
    .formatName = formatName,
    .formatDetailsReportSupport = false,
    .suggest = kv62acm::suggest,
    .streamOpen = streamOpen,
    .streamClose = streamClose,
    .streamSize = streamSize,
    .streamConvert = streamConvert,
    .privateMessage = nullptr,
};

} // namespace

// C linkage keeps the name undecorated, as Windows looks up an installable driver's entry point by
// the name DriverProc.
extern "C" LRESULT WINAPI DriverProc(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM lParam1, LPARAM lParam2)
{
    return acmskel::dispatch(kDriver, driverId, driver, message, lParam1, lParam2);
}
