// What the command layers of both drivers ask of a clip controller, the
// one object behind an opened element.
#pragma once

#include <windows.h>

namespace mci {

class ClipControl {
public:
    // 0 or an MCI or driver error number.
    virtual DWORD Open(const char* path, UINT deviceId) = 0;
    virtual DWORD Play(DWORD fromMs, DWORD toMs) = 0;
    virtual DWORD Pause() = 0;
    virtual DWORD Stop() = 0;
    virtual DWORD Seek(DWORD ms) = 0;
    virtual DWORD GetMode() = 0;
    virtual DWORD GetPositionMs() = 0;
    virtual DWORD GetLengthMs() = 0;

    // Keeps a controller while one of its calls runs: a close that arrives
    // while a call waits stops the clip at once and leaves the freeing to
    // the last holder.
    class Hold {
    public:
        explicit Hold(ClipControl* c) : c_(c)
        {
            if (c_)
                ++c_->holds_;
        }
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        ClipControl* c_;
    };
    // Deletes the controller; a held one is stopped and marked closed, and
    // the driver stays loaded, since the close of its last device may unload
    // it while the holding call still runs in it.
    static void Destroy(ClipControl* c);
    bool Closed() const { return closed_; }

protected:
    virtual ~ClipControl() = default;

private:
    int holds_ = 0;
    bool closed_ = false;
};

}  // namespace mci
