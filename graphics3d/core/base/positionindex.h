// Where each pointer of a pointer array sits, so that taking one out of a
// long array costs no search. A hash table in library memory; when memory
// runs short an entry is simply missing and the caller searches instead.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pointerarray.h"

class QdPositionIndex {
public:
    QdPositionIndex() = default;
    QdPositionIndex(const QdPositionIndex&) = delete;
    QdPositionIndex& operator=(const QdPositionIndex&) = delete;
    // No destructor: a module's index lives as long as the module and is
    // cleared when the module is released.

    // Notes that `key` sits at `at` (false when the table could not grow).
    bool set(const void* key, std::int32_t at);
    // The position noted for `key`, or -1.
    std::int32_t find(const void* key) const;
    void erase(const void* key);
    void clear();

private:
    struct Slot {
        const void* key;
        std::int32_t at;
    };
    std::size_t home(const void* key) const;
    std::size_t slotOf(const void* key) const; // the key's slot or the empty one ending its run
    bool grow();

    Slot* slots_ = nullptr;
    std::size_t mask_ = 0;
    unsigned shift_ = 64;
    std::size_t used_ = 0;
};

// Appends `pointer` to the array and, once the array is long, notes its
// place (false: the array could not grow, error 3).
bool _qdAppendIndexed(QdPointerArray*& array, QdPositionIndex& index, void* pointer);
// Takes `pointer` out of the array, the last entry taking its place; a
// pointer the index misses is searched for from the back.
void _qdRemoveIndexed(QdPointerArray* array, QdPositionIndex& index, void* pointer);
