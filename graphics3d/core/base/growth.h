// Arrays in library memory that grow by doubling, so that n appends cost
// O(n) copying in all.
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "errorstate.h"
#include "globals.h"

// Makes room for `wanted` items: at least double the capacity, and at least
// `least`. False, with out of memory pending and the array as it was, when
// it cannot grow.
template <typename T>
bool _qdGrowToHold(T*& items, int& capacity, int wanted, int least = 1)
{
    static_assert(std::is_trivially_copyable_v<T>, "items are moved by reallocation");
    if (wanted <= capacity)
        return true;
    const int grown = std::max({wanted, capacity * 2, least});
    const size_t bytes = sizeof(T) * static_cast<size_t>(grown);
    void* block = items ? _qdReallocate(items, bytes) : _qdAllocate(bytes);
    if (!block)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), false;
    items = static_cast<T*>(block);
    capacity = grown;
    return true;
}
