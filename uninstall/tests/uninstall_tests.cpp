// AmbioUnins run as a user would run it: the 3D-audio library installed into
// the system directory of the test prefix and registered with regsvr32, with
// its uninstall key, its other files and its Start-menu entries. The
// program's boxes are read and answered from here; afterwards the test checks
// what was removed and what was kept, and that the program and its batch file
// are gone. The program runs in a job that is ended with the test, so nothing
// it starts outlives it.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include "../core/selfdelete.h"
#include "../win/winhandles.h"

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// As the machine shows them (the program's own names are its business).
constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ambio2Uninst";
constexpr const char* kMakerKey = "SOFTWARE\\Aldex";
constexpr const char* kProductKey = "SOFTWARE\\Aldex\\Ambiophony";
constexpr const char* kSettingsKey = "SOFTWARE\\Aldex\\Ambiophony\\2.0";
constexpr const char* kClassKeys[] = {
    "CLSID\\{5C2A0E10-3B71-4D8E-9F02-6A1B7C3D4E01}", "CLSID\\{5C2A0E11-3B71-4D8E-9F02-6A1B7C3D4E02}",
    "CLSID\\{5C2A0E12-3B71-4D8E-9F02-6A1B7C3D4E03}", "CLSID\\{5C2A0E13-3B71-4D8E-9F02-6A1B7C3D4E04}",
    "CLSID\\{5C2A0E14-3B71-4D8E-9F02-6A1B7C3D4E05}"};
constexpr const char* kOtherFiles[] = {"AMBIOTOOL.HLP",  "AMBIOTOOL.CNT",  "AMBIOTOOL.GID", "ambioconfg.exe",
                                       "ambioconfg.hlp", "ambioconfg.gid", "chime.mid"};
// Next to the library's files, not one of them.
constexpr const char* kBystander = "ambiotool.ini";
constexpr const char* kGroup = "Aldex Ambio 3D";
constexpr const char* kConfirm[] = {
    "Uninstall Ambio 3D?",
    "Uninstalling Ambio 3D could break some of your applications.  Do you really want to uninstall Ambio 3D?"};
constexpr const char* kCompleted[] = {"Ambio Uninstall", "Ambio 3D Uninstall Completed"};

// Bounds on a program that does not end; a busy machine starts one in seconds.
constexpr DWORD kRunMs = 60000;
// The batch gives up on a file it cannot delete after its time.
constexpr DWORD kBatchMs = (ambiounins::kSelfDeleteSeconds + 15) * 1000;

std::string Directory(UINT (*get)(LPSTR, UINT))
{
    char path[MAX_PATH] = {};
    get(path, MAX_PATH);
    return path;
}

std::string SystemDir() { return Directory(GetSystemDirectoryA); }

std::string BinDir()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path);
    return dir.substr(0, dir.find_last_of('\\') + 1);
}

