// The cached emitter's view plans: placement over the cache window, and the
// passes of a short range laid out after the read.
#include "viewplan.h"

#include <algorithm>
#include <cstring>

namespace ambio {

namespace {

void Place(CacheWindow& window, std::uint64_t offset, std::uint32_t loopsRequested, PassesPlaced& placed,
           PlannedView& view, ViewPlacement& where)
{
    where = window.PlaceView(offset, placed.count, loopsRequested);
    if (where.lastOfPass) {
        ++placed.count;
        ++view.passes;
    }
    if (where.final)
        placed.final = true;
    view.endsPlay = where.final;
}

}  // namespace

// A range shorter than a view would leave three views in flight holding
// three short passes, less than a rendered block: gaps. Such a view holds
// its first bytes to the range's end, then whole passes until it holds what
// a view reads, or the last pass asked for. One read covers both: from the
// view's start (which may lie before the marks) or the mark's beginning, to
// the range's end.
PlannedView PlanView(CacheWindow& window, std::uint64_t offset, std::uint32_t loopsRequested, PassesPlaced& placed)
{
    PlannedView view;
    ViewPlacement first{};
    Place(window, offset, loopsRequested, placed, view, first);
    const auto bytes = static_cast<std::uint32_t>(first.bytes);
    view.plan = ViewPlan{offset, bytes, 0, bytes, 0, 0, bytes};
    const std::uint64_t begin = window.markBeginOffset();
    const std::uint64_t range = window.markEndOffset() - begin;
    if (!first.lastOfPass || first.final || range == 0 || range >= window.readBytes())
        return view;
    std::uint64_t passes = 0;
    for (ViewPlacement next{}; !placed.final && first.bytes + passes * range < window.readBytes(); ++passes)
        Place(window, window.nextOffset(), loopsRequested, placed, view, next);
    if (passes == 0)
        return view;
    ViewPlan& plan = view.plan;
    plan.range = static_cast<std::uint32_t>(range);
    plan.total = static_cast<std::uint32_t>(first.bytes + passes * range);
    if (offset <= begin) {
        // The read holds the first bytes, the range at their end.
        plan.passSource = static_cast<std::uint32_t>(begin - offset);
    } else {
        // The read is the first pass; the first bytes are its tail.
        plan.from = begin;
        plan.length = plan.range;
        plan.readAt = plan.first;
        plan.passSource = static_cast<std::uint32_t>(offset - begin) + plan.first;
    }
    return view;
}

LayoutWork LayOutView(const ViewPlan& plan, std::uint8_t* bytes)
{
    LayoutWork work;
    if (plan.range == 0)
        return work;
    const auto copy = [&](std::uint32_t to, std::uint32_t from, std::uint32_t n) {
        std::memcpy(bytes + to, bytes + from, n);
        work.bytes += n;
        ++work.copies;
    };
    // The first pass after the first bytes, then the first bytes or the
    // pass from the read, whichever it did not hold.
    if (plan.readAt == 0)
        copy(plan.first, plan.passSource, plan.range);
    else
        copy(0, plan.passSource, plan.first);
    // Doubling: each copy is whole passes, so any prefix of them repeats the range.
    for (std::uint32_t filled = plan.first + plan.range; filled < plan.total;) {
        const std::uint32_t n = std::min(filled - plan.first, plan.total - filled);
        copy(filled, plan.first, n);
        filled += n;
    }
    return work;
}

}  // namespace ambio
