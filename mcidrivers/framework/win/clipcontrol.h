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

protected:
    ~ClipControl() = default;
};

}  // namespace mci