std::string ShellFolder(int id)
{
    char path[MAX_PATH] = {};
    SHGetFolderPathA(nullptr, id | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

std::wstring ShellFolderW(int id)
{
    wchar_t path[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, id | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void Touch(const std::string& path, const std::string& text = "x")
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool KeyExists(HKEY root, const char* path)
{
    HKEY key;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

void SetValue(HKEY root, const char* path, const char* name, DWORD value)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

void SetValue(HKEY root, const char* path, const char* name, const std::string& text)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
}

int RunAndWait(const std::string& commandLine)
{
    std::string line = commandLine;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

std::string TestName() { return testing::UnitTest::GetInstance()->current_test_info()->name(); }

// Batch files the program may have left in the user's folder.
std::set<std::wstring> BatchFiles()
{
    std::set<std::wstring> names;
    WIN32_FIND_DATAW found;
    const std::wstring pattern = ShellFolderW(CSIDL_LOCAL_APPDATA) + L"\\AmbioUnins-*.bat";
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do
        names.insert(found.cFileName);
    while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// The 3D-audio library as an installer leaves it: files in the system
// directory (the companion tool is the stand-in that records its start),
// registered, its uninstall key and its Start-menu folders with their link.
// Whatever the run leaves behind is removed with the fixture.
class Installation {
public:
    struct Parts {
        bool libraries = true;
        bool programManagerSystem = false;
    };

    explicit Installation(Parts parts) : parts_(parts) { install(); }

    void install()
    {
        const std::string bin = BinDir();
        logs_ = bin + "ambiounins-" + TestName();
        DeleteFileA(coreLog().c_str());
        DeleteFileA(toolLog().c_str());
        SetEnvironmentVariableA("AMBCORE_LOG", coreLog().c_str());
        SetEnvironmentVariableA("AMBIOTOOL_LOG", toolLog().c_str());
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kSettingsKey);
        for (const char* key : kClassKeys)
            RegDeleteTreeA(HKEY_CLASSES_ROOT, key);

        const std::string sys = SystemDir() + "\\";
        for (const char* name : kOtherFiles)
            Touch(sys + name);
        Touch(sys + kBystander);
        if (parts_.libraries) {
            for (const char* name : {"ambio.dll", "ambiodata.dll", "ambcore.dll"})
                ASSERT_TRUE(CopyFileA((bin + name).c_str(), (sys + name).c_str(), FALSE)) << name;
            ASSERT_TRUE(CopyFileA((bin + "ambiotool.exe").c_str(), (sys + "AMBIOTOOL.EXE").c_str(), FALSE));
            // Registration with the tool off, so that nothing runs before the test does;
            // the installed library has it on, its path the system directory's tool.
            SetValue(HKEY_LOCAL_MACHINE, kSettingsKey, "Tray Enabled", 0u);
            SetValue(HKEY_LOCAL_MACHINE, kSettingsKey, "AMBIOTOOLPATH", sys + "ambiotool.exe");
            ASSERT_EQ(RunAndWait("regsvr32.exe /s \"" + sys + "ambio.dll\""), 0);
            SetValue(HKEY_LOCAL_MACHINE, kSettingsKey, "Tray Enabled", 1u);
        }
        SetValue(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayName", std::string("Ambio 3D"));
        for (const std::string& folder : groupFolders()) {
            SHCreateDirectoryExA(nullptr, folder.c_str(), nullptr);
            Touch(folder + "\\Configuration.lnk");
        }
        if (parts_.programManagerSystem)
            SetValue(HKEY_CURRENT_USER, appDefaults().c_str(), "Version", std::string("nt351"));
        batchesBefore_ = BatchFiles();
    }

    ~Installation()
    {
        RegDeleteTreeA(HKEY_CURRENT_USER, appDefaults().c_str());
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kUninstallKey);
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kSettingsKey);
        for (const char* key : kClassKeys)
            RegDeleteTreeA(HKEY_CLASSES_ROOT, key);
        for (const std::string& file : libraryFiles())
            DeleteFileA(file.c_str());
        DeleteFileA((SystemDir() + "\\" + kBystander).c_str());
        for (const std::string& folder : groupFolders()) {
            DeleteFileA((folder + "\\Configuration.lnk").c_str());
            RemoveDirectoryA(folder.c_str());
        }
        // The parents made for the profileless folder, when nothing else is in them.
        const std::string windows = Directory(GetWindowsDirectoryA);
        RemoveDirectoryA((windows + "\\Start Menu\\Programs").c_str());
        RemoveDirectoryA((windows + "\\Start Menu").c_str());
        DeleteFileA(coreLog().c_str());
        DeleteFileA(toolLog().c_str());
        SetEnvironmentVariableA("AMBCORE_LOG", nullptr);
        SetEnvironmentVariableA("AMBIOTOOL_LOG", nullptr);
    }

    // Every file of the library in the system directory, as the run finds them.
    std::vector<std::string> libraryFiles() const
    {
        std::vector<std::string> files;
        const std::string sys = SystemDir() + "\\";
        for (const char* name : {"AMBIOTOOL.EXE", "ambcore.dll", "ambio.dll", "ambiodata.dll"})
            files.push_back(sys + name);
        for (const char* name : kOtherFiles)
            files.push_back(sys + name);
        return files;
    }

    // Where systems without user profiles keep the group, and the user's and
    // all users' Programs folders of the shell.
    std::vector<std::string> groupFolders() const
    {
        return {profilelessGroup(), ShellFolder(CSIDL_PROGRAMS) + "\\" + kGroup,
                ShellFolder(CSIDL_COMMON_PROGRAMS) + "\\" + kGroup};
    }
    std::string profilelessGroup() const { return Directory(GetWindowsDirectoryA) + "\\Start Menu\\Programs\\" + kGroup; }

    std::string coreLog() const { return logs_ + "-ambcore.log"; }
    std::string toolLog() const { return logs_ + "-ambiotool.log"; }
    bool newBatchFiles() const { return BatchFiles() != batchesBefore_; }

private:
    static std::string appDefaults() { return "Software\\Wine\\AppDefaults\\AmbioUnins.exe"; }

    Parts parts_;
    std::string logs_;
    std::set<std::wstring> batchesBefore_;
};

// A copy of the program in a folder of its own whose name holds "%OS%": read
// as a variable it would name the decoy's folder instead, whose program must
// stay. Both go with the object.
class ProgramCopy {
public:
    ProgramCopy()
    {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        const std::wstring stem = std::wstring(temp) + L"ambiounins " + Widen(TestName());
        // "é" has a different code in the interpreter's code page than in the program's.
        folder_ = stem + L" %OS% caf\u00e9";
        char os[64] = {};
        GetEnvironmentVariableA("OS", os, sizeof os);
        decoyFolder_ = stem + L" " + Widen(os) + L" caf\u00e9";
        for (const std::wstring& f : {folder_, decoyFolder_}) {
            CreateDirectoryW(f.c_str(), nullptr);
            EXPECT_TRUE(CopyFileW(Widen(BinDir() + "AmbioUnins.exe").c_str(), (f + L"\\AmbioUnins.exe").c_str(), FALSE));
        }
    }
    ~ProgramCopy()
    {
        for (const std::wstring& f : {folder_, decoyFolder_}) {
            SetFileAttributesW((f + L"\\AmbioUnins.exe").c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW((f + L"\\AmbioUnins.exe").c_str());
            RemoveDirectoryW(f.c_str());
        }
    }
    std::wstring path() const { return folder_ + L"\\AmbioUnins.exe"; }
    std::wstring decoy() const { return decoyFolder_ + L"\\AmbioUnins.exe"; }

private:
    std::wstring folder_, decoyFolder_;
};

struct Box {
    std::string caption, text;
    bool operator==(const Box&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Box& b) { return out << "[" << b.caption << ": " << b.text << "]"; }

std::string StoredText(HWND window)
{
    wchar_t wide[1024] = {};
    InternalGetWindowText(window, wide, 1024);
    char text[2048] = {};
    WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr);
    return text;
}

Box ReadBox(HWND dialog)
{
    Box box{StoredText(dialog), {}};
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        char cls[16] = {};
        GetClassNameA(child, cls, sizeof cls);
        if (lstrcmpiA(cls, "Static") == 0 && !StoredText(child).empty())
            box.text += StoredText(child);
    }
    return box;
}

std::vector<HWND> BoxesOf(DWORD processId)
{
    struct Search {
        DWORD processId;
        std::vector<HWND> found;
    } search{processId, {}};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            char cls[16] = {};
            GetClassNameA(window, cls, sizeof cls);
            if (owner == s->processId && lstrcmpA(cls, "#32770") == 0 && IsWindowVisible(window))
                s->found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

struct Outcome {
    std::vector<Box> boxes;
    DWORD exitCode = STILL_ACTIVE;
    bool batchEnded = false;
};

// Starts the program in a job, answers its confirmation with `answer` and
// every other box with OK, waits for it to end and then for everything it
// started (the batch) to end; what is still running then is ended. With
// `holdMs`, the program file is held open (reading only) from before the
// start until that long after the program ended, as a scanner might.
Outcome RunUninstaller(const std::wstring& program, int answer, DWORD holdMs = 0)
{
    Outcome run;
    ambiounins::UniqueHandle held(holdMs ? CreateFileW(program.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                         nullptr)
                           : INVALID_HANDLE_VALUE);
    if (holdMs && !held)
        ADD_FAILURE() << "the program file could not be held: " << GetLastError();
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &process)) {
        ADD_FAILURE() << "the program did not start: " << GetLastError();
        CloseHandle(job);
        return run;
    }
    AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);

    std::set<HWND> answered;
    const DWORD start = GetTickCount();
    while (WaitForSingleObject(process.hProcess, 20) == WAIT_TIMEOUT && GetTickCount() - start < kRunMs) {
        for (HWND box : BoxesOf(process.dwProcessId)) {
            if (!answered.insert(box).second)
                continue;
            run.boxes.push_back(ReadBox(box));
            const bool confirmation = run.boxes.back().caption == kConfirm[0];
            PostMessageA(box, WM_COMMAND, confirmation ? answer : IDOK, 0);
        }
        std::erase_if(answered, [](HWND w) { return !IsWindow(w); });
    }
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hProcess);
    if (held) {
        Sleep(holdMs);
        held.reset();
    }

    const DWORD batchStart = GetTickCount();
    while (GetTickCount() - batchStart < kBatchMs) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting, nullptr);
        if (accounting.ActiveProcesses == 0) {
            run.batchEnded = true;
            break;
        }
        Sleep(20);
    }
    // Ends whatever is left.
    CloseHandle(job);
    return run;
}

