// The iteration protocol of every QdForAll... and QdFind... family: callbacks
// run over a snapshot (so they may destroy what they are given), with the
// pending error saved and cleared before and put back after; a callback that
// leaves an error pending stops the walk. What a client's callback destroys
// is struck from the snapshots of the walks under way, so it is not handed on.
#pragma once

#include "errorstate.h"
#include "pointerarray.h"

struct QdWalkResult {
    bool completed;  // every item was visited
    void* found;     // the item a finder stopped at, else NULL
};

// What a client walk visits; what is destroyed is struck only from the walks
// of its kind.
enum class QdWalked { clump, light, polygon, userDraw, texture };

struct QdWalkIndexEntry;

// Held while a walk calls client code over `snapshot`; nests.
class QdClientWalk {
public:
    QdClientWalk(QdWalked kind, QdPointerArray* snapshot);
    ~QdClientWalk();
    QdClientWalk(const QdClientWalk&) = delete;
    QdClientWalk& operator=(const QdClientWalk&) = delete;

private:
    friend void _qdStrikeFromWalks(QdWalked kind, const void* item);
    void strike(const void* item);
    bool makeIndex();
    QdWalked kind_;
    QdPointerArray* snapshot_;
    QdClientWalk* outer_;
    // A long snapshot's entries sorted by item, made at its first strike, so
    // that a callback destroying many items costs no scan for each.
    QdWalkIndexEntry* index_ = nullptr;
};

// Called as an item is freed: the walks under way will not hand it on.
void _qdStrikeFromWalks(QdWalked kind, const void* item);
// True while a client walk's callback runs.
bool _qdClientWalkUnderWay();
// How many snapshot entries strikes have looked at since the library
// started: a lookup costs about log n of a long walk's n, not n.
long long _qdWalkStrikeProbes();

// Visits the snapshot's entries with `visit(item)`, which returns true to stop
// at that item (finders) or false to go on (iterators); struck entries are
// passed over. Frees the snapshot.
template <typename Visit>
QdWalkResult _qdWalkSnapshot(QdPointerArray* snapshot, Visit&& visit)
{
    const int saved = QdGetError();
    QdWalkResult result{true, nullptr};
    for (int i = 0; i < snapshot->count; ++i) {
        void* item = snapshot->entries[i];
        if (!item)
            continue;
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

// The same for a walk whose visits call client code.
template <typename Visit>
QdWalkResult _qdWalkClientSnapshot(QdWalked kind, QdPointerArray* snapshot, Visit&& visit)
{
    const QdClientWalk walk(kind, snapshot);
    return _qdWalkSnapshot(snapshot, visit);
}
