// Where each pointer of a pointer array sits, so that taking one out of a
// long array costs no search. A hash table in library memory; when memory
// runs short an entry is simply missing and the caller searches instead.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hashtable.h"
#include "pointerarray.h"

class QdPositionIndex {
public:
    // Notes that `key` sits at `at` (false when the table could not grow).
    bool set(const void* key, std::int64_t at)
    {
        return table_.put(hashOf(key), {key, at}, [key](const Slot& s) { return s.key == key; });
    }
    // The position noted for `key`, or -1.
    std::int64_t find(const void* key) const
    {
        const Slot* s = key ? table_.find(hashOf(key), [key](const Slot& s) { return s.key == key; }) : nullptr;
        return s ? s->at : -1;
    }
    void erase(const void* key)
    {
        if (key)
            table_.erase(hashOf(key), [key](const Slot& s) { return s.key == key; });
    }
    void clear() { table_.clear(); }
    bool empty() const { return table_.empty(); }

private:
    struct Slot {
        const void* key;
        std::int64_t at;
        bool live() const { return key != nullptr; }
        std::uint64_t hash() const { return hashOf(key); }
    };
    static std::uint64_t hashOf(const void* key) { return reinterpret_cast<std::uintptr_t>(key); }
    QdHashTable<Slot> table_;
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
