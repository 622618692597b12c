// The cached emitter's views: three views of the mapped wave file take turns
// in the inner emitter; each one that has played is mapped again further on
// and submitted again as it finishes, passes over the marked range are
// counted and the last one asked for ends playback. The fill thread starts
// and ends playback.
#include <algorithm>
#include <cmath>
#include <new>
#include <cstdlib>

#include "cachedemitter.h"

namespace ambio::com {

void CachedEmitter::ApplyMarks(float begin, float end) { window_->SetMarkPosition(begin, end); }

void CachedEmitter::ApplyCacheTime(float seconds) { window_->SetCacheTime(seconds, std::rand() % 32768); }

// Seconds into the marked range: the pass began at the resume point, at the
// start asked for, or at the mark's beginning.
float CachedEmitter::WavePosition(float innerSeconds) const
{
    const double range = static_cast<double>(window_->markEnd()) - window_->markBegin();
    double passStart = 0.0;
    if (resuming_)
        passStart = resumeOffset_;
    else if (start_ > 0.0f)
        passStart = static_cast<double>(start_) - window_->markBegin();
    double position = passStart + innerSeconds;
    if (range > 0.0) {
        position = std::fmod(position, range);
        if (position < 0.0)
            position += range;
    }
    return static_cast<float>(position);
}

void CachedEmitter::FillLoop()
{
    // Quit first, then restart, then the views: views that keep completing
    // while another thread renders must not keep the thread from ending.
    constexpr Event kOrder[kEventCount] = {kQuit, kRestart, kView0, kView1, kView2};
    HANDLE events[kEventCount];
    for (int i = 0; i < kEventCount; ++i)
        events[i] = events_[kOrder[i]].get();
    for (;;) {
        // Waits without the lock: the views complete while a block renders under it.
        const DWORD woken = WaitForMultipleObjects(kEventCount, events, FALSE, INFINITE);
        if (woken >= WAIT_OBJECT_0 + kEventCount)
            return;
        const int event = kOrder[woken - WAIT_OBJECT_0];
        LibraryLock lock;
        if (event < kViews) {
            ViewDone(event);
        } else if (event == kRestart) {
            Restart();
        } else {
            state_ = AmbioMediaStop;
            FlushInner();
            return;
        }
    }
}

// A view that played out is refilled at once, in the block that finished it:
// a client rendering faster than real time (to a file) would otherwise
// overtake the fill thread and hear silence where the sound goes on.
bool CachedEmitter::BufferDone(void* event)
{
    // Views of a range without bytes are empty and finish at once: refilled
    // here the block would never end. The fill thread takes them.
    if (!window_ || window_->markEndOffset() == window_->markBeginOffset())
        return false;
    for (int k = 0; k < kViews; ++k)
        if (events_[k].get() == event) {
            ViewDone(k);
            return true;
        }
    return false;
}

// Only a view that played out while playing counts: a flush signals every
// queued view too.
void CachedEmitter::ViewDone(int k)
{
    CacheView& view = views_[k];
    if (!view.inFlight || (headers_[k].state & AMBIO_BUFFER_QUEUED))
        return;
    view.inFlight = false;
    --viewsQueued_;
    if (state_ != AmbioMediaPlay)
        return;
    if (view.passes > 0) {
        loopsDone_ += view.passes;
        if (view.endsPlay) {
            state_ = AmbioMediaStop;
            if (completion_)
                SetEvent(completion_);
        }
    }
    if (final_ || state_ != AmbioMediaPlay)
        return;
    if (SUCCEEDED(MapView(k, window_->nextOffset())))
        Submit(k);
}

void CachedEmitter::Restart()
{
    if (state_ != AmbioMediaPlay)
        return;  // stopped again before the thread got here
    final_ = false;
    passesPlaced_ = loopsDone_;
    FlushInner();
    const float from = resuming_ ? window_->markBegin() + resumeOffset_ : start_;
    int mapped = 0;
    for (int k = 0; k < kViews && (k == 0 || !final_); ++k) {
        const std::uint64_t offset = k == 0 ? window_->StartOffset(from) : window_->nextOffset();
        if (FAILED(MapView(k, offset)))
            break;
        ++mapped;
    }
    for (int k = 0; k < mapped; ++k) {
        ResetEvent(events_[k].get());
        Submit(k);
    }
}

HRESULT CachedEmitter::MapView(int k, std::uint64_t offset)
{
    CacheView& view = views_[k];
    if (view.base) {
        if (!UnmapViewOfFile(view.base))
            return E_FAIL;
        view.base = nullptr;
        view.data = nullptr;
    }
    view.passes = 0;
    const ViewPlacement placed = PlaceView(view, offset);
    view.bytes = static_cast<std::uint32_t>(placed.bytes);
    if (placed.bytes == 0)
        return S_OK;  // an empty view completes at once
    // A range shorter than a view would leave three views in flight holding
    // three short passes, less than a rendered block: gaps. Such a view holds
    // as many whole passes as a view's bytes take.
    const std::uint64_t range = window_->markEndOffset() - window_->markBeginOffset();
    if (placed.lastOfPass && !placed.final && range > 0 && range < window_->viewBytes())
        return CopyPasses(view, offset, placed);
    view.base = MapViewOfFile(mapping_.get(), FILE_MAP_READ, static_cast<DWORD>(placed.mapOffset >> 32),
                              static_cast<DWORD>(placed.mapOffset), static_cast<SIZE_T>(placed.mapBytes));
    if (!view.base)
        return E_OUTOFMEMORY;
    view.data = static_cast<const std::uint8_t*>(view.base) + placed.dataSkip;
    return S_OK;
}

// Passes are counted as their last views are mapped, not as they play:
// with three views in flight a short range is mapped passes ahead.
ViewPlacement CachedEmitter::PlaceView(CacheView& view, std::uint64_t offset)
{
    const ViewPlacement placed = window_->PlaceView(offset, passesPlaced_, loopsRequested_);
    if (placed.lastOfPass) {
        ++passesPlaced_;
        ++view.passes;
    }
    if (placed.final)
        final_ = true;
    view.endsPlay = placed.final;
    return placed;
}

HRESULT CachedEmitter::CopyPasses(CacheView& view, std::uint64_t offset, const ViewPlacement& first)
{
    // One mapping from the view's start (which may lie before the marks) to
    // the range's end holds every byte the passes copy.
    const std::uint64_t from = std::min(offset, window_->markBeginOffset());
    const std::uint64_t mapOffset = from / kViewGranularity * kViewGranularity;
    const std::uint64_t mapBytes = window_->markEndOffset() - mapOffset;
    void* base = MapViewOfFile(mapping_.get(), FILE_MAP_READ, static_cast<DWORD>(mapOffset >> 32),
                               static_cast<DWORD>(mapOffset), static_cast<SIZE_T>(mapBytes));
    if (!base)
        return E_OUTOFMEMORY;
    const auto append = [&](std::uint64_t at, std::uint64_t bytes) {
        const std::uint8_t* p = static_cast<const std::uint8_t*>(base) + (at - mapOffset);
        view.copy.insert(view.copy.end(), p, p + bytes);
    };
    const std::uint64_t want = window_->viewBytes();
    try {
        view.copy.clear();
        view.copy.reserve(static_cast<std::size_t>(want + first.bytes));
        append(offset, first.bytes);
        while (!final_ && view.copy.size() < want) {
            const std::uint64_t at = window_->nextOffset();
            append(at, PlaceView(view, at).bytes);
        }
    } catch (const std::bad_alloc&) {
        UnmapViewOfFile(base);
        return E_OUTOFMEMORY;
    }
    UnmapViewOfFile(base);
    view.bytes = static_cast<std::uint32_t>(view.copy.size());
    view.data = view.copy.data();
    return S_OK;
}

void CachedEmitter::Submit(int k)
{
    AmbioBufferHeader& header = headers_[k];
    header.data = const_cast<std::uint8_t*>(views_[k].data);
    header.bytes = views_[k].bytes;
    header.state = 0;
    views_[k].inFlight = SUCCEEDED(inner_->SubmitBuffer(&header));
    if (views_[k].inFlight)
        ++viewsQueued_;
}

void CachedEmitter::FlushInner()
{
    for (CacheView& view : views_)
        view.inFlight = false;
    viewsQueued_ = 0;
    if (inner_)
        inner_->Flush();
}

void CachedEmitter::UnmapViews()
{
    for (CacheView& view : views_) {
        if (view.base)
            UnmapViewOfFile(view.base);
        view = CacheView{};
    }
}

}  // namespace ambio::com
