#include "iteration.h"

namespace {

QdClientWalk* innermost = nullptr;

}  // namespace

QdClientWalk::QdClientWalk(QdWalked kind, QdPointerArray* snapshot)
    : kind_(kind), snapshot_(snapshot), outer_(innermost)
{
    innermost = this;
}

QdClientWalk::~QdClientWalk() { innermost = outer_; }

void _qdStrikeFromWalks(QdWalked kind, const void* item)
{
    for (QdClientWalk* w = innermost; w; w = w->outer_) {
        if (w->kind_ != kind)
            continue;
        for (int i = 0; i < w->snapshot_->count; ++i)
            if (w->snapshot_->entries[i] == item)
                w->snapshot_->entries[i] = nullptr;
    }
}

bool _qdClientWalkUnderWay() { return innermost != nullptr; }
