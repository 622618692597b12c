// Growable arrays of record pointers; the common small form (8 entries) comes
// from the free list "polylist" and costs no heap call.
#pragma once

#include <cstdint>

struct QdPointerArray {
    std::int32_t count;
    std::int32_t capacity;
    void** entries;  // the entries that follow this header
};

inline constexpr std::int32_t kQdPooledArrayCapacity = 8;

QdPointerArray* _qdCreatePointerArray(int capacity);
QdPointerArray* _qdDestroyPointerArray(QdPointerArray* array);
QdPointerArray* _qdAppendToPointerArray(QdPointerArray* array, void* pointer);
int _qdRemoveFromPointerArraySwap(QdPointerArray* array, void* pointer);
// The same, searching from the last entry: cheap for what was added last.
int _qdRemoveFromPointerArraySwapFromBack(QdPointerArray* array, void* pointer);
void _qdRemoveFromPointerArrayShift(QdPointerArray* array, void* pointer);
// Takes out the entry at `at`, the rest keeping their order: the shorter
// side moves.
void _qdRemoveFromPointerArrayAt(QdPointerArray* array, std::int32_t at);

// Where entry `at` sits in the array's block: removals at the front leave
// it as it is, growth may move it.
std::int32_t _qdPointerArrayBlockSlot(const QdPointerArray* array, std::int32_t at);

// Entries looked at so far by searches for a pointer to take out: a check
// that ten times the entries cost ten times the work counts this, not time.
std::uint64_t _qdEntriesSearched();
void _qdCountEntriesSearched(std::uint64_t entries);
// Entries moved so far by removals that keep the order, counted likewise.
std::uint64_t _qdEntriesMoved();
void _qdCountEntriesMoved(std::uint64_t entries);

bool _qdInitPointerArrays();
void _qdReleasePointerArrays();