const std::vector<Box> kConfirmed{{kConfirm[0], kConfirm[1]}, {kCompleted[0], kCompleted[1]}};

}  // namespace

TEST(Uninstaller, NoChangesNothing)
{
    Installation installed({});
    ProgramCopy program;
    const Outcome run = RunUninstaller(program.path(), IDNO);
    EXPECT_EQ(run.boxes, (std::vector<Box>{{kConfirm[0], kConfirm[1]}}));
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(run.batchEnded);

    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kSettingsKey));
    for (const char* key : kClassKeys)
        EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, key)) << key;
    for (const std::string& file : installed.libraryFiles())
        EXPECT_TRUE(Exists(file)) << file;
    for (const std::string& folder : installed.groupFolders())
        EXPECT_TRUE(Exists(folder + "\\Configuration.lnk")) << folder;
    EXPECT_FALSE(Exists(installed.coreLog())) << "nothing was unregistered";
    EXPECT_TRUE(Exists(program.path()));
    EXPECT_FALSE(installed.newBatchFiles());
}

TEST(Uninstaller, YesRemovesTheLibraryItsEntriesAndThenTheProgram)
{
    Installation installed({});
    ProgramCopy program;
    const Outcome run = RunUninstaller(program.path(), IDYES);
    EXPECT_EQ(run.boxes, kConfirmed);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(run.batchEnded) << "the batch file ends";

    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
    // The library's own unregistration: its classes and its settings.
    for (const char* key : kClassKeys)
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, key)) << key;
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kSettingsKey));
    EXPECT_NE(ReadAll(installed.coreLog()).find("DllUnregisterServer"), std::string::npos)
        << "the sibling library was asked to unregister";
    // Loading the library started no tool that would have kept its file busy.
    EXPECT_FALSE(Exists(installed.toolLog())) << ReadAll(installed.toolLog());
    for (const std::string& file : installed.libraryFiles())
        EXPECT_FALSE(Exists(file)) << file;
    EXPECT_TRUE(Exists(SystemDir() + "\\" + kBystander)) << "only the library's files go";
    for (const std::string& folder : installed.groupFolders())
        EXPECT_FALSE(Exists(folder)) << folder;

    EXPECT_FALSE(Exists(program.path())) << "the batch deleted the program";
    EXPECT_TRUE(Exists(program.decoy())) << "and no other file that a variable in its path could name";
    EXPECT_FALSE(installed.newBatchFiles()) << "and then itself";
}

