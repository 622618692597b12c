// The streaming emitter: COM surface, format set-up with the ACM for
// non-PCM sources, and conversion of submitted buffers. Queue, pull and
// geometry are the core's.
#include <windows.h>

#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <cstring>
#include <memory>
#include <new>

#include "comobject.h"
#include "emittercore.h"
#include "listenercore.h"
#include "mainobject.h"
#include "objects.h"

namespace ambio::com {

namespace {

// Levels run from 0 to 2; a new emitter starts at 1.
constexpr DWORD kMaxLevelSetting = 2;
constexpr std::size_t kPcmFormatBytes = 16;  // PCM formats may come without the extra-size field

// Made empty and brought to life by Initialize; until that succeeds, the methods that read or
// change the emitter return E_FAIL. Submitted buffers pass through Convert when a codec stream is
// open, then into the core, which the engine pulls from. The core reports back through the
// privately inherited BufferCompletion. Methods take the LibraryLock because buffers finish on the
// rendering thread under that same lock.
class StreamingEmitter final : public CountedObject<StreamingEmitter, IAmbioStreamingEmitterInit>,
                               private BufferCompletion {
public:
    ~StreamingEmitter() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        LibraryLock lock;
        return QueryOne(iid, IID_IAmbioStreamingEmitter, out);
    }
    HRESULT STDMETHODCALLTYPE GetLevelSetting(DWORD* level) override;
    HRESULT STDMETHODCALLTYPE GetModel(AmbioEmitterModel* model) override;
    HRESULT STDMETHODCALLTYPE GetMuteState(DWORD* mute) override;
    HRESULT STDMETHODCALLTYPE GetOrientation(AmbioVector3* orientation) override;
    HRESULT STDMETHODCALLTYPE GetPitch(float* pitch) override;
    HRESULT STDMETHODCALLTYPE GetUserData(UINT_PTR* userData) override;
    HRESULT STDMETHODCALLTYPE GetPosition(AmbioVector3* position) override;
    HRESULT STDMETHODCALLTYPE QueryMediaState(AmbioMediaState* state) override;
    HRESULT STDMETHODCALLTYPE SetLevelSetting(DWORD level) override;
    HRESULT STDMETHODCALLTYPE SetModel(const AmbioEmitterModel* model) override;
    HRESULT STDMETHODCALLTYPE SetMuteState(DWORD mute) override;
    HRESULT STDMETHODCALLTYPE SetOrientation(const AmbioVector3* orientation) override;
    HRESULT STDMETHODCALLTYPE SetPitch(float pitch) override;
    HRESULT STDMETHODCALLTYPE SetPosition(const AmbioVector3* position) override;
    HRESULT STDMETHODCALLTYPE Flush() override;
    HRESULT STDMETHODCALLTYPE SubmitBuffer(AmbioBufferHeader* header) override;
    HRESULT STDMETHODCALLTYPE Initialize(const AmbioStreamingEmitterDesc* desc, IAmbio20* main) override;

    // Has no effect before Initialize, since there is no core yet to take the player. ConnectSink,
    // in contrast, can be called at any time.
    void ConnectMidi(MidiVolume* player)
    {
        LibraryLock lock;
        if (core_)
            core_->SetMidiPlayer(player);
    }
    void ConnectSink(BufferDoneSink* sink)
    {
        // The lock keeps the pointer from changing while Signal is using it on the rendering
        // thread.
        LibraryLock lock;
        doneSink_ = sink;
    }

private:
    // Convert leaves only the locked address in the buffer header, so the handle that GlobalFree
    // needs is looked up from that address.
    void FreeConverted(void* memory) override { GlobalFree(GlobalHandle(memory)); }
    // The sink is asked first, even about a null event, so it can take over a buffer that has no
    // event. If it declines or none is connected, a non-null event is set.
    void Signal(void* event) override
    {
        if (doneSink_ && doneSink_->BufferDone(event))
            return;
        if (event)
            SetEvent(event);
    }
    HRESULT SetUpFormats(const WAVEFORMATEX& source);
    HRESULT Convert(AmbioBufferHeader* header);
    // core_ is assigned only near the end of a successful Initialize, so a non-null core also
    // means that the engine source was added.
    bool Ready() const { return core_ != nullptr; }

