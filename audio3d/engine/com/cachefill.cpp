// The cached emitter's views: three views of the wave file take turns in the
// inner emitter; each one that has played is read again further on and
// submitted again as it finishes, passes over the marked range are counted
// and the last one asked for ends playback. The fill thread starts and ends
// playback and takes the reads that outlast a rendered block's wait.
#include <algorithm>
#include <cmath>
#include <new>
#include <cstdlib>

#include "cachedemitter.h"

namespace ambio::com {

namespace {

// How long a refill waits for its read under the library lock: a slow
// medium makes that view late, never the block nor the other callers.
constexpr DWORD kReadWaitMs = 5;
// How long a cancelled read may take to give its memory back.
constexpr DWORD kCancelWaitMs = 1000;

bool ReadFinished(const OVERLAPPED& overlapped, HANDLE event, DWORD ms)
{
    if (HasOverlappedIoCompleted(&overlapped))
        return true;
    WaitForSingleObject(event, ms);
    return HasOverlappedIoCompleted(&overlapped);
}

}  // namespace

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
    constexpr Event kOrder[kEventCount] = {kQuit, kRestart, kView0, kView1, kView2, kRead0, kRead1, kRead2};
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
        } else if (event >= kRead0) {
            ReadDone(event - kRead0);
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
    loopsDone_ += view.passes;
    if (view.endsPlay) {
        state_ = AmbioMediaStop;
        if (completion_)
            SetEvent(completion_);
    }
    if (passes_.final || state_ != AmbioMediaPlay)
        return;
    Refill(k, window_->nextOffset());
}

void CachedEmitter::Restart()
{
    if (state_ != AmbioMediaPlay)
        return;  // stopped again before the thread got here
    passes_ = PassesPlaced{loopsDone_, false};
    FlushInner();
    placed_ = submitted_ = 0;
    endSubmitted_ = false;
    const float from = resuming_ ? window_->markBegin() + resumeOffset_ : start_;
    for (int k = 0; k < kViews && (k == 0 || !passes_.final); ++k)
        Refill(k, k == 0 ? window_->StartOffset(from) : window_->nextOffset());
}

// Places view k at the offset and reads it, waiting a bounded time; a read
// that takes longer is submitted by the fill thread when it ends. Passes are
// counted as their last views are placed, not as they play: with three
// views in flight a short range is placed passes ahead.
void CachedEmitter::Refill(int k, std::uint64_t offset)
{
    CacheView& view = views_[k];
    view.ready = false;
    view.sequence = placed_++;
    const PlannedView planned = PlanView(*window_, offset, loopsRequested_, passes_);
    view.plan = planned.plan;
    view.passes = planned.passes;
    view.endsPlay = planned.endsPlay;
    StartRead(k);
    if (view.reading && ReadFinished(view.read->overlapped, events_[kRead0 + k].get(), kReadWaitMs))
        ReadDone(k);
}

void CachedEmitter::StartRead(int k)
{
    CacheView& view = views_[k];
    const ViewPlan& plan = view.plan;
    try {
        if (!view.read)
            view.read = std::make_unique<ViewRead>();
        view.read->bytes.resize(std::max(plan.total, plan.readAt + plan.length));
    } catch (const std::bad_alloc&) {
        FinishRead(k, 0);
        return;
    }
    if (plan.length == 0) {
        FinishRead(k, 0);
        return;
    }
    OVERLAPPED& overlapped = view.read->overlapped;
    overlapped = OVERLAPPED{};
    overlapped.Offset = static_cast<DWORD>(plan.from);
    overlapped.OffsetHigh = static_cast<DWORD>(plan.from >> 32);
    overlapped.hEvent = events_[kRead0 + k].get();
    DWORD got = 0;
    if (ReadFile(file_.get(), view.read->bytes.data() + plan.readAt, plan.length, &got, &overlapped)) {
        GetOverlappedResult(file_.get(), &overlapped, &got, FALSE);
        FinishRead(k, got);
    } else if (GetLastError() == ERROR_IO_PENDING) {
        view.reading = true;
    } else {
        FinishRead(k, 0);  // past the end of a file cut short, or a medium gone
    }
}

void CachedEmitter::ReadDone(int k)
{
    CacheView& view = views_[k];
    if (!view.reading)
        return;
    DWORD got = 0;
    if (!GetOverlappedResult(file_.get(), &view.read->overlapped, &got, FALSE)) {
        if (GetLastError() == ERROR_IO_INCOMPLETE)
            return;
        got = 0;
    }
    view.reading = false;
    FinishRead(k, got);
}

// A read that came short (the file was cut or its medium went away) ends
// playback as the end of the file would: what was read plays, and nothing
// is read after it.
void CachedEmitter::FinishRead(int k, std::uint32_t got)
{
    CacheView& view = views_[k];
    const ViewPlan& plan = view.plan;
    view.ready = true;
    if (got < plan.length || !view.read) {
        const bool plain = plan.range == 0;
        view.bytes = plain ? got / window_->blockAlign() * window_->blockAlign() : 0;
        view.passes = 0;
        view.endsPlay = true;
        passes_.final = true;
    } else {
        LayOutView(plan, view.read->bytes.data());
        view.bytes = plan.total;
    }
    SubmitReady();
}

// Views go to the inner emitter in the order they were placed; none after
// the one that ends playback.
void CachedEmitter::SubmitReady()
{
    for (bool found = true; found;) {
        found = false;
        for (int k = 0; k < kViews; ++k) {
            CacheView& view = views_[k];
            if (!view.ready || view.sequence != submitted_)
                continue;
            view.ready = false;
            ++submitted_;
            found = true;
            if (!endSubmitted_) {
                endSubmitted_ = view.endsPlay;
                Submit(k);
            }
        }
    }
}

void CachedEmitter::Submit(int k)
{
    AmbioBufferHeader& header = headers_[k];
    header.data = views_[k].read ? views_[k].read->bytes.data() : nullptr;
    header.bytes = views_[k].bytes;
    header.state = 0;
    ResetEvent(events_[k].get());
    views_[k].inFlight = SUCCEEDED(inner_->SubmitBuffer(&header));
    if (views_[k].inFlight)
        ++viewsQueued_;
}

// A pending read is cancelled before its memory is used again; one that
// does not end in time keeps its memory and its event for good.
void CachedEmitter::CancelRead(int k)
{
    CacheView& view = views_[k];
    view.ready = false;
    if (!view.reading)
        return;
    view.reading = false;
    CancelIoEx(file_.get(), &view.read->overlapped);
    if (!ReadFinished(view.read->overlapped, events_[kRead0 + k].get(), kCancelWaitMs)) {
        view.read.release();
        readsOrphaned_ = true;
    }
}

void CachedEmitter::FlushInner()
{
    for (int k = 0; k < kViews; ++k) {
        CancelRead(k);
        views_[k].inFlight = false;
    }
    viewsQueued_ = 0;
    if (inner_)
        inner_->Flush();
}

void CachedEmitter::ReleaseViews()
{
    for (int k = 0; k < kViews; ++k) {
        CancelRead(k);
        views_[k] = CacheView{};
    }
    if (readsOrphaned_)
        for (int k = kRead0; k < kEventCount; ++k)
            events_[k].release();
}

}  // namespace ambio::com
