// Named free lists of fixed-size elements, cut from 4,088-byte blocks that
// stay with their list until the library is released.
#pragma once

#include <cstddef>
#include <cstdint>

// Elements come from the first kQdFreeListPayload bytes of a block; the link
// to the list's next block follows, pointer-aligned. On i686 the link sits at
// byte 4,084 of a 4,088-byte block.
inline constexpr std::size_t kQdFreeListPayload = 4084;
inline constexpr std::size_t kQdFreeListLinkOffset =
    (kQdFreeListPayload + alignof(void*) - 1) / alignof(void*) * alignof(void*);
inline constexpr std::size_t kQdFreeListBlockBytes = kQdFreeListLinkOffset + sizeof(void*);

struct QdFreeList {
    QdFreeList* next;  // registry link, creation order
    const char* name;
    std::int32_t elementSize;
    std::int32_t elementsPerBlock;
    void* freeHead;
    std::int32_t inUse;
    void* blocks;
    std::int32_t blockCount;
};

QdFreeList* _qdCreateFreeList(const char* name, int elementSize);
void* _qdAllocFromFreeList(QdFreeList* list);
void _qdReturnToFreeList(QdFreeList* list, void* element);
void _qdDestroyFreeList(QdFreeList* list);
// Every element of every block of the list, in use or free (a free one's
// first pointer-sized bytes are the list's own).
void _qdForEachFreeListElement(QdFreeList* list, void (*visit)(void* element));
void _qdReleaseAllFreeLists();
// The elements in use of the list of that name (-1: no such list): what
// checks that nothing is lost count.
int _qdFreeListInUse(const char* name);

// Typed forms for records whose size the list was made from.
template <typename T>
QdFreeList* _qdCreateFreeListOf(const char* name)
{
    return _qdCreateFreeList(name, static_cast<int>(sizeof(T)));
}
template <typename T>
T* _qdAllocFrom(QdFreeList* list)
{
    return static_cast<T*>(_qdAllocFromFreeList(list));
}

// The single-word pool: a list of two-word elements nothing else uses.
bool _qdInitSingleWordPool();
void _qdReleaseSingleWordPool();
