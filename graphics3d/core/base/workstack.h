// A stack of work items on the library's allocator, for walks that keep
// their own stack because a tree may be as deep as it has clumps.
#pragma once

#include <type_traits>

#include "globals.h"
#include "growth.h"

template <typename T>
class QdWorkStack {
    static_assert(std::is_trivially_copyable_v<T>, "items are moved by reallocation");

public:
    QdWorkStack() = default;
    QdWorkStack(const QdWorkStack&) = delete;
    QdWorkStack& operator=(const QdWorkStack&) = delete;
    ~QdWorkStack()
    {
        if (items_)
            _qdFree(items_);
    }
    // False, with out of memory pending, when the stack cannot grow.
    bool push(const T& item)
    {
        if (!_qdGrowToHold(items_, capacity_, count_ + 1, 64))
            return false;
        items_[count_++] = item;
        return true;
    }
    bool empty() const { return count_ == 0; }
    T pop() { return items_[--count_]; }

private:
    T* items_ = nullptr;
    int count_ = 0, capacity_ = 0;
};
