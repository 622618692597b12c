// The QDDL family as the library finds it: the search beside the program and
// on PATH, entries and handshakes that fail, scoring, starting with options,
// and the recording device read back through QdDeviceControl.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qddevice.h"
#include "qddlcontrol.h"
#include "qdlib.h"

namespace {

// These are file names without folder or extension, spelled as the search lists them.
const char* const kFamily[] = {"QDDLRecord",    "QDDLNoEntry",   "QDDLNullEntry", "QDDLSilent", "QDDLOwnVersion",
                               "QDDLScoreLow", "QDDLScoreHigh", "QDDLTieA",      "QDDLTieB"};

// Empty parts are kept, so an empty list gives one empty name. For the last name end is npos, and
// substr cuts the length to what is left.
std::vector<std::string> split(const std::string& list)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = list.find(';', start);
        names.push_back(list.substr(start, end - start));
        if (end == std::string::npos)
            return names;
        start = end + 1;
    }
}

// An unset variable and a value that does not fit both give an empty string. When the buffer is
// too small, Windows returns the size it needs, which the comparison with the buffer size catches.
std::string environment(const char* name)
{
    char value[256];
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n && n < sizeof value ? std::string(value, n) : std::string();
}

std::vector<QddlEvent> events()
{
    const auto count = QdDeviceControl(QDDL_CONTROL_EVENT_COUNT, 0, 0, 0);
    std::vector<QddlEvent> out(static_cast<std::size_t>(count));
    if (count)
        QdDeviceControl(QDDL_CONTROL_COPY_EVENTS, reinterpret_cast<intptr_t>(out.data()), 0, count);
    return out;
}

std::vector<int> kinds(const std::vector<QddlEvent>& log)
{
    std::vector<int> out;
    for (const QddlEvent& e : log)
        out.push_back(e.kind);
    return out;
}

// The library hands out a pointer to its own record, so the size passed is that of the pointer.
// The name is copied into the returned string, which stays valid after the device is closed.
std::string deviceName()
{
    QdDeviceInfo* info = nullptr;
    return QdGetDeviceInfo(QD_INFO_RECORD, &info, sizeof info) && info ? info->name : "";
}

// Starts and ends the library around each test. Pending errors are dropped at both ends and the
// QDDL_CLOSED marker is removed at the start, so one test's failures do not show up in the next.
// The device is closed before the library is released.
class Family : public testing::Test {
protected:
    void SetUp() override
    {
        QdGetError();
        SetEnvironmentVariableA("QDDL_CLOSED", nullptr);
        ASSERT_EQ(QdInitialize(nullptr), 1);
    }
    void TearDown() override
    {
        QdClose();
        QdRelease();
        QdGetError();
    }
};

TEST_F(Family, SearchListsEveryMemberOnce)
{
    const char* list = QdGetDisplayDevices();
    ASSERT_NE(list, nullptr);
    const std::vector<std::string> names = split(list);
    for (const char* member : kFamily)
        EXPECT_EQ(std::count(names.begin(), names.end(), member), 1) << member << " in " << list;
}

TEST_F(Family, FailedEntriesAndHandshakesLeaveNothingLoaded)
{
    struct Case {
        const char* name;
        int error;
        bool closed;
    };
    // QDDLNoEntry and QDDLNullEntry leave error 18, while the two failed handshakes leave no
    // error. Only QDDLSilent is expected to put its name in QDDL_CLOSED, so the marker is removed
    // before each case. All four must be out of the process afterwards.
    for (Case c : {Case{"QDDLNoEntry", 18, false}, Case{"QDDLNullEntry", 18, false}, Case{"QDDLSilent", 0, true},
                   Case{"QDDLOwnVersion", 0, false}}) {
        SetEnvironmentVariableA("QDDL_CLOSED", nullptr);
        EXPECT_EQ(QdOpenDisplayDevice(c.name, nullptr), nullptr) << c.name;
        EXPECT_EQ(QdGetError(), c.error) << c.name;
        EXPECT_EQ(environment("QDDL_CLOSED") == c.name, c.closed) << c.name;
        EXPECT_EQ(GetModuleHandleA((std::string(c.name) + ".dll").c_str()), nullptr) << c.name << " stays loaded";
    }
}

