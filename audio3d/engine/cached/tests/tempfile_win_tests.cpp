// The temporary wave file goes to the temporary folder and never replaces
// a file that is there.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>

#include "tempfile_win.h"
#include "tempfiles.h"

namespace ambio {
namespace {

TEST(TempWaveFile, SkipsAnExistingFileOfTheSameName)
{
    char folder[MAX_PATH + 1];
    ASSERT_GT(GetTempPathA(sizeof folder, folder), 0u);
    // The process id spaces the starting values ten apart, so test processes running together
    // rarely meet: id 1234 starts at 6440.
    volatile LONG counter = 4100 + static_cast<LONG>(GetCurrentProcessId() % 1000) * 10;
    // CreateTempWaveFile increments the counter before it builds a name, so counter + 1 is the
    // first name it will try.
    const std::string taken = std::string(folder) + TempWaveFileName(counter + 1);
    HANDLE existing = CreateFileA(taken.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(existing, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(existing, "keep", 4, &written, nullptr);
    CloseHandle(existing);

    std::string path;
    HANDLE file = CreateTempWaveFile(&counter, &path);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The counter now holds the value behind the successful name, one or more past the taken one.
    EXPECT_EQ(path, std::string(folder) + TempWaveFileName(counter));
    EXPECT_NE(path, taken);
    EXPECT_EQ(_strnicmp(path.c_str(), folder, std::strlen(folder)), 0);
    CloseHandle(file);
    // Closing the handle already deletes the file, so this is only a fallback and its result is
    // ignored.
    DeleteFileA(path.c_str());

    HANDLE kept = CreateFileA(taken.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(kept, INVALID_HANDLE_VALUE);
    // Zeroed and longer than the content, so the four bytes read end in a terminator for the
    // string comparison.
    char bytes[8] = {};
    DWORD read = 0;
    ReadFile(kept, bytes, sizeof bytes, &read, nullptr);
    CloseHandle(kept);
    EXPECT_EQ(read, 4u);
    EXPECT_STREQ(bytes, "keep");
    DeleteFileA(taken.c_str());
}

}  // namespace
}  // namespace ambio
