// cvmlaw: the G.711 mu-law ACM driver. Its formats and conversion live in the
// platform-free core; this file describes them to the driver skeleton.
#include <windows.h>

#include <array>

#include "acmskeleton.h"
#include "g711.h"
#include "mulawformats.h"
#include "resource.h"

namespace {

using acmskel::DriverInstance;
using acmdrv::ACMDRVSTREAMHEADER;
using acmdrv::ACMDRVSTREAMINSTANCE;
using acmdrv::ACMDRVSTREAMSIZE;

// Placeholder for the maker's registered manufacturer and product ids.
constexpr WORD kManufacturerId = 0x4356;
constexpr WORD kProductId = 0x0711;

// PCM first: a tag-index query of 0 answers PCM. A chooser lists the first
// driver's PCM formats as the system's, so the PCM tag lists them all.
constexpr std::array<acmskel::FormatTagRow, 2> kTags{{
    {WAVE_FORMAT_PCM, acmfmt::kStandardPcmFormats, 0},
    {g711::kTagMulaw, 1, IDS_FORMAT_TAG},
}};

std::optional<acmfmt::WaveFormat> formatAt(WORD tag, DWORD index) { return g711::standardFormat(tag, index); }

bool isValidFormat(const acmfmt::WaveFormat& f) { return g711::isValidPcmFormat(f) || g711::isValidMulawFormat(f); }

const char* formatName(const acmfmt::WaveFormat&) { return nullptr; }

LRESULT streamOpen(DriverInstance&, ACMDRVSTREAMINSTANCE& s)
{
    const auto verdict = g711::checkStream(acmskel::sourceFormat(s), acmskel::destinationFormat(s));
    if (verdict == acmfmt::Verdict::accepted && (s.fdwOpen & ACM_STREAMOPENF_QUERY) == 0) {
        s.dwDriver = 0;
        s.fdwDriver = 0;
    }
    return acmskel::result(verdict);
}

LRESULT streamClose(DriverInstance&, ACMDRVSTREAMINSTANCE&) { return MMSYSERR_NOERROR; }

LRESULT streamSize(DriverInstance&, ACMDRVSTREAMINSTANCE& s, ACMDRVSTREAMSIZE& size)
{
    if ((size.fdwSize & ACM_STREAMSIZEF_QUERYMASK) != ACM_STREAMSIZEF_SOURCE)
        return MMSYSERR_NOTSUPPORTED;
    const auto answer = g711::destinationSize(acmskel::sourceFormat(s), acmskel::destinationFormat(s), size.cbSrcLength);
    if (answer.verdict == acmfmt::Verdict::accepted)
        size.cbDstLength = answer.bytes;
    return acmskel::result(answer.verdict);
}

LRESULT streamConvert(DriverInstance&, ACMDRVSTREAMINSTANCE& s, ACMDRVSTREAMHEADER& h)
{
    const acmfmt::WaveFormat source = acmskel::sourceFormat(s);
    if (source.tag != WAVE_FORMAT_PCM && source.tag != g711::kTagMulaw)
        return ACMERR_NOTPOSSIBLE;
    // A block is one sample of every channel.
    const uint16_t step = (h.fdwConvert & ACM_STREAMCONVERTF_BLOCKALIGN) != 0 ? source.channels : 1;
    const auto used = g711::convert(source.tag, h.pbSrc, h.cbSrcLength, h.pbDst, h.cbDstLength, step);
    h.cbSrcLengthUsed = used.source;
    h.cbDstLengthUsed = used.destination;
    return MMSYSERR_NOERROR;
}

const acmskel::DriverDescription kDriver{
    .manufacturerId = kManufacturerId,
    .productId = kProductId,
    .iconId = IDI_DRIVER,
    .shortNameId = IDS_SHORT_NAME,
    .longNameId = IDS_LONG_NAME,
    .copyrightId = IDS_COPYRIGHT,
    .licensingId = IDS_LICENSING,
    .featuresId = IDS_FEATURES,
    .answersNoConfiguration = false,
    .tags = kTags,
    .largestSizeFallback = 0,
    .formatAt = formatAt,
    .isValidFormat = isValidFormat,
    .formatName = formatName,
    .formatDetailsReportSupport = false,
    .suggest = g711::suggest,
    .streamOpen = streamOpen,
    .streamClose = streamClose,
    .streamSize = streamSize,
    .streamConvert = streamConvert,
    .privateMessage = nullptr,
};

}  // namespace

extern "C" LRESULT WINAPI DriverProc(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM lParam1, LPARAM lParam2)
{
    return acmskel::dispatch(kDriver, driverId, driver, message, lParam1, lParam2);
}
