// Registration, class factory, unloading and the companion tool, seen from
// a client process.
#include <gtest/gtest.h>

#include "comclient.h"

#include <olectl.h>

#include "pinnedcpu.h"
#include "settings.h"

#include <fstream>
#include <sstream>

using namespace ambiotest;

namespace {

// Drives the library from outside, through regsvr32, its exports and its class factories, and
// checks what shows there: registry contents, result codes, the unload answer and the companion
// tool's log. The class table feeds both the registration test and the factory test, so a new
// class needs one row. The registry is shared by all the tests and by the processes they start.
// Settings that act at load time must therefore be written before the library is loaded, and the
// tool tests delete the settings they wrote when they end.
struct ClassRow {
    const CLSID* clsid;
    const char* text;
    const char* name;
};

const ClassRow kClasses[] = {
    {&CLSID_Ambio20, "{5C2A0E10-3B71-4D8E-9F02-6A1B7C3D4E01}", "Ambio20 Class"},
    {&CLSID_AmbioCachedEmitter, "{5C2A0E11-3B71-4D8E-9F02-6A1B7C3D4E02}", "Ambio CachedEmitter Class"},
    {&CLSID_AmbioStreamingEmitter, "{5C2A0E12-3B71-4D8E-9F02-6A1B7C3D4E03}", "Ambio StreamingEmitter Class"},
    {&CLSID_AmbioDirectListener, "{5C2A0E13-3B71-4D8E-9F02-6A1B7C3D4E04}", "Ambio DirectListener Class"},
    {&CLSID_AmbioStreamingListener, "{5C2A0E14-3B71-4D8E-9F02-6A1B7C3D4E05}", "Ambio StreamingListener Class"},
};

// The quotes keep a library path with spaces in one argument. Callers pass /s because regsvr32
// otherwise shows a message box and waits for someone to close it.
std::string Regsvr32(const char* options) { return "regsvr32.exe " + std::string(options) + " \"" + AmbioPath() + "\""; }

using Export = HRESULT(WINAPI*)();

}  // namespace

namespace {

// "True 3D" as registration decides it for the pinned processor.
std::uint32_t ExpectedTrue3D()
{
    // The expectation applies the same rule to the same pinned processor data, so it follows the
    // pinned processor instead of fixing 0 or 1 here.
    const ambio::ProcessorInfo info = ambio::pinned::CurrentInfo();
    return ambio::True3DForProcessor(info.family, info.clockMHz);
}

}  // namespace

TEST(Registration, Regsvr32WritesEveryClassAndTheSettingsAndRemovesThem)
{
    ASSERT_EQ(RunProgram(Regsvr32("/s")), 0);
    for (const ClassRow& c : kClasses) {
        const std::string key = std::string("CLSID\\") + c.text;
        EXPECT_EQ(ReadDefault(HKEY_CLASSES_ROOT, key), c.name);
        // Compared as exact text, so registration must write the path in the very form AmbioPath
        // gives it.
        EXPECT_EQ(ReadDefault(HKEY_CLASSES_ROOT, key + "\\InprocServer32"), AmbioPath());
        EXPECT_EQ(ReadDefault(HKEY_CLASSES_ROOT, key + "\\InprocServer32", "ThreadingModel"), "Both");
    }
    struct Value {
        const char* name;
        std::uint32_t expected;
    } numbers[] = {{"NumWaveBuffers", 3}, {"Peripheral", 0}, {"Buffersize", 120}, {"Debug Level", 0},
                   {"MidiID", 0xFFFFFFFFu}, {"NOKVQ", 0}, {"Cache Time", 3}, {"Tray Enabled", 1},
                   {"Speaker Help", 0}, {"Device Format", 11}, {"Clip", 1},
                   // What the library's probe makes of the processor it runs on.
                   {"True 3D", ExpectedTrue3D()}};
    for (const Value& v : numbers) {
        // 12345 is none of the expected numbers, so a read that leaves the variable untouched also
        // fails the comparison below.
        std::uint32_t got = 12345;
        EXPECT_TRUE(ReadSetting(v.name, &got)) << v.name;
        EXPECT_EQ(got, v.expected) << v.name;
    }
    std::string text;
    EXPECT_TRUE(ReadSettingText("Device Type", &text));
    EXPECT_EQ(text, "directsound");
    EXPECT_TRUE(ReadSettingText("Data", &text));
    EXPECT_EQ(text, "ambiodata.dll");
    // Only the presence of this value is checked, not its text.
    EXPECT_TRUE(ReadSettingText("AMBIOTOOLPATH", &text));

    ASSERT_EQ(RunProgram(Regsvr32("/u /s")), 0);
    for (const ClassRow& c : kClasses)
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::string("CLSID\\") + c.text));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Aldex\\Ambiophony\\2.0"));
    // Unregistering what is gone fails for the classes, not the process.
    EXPECT_NE(RunProgram(Regsvr32("/u /s")), 0);
}

