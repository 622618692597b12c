// The main object: one render engine, the environment it reads, the emitter
// groups and the count of its one listener. IAmbio20 and IAmbioEnvironment
// are carried by two inner objects that forward IUnknown to it.
#pragma once

#include <windows.h>

#include "ambio.h"
#include "emittergroups.h"
#include "renderengine.h"
#include "settings.h"

namespace ambio::com {

// The parts that share one lifetime. Both inner objects pass AddRef and Release here, so a pointer
// to either interface keeps the engine, the environment and the emitter groups alive with it.
// QueryInterface goes the same way, so the answer does not depend on which interface was asked.
class MainObject final : public IUnknown {
public:
    // A constructor returns no value, so its outcome comes back through result, which MakeObject's
    // callers can see as a failure.
    MainObject(HRESULT* result);
    ~MainObject();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // The main object behind an IAmbio20 this library made.
    static MainObject* From(IAmbio20* api);

    // These accessors hand out references to members, valid only while the main object lives. A
    // holder that uses them later must keep a count on it, as StreamingEmitter does.
    RenderEngine& engine() { return engine_; }
    EngineEnvironment& environment() { return environment_; }
    EmitterGroups& groups() { return groups_; }
    // Points into this object and adds no reference.
    IAmbio20* api() { return &api_; }
    // One listener per main object.
    bool ClaimListener();
    void ReleaseListener();

private:
    class Api final : public IAmbio20 {
    public:
        explicit Api(MainObject& owner) : owner_(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return owner_.QueryInterface(iid, out); }
        ULONG STDMETHODCALLTYPE AddRef() override { return owner_.AddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return owner_.Release(); }
        HRESULT STDMETHODCALLTYPE CreateCachedEmitter(AmbioCachedEmitterDesc* desc, IAmbioCachedEmitter** emitter,
                                                      void* reserved) override;
        HRESULT STDMETHODCALLTYPE CreateDirectListener(const AmbioDirectListenerDesc* desc,
                                                       IAmbioDirectListener** listener, void* reserved) override;
        HRESULT STDMETHODCALLTYPE CreateStreamingEmitter(const AmbioStreamingEmitterDesc* desc,
                                                         IAmbioStreamingEmitter** emitter, void* reserved) override;
        HRESULT STDMETHODCALLTYPE CreateStreamingListener(AmbioStreamingListenerDesc* desc,
                                                          IAmbioStreamingListener** listener, void* reserved) override;
        HRESULT STDMETHODCALLTYPE GetEnvironment(AmbioEnvironment* environment) override;
        HRESULT STDMETHODCALLTYPE GetReverb(AmbioReverbModel* reverb) override;
        HRESULT STDMETHODCALLTYPE SetEnvironment(const AmbioEnvironment* environment) override;
        HRESULT STDMETHODCALLTYPE SetReverb(const AmbioReverbModel* reverb) override;

        // Public, unlike the same field in Environment, so code outside Api can step from the
        // interface to its main object. It is uncounted: the inner object is a member of its
        // owner, and a count would keep the owner alive forever.
        MainObject& owner_;
    };

    // Holds no logic of its own: the four calls go on to api_, so both interfaces act on the same
    // state.
    class Environment final : public IAmbioEnvironment {
    public:
        explicit Environment(MainObject& owner) : owner_(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return owner_.QueryInterface(iid, out); }
        ULONG STDMETHODCALLTYPE AddRef() override { return owner_.AddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return owner_.Release(); }
        HRESULT STDMETHODCALLTYPE GetEnvironment(AmbioEnvironment* e) override { return owner_.api_.GetEnvironment(e); }
        HRESULT STDMETHODCALLTYPE GetReverb(AmbioReverbModel* r) override { return owner_.api_.GetReverb(r); }
        HRESULT STDMETHODCALLTYPE SetEnvironment(const AmbioEnvironment* e) override { return owner_.api_.SetEnvironment(e); }
        HRESULT STDMETHODCALLTYPE SetReverb(const AmbioReverbModel* r) override { return owner_.api_.SetReverb(r); }

    private:
        MainObject& owner_;
    };

    RegistryEngineSettings settings_;
    EngineEnvironment environment_;
    // Declared before engine_ because members are initialised in declaration order: placed after
    // it, this initialiser would overwrite a result stored while the engine was being constructed.
    HResult engineResult_ = kSOk;
    RenderEngine engine_;
    EmitterGroups groups_;
    // Starts at zero; the creator takes the first reference, as ClassFactory::CreateInstance does.
    LONG refs_ = 0;
    LONG listeners_ = 0;
    Api api_;
    Environment environmentApi_;
};

}  // namespace ambio::com
