// Free lists: every record type of the library is allocated here, so creating
// and destroying records costs no heap call after a type's first block.
#include "freelist.h"

#include <cstring>

#include "errorstate.h"
#include "globals.h"

#if defined(_WIN32) && !defined(_WIN64)
// Hands out fixed-size elements from larger blocks and takes them back without a heap call. A free
// element stores the link to the next one in its own first bytes, and each block keeps the link to
// the previous block at kQdFreeListLinkOffset. Lists register themselves on creation, and their
// memory goes back to the heap only through _qdReleaseAllFreeLists.
static_assert(kQdFreeListBlockBytes == 4088 && kQdFreeListLinkOffset == 4084);
#endif

namespace {

// All lists, chained in creation order.
QdFreeList* registryHead = nullptr;
QdFreeList* registryTail = nullptr;
QdFreeList* singleWordPool = nullptr;

// Element and block links are stored through memcpy: elements need only the
// alignment of the record they hold.
void* loadLink(const void* at)
{
    void* link;
    std::memcpy(&link, at, sizeof link);
    return link;
}

void storeLink(void* at, void* link) { std::memcpy(at, &link, sizeof link); }

void* blockLink(void* block) { return static_cast<char*>(block) + kQdFreeListLinkOffset; }

// Called only when the free chain is empty, so setting freeHead to the new block loses no
// elements. They are chained in address order, the last one ending the chain.
bool addBlock(QdFreeList* list)
{
    auto* block = static_cast<char*>(_qdAllocate(kQdFreeListBlockBytes));
    if (!block) {
        _qdSetError(QD_ERR_OUT_OF_MEMORY, kQdFreeListBlockBytes);
        return false;
    }
    storeLink(blockLink(block), list->blocks);
    list->blocks = block;
    ++list->blockCount;
    const std::int32_t n = list->elementsPerBlock;
    for (std::int32_t i = 0; i < n; ++i) {
        char* element = block + static_cast<std::size_t>(i) * list->elementSize;
        storeLink(element, i + 1 < n ? element + list->elementSize : nullptr);
    }
    list->freeHead = block;
    return true;
}

}  // namespace

// An element size that does not fit a block gives null without raising an error, unlike a failed
// allocation. The name is kept as a pointer and must outlive the list.
QdFreeList* _qdCreateFreeList(const char* name, int elementSize)
{
    if (elementSize <= 0 || static_cast<std::size_t>(elementSize) > kQdFreeListPayload)
        return nullptr;
    auto* list = static_cast<QdFreeList*>(_qdAllocate(sizeof(QdFreeList)));
    if (!list) {
        _qdSetError(QD_ERR_OUT_OF_MEMORY, sizeof(QdFreeList));
        return nullptr;
    }
    // An element must hold the free-chain link.
    const auto size = static_cast<std::int32_t>(
        static_cast<std::size_t>(elementSize) < sizeof(void*) ? sizeof(void*) : elementSize);
    *list = QdFreeList{nullptr, name, size,
                       static_cast<std::int32_t>(kQdFreeListPayload / size), nullptr, 0, nullptr, 0};
    if (registryTail)
        registryTail->next = list;
    else
        registryHead = list;
    registryTail = list;
    return list;
}

void* _qdAllocFromFreeList(QdFreeList* list)
{
    if (!list->freeHead && !addBlock(list))
        return nullptr;
    // The element is not cleared and still begins with its old link, so the caller has to
    // initialise it.
    void* element = list->freeHead;
    list->freeHead = loadLink(element);
    ++list->inUse;
    return element;
}

// The element must come from this list and be returned once; a second return would let the chain
// hand it out twice. The last one returned is the next one given out.
void _qdReturnToFreeList(QdFreeList* list, void* element)
{
    if (list->inUse == 0)
        return;
    storeLink(element, list->freeHead);
    list->freeHead = element;
    --list->inUse;
}

// Keeps the list registered and its blocks allocated until _qdReleaseAllFreeLists.
void _qdDestroyFreeList(QdFreeList*) {}

// Visits free elements as well as those in use, so visit must cope with records whose first bytes
// are a chain link.
void _qdForEachFreeListElement(QdFreeList* list, void (*visit)(void* element))
{
    for (void* block = list->blocks; block; block = loadLink(blockLink(block)))
        for (std::int32_t i = 0; i < list->elementsPerBlock; ++i)
            visit(static_cast<char*>(block) + static_cast<std::size_t>(i) * list->elementSize);
}

// Gives -1 for an unknown name; of several lists with the same name, the oldest answers.
int _qdFreeListInUse(const char* name)
{
    for (const QdFreeList* list = registryHead; list; list = list->next)
        if (std::strcmp(list->name, name) == 0)
            return list->inUse;
    return -1;
}

// List pointers held elsewhere, such as textureList, dangle after this and have to be created
// anew.
void _qdReleaseAllFreeLists()
{
    for (QdFreeList* list = registryHead; list;) {
        for (void* block = list->blocks; block;) {
            // Both links lie inside the memory about to be freed, so they are read first.
            void* next = loadLink(blockLink(block));
            _qdFree(block);
            block = next;
        }
        QdFreeList* next = list->next;
        _qdFree(list);
        list = next;
    }
    registryHead = registryTail = nullptr;
    singleWordPool = nullptr;
}

bool _qdInitSingleWordPool()
{
    singleWordPool = _qdCreateFreeList("singlelist", static_cast<int>(2 * sizeof(void*)));
    return singleWordPool != nullptr;
}

void _qdReleaseSingleWordPool()
{
    _qdDestroyFreeList(singleWordPool);
    singleWordPool = nullptr;
}
