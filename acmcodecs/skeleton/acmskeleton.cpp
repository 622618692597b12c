// DriverProc dispatch of the codec drivers: driver messages, the instance
// record, driver and format-tag details, and the common shape of format
// details and suggestion; each driver's own answers come from its description.
#include "acmskeleton.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

namespace acmskel {
namespace {

using acmfmt::WaveFormat;

// Packed as major byte, minor byte and 16-bit build, so 0x0332 in the upper half reads as version
// 3.50.
constexpr DWORD kAcmVersion = 0x03320000;
constexpr DWORD kDriverVersion = 0x04000000;
// These four bits are the restrictions formatSuggest can carry over into a SuggestRestrictions;
// adding one here without mapping it there would let a caller's restriction be ignored.
constexpr DWORD kSuggestRestrictions = ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS |
                                       ACM_FORMATSUGGESTF_NSAMPLESPERSEC |
                                       ACM_FORMATSUGGESTF_WBITSPERSAMPLE;

// The returned address becomes the driver id that dispatch casts back on later messages, and 0
// tells the caller the open failed. A null description is accepted and leaves type, version and
// flags at zero.
LRESULT openInstance(HDRVR driver, acmdrv::ACMDRVOPENDESCW* open)
{
    if (open != nullptr && open->fccType != ACMDRIVERDETAILS_FCCTYPE_AUDIOCODEC)
        return 0;
    // Allocation must not throw, since the caller is the system's driver interface; a failure is
    // reported through dwError and a 0 result instead. The braces zero the record, so driverState
    // starts out null.
    auto* instance = new (std::nothrow) DriverInstance{};
    if (instance == nullptr) {
        if (open != nullptr)
            open->dwError = MMSYSERR_NOMEM;
        return 0;
    }
    instance->driver = driver;
    instance->module = driverModule();
    if (open != nullptr) {
        instance->type = open->fccType;
        instance->acmVersion = open->dwVersion;
        instance->openFlags = open->dwFlags;
        open->dwError = MMSYSERR_NOERROR;
    }
    return reinterpret_cast<LRESULT>(instance);
}

// Fills a complete local record and copies back only as many bytes as the caller's cbStruct
// admits, so a shorter record gets a truncated answer and nothing past its end is written.
LRESULT driverDetails(const DriverDescription& d, ACMDRIVERDETAILSW* out)
{
    if (out == nullptr)
        return MMSYSERR_INVALPARAM;
    const DWORD n = std::min<DWORD>(out->cbStruct, sizeof(ACMDRIVERDETAILSW));
    ACMDRIVERDETAILSW full{};
    // The size field reports the bytes actually returned, not the full record size.
    full.cbStruct = n;
    full.fccType = ACMDRIVERDETAILS_FCCTYPE_AUDIOCODEC;
    full.wMid = d.manufacturerId;
    full.wPid = d.productId;
    full.vdwACM = kAcmVersion;
    full.vdwDriver = kDriverVersion;
    full.fdwSupport = ACMDRIVERDETAILS_SUPPORTF_CODEC;
    full.cFormatTags = static_cast<DWORD>(d.tags.size());
    full.cFilterTags = 0;
    const HMODULE module = driverModule();
    // Resources are loaded only when the caller's record reaches them. In the 32-bit layout hicon
    // starts at byte 36, so a 36-byte request gets the numeric fields alone, without any resource
    // lookups.
    if (n > offsetof(ACMDRIVERDETAILSW, hicon)) {
        full.hicon = LoadIconW(module, MAKEINTRESOURCEW(d.iconId));
        loadWideString(module, d.shortNameId, full.szShortName, ACMDRIVERDETAILS_SHORTNAME_CHARS);
        loadWideString(module, d.longNameId, full.szLongName, ACMDRIVERDETAILS_LONGNAME_CHARS);
    }
    if (n > offsetof(ACMDRIVERDETAILSW, szCopyright)) {
        loadWideString(module, d.copyrightId, full.szCopyright, ACMDRIVERDETAILS_COPYRIGHT_CHARS);
        loadWideString(module, d.licensingId, full.szLicensing, ACMDRIVERDETAILS_LICENSING_CHARS);
        loadWideString(module, d.featuresId, full.szFeatures, ACMDRIVERDETAILS_FEATURES_CHARS);
    }
    std::memcpy(out, &full, n);
    return MMSYSERR_NOERROR;
}

// The result points into d.tags itself, not at a copy; formatTagDetails relies on that to work out
// the row's index.
const FormatTagRow* findTag(const DriverDescription& d, DWORD tag)
{
    auto it = std::find_if(d.tags.begin(), d.tags.end(), [tag](const FormatTagRow& r) { return r.tag == tag; });
    return it == d.tags.end() ? nullptr : &*it;
}

// Each query kind only selects a row; the record is then built the same way for all of them. A row
// still null after the switch means the index or tag is not in the table.
LRESULT formatTagDetails(const DriverDescription& d, ACMFORMATTAGDETAILSW* out, DWORD flags)
{
    if (out == nullptr)
        return MMSYSERR_INVALPARAM;
    const FormatTagRow* row = nullptr;
    switch (flags & ACM_FORMATTAGDETAILSF_QUERYMASK) {
    case ACM_FORMATTAGDETAILSF_INDEX:
        if (out->dwFormatTagIndex < d.tags.size())
            row = &d.tags[out->dwFormatTagIndex];
        break;
    case ACM_FORMATTAGDETAILSF_FORMATTAG:
        row = findTag(d, out->dwFormatTag);
        break;
    case ACM_FORMATTAGDETAILSF_LARGESTSIZE:
        row = findTag(d, out->dwFormatTag);
        // The fallback is used as an index without a bounds check, so a description must give
        // either a negative value or the position of an existing row.
        if (row == nullptr && d.largestSizeFallback >= 0)
            row = &d.tags[static_cast<size_t>(d.largestSizeFallback)];
        break;
    default:
        return MMSYSERR_NOTSUPPORTED;
    }
    if (row == nullptr)
        return ACMERR_NOTPOSSIBLE;

    ACMFORMATTAGDETAILSW full{};
    full.cbStruct = std::min<DWORD>(out->cbStruct, sizeof(ACMFORMATTAGDETAILSW));
    // The distance from the table's start gives the index whichever query found the row: the
    // second row yields 1 even when it was looked up by tag.
    full.dwFormatTagIndex = static_cast<DWORD>(row - d.tags.data());
    full.dwFormatTag = row->tag;
    // Every tag is reported as a plain WAVEFORMATEX with no extra bytes, which matches the fixed
    // size sourceFormat and destinationFormat read.
    full.cbFormatSize = sizeof(WAVEFORMATEX);
    full.fdwSupport = ACMDRIVERDETAILS_SUPPORTF_CODEC;
    full.cStandardFormats = row->standardFormats;
    loadWideString(driverModule(), row->nameId, full.szFormatTag, ACMFORMATTAGDETAILS_FORMATTAG_CHARS);
    std::memcpy(out, &full, full.cbStruct);
    return MMSYSERR_NOERROR;
}

// The caller's record is trusted up to its size field only.
bool holdsField(DWORD size, size_t end) { return size >= end; }

// Works in the caller's record directly. An index query first writes the standard format into
// pwfx, then both query kinds share the validation and naming below. The record must reach at
// least the first character of szFormat, which is 26 bytes in the 32-bit layout.
LRESULT formatDetails(const DriverDescription& d, ACMFORMATDETAILSW* out, DWORD flags)
{
    if (out == nullptr || out->pwfx == nullptr ||
        !holdsField(out->cbStruct, offsetof(ACMFORMATDETAILSW, szFormat) + sizeof(WCHAR)))
        return MMSYSERR_INVALPARAM;
    // Cleared before anything can be refused, so a failed query or a format without a name leaves
    // an empty string.
    out->szFormat[0] = L'\0';
    switch (flags & ACM_FORMATDETAILSF_QUERYMASK) {
    case ACM_FORMATDETAILSF_INDEX: {
        // Checked before the cast to WORD, which would otherwise turn a tag such as 0x10001 into 1
        // and answer for PCM.
        if (out->dwFormatTag > 0xFFFF)
            return ACMERR_NOTPOSSIBLE;
        const auto format = d.formatAt(static_cast<WORD>(out->dwFormatTag), out->dwFormatIndex);
        if (!format)
            return ACMERR_NOTPOSSIBLE;
        if (!acmfmt::writeWaveFormat(out->pwfx, out->cbwfx, *format))
            return MMSYSERR_INVALPARAM;
        break;
    }
    case ACM_FORMATDETAILSF_FORMAT:
        break;
    default:
        return MMSYSERR_NOTSUPPORTED;
    }
    // For an index query this reads back what was just written, so formatAt must only produce
    // formats that isValidFormat accepts, or the listed format is refused.
    const auto format = acmfmt::readWaveFormat(out->pwfx, out->cbwfx);
    if (!format || !d.isValidFormat(*format))
        return ACMERR_NOTPOSSIBLE;
    if (const char* name = d.formatName(*format)) {
        // Characters that fit between szFormat and the end of the record: with the 32-bit layout a
        // cbStruct of 280 gives (280 - 24) / 2 = 128, and the minimum of 26 gives 1. The size
        // check above keeps this at 1 or more, so chars - 1 is a valid index.
        const size_t room = (std::min<size_t>(out->cbStruct, sizeof(ACMFORMATDETAILSW)) -
                             offsetof(ACMFORMATDETAILSW, szFormat)) / sizeof(WCHAR);
        const int chars = static_cast<int>(std::min<size_t>(room, ACMFORMATDETAILS_FORMAT_CHARS));
        // The length of -1 converts the terminator too, and a name that does not fit makes the
        // call return 0; such a name is dropped, not cut short.
        if (MultiByteToWideChar(CP_ACP, 0, name, -1, out->szFormat, chars) == 0)
            out->szFormat[0] = L'\0';
        out->szFormat[chars - 1] = L'\0';
    }
    // Without this flag the caller's fdwSupport and cbStruct stay as they were passed in.
    if (d.formatDetailsReportSupport) {
        out->fdwSupport = ACMDRIVERDETAILS_SUPPORTF_CODEC;
        out->cbStruct = std::min<DWORD>(out->cbStruct, sizeof(ACMFORMATDETAILSW));
    }
    return MMSYSERR_NOERROR;
}

LRESULT formatSuggest(const DriverDescription& d, acmdrv::ACMDRVFORMATSUGGEST* s)
{
    if (s == nullptr)
        return MMSYSERR_INVALPARAM;
    const DWORD restrictions = s->fdwSuggest & ACM_FORMATSUGGESTF_TYPEMASK;
    // A restriction the skeleton cannot honour is refused before either format is looked at; bits
    // outside the type mask are ignored.
    if ((restrictions & ~kSuggestRestrictions) != 0)
        return MMSYSERR_NOTSUPPORTED;
    const acmfmt::SuggestRequest request{
        s->pwfxSrc, s->cbwfxSrc, s->pwfxDst, s->cbwfxDst,
        {(restrictions & ACM_FORMATSUGGESTF_WFORMATTAG) != 0, (restrictions & ACM_FORMATSUGGESTF_NCHANNELS) != 0,
         (restrictions & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) != 0,
         (restrictions & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) != 0}};
    switch (acmfmt::suggestFormat(request, d.suggest)) {
    case acmfmt::SuggestOutcome::written:
        return MMSYSERR_NOERROR;
    case acmfmt::SuggestOutcome::notPossible:
        return ACMERR_NOTPOSSIBLE;
    default:
        return MMSYSERR_INVALPARAM;
    }
}

// Checks what the stream callbacks take by reference, so they need not test for null instance,
// stream or formats. This applies to close as well as open.
LRESULT streamMessage(const DriverDescription& d, DriverInstance* instance, UINT message, LPARAM p1, LPARAM p2)
{
    auto* stream = reinterpret_cast<acmdrv::ACMDRVSTREAMINSTANCE*>(p1);
    if (instance == nullptr)
        return MMSYSERR_INVALHANDLE;
    if (stream == nullptr || stream->pwfxSrc == nullptr || stream->pwfxDst == nullptr)
        return MMSYSERR_INVALPARAM;
    switch (message) {
    case acmdrv::kStreamOpen:
        return d.streamOpen(*instance, *stream);
    case acmdrv::kStreamClose:
        return d.streamClose(*instance, *stream);
    case acmdrv::kStreamSize:
        if (p2 == 0)
            return MMSYSERR_INVALPARAM;
        return d.streamSize(*instance, *stream, *reinterpret_cast<acmdrv::ACMDRVSTREAMSIZE*>(p2));
    // Only kStreamConvert arrives here, because dispatch forwards just four stream messages.
    // Another one added there needs its own case, or its second parameter would be read as a
    // stream header.
    default: {
        if (p2 == 0)
            return MMSYSERR_INVALPARAM;
        auto& header = *reinterpret_cast<acmdrv::ACMDRVSTREAMHEADER*>(p2);
        // A null buffer passes only with length zero.
        if (!acmfmt::usableBuffers({header.pbSrc, header.cbSrcLength, header.pbDst, header.cbDstLength}))
            return MMSYSERR_INVALPARAM;
        return d.streamConvert(*instance, *stream, header);
    }
    }
}

}  // namespace

// The cases either return an answer or break to the shared tail, which sorts the remaining
// messages by number.
LRESULT dispatch(const DriverDescription& d, DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM p1, LPARAM p2)
{
    auto* instance = reinterpret_cast<DriverInstance*>(driverId);
    switch (message) {
    case DRV_LOAD:
    case DRV_FREE:
        return 1;
    case DRV_OPEN:
        return openInstance(driver, reinterpret_cast<acmdrv::ACMDRVOPENDESCW*>(p2));
    case DRV_CLOSE:
        // Deleting a null id is harmless. The record's driverState is not released here, so the
        // driver must have freed it before.
        delete instance;
        return 1;
    case DRV_CONFIGURE:
    case DRV_QUERYCONFIGURE:
        if (d.answersNoConfiguration)
            return 0;
        // Falls through to DefDriverProc below, as the configuration messages lie under DRV_USER.
        break;
    case DRV_INSTALL:
    case DRV_REMOVE:
        return DRVCNF_RESTART;
    case acmdrv::kDriverDetails:
        return driverDetails(d, reinterpret_cast<ACMDRIVERDETAILSW*>(p1));
    case acmdrv::kDriverAbout:
        return MMSYSERR_NOTSUPPORTED;
    case acmdrv::kFormatTagDetails:
        return formatTagDetails(d, reinterpret_cast<ACMFORMATTAGDETAILSW*>(p1), static_cast<DWORD>(p2));
    case acmdrv::kFormatDetails:
        return formatDetails(d, reinterpret_cast<ACMFORMATDETAILSW*>(p1), static_cast<DWORD>(p2));
    case acmdrv::kFormatSuggest:
        return formatSuggest(d, reinterpret_cast<acmdrv::ACMDRVFORMATSUGGEST*>(p1));
    case acmdrv::kStreamOpen:
    case acmdrv::kStreamClose:
    case acmdrv::kStreamSize:
    case acmdrv::kStreamConvert:
        return streamMessage(d, instance, message, p1, p2);
    default:
        break;
    }
    if (message < DRV_USER)
        return DefDriverProc(driverId, driver, message, p1, p2);
    // ACM messages without a case above, such as filter queries or stream reset and prepare, are
    // answered as not supported and never reach privateMessage.
    const bool acmMessage = message >= ACMDM_RESERVED_LOW && message <= ACMDM_RESERVED_HIGH;
    if (!acmMessage && d.privateMessage != nullptr)
        return d.privateMessage(instance, message, p1, p2);
    return MMSYSERR_NOTSUPPORTED;
}

int loadWideString(HMODULE module, UINT id, WCHAR* out, int chars)
{
    if (out == nullptr || chars <= 0)
        return 0;
    out[0] = L'\0';
    if (id == 0)
        return 0;
    auto narrow = std::make_unique<char[]>(static_cast<size_t>(chars));  // zero-filled
    const int loaded = LoadStringA(module, id, narrow.get(), chars);
    // Converts the whole zero-filled buffer instead of the loaded length, so the terminator comes
    // along and a missing string ends up empty.
    MultiByteToWideChar(CP_ACP, 0, narrow.get(), chars, out, chars);
    out[chars - 1] = L'\0';
    return loaded;
}

// Reads the full 18 bytes even for PCM, so pwfxSrc must point to that many. An unreadable format
// becomes the all-zero one.
acmfmt::WaveFormat sourceFormat(const acmdrv::ACMDRVSTREAMINSTANCE& s)
{
    return acmfmt::readWaveFormat(s.pwfxSrc, sizeof(WAVEFORMATEX)).value_or(acmfmt::WaveFormat{});
}

acmfmt::WaveFormat destinationFormat(const acmdrv::ACMDRVSTREAMINSTANCE& s)
{
    return acmfmt::readWaveFormat(s.pwfxDst, sizeof(WAVEFORMATEX)).value_or(acmfmt::WaveFormat{});
}

LRESULT result(acmfmt::Verdict verdict)
{
    switch (verdict) {
    case acmfmt::Verdict::accepted:
        return MMSYSERR_NOERROR;
    case acmfmt::Verdict::notSupported:
        return MMSYSERR_NOTSUPPORTED;
    default:
        return ACMERR_NOTPOSSIBLE;
    }
}

// Looks the module up by this function's own address, which finds the driver's file and not the
// host program's. The reference count is left alone, so the handle must not be freed.
HMODULE driverModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&driverModule), &module);
    return module;
}

}  // namespace acmskel
