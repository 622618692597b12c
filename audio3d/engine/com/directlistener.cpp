// The direct listener: an inner streaming listener kept fed into the sound
// card, through waveOut (a ring of headers refilled by a feeder thread) or
// DirectSound (a looping buffer of two blocks topped up by a timer).
#include <windows.h>

#include <mmsystem.h>
#include <mmreg.h>
#include <mmsystem.h>

#include <dsound.h>

#include <atomic>
#include <cstring>
#include <new>

#include "comobject.h"
#include "directoutput.h"
#include "lastholder.h"
#include "mainobject.h"
#include "objects.h"
#include "settings.h"
#include "winhandle.h"

namespace ambio::com {

namespace {

constexpr int kMaxWaveBuffers = 7;
// How long closing waits for the feeder to give the headers back.
constexpr DWORD kCloseWaitMs = 5000;
constexpr std::uint8_t kSilence8 = 0x80;

// The waveOut device, its headers and memory, and what the feeder thread works
// with, shared by the listener and the feeder: the last one to let go closes
// the device and frees the rest, so a feeder held up past the close never
// runs on freed memory.
struct WaveOutSession : LastHolderFrees<WaveOutSession> {
    HWAVEOUT wave = nullptr;
    HANDLE heap = nullptr;
    Handle feeder;
    Handle feederSemaphore;
    Handle closeSemaphore;
    std::atomic<bool> closing{false};
    std::atomic<bool> quit{false};
    int freed = 0;
    int numBuffers = 3;
    WAVEHDR* headers[kMaxWaveBuffers] = {};
    unsigned nextHeader = 0;
    IAmbioStreamingListener* inner = nullptr;  // a counted reference

