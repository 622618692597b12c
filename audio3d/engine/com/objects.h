// The library's five classes as the class factory and the main object see
// them: each object's table carries its Initialize after the interface's
// own slots, which only the main object calls.
#pragma once

#include <windows.h>

#include "ambio.h"
#include "emittercore.h"

namespace ambio::com {

enum class ClassKind : int {
    Main = 0,
    CachedEmitter = 1,
    DirectListener = 2,
    StreamingEmitter = 3,
    StreamingListener = 4,
};

struct IAmbioStreamingEmitterInit : public IAmbioStreamingEmitter {
    virtual HRESULT STDMETHODCALLTYPE Initialize(const AmbioStreamingEmitterDesc* desc, IAmbio20* main) = 0;
};

// desc is the narrow record or, told apart by its size, the wide one.
struct IAmbioCachedEmitterInit : public IAmbioCachedEmitter {
    virtual HRESULT STDMETHODCALLTYPE Initialize(AmbioCachedEmitterDesc* desc, IAmbio20* main) = 0;
};

struct IAmbioStreamingListenerInit : public IAmbioStreamingListener {
    virtual HRESULT STDMETHODCALLTYPE Initialize(AmbioStreamingListenerDesc* desc, IAmbio20* main) = 0;
};

struct IAmbioDirectListenerInit : public IAmbioDirectListener {
    virtual HRESULT STDMETHODCALLTYPE Initialize(const AmbioDirectListenerDesc* desc, IAmbio20* main) = 0;
};

// A new object of the kind with a zero count; E_OUTOFMEMORY, or the main
// object's construction result.
HRESULT MakeObject(ClassKind kind, IUnknown** object);

HRESULT MakeMainObject(IUnknown** object);
HRESULT MakeStreamingEmitter(IUnknown** object);
HRESULT MakeStreamingListener(IUnknown** object);
HRESULT MakeDirectListener(IUnknown** object);
HRESULT MakeCachedEmitter(IUnknown** object);

// Lets the MIDI player behind a MIDI emitter of this library take the
// emitter's gain as its volume (null disconnects it).
void ConnectMidiVolume(IAmbioStreamingEmitter* emitter, MidiVolume* player);

// Takes an emitter's finished buffers where they finish (on the rendering
// thread, under the library lock) before their events are signalled.
class BufferDoneSink {
public:
    // True when the sink dealt with the buffer: its event stays unsignalled.
    virtual bool BufferDone(void* event) = 0;

protected:
    ~BufferDoneSink() = default;
};

// Connects the sink to a streaming emitter of this library (null disconnects it).
void ConnectBufferDone(IAmbioStreamingEmitter* emitter, BufferDoneSink* sink);

}  // namespace ambio::com
