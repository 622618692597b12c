// The registry settings against the real key of the test prefix: defaults
// on a missing key, the repairs of each value and which of them are written
// back, unterminated texts, and what registration writes.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "settings.h"

namespace ambio {
namespace {

// Returned by stored() for a value that cannot be read. No test may store this number itself, or
// present and absent would look alike.
constexpr DWORD kMissing = 0xDEADBEEF;

// Gives each test a registry without the settings key. The tests share this one machine-wide key
// and delete it whole, so they must not run in parallel, and they need the right to write under
// HKEY_LOCAL_MACHINE.
class Settings : public ::testing::Test {
protected:
    // Deleting before the test as well as after it clears what an aborted run left behind. The
    // result is ignored because the key is usually absent.
    void SetUp() override { RegDeleteTreeA(HKEY_LOCAL_MACHINE, kSettingsKey); }
    void TearDown() override { RegDeleteTreeA(HKEY_LOCAL_MACHINE, kSettingsKey); }

    // Opens the key and creates it if it is absent; the caller closes the handle. Because stored()
    // and storedText() go through here, merely looking at a value brings the key into being.
    static HKEY key()
    {
        HKEY k = nullptr;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                        nullptr);
        return k;
    }
    // Stores exactly the given bytes and type, which lets a test write texts without a terminating
    // zero or with an unexpected type.
    static void setRaw(const char* name, DWORD type, const void* data, DWORD bytes)
    {
        HKEY k = key();
        ASSERT_EQ(RegSetValueExA(k, name, 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
        RegCloseKey(k);
    }
    static void setNumber(const char* name, DWORD v) { setRaw(name, REG_DWORD, &v, sizeof v); }
    static void setText(const char* name, const char* s)
    {
        // The added byte is the terminating zero, so this is the well-formed case as opposed to
        // setRaw.
        setRaw(name, REG_SZ, s, static_cast<DWORD>(std::strlen(s) + 1));
    }
    static DWORD stored(const char* name)
    {
        HKEY k = key();
        DWORD v = kMissing, bytes = sizeof v;
        // A value longer than four bytes also fails here and reads as kMissing. Resetting v
        // matters because the buffer cannot be relied on after a failed query.
        if (RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &bytes) != ERROR_SUCCESS)
            v = kMissing;
        RegCloseKey(k);
        return v;
    }
    static std::string storedText(const char* name)
    {
        HKEY k = key();
        char text[512] = {};
        // One byte less than the zeroed buffer is offered, so the text is terminated even if the
        // stored bytes are not.
        DWORD bytes = sizeof text - 1;
        const LONG r = RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &bytes);
        RegCloseKey(k);
        return r == ERROR_SUCCESS ? std::string(text) : std::string("<missing>");
    }
    // Opens without creating, unlike key(), since otherwise the check would make its own answer
    // true.
    static bool keyExists()
    {
        HKEY k = nullptr;
        const bool found = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &k) == ERROR_SUCCESS;
        if (found)
            RegCloseKey(k);
        return found;
    }
};

TEST_F(Settings, AMissingKeyIsCreatedWithTheOutputDefaultsOnly)
{
    ASSERT_FALSE(keyExists());
    char device[kSettingsTextBytes], tool[kSettingsTextBytes];
    // Each start value differs from the default expected below, so a number the reader left
    // untouched cannot pass for a default.
    std::uint32_t buffers = 0, peripheral = 9, size = 0, debug = 9;
    EXPECT_EQ(ReadOutputSettings(device, &buffers, &peripheral, &size, tool, &debug), ERROR_SUCCESS);
    EXPECT_STREQ(device, "directsound");
    EXPECT_EQ(buffers, 3u);
    EXPECT_EQ(peripheral, 0u);
    EXPECT_EQ(size, 120u);
    EXPECT_EQ(debug, 0u);
    EXPECT_STREQ(tool, "") << "no companion tool in the system directory";
    EXPECT_EQ(storedText("Device Type"), "directsound");
    EXPECT_EQ(stored("NumWaveBuffers"), 3u);
    EXPECT_EQ(stored("Peripheral"), 0u);
    EXPECT_EQ(stored("Buffersize"), 120u);
    EXPECT_EQ(stored("Debug Level"), 0u);
    EXPECT_EQ(storedText("AMBIOTOOLPATH"), "");
    // Reading the output group must not create values of the other groups as a side effect.
    for (const char* media : {"MidiID", "NOKVQ", "Cache Time", "Device Format", "Tray Enabled", "Clip"})
        EXPECT_EQ(stored(media), kMissing) << media << " waits for registration";

    // Only the requested values are touched.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kSettingsKey);
    ReadOutputSettings(nullptr, nullptr, &peripheral, nullptr, nullptr, nullptr);
    EXPECT_EQ(stored("Peripheral"), 0u);
    EXPECT_EQ(stored("NumWaveBuffers"), kMissing);
}