TEST_F(Family, ScoresDecideAndEqualScoresKeepTheEarlier)
{
    // The result is the position in the list, counted from 1. Both orders of the two equal members
    // give 1, so the names themselves do not break the tie.
    EXPECT_EQ(QdFindDisplayDevice("QDDLScoreLow;QDDLScoreHigh", nullptr, nullptr, nullptr, 0, nullptr), 2);
    EXPECT_EQ(QdFindDisplayDevice("QDDLRecord;QDDLScoreHigh", nullptr, nullptr, nullptr, 0, nullptr), 1);
    EXPECT_EQ(QdFindDisplayDevice("QDDLTieB;QDDLTieA", nullptr, nullptr, nullptr, 0, nullptr), 1);
    EXPECT_EQ(QdFindDisplayDevice("QDDLTieA;QDDLTieB", nullptr, nullptr, nullptr, 0, nullptr), 1);
    QdDeviceInfo need{};
    // The requirement of 80 rules out the first two candidates, including the one that won above,
    // so the third is chosen.
    need.capabilities[0] = 80;
    EXPECT_EQ(QdFindDisplayDevice("QDDLScoreHigh;QDDLRecord;QDDLTieB", &need, nullptr, nullptr, 0, nullptr), 3);
    EXPECT_EQ(QdFindDisplayDevice("QDDLNoEntry;QDDLScoreHigh", nullptr, nullptr, nullptr, 0, nullptr), 2);
    EXPECT_EQ(QdGetError(), 18) << "the failed candidate's error stays pending";
}

TEST_F(Family, OpenStartsTheBestDeviceWithItsOptions)
{
    QdStartOption options[] = {{1, 0}, {5, 2}};
    ASSERT_EQ(QdOpenExt("accept=1,5", nullptr, 2, options), 1);
    // Searching the whole family leaves errors from the members that fail to open, even when the
    // open succeeds. They are dropped here.
    QdGetError();
    const std::vector<QddlEvent> log = events();
    EXPECT_EQ(deviceName(), "QDDLRecord");
    ASSERT_EQ(kinds(log), (std::vector<int>{QDDL_EVENT_OPEN, QDDL_EVENT_START}));
    EXPECT_EQ(log[1].values[0], 2);
    EXPECT_EQ(log[1].values[1], 2) << "both options accepted";
    // The device marks accepted options in their code, and the library removes the mark again: the
    // caller sees plain 5.
    EXPECT_EQ(options[1].code, 5u);
    QddlSettings settings{};
    ASSERT_EQ(QdDeviceControl(QDDL_CONTROL_SETTINGS, reinterpret_cast<intptr_t>(&settings), 0, 0), 1);
    EXPECT_EQ(settings.acceptedCount, 2);
    EXPECT_EQ(QdClose(), 1);
    EXPECT_EQ(GetModuleHandleA("QDDLRecord.dll"), nullptr);

    // Option 9 is not in the accept list, so the whole open fails although option 1 would be
    // accepted.
    QdStartOption refused[] = {{1, 0}, {9, 0}};
    EXPECT_EQ(QdOpenExt("accept=1,5", nullptr, 2, refused), 0);
    EXPECT_EQ(QdGetError(), 18) << "the first failure of the search wins over 83";
}

