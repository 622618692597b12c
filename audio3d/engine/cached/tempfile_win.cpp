// The temporary wave file: created with CREATE_NEW, so that an unrelated
// file of the same name is skipped rather than truncated, and deleted on
// close, so that the system removes it with its last handle however the
// process ends.
#include "tempfile_win.h"

#include "tempfiles.h"

namespace ambio {

namespace {

constexpr int kAttempts = 1000;

}  // namespace

HANDLE CreateTempWaveFile(volatile LONG* counter, std::string* path)
{
    char folder[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length >= sizeof folder)
        return INVALID_HANDLE_VALUE;
    for (int i = 0; i < kAttempts; ++i) {
        const std::string name = std::string(folder) + TempWaveFileName(InterlockedIncrement(counter));
        if (name.size() >= MAX_PATH)
            return INVALID_HANDLE_VALUE;
        HANDLE file = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            *path = name;
            return file;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            return INVALID_HANDLE_VALUE;
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace ambio
