// The streaming listener and its settings watcher.
#include <windows.h>

#include <mmsystem.h>
#include <mmreg.h>

#include <atomic>
#include <cstring>
#include <new>

#include "comobject.h"
#include "lastholder.h"
#include "listenercore.h"
#include "mainobject.h"
#include "objects.h"
#include "settings.h"
#include "winhandle.h"

namespace ambio::com {

namespace {

// Gives a COM client a listener whose sound it pulls block by block, and keeps the output in step
// with the stored settings. Initialize claims the main object's listener, opens the output through
// Reconfigure and starts a low-priority watcher thread; until it succeeds, rendering and the pose
// calls return E_FAIL. RequestBuffer renders through the main object's engine, reopening the
// output first if the peripheral has changed. Callers and watcher share the format, block size and
// peripheral, so both work under LibraryLock. The last Release tells the watcher to quit, and
// whichever holder lets go last destroys the object.
constexpr const char* kSettingsChangedEvent = "AmbioRegChange";
// How long the last Release waits for the settings watcher to end.
constexpr DWORD kWatcherEndMs = 2000;

class StreamingListener final : public CountedObject<StreamingListener, IAmbioStreamingListenerInit>,
                                public LastHolderFrees<StreamingListener> {
public:
    ~StreamingListener() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        LibraryLock lock;
        return QueryOne(iid, IID_IAmbioStreamingListener, out);
    }
    HRESULT STDMETHODCALLTYPE GetOrientation(AmbioVector3* front, AmbioVector3* up) override;
    HRESULT STDMETHODCALLTYPE GetPosition(AmbioVector3* position) override;
    HRESULT STDMETHODCALLTYPE GetUserData(UINT_PTR* userData) override;
    HRESULT STDMETHODCALLTYPE SetOrientation(const AmbioVector3* front, const AmbioVector3* up) override;
    HRESULT STDMETHODCALLTYPE SetPosition(const AmbioVector3* position) override;
    HRESULT STDMETHODCALLTYPE RequestBuffer(void* buffer1, void* buffer2, DWORD bytes2) override;
    HRESULT STDMETHODCALLTYPE Initialize(AmbioStreamingListenerDesc* desc, IAmbio20* main) override;

private:
    friend class CountedObject<StreamingListener, IAmbioStreamingListenerInit>;

    // Ends the watcher, waiting a bounded time, and lets go of the listener;
    // a watcher still running (held up on the library lock, say) destroys
    // it when it ends.
    void LastReleased();
    HRESULT Reconfigure();
    HRESULT StartWatcher();
    static void WatchSettings(StreamingListener& self);

