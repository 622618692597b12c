// Test access to a codec driver of this build: the DLL is loaded, added to
// the ACM of the test process only and opened, so every call goes to the
// driver meant and not to one the system ships for the same tag.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "acmdriverside.h"

namespace acmtest {

class LoadedDriver {
public:
    // `file` is found beside the test program.
    explicit LoadedDriver(const wchar_t* file);
    ~LoadedDriver();
    LoadedDriver(const LoadedDriver&) = delete;
    LoadedDriver& operator=(const LoadedDriver&) = delete;

    bool ok() const { return handle_ != nullptr; }
    HMODULE module() const { return module_; }
    DRIVERPROC proc() const { return proc_; }
    HACMDRIVERID id() const { return id_; }
    HACMDRIVER handle() const { return handle_; }

private:
    HMODULE module_ = nullptr;
    DRIVERPROC proc_ = nullptr;
    HACMDRIVERID id_ = nullptr;
    HACMDRIVER handle_ = nullptr;
};

// A test suite whose cases share one loaded driver: Suite names its file
// in kFile.
template <class Suite>
class DriverSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { driver = new LoadedDriver(Suite::kFile); }
    static void TearDownTestSuite()
    {
        delete driver;
        driver = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(driver->ok()); }
    static inline LoadedDriver* driver = nullptr;
};

// A driver instance opened through DriverProc itself, as the ACM opens one.
class DirectInstance {
public:
    explicit DirectInstance(DRIVERPROC proc);
    ~DirectInstance();
    DirectInstance(const DirectInstance&) = delete;
    DirectInstance& operator=(const DirectInstance&) = delete;

    DWORD_PTR id() const { return id_; }
    LRESULT send(UINT message, LPARAM p1 = 0, LPARAM p2 = 0) const;
    template <class T1, class T2 = int>
    LRESULT send(UINT message, T1* p1, T2* p2 = nullptr) const
    {
        return send(message, reinterpret_cast<LPARAM>(p1), reinterpret_cast<LPARAM>(p2));
    }

private:
    DRIVERPROC proc_;
    DWORD_PTR id_ = 0;
};

WAVEFORMATEX pcmFormat(WORD channels, DWORD rate, WORD bits = 16);
WAVEFORMATEX waveFormat(WORD tag, WORD channels, DWORD rate, DWORD avgBytes, WORD blockAlign, WORD bits,
                        WORD cbSize = 0);

struct Conversion {
    MMRESULT result = 0;
    std::vector<uint8_t> output;  // the destination bytes used
    DWORD sourceUsed = 0;
};

// One prepared conversion of `source` into a destination of `capacity` bytes.
Conversion convert(HACMSTREAM stream, const std::vector<uint8_t>& source, DWORD capacity, DWORD flags = 0);

// A stream opened on a driver handle, closed at the end of its scope.
class Stream {
public:
    Stream(HACMDRIVER driver, const WAVEFORMATEX& source, const WAVEFORMATEX& destination, DWORD flags = 0);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    MMRESULT openResult() const { return result_; }
    HACMSTREAM handle() const { return handle_; }

private:
    HACMSTREAM handle_ = nullptr;
    MMRESULT result_;
};

}  // namespace acmtest
