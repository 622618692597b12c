// The one open-addressing table behind the library's indexes (positions in
// pointer arrays, dictionary names, the newest prototype of each name).
// Linear probing with at most half the slots used, so every run ends at an
// empty slot; deletion shifts the run back instead of leaving removed marks,
// so however many keys pass through, a lookup of an absent key stops within
// its run. Library memory: when the table cannot grow an insertion fails and
// changes nothing, and the caller does without the entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "globals.h"

// `Slot` is a plain record whose zero bytes mean empty: `bool live() const`
// tells a used one, and `std::uint64_t hash() const` gives the hash it was
// put with (asked again when slots move).
template <class Slot>
class QdHashTable {
public:
    static constexpr std::size_t kFirstSlots = 16;

    QdHashTable() = default;
    QdHashTable(const QdHashTable&) = delete;
    QdHashTable& operator=(const QdHashTable&) = delete;
    // No destructor: tables live as long as their module and are cleared
    // when it is released.

    // The first live slot of `hash`'s run that `match` accepts, or nullptr.
    // `match` sees every live slot of the run until it accepts one.
    template <class Match>
    Slot* find(std::uint64_t hash, Match&& match) const
    {
        if (!slots_)
            return nullptr;
        for (std::size_t i = home(hash);; i = (i + 1) & mask_) {
            ++looked_;
            if (!slots_[i].live())
                return nullptr;
            if (match(slots_[i]))
                return &slots_[i];
        }
    }

    // Overwrites the slot `match` accepts, else fills a free one; false
    // (nothing changed) when the table was full and could not grow.
    template <class Match>
    bool put(std::uint64_t hash, const Slot& slot, Match&& match)
    {
        if (Slot* held = find(hash, match)) {
            *held = slot;
            return true;
        }
        if ((used_ + 1) * 2 > slotCount() && !regrow(slots_ ? slotCount() * 2 : kFirstSlots))
            return false;
        slots_[freeSlot(hash)] = slot;
        ++used_;
        return true;
    }

    // Room for `keys` keys in all without a growth on the way; false (nothing
    // changed) when the larger block cannot be had.
    bool reserve(std::size_t keys)
    {
        if (keys * 2 <= slotCount())
            return true;
        std::size_t count = slots_ ? slotCount() : kFirstSlots;
        while (keys * 2 > count)
            count *= 2;
        return regrow(count);
    }

    // Takes out the slot `match` accepts (false when none).
    template <class Match>
    bool erase(std::uint64_t hash, Match&& match)
    {
        Slot* held = find(hash, match);
        if (!held)
            return false;
        eraseAt(static_cast<std::size_t>(held - slots_));
        return true;
    }

    void clear()
    {
        if (slots_)
            _qdFree(slots_);
        slots_ = nullptr;
        mask_ = 0;
        shift_ = 64;
        used_ = 0;
    }

    bool empty() const { return used_ == 0; }
    std::size_t size() const { return used_; }
    std::size_t slotCount() const { return slots_ ? mask_ + 1 : 0; }
    // Slots looked at by lookups so far: tests count work with it.
    std::uint64_t slotsLooked() const { return looked_; }

private:
    // Fibonacci hashing: the top bits of the product, as many as the table has.
    std::size_t home(std::uint64_t hash) const
    {
        return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ull) >> shift_) & mask_;
    }

    std::size_t freeSlot(std::uint64_t hash) const
    {
        std::size_t i = home(hash);
        while (slots_[i].live())
            i = (i + 1) & mask_;
        return i;
    }

    bool regrow(std::size_t count)
    {
        auto* fresh = static_cast<Slot*>(_qdAllocateCleared(sizeof(Slot), count));
        if (!fresh)
            return false;
        Slot* old = slots_;
        const std::size_t oldCount = slotCount();
        slots_ = fresh;
        mask_ = count - 1;
        shift_ = 64;
        for (std::size_t c = count; c > 1; c >>= 1)
            --shift_;
        for (std::size_t i = 0; i < oldCount; ++i)
            if (old[i].live())
                slots_[freeSlot(old[i].hash())] = old[i];
        if (old)
            _qdFree(old);
        return true;
    }

    // Slots of the run after the hole move back into it unless their home
    // lies after the hole (cyclically), where they would no longer be found.
    void eraseAt(std::size_t hole)
    {
        for (std::size_t j = (hole + 1) & mask_; slots_[j].live(); j = (j + 1) & mask_) {
            const std::size_t k = home(slots_[j].hash());
            const bool stays = hole <= j ? (hole < k && k <= j) : (hole < k || k <= j);
            if (!stays) {
                slots_[hole] = slots_[j];
                hole = j;
            }
        }
        slots_[hole] = Slot{};
        // The last one out hands the block back.
        if (--used_ == 0)
            clear();
    }

    Slot* slots_ = nullptr;
    std::size_t mask_ = 0;
    unsigned shift_ = 64;
    std::size_t used_ = 0;
    mutable std::uint64_t looked_ = 0;
};