TEST_F(Family, PartlyAcceptedOptionsStopTheDevice)
{
    QdDevice* device = QdOpenDisplayDevice("QDDLRecord", "accept=1,2");
    ASSERT_NE(device, nullptr);
    QdStartOption options[] = {{1, 0}, {2, 0}, {3, 0}};
    // Two of three options accepted is not enough. The device has already been started by then, so
    // the library stops it again, which the log shows, and takes the marks off the options. It
    // stays open and still has to be closed.
    EXPECT_EQ(QdStartDisplayDeviceExt(device, nullptr, 3, options), 0);
    EXPECT_EQ(QdGetError(), 66);
    for (const QdStartOption& o : options)
        EXPECT_EQ(o.code & QD_OPTION_ACCEPTED, 0u);
    EXPECT_EQ(kinds(events()), (std::vector<int>{QDDL_EVENT_OPEN, QDDL_EVENT_START, QDDL_EVENT_STOP}));
    EXPECT_EQ(QdCloseDisplayDevice(device), 1);

    // Opening again returns the same address, so a record pointer kept from before now describes
    // the new device. A missing start function gives error 78, and one that returns 0 gives 79.
    EXPECT_EQ(QdOpenDisplayDevice("QDDLRecord", "without=start"), device);
    EXPECT_EQ(QdStartDisplayDevice(device, nullptr), 0);
    EXPECT_EQ(QdGetError(), 78);
    EXPECT_EQ(QdOpenDisplayDevice("QDDLRecord", "startresult=0"), device);
    EXPECT_EQ(QdStartDisplayDevice(device, nullptr), 0);
    EXPECT_EQ(QdGetError(), 79);
    EXPECT_EQ(QdOpenDisplayDevice("QDDLRecord", "depth=7"), nullptr);
    EXPECT_EQ(QdGetError(), 18) << "a device parameter the device cannot use";
}

TEST_F(Family, NamesMustComeFromTheSearch)
{
    char program[MAX_PATH];
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    const std::string folder = std::filesystem::path(program).parent_path().string();
    // The first three point at a library that does exist, but none is spelled as the search lists
    // it. The last is 10 + 18 = 28 characters long.
    for (const std::string& name : {folder + "\\QDDLRecord", std::string("..\\bin\\QDDLRecord"),
                                    std::string("QDDLRecord.dll"), std::string("QDDLRecord") + std::string(18, 'x')}) {
        EXPECT_EQ(QdOpenDisplayDevice(name.c_str(), nullptr), nullptr) << name;
        EXPECT_EQ(QdGetError(), 77) << name;
    }
    SetEnvironmentVariableA("QDDEVICE", nullptr);
    // A null name makes the library look in QDDEVICE. The C runtime keeps its own copy of the
    // environment, which SetEnvironmentVariableA does not change, so the value is set with
    // _putenv; the empty assignment at the end removes it.
    _putenv("QDDEVICE=qddlrecord");
    ASSERT_NE(QdOpenDisplayDevice(nullptr, nullptr), nullptr) << "names compare ignoring case";
    EXPECT_EQ(deviceName(), "QDDLRecord");
    _putenv("QDDEVICE=");
}

