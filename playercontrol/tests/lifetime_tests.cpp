// A host may destroy its child window whenever it gets control: here it
// destroys the control from inside each callback the control makes (its
// notifications, its status texts, the driver's text during the open, and
// the dialogs it runs), in a second process of this program whose heap
// fills freed blocks and checks them: a control that runs on in freed
// memory crashes there or leaves the heap invalid.
#include <gtest/gtest.h>

#include <windows.h>
#include <malloc.h>
#include <intrin.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "controlfixture.h"
#include "dialogwatcher.h"
#include "tqctl32.h"

namespace tqtest {
namespace {

// Runs in two roles, told apart by an environment variable. The parent test copies the executable,
// registers heap flags for the copy's name and starts it on the fixture's test alone. There each
// table entry goes through run(), which subclasses the host and URL windows, lets the entry
// provoke its callback and destroys the control inside it. Window procedures reach the current
// Destroyer through a global, while dialogs and menus are handled by posting kDestroyNow to the
// host.
constexpr char kChildVariable[] = "TQCTL_HEAPCHECK_CHILD";
constexpr char kChildProgram[] = "tqctl32_heapcheck.exe";
constexpr char kExecutionOptions[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\";
constexpr DWORD kFreeAndTailCheck = 0x30;  // FLG_HEAP_ENABLE_TAIL_CHECK | FLG_HEAP_ENABLE_FREE_CHECK
// Posted rather than acted on directly, because DestroyWindow works only on the thread that
// created the window.
constexpr UINT kDestroyNow = WM_APP + 7;

bool inHeapCheckedChild()
{
    // With no buffer the call returns the size needed, terminator included, so "1" gives 2 and an
    // absent variable gives 0.
    return GetEnvironmentVariableA(kChildVariable, nullptr, 0) != 0;
}

DWORD processGlobalFlags()
{
    // On 64-bit Windows the GS segment addresses the thread's environment block, which holds the
    // process block's address at 0x60. Both offsets are tied to 64-bit builds.
    const auto* peb = reinterpret_cast<const char*>(__readgsqword(0x60));
    return *reinterpret_cast<const DWORD*>(peb + 0xBC);
}

bool heapsValid()
{
    // A null block makes HeapValidate check the whole heap. The C runtime's heap and the process
    // heap are both asked, whether or not they are the same one.
    return HeapValidate(reinterpret_cast<HANDLE>(_get_heap_handle()), 0, nullptr) &&
           HeapValidate(GetProcessHeap(), 0, nullptr);
}

// What makes the host destroy the control: a notification, a status text,
// a text in its URL window, a dialog with this caption showing, or the
// control's context menu open.
struct Trigger {
    UINT note = 0;
    std::function<bool(const std::string&)> text;
    std::string dialog;
    bool urlText = false;
    bool menu = false;
};

struct Destroyer {
    HWND control = nullptr;
    Trigger trigger;
    // Set from the moment the trigger counts; stays false for dialog and menu cases, which arrive
    // as kDestroyNow instead.
    bool armed = false;
    WNDPROC hostProc = nullptr;
    WNDPROC urlProc = nullptr;
    std::string firedOn;

    void fire(const std::string& why)
    {
        // Cleared before DestroyWindow, since destruction may send further messages through the
        // same window procedures and must not fire a second time.
        armed = false;
        firedOn = why;
        DestroyWindow(control);
    }
};

// A window procedure gets no context pointer, so the running case is found here. It points at a
// local of run() and must be set for as long as either window is subclassed.
Destroyer* g_destroyer = nullptr;

LRESULT CALLBACK destroyingHostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Destroyer& d = *g_destroyer;
    // The original procedure finishes first; the control is destroyed afterwards, but still before
    // the sender gets its result back.
    const LRESULT result = CallWindowProcA(d.hostProc, window, message, wParam, lParam);
    // Needs no arming. The IsWindow test lets a late request pass when the control is already
    // gone.
    if (message == kDestroyNow && IsWindow(d.control))
        d.fire("dialog");
    if (!d.armed)
        return result;
    // A note of 0 means no notification trigger; without that test, message 0 would match it.
    if (d.trigger.note && message == d.trigger.note)
        d.fire("note");
    else if (d.trigger.text && message == WM_SETTEXT && d.trigger.text(lParam ? reinterpret_cast<const char*>(lParam) : ""))
        d.fire("text");
    return result;
}

LRESULT CALLBACK destroyingUrlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Destroyer& d = *g_destroyer;
    const LRESULT result = CallWindowProcA(d.urlProc, window, message, wParam, lParam);
    if (d.armed && d.trigger.urlText && message == WM_SETTEXT)
        d.fire("url");
    return result;
}

// Waits (on its own thread) for the control's menu, asks the host to
// destroy the control while it is up, then closes it.
class MenuDestroyer {
public:
    explicit MenuDestroyer(HWND host)
    {
        thread_ = std::thread([this, host] {
            const DWORD start = GetTickCount();
            // The unsigned subtraction stays right when the tick count wraps, and the limit ends
            // the thread if no menu appears.
            while (!done_ && GetTickCount() - start < 10000) {
                HWND popup = FindWindowA("#32768", nullptr);
                if (popup && IsWindowVisible(popup)) {
                    PostMessageA(host, kDestroyNow, 0, 0);
                    // Gives the menu's own message loop time to handle the posted request before
                    // Escape ends it.
                    Sleep(100);
                    PostMessageA(popup, WM_KEYDOWN, VK_ESCAPE, 0);
                    return;
                }
                Sleep(10);
            }
        });
    }
    ~MenuDestroyer()
    {
        // Ends the polling early, so the join need not sit out the ten seconds when no menu came.
        done_ = true;
        thread_.join();
    }
    // The thread holds this object's address, so it must not be copied; deleting the copies also
    // rules out moves.
    MenuDestroyer(const MenuDestroyer&) = delete;
    MenuDestroyer& operator=(const MenuDestroyer&) = delete;

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

struct Case {
    const char* name;
    bool local;
    Trigger trigger;
    // Brings the callback about; `arm` is called at the moment from which
    // the trigger counts.
    std::function<void(HWND control, const std::function<void()>& arm)> act;
};

void clickPlay(HWND control, const std::function<void()>& arm)
{
    // Armed before the click, so that callbacks made while the click is still being handled count
    // too.
    arm();
    SendMessageA(GetDlgItem(control, kPlay), BM_CLICK, 0, 0);
}

std::function<void(HWND, const std::function<void()>&)> whilePlaying(std::function<void(HWND)> then)
{
    return [then](HWND control, const std::function<void()>& arm) {
        SendMessageA(GetDlgItem(control, kPlay), BM_CLICK, 0, 0);
        // Waits for playback first, so that notifications from starting up cannot set off a
        // trigger meant for the later action.
        PumpUntil([&] { return SendMessageA(control, TQAC_GET_MODE, 0, 0) == 526; }, kLoadedWaitMs);
        arm();
        then(control);
    };
}

std::function<void(HWND, const std::function<void()>&)> command(WPARAM id)
{
    return [id](HWND control, const std::function<void()>& arm) {
        arm();
        // Sent, not posted: a dialog the command runs is nested in this call, and the control's
        // code resumes after its window has gone.
        SendMessageA(control, WM_COMMAND, id, 0);
    };
}

auto textIs(std::string want)
{
    return [want](const std::string& t) { return t == want; };
}

auto textEnds(std::string tail)
{
    return [tail](const std::string& t) { return t.size() >= tail.size() && t.ends_with(tail); };
}

std::vector<Case> everyCallback()
{
    // The initializers follow the order note, text, dialog; urlText and menu keep their default of
    // false.
    auto note = [](UINT n) { return Trigger{n, {}, {}}; };
    auto text = [](std::function<bool(const std::string&)> t) { return Trigger{0, std::move(t), {}}; };
    auto dialog = [](std::string caption) { return Trigger{0, {}, std::move(caption)}; };
    Trigger url;
    url.urlText = true;
    Trigger menu;
    menu.menu = true;
    return {
        {"length of a streamed clip", false, note(TQACN_LENGTH), clickPlay},
        {"length of a local clip", true, note(TQACN_LENGTH), clickPlay},
        {"mode", false, note(TQACN_MODE), clickPlay},
        {"playing", false, note(TQACN_PLAYING), clickPlay},
        {"position", false, note(TQACN_POSITION), clickPlay},
        {"position of a local clip", true, note(TQACN_POSITION), clickPlay},
        {"paused", false, note(TQACN_PAUSED), whilePlaying([](HWND c) { SendMessageA(c, TQAC_PAUSE, 0, 0); })},
        {"stopped", false, note(TQACN_STOPPED),
         whilePlaying([](HWND c) { SendMessageA(GetDlgItem(c, kStop), BM_CLICK, 0, 0); })},
        {"Contacting Castpoint...", false, text(textIs("Contacting Castpoint...")), clickPlay},
        {"the driver's text while it opens", false, text(textIs("Server contacted")), clickPlay},
        {"Playing local file...", true, text(textIs("Playing local file...")), clickPlay},
        {"a time text", false, text(textEnds(" sec")), clickPlay},
        {"the cleared text", false, text(textIs("")), clickPlay},
        {"a volume text", false, text([](const std::string&) { return true; }),  // any text of a step
         [](HWND control, const std::function<void()>& arm) {
             // Fetched before arming, because the control can no longer be asked for its child
             // once it is destroyed.
             HWND upDown = GetDlgItem(control, kUpDown);
             arm();
             SendMessageA(upDown, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(8, 24));
             // The press may already have destroyed the up-down together with its parent, and then
             // there is nothing to release.
             if (IsWindow(upDown))
                 SendMessageA(upDown, WM_LBUTTONUP, 0, MAKELPARAM(8, 24));
         }},
        {"a timeline URL of a local clip", true, url, clickPlay},
        {"the context menu", false, menu,
         [](HWND control, const std::function<void()>& arm) {
             arm();
             SendMessageA(control, WM_RBUTTONDOWN, 0, MAKELPARAM(5, 5));
         }},
        {"Save Location As...", false, dialog("Corvanta Tunedeck"), command(40002)},
        {"Properties... of the open device", false, dialog("Test Properties"),
         whilePlaying([](HWND c) { SendMessageA(c, WM_COMMAND, 40005, 0); })},
        {"Properties... without a device", false, dialog("Test Properties"), command(40005)},
        {"Information About the Clip, streamed", false, dialog("Test Clip Information"), command(40004)},
        {"Information About the Clip, local", true, dialog("Corvanta Tunedeck"), command(40004)},
    };
}

class DestroyedFromACallback : public testing::Test {
protected:
    DestroyedFromACallback()
    {
        root_ = tempPath("tqlife");
        CreateDirectoryA(root_.c_str(), nullptr);
        // A null value deletes the entry, so a setting left in the profile does not influence the
        // cases.
        WriteProfileStringA("mcistream", "LocalPlayback", nullptr);
        SetEnvironmentVariableA("TQTESTMCI_SHEETS", "1");
        writeFile("tqlife\\song.tqa", riffClip("TQAF", true));
    }
    ~DestroyedFromACallback() override
    {
        SetEnvironmentVariableA("TQTESTMCI_SHEETS", nullptr);
        // Drops the answering callback so that none outlives the test.
        mmtest::dialogWatcher().answerWith({});
    }