TEST(Uninstaller, OnAProgramManagerSystemTheGroupGoesOverDde)
{
    Installation installed({.libraries = true, .programManagerSystem = true});
    ProgramCopy program;
    const Outcome run = RunUninstaller(program.path(), IDYES);
    // Wine's shell answers the Program Manager's service: no failure box.
    EXPECT_EQ(run.boxes, kConfirmed);
    EXPECT_TRUE(run.batchEnded);
    EXPECT_FALSE(Exists(ShellFolder(CSIDL_PROGRAMS) + "\\" + kGroup)) << "deleted by the shell";
    EXPECT_TRUE(Exists(installed.profilelessGroup())) << "the Start-menu folders are not looked for here";
    EXPECT_FALSE(Exists(SystemDir() + "\\ambio.dll"));
    EXPECT_FALSE(Exists(program.path()));
}

TEST(Uninstaller, WithoutTheComLibrariesTheRunStillCompletes)
{
    Installation installed({.libraries = false});
    ProgramCopy program;
    const Outcome run = RunUninstaller(program.path(), IDYES);
    EXPECT_EQ(run.boxes, kConfirmed);
    EXPECT_TRUE(run.batchEnded);
    for (const std::string& file : installed.libraryFiles())
        EXPECT_FALSE(Exists(file)) << file;
    for (const std::string& folder : installed.groupFolders())
        EXPECT_FALSE(Exists(folder)) << folder;
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kSettingsKey)) << "holding the tool off left no key behind";
    EXPECT_FALSE(Exists(installed.coreLog()));
    EXPECT_FALSE(Exists(program.path()));
}