    // A counted reference, taken at the end of Initialize and given back in the destructor; null
    // until then.
    MainObject* main_ = nullptr;
    // The format of what the core and the engine are fed: the source's own for PCM and MIDI,
    // otherwise the codec's output.
    WAVEFORMATEX pcm_{};
    std::unique_ptr<std::uint8_t[]> sourceFormat_;
    // Null for PCM and MIDI. SubmitBuffer decides by this alone whether a buffer needs converting.
    HACMSTREAM stream_ = nullptr;
    std::unique_ptr<EmitterCore> core_;
    // Not owned: the sink must be disconnected with null before it is destroyed.
    BufferDoneSink* doneSink_ = nullptr;
    SourceNode* node_ = nullptr;
    UINT_PTR userData_ = 0;
    std::uint32_t bufferMode_ = AMBIO_BUFFERMODE_QUEUE;
    DWORD level_ = 1;
};

// The order matters. The source leaves the engine first, so nothing pulls from the core while it
// is taken down. The core is abandoned while this object is still whole, because the core holds it
// as its BufferCompletion. The main object is released last, since the engine used above lives
// inside it and this may be its final reference.
StreamingEmitter::~StreamingEmitter()
{
    LibraryLock lock;
    if (main_ && node_)
        main_->engine().RemoveSource(node_);
    if (core_)
        core_->Abandon();
    if (stream_) {
        const AcmDriverLock drivers;
        acmStreamClose(stream_, 0);
    }
    if (main_)
        main_->Release();
}

HRESULT StreamingEmitter::SetUpFormats(const WAVEFORMATEX& source)
{
    if (source.wFormatTag == WAVE_FORMAT_PCM || source.wFormatTag == MIDI_PSEUDO_FORMAT) {
        // Reads only the first 16 bytes, because a plain PCM record may end there and cbSize would
        // lie beyond it. The field is then set to zero instead of being copied.
        std::memcpy(&pcm_, &source, kPcmFormatBytes);
        pcm_.cbSize = 0;
        return S_OK;
    }
    // A codec format carries cbSize extra bytes behind the 18-byte structure, and the codec needs
    // them. IMA ADPCM, for example, has 2, giving 20 bytes to copy.
    const std::size_t bytes = sizeof(WAVEFORMATEX) + source.cbSize;
    sourceFormat_.reset(new (std::nothrow) std::uint8_t[bytes]);
    if (!sourceFormat_)
        return E_OUTOFMEMORY;
    std::memcpy(sourceFormat_.get(), &source, bytes);
    auto* src = reinterpret_cast<WAVEFORMATEX*>(sourceFormat_.get());
    pcm_ = WAVEFORMATEX{};
    pcm_.wFormatTag = WAVE_FORMAT_PCM;
    const AcmDriverLock drivers;
    // Only the PCM tag is fixed; the ACM fills in the rate, channels and sample size, so these can
    // differ from the source's. Just the errors below end the set-up here; after another failure
    // the result of acmStreamOpen decides.
    const MMRESULT suggested = acmFormatSuggest(nullptr, src, &pcm_, sizeof pcm_, ACM_FORMATSUGGESTF_WFORMATTAG);
    if (suggested == MMSYSERR_INVALHANDLE || suggested == MMSYSERR_INVALFLAG || suggested == MMSYSERR_INVALPARAM)
        return E_FAIL;
    if (acmStreamOpen(&stream_, nullptr, src, &pcm_, nullptr, 0, 0, 0) != MMSYSERR_NOERROR) {
        // Cleared so that the destructor does not close a stream that never opened.
        stream_ = nullptr;
        return E_FAIL;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamingEmitter::Initialize(const AmbioStreamingEmitterDesc* desc, IAmbio20* main)
{
    LibraryLock lock;
    // An emitter is set up once; a second call after success is refused, so the source node and
    // the main object's count are never taken twice.
    if (Ready())
        return E_FAIL;
    if (!desc)
        return E_INVALIDARG;
    // Only the low four flag bits are accepted: 15 passes and 16 is refused.
    if (!HasSize(desc) || desc->bufferMode > AMBIO_BUFFERMODE_REPEAT || !desc->format || desc->flags >= 16 || !main)
        return E_INVALIDARG;
    MainObject* owner = MainObject::From(main);
    const auto& source = *reinterpret_cast<const WAVEFORMATEX*>(desc->format);
    userData_ = desc->userData;
    HRESULT hr = SetUpFormats(source);
    if (FAILED(hr))
        return hr;
    const bool midi = source.wFormatTag == MIDI_PSEUDO_FORMAT;
    // The source's PCM, or what the codec turns it into, must hold whole frames.
    if (!midi && !PlayablePcm(pcm_.nChannels, pcm_.nSamplesPerSec, pcm_.wBitsPerSample, pcm_.nBlockAlign))
        return AMBIOERR_BADFORMAT;
    EmitterSetup setup;
    // MIDI skips the PCM check above, so its channel count and block size may be zero; 1 is used
    // instead to keep zeros out of the layout.
    setup.layout.channels = pcm_.nChannels ? pcm_.nChannels : 1;
    setup.layout.bits = pcm_.wBitsPerSample;
    setup.layout.keepChannels = (desc->flags & AMBIO_EMITTER_KEEPCHANNELS) != 0;
    setup.layout.blockAlign = pcm_.nBlockAlign ? pcm_.nBlockAlign : 1;
    setup.sampleRate = static_cast<int>(pcm_.nSamplesPerSec);
    setup.floatPath = Processor().kvq == 0;
    setup.bufferMode = desc->bufferMode;
    setup.flags = desc->flags;
    setup.midi = midi;
    setup.converted = stream_ != nullptr;
    // The core receives this object as its BufferCompletion. It stays in a local pointer for now,
    // so an early return frees it and Ready stays false.
    auto core = std::unique_ptr<EmitterCore>(
        new (std::nothrow) EmitterCore(setup, Tables(), owner->environment(), *this));
    if (!core)
        return E_OUTOFMEMORY;
    // The rate of what the engine is fed (a converter may suggest another).
    const int rate = pcm_.nSamplesPerSec ? static_cast<int>(pcm_.nSamplesPerSec) : 1;
    // A stereo source is added with one channel, or with two when AMBIO_EMITTER_KEEPCHANNELS is
    // set. On success node_ identifies the source for later gain queries and for its removal.
    hr = owner->engine().AddSource(core.get(), rate, setup.layout.keepChannels ? setup.layout.channels : 1,
                                   desc->flags & AMBIO_EMITTER_NODOPPLER, desc->flags & AMBIO_EMITTER_NONPOSITIONAL,
                                   desc->flags & AMBIO_EMITTER_KEEPCHANNELS, desc->flags & AMBIO_EMITTER_NOREVERB,
                                   &node_);
    if (FAILED(hr))
        return hr;
    core_ = std::move(core);
    bufferMode_ = desc->bufferMode;
    main_ = owner;
    // Keeps the engine and the environment, to which the core was given a reference, alive even if
    // the application releases its own pointer to the main object first.
    main_->AddRef();
    return S_OK;
}

// Replaces the header's data and length with decoded PCM in newly allocated memory, keeping the
// caller's values in callerData and callerBytes. The data and length are changed only at the very
// end, so a failure leaves them as they were.
HRESULT StreamingEmitter::Convert(AmbioBufferHeader* header)
{
    header->callerData = header->data;
    header->callerBytes = header->bytes;
    // An empty buffer goes on to the core unconverted, still with the caller's own pointer.
    if (header->bytes == 0)
        return S_OK;
    DWORD estimate = 0;
    // Asks how much output this many source bytes can need. A zero answer is treated as a failure,
    // as there would be no room to decode into.
    if (acmStreamSize(stream_, header->bytes, &estimate, ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR || !estimate)
        return E_FAIL;
    // The block stays locked after a successful conversion, because the header keeps its address
    // and not its handle.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, estimate);
    void* destination = memory ? GlobalLock(memory) : nullptr;
    if (!destination) {
        if (memory)
            GlobalFree(memory);
        return E_OUTOFMEMORY;
    }
    ACMSTREAMHEADER ash{};
    ash.cbStruct = sizeof ash;
    ash.pbSrc = static_cast<BYTE*>(header->data);
    ash.cbSrcLength = header->bytes;
    ash.pbDst = static_cast<BYTE*>(destination);
    ash.cbDstLength = estimate;
    bool ok = acmStreamPrepareHeader(stream_, &ash, 0) == MMSYSERR_NOERROR;
    if (ok) {
        // Each buffer is decoded as a stream of its own: START resets the codec's state and END
        // draws out what it still holds. Nothing carries over, so a buffer must not rely on data
        // from the one before it.
        ok = acmStreamConvert(stream_, &ash, ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END) == MMSYSERR_NOERROR;
        acmStreamUnprepareHeader(stream_, &ash, 0);
    }
    if (!ok) {
        GlobalUnlock(memory);
        GlobalFree(memory);
        return E_FAIL;
    }
    // The converted length is what the codec produced, not the estimate.
    header->data = destination;
    header->bytes = ash.cbDstLengthUsed;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamingEmitter::SubmitBuffer(AmbioBufferHeader* header)
{
    LibraryLock lock;
    if (!Ready())
        return E_FAIL;
    // Repeat mode holds one buffer at a time, so another is refused while one is current. This
    // comes before the conversion, so no memory is allocated for a refused buffer.
    if (bufferMode_ == AMBIO_BUFFERMODE_REPEAT && core_->HasCurrent())
        return E_FAIL;
    // A header still in the queue must not come in again: Convert would overwrite callerData with
    // the converted address and lose the caller's pointer.
    if (!HasSize(header) || (header->state & AMBIO_BUFFER_QUEUED))
        return E_INVALIDARG;
    if (stream_) {
        void* const callerData = header->data;
        const std::uint32_t callerBytes = header->bytes;
        if (FAILED(Convert(header))) {
            header->data = callerData;
            header->bytes = callerBytes;
            return E_FAIL;
        }
    }
    return core_->Submit(header);
}

HRESULT STDMETHODCALLTYPE StreamingEmitter::Flush()
{
    LibraryLock lock;
    if (!Ready())
        return E_FAIL;
    core_->Flush();
    return S_OK;
}

// The accessors from here on follow one pattern: take the lock, return E_FAIL before Initialize,
// return E_INVALIDARG for an unusable argument, then read or change the state. A new one should
// keep that order, since core_ is null until Ready holds.
HRESULT STDMETHODCALLTYPE StreamingEmitter::GetLevelSetting(DWORD* level)
{
    LibraryLock lock;
    if (!Ready())
        return E_FAIL;
    if (!level)
        return E_INVALIDARG;
    *level = level_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamingEmitter::SetLevelSetting(DWORD level)
{
    LibraryLock lock;
    if (!Ready())
        return E_FAIL;
    if (level > kMaxLevelSetting)
        return E_INVALIDARG;
    // Only stored for GetLevelSetting to hand back; no other method of this class reads it.
    level_ = level;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamingEmitter::GetModel(AmbioEmitterModel* model)
{
    LibraryLock lock;
    if (!Ready())
        return E_FAIL;
    // The record's size is checked on reads too, so the caller must fill it in before the call.
    if (!HasSize(model))
        return E_INVALIDARG;
    core_->GetModel(model);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamingEmitter::SetModel(const AmbioEmitterModel* model)
{
    LibraryLock lock;
    if (!Ready())
        return E_FAIL;
    if (!HasSize(model))
        return E_INVALIDARG;
    // The core judges the values and its result goes straight to the caller; only the record's
    // size is checked here.
    return core_->SetModel(*model);
}

HRESULT STDMETHODCALLTYPE StreamingEmitter::GetMuteState(DWORD* mute)
{
    LibraryLock lock;
    if (!Ready())
        return E_FAIL;
    if (!mute)
        return E_INVALIDARG;
    *mute = core_->mute();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamingEmitter::SetMuteState(DWORD mute)
{
    LibraryLock lock;
    if (!Ready())
        return E_FAIL;
    core_->SetMute(mute);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamingEmitter::GetOrientation(AmbioVector3* orientation)
{
    LibraryLock lock;
    if (!Ready())
        return E_FAIL;
    if (!orientation)
        return E_INVALIDARG;
    core_->GetOrientation(orientation);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamingEmitter::SetOrientation(const AmbioVector3* orientation)
{
    LibraryLock lock;
    if (!Ready())
        return E_FAIL;
    if (!orientation)
        return E_INVALIDARG;
    return core_->SetOrientation(*orientation);
}

HRESULT STDMETHODCALLTYPE StreamingEmitter::GetPosition(AmbioVector3* position)
{
    LibraryLock lock;
    if (!Ready())
        return E_FAIL;
    if (!position)
        return E_INVALIDARG;
    core_->GetPosition(position);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamingEmitter::SetPosition(const AmbioVector3* position)
{
    LibraryLock lock;
    if (!Ready())
        return E_FAIL;
    if (!position)
        return E_INVALIDARG;
    // Any position is taken once the pointer is non-null, whereas SetOrientation can pass on a
    // refusal from the core.
    core_->SetPosition(*position);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamingEmitter::GetPitch(float* pitch)
{
    LibraryLock lock;
    if (!Ready())
        return E_FAIL;
    if (!pitch)
        return E_INVALIDARG;
    *pitch = core_->pitch();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamingEmitter::SetPitch(float pitch)
{
    LibraryLock lock;
    if (!Ready())
        return E_FAIL;
    return core_->SetPitch(pitch);
}

HRESULT STDMETHODCALLTYPE StreamingEmitter::GetUserData(UINT_PTR* userData)
{
    LibraryLock lock;
    if (!Ready())
        return E_FAIL;
    if (!userData)
        return E_INVALIDARG;
    *userData = userData_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamingEmitter::QueryMediaState(AmbioMediaState* state)
{
    LibraryLock lock;
    if (!Ready())
        return E_FAIL;
    if (!HasSize(state))
        return E_INVALIDARG;
    // A stream has no known end, so the state is reported as playing even when the queue is empty,
    // and length and loop count are always zero. Only position and gain are live values.
    state->state = AMBIO_MEDIA_PLAYING;
    state->position = static_cast<float>(core_->SecondsConsumed());
    state->length = 0.0f;
    state->loopsDone = 0;
    // Stays zero, reported as no gain, if the engine does not write a value.
    float gain = 0.0f;
    main_->engine().QuerySourceGain(node_, &gain);
    state->gain = gain;
    return S_OK;
}

}  // namespace

// The casts are unchecked, so the emitter must come from MakeStreamingEmitter; another
// implementation of the interface would be misread as this class. A null emitter is ignored.
void ConnectMidiVolume(IAmbioStreamingEmitter* emitter, MidiVolume* player)
{
    if (emitter)
        static_cast<StreamingEmitter*>(static_cast<IAmbioStreamingEmitterInit*>(emitter))->ConnectMidi(player);
}

void ConnectBufferDone(IAmbioStreamingEmitter* emitter, BufferDoneSink* sink)
{
    if (emitter)
        static_cast<StreamingEmitter*>(static_cast<IAmbioStreamingEmitterInit*>(emitter))->ConnectSink(sink);
}

// The new emitter has a zero count and no core, so the caller must AddRef it and then call
// Initialize. On failure object is not written; MakeObject has already set it to null.
HRESULT MakeStreamingEmitter(IUnknown** object)
{
    auto* emitter = new (std::nothrow) StreamingEmitter;
    if (!emitter)
        return E_OUTOFMEMORY;
    *object = static_cast<IAmbioStreamingEmitterInit*>(emitter);
    return S_OK;
}

}  // namespace ambio::com
