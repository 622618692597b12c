// Streaming emitter: geometry, model, buffer queue and the engine's pull.
#include "emittercore.h"

#include <algorithm>
#include <cmath>

namespace ambio {

// Feeds the engine PCM from a linked queue of caller buffers and keeps the geometry that the
// engine reads through shape_. Submit appends a header, PullSamples converts frames from current_
// while moving that header's data and bytes forward in place, and FinishCurrent restores those
// fields and completes the header or starts it again. Only the current header is ever altered by
// playing, so one set of saved fields is enough, but it must be put back before the header leaves
// the queue. The constructor passes the default model through SetModel so that the ellipses and
// cutoff in shape_ are derived from it.
EmitterCore::EmitterCore(const EmitterSetup& setup, const SampleTables& tables,
                         const EngineEnvironment& environment, BufferCompletion& completion)
    : setup_(setup), tables_(tables), environment_(environment), completion_(completion)
{
    shape_.position = {0, 0, 0};
    shape_.orientation = {0, 0, 1};
    shape_.pitch = 1.0f;
    SetModel(model_);
}

// Handedness is read at each call, not stored with the vector: after a switch, a position set
// earlier reads back with its z negated.
Vec3 EmitterCore::FromCaller(const AmbioVector3& v) const
{
    return {v.x, v.y, environment_.rightHanded ? -v.z : v.z};
}

AmbioVector3 EmitterCore::ToCaller(const Vec3& v) const
{
    return {v.x, v.y, environment_.rightHanded ? -v.z : v.z};
}

void EmitterCore::GetPosition(AmbioVector3* v) const { *v = ToCaller(shape_.position); }

void EmitterCore::SetPosition(const AmbioVector3& v)
{
    shape_.position = FromCaller(v);
    geometryChanged_ = true;
}

void EmitterCore::GetOrientation(AmbioVector3* v) const { *v = ToCaller(orientation_); }

HResult EmitterCore::SetOrientation(const AmbioVector3& v)
{
    const Vec3 o = FromCaller(v);
    float length;
    Vec3Length(o, &length);
    if (length == 0.0f)
        return AMBIOERR_ZEROVECTOR;
    // The vector is kept twice: at the caller's length for GetOrientation and as a unit vector for
    // the engine. A zero vector has been refused by now, with both copies unchanged.
    orientation_ = o;
    Vec3Normalize(o, &shape_.orientation);
    geometryChanged_ = true;
    return kSOk;
}

HResult EmitterCore::SetModel(const AmbioEmitterModel& in)
{
    AmbioEmitterModel m = in;
    // A zero maximum stands for ten times its side's minimum.
    if (m.maxBack == 0.0f && m.minBack > 0.0f)
        m.maxBack = 10.0f * m.minBack;
    // With minFront 2 and maxFront 0 the maximum becomes 20. If both are zero it stays zero, which
    // the check below accepts.
    if (m.maxFront == 0.0f && m.minFront > 0.0f)
        m.maxFront = 10.0f * m.minFront;
    // The front distances may not be smaller than the back ones. A NaN distance fails its
    // comparison, and a refused model leaves model_ and shape_ as they were.
    const bool valid = m.minBack >= 0.0f && m.minFront >= 0.0f && m.maxBack >= m.minBack &&
                       m.maxFront >= m.minFront && m.minFront >= m.minBack && m.maxFront >= m.maxBack;
    if (!valid)
        return kEInvalidArg;
    m.cbSize = sizeof(AmbioEmitterModel);
    model_ = m;
    shape_.outer = MakeEmitterEllipse(m.maxFront, m.maxBack);
    shape_.inner = MakeEmitterEllipse(m.minFront, m.minBack);
    shape_.cutoffRange = std::max(m.maxFront, m.maxBack);
    shape_.intensity = m.intensity;
    geometryChanged_ = true;
    return kSOk;
}

void EmitterCore::GetModel(AmbioEmitterModel* model) const
{
    // The assignment overwrites the whole record, so the caller's size field is set aside and put
    // back.
    const std::uint32_t size = model->cbSize;
    *model = model_;
    model->cbSize = size;
}

HResult EmitterCore::SetPitch(float pitch)
{
    // Written as a negated range so that NaN is refused too.
    if (!(pitch >= 0.25f && pitch <= 4.0f))
        return kEInvalidArg;
    shape_.pitch = pitch;
    return kSOk;
}

HResult EmitterCore::Submit(AmbioBufferHeader* header)
{
    // The header itself is linked in, not a copy, so it must stay valid until it is completed,
    // flushed or abandoned.
    header->next = nullptr;
    header->previous = tail_;
    if (tail_)
        tail_->next = header;
    tail_ = header;
    // An idle queue starts with this header; otherwise it waits, and its fields are saved only
    // when its turn comes.
    if (!current_)
        MakeCurrent(header);
    header->state |= AMBIO_BUFFER_QUEUED;
    return kSOk;
}

void EmitterCore::MakeCurrent(AmbioBufferHeader* header)
{
    current_ = header;
    savedData_ = header->data;
    savedBytes_ = header->bytes;
    savedReserved_ = header->reserved;
}

void EmitterCore::RestoreSaved(AmbioBufferHeader* header)
{
    header->data = savedData_;
    header->bytes = savedBytes_;
    header->reserved = savedReserved_;
}

// Only what the conversion allocated is freed: an empty buffer was not
// converted and still points at the caller's block.
void EmitterCore::GiveBack(AmbioBufferHeader* header)
{
    if (setup_.converted) {
        // The comparison and the free need the pointer as submitted. For the current buffer,
        // RestoreSaved must therefore have run first, or an address in the middle of the block
        // would be freed.
        if (header->data != header->callerData)
            completion_.FreeConverted(header->data);
        header->data = header->callerData;
        header->bytes = header->callerBytes;
    }
    header->state &= ~AMBIO_BUFFER_QUEUED;
}

void EmitterCore::Complete(AmbioBufferHeader* header)
{
    GiveBack(header);
    completion_.Signal(header->completionEvent);
}

// Every queued buffer leaves the queue unlinked, in order, through `leave`.
void EmitterCore::EmptyQueue(void (EmitterCore::*leave)(AmbioBufferHeader*))
{
    if (current_)
        RestoreSaved(current_);
    AmbioBufferHeader* header = current_;
    // The members are cleared before any header is handed out, so the queue already reads as empty
    // when a completion is signalled.
    current_ = nullptr;
    tail_ = nullptr;
    while (header) {
        // The link is read first because the header may be back in use by its owner once `leave`
        // has run.
        AmbioBufferHeader* next = header->next;
        if (next)
            next->previous = nullptr;
        header->next = nullptr;
        header->previous = nullptr;
        (this->*leave)(header);
        header = next;
    }
}

void EmitterCore::Flush()
{
    EmptyQueue(&EmitterCore::Complete);
    // SecondsConsumed starts again from zero after a flush, but not after a buffer merely
    // finishes.
    framesConsumed_ = 0;
}

void EmitterCore::Abandon() { EmptyQueue(&EmitterCore::GiveBack); }

// The current buffer has played out: it completes (queue mode) or starts again.
void EmitterCore::FinishCurrent()
{
    AmbioBufferHeader* done = current_;
    RestoreSaved(done);
    // In repeat mode the same header stays current, so buffers queued behind it are not reached
    // and no completion is signalled.
    if (setup_.bufferMode == AMBIO_BUFFERMODE_REPEAT) {
        MakeCurrent(done);
        return;
    }
    AmbioBufferHeader* next = done->next;
    done->next = nullptr;
    if (next) {
        next->previous = nullptr;
        MakeCurrent(next);
    } else {
        current_ = nullptr;
        tail_ = nullptr;
    }
    // Completion comes last, when the header is unlinked and the queue already points at its
    // successor.
    Complete(done);
}

HResult EmitterCore::PullSamples(int frames, void* destination, float gain, int* produced)
{
    *produced = 0;
    // A muted emitter reports kEFail even with data at hand, yet its frames are still consumed
    // below, so the stream keeps its place in time.
    HResult result = mute_ ? kEFail : kSOk;
    if (!current_) {
        if (setup_.midi && midiPlayer_)
            midiPlayer_->SetVolume((setup_.flags & AMBIO_EMITTER_NONPOSITIONAL) ? shape_.intensity : gain);
        return kEFail;
    }
    const bool write = !mute_ && gain != 0.0f;
    int written = 0;
    int remaining = frames;
    // The lower bound of 1 keeps the division below from dividing by zero for a layout without
    // frame bytes.
    const int step = std::max(1, setup_.layout.frameBytes());
    // An empty buffer, or one of trailing bytes only, completes without a frame.
    while (remaining > 0 && current_) {
        // For a pull of 256 frames and a current buffer of 400 bytes at 4 bytes a frame, 100
        // frames are taken here; the other 156 come from the next buffers or become silence.
        const int available = static_cast<int>(current_->bytes / static_cast<std::uint32_t>(step));
        const int take = std::min(available, remaining);
        framesConsumed_ += static_cast<std::uint64_t>(take);
        if (take > 0) {
            if (write) {
                ConvertFrames(tables_, setup_.layout, setup_.floatPath, current_->data, take, destination,
                              frames, written);
                *produced = 1;
                written += take;
            }
            current_->data = static_cast<std::uint8_t*>(current_->data) + take * step;
            current_->bytes -= static_cast<std::uint32_t>(take * step);
            remaining -= take;
        }
        // Less than one frame is left. Such trailing bytes are dropped, not joined to the next
        // buffer.
        if (current_->bytes < static_cast<std::uint32_t>(step)) {
            const bool wasEmpty = take == 0;
            FinishCurrent();
            // A repeating buffer without a whole frame would never yield one.
            if (wasEmpty && setup_.bufferMode == AMBIO_BUFFERMODE_REPEAT)
                break;
        }
    }
    if (remaining > 0) {
        // Ran dry: silence from the output position (frames consumed muted
        // or at zero gain did not move it).
        SilenceFrom(setup_.layout, setup_.floatPath, destination, frames, written);
        *produced = 1;
        result = kEFail;
    }
    return result;
}

double EmitterCore::SecondsConsumed() const
{
    return setup_.sampleRate > 0 ? static_cast<double>(framesConsumed_) / setup_.sampleRate : 0.0;
}

}  // namespace ambio