TEST(Registration, RegistrationAlwaysRewritesTrue3DAndClip)
{
    Client client;
    const std::uint32_t true3d = ExpectedTrue3D();
    // Stores the opposite of the expected flag: 1 when 0 is expected, 0 when 1 is. If registration
    // left the value alone, the check below would fail.
    SetSetting("True 3D", 1u - true3d);
    SetSetting("Clip", 0u);
    // 9 differs from the 3 that a fresh registration writes, so a kept value can be told from a
    // rewritten one.
    SetSetting("Cache Time", 9u);
    auto reg = Proc<Export>(client.library(), "DllRegisterServer");
    ASSERT_EQ(reg(), S_OK);
    std::uint32_t v;
    ReadSetting("True 3D", &v);
    EXPECT_EQ(v, true3d);
    ReadSetting("Clip", &v);
    EXPECT_EQ(v, 1u);
    ReadSetting("Cache Time", &v);
    EXPECT_EQ(v, 9u) << "values that exist are kept";
}

TEST(ClassFactory, ResultCodesOfTheFactoryAndTheExports)
{
    Client client;
    auto getClassObject = Proc<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(client.library(), "DllGetClassObject");
    for (const ClassRow& c : kClasses) {
        Ptr<IClassFactory> factory;
        EXPECT_EQ(getClassObject(*c.clsid, IID_IClassFactory, factory.outVoid()), S_OK) << c.name;
        Ptr<IUnknown> unknown;
        EXPECT_EQ(getClassObject(*c.clsid, IID_IUnknown, unknown.outVoid()), S_OK);
        // Starts as a non-null dummy so that the test can see the failing call set it to null, as
        // COM asks of a failed interface request. The other failure cases below do the same.
        void* other = reinterpret_cast<void*>(1);
        EXPECT_EQ(getClassObject(*c.clsid, IID_IAmbio20, &other), E_NOINTERFACE);
        EXPECT_EQ(other, nullptr);
    }
    void* none = reinterpret_cast<void*>(1);
    // An interface identifier stands in the class position here: a well-formed GUID that names no
    // class of the library.
    EXPECT_EQ(getClassObject(IID_IAmbio20, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(none, nullptr);

    Ptr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_Ambio20, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.outVoid()), S_OK);
    Ptr<IUnknown> outer;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, outer.outVoid()), S_OK);
    void* made = reinterpret_cast<void*>(1);
    // COM lets an aggregating caller ask for IUnknown only. Asking for exactly that leaves the
    // outer object as the one reason for refusal.
    EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IUnknown, &made), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(made, nullptr);
    made = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IAmbioStreamingListener, &made), E_NOINTERFACE);
    EXPECT_EQ(made, nullptr);
}

TEST(ClassFactory, TheLibraryStaysWhileObjectsOrLocksExist)
{
    Client client;
    auto canUnload = Proc<Export>(client.library(), "DllCanUnloadNow");
    // The baseline: nothing may be counted yet, or the S_FALSE answers below would prove nothing.
    ASSERT_EQ(canUnload(), S_OK);
    {
        Ptr<IClassFactory> factory;
        ASSERT_EQ(CoGetClassObject(CLSID_AmbioStreamingEmitter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   factory.outVoid()),
                  S_OK);
        EXPECT_EQ(canUnload(), S_OK) << "factories do not count";
        Ptr<IAmbioStreamingEmitter> emitter;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IAmbioStreamingEmitter, emitter.outVoid()), S_OK);
        // The factory goes first, so the S_FALSE that follows is owed to the emitter alone.
        factory.reset();
        EXPECT_EQ(canUnload(), S_FALSE);
        // Not initialised: every method but IUnknown's fails.
        DWORD level;
        EXPECT_EQ(emitter->GetLevelSetting(&level), E_FAIL);
        EXPECT_EQ(emitter->Flush(), E_FAIL);
    }
    EXPECT_EQ(canUnload(), S_OK);
    Ptr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_Ambio20, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.outVoid()), S_OK);
    factory->LockServer(TRUE);
    // The lock must outlive the factory that took it. It belongs to the library, which is why a
    // second factory can undo it below.
    factory.reset();
    EXPECT_EQ(canUnload(), S_FALSE);
    ASSERT_EQ(CoGetClassObject(CLSID_Ambio20, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.outVoid()), S_OK);
    factory->LockServer(FALSE);
    EXPECT_EQ(canUnload(), S_OK);
}

