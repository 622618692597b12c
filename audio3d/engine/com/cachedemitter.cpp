// The cached emitter's COM surface: Initialize, the methods forwarded to the
// inner emitter, media control, marks, cache time and destruction.
#include "cachedemitter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "mainobject.h"
#include "teardownpause.h"

namespace ambio::com {

namespace {

// Flags must lie below this, so only the low seven bits may be set.
constexpr std::uint32_t kFlagLimit = 128;
// Characters of a name that are kept; the terminator goes at this index.
constexpr std::size_t kNameLimit = 259;
// How long the last Release waits for the fill thread to end.
constexpr DWORD kFillThreadEndMs = 2000;

// Either form of the description as the narrow record; false when its size
// is neither.
bool CopyDescription(const AmbioCachedEmitterDesc* desc, AmbioCachedEmitterDesc* out)
{
    *out = AmbioCachedEmitterDesc{};
    if (!desc)
        return false;
    // The caller's cbSize tells the two forms apart, so no other field is read before it has been
    // matched.
    if (desc->cbSize == sizeof(AmbioCachedEmitterDesc)) {
        *out = *desc;
        // An unterminated name is cut to 259 characters here, so that later string reads stop
        // inside the record.
        out->fileName[kNameLimit] = '\0';
        return true;
    }
    if (desc->cbSize != sizeof(AmbioCachedEmitterDescW))
        return false;
    const auto* wide = reinterpret_cast<const AmbioCachedEmitterDescW*>(desc);
    out->cbSize = sizeof *out;
    out->flags = wide->flags;
    out->groupId = wide->groupId;
    out->completionEvent = wide->completionEvent;
    out->userData = wide->userData;
    // Keeps the low byte of each character: both U+0041 and U+0141 become 'A'. The record was
    // zeroed, so the result is terminated, and a null name comes out empty, which Initialize
    // refuses.
    for (std::size_t i = 0; wide->fileName && i < kNameLimit && wide->fileName[i]; ++i)
        out->fileName[i] = static_cast<char>(wide->fileName[i] & 0xFF);
    return true;
}

}  // namespace

void CachedEmitter::LastReleased()
{
    // The fill thread takes the library lock: it is ended before the lock is.
    if (thread_.get())
        SetEvent(events_[kQuit].get());
    // The emitter may be destroyed within this call or by the fill thread afterwards, so nothing
    // may touch its members from here on.
    LetGoAfterThread(this, thread_.get(), kFillThreadEndMs);
}

// Runs where the last holder let go: on the caller's thread, or on the fill
// thread once it has left its loop.
CachedEmitter::~CachedEmitter()
{
    // Out of the group first: another member's group control must not
    // reach an emitter being torn down.
    {
        LibraryLock lock;
        // From here Inner and the other methods that test this flag answer E_FAIL.
        initialised_ = false;
        if (membership_)
            main_->groups().Leave(membership_, this);
        membership_ = nullptr;
    }
    // The engine stops asking for the player's volume before the player goes.
    if (inner_) {
        // The inner emitter is disconnected before it is released, so it has no sink left to
        // report finished buffers to while this object is coming apart.
        ConnectBufferDone(inner_, nullptr);
        inner_->Release();
        inner_ = nullptr;
    }
    if (midi_) {
        // The player is stopped and closed before its buffers are freed, so that none goes while
        // the stream may still use it.
        midi_->Stop();
        midi_->Close();
        midi_->FreeBuffers();
        midi_.reset();
    }
    TeardownPause();
    if (urlmon_)
        FreeLibrary(urlmon_);
    // Taken again for the views and the shared temporary file list. The views are released before
    // the file they read from is closed.
    LibraryLock lock;
    ReleaseViews();
    file_.reset();
    for (TempFileRecord*& record : tempRecords_) {
        if (!record)
            continue;
        // The last holder: no emitter reads the file any more, and closing
        // the record's handle removes it.
        HANDLE deleteOnClose = record->deleteOnClose;
        if (TempFiles().Release(record) && deleteOnClose)
            CloseHandle(deleteOnClose);
        record = nullptr;
    }
    // main_ alone does not prove a reference: an Initialize that failed while opening the media
    // leaves it set without one.
    if (mainHeld_)
        main_->Release();
}

HRESULT STDMETHODCALLTYPE CachedEmitter::Initialize(AmbioCachedEmitterDesc* desc, IAmbio20* main)
{
    {
        LibraryLock lock;
        // One attempt per object. Arguments refused below can be corrected and tried again, but
        // once attempted_ is set even a failed download or open is final.
        if (initialised_ || attempted_)
            return E_FAIL;
        AmbioCachedEmitterDesc d;
        if (!CopyDescription(desc, &d) || d.flags >= kFlagLimit || !main || d.fileName[0] == '\0')
            return E_INVALIDARG;
        attempted_ = true;
        wholeFile_ = (d.flags & AMBIO_CACHED_WHOLEFILE) != 0;
        completion_ = d.completionEvent;
        userData_ = d.userData;
        flags_ = d.flags;
        if (d.flags & AMBIO_CACHED_GROUPED)
            groupId_ = d.groupId;
        name_ = d.fileName;
    }
    // The download and the media's files (a whole-file conversion among
    // them) are worked on without the lock: the listeners render meanwhile.
    // Until the end the emitter is not initialised and its methods fail.
    if (IsUrlName(name_)) {
        if (HRESULT hr = DownloadUrl(); FAILED(hr))
            return hr;
        // The narrow record names the cache file from now on.
        if (desc->cbSize == sizeof(AmbioCachedEmitterDesc)) {
            // At most 259 characters are copied, which leaves room for the terminator. A wide
            // description is not written back.
            const std::size_t n = std::min(name_.size(), kNameLimit);
            std::memcpy(desc->fileName, name_.data(), n);
            desc->fileName[n] = '\0';
        }
    }
    // Held without a reference until nothing can fail any more; mainHeld_ then tells the
    // destructor to release it.
    main_ = MainObject::From(main);
    HRESULT hr = IsMidiName(name_) ? OpenMidiMedia() : OpenWaveMedia();
    LibraryLock lock;
    // Joining is the last step that can fail, so no failure path has to leave the group. A group
    // id of 0 means no group, even with the grouped flag set.
    if (SUCCEEDED(hr) && groupId_ != 0)
        hr = main_->groups().Join(this, groupId_, &membership_);
    if (FAILED(hr))
        return hr;
    main_->AddRef();
    mainHeld_ = true;
    initialised_ = true;
    return S_OK;
}

// Tests initialised_ and not just the pointer, because inner_ may already be set while Initialize
// is still working without the lock.
IAmbioStreamingEmitter* CachedEmitter::Inner()
{
    LibraryLock lock;
    return initialised_ ? inner_ : nullptr;
}

// The inner emitter takes the lock itself.
#define AMBIO_FORWARD(method, type, arg)                         \
    HRESULT STDMETHODCALLTYPE CachedEmitter::method(type arg)    \
    {                                                            \
        IAmbioStreamingEmitter* inner = Inner();                 \
        return inner ? inner->method(arg) : E_FAIL;              \
    }

// Each line expands to a whole method that fails with E_FAIL until Initialize has succeeded.
AMBIO_FORWARD(GetLevelSetting, DWORD*, level)
AMBIO_FORWARD(GetModel, AmbioEmitterModel*, model)
AMBIO_FORWARD(GetMuteState, DWORD*, mute)
AMBIO_FORWARD(GetOrientation, AmbioVector3*, orientation)
AMBIO_FORWARD(GetPitch, float*, pitch)
AMBIO_FORWARD(GetPosition, AmbioVector3*, position)
AMBIO_FORWARD(SetLevelSetting, DWORD, level)
AMBIO_FORWARD(SetModel, const AmbioEmitterModel*, model)
AMBIO_FORWARD(SetMuteState, DWORD, mute)
AMBIO_FORWARD(SetOrientation, const AmbioVector3*, orientation)
AMBIO_FORWARD(SetPitch, float, pitch)
AMBIO_FORWARD(SetPosition, const AmbioVector3*, position)

#undef AMBIO_FORWARD

HRESULT STDMETHODCALLTYPE CachedEmitter::GetUserData(UINT_PTR* userData)
{
    LibraryLock lock;
    if (!initialised_)
        return E_FAIL;
    if (!userData)
        return E_INVALIDARG;
    *userData = userData_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CachedEmitter::QueryMediaState(AmbioMediaState* state)
{
    LibraryLock lock;
    if (!initialised_)
        return E_FAIL;
    if (!HasSize(state))
        return E_INVALIDARG;
    // The inner emitter fills the whole record first; the fields this class knows better are then
    // overwritten.
    if (HRESULT hr = inner_->QueryMediaState(state); FAILED(hr))
        return hr;
    state->state = state_;
    if (midi_) {
        // The player's position runs on across loops, so it is folded into one pass: 75 s into a
        // 30 s piece reads as 15 s. A zero length skips the division, and a failed GetPosition
        // leaves 0.
        const float length = static_cast<float>(midi_->TicksToMs(midi_->lengthTicks()) * 0.001);
        MidiTick ticks = 0;
        float position = 0.0f;
        if (midi_->GetPosition(&ticks) == 0)
            position = static_cast<float>(midi_->TicksToMs(ticks) * 0.001);
        state->length = length;
        state->position = length > 0.0f ? std::fmod(position, length) : position;
        state->loopsDone = midi_->loopsDone();
        return S_OK;
    }
    state->length = window_->length();
    // The inner emitter's position goes in and the position in the wave media comes out of the
    // same field.
    state->position = WavePosition(state->position);
    state->loopsDone = loopsDone_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CachedEmitter::ControlMedia(DWORD control, DWORD loops, float startSeconds)
{
    LibraryLock lock;
    if (!initialised_)
        return E_FAIL;
    // A control that comes back in while another is being applied returns S_OK and does nothing,
    // so a group operation cannot start itself again.
    if (busy_)
        return S_OK;
    busy_ = true;
    const HRESULT hr = membership_ ? main_->groups().ControlAll(membership_, control, loops, startSeconds)
                                   : ApplyControl(control, loops, startSeconds);
    busy_ = false;
    return hr;
}

// Checks the request and moves state_ first, then lets the wave or MIDI half act on it. It is also
// the entry through which a group reaches its members.
HResult CachedEmitter::ApplyControl(std::uint32_t control, std::uint32_t loops, float start)
{
    // Written as a negation so that NaN is refused too. The test applies to every control: with an
    // end mark at 10 s, a start of 10.0 passes and 10.5 fails even for a pause.
    if (!(start >= 0.0f && start <= window_->markEnd()))
        return E_INVALIDARG;
    switch (control) {
    // Play is accepted in any state and starts afresh, dropping a remembered pause position. It is
    // the one control that stores loops and start.
    case AmbioMediaPlay:
        loopsRequested_ = loops;
        loopsDone_ = 0;
        start_ = start;
        resumeOffset_ = 0.0f;
        resuming_ = false;
        state_ = AmbioMediaPlay;
        break;
    // Pause needs a playing emitter and resume a paused one; either fails otherwise and leaves the
    // state alone.
    case AmbioMediaPause:
        if (state_ != AmbioMediaPlay)
            return E_FAIL;
        state_ = AmbioMediaPause;
        break;
    case AmbioMediaResume:
        if (state_ != AmbioMediaPause)
            return E_FAIL;
        state_ = AmbioMediaPlay;
        break;
    case AmbioMediaStop:
        state_ = AmbioMediaStop;
        resumeOffset_ = 0.0f;
        resuming_ = false;
        loopsDone_ = 0;
        break;
    default:
        return E_INVALIDARG;
    }
    if (!midi_)
        return ApplyWaveControl(control);
    const HRESULT hr = ApplyMidiControl(control);
    if (FAILED(hr) && control == AmbioMediaPlay)
        state_ = AmbioMediaStop;  // nothing plays
    return hr;
}

// Play and resume only signal the fill thread, so S_OK here does not mean that sound has begun.
HRESULT CachedEmitter::ApplyWaveControl(std::uint32_t control)
{
    switch (control) {
    case AmbioMediaPlay:
    case AmbioMediaResume:
        SetEvent(events_[kRestart].get());
        break;
    case AmbioMediaPause: {
        // The position is read before the flush, while the inner emitter still has the buffers it
        // was playing. resuming_ marks the stored offset as usable until a Play or Stop clears it.
        AmbioMediaState played{sizeof played, 0, 0, 0, 0, 0};
        inner_->QueryMediaState(&played);
        resumeOffset_ = WavePosition(played.position);
        resuming_ = true;
        FlushInner();
        break;
    }
    case AmbioMediaStop:
        FlushInner();
        break;
    }
    return S_OK;
}

HRESULT CachedEmitter::ApplyMidiControl(std::uint32_t control)
{
    switch (control) {
    case AmbioMediaPlay:
        // Play may arrive while the piece is running, so it is stopped before the loops are set
        // and the range is cued again from tick 0. The player's calls return 0 for success.
        midi_->Stop();
        midi_->SetLoops(loopsRequested_);
        if (midi_->Cue(0, midi_->lengthTicks()) != 0)
            return E_FAIL;
        return midi_->Start() == 0 ? S_OK : E_FAIL;
    case AmbioMediaPause:
        midi_->Pause();
        break;
    case AmbioMediaResume:
        midi_->Resume();
        break;
    case AmbioMediaStop:
        midi_->Stop();
        break;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CachedEmitter::GetCacheTime(float* seconds)
{
    LibraryLock lock;
    if (!initialised_)
        return E_FAIL;
    if (!seconds)
        return E_INVALIDARG;
    // A whole-file emitter has no cache time to report or set; both methods answer E_FAIL.
    if (wholeFile_)
        return E_FAIL;
    *seconds = window_->cacheTime();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CachedEmitter::SetCacheTime(float seconds)
{
    LibraryLock lock;
    if (!initialised_)
        return E_FAIL;
    // Paused counts as playing here, so the emitter must be stopped first.
    if (Playing())
        return AMBIOERR_PLAYING;
    // The shortest cache time is one second; 0.99 and NaN are both refused.
    if (!(seconds >= 1.0f))
        return E_INVALIDARG;
    if (wholeFile_)
        return E_FAIL;
    ApplyCacheTime(seconds);
    return S_OK;
}

// An end mark at the media's length is reported as 0: marks of 5 and 12 on a 12 s file read back
// as 5 and 0. SetMarkPosition accepts that pair.
HRESULT STDMETHODCALLTYPE CachedEmitter::GetMarkPosition(float* begin, float* end)
{
    LibraryLock lock;
    if (!initialised_)
        return E_FAIL;
    if (!begin || !end)
        return E_INVALIDARG;
    *begin = window_->markBegin();
    *end = window_->markEnd() == window_->length() ? 0.0f : window_->markEnd();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CachedEmitter::SetMarkPosition(float begin, float end)
{
    LibraryLock lock;
    if (!initialised_)
        return E_FAIL;
    if (Playing())
        return AMBIOERR_PLAYING;
    const float length = window_->length();
    // Both marks must lie within the media; NaN fails the comparisons and is refused.
    if (!(begin >= 0.0f && begin <= length && end >= 0.0f && end <= length))
        return E_INVALIDARG;
    // An end of 0 is exempt from the ordering rule. On a 10 s file 4 to 4 is refused, while 4 to 0
    // and 0 to 0 pass.
    if (begin > 0.0f && end != 0.0f && end <= begin)
        return E_INVALIDARG;
    ApplyMarks(begin, end);
    return S_OK;
}

// Makes the bare object, which is of use only after Initialize. The nothrow form turns a failed
// allocation into an HRESULT instead of an exception crossing the COM boundary.
HRESULT MakeCachedEmitter(IUnknown** object)
{
    auto* emitter = new (std::nothrow) CachedEmitter;
    if (!emitter)
        return E_OUTOFMEMORY;
    *object = static_cast<IAmbioCachedEmitterInit*>(emitter);
    return S_OK;
}

}  // namespace ambio::com
