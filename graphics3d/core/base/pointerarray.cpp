// Pointer arrays: capacity 8 lives in a pooled element, more on the heap; an
// array grows by a quarter (8, 10, 12, 15, 19, 24, 30, ...).
#include "pointerarray.h"

#include <cstring>

#include "errorstate.h"
#include "freelist.h"
#include "globals.h"

namespace {

// Set by _qdInitPointerArrays, which has to run before the first small array is made.
QdFreeList* polyList = nullptr;

constexpr std::size_t bytesFor(std::int32_t capacity)
{
    return sizeof(QdPointerArray) + static_cast<std::size_t>(capacity) * sizeof(void*);
}

#if defined(_WIN32) && !defined(_WIN64)
// A 12-byte header and 8 pointers of 4 bytes.
static_assert(bytesFor(kQdPooledArrayCapacity) == 44);
#endif

// Slots before the first entry that removals near the front left behind.
std::int32_t frontGap(const QdPointerArray* array)
{
    // array + 1 is the first slot after the header. Two removals at the front leave entries two
    // slots beyond it, a gap of 2.
    return static_cast<std::int32_t>(array->entries - reinterpret_cast<void* const*>(array + 1));
}

// A front removal lowers capacity by one and widens the gap by one, so their sum stays the slot
// count of the whole block. Heap blocks have more than 8 slots, so a sum of 8 marks a pooled one.
bool isPooled(const QdPointerArray* array) { return array->capacity + frontGap(array) == kQdPooledArrayCapacity; }

QdPointerArray* place(void* memory, std::int32_t count, std::int32_t capacity)
{
    auto* array = static_cast<QdPointerArray*>(memory);
    array->count = count;
    array->capacity = capacity;
    array->entries = reinterpret_cast<void**>(array + 1);
    return array;
}

// Called when the array is full. It first takes back the slots lost at the front and moves to a
// larger block only if those are less than a quarter of the whole. The result replaces the
// caller's pointer, since the block may have moved.
QdPointerArray* grow(QdPointerArray* array)
{
    if (const std::int32_t gap = frontGap(array)) {
        auto** base = reinterpret_cast<void**>(array + 1);
        std::memmove(base, array->entries, static_cast<std::size_t>(array->count) * sizeof(void*));
        array->entries = base;
        // With 8 slots in the block, a gap of 2 is enough to stay (4 * 2 >= 8), while a gap of 1
        // goes on to a block of 10.
        array->capacity += gap;
        // Room enough for a while: no larger block yet.
        if (4 * gap >= array->capacity)
            return array;
    }
    // The gap is closed by now, so capacity is the full slot count, at least 8, and the step is at
    // least 2: 8 + 9 / 4 = 10, 12 + 13 / 4 = 15.
    const std::int32_t capacity = array->capacity + (array->capacity + 1) / 4;
    void* memory;
    if (isPooled(array)) {
        // A pooled element is part of a free list block and cannot be reallocated, so it is copied
        // and handed back. That happens only once the new block exists, so a failure leaves the
        // old array intact.
        memory = _qdAllocateCleared(bytesFor(capacity), 1);
        if (memory) {
            std::memcpy(memory, array, bytesFor(kQdPooledArrayCapacity));
            _qdReturnToFreeList(polyList, array);
        }
    } else {
        memory = _qdReallocate(array, bytesFor(capacity));
    }
    if (!memory) {
        _qdSetError(QD_ERR_OUT_OF_MEMORY, bytesFor(capacity));
        return nullptr;
    }
    // The count is read from the copied header; place then points entries into the new block, as
    // the copied pointer still refers to the old one.
    return place(memory, static_cast<QdPointerArray*>(memory)->count, capacity);
}

std::uint64_t entriesSearched = 0;
std::uint64_t entriesMoved = 0;

int find(const QdPointerArray* array, void* pointer)
{
    for (std::int32_t i = 0; i < array->count; ++i)
        if (array->entries[i] == pointer) {
            entriesSearched += static_cast<std::uint64_t>(i) + 1;
            return i;
        }
    entriesSearched += static_cast<std::uint64_t>(array->count);
    return -1;
}

}  // namespace