TEST_F(Settings, OutputValuesAreClampedAndWrittenBack)
{
    struct Case {
        const char* name;
        DWORD raw;
        std::uint32_t read;
    };
    // The table pins the ranges: 2 to 7 buffers, a size of 10 to 400, Peripheral 0 or 1, and a
    // debug level up to 6. 0xFFFFFFFF must become 6, which shows that the level is compared
    // unsigned; as a signed -1 it would slip under the upper limit.
    const Case cases[] = {
        {"NumWaveBuffers", 9, 7}, {"NumWaveBuffers", 1, 2}, {"NumWaveBuffers", 5, 5},
        {"Buffersize", 5, 10},    {"Buffersize", 401, 400}, {"Buffersize", 250, 250},
        {"Peripheral", 5, 1},     {"Peripheral", 1, 1},     {"Debug Level", 9, 6},
        {"Debug Level", 0xFFFFFFFF, 6},
    };
    for (const Case& c : cases) {
        setNumber(c.name, c.raw);
        std::uint32_t buffers = 0, peripheral = 0, size = 0, debug = 0;
        ReadOutputSettings(nullptr, &buffers, &peripheral, &size, nullptr, &debug);
        const std::string name = c.name;
        // The reader fills four variables at once; this picks the one that belongs to the value
        // under test.
        const std::uint32_t got = name == "NumWaveBuffers" ? buffers
                                  : name == "Buffersize"   ? size
                                  : name == "Peripheral"   ? peripheral
                                                           : debug;
        EXPECT_EQ(got, c.read) << c.name << " " << c.raw;
        EXPECT_EQ(stored(c.name), c.read) << c.name << " " << c.raw << " is written back";
    }
    // Device names match without regard to case and keep the spelling they were stored with. An
    // unknown or empty name becomes the default, which is also written back.
    for (auto [raw, read] : {std::pair{"DirectSound", "DirectSound"}, std::pair{"WAVE", "WAVE"},
                             std::pair{"speakers", "directsound"}, std::pair{"", "directsound"}}) {
        setText("Device Type", raw);
        char device[kSettingsTextBytes];
        ReadOutputSettings(device, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_STREQ(device, read) << raw;
        EXPECT_EQ(storedText("Device Type"), read) << raw;
    }
}

TEST_F(Settings, MediaValuesAreRepairedButNotWrittenBack)
{
    struct Case {
        const char* name;
        DWORD raw;
        std::uint32_t read;
    };
    // The test prefix has no MIDI output device, so any MidiID reads as -1.
    const Case cases[] = {
        {"Cache Time", 0, 1}, {"Cache Time", 30, 30}, {"NOKVQ", 7, 1},      {"NOKVQ", 1, 1},
        {"Device Format", 20, 15}, {"Device Format", 4, 4}, {"Tray Enabled", 3, 1},
        {"Tray Enabled", 0, 0}, {"MidiID", 0, 0xFFFFFFFF},
    };
    // Each value is checked twice: a Cache Time of 0 is read as 1 while the registry still holds
    // 0. This is the difference from the output group, whose repairs are stored.
    for (const Case& c : cases) {
        setNumber(c.name, c.raw);
        std::uint32_t midi = 0, kvq = 0, cache = 0, format = 0, tray = 0;
        ReadMediaSettings(&midi, &kvq, &cache, &format, &tray);
        const std::string name = c.name;
        const std::uint32_t got = name == "Cache Time"      ? cache
                                  : name == "NOKVQ"         ? kvq
                                  : name == "Device Format" ? format
                                  : name == "Tray Enabled"  ? tray
                                                            : midi;
        EXPECT_EQ(got, c.read) << c.name << " " << c.raw;
        EXPECT_EQ(stored(c.name), c.raw) << c.name << " keeps what was written";
    }
    // The second half starts again without a key, so the numbers below are the defaults and not
    // repaired leftovers of the loop.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kSettingsKey);
    std::uint32_t midi = 0, kvq = 9, cache = 0, format = 0, tray = 0, clip = 0, true3d = 9;
    ReadMediaSettings(&midi, &kvq, &cache, &format, &tray);
    ReadClipSetting(&clip);
    ReadTrue3DSetting(&true3d);
    EXPECT_EQ(midi, 0xFFFFFFFFu);
    EXPECT_EQ(kvq, 0u);
    EXPECT_EQ(cache, 3u);
    EXPECT_EQ(format, 11u);
    EXPECT_EQ(tray, 1u);
    EXPECT_EQ(clip, 1u);
    EXPECT_EQ(true3d, 0u);
    // Flags are reduced to 0 or 1 on reading, so 5 and 2 both come back as 1, and the stored 2
    // remains.
    setNumber("Clip", 5);
    setNumber("True 3D", 2);
    ReadClipSetting(&clip);
    ReadTrue3DSetting(&true3d);
    EXPECT_EQ(clip, 1u);
    EXPECT_EQ(true3d, 1u);
    EXPECT_EQ(stored("True 3D"), 2u);
}

TEST_F(Settings, TextsWithoutATerminatingZeroAreTerminated)
{
    // The length of 4 leaves out the zero that ends the literal.
    setRaw("Device Type", REG_SZ, "wave", 4);
    // The name is stored as binary and still accepted, so the reader must not insist on a text
    // type.
    setRaw("Data", REG_BINARY, "mine.dll", 8);
    char device[kSettingsTextBytes], data[kSettingsTextBytes];
    // Filling the buffers with a letter makes sure that a zero after the text was put there by the
    // reader and was not on the stack by chance.
    std::memset(device, 'x', sizeof device);
    std::memset(data, 'x', sizeof data);
    ReadOutputSettings(device, nullptr, nullptr, nullptr, nullptr, nullptr);
    ReadDataLibraryName(data);
    EXPECT_STREQ(device, "wave");
    EXPECT_STREQ(data, "mine.dll");
    // A full buffer without room for the zero does not fit: missing.
    const std::string full(kSettingsTextBytes, 'a');
    setRaw("Data", REG_BINARY, full.data(), kSettingsTextBytes);
    ReadDataLibraryName(data);
    EXPECT_STREQ(data, "");
    // The oversized path counts as missing, so the default applies. That is empty only while no
    // ambiotool.exe lies in the system directory.
    setRaw("AMBIOTOOLPATH", REG_BINARY, full.data(), kSettingsTextBytes);
    char tool[kSettingsTextBytes];
    ReadOutputSettings(nullptr, nullptr, nullptr, nullptr, tool, nullptr);
    EXPECT_STREQ(tool, "");
}

TEST_F(Settings, ToolPathDefaultsToTheSystemDirectoryWhenTheToolIsThere)
{
    char directory[MAX_PATH];
    GetSystemDirectoryA(directory, MAX_PATH);
    const std::string path = std::string(directory) + "\\ambiotool.exe";
    // An empty file is enough, since only its presence counts. Creating it in the system directory
    // needs administrator rights.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Share mode 0 blocks other opens while the handle lives, so it is closed before the settings
    // are read.
    CloseHandle(file);
    char tool[kSettingsTextBytes];
    ReadOutputSettings(nullptr, nullptr, nullptr, nullptr, tool, nullptr);
    // The file must not outlive this test: others expect an empty tool path, which holds only
    // without it.
    DeleteFileA(path.c_str());
    EXPECT_EQ(std::string(tool), path);
    EXPECT_EQ(storedText("AMBIOTOOLPATH"), path);
    // Nothing here creates this file, so the expectation below also shows that a stored path is
    // not checked for existence.
    setText("AMBIOTOOLPATH", "C:\\elsewhere\\tool.exe");
    ReadOutputSettings(nullptr, nullptr, nullptr, nullptr, tool, nullptr);
    EXPECT_STREQ(tool, "C:\\elsewhere\\tool.exe") << "a stored path is taken as it is";
}

TEST_F(Settings, RegistrationWritesMissingDefaultsAndAlwaysTrue3DAndClip)
{
    struct Cpu {
        std::uint32_t family, clock, true3d;
    };
    // Family decides first: 6 gets True 3D even at clock 1, and 4 does not get it even at 300.
    // Within family 5 the clock decides, with the threshold above 90 and no higher than 95.
    for (Cpu cpu : {Cpu{5, 90, 0}, Cpu{5, 100, 1}, Cpu{6, 1, 1}, Cpu{4, 300, 0}, Cpu{5, 95, 1}}) {
        // Each processor starts without a key, and the checks after the loop read what the last
        // pass wrote.
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kSettingsKey);
        EXPECT_EQ(WriteRegistryDefaults(cpu.family, cpu.clock), ERROR_SUCCESS);
        EXPECT_EQ(stored("True 3D"), cpu.true3d) << cpu.family << " " << cpu.clock;
    }
    EXPECT_EQ(stored("MidiID"), 0xFFFFFFFFu);
    EXPECT_EQ(stored("Speaker Help"), 0u);
    EXPECT_EQ(stored("NOKVQ"), 0u);
    EXPECT_EQ(stored("Cache Time"), 3u);
    EXPECT_EQ(stored("Tray Enabled"), 1u);
    EXPECT_EQ(stored("Device Format"), 11u);
    EXPECT_EQ(storedText("Data"), "ambiodata.dll");
    EXPECT_EQ(stored("Clip"), 1u);
    EXPECT_EQ(stored("NumWaveBuffers"), kMissing) << "the output group is not registration's";

    // Every value set here differs from what registration would write, so keeping it and
    // overwriting it can be told apart.
    setNumber("NOKVQ", 1);
    setText("Data", "other.dll");
    setNumber("True 3D", 0);
    setNumber("Clip", 0);
    WriteRegistryDefaults(6, 200);
    EXPECT_EQ(stored("NOKVQ"), 1u) << "present values stay";
    EXPECT_EQ(storedText("Data"), "other.dll");
    EXPECT_EQ(stored("True 3D"), 1u) << "always rewritten";
    EXPECT_EQ(stored("Clip"), 1u);
}

// Runs outside the fixture, so it removes the key itself at both ends.
TEST(EngineSettingsFromTheRegistry, TheEngineReadsClipAndTrue3D)
{
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kSettingsKey);
    HKEY k = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    const DWORD off = 0;
    RegSetValueExA(k, "Clip", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off);
    RegCloseKey(k);
    // Declared before the engine so that it is destroyed after it; the engine is given a pointer
    // to it. Clip has to be in the registry by the time the engine is constructed.
    const RegistryEngineSettings settings;
    HResult hr;
    RenderEngine engine(6, 200, false, &hr, &settings);
    EXPECT_FALSE(engine.clipFlag());
    std::uint32_t true3d = 9;
    // Only Clip was stored, so True 3D reads as its default of 0, whatever processor the engine
    // was told about.
    settings.ReadTrue3DSetting(&true3d);
    EXPECT_EQ(true3d, 0u);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kSettingsKey);
}

}  // namespace
}  // namespace ambio