    std::string metafile(bool local)
    {
        // The OpenText given here is the very text that the "while it opens" case waits for.
        if (!local)
            return writeFile("tqlife\\stream.scm", "[Server]\r\naddress=127.0.0.1\r\n[Source]\r\ndefault=clip.tqa\r\n"
                                                   "[Test]\r\nLength=1500\r\nOpenText=Server contacted\r\n");
        std::string url = "file:///" + root_ + "\\clip.scm";
        url[9] = '|';
        for (char& c : url)
            if (c == '\\')
                c = '/';
        return writeFile("tqlife\\clip.scm", "[Transport]\r\nURL=" + url +
                                                 "\r\n[Source]\r\ndefault=song.tqa\r\n[Timeline]\r\n1=http://one/\r\n");
    }

    // Runs one case; "" when the control went away cleanly, else what went
    // wrong.
    std::string run(const Case& c)
    {
        Host host;
        Destroyer d;
        d.control = host.createControl(kAllStyles);
        d.trigger = c.trigger;
        // Set before the procedures are swapped, as they dereference it on whatever message comes
        // first.
        g_destroyer = &d;
        d.hostProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(host.window(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(destroyingHostProc)));
        d.urlProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(host.urlWindow(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(destroyingUrlProc)));
        // Happens while unarmed, so texts caused by loading the metafile do not fire.
        SetWindowTextA(d.control, metafile(c.local).c_str());
        std::atomic<int> answered{0};
        const HWND hostWindow = host.window();
        const HWND control = d.control;
        if (!c.trigger.dialog.empty()) {
            const auto save = fileDialogAnswer(tempPath("tqlife\\saved.scm"), answered);
            mmtest::dialogWatcher().answerWith([&, save](HWND dialog) {
                char caption[128] = {};
                GetWindowTextA(dialog, caption, sizeof caption);
                if (caption != c.trigger.dialog)
                    return false;
                // Posted to the test thread: it arrives in the dialog's own
                // loop. The answer comes only once the control is gone, so
                // the dialog's loop also sees whatever the destruction posted.
                PostMessageA(hostWindow, kDestroyNow, 0, 0);
                // Bounded, so a control that survives still gets its dialog answered and the case
                // ends with a fault instead of hanging.
                const DWORD start = GetTickCount();
                while (IsWindow(control) && GetTickCount() - start < 5000)
                    Sleep(1);
                // The file dialog helper has first try; a dialog it does not take is closed with
                // OK.
                if (!save(dialog))
                    PostMessageA(dialog, WM_COMMAND, IDOK, 0);
                ++answered;
                return true;
            });
        }
        std::optional<MenuDestroyer> menuDestroyer;
        if (c.trigger.menu)
            menuDestroyer.emplace(hostWindow);
        // Arms just the triggers seen by the window procedures: a TQACN_MODE case has no caption
        // and no menu, so it arms, while a caption or menu leaves this false.
        c.act(d.control, [&] { d.armed = c.trigger.dialog.empty() && !c.trigger.menu; });
        const bool gone = PumpUntil([&] { return !IsWindow(d.control); }, kLoadedWaitMs);
        // The callback captures locals of this function by reference, so it is removed before they
        // go out of scope.
        mmtest::dialogWatcher().answerWith({});
        // What the control would still do after its window went.
        PumpUntil([&] { return log_.matching("open ").size() == log_.matching("close").size(); }, kLoadedWaitMs);
        // Keeps pumping a little longer, so that late timers or posted messages can still do their
        // damage before the heaps are examined.
        PumpFor(200);
        std::string fault;
        // The first fault found is reported; the heaps are checked only once the control is gone
        // and its devices are closed.
        if (!gone)
            fault = "the trigger never came";
        else if (log_.matching("open ").size() != log_.matching("close").size())
            fault = "a device was left open: " + testing::PrintToString(log_.lines());
        else if (!heapsValid())
            fault = "freed memory was written";
        // Joins the menu thread while the host window it posts to still exists.
        menuDestroyer.reset();
        // Both procedures go back before the global is cleared, because the host's own teardown
        // still sends messages that would otherwise reach a null Destroyer.
        SetWindowLongPtrA(host.urlWindow(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(d.urlProc));
        SetWindowLongPtrA(hostWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(d.hostProc));
        g_destroyer = nullptr;
        return fault;
    }

    TestDriverInstall install_;
    // Opens and closes are compared by count, so it is cleared between cases to keep one case's
    // lines out of the next.
    DriverLog log_;
    std::string root_;
};

TEST_F(DestroyedFromACallback, EveryCallbackLeavesNothingRunningInFreedMemory)
{
    if (!inHeapCheckedChild())
        GTEST_SKIP() << "runs in the heap-checked process that HeapCheck starts";
    // Without these flags a write to freed memory could go unnoticed, and passing would prove
    // nothing.
    ASSERT_EQ(processGlobalFlags() & kFreeAndTailCheck, kFreeAndTailCheck) << "the heap checks are on";
    for (const Case& c : everyCallback()) {
        SCOPED_TRACE(c.name);
        std::printf("case: %s\n", c.name);
        // Flushed at once, so that the output names the case even if the process crashes in it.
        std::fflush(stdout);
        EXPECT_EQ(run(c), "");
        // A case that failed leaves its control to the host's end: its
        // device closes before the next case counts.
        PumpUntil([&] { return log_.matching("open ").size() == log_.matching("close").size(); }, kLoadedWaitMs);
        log_.clear();
    }
}

// Runs the table above in a copy of this program whose heap fills freed
// blocks and checks them (the system's per-program heap flags), and says how
// it ended.
TEST(HeapCheck, TheControlDestroyedFromItsCallbacks)
{
    // Keeps the copy from starting a copy of its own.
    if (inHeapCheckedChild())
        GTEST_SKIP();
    // The system looks these flags up by executable name, so a separate name leaves the program
    // running now unaffected.
    const std::string copy = moduleFolder() + kChildProgram;
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    ASSERT_TRUE(CopyFileA(self, copy.c_str(), FALSE));
    const std::string options = std::string(kExecutionOptions) + kChildProgram;
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, options.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Must be in place before the process is created, as the flags are picked up at its start.
    RegSetValueExA(key, "GlobalFlag", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kFreeAndTailCheck), sizeof(DWORD));
    RegCloseKey(key);