TEST_F(Family, CopiesOnThePathJoinUnlessTheirNameIsListed)
{
    char program[MAX_PATH];
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    const std::filesystem::path bin = std::filesystem::path(program).parent_path();
    const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "qddl_path";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // The lower-case copy has the same name as a member beside the program when case is ignored,
    // so it must not be listed again. The second copy has a new name and joins the list.
    std::filesystem::copy_file(bin / "QDDLTieA.dll", folder / "qddltiea.dll");
    std::filesystem::copy_file(bin / "QDDLRecord.dll", folder / "QDDLExtra.dll");
    const char* saved = std::getenv("PATH");
    const std::string oldPath = saved ? saved : "";
    _putenv(("PATH=" + folder.string() + ";" + oldPath).c_str());
    // SetUp has already started the library with the old PATH, so it is released and started again
    // to search the new folder.
    QdRelease();
    ASSERT_EQ(QdInitialize(nullptr), 1);

    const std::vector<std::string> names = split(QdGetDisplayDevices());
    EXPECT_EQ(std::count(names.begin(), names.end(), "QDDLTieA"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "qddltiea"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "QDDLExtra"), 1);

    QdDevice* device = QdOpenDisplayDevice("QDDLExtra", nullptr);
    ASSERT_NE(device, nullptr);
    HMODULE extra = GetModuleHandleA("QDDLExtra.dll");
    ASSERT_NE(extra, nullptr);
    char loaded[MAX_PATH];
    GetModuleFileNameA(extra, loaded, MAX_PATH);
    // The folders are compared as places on disk, because the same folder can be spelled in
    // several ways, for instance with short names.
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(loaded).parent_path(), folder)) << loaded;
    // Windows does not delete a library that is still loaded, so the device must be closed before
    // the folder is removed below.
    EXPECT_EQ(QdCloseDisplayDevice(device), 1);
    EXPECT_EQ(GetModuleHandleA("QDDLExtra.dll"), nullptr);

    _putenv(("PATH=" + oldPath).c_str());
    std::filesystem::remove_all(folder);
}

TEST_F(Family, RecorderDrawsAndSavesAPicture)
{
    QdDevice* device = QdOpenDisplayDevice("QDDLRecord", "depth=32");
    ASSERT_NE(device, nullptr);
    QdRaster raster{}, zRaster{};
    raster.depth = device->depth;
    ASSERT_TRUE(device->createRaster(&raster));
    ASSERT_TRUE(device->createRaster(&zRaster));
    QdCamera camera{};
    camera.raster = camera.imageRaster = &raster;
    camera.zRaster = &zRaster;
    camera.viewport = {0, 0, 32, 32};
    // The rasters get their 32 x 32 size here; until then they have none.
    ASSERT_TRUE(device->createCamera(&camera, 32, 32));
    ASSERT_EQ(raster.width, 32);

    QdVertexRecord v[3]{};
    const int corners[3][2] = {{4, 4}, {28, 4}, {4, 28}};
    // The vertex pointers follow the record in the same buffer, so it needs room for three of them
    // and the record's alignment.
    alignas(QdPolygonRecord) unsigned char storage[sizeof(QdPolygonRecord) + 3 * sizeof(QdVertexRecord*)]{};
    auto* polygon = reinterpret_cast<QdPolygonRecord*>(storage);
    polygon->sideCount = 3;
    polygon->litColour[0] = 31 << 16;
    for (int i = 0; i < 3; ++i) {
        v[i].screenX = corners[i][0] << 16;
        v[i].screenY = corners[i][1] << 16;
        polygon->vertices[i] = &v[i];
    }
    device->beginCameraUpdate(&camera, nullptr);
    device->rasterisers[12](polygon, 0);
    device->endCameraUpdate(&camera);
    std::uint32_t red;
    // Pixel (8, 8) is 8 rows down and 8 * 4 bytes across. The slanted edge runs along x + y = 32,
    // so this point lies well inside. Only red light was set, hence 0xFF0000.
    std::memcpy(&red, raster.pixels + 8 * raster.stride + 8 * 4, 4);
    EXPECT_EQ(red, 0xFF0000u);

    const std::string file = testing::TempDir() + "qddl_triangle.bmp";
    EXPECT_EQ(QdDeviceControl(QDDL_CONTROL_SAVE_BMP, reinterpret_cast<intptr_t>(&raster),
                              reinterpret_cast<intptr_t>(file.c_str()), 0),
              1);
    // The 32 bit raster is saved with 3 bytes per pixel. A row of 96 bytes is already a multiple
    // of 4, so there is no padding: 54 + 3072 = 3126 bytes.
    EXPECT_EQ(std::filesystem::file_size(file), 14u + 40 + 32 * 32 * 3);
    std::filesystem::remove(file);
    device->destroyRaster(&raster);
    device->destroyRaster(&zRaster);
}

}  // namespace