    MainObject* main_ = nullptr;  // set once initialised
    // Set before main_, so that Reconfigure can reach the main object while Initialize is still
    // under way.
    MainObject* claimed_ = nullptr;
    std::unique_ptr<ListenerCore> core_;
    WaveFormat format_{};
    LONG peripheral_ = -1;
    int bytesPerSample_ = 2;
    UINT_PTR userData_ = 0;
    // Written by OpenOutput, so any Reconfigure may change it after Initialize.
    int blockFrames_ = 0;
    DWORD blockBytes_ = 0;
    DWORD requestedBytes_ = 0;
    Handle quit_;
    Handle settingsChanged_;
    Handle watcher_;
    // Atomic because LastReleased sets it without taking the library lock.
    std::atomic<bool> quitting_{false};
};

// The COM side and the watcher while it runs hold the listener.
void StreamingListener::LastReleased()
{
    if (watcher_.get()) {
        // The flag goes up before the event: a watcher already woken by a settings change, and
        // waiting for the library lock, no longer looks at quit_ but does test the flag.
        quitting_ = true;
        SetEvent(quit_.get());
    }
    LetGoAfterThread(this, watcher_.get(), kWatcherEndMs);
}

// Runs where the last holder let go: on the caller's thread, or on the
// watcher once it has left its loop.
StreamingListener::~StreamingListener()
{
    LibraryLock lock;
    // The pose belongs to core_, which is destroyed after this body, so the engine must let go of
    // it first. After a failed Initialize main_ is null and the pose has already been detached.
    if (main_ && core_)
        main_->engine().DetachListener(&core_->pose());
    if (claimed_)
        claimed_->ReleaseListener();
    // Comes last, since the calls above still need the main object that this reference keeps.
    if (main_)
        main_->Release();
}

// Reads the settings afresh and opens the output with them. Callers hold the library lock; the
// watcher and RequestBuffer publish the peripheral once it succeeds.
HRESULT StreamingListener::Reconfigure()
{
    if (!main_ && !claimed_)
        return E_FAIL;
    MainObject& main = main_ ? *main_ : *claimed_;
    std::uint32_t peripheral = 0, true3d = 0;
    ReadOutputSettings(nullptr, nullptr, &peripheral, nullptr, nullptr, nullptr);
    ReadTrue3DSetting(&true3d);
    main.environment().level3d = true3d ? 2 : 0;
    peripheral_ = static_cast<LONG>(peripheral);
    // Requested bytes become milliseconds: 17640 bytes at 176400 bytes a second give 100 ms. A
    // byte rate of zero gives 0 instead of a division by zero.
    const float ms = format_.bytesPerSecond
                         ? static_cast<float>(requestedBytes_) / static_cast<float>(format_.bytesPerSecond) * 1000.0f
                         : 0.0f;
    return main.engine().OpenOutput(&core_->pose(), bytesPerSample_, static_cast<int>(format_.rate),
                                    format_.channels, static_cast<int>(peripheral), ms, &blockFrames_);
}

void StreamingListener::WatchSettings(StreamingListener& self)
{
    // When both events are signalled the wait reports the lower index, so quitting wins over a
    // settings change.
    const HANDLE events[2] = {self.quit_.get(), self.settingsChanged_.get()};
    for (;;) {
        const DWORD which = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        // A failed wait ends the thread too, instead of looping on the error.
        if (which != WAIT_OBJECT_0 + 1)
            return;
        LibraryLock lock;
        if (self.quitting_)
            return;
        if (SUCCEEDED(self.Reconfigure()))
            PublishPeripheral(self.peripheral_);
    }
}

HRESULT StreamingListener::StartWatcher()
{
    // If the named event already exists, this opens it and ignores the reset and initial state
    // given here.
    settingsChanged_.reset(CreateEventA(nullptr, FALSE, FALSE, kSettingsChangedEvent));
    quit_.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!settingsChanged_.get() || !quit_.get())
        return E_OUTOFMEMORY;
    // Started suspended, so that the handle is stored and the priority lowered before the thread
    // runs.
    watcher_.reset(StartHeldThread<StreamingListener, &WatchSettings>(this, CREATE_SUSPENDED));
    if (!watcher_.get())
        return E_OUTOFMEMORY;
    SetThreadPriority(watcher_.get(), THREAD_PRIORITY_LOWEST);
    ResumeThread(watcher_.get());
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamingListener::Initialize(AmbioStreamingListenerDesc* desc, IAmbio20* api)
{
    LibraryLock lock;
    if (main_)
        return E_FAIL;
    if (!desc || !api || !desc->format || !HasSize(desc))
        return E_INVALIDARG;
    MainObject* main = MainObject::From(api);
    // From here on every failure must pass through the clean-up below, or the claim would stay
    // taken.
    if (!main->ClaimListener())
        return AMBIOERR_ALLOCATED;
    claimed_ = main;
    userData_ = desc->userData;
    const auto& wf = *reinterpret_cast<const WAVEFORMATEX*>(desc->format);
    format_ = {wf.wFormatTag, wf.nChannels, wf.nSamplesPerSec, wf.nAvgBytesPerSec, wf.nBlockAlign, wf.wBitsPerSample};
    HRESULT hr = CheckListenerFormat(format_);
    if (SUCCEEDED(hr)) {
        core_.reset(new (std::nothrow) ListenerCore(main->environment()));
        hr = core_ ? S_OK : E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) {
        bytesPerSample_ = format_.bits / 8;
        requestedBytes_ = desc->requestedBytes;
        hr = Reconfigure();
    }
    if (SUCCEEDED(hr)) {
        // For example, 1024 frames of 4 bytes make a block of 4096 bytes, which the caller reads
        // back from its description.
        blockBytes_ = static_cast<DWORD>(blockFrames_) * format_.blockAlign;
        desc->actualBytes = blockBytes_;
        hr = StartWatcher();
    }
    // No watcher runs here, as starting it is the last step that can fail. With main_ still null,
    // Initialize may be called again.
    if (FAILED(hr)) {
        if (core_)
            main->engine().DetachListener(&core_->pose());
        main->ReleaseListener();
        claimed_ = nullptr;
        return hr;
    }
    // Set only now because the other methods take a non-null main_ to mean initialised.
    main_ = main;
    main_->AddRef();
    const AmbioVector3 front{0, 0, 1}, up{0, 1, 0};
    core_->SetOrientation(front, up);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamingListener::RequestBuffer(void* buffer1, void* buffer2, DWORD bytes2)
{
    LibraryLock lock;
    if (!main_)
        return E_FAIL;
    HRESULT reconfigured = S_OK;
    // Catches a peripheral change that this listener's watcher has not handled. After a failed
    // reopening nothing is published, so the next call tries again while the two still differ.
    if (peripheral_ != CurrentPeripheral()) {
        reconfigured = Reconfigure();
        if (SUCCEEDED(reconfigured))
            PublishPeripheral(peripheral_);
    }
    if (!buffer1)
        return E_INVALIDARG;
    int frames1 = 0, frames2 = 0;
    // Must follow the reopening, which may have changed blockFrames_.
    if (HRESULT hr = SplitBlock(blockFrames_, format_.blockAlign, buffer2 != nullptr, bytes2, &frames1, &frames2);
        FAILED(hr))
        return hr;
    // Reported after the argument checks, so a bad buffer or split returns its own error first.
    if (FAILED(reconfigured))
        return reconfigured;
    return main_->engine().RenderBlock(buffer1, frames1, buffer2, frames2);
}

HRESULT STDMETHODCALLTYPE StreamingListener::SetOrientation(const AmbioVector3* front, const AmbioVector3* up)
{
    LibraryLock lock;
    if (!main_)
        return E_FAIL;
    if (!front || !up)
        return E_INVALIDARG;
    return core_->SetOrientation(*front, *up);
}

HRESULT STDMETHODCALLTYPE StreamingListener::GetOrientation(AmbioVector3* front, AmbioVector3* up)
{
    LibraryLock lock;
    if (!main_)
        return E_FAIL;
    if (!front || !up)
        return E_INVALIDARG;
    core_->GetOrientation(front, up);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamingListener::SetPosition(const AmbioVector3* position)
{
    LibraryLock lock;
    if (!main_)
        return E_FAIL;
    if (!position)
        return E_INVALIDARG;
    core_->SetPosition(*position);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamingListener::GetPosition(AmbioVector3* position)
{
    LibraryLock lock;
    if (!main_)
        return E_FAIL;
    if (!position)
        return E_INVALIDARG;
    core_->GetPosition(position);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamingListener::GetUserData(UINT_PTR* userData)
{
    LibraryLock lock;
    if (!main_)
        return E_FAIL;
    if (!userData)
        return E_INVALIDARG;
    *userData = userData_;
    return S_OK;
}

}  // namespace

// Hands out an object that still needs Initialize; when allocation fails, *object is left
// untouched.
HRESULT MakeStreamingListener(IUnknown** object)
{
    auto* listener = new (std::nothrow) StreamingListener;
    if (!listener)
        return E_OUTOFMEMORY;
    *object = static_cast<IAmbioStreamingListenerInit*>(listener);
    return S_OK;
}

}  // namespace ambio::com
