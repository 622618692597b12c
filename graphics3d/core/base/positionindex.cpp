// Pointer arrays with a position index beside them.
#include "positionindex.h"

#include "globals.h"

namespace {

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
