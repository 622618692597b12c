// Linear probing with backward-shift deletion: no tombstones, so a table
// that many keys pass through keeps short runs.
#include "positionindex.h"

#include "globals.h"

namespace {

constexpr std::size_t kFirstSlots = 64;
// Arrays up to this long are searched: the index is for long ones.
constexpr std::int32_t kIndexedFrom = 32;

// Numbers are handed out rising, for every ordered array alike.
std::int64_t nextNumber = 0;

std::int32_t searchFromBack(const QdPointerArray* array, const void* pointer)
{
    std::int32_t at = array->count - 1;
    while (at >= 0 && array->entries[at] != pointer)
        --at;
    _qdCountEntriesSearched(static_cast<std::uint64_t>(array->count - at));
    return at;
}

bool numbered(const QdPointerArray* array, const QdPositionIndex& order, std::int32_t at)
{
    return !order.empty() && at >= 0 && at < array->count && order.find(array->entries[at]) >= 0;
}

// Halving over the numbers; -1 when they do not lead to the pointer (an
// entry unnumbered, or numbers out of order after the array was rebuilt).
std::int32_t halve(const QdPointerArray* array, const QdPositionIndex& order, const void* pointer)
{
    const std::int64_t wanted = order.find(pointer);
    if (wanted < 0)
        return -1;
    std::int32_t low = 0, high = array->count - 1;
    std::uint64_t looked = 0;
    std::int32_t at = -1;
    while (low <= high) {
        const std::int32_t mid = low + (high - low) / 2;
        ++looked;
        const std::int64_t number = order.find(array->entries[mid]);
        if (number < 0)
            break;
        if (number == wanted) {
            at = array->entries[mid] == pointer ? mid : -1;
            break;
        }
        if (number < wanted)
            low = mid + 1;
        else
            high = mid - 1;
    }
    _qdCountEntriesSearched(looked);
    return at;
}

void number(const QdPointerArray* array, QdPositionIndex& order, std::int32_t from)
{
    for (std::int32_t i = from; i < array->count; ++i)
        if (!order.set(array->entries[i], nextNumber++))
            return;
    _qdCountEntriesSearched(static_cast<std::uint64_t>(array->count - from));
}

}  // namespace

std::size_t QdPositionIndex::home(const void* key) const
{
    // Fibonacci hashing: the top bits of the product, as many as the table needs.
    const auto h = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> shift_) & mask_;
}

std::size_t QdPositionIndex::slotOf(const void* key) const
{
    std::size_t i = home(key);
    while (slots_[i].key && slots_[i].key != key)
        i = (i + 1) & mask_;
    return i;
}

bool QdPositionIndex::grow()
{
    const std::size_t count = slots_ ? (mask_ + 1) * 2 : kFirstSlots;
    auto* fresh = static_cast<Slot*>(_qdAllocateCleared(sizeof(Slot), count));
    if (!fresh)
        return false;
    Slot* old = slots_;
    const std::size_t oldCount = old ? mask_ + 1 : 0;
    slots_ = fresh;
    mask_ = count - 1;
    shift_ = 64;
    for (std::size_t c = count; c > 1; c >>= 1)
        --shift_;
    for (std::size_t i = 0; i < oldCount; ++i)
        if (old[i].key)
            slots_[slotOf(old[i].key)] = old[i];
    if (old)
        _qdFree(old);
    return true;
}

bool QdPositionIndex::set(const void* key, std::int64_t at)
{
    if (slots_) {
        Slot& s = slots_[slotOf(key)];
        if (s.key == key) {
            s.at = at;
            return true;
        }
    }
    if ((used_ + 1) * 2 > (slots_ ? mask_ + 1 : 0) && !grow())
        return false;
    Slot& s = slots_[slotOf(key)];
    s = {key, at};
    ++used_;
    return true;
}

std::int64_t QdPositionIndex::find(const void* key) const
{
    if (!slots_ || !key)
        return -1;
    const Slot& s = slots_[slotOf(key)];
    return s.key == key ? s.at : -1;
}

