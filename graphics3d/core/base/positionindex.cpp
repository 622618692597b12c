// Pointer arrays with a position index beside them.
#include "positionindex.h"

#include "globals.h"

namespace {

// Arrays up to this long are searched: the index is for long ones.
constexpr std::int32_t kIndexedFrom = 32;

std::int32_t searchFromBack(const QdPointerArray* array, const void* pointer)
{
    std::int32_t at = array->count - 1;
    while (at >= 0 && array->entries[at] != pointer)
        --at;
    _qdCountEntriesSearched(static_cast<std::uint64_t>(array->count - at));
    return at;
}

// An array whose last entry is noted where it sits has all its entries
// noted, unless the index ran short of memory on the way (which costs
// searches, never a wrong place: every place is checked before it is used).
bool isNoted(const QdPointerArray* array, const QdPositionIndex& index)
{
    return !index.empty() && array->count > 0 && index.find(array->entries[array->count - 1]) == array->count - 1;
}

void noteAll(const QdPointerArray* array, QdPositionIndex& index)
{
    index.reserve(static_cast<std::size_t>(array->count));
    for (std::int32_t i = 0; i < array->count; ++i)
        if (!index.set(array->entries[i], i))
            break;
    _qdCountEntriesSearched(static_cast<std::uint64_t>(array->count));
}

// Where `pointer` sits, or -1; a long array the index misses is noted first.
std::int32_t locate(const QdPointerArray* array, QdPositionIndex& index, const void* pointer)
{
    std::int64_t at = index.find(pointer);
    if (at < 0 && array->count > kIndexedFrom && !isNoted(array, index)) {
        noteAll(array, index);
        at = index.find(pointer);
    }
    if (at >= 0 && at < array->count && array->entries[at] == pointer)
        return static_cast<std::int32_t>(at);
    return searchFromBack(array, pointer);
}

}  // namespace

bool _qdAppendIndexed(QdPointerArray*& array, QdPositionIndex& index, void* pointer)
{
    const bool noted = isNoted(array, index);
    QdPointerArray* grown = _qdAppendToPointerArray(array, pointer);
    if (!grown)
        return false;
    array = grown;
    if (noted)
        index.set(pointer, array->count - 1);
    return true;
}

void _qdRemoveIndexed(QdPointerArray* array, QdPositionIndex& index, void* pointer)
{
    if (!array || array->count == 0)
        return;
    // The last entry needs no lookup: lists emptied last first cost one probe each.
    std::int32_t at = array->count - 1;
    if (array->entries[at] != pointer) {
        at = locate(array, index, pointer);
        if (at < 0)
            return;
    }
    index.erase(pointer);
    void* last = array->entries[--array->count];
    if (at < array->count) {
        array->entries[at] = last;
        index.move(last, at);
    }
}

std::int32_t QdOrderedArrays::gapsOf(const void* owner) const
{
    const GapSlot* s = gaps_.find(reinterpret_cast<std::uintptr_t>(owner),
                                  [owner](const GapSlot& g) { return g.owner == owner; });
    return s ? s->gaps : 0;
}

bool QdOrderedArrays::setGaps(const void* owner, std::int32_t gaps)
{
    const auto hash = reinterpret_cast<std::uintptr_t>(owner);
    auto same = [owner](const GapSlot& g) { return g.owner == owner; };
    if (gaps == 0)
        return gaps_.erase(hash, same), true;
    return gaps_.put(hash, {owner, gaps}, same);
}

// Where `pointer` is noted to sit, if that is where it is; -1 otherwise.
std::int32_t QdOrderedArrays::noted(const QdPointerArray* array, const void* pointer) const
{
    const std::int64_t slot = places_.find(pointer);
    if (slot < 0)
        return -1;
    const std::int64_t at = slot - _qdPointerArrayBlockSlot(array, 0);
    return at >= 0 && at < array->count && array->entries[at] == pointer ? static_cast<std::int32_t>(at) : -1;
}

// The first and last entries are never gaps; an array whose last is noted
// is noted (its places may have gone stale since, which costs a new note).
bool QdOrderedArrays::isNoted(const QdPointerArray* array) const
{
    return !places_.empty() && array->count > 0 && places_.find(array->entries[array->count - 1]) >= 0;
}

