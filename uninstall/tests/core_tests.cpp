// The uninstaller's plan: the order of its work, the paths it forms and the
// self-deleting batch file's name, text and command line.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "selfdelete.h"
#include "uninstaller.h"

using namespace ambiounins;

namespace {

// The run is tested without touching the machine: RecordingHost answers RunUninstall from its
// public fields and appends a line to one log for each step or path it is given. Comparing the
// whole log with an expected list makes a missing, extra or reordered step fail. The remaining
// tests call the path and batch functions directly and compare their results with literal text, so
// a change of even one character in the batch shows up.
class RecordingHost final : public UninstallHost {
public:
    bool answer = true;
    std::string system = "C:\\WINNT\\system32";
    unsigned minor = 0;
    std::vector<std::string> calls;

    // The comma operator logs the call first and then yields the field as the result.
    bool confirm() override { return record("confirm"), answer; }
    std::string systemDirectory() override { return record("systemDirectory"), system; }
    void deleteUninstallKey() override { record("deleteUninstallKey"); }
    void unregisterLibraries(const std::vector<std::string>& paths) override
    {
        // One log line per path, so the order inside the list is checked too; an empty list would
        // leave no trace.
        for (const std::string& p : paths)
            record("unregister " + p);
    }
    void deleteFile(const std::string& path) override { record("delete " + path); }
    unsigned minorVersion() override { return record("minorVersion"), minor; }
    void deleteProgramGroup() override { record("deleteProgramGroup"); }
    void removeStartMenuEntry() override { record("removeStartMenuEntry"); }
    void showCompletion() override { record("showCompletion"); }
    void startSelfDeleteBatch() override { record("startSelfDeleteBatch"); }

private:
    void record(std::string call) { calls.push_back(std::move(call)); }
};

std::vector<std::string> Prefixed(const std::string& prefix, const std::vector<std::string>& names)
{
    std::vector<std::string> out;
    for (const std::string& n : names)
        out.push_back(prefix + n);
    return out;
}

}  // namespace

TEST(Uninstall, NoEndsTheRunBeforeAnythingIsTouched)
{
    RecordingHost host;
    host.answer = false;
    RunUninstall(host);
    // Equality with a one-element list also proves that not even the system directory was asked
    // for.
    EXPECT_EQ(host.calls, std::vector<std::string>{"confirm"});
}

TEST(Uninstall, YesUnregistersBeforeDeletingAndTheVersionChoosesTheShellEntry)
{
    // The names are spelled out instead of taken from kRemovedFiles, so that an accidental change
    // to that table fails here.
    const std::vector<std::string> files = Prefixed(
        "delete C:\\WINNT\\system32\\",
        {"AMBIOTOOL.EXE", "ambiotool.exe", "AMBIOTOOL.HLP", "AMBIOTOOL.CNT", "AMBIOTOOL.GID", "ambcore.dll",
         "ambio.dll", "ambiodata.dll", "ambioconfg.exe", "ambioconfg.hlp", "ambioconfg.gid", "chime.mid"});
    struct Row {
        unsigned minor;
        const char* shellStep;
    };
    // 50 lies just below 51 and still takes the Start-menu branch, which shows that the choice is
    // an exact match and not a threshold.
    for (Row row : {Row{51, "deleteProgramGroup"}, Row{0, "removeStartMenuEntry"}, Row{50, "removeStartMenuEntry"},
                    Row{10, "removeStartMenuEntry"}}) {
        RecordingHost host;
        host.minor = row.minor;
        RunUninstall(host);
        std::vector<std::string> expected{"confirm", "systemDirectory", "deleteUninstallKey",
                                          "unregister C:\\WINNT\\system32\\ambcore.dll",
                                          "unregister C:\\WINNT\\system32\\ambio.dll"};
        expected.insert(expected.end(), files.begin(), files.end());
        expected.insert(expected.end(), {"minorVersion", row.shellStep, "showCompletion", "startSelfDeleteBatch"});
        EXPECT_EQ(host.calls, expected) << "minor version " << row.minor;
    }
}

TEST(Uninstall, WithoutASystemDirectoryNoFileIsNamedInTheDriveRoot)
{
    RecordingHost host;
    // An empty answer must drop both the unregistering and the deletions, while the key, the shell
    // entry and the batch are still dealt with.
    host.system.clear();
    RunUninstall(host);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"confirm", "systemDirectory", "deleteUninstallKey",
                                                    "minorVersion", "removeStartMenuEntry", "showCompletion",
                                                    "startSelfDeleteBatch"}));
}

