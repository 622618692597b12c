// Shared temporary files: one record per source, whatever its letter case,
// gone with its last holder.
#include <gtest/gtest.h>

#include "tempfiles.h"

namespace ambio {
namespace {

TEST(TempFiles, OneRecordPerSourceUntilTheLastHolderLeaves)
{
    TempFileList list;
    int made = 0;
    // made counts the calls, so the names show when a new one was asked for: "AM2.wav" below
    // proves that the second Acquire reused the first record.
    const auto make = [&] { return TempWaveFileName(++made); };
    // Starts true so that the first check proves Acquire wrote false.
    bool existed = true;
    TempFileRecord* a = list.Acquire("C:\\Music\\Song.wav", make, &existed);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(existed);
    EXPECT_EQ(a->tempName, "AM1.wav");
    TempFileRecord* b = list.Acquire("c:\\music\\SONG.WAV", make, &existed);
    EXPECT_EQ(b, a);
    EXPECT_TRUE(existed);
    TempFileRecord* other = list.Acquire("c:\\music\\other.wav", make, &existed);
    EXPECT_EQ(other->tempName, "AM2.wav");
    EXPECT_FALSE(list.Release(a));
    // a and b are the same record, held twice. After this second release both pointers dangle, and
    // only the other source remains.
    EXPECT_TRUE(list.Release(b));
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(list.Acquire("x", [] { return std::string(); }, &existed), nullptr) << "no name, no record";
    EXPECT_EQ(list.size(), 1u);
    EXPECT_TRUE(list.Release(other));
    EXPECT_FALSE(list.Release(nullptr));
}

}  // namespace
}  // namespace ambio