    ~WaveOutSession();
};

WaveOutSession::~WaveOutSession()
{
    if (wave) {
        waveOutReset(wave);
        for (WAVEHDR* header : headers)
            if (header)
                waveOutUnprepareHeader(wave, header, sizeof *header);
        waveOutClose(wave);
    }
    if (heap)
        HeapDestroy(heap);
    if (inner)
        inner->Release();
}

class DirectListener final : public CountedObject<DirectListener, IAmbioDirectListenerInit> {
public:
    ~DirectListener() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        LibraryLock lock;
        return QueryOne(iid, IID_IAmbioDirectListener, out);
    }
    HRESULT STDMETHODCALLTYPE GetOrientation(AmbioVector3* front, AmbioVector3* up) override
    {
        IAmbioStreamingListener* inner = Inner();
        return inner ? inner->GetOrientation(front, up) : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetPosition(AmbioVector3* position) override
    {
        IAmbioStreamingListener* inner = Inner();
        return inner ? inner->GetPosition(position) : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetUserData(UINT_PTR* userData) override
    {
        IAmbioStreamingListener* inner = Inner();
        return inner ? inner->GetUserData(userData) : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE SetOrientation(const AmbioVector3* front, const AmbioVector3* up) override
    {
        IAmbioStreamingListener* inner = Inner();
        return inner ? inner->SetOrientation(front, up) : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE SetPosition(const AmbioVector3* position) override
    {
        IAmbioStreamingListener* inner = Inner();
        return inner ? inner->SetPosition(position) : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE Connect() override;
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT STDMETHODCALLTYPE Initialize(const AmbioDirectListenerDesc* desc, IAmbio20* main) override;

private:
    // The inner listener once initialised; its methods are called without the lock.
    IAmbioStreamingListener* Inner()
    {
        LibraryLock lock;
        return main_ ? inner_ : nullptr;
    }
    HRESULT OpenOutputDevice();
    HRESULT Open(DeviceMode mode);
    void Close();

    HRESULT OpenWaveOut();
    HRESULT PrepareWaveOut(WaveOutSession* session);
    HRESULT StartFeeder(WaveOutSession* session);
    void UndoWaveOut(WaveOutSession* session);
    void CloseWaveOut();
    static void CALLBACK WaveOutProc(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR);
    static void Feed(WaveOutSession& session);

    HRESULT OpenDirectSound(bool allowEmulation);
    void ReleaseDirectSound();
    void CloseDirectSound();
    static void CALLBACK DirectSoundTimerProc(UINT, UINT, DWORD_PTR self, DWORD_PTR, DWORD_PTR);
    void Tick();

    MainObject* main_ = nullptr;
    IAmbioStreamingListener* inner_ = nullptr;
    DWORD blockBytes_ = 0;
    DeviceMode mode_ = DeviceMode::None;
    WAVEFORMATEX format_{};
    std::atomic<bool> running_{false};
    bool switching_ = false;  // a Connect or Disconnect is at work
    // waveOut
    WaveOutSession* session_ = nullptr;
    int numBuffers_ = 3;
    // DirectSound
    IDirectSound* directSound_ = nullptr;
    IDirectSoundBuffer* secondary_ = nullptr;
    IDirectSoundBuffer* primary_ = nullptr;
    DWORD secondaryBytes_ = 0;
    bool busy_ = false;
    LONG lastWrite_ = -1;
    UINT timer_ = 0;
    UINT period_ = 0;
    LONG fill_ = -1;
    HWND window_ = nullptr;
};

DirectListener::~DirectListener()
{
    if (running_)
        Close();
    if (inner_)
        inner_->Release();
    if (main_)
        main_->Release();
}

HRESULT STDMETHODCALLTYPE DirectListener::Initialize(const AmbioDirectListenerDesc* desc, IAmbio20* api)
{
    LibraryLock lock;
    if (main_)
        return E_FAIL;
    if (!desc || !HasSize(desc) || !api)
        return E_INVALIDARG;
    MainObject* main = MainObject::From(api);
    window_ = static_cast<HWND>(desc->window);
    if (desc->format) {
        std::memcpy(&format_, desc->format, 16);  // a PCM format may lack the extra-size field
        format_.cbSize = 0;
    } else {
        std::uint32_t value = 11;
        ReadMediaSettings(nullptr, nullptr, nullptr, &value, nullptr);
        const WaveFormat f = DefaultDeviceFormat(value);
        format_ = {f.tag, f.channels, f.rate, f.bytesPerSecond, f.blockAlign, f.bits, 0};
    }
    std::uint32_t bufferMs = 120;
    ReadOutputSettings(nullptr, nullptr, nullptr, &bufferMs, nullptr, nullptr);
    AmbioStreamingListenerDesc inner{};
    inner.cbSize = sizeof inner;
    inner.format = reinterpret_cast<const tWAVEFORMATEX*>(&format_);
    inner.requestedBytes = static_cast<std::uint32_t>(static_cast<std::uint64_t>(format_.nAvgBytesPerSec) * bufferMs / 1000);
    inner.userData = desc->userData;
    if (HRESULT hr = main->api()->CreateStreamingListener(&inner, &inner_, nullptr); FAILED(hr))
        return hr;
    blockBytes_ = inner.actualBytes;
    if (HRESULT hr = OpenOutputDevice(); FAILED(hr))
        return hr;
    main_ = main;
    main_->AddRef();
    return S_OK;
}

HRESULT DirectListener::OpenOutputDevice()
{
    char deviceType[kSettingsTextBytes] = {};
    std::uint32_t buffers = 3;
    ReadOutputSettings(deviceType, &buffers, nullptr, nullptr, nullptr, nullptr);
    numBuffers_ = static_cast<int>(buffers < 2 ? 2 : buffers > kMaxWaveBuffers ? kMaxWaveBuffers : buffers);
    HRESULT hr = E_FAIL;
    for (DeviceMode mode : DeviceOrderFor(deviceType).modes) {
        if (mode == DeviceMode::None)
            break;
        hr = Open(mode);
        if (SUCCEEDED(hr)) {
            mode_ = mode;
            return hr;
        }
    }
    return hr;
}

HRESULT DirectListener::Open(DeviceMode mode)
{
    switch (mode) {
    case DeviceMode::WaveOut: return OpenWaveOut();
    case DeviceMode::DirectSound: return OpenDirectSound(false);
    case DeviceMode::DirectSoundEmulated: return OpenDirectSound(true);
    case DeviceMode::None: break;
    }
    return E_FAIL;
}

void DirectListener::Close()
{
    if (mode_ == DeviceMode::WaveOut)
        CloseWaveOut();
    else
        CloseDirectSound();
}

// The device opens and closes partly without the lock; the call that takes
// the switch under it is the only one at work until it ends.
HRESULT STDMETHODCALLTYPE DirectListener::Connect()
{
    {
        LibraryLock lock;
        if (!main_)
            return E_FAIL;
        if (running_ || switching_)
            return AMBIOERR_ALLOCATED;
        switching_ = true;
    }
    const HRESULT hr = Open(mode_);
    LibraryLock lock;
    switching_ = false;
    return hr;
}

HRESULT STDMETHODCALLTYPE DirectListener::Disconnect()
{
    {
        LibraryLock lock;
        if (!main_ || !running_ || switching_)
            return E_FAIL;
        switching_ = true;
    }
    Close();
    LibraryLock lock;
    switching_ = false;
    return S_OK;
}

// --- waveOut ---------------------------------------------------------------

void CALLBACK DirectListener::WaveOutProc(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR)
{
    auto* session = reinterpret_cast<WaveOutSession*>(instance);
    if (message == WOM_DONE)
        ReleaseSemaphore(session->feederSemaphore.get(), 1, nullptr);
}

// Every finished header is refilled and written again; while closing, it
// is unprepared instead, and the last one tells the closer.
void DirectListener::Feed(WaveOutSession& s)
{
    for (;;) {
        WaitForSingleObject(s.feederSemaphore.get(), INFINITE);
        if (s.quit)
            return;
        LibraryLock lock;
        if (s.quit)
            return;
        WAVEHDR* header = s.headers[s.nextHeader++ % static_cast<unsigned>(s.numBuffers)];
        if (!header)
            continue;
        if (s.closing) {
            waveOutUnprepareHeader(s.wave, header, sizeof *header);
            if (++s.freed == s.numBuffers) {
                ReleaseSemaphore(s.closeSemaphore.get(), 1, nullptr);
                return;
            }
            continue;
        }
        s.inner->RequestBuffer(header->lpData, nullptr, 0);
        waveOutWrite(s.wave, header, sizeof *header);
    }
}

HRESULT DirectListener::OpenWaveOut()
{
    HWAVEOUT wave;
    {
        LibraryLock lock;
        auto* session = new (std::nothrow) WaveOutSession;
        if (!session)
            return E_OUTOFMEMORY;
        session->numBuffers = numBuffers_;
        session->inner = inner_;
        inner_->AddRef();
        if (HRESULT hr = PrepareWaveOut(session); FAILED(hr)) {
            UndoWaveOut(session);
            return hr;
        }
        session_ = session;
        running_ = true;
        wave = session->wave;
    }
    waveOutRestart(wave);
    return S_OK;
}

HRESULT DirectListener::PrepareWaveOut(WaveOutSession* s)
{
    if (waveOutOpen(&s->wave, WAVE_MAPPER, &format_, reinterpret_cast<DWORD_PTR>(WaveOutProc),
                    reinterpret_cast<DWORD_PTR>(s), CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
        s->wave = nullptr;
        return AMBIOERR_ALLOCATED;
    }
    HRESULT hr = waveOutPause(s->wave) == MMSYSERR_NOERROR ? S_OK : E_FAIL;
    if (SUCCEEDED(hr))
        hr = StartFeeder(s);
    if (SUCCEEDED(hr)) {
        s->heap = HeapCreate(0, 4096, 0);
        hr = s->heap ? S_OK : E_OUTOFMEMORY;
    }
    for (int i = 0; SUCCEEDED(hr) && i < s->numBuffers; ++i) {
        auto* header = static_cast<WAVEHDR*>(HeapAlloc(s->heap, HEAP_ZERO_MEMORY, sizeof(WAVEHDR)));
        void* data = HeapAlloc(s->heap, HEAP_ZERO_MEMORY, blockBytes_);
        // A slot without data would keep the close waiting for it: fail instead.
        if (!header || !data) {
            hr = E_OUTOFMEMORY;
            break;
        }
        if (format_.wBitsPerSample == 8)
            std::memset(data, kSilence8, blockBytes_);
        header->lpData = static_cast<LPSTR>(data);
        header->dwBufferLength = blockBytes_;
        if (waveOutPrepareHeader(s->wave, header, sizeof *header) != MMSYSERR_NOERROR) {
            hr = E_FAIL;
            break;
        }
        s->headers[i] = header;
        if (waveOutWrite(s->wave, header, sizeof *header) != MMSYSERR_NOERROR)
            hr = E_FAIL;
    }
    return hr;
}

HRESULT DirectListener::StartFeeder(WaveOutSession* s)
{
    s->feederSemaphore.reset(CreateSemaphoreA(nullptr, 0, s->numBuffers, nullptr));
    s->closeSemaphore.reset(CreateSemaphoreA(nullptr, 0, 1, nullptr));
    if (!s->feederSemaphore.get() || !s->closeSemaphore.get())
        return E_FAIL;
    // The feeder holds the session and the library: it may outlive the
    // listener, and may be the one that frees the session.
    s->feeder.reset(StartHeldThread<WaveOutSession, &Feed>(s));
    if (!s->feeder.get())
        return E_FAIL;
    SetThreadPriority(s->feeder.get(), THREAD_PRIORITY_TIME_CRITICAL);
    return S_OK;
}

// A session that never ran: the device is still paused, no header has come
// back and the feeder waits on its semaphore, where the flag reaches it.
void DirectListener::UndoWaveOut(WaveOutSession* s)
{
    if (s->feeder.get()) {
        s->quit = true;
        ReleaseSemaphore(s->feederSemaphore.get(), 1, nullptr);
    }
    s->LetGo();
}

// Works without the library lock, so that a feeder held up on it cannot hold
// the close; whichever of the two lets go last closes the device.
void DirectListener::CloseWaveOut()
{
    WaveOutSession* s = session_;
    session_ = nullptr;
    running_ = false;
    if (!s)
        return;
    s->closing = true;
    // Every header comes back done; the feeder unprepares each and reports the last.
    waveOutReset(s->wave);
    if (WaitForSingleObject(s->closeSemaphore.get(), kCloseWaitMs) != WAIT_OBJECT_0) {
        s->quit = true;  // held up: it ends on the flag when it gets the lock
        ReleaseSemaphore(s->feederSemaphore.get(), 1, nullptr);
        s->LetGo();
        return;
    }
    // The feeder is ending: once it has let go, the close closes the device
    // and lets the inner listener go, so the main object's listener is free
    // again when Disconnect or the last Release returns.
    LetGoAfterThread(s, s->feeder.get(), kCloseWaitMs);
}

// --- DirectSound -----------------------------------------------------------

HRESULT DirectListener::OpenDirectSound(bool allowEmulation)
{
    LibraryLock lock;
    fill_ = -1;
    lastWrite_ = -1;
    busy_ = false;
    if (!window_ || !IsWindow(window_))
        return E_FAIL;
    HRESULT hr = CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectSound,
                                  reinterpret_cast<void**>(&directSound_));
    if (FAILED(hr) || !directSound_) {
        directSound_ = nullptr;
        return MapDirectSoundError(hr);
    }
    hr = directSound_->Initialize(nullptr) == DS_OK ? S_OK : E_FAIL;
    if (SUCCEEDED(hr) && !allowEmulation) {
        DSCAPS caps{};
        caps.dwSize = sizeof caps;
        if (FAILED(directSound_->GetCaps(&caps)) || (caps.dwFlags & DSCAPS_EMULDRIVER))
            hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) {
        DSBUFFERDESC primary{};
        primary.dwSize = sizeof primary;
        primary.dwFlags = DSBCAPS_PRIMARYBUFFER;
        bool ok = SUCCEEDED(directSound_->SetCooperativeLevel(window_, DSSCL_PRIORITY)) &&
                  SUCCEEDED(directSound_->CreateSoundBuffer(&primary, &primary_, nullptr)) &&
                  SUCCEEDED(primary_->SetFormat(&format_)) && SUCCEEDED(primary_->Play(0, 0, DSBPLAY_LOOPING));
        if (!ok) {
            if (primary_)
                primary_->Release();
            primary_ = nullptr;
            const HRESULT normal = directSound_->SetCooperativeLevel(window_, DSSCL_NORMAL);
            if (FAILED(normal))
                hr = MapDirectSoundError(normal);
        }
    }
    if (SUCCEEDED(hr)) {
        DSBUFFERDESC secondary{};
        secondary.dwSize = sizeof secondary;
        secondary.dwFlags = DSBCAPS_GETCURRENTPOSITION2;
        secondary.dwBufferBytes = 2 * blockBytes_;
        secondary.lpwfxFormat = &format_;
        hr = directSound_->CreateSoundBuffer(&secondary, &secondary_, nullptr);
        if (FAILED(hr)) {
            secondary_ = nullptr;
            hr = MapDirectSoundError(hr);
        }
    }
    if (SUCCEEDED(hr)) {
        DSBCAPS caps{};
        caps.dwSize = sizeof caps;
        hr = secondary_->GetCaps(&caps) == DS_OK ? S_OK : E_FAIL;
        secondaryBytes_ = caps.dwBufferBytes;
    }
    if (SUCCEEDED(hr)) {
        period_ = TimerPeriodMs(blockBytes_, format_.nAvgBytesPerSec);
        timeBeginPeriod(period_);
        running_ = true;
        // Killing the timer waits for a tick in flight: none runs on a listener that has gone.
        timer_ = timeSetEvent(period_, 0, DirectSoundTimerProc, reinterpret_cast<DWORD_PTR>(this),
                              TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
        if (!timer_) {
            timeEndPeriod(period_);
            running_ = false;
            hr = E_FAIL;
        }
    }
    if (FAILED(hr))
        ReleaseDirectSound();
    return hr;
}

void DirectListener::ReleaseDirectSound()
{
    if (primary_)
        primary_->Release();
    if (secondary_) {
        secondary_->Stop();
        secondary_->Release();
    }
    if (directSound_)
        directSound_->Release();
    primary_ = secondary_ = nullptr;
    directSound_ = nullptr;
}

void CALLBACK DirectListener::DirectSoundTimerProc(UINT, UINT, DWORD_PTR param, DWORD_PTR, DWORD_PTR)
{
    auto* self = reinterpret_cast<DirectListener*>(param);
    LibraryLock lock;
    // A tick may still arrive while the timer is being killed.
    if (self->running_ && self->secondary_ && !self->busy_) {
        self->busy_ = true;
        self->Tick();
        self->busy_ = false;
    }
}

void DirectListener::Tick()
{
    DWORD play = 0, write = 0;
    const bool located = SUCCEEDED(secondary_->GetCurrentPosition(&play, &write));
    if (fill_ < 0) {
        fill_ = located ? static_cast<LONG>(write) : 0;
    } else if (located) {
        if (static_cast<LONG>(write) == lastWrite_)
            secondary_->Play(0, 0, DSBPLAY_LOOPING);
        lastWrite_ = static_cast<LONG>(write);
        if (!ShouldFill(fill_, write, blockBytes_, secondaryBytes_))
            return;
    }
    void *region1 = nullptr, *region2 = nullptr;
    DWORD bytes1 = 0, bytes2 = 0;
    HRESULT hr = secondary_->Lock(static_cast<DWORD>(fill_), blockBytes_, &region1, &bytes1, &region2, &bytes2, 0);
    if (hr == DSERR_BUFFERLOST) {
        secondary_->Restore();
        hr = secondary_->Lock(static_cast<DWORD>(fill_), blockBytes_, &region1, &bytes1, &region2, &bytes2, 0);
    }
    if (FAILED(hr))
        return;
    if (!region2 || bytes2 == 0) {
        fill_ += static_cast<LONG>(bytes1);
        if (fill_ >= static_cast<LONG>(secondaryBytes_))
            fill_ = 0;
    } else {
        fill_ = static_cast<LONG>(bytes2);
    }
    inner_->RequestBuffer(region1, bytes2 ? region2 : nullptr, bytes2);
    secondary_->Unlock(region1, bytes1, region2, bytes2);
}

void DirectListener::CloseDirectSound()
{
    UINT timer;
    {
        LibraryLock lock;
        timer = timer_;
        timer_ = 0;
        running_ = false;
    }
    // Outside the lock: a tick in flight may be waiting for it, and killing
    // the timer waits for that tick to end.
    if (timer) {
        timeKillEvent(timer);
        timeEndPeriod(period_);
    }
    LibraryLock lock;
    ReleaseDirectSound();
}

}  // namespace

HRESULT MakeDirectListener(IUnknown** object)
{
    auto* listener = new (std::nothrow) DirectListener;
    if (!listener)
        return E_OUTOFMEMORY;
    *object = static_cast<IAmbioDirectListenerInit*>(listener);
    return S_OK;
}

}  // namespace ambio::com
