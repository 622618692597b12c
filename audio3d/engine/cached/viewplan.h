// What a cached emitter's refill reads of the file into a view and how the
// view's bytes are laid out once read: a range shorter than a view repeats
// in it, copied by doubling, so a refill costs what a view holds and the
// range, never what the file or the cache time would.
#pragma once

#include <cstdint>

#include "cachewindow.h"

namespace ambio {

// `length` bytes of the file from `from`, read at `readAt` of the view;
// then, for a range shorter than a view, the view's first `first` bytes and
// whole passes of the range after them, copied from `passSource`.
struct ViewPlan {
    std::uint64_t from = 0;
    std::uint32_t length = 0;
    std::uint32_t readAt = 0;
    std::uint32_t first = 0;
    std::uint32_t passSource = 0;
    std::uint32_t range = 0;  // 0: the view is what was read
    std::uint32_t total = 0;
};

// The passes whose last view is placed since playback (re)started, and
// whether the last one asked for is among them.
struct PassesPlaced {
    std::uint32_t count = 0;
    bool final = false;
};

struct PlannedView {
    ViewPlan plan;
    std::uint32_t passes = 0;  // that end in this view
    bool endsPlay = false;  // the last view of the last pass asked for
};

// Places the view that starts at `offset` (the window's next offset moves
// on); loopsRequested 0 is without end.
PlannedView PlanView(CacheWindow& window, std::uint64_t offset, std::uint32_t loopsRequested, PassesPlaced& placed);

// What laying a view out cost: bytes copied and the copies made.
struct LayoutWork {
    std::uint64_t bytes = 0;
    std::uint32_t copies = 0;
};

// The view's `plan.total` bytes from what was read into it at plan.readAt.
LayoutWork LayOutView(const ViewPlan& plan, std::uint8_t* bytes);

}  // namespace ambio
