// Finding, opening, scoring and starting display devices, against a loader
// of fake folders and fake device libraries, so every path runs everywhere.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/globals.h"
#include "devices/deviceloader.h"
#include "devices/devices.h"
#include "qddevice.h"
#include "qdlib.h"

namespace {

// How a fake device library behaves.
struct FakeLibrary {
    // The ways fakeOpen can end. `answer` clears the upper 16 bits of the version and succeeds,
    // `silent` succeeds but leaves the version as it got it, `ownVersion` succeeds with upper bits
    // of its own, and `refuseOpen` returns 0.
    enum Handshake { answer, silent, ownVersion, refuseOpen };
    bool hasEntry = true;
    bool entryGivesOpen = true;
    Handshake handshake = answer;
    // fakeInformation hands out the address of this record, not a copy, so a test may change it
    // between two searches and the next one reads the new values.
    QdDeviceInfo info{};
    std::vector<std::uint32_t> accepted{1};  // option codes marked by start and check
    int startResult = 1;
    bool hasStart = true;
    bool hasCheck = true;
    // What happened to it.
    int loads = 0, unloads = 0, closes = 0, starts = 0, checks = 0, stops = 0;
    // Holds "(null)" when the entry was given a null parameter, which tells that apart from an
    // empty string.
    std::string lastParameter;
};

// The device callbacks get no handle to their library, so they find it here. FakeLoader::entry
// sets it, which must happen before a callback runs; from then on the counts go to the library
// whose entry was asked for last.
FakeLibrary* active = nullptr;

// Sets the accepted bit on the options whose code the active library lists. A marked code no
// longer equals its plain code, so marking twice changes nothing, and a null array is passed over
// whatever the count.
void mark(int count, QdStartOption* options)
{
    for (int i = 0; options && i < count; ++i)
        for (std::uint32_t code : active->accepted)
            if (options[i].code == code)
                options[i].code |= QD_OPTION_ACCEPTED;
}

void QDAPI fakeClose() { ++active->closes; }
int QDAPI fakeStart(QdDevice*, void*, int32_t count, QdStartOption* options)
{
    ++active->starts;
    // A start told to fail leaves the codes unmarked, as a device that took no option would.
    if (active->startResult)
        mark(count, options);
    return active->startResult;
}
int QDAPI fakeCheck(QdDevice*, void*, int32_t count, QdStartOption* options)
{
    ++active->checks;
    mark(count, options);
    // The check succeeds even when it marked nothing: a refused option shows by its missing mark,
    // not by the result.
    return 1;
}
// The count after the increment is at least 1, so the result also reads as success.
int QDAPI fakeStop(QdDevice*) { return ++active->stops; }
int QDAPI fakeInformation(int32_t type, void* buffer, int32_t size)
{
    // The buffer receives a pointer to the record, so room for one pointer is enough; other
    // requests get 0.
    if (type != QD_INFO_RECORD || size < static_cast<int32_t>(sizeof(void*)))
        return 0;
    QdDeviceInfo* info = &active->info;
    std::memcpy(buffer, &info, sizeof info);
    return 1;
}

// Fills in the callbacks before the handshake is played, so a refused or wrong handshake also
// leaves pointers into the library in the record. The test of failing handshakes relies on this
// when it expects `close` to be null again.
int QDAPI fakeOpen(QdDevice* device)
{
    device->close = fakeClose;
    device->start = active->hasStart ? fakeStart : nullptr;
    device->checkStart = active->hasCheck ? fakeCheck : nullptr;
    device->stop = fakeStop;
    device->information = fakeInformation;
    switch (active->handshake) {
    case FakeLibrary::answer:
        // Keeps the lower 16 bits and clears the upper ones: 0x02130000 would become 0. This is
        // the one handshake the tests expect to be taken.
        device->version &= 0xFFFF;
        return 1;
    case FakeLibrary::silent:
        return 1;
    case FakeLibrary::ownVersion:
        device->version = 0x02130000;
        return 1;
    case FakeLibrary::refuseOpen:
        return 0;
    }
    return 0;
}

QdDeviceOpenFunction QDAPI fakeEntry(const char* parameter, int32_t, QdGlobals*)
{
    active->lastParameter = parameter ? parameter : "(null)";
    return active->entryGivesOpen ? fakeOpen : nullptr;
}

// Folders of file names, and fake libraries by full path.
class FakeLoader final : public QdLibraryLoader {
public:
    std::string program = "C:\\prog";
    std::string system = "C:\\windows\\system32";
    // Looked up by the exact pattern text, folder and wildcard together, so a pattern put together
    // differently finds no files.
    std::map<std::string, std::vector<std::string>> folders;  // folder pattern -> files
    // A map keeps its elements in place as others are added. The references add() returns and the
    // handles load() gives out depend on that.
    std::map<std::string, FakeLibrary> libraries;             // full path -> library
    // Both logs are written before the lookup, so they also show folders without files and paths
    // that could not be loaded.
    std::vector<std::string> patterns, loaded;

