// The iteration protocol of every QdForAll... and QdFind... family: callbacks
// run over a snapshot (so they may destroy what they are given), with the
// pending error saved and cleared before and put back after; a callback that
// leaves an error pending stops the walk.
#pragma once

#include "errorstate.h"
#include "pointerarray.h"

struct QdWalkResult {
    bool completed;  // every item was visited
    void* found;     // the item a finder stopped at, else NULL
};

// Visits the snapshot's entries with `visit(item)`, which returns true to stop
// at that item (finders) or false to go on (iterators). Frees the snapshot.
template <typename Visit>
QdWalkResult _qdWalkSnapshot(QdPointerArray* snapshot, Visit&& visit)
{
    const int saved = QdGetError();
    QdWalkResult result{true, nullptr};
    for (int i = 0; i < snapshot->count; ++i) {
        void* item = snapshot->entries[i];
        const bool stop = visit(item);
        if (_qdPeekError() != 0) {
            result = {false, nullptr};
            break;
        }
        if (stop) {
            result = {false, item};
            break;
        }
    }
    _qdDestroyPointerArray(snapshot);
    _qdRestoreError(saved);
    return result;
}
