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
    bool set(const void* key, std::int64_t at);
    // The position noted for `key`, or -1.
    std::int64_t find(const void* key) const;
    void erase(const void* key);
    void clear();
    bool empty() const { return used_ == 0; }

private:
    struct Slot {
        const void* key;
        std::int64_t at;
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

// An array that keeps the order its entries were added in, whose entries
// may leave from anywhere. Taking out the first or last entry costs no
// search; the first taking out from between numbers the entries in `order`
// (a number per entry, rising along the array), and from then on an entry
// is found by halving. Entries appended after a numbered one are numbered.
bool _qdAppendOrdered(QdPointerArray*& array, QdPositionIndex& order, void* pointer);
void _qdRemoveOrdered(QdPointerArray* array, QdPositionIndex& order, void* pointer);
// The place of `pointer` in the array, or -1.
std::int32_t _qdFindOrdered(const QdPointerArray* array, QdPositionIndex& order, const void* pointer);
// After entries from `from` on were moved: numbers them afresh if the array
// was numbered.
void _qdRenumberOrdered(const QdPointerArray* array, QdPositionIndex& order, std::int32_t from);
// The array goes: its entries' numbers go with it.
void _qdForgetOrdered(const QdPointerArray* array, QdPositionIndex& order);