    std::string programDirectory() override { return program; }
    std::string systemDirectory() override { return system; }
    std::vector<std::string> findFiles(const std::string& pattern) override
    {
        patterns.push_back(pattern);
        const auto it = folders.find(pattern);
        return it == folders.end() ? std::vector<std::string>{} : it->second;
    }
    void* load(const std::string& path) override
    {
        loaded.push_back(path);
        const auto it = libraries.find(path);
        if (it == libraries.end())
            return nullptr;
        ++it->second.loads;
        // The handle is the address of the fake library itself, which entry() and unload() cast
        // back.
        return &it->second;
    }
    void* entry(void* library, const char* name) override
    {
        // Set before the name is compared, so the library becomes the active one even when its
        // entry is then refused.
        active = static_cast<FakeLibrary*>(library);
        return active->hasEntry && std::strcmp(name, "_qddev") == 0 ? reinterpret_cast<void*>(fakeEntry) : nullptr;
    }
    void unload(void* library) override { ++static_cast<FakeLibrary*>(library)->unloads; }

    // A device file in a folder, with a fake library behind its path.
    FakeLibrary& add(const std::string& folder, const std::string& file)
    {
        // Lists the file under the pattern the search is expected to ask for. To have a library
        // that can be loaded but is not listed, a test writes to `libraries` directly.
        folders[folder + "\\QDDL*.dll"].push_back(file);
        return libraries[folder + "\\" + file];
    }
};

// Process environment through the run-time library, which the library reads.
void setVariable(const char* name, const char* value)
{
#ifdef _WIN32
    // With _putenv an empty value removes the variable, so a null value needs no call of its own
    // here.
    _putenv((std::string(name) + "=" + (value ? value : "")).c_str());
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

void setPath(const char* value) { setVariable("PATH", value); }
void setDeviceVariable(const char* value) { setVariable("QDDEVICE", value); }

// Runs the search on the fake loader with a known PATH and no QDDEVICE. A test adds its files
// first and then calls start(), because the device list is built once and kept until the library
// is released.
class DeviceSearch : public testing::Test {
protected:
    void SetUp() override
    {
        const char* path = std::getenv("PATH");
        // Copied at once, because the pointer getenv gives may not outlive the change to PATH
        // below.
        savedPath = path ? path : "";
        // The empty entry and the trailing backslash are there for the folder test, which expects
        // just C:\p1 and C:\p2 from this.
        setPath("C:\\p1;;C:\\p2\\");
        setDeviceVariable(nullptr);
        _qdSetLibraryLoader(&loader);
        QdGetError();
    }
    void TearDown() override
    {
        // The library is released while the fake loader is still installed. The loader is then
        // taken out before the fixture, which owns it, is destroyed.
        QdRelease();
        _qdSetLibraryLoader(nullptr);
        setPath(savedPath.c_str());
        // Reading the error also clears it, so none is carried into the next test.
        QdGetError();
    }
    // A failed assertion here returns from start() alone; the test that called it goes on.
    void start() { ASSERT_EQ(QdInitialize(nullptr), 1); }

    QdDevice* record() { return &_qdGlobals.device; }

    FakeLoader loader;
    std::string savedPath;
};

// The program folder comes first, then the system folder, then PATH. The first spelling of a name
// is kept, so QDDLBETA.DLL and qddlalpha.dll add nothing, and a name ends at its first dot:
// QDDLGamma.v2.dll is listed as QDDLGamma.
TEST_F(DeviceSearch, FoldersInOrderNamesOnceIgnoringCase)
{
    loader.add("C:\\prog", "QDDLAlpha.dll");
    loader.add("C:\\prog", "QDDLbeta.dll");
    loader.add("C:\\windows\\system32", "QDDLBETA.DLL");
    loader.add("C:\\windows\\system32", "QDDLGamma.v2.dll");
    loader.add("C:\\p1", "qddlalpha.dll");
    loader.add("C:\\p2", "QDDLDelta.dll");
    start();
    EXPECT_STREQ(QdGetDisplayDevices(), "QDDLAlpha;QDDLbeta;QDDLGamma;QDDLDelta");
    EXPECT_EQ(loader.patterns, (std::vector<std::string>{"C:\\prog\\QDDL*.dll", "C:\\windows\\system32\\QDDL*.dll",
                                                         "C:\\p1\\QDDL*.dll", "C:\\p2\\QDDL*.dll"}))
        << "empty folders are skipped and a trailing backslash is not doubled";
    EXPECT_EQ(QdGetDisplayDevices(), QdGetDisplayDevices()) << "built once";
    EXPECT_EQ(loader.patterns.size(), 4u);

    // A name opens the file where the search found it first.
    loader.libraries["C:\\prog\\QDDLbeta.dll"].info.capabilities[0] = 1;
    EXPECT_EQ(QdOpenDisplayDevice("QDDLBeta", "param"), record());
    EXPECT_EQ(loader.loaded.back(), "C:\\prog\\QDDLbeta.dll");
    EXPECT_EQ(loader.libraries["C:\\prog\\QDDLbeta.dll"].lastParameter, "param");
    EXPECT_EQ(QdCloseDisplayDevice(record()), 1);
    EXPECT_EQ(loader.libraries["C:\\prog\\QDDLbeta.dll"].unloads, 1);
    // The file of the same name in the later folder is not touched.
    EXPECT_EQ(loader.libraries["C:\\windows\\system32\\QDDLBETA.DLL"].loads, 0);
}

// The system folder takes 19 characters and PATH 1,010, which makes 1,029 before any separator.
// PATH is then left out, while the system folder is still searched.
TEST_F(DeviceSearch, SearchPathStaysWithin1023Characters)
{
    loader.program = "";
    const std::string longPath(1010, 'x');
    setPath(longPath.c_str());
    start();
    EXPECT_STREQ(QdGetDisplayDevices(), "");
    EXPECT_EQ(loader.patterns, (std::vector<std::string>{"C:\\windows\\system32\\QDDL*.dll"}))
        << "no program folder, and PATH would pass 1,023 characters";
}

// An empty list counts as one entry with an empty name, as in the QdExtract cases below, so the
// search tries that name and fails on it.
TEST_F(DeviceSearch, NothingFoundGivesAnEmptyListAndNoDevice)
{
    start();
    const char* list = QdGetDisplayDevices();
    ASSERT_STREQ(list, "");
    EXPECT_EQ(QdFindDisplayDevice(list, nullptr, nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(QdGetError(), 77) << "the one empty name cannot be loaded";
    EXPECT_TRUE(loader.loaded.empty());
    EXPECT_EQ(QdOpen(nullptr, nullptr), 0);
    EXPECT_EQ(QdGetError(), 77);
}

TEST_F(DeviceSearch, NamesOutsideTheSearchAreRefused)
{
    loader.add("C:\\prog", "QDDLAlpha.dll");
    // Loadable by its full path but listed in no folder: if a name with a path in it got through,
    // the load would succeed and be seen.
    loader.libraries["C:\\evil\\QDDLAlpha.dll"];
    start();
    // 4 + 24 = 28 characters, one more than the longest name accepted below.
    const std::string tooLong = "QDDL" + std::string(24, 'n');
    for (const char* name : {"..\\evil\\QDDLAlpha", "C:\\evil\\QDDLAlpha", "C:QDDLAlpha", "sub/QDDLAlpha",
                             "QDDL..Alpha", "QDDLOther", "", tooLong.c_str()}) {
        EXPECT_EQ(QdOpenDisplayDevice(name, nullptr), nullptr) << name;
        EXPECT_EQ(QdGetError(), 77) << name;
    }
    EXPECT_TRUE(loader.loaded.empty()) << "nothing was loaded by a name the search did not give";

    // A 27-character name is still a name.
    const std::string longest = "QDDL" + std::string(23, 'n');
    loader.add("C:\\prog", longest + ".dll");
    // The list was already built, so the file just added is found only after a new start.
    QdRelease();
    start();
    EXPECT_EQ(QdOpenDisplayDevice(longest.c_str(), nullptr), record());
}

// A null name is replaced by the value of QDDEVICE, and the value goes through the same refusal as
// a name from the caller: a path in it gives 77. With the variable unset the error is 82.
TEST_F(DeviceSearch, NoNameTakesTheEnvironmentVariable)
{
    loader.add("C:\\prog", "QDDLAlpha.dll");
    start();
    EXPECT_EQ(QdOpenDisplayDevice(nullptr, nullptr), nullptr);
    EXPECT_EQ(QdGetError(), 82);
    setDeviceVariable("QDDLAlpha");
    EXPECT_EQ(QdOpenDisplayDevice(nullptr, nullptr), record());
    setDeviceVariable("..\\QDDLAlpha");
    EXPECT_EQ(QdOpenDisplayDevice(nullptr, nullptr), nullptr);
    EXPECT_EQ(QdGetError(), 77);
    setDeviceVariable(nullptr);
}

TEST_F(DeviceSearch, EntriesAndHandshakesThatFailUnloadTheLibrary)
{
    struct Case {
        const char* name;
        void (*configure)(FakeLibrary&);
        int error;
        // A close is expected just from the silent library: its open succeeded, but the version
        // was left unanswered. The library that put in its own version is unloaded without one.
        int closes;
    };
    const Case cases[] = {
        {"QDDLNoEntry", [](FakeLibrary& l) { l.hasEntry = false; }, 18, 0},
        {"QDDLNullEntry", [](FakeLibrary& l) { l.entryGivesOpen = false; }, 18, 0},
        {"QDDLRefuses", [](FakeLibrary& l) { l.handshake = FakeLibrary::refuseOpen; }, 0, 0},
        {"QDDLSilent", [](FakeLibrary& l) { l.handshake = FakeLibrary::silent; }, 0, 1},
        {"QDDLOwnVersion", [](FakeLibrary& l) { l.handshake = FakeLibrary::ownVersion; }, 0, 0},
    };
    for (const Case& c : cases)
        c.configure(loader.add("C:\\prog", std::string(c.name) + ".dll"));
    start();
    for (const Case& c : cases) {
        FakeLibrary& library = loader.libraries["C:\\prog\\" + std::string(c.name) + ".dll"];
        EXPECT_EQ(QdOpenDisplayDevice(c.name, nullptr), nullptr) << c.name;
        EXPECT_EQ(QdGetError(), c.error) << c.name;
        EXPECT_EQ(library.loads, 1) << c.name;
        EXPECT_EQ(library.unloads, 1) << c.name;
        EXPECT_EQ(library.closes, c.closes) << c.name;
        EXPECT_EQ(record()->close, nullptr) << c.name << ": nothing of the unloaded library stays in the record";
        // The upper half must be 0 again, also after ownVersion left 0x0213 there.
        EXPECT_EQ(record()->version >> 16, 0u) << c.name;
    }
}

// The result is the place of the best device in the list, counted from 1, or 0 when none will do.
// The records are changed between searches through the references, and each search reads them
// anew.
TEST_F(DeviceSearch, ScoringPrefersCapabilitiesAndKeepsTheEarlierOfEqualDevices)
{
    FakeLibrary& plain = loader.add("C:\\prog", "QDDLPlain.dll");
    FakeLibrary& rich = loader.add("C:\\prog", "QDDLRich.dll");
    FakeLibrary& twin = loader.add("C:\\prog", "QDDLTwin.dll");
    FakeLibrary& costly = loader.add("C:\\prog", "QDDLCostly.dll");
    plain.info.masksA[0] = 0x1;
    rich.info.masksA[0] = 0xF;
    rich.info.masksB[0] = 0x3;
    rich.info.capabilityFlags = 0x500;
    twin.info = rich.info;
    costly.info = rich.info;
    costly.info.capabilities[0] = 800;  // -100
    start();
    // rich: 4 (A) + 2 * 4 / 2 (B) + 2 (flags) = 10; plain: 1.
    EXPECT_EQ(QdFindDisplayDevice("QDDLPlain;QDDLRich;QDDLTwin;QDDLCostly", nullptr, nullptr, nullptr, 0, nullptr), 2);
    EXPECT_EQ(QdFindDisplayDevice("QDDLTwin;QDDLRich", nullptr, nullptr, nullptr, 0, nullptr), 1);
    // Costly scores 10 - 100 = -90, so even Plain with its 1 is ahead of it.
    EXPECT_EQ(QdFindDisplayDevice("QDDLCostly;QDDLPlain", nullptr, nullptr, nullptr, 0, nullptr), 2);
    EXPECT_EQ(rich.closes, rich.loads) << "every candidate is closed again";

    // The weighting flag counts B masks by 3/2 instead of 2, and is not
    // itself counted.
    twin.info.capabilityFlags |= QD_DEVICE_WEIGHTED;
    // Twin now has 4 + 2 * 3 / 2 + 2 = 9 against 10 for Rich, so it loses although it is listed
    // first.
    EXPECT_EQ(QdFindDisplayDevice("QDDLTwin;QDDLRich", nullptr, nullptr, nullptr, 0, nullptr), 2);

    // Requirements: exact capability values, a minimum, flags and masks.
    QdDeviceInfo need{};
    need.capabilities[0] = 800;
    // Costly is the one with 800 here, and meeting the requirement outweighs its low score.
    EXPECT_EQ(QdFindDisplayDevice("QDDLRich;QDDLCostly", &need, nullptr, nullptr, 0, nullptr), 2);
    need = QdDeviceInfo{};
    need.capabilities[3] = 5;
    rich.info.capabilities[3] = 4;
    twin.info.capabilities[3] = 5;
    // Rich offers 4 where 5 is asked for and drops out, which leaves Twin.
    EXPECT_EQ(QdFindDisplayDevice("QDDLRich;QDDLTwin", &need, nullptr, nullptr, 0, nullptr), 2);
    need = QdDeviceInfo{};
    need.masksA[0] = 0x2;
    EXPECT_EQ(QdFindDisplayDevice("QDDLPlain", &need, nullptr, nullptr, 0, nullptr), 0);
    // The mask asked for above stays in force, so Plain now needs both bit 0x2 and flag 0x400. It
    // gets both at first, then fails once its flags are 0x100.
    need.capabilityFlags = 0x400;
    plain.info.capabilityFlags = 0x400;
    plain.info.masksA[0] = 0x3;
    EXPECT_EQ(QdFindDisplayDevice("QDDLPlain", &need, nullptr, nullptr, 0, nullptr), 1);
    plain.info.capabilityFlags = 0x100;
    EXPECT_EQ(QdFindDisplayDevice("QDDLPlain", &need, nullptr, nullptr, 0, nullptr), 0);
    // With requirements, B masks count where they meet the required A masks.
    need = QdDeviceInfo{};
    need.masksA[1] = 0x1;
    plain.info.masksA[1] = rich.info.masksA[1] = 0x1;
    rich.info.masksB[1] = 0x1;
    // The bits in masksB[0] of Rich meet no required A mask; the one in masksB[1] does, and puts
    // it ahead of Plain.
    EXPECT_EQ(QdFindDisplayDevice("QDDLPlain;QDDLRich", &need, nullptr, nullptr, 0, nullptr), 2);
}

// First has the higher score, 8 mask bits to none, but does not mark option 2, so Second is
// chosen.
TEST_F(DeviceSearch, CandidatesMustPassTheCheckWithEveryOption)
{
    FakeLibrary& first = loader.add("C:\\prog", "QDDLFirst.dll");
    FakeLibrary& second = loader.add("C:\\prog", "QDDLSecond.dll");
    first.info.masksA[0] = 0xFF;  // the better score
    first.accepted = {1};
    second.accepted = {1, 2};
    start();
    QdStartOption options[] = {{1, 0}, {2, 0}};
    EXPECT_EQ(QdFindDisplayDevice("QDDLFirst;QDDLSecond", nullptr, nullptr, nullptr, 2, options), 2);
    EXPECT_EQ(options[0].code, 1u) << "marks are cleared after each check";
    EXPECT_EQ(options[1].code, 2u);
    first.hasCheck = false;
    // A device without a check function is refused even when no options are asked for. The check
    // count stays at 1, from the search before.
    EXPECT_EQ(QdFindDisplayDevice("QDDLFirst", nullptr, nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(first.checks, 1);
}

TEST_F(DeviceSearch, StartErrorsComeInTheirOrder)
{
    FakeLibrary& device = loader.add("C:\\prog", "QDDLDevice.dll");
    device.accepted = {1, 2};
    start();
    ASSERT_EQ(QdOpenDisplayDevice("QDDLDevice", nullptr), record());

    EXPECT_EQ(QdStartDisplayDeviceExt(nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(QdGetError(), 1) << "a NULL device is reported before anything else";
    QdStartOption marked[] = {{1 | QD_OPTION_ACCEPTED, 0}};
    EXPECT_EQ(QdStartDisplayDeviceExt(record(), nullptr, 1, marked), 0);
    EXPECT_EQ(QdGetError(), 0) << "a caller's code with bit 31 set is refused silently";
    EXPECT_EQ(device.starts, 0);

    QdStartOption three[] = {{1, 10}, {2, 20}, {3, 30}};
    // The device starts and marks 1 and 2 but not 3, and one unmarked option is enough to undo the
    // start.
    EXPECT_EQ(QdStartDisplayDeviceExt(record(), nullptr, 3, three), 0);
    EXPECT_EQ(QdGetError(), 66);
    EXPECT_EQ(device.stops, 1) << "the device is stopped again";
    for (const QdStartOption& o : three)
        EXPECT_EQ(o.code & QD_OPTION_ACCEPTED, 0u);

    // The same array with a count of 2 leaves out the refused third option, so the start now
    // succeeds. This also needs the marks of the failed call to be gone, since a marked code is
    // refused.
    EXPECT_EQ(QdStartDisplayDeviceExt(record(), nullptr, 2, three), 1);
    EXPECT_EQ(QdStartDisplayDevice(record(), nullptr), 1) << "the default option has code 1";
    // With nothing accepted even the default option stays unmarked, so a start without options of
    // its own fails the same way.
    device.accepted = {};
    EXPECT_EQ(QdStartDisplayDevice(record(), nullptr), 0);
    EXPECT_EQ(QdGetError(), 66);

    device.startResult = 0;
    EXPECT_EQ(QdStartDisplayDeviceExt(record(), nullptr, 2, three), 0);
    EXPECT_EQ(QdGetError(), 79);

    EXPECT_EQ(QdStartDisplayDeviceExt(record(), nullptr, -1, three), 0);
    EXPECT_EQ(QdGetError(), 1);
    EXPECT_EQ(QdStartDisplayDeviceExt(record(), nullptr, 2, nullptr), 0);
    EXPECT_EQ(QdGetError(), 1);

    record()->start = nullptr;
    EXPECT_EQ(QdStartDisplayDeviceExt(record(), nullptr, 0, nullptr), 0);
    EXPECT_EQ(QdGetError(), 78);
    // The test cleared just `start` and not `checkStart`, yet the check reports 78 as well.
    EXPECT_EQ(QdCheckStartDisplayDeviceExt(record(), nullptr, 0, nullptr), 0);
    EXPECT_EQ(QdGetError(), 78);
    EXPECT_EQ(QdCheckStartDisplayDeviceExt(nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(QdGetError(), 1);
}

// QdOpenExt starts the library itself, so start() is not called here, and QdClose releases it
// again, which is why the QdRelease that follows returns 0.
TEST_F(DeviceSearch, OpenExtStartsTheBestDeviceAndCloseUnloadsIt)
{
    FakeLibrary& device = loader.add("C:\\prog", "QDDLDevice.dll");
    device.accepted = {1, 4};
    QdStartOption options[] = {{4, 1}};
    ASSERT_EQ(QdOpenExt("parameter", nullptr, 1, options), 1);
    EXPECT_EQ(device.lastParameter, "parameter");
    EXPECT_EQ(device.starts, 1);
    EXPECT_EQ(options[0].code, 4u);
    EXPECT_EQ(QdClose(), 1);
    EXPECT_EQ(device.stops, 1);
    // Compared with each other, not with a number: what matters is that no load is left open,
    // however often the search and the open loaded the library.
    EXPECT_EQ(device.loads, device.unloads);
    EXPECT_EQ(QdRelease(), 0) << "the library is released";
    QdGetError();

    QdStartOption refused[] = {{9, 0}};
    EXPECT_EQ(QdOpenExt(nullptr, nullptr, 1, refused), 0);
    EXPECT_EQ(QdGetError(), 83) << "no device passes the check with option 9";
}

// Entries are counted from 1, and a closing semicolon adds an empty one. An entry too long for the
// buffer is cut and still gives 1: size 4 leaves "QDD" and the terminator, size 1 just the
// terminator.
TEST(DeviceExtract, EntriesOfAList)
{
    struct Case {
        const char* list;
        int index;
        int size;
        int result;
        const char* text;
    };
    const Case cases[] = {
        {"QDDLA;QDDLBB", 1, 16, 1, "QDDLA"}, {"QDDLA;QDDLBB", 2, 16, 1, "QDDLBB"}, {"QDDLA;QDDLBB", 3, 16, 0, "-"},
        {"", 1, 16, 1, ""},                  {"", 2, 16, 0, "-"},                  {"QDDLA;QDDLBB", 2, 4, 1, "QDD"},
        {"QDDLA;", 2, 16, 1, ""},            {"QDDLA", 0, 16, 0, "-"},             {"QDDLA", 1, 0, 0, "-"},
        {"QDDLA", 1, -5, 0, "-"},            {"QDDLA", 1, 1, 1, ""},
    };
    for (const Case& c : cases) {
        char buffer[16];
        // The "-" shows that a call giving 0 wrote nothing to the buffer.
        std::strcpy(buffer, "-");
        EXPECT_EQ(QdExtract(c.list, c.index, buffer, c.size), c.result) << c.list << " " << c.index << " " << c.size;
        EXPECT_STREQ(buffer, c.text) << c.list << " " << c.index << " " << c.size;
    }
    char buffer[4];
    EXPECT_EQ(QdExtract(nullptr, 1, buffer, 4), 0);
    EXPECT_EQ(QdGetError(), 1);
}

}  // namespace
