// The held test codec: a function driver of the ACM.
#include "stallcodec.h"

#include <msacm.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "acmdriverside.h"
#include "comclient.h"

namespace ambiotest {

namespace {

constexpr DWORD kRate = 8000;
// A held conversion gives up by itself after this, so no test can hang on it.
constexpr DWORD kHoldLimitMs = 60000;

std::atomic<WORD> g_suggestedAlign{2};
std::atomic<bool> g_hold{false};
HANDLE g_held = nullptr;      // a conversion is waiting
HANDLE g_letGo = nullptr;     // manual reset: conversions go on

WAVEFORMATEX Pcm16(WORD align)
{
    WAVEFORMATEX f = Pcm(kRate, 1, 16);
    f.nBlockAlign = align;
    f.nAvgBytesPerSec = kRate * align;
    return f;
}

template <typename T>
void CopyOut(T* to, const T& from)
{
    const DWORD size = std::min<DWORD>(to->cbStruct, sizeof from);
    std::memcpy(reinterpret_cast<char*>(to) + sizeof(DWORD), reinterpret_cast<const char*>(&from) + sizeof(DWORD),
                size - sizeof(DWORD));
}

LRESULT TagDetails(ACMFORMATTAGDETAILSW* d, DWORD flags)
{
    DWORD index;
    switch (flags & ACM_FORMATTAGDETAILSF_QUERYMASK) {
    case ACM_FORMATTAGDETAILSF_INDEX: index = d->dwFormatTagIndex; break;
    case ACM_FORMATTAGDETAILSF_FORMATTAG:
        if (d->dwFormatTag == kStallCodecTag)
            index = 0;
        else if (d->dwFormatTag == WAVE_FORMAT_PCM)
            index = 1;
        else
            return ACMERR_NOTPOSSIBLE;
        break;
    case ACM_FORMATTAGDETAILSF_LARGESTSIZE: index = 0; break;
    default: return MMSYSERR_NOTSUPPORTED;
    }
    if (index > 1)
        return ACMERR_NOTPOSSIBLE;
    ACMFORMATTAGDETAILSW out{};
    out.cbStruct = sizeof out;
    out.dwFormatTagIndex = index;
    out.dwFormatTag = index == 0 ? kStallCodecTag : WAVE_FORMAT_PCM;
    out.cbFormatSize = index == 0 ? sizeof(WAVEFORMATEX) : 16;
    out.fdwSupport = ACMDRIVERDETAILS_SUPPORTF_CODEC;
    out.cStandardFormats = 1;
    std::wcscpy(out.szFormatTag, index == 0 ? L"Held" : L"PCM");
    CopyOut(d, out);
    return MMSYSERR_NOERROR;
}

LRESULT FormatDetails(ACMFORMATDETAILSW* d, DWORD flags)
{
    if ((flags & ACM_FORMATDETAILSF_QUERYMASK) != ACM_FORMATDETAILSF_INDEX)
        return MMSYSERR_NOTSUPPORTED;
    if (d->dwFormatIndex != 0 || (d->dwFormatTag != kStallCodecTag && d->dwFormatTag != WAVE_FORMAT_PCM))
        return ACMERR_NOTPOSSIBLE;
    const WAVEFORMATEX f = d->dwFormatTag == kStallCodecTag ? StallCodec::Format() : Pcm16(2);
    const DWORD size = d->dwFormatTag == kStallCodecTag ? sizeof f : 16;
    if (d->cbwfx < size)
        return MMSYSERR_INVALPARAM;
    std::memcpy(d->pwfx, &f, size);
    d->cbwfx = size;
    d->fdwSupport = ACMDRIVERDETAILS_SUPPORTF_CODEC;
    d->szFormat[0] = L'\0';
    return MMSYSERR_NOERROR;
}

LRESULT Convert(acmdrv::ACMDRVSTREAMHEADER* h)
{
    if (g_hold) {
        SetEvent(g_held);
        WaitForSingleObject(g_letGo, kHoldLimitMs);
    }
    const DWORD frames = std::min(h->cbSrcLength, h->cbDstLength / 2);
    for (DWORD i = 0; i < frames; ++i) {
        const auto v = static_cast<std::int16_t>((h->pbSrc[i] - 128) * 256);
        std::memcpy(h->pbDst + 2 * i, &v, 2);
    }
    h->cbSrcLengthUsed = frames;
    h->cbDstLengthUsed = frames * 2;
    return MMSYSERR_NOERROR;
}

LRESULT CALLBACK StallProc(DWORD_PTR id, HDRVR driver, UINT message, LPARAM p1, LPARAM p2)
{
    switch (message) {
    case DRV_LOAD:
    case DRV_FREE:
    case DRV_ENABLE:
    case DRV_DISABLE:
    case DRV_OPEN:
    case DRV_CLOSE: return 1;
    case acmdrv::kDriverDetails: {
        ACMDRIVERDETAILSW d{};
        d.cbStruct = sizeof d;
        d.fccType = ACMDRIVERDETAILS_FCCTYPE_AUDIOCODEC;
        d.vdwACM = 0x03320000;
        d.vdwDriver = 0x01000000;
        d.fdwSupport = ACMDRIVERDETAILS_SUPPORTF_CODEC;
        d.cFormatTags = 2;
        std::wcscpy(d.szShortName, L"Held");
        std::wcscpy(d.szLongName, L"Held test codec");
        CopyOut(reinterpret_cast<ACMDRIVERDETAILSW*>(p1), d);
        return MMSYSERR_NOERROR;
    }
    case acmdrv::kFormatTagDetails: return TagDetails(reinterpret_cast<ACMFORMATTAGDETAILSW*>(p1), static_cast<DWORD>(p2));
    case acmdrv::kFormatDetails: return FormatDetails(reinterpret_cast<ACMFORMATDETAILSW*>(p1), static_cast<DWORD>(p2));
    case acmdrv::kFormatSuggest: {
        auto* s = reinterpret_cast<acmdrv::ACMDRVFORMATSUGGEST*>(p1);
        if (s->pwfxSrc->wFormatTag != kStallCodecTag || s->cbwfxDst < 16)
            return ACMERR_NOTPOSSIBLE;
        const WAVEFORMATEX pcm = Pcm16(g_suggestedAlign);
        std::memcpy(s->pwfxDst, &pcm, std::min<DWORD>(s->cbwfxDst, sizeof pcm));
        return MMSYSERR_NOERROR;
    }
    case acmdrv::kStreamOpen: {
        auto* s = reinterpret_cast<acmdrv::ACMDRVSTREAMINSTANCE*>(p1);
        const bool ours = s->pwfxSrc->wFormatTag == kStallCodecTag && s->pwfxDst->wFormatTag == WAVE_FORMAT_PCM &&
                          s->pwfxDst->nChannels == 1 && s->pwfxDst->wBitsPerSample == 16;
        return ours ? MMSYSERR_NOERROR : ACMERR_NOTPOSSIBLE;
    }
    case acmdrv::kStreamClose: return MMSYSERR_NOERROR;
    case acmdrv::kStreamSize: {
        auto* s = reinterpret_cast<acmdrv::ACMDRVSTREAMSIZE*>(p2);
        if ((s->fdwSize & ACM_STREAMSIZEF_QUERYMASK) == ACM_STREAMSIZEF_SOURCE)
            s->cbDstLength = s->cbSrcLength * 2;
        else
            s->cbSrcLength = s->cbDstLength / 2;
        return MMSYSERR_NOERROR;
    }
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
    default: return DefDriverProc(id, driver, message, p1, p2);
    }
}

}  // namespace

StallCodec::StallCodec()
{
    g_held = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    g_letGo = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    g_hold = false;
    g_suggestedAlign = 2;
    if (acmDriverAddW(&id_, GetModuleHandleW(nullptr), reinterpret_cast<LPARAM>(&StallProc), 0,
                      ACM_DRIVERADDF_FUNCTION | ACM_DRIVERADDF_LOCAL) != MMSYSERR_NOERROR)
        id_ = nullptr;
}

StallCodec::~StallCodec()
{
    LetGo();
    if (id_)
        acmDriverRemove(id_, 0);
    CloseHandle(g_held);
    CloseHandle(g_letGo);
    g_held = g_letGo = nullptr;
}

// One byte a sample, laid out as 8-bit mono PCM.
WAVEFORMATEX StallCodec::Format()
{
    WAVEFORMATEX f = Pcm(kRate, 1, 8);
    f.wFormatTag = kStallCodecTag;
    return f;
}

std::vector<char> StallCodec::WaveFile(int seconds)
{
    const WAVEFORMATEX f = Format();
    const DWORD dataBytes = kRate * static_cast<DWORD>(seconds);
    std::vector<char> file;
    const auto put = [&](const void* p, std::size_t n) {
        file.insert(file.end(), static_cast<const char*>(p), static_cast<const char*>(p) + n);
    };
    const DWORD riffSize = 4 + 8 + sizeof f + 8 + dataBytes;
    const DWORD fmtSize = sizeof f;
    put("RIFF", 4);
    put(&riffSize, 4);
    put("WAVEfmt ", 8);
    put(&fmtSize, 4);
    put(&f, sizeof f);
    put("data", 4);
    put(&dataBytes, 4);
    for (DWORD i = 0; i < dataBytes; ++i)
        file.push_back(static_cast<char>(128 + ((i / 10) % 2 ? 60 : -60)));
    return file;
}

void StallCodec::SuggestBlockAlign(WORD align) { g_suggestedAlign = align; }

void StallCodec::Hold()
{
    ResetEvent(g_letGo);
    g_hold = true;
}

bool StallCodec::WaitHeld(DWORD ms) { return WaitForSingleObject(g_held, ms) == WAIT_OBJECT_0; }

void StallCodec::LetGo()
{
    g_hold = false;
    SetEvent(g_letGo);
}

LibraryLockHolder::LibraryLockHolder(StallCodec& codec, IAmbio20* main) : codec_(codec), coded_(800, 0x80)
{
    const WAVEFORMATEX format = StallCodec::Format();
    AmbioStreamingEmitterDesc desc{};
    desc.cbSize = sizeof desc;
    desc.bufferMode = AMBIO_BUFFERMODE_QUEUE;
    desc.format = AsFormat(format);
    if (FAILED(main->CreateStreamingEmitter(&desc, &emitter_, nullptr)))
        emitter_ = nullptr;
}

LibraryLockHolder::~LibraryLockHolder()
{
    LetGo();
    if (emitter_)
        emitter_->Release();
}

bool LibraryLockHolder::Hold()
{
    if (!emitter_ || thread_)
        return false;
    codec_.Hold();
    header_ = AmbioBufferHeader{};
    header_.cbSize = sizeof header_;
    header_.data = coded_.data();
    header_.bytes = static_cast<std::uint32_t>(coded_.size());
    thread_ = CreateThread(nullptr, 0, [](void* self) -> DWORD {
        auto* holder = static_cast<LibraryLockHolder*>(self);
        return static_cast<DWORD>(holder->emitter_->SubmitBuffer(&holder->header_));
    }, this, 0, nullptr);
    return thread_ && codec_.WaitHeld(5000);
}

void LibraryLockHolder::LetGo()
{
    codec_.LetGo();
    if (thread_) {
        WaitForSingleObject(thread_, 10000);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
}

HeldRelease ReleaseWhileLockHeld(IUnknown* last, LibraryLockHolder& lock, DWORD heldMs)
{
    HeldRelease outcome;
    const DWORD start = GetTickCount();
    HANDLE releaser = CreateThread(nullptr, 0, [](void* p) -> DWORD {
        static_cast<IUnknown*>(p)->Release();
        return 0;
    }, last, 0, nullptr);
    if (releaser)
        outcome.returnedWhileHeld = WaitForSingleObject(releaser, heldMs) == WAIT_OBJECT_0;
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed < heldMs)
        Sleep(heldMs - elapsed);
    lock.LetGo();
    if (releaser) {
        outcome.ended = WaitForSingleObject(releaser, 10000) == WAIT_OBJECT_0;
        CloseHandle(releaser);
    }
    return outcome;
}

bool ListenerSlotFreed(IAmbio20* main, DWORD ms)
{
    const WAVEFORMATEX format = Pcm(22050, 2, 16);
    const DWORD end = GetTickCount() + ms;
    do {
        AmbioStreamingListenerDesc desc{};
        desc.cbSize = sizeof desc;
        desc.format = AsFormat(format);
        IAmbioStreamingListener* listener = nullptr;
        if (SUCCEEDED(main->CreateStreamingListener(&desc, &listener, nullptr))) {
            listener->Release();
            return true;
        }
        Sleep(50);
    } while (static_cast<LONG>(end - GetTickCount()) > 0);
    return false;
}

}  // namespace ambiotest
