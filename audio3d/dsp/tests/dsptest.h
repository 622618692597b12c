// Shared fixture of the library's tests: every raise lands in a recorder
// instead of a message box, and each test starts from a clear status.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vdx.h"

namespace dsptest {

struct Raised {
    VdxStatus status;
    std::string function, message, file;
    int line;
};

inline std::vector<Raised>& raised()
{
    static std::vector<Raised> list;
    return list;
}

inline int record(VdxStatus status, const char* function, const char* message, const char* file,
                  int line)
{
    raised().push_back({status, function ? function : "", message ? message : "",
                        file ? file : "", line});
    return status;
}

inline std::vector<std::string> messages()
{
    std::vector<std::string> out;
    for (const Raised& r : raised())
        out.push_back(r.message);
    return out;
}

class Dsp : public testing::Test {
protected:
    void SetUp() override
    {
        vdxHandlerSet(record);
        vdxErrorModeSet(VDX_ErrorModeLeaf);
        vdxStatusSet(VDX_StatusOk);
        raised().clear();
    }
    void TearDown() override
    {
        vdxStatusSet(VDX_StatusOk);
        vdxErrorModeSet(VDX_ErrorModeSilent);
        vdxHandlerSet(nullptr);
    }
};

}  // namespace dsptest