    const std::string output = tempPath("tqctl32_heapcheck.txt");
    // TRUE makes the file handle inheritable; together with the inherit argument of CreateProcessA
    // it lets the child write there.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = startup.hStdError = out;
    PROCESS_INFORMATION process{};
    std::string commandLine = "\"" + copy + "\" --gtest_filter=DestroyedFromACallback.*";
    // The child receives a copy of the environment when it is created, so the variable is set just
    // before and removed right after, leaving this process in the parent role.
    SetEnvironmentVariableA(kChildVariable, "1");
    const bool started = CreateProcessA(copy.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &process);
    SetEnvironmentVariableA(kChildVariable, nullptr);
    CloseHandle(out);
    // Stays nonzero unless a real exit code replaces it.
    DWORD code = 0xDEAD;
    if (started) {
        // A child still running after three minutes is ended with a nonzero code, so a hang shows
        // up as a failure.
        if (WaitForSingleObject(process.hProcess, 180000) != WAIT_OBJECT_0)
            TerminateProcess(process.hProcess, 0xBAD);
        // TerminateProcess returns before the process has ended, so this waits again before the
        // exit code is read and the copy deleted.
        WaitForSingleObject(process.hProcess, 10000);
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    // The key and the copy are removed ahead of the assertions below, since a failing ASSERT
    // leaves the function.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, options.c_str());
    DeleteFileA(copy.c_str());
    ASSERT_TRUE(started);
    std::ifstream in(output, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(code, 0u) << text;
    // Exit code 0 is not enough: a run that skipped its test, or matched none, also ends with 0
    // but reports no passed test.
    EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
}

}  // namespace
}  // namespace tqtest
