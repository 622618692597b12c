// A stack of work items on the library's allocator, for walks that keep
// their own stack because a tree may be as deep as it has clumps.
#pragma once

#include <cstddef>
#include <type_traits>

#include "errorstate.h"
#include "globals.h"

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
        if (count_ == capacity_) {
            const int capacity = capacity_ ? capacity_ * 2 : 64;
            void* grown = items_ ? _qdReallocate(items_, sizeof(T) * static_cast<size_t>(capacity))
                                 : _qdAllocate(sizeof(T) * static_cast<size_t>(capacity));
            if (!grown)
                return _qdSetError(QD_ERR_OUT_OF_MEMORY), false;
            items_ = static_cast<T*>(grown);
            capacity_ = capacity;
        }
        items_[count_++] = item;
        return true;
    }
    bool empty() const { return count_ == 0; }
    T pop() { return items_[--count_]; }

private:
    T* items_ = nullptr;
    int count_ = 0, capacity_ = 0;
};