// Holding the tool off creates the settings key with every missing parent;
// the run takes away what it created, and only that.
TEST(Uninstaller, HoldingTheToolOffLeavesTheRegistryAsItWas)
{
    struct Case {
        const char* label;
        const char* before;  // a key there before the run, or none
        const char* gone;    // the highest key that must not be there after
    };
    const Case cases[] = {
        {"no maker key", nullptr, kMakerKey},
        {"the maker's other product", "SOFTWARE\\Aldex\\Vistaplay", kProductKey},
        {"the product without settings", kProductKey, kSettingsKey},
    };
    for (const Case& c : cases) {
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kMakerKey);
        if (c.before != nullptr)
            SetValue(HKEY_LOCAL_MACHINE, c.before, "Kept", 1u);
        {
            Installation installed({.libraries = false});
            ProgramCopy program;
            const Outcome run = RunUninstaller(program.path(), IDYES);
            EXPECT_TRUE(run.batchEnded) << c.label;
            EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, c.gone)) << c.label;
            if (c.before != nullptr) {
                EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, c.before)) << c.label;
            }
        }
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kMakerKey);
    }
}

TEST(Uninstaller, AProgramFileHeldAfterTheProgramEndedIsDeletedOnceLetGo)
{
    Installation installed({.libraries = false});
    ProgramCopy program;
    const Outcome run = RunUninstaller(program.path(), IDYES, 10000);
    EXPECT_EQ(run.boxes, kConfirmed);
    EXPECT_TRUE(run.batchEnded);
    EXPECT_FALSE(Exists(program.path())) << "the batch kept trying while the file was held";
    EXPECT_FALSE(installed.newBatchFiles());
}

TEST(Uninstaller, AProgramFileThatCannotBeDeletedStillLetsTheBatchEnd)
{
    Installation installed({.libraries = false});
    ProgramCopy program;
    ASSERT_TRUE(SetFileAttributesW(program.path().c_str(), FILE_ATTRIBUTE_READONLY));
    const Outcome run = RunUninstaller(program.path(), IDYES);
    EXPECT_EQ(run.boxes, kConfirmed);
    EXPECT_TRUE(run.batchEnded) << "the batch gives up on a file no wait frees";
    EXPECT_TRUE(Exists(program.path()));
    EXPECT_FALSE(installed.newBatchFiles()) << "and still deletes itself";
}