QdPointerArray* _qdCreatePointerArray(int capacity)
{
    void* memory;
    // Smaller requests are raised to 8, so that isPooled later recognises the block.
    if (capacity <= kQdPooledArrayCapacity) {
        capacity = kQdPooledArrayCapacity;
        memory = _qdAllocFromFreeList(polyList);
    } else {
        memory = _qdAllocate(bytesFor(capacity));
        if (!memory)
            _qdSetError(QD_ERR_OUT_OF_MEMORY, bytesFor(capacity));
    }
    return memory ? place(memory, 0, capacity) : nullptr;
}

// The header stays at the start of the block whatever the gap, so array itself is what gets freed.
// The null result lets a caller clear its pointer in the same statement.
QdPointerArray* _qdDestroyPointerArray(QdPointerArray* array)
{
    if (!array)
        return nullptr;
    if (isPooled(array))
        _qdReturnToFreeList(polyList, array);
    else
        _qdFree(array);
    return nullptr;
}

// The caller must keep the returned pointer, because growth may move the array. On NULL it should
// still hold its old one, as _qdAppendIndexed does.
QdPointerArray* _qdAppendToPointerArray(QdPointerArray* array, void* pointer)
{
    if (array->count == array->capacity) {
        array = grow(array);
        if (!array)
            return nullptr;
    }
    array->entries[array->count++] = pointer;
    return array;
}

int _qdRemoveFromPointerArraySwap(QdPointerArray* array, void* pointer)
{
    const int at = find(array, pointer);
    if (at < 0)
        return 0;
    // The last entry fills the hole, so order is lost: taking B from A B C D leaves A D C.
    array->entries[at] = array->entries[--array->count];
    return 1;
}

// Of duplicates it takes the last one, where the forward search takes the first. Its steps are not
// added to entriesSearched.
int _qdRemoveFromPointerArraySwapFromBack(QdPointerArray* array, void* pointer)
{
    for (std::int32_t at = array->count - 1; at >= 0; --at)
        if (array->entries[at] == pointer) {
            array->entries[at] = array->entries[--array->count];
            return 1;
        }
    return 0;
}

void _qdRemoveFromPointerArrayShift(QdPointerArray* array, void* pointer)
{
    const int at = find(array, pointer);
    if (at >= 0)
        _qdRemoveFromPointerArrayAt(array, at);
}

// `at` must lie between 0 and count - 1; it is not checked.
void _qdRemoveFromPointerArrayAt(QdPointerArray* array, std::int32_t at)
{
    // The shorter side moves: the entries before it step back one slot and
    // the array starts a slot later, or those after it step forward.
    if (at < array->count / 2) {
        entriesMoved += static_cast<std::uint64_t>(at);
        std::memmove(array->entries + 1, array->entries, static_cast<std::size_t>(at) * sizeof(void*));
        // Advancing entries and lowering capacity together keeps entries + capacity at the end of
        // the block. Taking entry 1 of 5 moves one pointer; taking entry 3 moves one as well, from
        // the other side.
        ++array->entries;
        --array->capacity;
    } else {
        entriesMoved += static_cast<std::uint64_t>(array->count - at - 1);
        std::memmove(array->entries + at, array->entries + at + 1,
                     static_cast<std::size_t>(array->count - at - 1) * sizeof(void*));
    }
    --array->count;
}

std::int32_t _qdPointerArrayBlockSlot(const QdPointerArray* array, std::int32_t at) { return frontGap(array) + at; }

std::uint64_t _qdEntriesSearched() { return entriesSearched; }

// Lets searches made outside this module, such as those of the position index, add to the same
// total.
void _qdCountEntriesSearched(std::uint64_t entries) { entriesSearched += entries; }

std::uint64_t _qdEntriesMoved() { return entriesMoved; }

void _qdCountEntriesMoved(std::uint64_t entries) { entriesMoved += entries; }

bool _qdInitPointerArrays()
{
    polyList = _qdCreateFreeList("polylist", static_cast<int>(bytesFor(kQdPooledArrayCapacity)));
    return polyList != nullptr;
}

void _qdReleasePointerArrays()
{
    _qdDestroyFreeList(polyList);
    polyList = nullptr;
}
