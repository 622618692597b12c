// The main object and its two interfaces.
#include "mainobject.h"

#include <new>

#include "comobject.h"
#include "environment.h"
#include "library.h"
#include "objects.h"

namespace ambio::com {

namespace {

// Limits are exclusive: cached emitters take flags 0 to 127, the low seven bits, and streaming
// emitters 0 to 15, the low four.
constexpr std::uint32_t kCachedEmitterFlagLimit = 128;
constexpr std::uint32_t kStreamingEmitterFlagLimit = 16;

// Creates the object through COM and runs its Initialize; on failure no
// object is left behind.
template <typename Init, typename Interface, typename Desc>
HRESULT CreateAndInitialize(const CLSID& clsid, REFIID iid, Desc* desc, IAmbio20* main, Interface** out)
{
    Interface* object = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&object));
    // A success code with no object still counts as failure and becomes E_FAIL, so the caller
    // never sees success with a null pointer.
    if (FAILED(hr) || !object)
        return FAILED(hr) ? hr : E_FAIL;
    // The downcast holds only while the class behind the CLSID implements Init and its
    // QueryInterface hands out that same base pointer.
    hr = static_cast<Init*>(object)->Initialize(desc, main);
    if (FAILED(hr)) {
        // Drops the one reference held here. The out pointer stays null, as each caller cleared it
        // beforehand.
        object->Release();
        return hr;
    }
    *out = object;
    return S_OK;
}

}  // namespace

MainObject::MainObject(HRESULT* result)
    : engine_(static_cast<int>(Processor().family), static_cast<int>(Processor().clockMHz), Processor().kvq != 0,
              &engineResult_, &settings_, HrtfFactory()),
      api_(*this),
      environmentApi_(*this)
{
    // The engine gets the address of the same environment_ that the Api setters change under the
    // library lock. A constructor cannot return a failure, so the engine's result goes out through
    // the pointer and MakeMainObject acts on it.
    engine_.AttachEnvironment(&environment_);
    *result = engineResult_;
}

MainObject::~MainObject() = default;

// Valid only for an Api that sits inside a MainObject, because the cast is not checked at run
// time. Null gives null.
MainObject* MainObject::From(IAmbio20* api) { return api ? &static_cast<Api*>(api)->owner_ : nullptr; }

HRESULT STDMETHODCALLTYPE MainObject::QueryInterface(REFIID iid, void** out)
{
    LibraryLock lock;
    if (!out)
        return E_POINTER;
    *out = nullptr;
    IUnknown* found = nullptr;
    // COM tells objects apart by their IUnknown pointer, so this answer must stay the same for the
    // object's whole life.
    if (iid == IID_IUnknown)
        found = this;
    else if (iid == IID_IAmbio20)
        found = &api_;
    else if (iid == IID_IAmbioEnvironment)
        found = &environmentApi_;
    else
        return E_NOINTERFACE;
    found->AddRef();
    *out = found;
    return S_OK;
}

ULONG STDMETHODCALLTYPE MainObject::AddRef()
{
    ObjectAdded();
    return static_cast<ULONG>(InterlockedIncrement(&refs_));
}

ULONG STDMETHODCALLTYPE MainObject::Release()
{
    ObjectReleased();
    // The new count is kept in a local because refs_ is gone once the object has deleted itself.
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0)
        delete this;
    return static_cast<ULONG>(n);
}

// Allows one listener at a time. Test and increment share one lock, so two threads cannot both
// find the count at zero.
bool MainObject::ClaimListener()
{
    LibraryLock lock;
    if (listeners_ != 0)
        return false;
    ++listeners_;
    return true;
}

void MainObject::ReleaseListener()
{
    LibraryLock lock;
    // Without this test, a release with no claim would move the count off zero, and ClaimListener,
    // which wants exactly zero, would then refuse.
    if (listeners_ > 0)
        --listeners_;
}

