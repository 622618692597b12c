// The streaming emitter's logic: its geometry and model as the engine reads
// them, the queue of caller buffers (already PCM) and the pull that feeds
// the engine. The COM shell adds the format conversion and the events.
#pragma once

#include <cstdint>

#include "ambio.h"
#include "renderengine.h"
#include "sampleconversion.h"
#include "sourcegeometry.h"

namespace ambio {

// What finishing a buffer needs of the platform.
class BufferCompletion {
public:
    virtual void FreeConverted(void* memory) = 0;
    virtual void Signal(void* event) = 0;

protected:
    ~BufferCompletion() = default;
};

// The MIDI player behind a MIDI emitter: it takes the emitter's gain as volume.
class MidiVolume {
public:
    virtual void SetVolume(float volume) = 0;

protected:
    ~MidiVolume() = default;
};

struct EmitterSetup {
    SourceLayout layout;  // its frame bytes are the queue's step
    int sampleRate = 0;
    bool floatPath = true;
    std::uint32_t bufferMode = AMBIO_BUFFERMODE_QUEUE;
    std::uint32_t flags = 0;
    bool midi = false;
    // Buffers carry memory converted from the source format, except empty
    // ones, whose data is still the caller's.
    bool converted = false;
};

class EmitterCore final : public EngineEmitter {
public:
    // The environment (handedness) and tables outlive the emitter.
    EmitterCore(const EmitterSetup& setup, const SampleTables& tables, const EngineEnvironment& environment,
                BufferCompletion& completion);

    const EmitterShape& Shape() const override { return shape_; }
    HResult PullSamples(int frames, void* destination, float gain, int* produced) override;

    // Geometry in the caller's coordinates (z flipped when right-handed).
    void GetPosition(AmbioVector3* v) const;
    void SetPosition(const AmbioVector3& v);
    void GetOrientation(AmbioVector3* v) const;
    HResult SetOrientation(const AmbioVector3& v);
    HResult SetModel(const AmbioEmitterModel& model);
    void GetModel(AmbioEmitterModel* model) const;
    HResult SetPitch(float pitch);
    float pitch() const { return shape_.pitch; }
    void SetMute(std::uint32_t mute) { mute_ = mute; }
    std::uint32_t mute() const { return mute_; }
    bool geometryChanged() const { return geometryChanged_; }

    // The header's data and bytes describe PCM of the emitter's layout.
    HResult Submit(AmbioBufferHeader* header);
    bool HasCurrent() const { return current_ != nullptr; }
    void Flush();
    // The emitter goes: queued buffers are not completed, but each gets the
    // caller's data back (converted copies freed) and its queued bit cleared.
    void Abandon();
    double SecondsConsumed() const;

    void SetMidiPlayer(MidiVolume* player) { midiPlayer_ = player; }

private:
    Vec3 FromCaller(const AmbioVector3& v) const;
    AmbioVector3 ToCaller(const Vec3& v) const;
    void MakeCurrent(AmbioBufferHeader* header);
    void RestoreSaved(AmbioBufferHeader* header);
    void GiveBack(AmbioBufferHeader* header);
    void Complete(AmbioBufferHeader* header);
    void EmptyQueue(void (EmitterCore::*leave)(AmbioBufferHeader*));
    void FinishCurrent();

    EmitterSetup setup_;
    const SampleTables& tables_;
    const EngineEnvironment& environment_;
    BufferCompletion& completion_;
    EmitterShape shape_{};
    Vec3 orientation_{0, 0, 1};
    AmbioEmitterModel model_{sizeof(AmbioEmitterModel), 1, 1, 10, 10, 1};
    float pitchValue_ = 1.0f;
    std::uint32_t mute_ = 0;
    bool geometryChanged_ = true;
    AmbioBufferHeader* tail_ = nullptr;
    AmbioBufferHeader* current_ = nullptr;
    void* savedData_ = nullptr;
    std::uint32_t savedBytes_ = 0;
    std::uint32_t savedReserved_ = 0;
    std::uint64_t framesConsumed_ = 0;
    MidiVolume* midiPlayer_ = nullptr;
};

}  // namespace ambio