TEST(ClassFactory, CreateAmbioNeedsNoRegistration)
{
    // Unregistering succeeds only while the classes are registered, so this test needs them
    // present when it begins.
    ASSERT_EQ(RunProgram(Regsvr32("/u /s")), 0);
    HMODULE library = LoadLibraryA(AmbioPath().c_str());
    ASSERT_NE(library, nullptr);
    auto create = Proc<HRESULT(WINAPI*)(IUnknown*, REFIID, void**)>(library, "CreateAmbio");
    {
        // The inner scope releases the objects before FreeLibrary, since their code lives in the
        // library and a later Release would call into unmapped memory.
        Ptr<IAmbio20> main;
        ASSERT_EQ(create(nullptr, IID_IAmbio20, main.outVoid()), S_OK);
        AmbioEnvironment env{};
        EXPECT_EQ(main->GetEnvironment(&env), S_OK);
        EXPECT_EQ(env.level3d, 1);
        void* made = reinterpret_cast<void*>(1);
        EXPECT_EQ(create(main.get(), IID_IAmbio20, &made), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(made, nullptr);
    }
    FreeLibrary(library);
}

namespace {

std::string ReadAll(const std::string& path)
{
    // A file that does not exist reads as an empty string, so callers can poll before the tool has
    // created its log.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits (bounded) until the tool's record holds the text: a process started
// on a busy machine may take seconds to run.
bool WaitForRecord(const std::string& path, const char* text)
{
    const ULONGLONG deadline = GetTickCount64() + 60000;
    while (ReadAll(path).find(text) == std::string::npos) {
        if (GetTickCount64() > deadline)
            return false;
        Sleep(10);
    }
    return true;
}

// Points the tool's log at a known file through the environment, which child processes inherit by
// default. It must exist before the library is loaded, because loading may start the tool.
// Deleting the old log first keeps a "start" from an earlier run from satisfying a wait.
struct ToolRecord {
    std::string path = BinDir() + "ambiotool-test.log";
    ToolRecord()
    {
        DeleteFileA(path.c_str());
        SetEnvironmentVariableA("AMBIOTOOL_LOG", path.c_str());
    }
    ~ToolRecord()
    {
        DeleteSetting("AMBIOTOOLPATH");
        DeleteSetting("Tray Enabled");
        DeleteFileA(path.c_str());
    }
};

}  // namespace

TEST(CompanionTool, StartsWithTheFirstProcessAndStopsWithTheLast)
{
    { Client registered; }
    ToolRecord record;
    // Both settings are in place before LoadLibrary, as the first attach decides whether the tool
    // runs.
    SetSetting("AMBIOTOOLPATH", (BinDir() + "ambiotool.exe").c_str());
    SetSetting("Tray Enabled", 1u);
    HMODULE library = LoadLibraryA(AmbioPath().c_str());
    ASSERT_NE(library, nullptr);
    ASSERT_TRUE(WaitForRecord(record.path, "start")) << "the first attach starts the tool";
    EXPECT_NE(ReadAll(record.path).find("AMBIOTOOLSTART"), std::string::npos);
    // A second process attaches and detaches: no second tool, no stop.
    ASSERT_EQ(RunProgram(Regsvr32("/s")), 0);
    // That something does not happen can only be checked after giving it time, hence the fixed
    // pause.
    Sleep(200);
    const std::string during = ReadAll(record.path);
    // Equal first and last positions mean a single "start", since the wait above already found
    // one. The search is case-sensitive, so AMBIOTOOLSTART does not count as another.
    EXPECT_EQ(during.find("start"), during.rfind("start")) << during;
    EXPECT_EQ(during.find("stop"), std::string::npos) << during;
    FreeLibrary(library);
    EXPECT_TRUE(WaitForRecord(record.path, "stop")) << "the last detach stops the tool";
}

TEST(CompanionTool, NoToolWhenTheTrayIsDisabledAtTheFirstAttach)
{
    { Client registered; }
    ToolRecord record;
    SetSetting("AMBIOTOOLPATH", (BinDir() + "ambiotool.exe").c_str());
    SetSetting("Tray Enabled", 0u);
    HMODULE library = LoadLibraryA(AmbioPath().c_str());
    ASSERT_NE(library, nullptr);
    // Changed while this process is still attached, so the process started next reads 1 but is not
    // the first to attach.
    SetSetting("Tray Enabled", 1u);
    ASSERT_EQ(RunProgram(Regsvr32("/s")), 0) << "a later process reading 1 starts none either";
    Sleep(300);
    FreeLibrary(library);
    Sleep(100);
    // Holds both for an empty log and for one that was never created.
    EXPECT_EQ(ReadAll(record.path), "");
}
