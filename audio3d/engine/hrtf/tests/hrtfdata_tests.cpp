// The checks of the six HRTF data resources: the generated set passes, and
// any missing, short or inconsistent resource makes the data absent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "hrtffilter.h"
#include "hrtftestdata.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace ambio {
namespace {

using testing::LoadGeneratedHrtfData;
using testing::TestHrtfData;

// Checks that the generated data set is accepted and that damaged copies are rejected by both
// ReadHrtfData and MakeHrtfFilterFactory. Tests work on their own set of byte vectors, and those
// that change the bytes call bind before reading the blobs again. The two put helpers overwrite
// four bytes at a byte offset, so the vector must reach at least four bytes past it. On Windows
// the same bytes are also compared with the resources of a library.
void putInt(std::vector<unsigned char>& bytes, std::size_t at, std::int32_t v) { std::memcpy(&bytes[at], &v, 4); }
void putFloat(std::vector<unsigned char>& bytes, std::size_t at, float v) { std::memcpy(&bytes[at], &v, 4); }

TEST(HrtfData, GeneratedSetPassesWithItsCounts)
{
    TestHrtfData data = LoadGeneratedHrtfData();
    HrtfDataView view;
    ASSERT_TRUE(ReadHrtfData(data.blobs, &view));
    // One row for each pole and 36 for each of 17 rings: 2 + 612 = 614.
    EXPECT_EQ(view.control[kControlDirections], 614);
    EXPECT_GT(view.magnitudesUsed(), 0);
    EXPECT_LE(view.magnitudesUsed(), view.magnitudes());
    EXPECT_FALSE(view.label.empty());
    EXPECT_NE(MakeHrtfFilterFactory(data.blobs), nullptr);
}

TEST(HrtfData, AnyFaultMakesTheDataAbsent)
{
    // Control fields are four bytes wide, so a field's index times 4 is its byte offset.
    const std::size_t counts = 4 * kControlMagnitudes;
    struct Case {
        const char* what;
        std::function<void(TestHrtfData&)> damage;
    };
    const Case cases[] = {
        {"no MBASIS44", [](TestHrtfData& d) { d.bytes[kMBasisBlob].clear(); }},
        {"no PBASIS44", [](TestHrtfData& d) { d.bytes[kPBasisBlob].clear(); }},
        {"no MWT44", [](TestHrtfData& d) { d.bytes[kMWeightBlob].clear(); }},
        {"no PWT44", [](TestHrtfData& d) { d.bytes[kPWeightBlob].clear(); }},
        {"no PTABLE44", [](TestHrtfData& d) { d.bytes[kKernelBlob].clear(); }},
        {"no CONTROL", [](TestHrtfData& d) { d.bytes[kControlBlob].clear(); }},
        {"MBASIS44 a byte short", [](TestHrtfData& d) { d.bytes[kMBasisBlob].pop_back(); }},
        {"PBASIS44 a byte short", [](TestHrtfData& d) { d.bytes[kPBasisBlob].pop_back(); }},
        {"MWT44 a byte short", [](TestHrtfData& d) { d.bytes[kMWeightBlob].pop_back(); }},
        {"PWT44 a byte short", [](TestHrtfData& d) { d.bytes[kPWeightBlob].pop_back(); }},
        {"PTABLE44 a byte short", [](TestHrtfData& d) { d.bytes[kKernelBlob].pop_back(); }},
        {"CONTROL ends before its label", [](TestHrtfData& d) { d.bytes[kControlBlob].resize(44); }},
        {"label without its NUL", [](TestHrtfData& d) { d.bytes[kControlBlob].pop_back(); }},
        {"613 directions", [](TestHrtfData& d) { putInt(d.bytes[kControlBlob], 8, 613); }},
        {"one magnitude too many", [&](TestHrtfData& d) {
             // Raises the count while the tables keep their size, so they become too short for
             // what the control block declares.
             std::int32_t n;
             std::memcpy(&n, &d.bytes[kControlBlob][counts], 4);
             putInt(d.bytes[kControlBlob], counts, n + 1);
         }},
        {"no magnitudes", [&](TestHrtfData& d) { putInt(d.bytes[kControlBlob], counts, 0); }},
        {"negative phases", [](TestHrtfData& d) { putInt(d.bytes[kControlBlob], 16, -1); }},
        {"more magnitudes used than held", [](TestHrtfData& d) { putInt(d.bytes[kControlBlob], 20, 1000); }},
        {"negative phases used", [](TestHrtfData& d) { putInt(d.bytes[kControlBlob], 24, -1); }},
        {"NaN scale", [](TestHrtfData& d) {
             putFloat(d.bytes[kControlBlob], 36, std::numeric_limits<float>::quiet_NaN());
         }},
        {"infinite kernel value", [](TestHrtfData& d) {
             // Offset 7164 is the imaginary half of complex entry 895, the last one a 44100 Hz
             // filter reads.
             putFloat(d.bytes[kKernelBlob], 7164, std::numeric_limits<float>::infinity());
         }},
    };
    // Each case starts from a fresh set, so faults do not add up. Clearing or resizing a vector
    // changes its size and may move its bytes, hence the bind before the blobs are read.
    for (const Case& c : cases) {
        TestHrtfData data = LoadGeneratedHrtfData();
        c.damage(data);
        data.bind();
        HrtfDataView view;
        EXPECT_FALSE(ReadHrtfData(data.blobs, &view)) << c.what;
        EXPECT_EQ(MakeHrtfFilterFactory(data.blobs), nullptr) << c.what;
    }
}

TEST(HrtfData, LongLabelIsCutAndLargerResourcesPass)
{
    TestHrtfData data = LoadGeneratedHrtfData();
    auto& control = data.bytes[kControlBlob];
    // The label starts at byte 44. Its 200 characters are cut to 127, and the NUL pushed here
    // still ends it once padding follows.
    control.resize(44);
    control.insert(control.end(), 200, 'x');
    control.push_back(0);
    // Sizes act as minimums: three extra bytes pass here, whereas one byte too few fails in the
    // test above.
    for (auto& bytes : data.bytes)
        bytes.resize(bytes.size() + 3, 0);  // resources padded by the linker
    data.bind();
    HrtfDataView view;
    ASSERT_TRUE(ReadHrtfData(data.blobs, &view));
    EXPECT_EQ(view.label, std::string(127, 'x'));
}

#ifdef _WIN32
// The stand-in library carries exactly the generated resources, found by
// name and numeric type in the neutral language.
TEST(HrtfData, StandInLibraryHoldsTheSixResources)
{
    HMODULE library = LoadLibraryA("ambiodata.dll");
    ASSERT_NE(library, nullptr);
    TestHrtfData files = LoadGeneratedHrtfData();
    HrtfBlob blobs[kHrtfBlobCount];
    for (int i = 0; i < kHrtfBlobCount; ++i) {
        HRSRC found = FindResourceExA(library, MAKEINTRESOURCEA(kHrtfResourceNames[i].type),
                                      kHrtfResourceNames[i].name, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
        ASSERT_NE(found, nullptr) << kHrtfResourceNames[i].name;
        // These blobs point into the loaded module, so the library is freed only after their last
        // use.
        blobs[i] = {LockResource(LoadResource(library, found)), SizeofResource(library, found)};
        // Stops at a size mismatch, because the memcmp below would otherwise read past the shorter
        // block.
        ASSERT_EQ(blobs[i].size, files.bytes[i].size()) << kHrtfResourceNames[i].name;
        EXPECT_EQ(std::memcmp(blobs[i].data, files.bytes[i].data(), blobs[i].size), 0);
    }
    EXPECT_NE(MakeHrtfFilterFactory(blobs), nullptr);
    FreeLibrary(library);
}
#endif

}  // namespace
}  // namespace ambio
