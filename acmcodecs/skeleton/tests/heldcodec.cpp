// The held test codec: a function driver of the ACM.
#include "heldcodec.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "acmdriverside.h"

namespace acmtest {

namespace {

// A held conversion gives up by itself after this, so no test can hang on it.
constexpr DWORD kHoldLimitMs = 60000;

// The switches are atomic because a test sets them on one thread while a conversion or an open may
// read them on another. They belong to the process and not to a HeldCodec object, so only one such
// object can be in use at a time.
std::atomic<WORD> g_suggestedAlign{2};
std::atomic<bool> g_hold{false};
// 0 means that no countdown is running.
std::atomic<unsigned> g_holdFrom{0};  // conversions to go before the hold
std::atomic<DWORD> g_holdOpenMs{0};
std::atomic<bool> g_openHeld{false};
HANDLE g_held = nullptr;   // a conversion is waiting
HANDLE g_letGo = nullptr;  // manual reset: conversions and opens go on

// Only the align varies. 2 is the true block of 16-bit mono and gives 16000 bytes a second;
// another value yields a format whose block does not match its sample size.
WAVEFORMATEX Pcm16(WORD align)
{
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 1;
    f.nSamplesPerSec = kHeldCodecRate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = align;
    f.nAvgBytesPerSec = kHeldCodecRate * align;
    return f;
}

// Copies no more than the caller's cbStruct allows and skips the leading DWORD, so the caller's
// own cbStruct survives. T must therefore begin with that field.
template <typename T>
void CopyOut(T* to, const T& from)
{
    const DWORD size = std::min<DWORD>(to->cbStruct, sizeof from);
    std::memcpy(reinterpret_cast<char*>(to) + sizeof(DWORD), reinterpret_cast<const char*>(&from) + sizeof(DWORD),
                size - sizeof(DWORD));
}

LRESULT DriverDetails(ACMDRIVERDETAILSW* d)
{
    ACMDRIVERDETAILSW out{};
    out.cbStruct = sizeof out;
    out.fccType = ACMDRIVERDETAILS_FCCTYPE_AUDIOCODEC;
    out.vdwACM = 0x03320000;
    out.vdwDriver = 0x01000000;
    out.fdwSupport = ACMDRIVERDETAILS_SUPPORTF_CODEC;
    out.cFormatTags = 2;
    std::wcscpy(out.szShortName, L"Held");
    std::wcscpy(out.szLongName, L"Held test codec");
    CopyOut(d, out);
    return MMSYSERR_NOERROR;
}

// Index 0 is the codec's own tag and index 1 is PCM, which matches the two tags DriverDetails
// reports. Each kind of query is first turned into such an index, then one path fills the answer.
LRESULT TagDetails(ACMFORMATTAGDETAILSW* d, DWORD flags)
{
    DWORD index;
    switch (flags & ACM_FORMATTAGDETAILSF_QUERYMASK) {
    case ACM_FORMATTAGDETAILSF_INDEX: index = d->dwFormatTagIndex; break;
    case ACM_FORMATTAGDETAILSF_FORMATTAG:
        if (d->dwFormatTag == kHeldCodecTag)
            index = 0;
        else if (d->dwFormatTag == WAVE_FORMAT_PCM)
            index = 1;
        else
            return ACMERR_NOTPOSSIBLE;
        break;
    // The codec's own format is the larger of the two: 18 bytes with cbSize, against 16 for PCM.
    case ACM_FORMATTAGDETAILSF_LARGESTSIZE: index = 0; break;
    default: return MMSYSERR_NOTSUPPORTED;
    }
    if (index > 1)
        return ACMERR_NOTPOSSIBLE;
    ACMFORMATTAGDETAILSW out{};
    out.cbStruct = sizeof out;
    out.dwFormatTagIndex = index;
    out.dwFormatTag = index == 0 ? kHeldCodecTag : WAVE_FORMAT_PCM;
    out.cbFormatSize = index == 0 ? sizeof(WAVEFORMATEX) : 16;
    out.fdwSupport = ACMDRIVERDETAILS_SUPPORTF_CODEC;
    out.cStandardFormats = 1;
    std::wcscpy(out.szFormatTag, index == 0 ? L"Held" : L"PCM");
    CopyOut(d, out);
    return MMSYSERR_NOERROR;
}

// Each tag has a single format, at index 0, in line with the cStandardFormats of 1 in TagDetails.
// Queries other than by index are declined.
LRESULT FormatDetails(ACMFORMATDETAILSW* d, DWORD flags)
{
    if ((flags & ACM_FORMATDETAILSF_QUERYMASK) != ACM_FORMATDETAILSF_INDEX)
        return MMSYSERR_NOTSUPPORTED;
    if (d->dwFormatIndex != 0 || (d->dwFormatTag != kHeldCodecTag && d->dwFormatTag != WAVE_FORMAT_PCM))
        return ACMERR_NOTPOSSIBLE;
    const WAVEFORMATEX f = d->dwFormatTag == kHeldCodecTag ? HeldCodec::Format() : Pcm16(2);
    const DWORD size = d->dwFormatTag == kHeldCodecTag ? sizeof f : 16;
    // The check comes before the copy because pwfx points at a buffer of only cbwfx bytes.
    // Afterwards cbwfx tells the caller how many were filled.
    if (d->cbwfx < size)
        return MMSYSERR_INVALPARAM;
    std::memcpy(d->pwfx, &f, size);
    d->cbwfx = size;
    d->fdwSupport = ACMDRIVERDETAILS_SUPPORTF_CODEC;
    d->szFormat[0] = L'\0';
    return MMSYSERR_NOERROR;
}

LRESULT FormatSuggest(acmdrv::ACMDRVFORMATSUGGEST* s)
{
    if (s->pwfxSrc->wFormatTag != kHeldCodecTag || s->cbwfxDst < 16)
        return ACMERR_NOTPOSSIBLE;
    const WAVEFORMATEX pcm = Pcm16(g_suggestedAlign);
    // A destination of 16 bytes receives the PCM fields without cbSize; one of 18 or more receives
    // the whole structure.
    std::memcpy(s->pwfxDst, &pcm, std::min<DWORD>(s->cbwfxDst, sizeof pcm));
    return MMSYSERR_NOERROR;
}

LRESULT StreamOpen(const acmdrv::ACMDRVSTREAMINSTANCE* s)
{
    // The block align of the destination is not tested, so a PCM format with an align chosen
    // through SuggestBlockAlign can still be opened.
    const bool ours = s->pwfxSrc->wFormatTag == kHeldCodecTag && s->pwfxDst->wFormatTag == WAVE_FORMAT_PCM &&
                      s->pwfxDst->nChannels == 1 && s->pwfxDst->wBitsPerSample == 16;
    if (!ours)
        return ACMERR_NOTPOSSIBLE;
    // A query leaves the delay in place for the real open that follows. The exchange takes the
    // delay and clears it in one step, so one open uses it up and the next passes straight
    // through.
    if (!(s->fdwOpen & ACM_STREAMOPENF_QUERY))
        if (const DWORD ms = g_holdOpenMs.exchange(0)) {
            // Set before the wait, so a test can see through OpenWasHeld that the open is being
            // held while it has not yet returned.
            g_openHeld = true;
            WaitForSingleObject(g_letGo, std::min(ms, kHoldLimitMs));
        }
    return MMSYSERR_NOERROR;
}

LRESULT StreamSize(acmdrv::ACMDRVSTREAMSIZE* s)
{
    // One source byte becomes two destination bytes: 100 bytes need 200. The other way round an
    // odd byte is dropped, so 7 destination bytes take 3 source bytes.
    if ((s->fdwSize & ACM_STREAMSIZEF_QUERYMASK) == ACM_STREAMSIZEF_SOURCE)
        s->cbDstLength = s->cbSrcLength * 2;
    else
        s->cbSrcLength = s->cbDstLength / 2;
    return MMSYSERR_NOERROR;
}

LRESULT Convert(acmdrv::ACMDRVSTREAMHEADER* h)
{
    // After HoldFrom(3) two conversions pass, and the third brings the count to 0 and turns the
    // hold on. g_hold then stays set, so later conversions wait as well until LetGo.
    if (g_holdFrom > 0 && --g_holdFrom == 0)
        g_hold = true;
    if (g_hold) {
        // Signalled before the wait, since WaitHeld has to return while this conversion is still
        // blocked. If the wait below times out, the conversion simply goes on.
        SetEvent(g_held);
        WaitForSingleObject(g_letGo, kHoldLimitMs);
    }
    // The shorter buffer decides: 10 source bytes with room for 15 destination bytes give 7
    // frames, and the used lengths report 7 and 14.
    const DWORD frames = std::min(h->cbSrcLength, h->cbDstLength / 2);
    for (DWORD i = 0; i < frames; ++i) {
        // Unsigned 8-bit silence is 128 and becomes 0; 0 becomes -32768 and 255 becomes 32512, so
        // every byte value fits in 16 bits.
        const auto v = static_cast<std::int16_t>((h->pbSrc[i] - 128) * 256);
        std::memcpy(h->pbDst + 2 * i, &v, 2);
    }
    h->cbSrcLengthUsed = frames;
    h->cbDstLengthUsed = frames * 2;
    return MMSYSERR_NOERROR;
}

// Stream messages carry the stream instance in p1 and the size or header structure in p2, which is
// why StreamSize and Convert read p2 while the others read p1.
LRESULT CALLBACK HeldProc(DWORD_PTR id, HDRVR driver, UINT message, LPARAM p1, LPARAM p2)
{
    switch (message) {
    case DRV_LOAD:
    case DRV_FREE:
    case DRV_ENABLE:
    case DRV_DISABLE:
    case DRV_OPEN:
    // The 1 given to DRV_OPEN serves as a nonzero instance id. No state is kept per instance, so
    // closing has nothing to release.
    case DRV_CLOSE: return 1;
    case acmdrv::kDriverDetails: return DriverDetails(reinterpret_cast<ACMDRIVERDETAILSW*>(p1));
    case acmdrv::kFormatTagDetails: return TagDetails(reinterpret_cast<ACMFORMATTAGDETAILSW*>(p1), static_cast<DWORD>(p2));
    case acmdrv::kFormatDetails: return FormatDetails(reinterpret_cast<ACMFORMATDETAILSW*>(p1), static_cast<DWORD>(p2));
    case acmdrv::kFormatSuggest: return FormatSuggest(reinterpret_cast<acmdrv::ACMDRVFORMATSUGGEST*>(p1));
    case acmdrv::kStreamOpen: return StreamOpen(reinterpret_cast<acmdrv::ACMDRVSTREAMINSTANCE*>(p1));
    case acmdrv::kStreamClose: return MMSYSERR_NOERROR;
    case acmdrv::kStreamSize: return StreamSize(reinterpret_cast<acmdrv::ACMDRVSTREAMSIZE*>(p2));
    case acmdrv::kStreamConvert: return Convert(reinterpret_cast<acmdrv::ACMDRVSTREAMHEADER*>(p2));
    case acmdrv::kStreamPrepare:
    case acmdrv::kStreamUnprepare:
    case acmdrv::kStreamReset:
    case acmdrv::kDriverNotify:
    case acmdrv::kDriverAbout:
    case acmdrv::kHardwareWaveCapsInput:
    case acmdrv::kHardwareWaveCapsOutput:
    case acmdrv::kFilterTagDetails:
    case acmdrv::kFilterDetails: return MMSYSERR_NOTSUPPORTED;
    default:
        // Codec messages without a case above are declined here; only messages outside this range
        // get the default handling of DefDriverProc.
        if (message >= ACMDM_BASE && message < ACMDM_BASE + 0x100)
            return MMSYSERR_NOTSUPPORTED;
        return DefDriverProc(id, driver, message, p1, p2);
    }
}

}  // namespace

HeldCodec::HeldCodec()
{
    // Auto reset: one successful WaitHeld uses up the signal, and the next needs another held
    // conversion.
    g_held = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Starts signalled, so nothing is held until Hold, HoldFrom or HoldNextOpen resets it. The
    // events and switches are ready before the driver is added, because HeldProc uses them.
    g_letGo = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    g_hold = false;
    g_holdFrom = 0;
    g_holdOpenMs = 0;
    g_openHeld = false;
    g_suggestedAlign = 2;
    if (acmDriverAddW(&id_, GetModuleHandleW(nullptr), reinterpret_cast<LPARAM>(&HeldProc), 0,
                      ACM_DRIVERADDF_FUNCTION | ACM_DRIVERADDF_LOCAL) != MMSYSERR_NOERROR)
        id_ = nullptr;
}

HeldCodec::~HeldCodec()
{
    // Waiting conversions and opens must be released first: they wait on g_letGo, which is closed
    // below, inside a driver about to be removed.
    LetGo();
    if (id_)
        acmDriverRemove(id_, 0);
    CloseHandle(g_held);
    CloseHandle(g_letGo);
    g_held = g_letGo = nullptr;
}

WAVEFORMATEX HeldCodec::Format()
{
    WAVEFORMATEX f{};
    f.wFormatTag = kHeldCodecTag;
    f.nChannels = 1;
    f.nSamplesPerSec = kHeldCodecRate;
    f.nAvgBytesPerSec = kHeldCodecRate;
    f.nBlockAlign = 1;
    f.wBitsPerSample = 8;
    return f;
}

// Repeats the arithmetic of Convert without going through the ACM, so a test can compare a
// stream's output with it byte for byte.
std::vector<std::uint8_t> HeldCodec::Decoded(const std::vector<std::uint8_t>& samples)
{
    std::vector<std::uint8_t> pcm(2 * samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto v = static_cast<std::int16_t>((samples[i] - 128) * 256);
        std::memcpy(&pcm[2 * i], &v, 2);
    }
    return pcm;
}

void HeldCodec::SuggestBlockAlign(WORD align) { g_suggestedAlign = align; }

void HeldCodec::Hold()
{
    // The reset comes before the switch. In the other order a conversion could see g_hold while
    // the event was still signalled and run through unheld.
    ResetEvent(g_letGo);
    g_hold = true;
}

void HeldCodec::HoldFrom(unsigned n)
{
    ResetEvent(g_letGo);
    g_holdFrom = n;
}

bool HeldCodec::WaitHeld(DWORD ms) { return WaitForSingleObject(g_held, ms) == WAIT_OBJECT_0; }

void HeldCodec::LetGo()
{
    // Clearing the countdown keeps a hold that has not yet begun from starting later. The
    // manual-reset event then wakes every waiter and stays signalled until the next hold.
    g_holdFrom = 0;
    g_hold = false;
    SetEvent(g_letGo);
}

void HeldCodec::HoldNextOpen(DWORD ms)
{
    ResetEvent(g_letGo);
    // Cleared before the delay is armed, so OpenWasHeld speaks of this request and not of an
    // earlier one.
    g_openHeld = false;
    g_holdOpenMs = ms;
}

bool HeldCodec::OpenWasHeld() const { return g_openHeld; }

}  // namespace acmtest