TEST(Uninstall, StartMenuFolderUnderTheWindowsDirectoryAndEachProgramsFolderOnce)
{
    // Five roots go in: the Windows directory's own and the four given. The empty one is skipped
    // and the lower-case "c:\windows" one repeats the first, so three entries remain, in the order
    // given.
    const std::vector<StartMenuEntry> entries =
        StartMenuEntries("C:\\WINDOWS", {"C:\\Users\\ann\\Start Menu\\Programs", "",
                                         "c:\\windows\\start menu\\PROGRAMS", "C:\\ProgramData\\Programs"});
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].folder, "C:\\WINDOWS\\Start Menu\\Programs\\Aldex Ambio 3D");
    EXPECT_EQ(entries[0].link, "C:\\WINDOWS\\Start Menu\\Programs\\Aldex Ambio 3D\\Configuration.lnk");
    EXPECT_EQ(entries[1].folder, "C:\\Users\\ann\\Start Menu\\Programs\\Aldex Ambio 3D");
    EXPECT_EQ(entries[2].link, "C:\\ProgramData\\Programs\\Aldex Ambio 3D\\Configuration.lnk");
}

TEST(SelfDeleteBatch, TextDoublesEveryPercentAndRetriesOnceASecondForABoundedTimeUnlessTheFileIsReadOnly)
{
    const std::string text =
        SelfDeleteBatchText("C:\\Apps 100%\\%OS%\\AmbioUnins.exe", "C:\\Users\\a%b\\AmbioUnins-7-0.bat");
    // Doubled percents belong to paths or to the loop variable F; the single ones are meant to
    // expand when the batch runs. The attribute string has "r" in its second place for a read-only
    // file, hence the substring 1,1. The counter rises after a failed delete and is tested with
    // "gtr 60", so the 61st failure ends the loop after 60 waits. Two pings are about a second
    // apart, which makes each wait a second.
    EXPECT_EQ(text,
              "@echo off\r\n"
              "set AmbioUninsTries=0\r\n"
              ":Repeat\r\n"
              "del \"C:\\Apps 100%%\\%%OS%%\\AmbioUnins.exe\" 2>nul\r\n"
              "if not exist \"C:\\Apps 100%%\\%%OS%%\\AmbioUnins.exe\" goto Done\r\n"
              "for %%F in (\"C:\\Apps 100%%\\%%OS%%\\AmbioUnins.exe\") do set AmbioUninsAttributes=%%~aF\r\n"
              "if \"%AmbioUninsAttributes:~1,1%\"==\"r\" goto Done\r\n"
              "set /a AmbioUninsTries+=1\r\n"
              "if %AmbioUninsTries% gtr 60 goto Done\r\n"
              "ping -n 2 127.0.0.1 >nul 2>nul\r\n"
              "goto Repeat\r\n"
              ":Done\r\n"
              "del \"C:\\Users\\a%%b\\AmbioUnins-7-0.bat\"\r\n");
}

TEST(SelfDeleteBatch, CharactersThatMeanSomethingOnlyOutsideQuotesStayAsTheyAre)
{
    // Inside quotes the interpreter takes these characters literally, so escaping them would
    // change the path; "!" also depends on the /v:off of the command line.
    for (const char* path : {"C:\\a&b\\x.exe", "C:\\a^b (1)\\x.exe", "C:\\a!b!\\x.exe", "C:\\a|b>c\\x.exe"})
        EXPECT_EQ(BatchQuoted(path), std::string("\"") + path + "\"");
    // Each percent is doubled on its own, so two become four; an existing pair is not taken as
    // already escaped.
    EXPECT_EQ(BatchQuoted("%%"), "\"%%%%\"");
}

TEST(SelfDeleteBatch, NamesDifferByProcessAndAttempt)
{
    std::set<std::string> names;
    // The numbers are picked to collide if the separator were lost: process 1 with attempt 21 and
    // process 12 with attempt 1 would both read "121". Three by three distinct names make nine.
    for (unsigned long pid : {1ul, 12ul, 121ul})
        for (unsigned attempt : {0u, 1u, 21u})
            names.insert(BatchFileName(pid, attempt));
    EXPECT_EQ(names.size(), 9u);
    EXPECT_EQ(BatchFileName(4242, 3), "AmbioUnins-4242-3.bat");
}

TEST(SelfDeleteBatch, CommandLineNamesTheBatchByItsFullPathInsideTheStrippedQuotes)
{
    EXPECT_EQ(InterpreterCommandLine(std::string_view("C:\\Users\\a b&c\\AmbioUnins-1-0.bat")),
              "cmd.exe /d /v:off /c \"\"C:\\Users\\a b&c\\AmbioUnins-1-0.bat\"\"");
    // The wide form goes through the same template, which widens the plain ASCII head and tail
    // character by character.
    EXPECT_EQ(InterpreterCommandLine(std::wstring_view(L"C:\\x.bat")), L"cmd.exe /d /v:off /c \"\"C:\\x.bat\"\"");
    struct Row {
        const char* path;
        bool nameable;
    };
    // One row for each ground of refusal: a percent, a quote and an empty path.
    for (Row row : {Row{"C:\\Users\\ann\\AppData\\Local", true}, Row{"C:\\Users\\100%\\AppData", false},
                    Row{"C:\\a\"b", false}, Row{"", false}})
        EXPECT_EQ(NameableOnCommandLine(std::string_view(row.path)), row.nameable) << row.path;
}