void QdOrderedArrays::note(const QdPointerArray* array, std::int32_t from)
{
    places_.reserve(static_cast<std::size_t>(array->count - from));
    for (std::int32_t i = from; i < array->count; ++i)
        if (array->entries[i] && !places_.set(array->entries[i], _qdPointerArrayBlockSlot(array, i)))
            return;
    _qdCountEntriesSearched(static_cast<std::uint64_t>(array->count - from));
}

// The place of `pointer` in the array as it stands, gaps and all.
std::int32_t QdOrderedArrays::place(const QdPointerArray* array, const void* pointer)
{
    if (!array || array->count == 0)
        return -1;
    const std::int32_t last = array->count - 1;
    if (array->entries[last] == pointer)
        return last;
    if (array->entries[0] == pointer)
        return 0;
    _qdCountEntriesSearched(1);
    std::int32_t at = noted(array, pointer);
    if (at < 0) {
        note(array, 0);
        at = noted(array, pointer);
    }
    return at >= 0 ? at : searchFromBack(array, pointer);
}

bool QdOrderedArrays::append(QdPointerArray*& array, void* pointer)
{
    const bool wasNoted = isNoted(array);
    QdPointerArray* grown = _qdAppendToPointerArray(array, pointer);
    if (!grown)
        return false;
    array = grown;
    if (wasNoted)
        places_.set(pointer, _qdPointerArrayBlockSlot(array, array->count - 1));
    return true;
}

// Taking out the first or last entry uncovers the gaps next to it, which go too.
void QdOrderedArrays::removeAtAnEnd(const void* owner, QdPointerArray* array, std::int32_t at)
{
    _qdRemoveFromPointerArrayAt(array, at);
    std::int32_t uncovered = 0;
    if (at == 0) {
        for (; array->count > 0 && !array->entries[0]; ++uncovered)
            _qdRemoveFromPointerArrayAt(array, 0);
    } else {
        for (; array->count > 0 && !array->entries[array->count - 1]; ++uncovered)
            --array->count;
    }
    if (uncovered)
        setGaps(owner, gapsOf(owner) - uncovered);
}

bool QdOrderedArrays::remove(const void* owner, QdPointerArray* array, void* pointer)
{
    const std::int32_t at = place(array, pointer);
    if (at < 0)
        return false;
    places_.erase(pointer);
    if (at == 0 || at == array->count - 1) {
        removeAtAnEnd(owner, array, at);
        return true;
    }
    const std::int32_t gaps = gapsOf(owner) + 1;
    // No room to note the gap: the rest move up instead.
    if (!setGaps(owner, gaps)) {
        _qdRemoveFromPointerArrayAt(array, at);
        return true;
    }
    array->entries[at] = nullptr;
    if (gaps > array->count - gaps)
        close(owner, array);
    return true;
}

// From the first gap on the entries move up, and a noted array notes them
// where they went.
void QdOrderedArrays::close(const void* owner, QdPointerArray* array)
{
    const bool wasNoted = isNoted(array);
    std::int32_t kept = 0;
    while (kept < array->count && array->entries[kept])
        ++kept;
    const std::int32_t firstGap = kept;
    for (std::int32_t i = firstGap; i < array->count; ++i)
        if (void* entry = array->entries[i])
            array->entries[kept++] = entry;
    _qdCountEntriesMoved(static_cast<std::uint64_t>(kept - firstGap));
    array->count = kept;
    setGaps(owner, 0);
    if (wasNoted)
        note(array, firstGap);
}

QdPointerArray* QdOrderedArrays::settled(const void* owner, QdPointerArray* array)
{
    if (array && !gaps_.empty() && gapsOf(owner) > 0)
        close(owner, array);
    return array;
}

std::int32_t QdOrderedArrays::find(const void* owner, QdPointerArray* array, const void* pointer)
{
    return place(settled(owner, array), pointer);
}

void QdOrderedArrays::moved(const QdPointerArray* array, std::int32_t from)
{
    if (isNoted(array))
        note(array, from);
}

void QdOrderedArrays::forget(const void* owner, QdPointerArray* array)
{
    if (!array)
        return;
    settled(owner, array);
    const bool firstNoted = array->count > 0 && places_.find(array->entries[0]) >= 0;
    if (!firstNoted && !isNoted(array))
        return;
    for (std::int32_t i = 0; i < array->count; ++i)
        places_.erase(array->entries[i]);
}

void QdOrderedArrays::clear()
{
    places_.clear();
    gaps_.clear();
}
