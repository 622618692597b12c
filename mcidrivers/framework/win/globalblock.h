// Moveable shared global memory, zeroed and locked for its whole life: what
// the sound device and the codec manager are handed (wave headers, sample
// blocks, stream headers, blocks posted between threads).
#pragma once

#include <windows.h>

#include <cstddef>
#include <utility>

class GlobalBlock {
public:
    GlobalBlock() = default;
    explicit GlobalBlock(std::size_t bytes)
    {
        handle_ = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE | GMEM_ZEROINIT, bytes ? bytes : 1);
        if (handle_ && !(data_ = GlobalLock(handle_))) {
            GlobalFree(handle_);
            handle_ = nullptr;
        }
        if (data_)
            size_ = bytes;
    }
    ~GlobalBlock() { release(); }
    GlobalBlock(GlobalBlock&& other) noexcept { *this = std::move(other); }
    GlobalBlock& operator=(GlobalBlock&& other) noexcept
    {
        if (this != &other) {
            release();
            handle_ = std::exchange(other.handle_, nullptr);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    GlobalBlock(const GlobalBlock&) = delete;
    GlobalBlock& operator=(const GlobalBlock&) = delete;

    explicit operator bool() const { return data_ != nullptr; }
    void* data() const { return data_; }
    template <class T>
    T* as() const
    {
        return static_cast<T*>(data_);
    }
    std::size_t size() const { return size_; }

    // Gives up ownership, for a block that another thread frees.
    HGLOBAL detach()
    {
        data_ = nullptr;
        size_ = 0;
        return std::exchange(handle_, nullptr);
    }
    // Takes back a detached block (locking it again).
    static GlobalBlock adopt(HGLOBAL handle)
    {
        GlobalBlock b;
        if (handle && (b.data_ = GlobalLock(handle))) {
            b.handle_ = handle;
            b.size_ = GlobalSize(handle);
            GlobalUnlock(handle);  // the lock count of the first lock is kept
        }
        return b;
    }

private:
    void release()
    {
        if (handle_) {
            GlobalUnlock(handle_);
            GlobalFree(handle_);
        }
        handle_ = nullptr;
        data_ = nullptr;
        size_ = 0;
    }

    HGLOBAL handle_ = nullptr;
    void* data_ = nullptr;
    std::size_t size_ = 0;
};