void QdPositionIndex::erase(const void* key)
{
    if (!slots_ || !key)
        return;
    std::size_t hole = slotOf(key);
    if (slots_[hole].key != key)
        return;
    // Entries of the run after the hole move back unless their home lies
    // after the hole (cyclically), where they would no longer be found.
    for (std::size_t j = (hole + 1) & mask_; slots_[j].key; j = (j + 1) & mask_) {
        const std::size_t k = home(slots_[j].key);
        const bool stays = hole <= j ? (hole < k && k <= j) : (hole < k || k <= j);
        if (!stays) {
            slots_[hole] = slots_[j];
            hole = j;
        }
    }
    slots_[hole] = {nullptr, 0};
    --used_;
}

void QdPositionIndex::clear()
{
    if (slots_)
        _qdFree(slots_);
    slots_ = nullptr;
    mask_ = 0;
    shift_ = 64;
    used_ = 0;
}

bool _qdAppendIndexed(QdPointerArray*& array, QdPositionIndex& index, void* pointer)
{
    QdPointerArray* grown = _qdAppendToPointerArray(array, pointer);
    if (!grown)
        return false;
    array = grown;
    if (array->count == kIndexedFrom + 1) {
        for (std::int32_t i = 0; i < array->count; ++i)
            index.set(array->entries[i], i);
    } else if (array->count > kIndexedFrom) {
        index.set(pointer, array->count - 1);
    }
    return true;
}

void _qdRemoveIndexed(QdPointerArray* array, QdPositionIndex& index, void* pointer)
{
    if (!array)
        return;
    auto at = static_cast<std::int32_t>(index.find(pointer));
    if (at < 0 || at >= array->count || array->entries[at] != pointer) {
        at = searchFromBack(array, pointer);
        if (at < 0)
            return;
    }
    index.erase(pointer);
    void* last = array->entries[--array->count];
    if (at < array->count) {
        array->entries[at] = last;
        if (array->count >= kIndexedFrom || index.find(last) >= 0)
            index.set(last, at);
    }
}

bool _qdAppendOrdered(QdPointerArray*& array, QdPositionIndex& order, void* pointer)
{
    QdPointerArray* grown = _qdAppendToPointerArray(array, pointer);
    if (!grown)
        return false;
    array = grown;
    if (numbered(array, order, array->count - 2))
        order.set(pointer, nextNumber++);
    else if (!order.empty())
        order.erase(pointer);
    return true;
}

std::int32_t _qdFindOrdered(const QdPointerArray* array, QdPositionIndex& order, const void* pointer)
{
    if (!array || array->count == 0)
        return -1;
    const std::int32_t last = array->count - 1;
    if (array->entries[last] == pointer)
        return last;
    if (array->entries[0] == pointer)
        return 0;
    std::int32_t at = halve(array, order, pointer);
    if (at < 0) {
        number(array, order, 0);
        at = halve(array, order, pointer);
    }
    return at >= 0 ? at : searchFromBack(array, pointer);
}

void _qdRemoveOrdered(QdPointerArray* array, QdPositionIndex& order, void* pointer)
{
    const std::int32_t at = _qdFindOrdered(array, order, pointer);
    if (at < 0)
        return;
    order.erase(pointer);
    _qdRemoveFromPointerArrayAt(array, at);
}

void _qdRenumberOrdered(const QdPointerArray* array, QdPositionIndex& order, std::int32_t from)
{
    if (numbered(array, order, 0) || numbered(array, order, array->count - 1))
        number(array, order, from);
}

void _qdForgetOrdered(const QdPointerArray* array, QdPositionIndex& order)
{
    if (!array || !(numbered(array, order, 0) || numbered(array, order, array->count - 1)))
        return;
    for (std::int32_t i = 0; i < array->count; ++i)
        order.erase(array->entries[i]);
}
