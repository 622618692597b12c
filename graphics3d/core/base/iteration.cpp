/*
 * Keeps the client walks under way on a stack, linked from innermost through outer_, so that an
 * item freed inside a callback can be blanked out of the snapshots still being visited. The
 * constructor pushes a walk and the destructor pops it, so walks have to end in the reverse of the
 * order they began. A strike reaches each walk of the matching kind and searches its snapshot in
 * place or, when it is long, through an index sorted by address. Struck entries become null, which
 * _qdWalkSnapshot passes over.
 */
#include "iteration.h"

#include <algorithm>
#include <bit>
#include <functional>

#include "globals.h"

struct QdWalkIndexEntry {
    const void* item;
    int at;
};

namespace {

QdClientWalk* innermost = nullptr;
long long strikeProbes = 0;

// A snapshot this short is searched in place.
constexpr int kScanned = 16;

// std::less orders pointers to unrelated objects consistently, which a plain < does not promise.
bool before(const QdWalkIndexEntry& e, const void* item) { return std::less<const void*>{}(e.item, item); }

}  // namespace

QdClientWalk::QdClientWalk(QdWalked kind, QdPointerArray* snapshot)
    : kind_(kind), snapshot_(snapshot), outer_(innermost)
{
    innermost = this;
}

// _qdWalkSnapshot has already freed the snapshot by now, so snapshot_ must not be touched here.
QdClientWalk::~QdClientWalk()
{
    innermost = outer_;
    if (index_)
        _qdFree(index_);
}

bool QdClientWalk::makeIndex()
{
    const int count = snapshot_->count;
    index_ = static_cast<QdWalkIndexEntry*>(_qdAllocate(sizeof(QdWalkIndexEntry) * count));
    if (!index_)
        return false;  // searched in place instead
    for (int i = 0; i < count; ++i)
        index_[i] = {snapshot_->entries[i], i};
    // Counts the sort as n log n: 100 entries add 100 * 7 = 700.
    strikeProbes += static_cast<long long>(count) * std::bit_width(static_cast<unsigned>(count));
    std::sort(index_, index_ + count,
              [](const QdWalkIndexEntry& p, const QdWalkIndexEntry& q) { return before(p, q.item); });
    return true;
}

void QdClientWalk::strike(const void* item)
{
    const int count = snapshot_->count;
    if (count > kScanned && (index_ || makeIndex())) {
        QdWalkIndexEntry* const end = index_ + count;
        strikeProbes += std::bit_width(static_cast<unsigned>(count));
        // The index keeps its pointers when entries are nulled, so it stays sorted and valid for
        // later strikes. The loop goes on over equal items to catch duplicates.
        for (const QdWalkIndexEntry* e = std::lower_bound(index_, end, item, before); e != end && e->item == item; ++e)
            snapshot_->entries[e->at] = nullptr;
        return;
    }
    strikeProbes += count;
    for (int i = 0; i < count; ++i)
        if (snapshot_->entries[i] == item)
            snapshot_->entries[i] = nullptr;
}

void _qdStrikeFromWalks(QdWalked kind, const void* item)
{
    for (QdClientWalk* w = innermost; w; w = w->outer_)
        if (w->kind_ == kind)
            w->strike(item);
}

bool _qdClientWalkUnderWay() { return innermost != nullptr; }

long long _qdWalkStrikeProbes() { return strikeProbes; }