HRESULT MakeMainObject(IUnknown** object)
{
    HRESULT hr = S_OK;
    auto* main = new (std::nothrow) MainObject(&hr);
    if (!main)
        return E_OUTOFMEMORY;
    if (FAILED(hr)) {
        // Deleted directly rather than through Release, as no reference has been handed out yet.
        delete main;
        return hr;
    }
    *object = main;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE MainObject::Api::CreateCachedEmitter(AmbioCachedEmitterDesc* desc,
                                                               IAmbioCachedEmitter** emitter, void*)
{
    // Cleared before the checks, so a caller that ignores the error finds null and not an old
    // pointer. The other create methods do the same.
    if (emitter)
        *emitter = nullptr;
    if (!desc || !emitter || !HasSize(desc) || desc->fileName[0] == '\0' || desc->flags >= kCachedEmitterFlagLimit)
        return E_INVALIDARG;
    return CreateAndInitialize<IAmbioCachedEmitterInit>(CLSID_AmbioCachedEmitter, IID_IAmbioCachedEmitter, desc,
                                                         this, emitter);
}

HRESULT STDMETHODCALLTYPE MainObject::Api::CreateDirectListener(const AmbioDirectListenerDesc* desc,
                                                                IAmbioDirectListener** listener, void*)
{
    if (listener)
        *listener = nullptr;
    if (!desc || !listener || !HasSize(desc))
        return E_INVALIDARG;
    // DirectListener's Initialize calls back into CreateStreamingListener on this same main object
    // while it holds the library lock, which works because that lock is re-entrant.
    return CreateAndInitialize<IAmbioDirectListenerInit>(CLSID_AmbioDirectListener, IID_IAmbioDirectListener, desc,
                                                         this, listener);
}

HRESULT STDMETHODCALLTYPE MainObject::Api::CreateStreamingEmitter(const AmbioStreamingEmitterDesc* desc,
                                                                  IAmbioStreamingEmitter** emitter, void*)
{
    if (emitter)
        *emitter = nullptr;
    if (!desc || !emitter || !HasSize(desc) || desc->bufferMode > AMBIO_BUFFERMODE_REPEAT || !desc->format ||
        desc->flags >= kStreamingEmitterFlagLimit)
        return E_INVALIDARG;
    return CreateAndInitialize<IAmbioStreamingEmitterInit>(CLSID_AmbioStreamingEmitter, IID_IAmbioStreamingEmitter,
                                                           desc, this, emitter);
}

HRESULT STDMETHODCALLTYPE MainObject::Api::CreateStreamingListener(AmbioStreamingListenerDesc* desc,
                                                                   IAmbioStreamingListener** listener, void*)
{
    if (listener)
        *listener = nullptr;
    // The descriptor is not const because results come back in it: DirectListener reads
    // actualBytes after the call to size its blocks.
    if (!desc || !listener || !HasSize(desc) || !desc->format)
        return E_INVALIDARG;
    return CreateAndInitialize<IAmbioStreamingListenerInit>(CLSID_AmbioStreamingListener,
                                                            IID_IAmbioStreamingListener, desc, this, listener);
}

HRESULT STDMETHODCALLTYPE MainObject::Api::GetEnvironment(AmbioEnvironment* environment)
{
    LibraryLock lock;
    if (!environment)
        return E_INVALIDARG;
    // The namespace must be spelled out here and in the three methods below: inside the class the
    // plain name finds the method itself and hides the free function.
    ambio::GetEnvironment(owner_.environment_, environment);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE MainObject::Api::GetReverb(AmbioReverbModel* reverb)
{
    LibraryLock lock;
    return ambio::GetReverb(owner_.environment_, reverb);
}

HRESULT STDMETHODCALLTYPE MainObject::Api::SetEnvironment(const AmbioEnvironment* environment)
{
    LibraryLock lock;
    return ambio::SetEnvironment(owner_.environment_, environment);
}

HRESULT STDMETHODCALLTYPE MainObject::Api::SetReverb(const AmbioReverbModel* reverb)
{
    LibraryLock lock;
    return ambio::SetReverb(owner_.environment_, reverb);
}

}  // namespace ambio::com
