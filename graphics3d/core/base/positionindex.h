// Where each pointer of a pointer array sits, so that taking one out of a
// long array costs no search. A hash table in library memory; when memory
// runs short an entry is simply missing and the caller searches instead.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hashtable.h"
#include "pointerarray.h"

class QdPositionIndex {
    struct Slot {
        const void* key;
        std::int64_t at;
        bool live() const { return key != nullptr; }
        std::uint64_t hash() const { return hashOf(key); }
    };
    static std::uint64_t hashOf(const void* key) { return reinterpret_cast<std::uintptr_t>(key); }
    static auto is(const void* key)
    {
        return [key](const Slot& s) { return s.key == key; };
    }
    QdHashTable<Slot> table_;

public:
    // Notes that `key` sits at `at` (false when the table could not grow).
    bool set(const void* key, std::int64_t at) { return key && table_.put(hashOf(key), {key, at}, is(key)); }
    // The position noted for `key`, or -1.
    std::int64_t find(const void* key) const
    {
        const Slot* s = key ? table_.find(hashOf(key), is(key)) : nullptr;
        return s ? s->at : -1;
    }
    // Moves a noted `key` to `at`; an unnoted one stays unnoted.
    void move(const void* key, std::int64_t at)
    {
        if (Slot* s = key ? table_.find(hashOf(key), is(key)) : nullptr)
            s->at = at;
    }
    void erase(const void* key)
    {
        if (key)
            table_.erase(hashOf(key), is(key));
    }
    // Room for `extra` more keys without a growth on the way (false: no memory for it).
    bool reserve(std::size_t extra) { return table_.reserve(table_.size() + extra); }
    void clear() { table_.clear(); }
    bool empty() const { return table_.empty(); }
};

// Arrays whose entries leave from anywhere, the last entry taking the place
// of one that goes. Entries taken out last first need no index, so a long
// array is noted in the index only when an entry first leaves it from
// between; after that entries appended to it are noted as they come. A
// pointer the index misses is searched for from the back.
// Appends `pointer` (false: the array could not grow, error 3).
bool _qdAppendIndexed(QdPointerArray*& array, QdPositionIndex& index, void* pointer);
void _qdRemoveIndexed(QdPointerArray* array, QdPositionIndex& index, void* pointer);

// Arrays that keep the order their entries were added in and whose entries
// leave from anywhere at a cost that does not grow with the array. Taking
// out the first or last entry moves nothing; one from between leaves a gap,
// and an array's gaps are closed in one pass before it is read or once they
// outnumber its entries. The first taken out from between notes where every
// entry of its array sits (one position index for all the arrays of a
// module); entries appended after a noted one are noted. An array is known
// by its owner, since it moves when it grows.
class QdOrderedArrays {
public:
    QdOrderedArrays() = default;
    QdOrderedArrays(const QdOrderedArrays&) = delete;
    QdOrderedArrays& operator=(const QdOrderedArrays&) = delete;

    // False: the array could not grow (error 3).
    bool append(QdPointerArray*& array, void* pointer);
    // False when the array does not hold `pointer`.
    bool remove(const void* owner, QdPointerArray* array, void* pointer);
    // The array with its gaps closed: what every reader looks at.
    QdPointerArray* settled(const void* owner, QdPointerArray* array);
    // The place of `pointer` in the settled array, or -1.
    std::int32_t find(const void* owner, QdPointerArray* array, const void* pointer);
    // After the entries of a settled array from `from` on were reordered in place.
    void moved(const QdPointerArray* array, std::int32_t from);
    // The array goes, or another takes its place: what was noted for it goes.
    void forget(const void* owner, QdPointerArray* array);
    void clear();

private:
    struct GapSlot {
        const void* owner;
        std::int32_t gaps;
        bool live() const { return owner != nullptr; }
        std::uint64_t hash() const { return reinterpret_cast<std::uintptr_t>(owner); }
    };
    std::int32_t gapsOf(const void* owner) const;
    bool setGaps(const void* owner, std::int32_t gaps);
    void close(const void* owner, QdPointerArray* array);
    void removeAtAnEnd(const void* owner, QdPointerArray* array, std::int32_t at);
    std::int32_t place(const QdPointerArray* array, const void* pointer);
    std::int32_t noted(const QdPointerArray* array, const void* pointer) const;
    bool isNoted(const QdPointerArray* array) const;
    void note(const QdPointerArray* array, std::int32_t from);

    QdPositionIndex places_;  // an entry's slot in its array's block
    QdHashTable<GapSlot> gaps_;
};
