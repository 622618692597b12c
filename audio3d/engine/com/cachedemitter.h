// The cached emitter: a sound named by a file name, a wave resource, a URL or
// a MIDI file. Wave media are read into three rotating views played through
// an inner streaming emitter, each refilled in the rendering as it finishes
// (waiting a bounded time for its read; the emitter's thread takes reads
// that take longer); that thread starts and ends them. MIDI media
// play through a MIDI stream player whose volume the inner emitter sets. The
// arithmetic of the views is CacheWindow's, their plans and layout viewplan's.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ambio.h"
#include "cachewindow.h"
#include "comobject.h"
#include "lastholder.h"
#include "emittergroups.h"
#include "midiplayer.h"
#include "objects.h"
#include "tempfiles.h"
#include "viewplan.h"
#include "wavefile.h"
#include "winhandle.h"

namespace ambio::com {

class MainObject;

class CachedEmitter final : public CountedObject<CachedEmitter, IAmbioCachedEmitterInit>,
                            public LastHolderFrees<CachedEmitter>,
                            private GroupMember,
                            private BufferDoneSink {
public:
    CachedEmitter() = default;
    ~CachedEmitter() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        LibraryLock lock;
        return QueryOne(iid, IID_IAmbioCachedEmitter, out);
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
    HRESULT STDMETHODCALLTYPE ControlMedia(DWORD control, DWORD loops, float startSeconds) override;
    HRESULT STDMETHODCALLTYPE GetCacheTime(float* seconds) override;
    HRESULT STDMETHODCALLTYPE GetMarkPosition(float* begin, float* end) override;
    HRESULT STDMETHODCALLTYPE SetCacheTime(float seconds) override;
    HRESULT STDMETHODCALLTYPE SetMarkPosition(float begin, float end) override;
    HRESULT STDMETHODCALLTYPE Initialize(AmbioCachedEmitterDesc* desc, IAmbio20* main) override;

private:
    friend class CountedObject<CachedEmitter, IAmbioCachedEmitterInit>;

    enum Event { kView0, kView1, kView2, kRestart, kQuit, kRead0, kRead1, kRead2, kEventCount };
    static constexpr int kViews = 3;

    // A read of the file into a view's memory, on the heap: a read that
    // cannot be cancelled in time keeps it for good.
    struct ViewRead {
        OVERLAPPED overlapped{};
        std::vector<std::uint8_t> bytes;
    };

    // The file is read into the views' own memory, never played from a
    // mapping: a file cut short under the emitter ends it instead of
    // faulting the thread that renders.
    struct CacheView {
        std::unique_ptr<ViewRead> read;
        ViewPlan plan;
        std::uint32_t bytes = 0;
        std::uint32_t passes = 0;  // that end in this view
        bool endsPlay = false;  // the last view of the last pass asked for, or of a file cut short
        std::uint64_t sequence = 0;  // placed since the restart: views are submitted in this order
        bool reading = false;  // a read is pending
        bool ready = false;  // read, waiting for the views placed before it
        bool inFlight = false;  // submitted and neither played out nor flushed since
    };

    // The MIDI player as the inner emitter's volume control.
    class MidiGain final : public MidiVolume {
    public:
        explicit MidiGain(MidiPlayer& player) : player_(player) {}
        void SetVolume(float volume) override { player_.SetVolume(volume); }

    private:
        MidiPlayer& player_;
    };

    // Ends the fill thread, waiting a bounded time, and lets go of the
    // emitter; a thread still running then destroys it when it ends. The
    // COM side and the fill thread while it runs hold the emitter.
    void LastReleased();

    // GroupMember, under the library lock.
    HResult ApplyControl(std::uint32_t control, std::uint32_t loops, float start) override;
    HRESULT ApplyWaveControl(std::uint32_t control);
    HRESULT ApplyMidiControl(std::uint32_t control);

    // Media (cachedmedia.cpp), without the library lock: they take it for
    // the shared temporary files only.
    HRESULT DownloadUrl();
    HRESULT OpenWaveMedia();
    HRESULT ExtractWaveResource(HMODULE module, int number);
    HRESULT ReadWaveHeader(WaveFileInfo* info);
    HRESULT ConvertToPcm(WaveFileInfo* info);
    HRESULT OpenDataFile(const WaveFileInfo& info);
    HRESULT StartFillThread();
    HRESULT OpenMidiMedia();
    HRESULT MakeInnerEmitter(std::uint32_t flags, UINT_PTR userData);
    TempFileRecord* AcquireTempFile(bool* filled);
    void MarkFilled(TempFileRecord* record);

    // The window (cachefill.cpp), under the library lock; at open, before
    // any other thread can see the emitter, without it.
    void ApplyMarks(float begin, float end);
    void ApplyCacheTime(float seconds);
    float WavePosition(float innerSeconds) const;
    static void Fill(CachedEmitter& emitter) { emitter.FillLoop(); }
    bool BufferDone(void* event) override;
    void FillLoop();
    void ViewDone(int k);
    void Restart();
    void Refill(int k, std::uint64_t offset);
    void StartRead(int k);
    void ReadDone(int k);
    void FinishRead(int k, std::uint32_t got);
    void CancelRead(int k);
    void SubmitReady();
    void Submit(int k);
    void FlushInner();
    void ReleaseViews();

    IAmbioStreamingEmitter* Inner();
    bool Playing() const { return state_ == AmbioMediaPlay || state_ == AmbioMediaPause; }

    MainObject* main_ = nullptr;
    bool mainHeld_ = false;
    IAmbioStreamingEmitter* inner_ = nullptr;
    bool busy_ = false;
    UINT_PTR userData_ = 0;
    bool initialised_ = false;
    bool attempted_ = false;
    HMODULE urlmon_ = nullptr;
    Handle events_[kEventCount];
    float start_ = 0.0f;
    float resumeOffset_ = 0.0f;  // from the mark's beginning
    bool resuming_ = false;
    std::uint32_t loopsRequested_ = 0;
    std::uint32_t loopsDone_ = 0;
    PassesPlaced passes_;
    std::optional<CacheWindow> window_;
    // A wave resource and its PCM conversion may each have a temporary file.
    TempFileRecord* tempRecords_[2] = {};
    CacheView views_[kViews];
    std::uint64_t placed_ = 0;  // views placed since the restart
    std::uint64_t submitted_ = 0;  // of them, submitted or dropped
    bool endSubmitted_ = false;  // nothing is submitted after the view that ends playback
    bool readsOrphaned_ = false;  // a read outlived its cancellation: its event stays open
    Handle file_;  // read overlapped
    bool wholeFile_ = false;
    Handle thread_;
    AmbioBufferHeader headers_[kViews] = {};
    int viewsQueued_ = 0;
    std::vector<std::uint8_t> format_;
    std::unique_ptr<MidiStreamDevice> midiDevice_;
    std::unique_ptr<MidiPlayer> midi_;
    std::unique_ptr<MidiGain> midiGain_;
    std::uint32_t flags_ = 0;
    std::uint32_t groupId_ = 0;
    HANDLE completion_ = nullptr;
    std::uint32_t state_ = AmbioMediaStop;
    GroupMembership* membership_ = nullptr;
    std::string name_;
};

// The process's shared temporary files, under the library lock.
TempFileList& TempFiles();

}  // namespace ambio::com
