// Handles of the system closed when their owner goes.
#pragma once

#include <windows.h>

#include <type_traits>
#include <utility>

namespace ambiounins {

// Owns one system handle and closes it with Close on destruction or replacement. Moving empties
// the source, so a handle has one owner at a time.
template <typename T, auto Close>
class Unique {
public:
    Unique() = default;
    explicit Unique(T value) : value_(value) {}
    Unique(const Unique&) = delete;
    Unique& operator=(const Unique&) = delete;
    Unique(Unique&& other) noexcept : value_(std::exchange(other.value_, T{})) {}
    Unique& operator=(Unique&& other) noexcept
    {
        // The source is emptied before reset runs, so a self-move finds nothing to close and puts
        // the same handle back.
        reset(std::exchange(other.value_, T{}));
        return *this;
    }
    ~Unique() { reset(); }

    T get() const { return value_; }
    explicit operator bool() const { return value_ != T{} && value_ != Invalid(); }
    void reset(T next = T{})
    {
        if (*this)
            Close(value_);
        value_ = next;
    }

private:
    static T Invalid()
    {
        // CreateFile reports failure as INVALID_HANDLE_VALUE, not null, so for HANDLE both count
        // as empty.
        if constexpr (std::is_same_v<T, HANDLE>)
            return INVALID_HANDLE_VALUE;
        else
            return T{};
    }
    T value_{};
};

using UniqueHandle = Unique<HANDLE, CloseHandle>;
using UniqueKey = Unique<HKEY, RegCloseKey>;
using UniqueLibrary = Unique<HMODULE, FreeLibrary>;

}  // namespace ambiounins
