// The control as hosts meet it that do more than the plain path: an up-down
// that loses the mouse while held, bad arguments, controls in two threads
// with the tooltip up, the library freed on another thread, a machine
// without the metafile extension's mapping, opens that fail, the frame over
// the buttons, and the Options menu from the keyboard.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "controlfixture.h"
#include "dialogwatcher.h"
#include "tqctl32.h"

namespace tqtest {
namespace {

constexpr char kConfigurationCaption[] = "Tunedeck Configuration Tool";

POINT centreOf(HWND w)
{
    RECT r;
    GetWindowRect(w, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

DWORD modeOf(HWND control)
{
    return static_cast<DWORD>(SendMessageA(control, TQAC_GET_MODE, 0, 0));
}

int closedWithCaption(const std::vector<mmtest::ClosedDialog>& closed, const std::string& caption)
{
    int n = 0;
    for (const auto& d : closed)
        n += d.caption == caption;
    return n;
}

// Ends the whole test program when a case hangs the test thread past the
// bound: a hang must fail the run, not stall it.
class Watchdog {
public:
    explicit Watchdog(DWORD ms) : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr))
    {
        thread_ = std::thread([this, ms] {
            if (WaitForSingleObject(event_, ms) != WAIT_OBJECT_0) {
                std::fprintf(stderr, "%s: the test thread hung\n",
                             testing::UnitTest::GetInstance()->current_test_info()->name());
                std::fflush(stderr);
                TerminateProcess(GetCurrentProcess(), 3);
            }
        });
    }
    ~Watchdog()
    {
        SetEvent(event_);
        thread_.join();
        CloseHandle(event_);
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    HANDLE event_;
    std::thread thread_;
};

// A parent that records its up-down's scroll codes.
struct StepLog {
    static LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
    {
        if (m == WM_VSCROLL)
            codes().push_back(LOWORD(wp));
        return DefWindowProcA(w, m, wp, lp);
    }
    static std::vector<int>& codes()
    {
        static std::vector<int> c;
        return c;
    }
};

// Held down, the up-down steps until the button comes up; a window that
// takes the mouse meanwhile, or the system cancelling the mode, ends the
// repeat as the release would.
TEST(UpDownRepeat, EndsWhenTheMouseIsTakenAway)
{
    registeredAtom();
    WNDCLASSA wc{};
    wc.lpfnWndProc = StepLog::proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "TqStepLog";
    RegisterClassA(&wc);
    struct Row {
        const char* name;
        void (*takeAway)(HWND upDown, HWND other);
    };
    const Row rows[] = {
        {"capture taken and given back",
         [](HWND, HWND other) {
             SetCapture(other);
             ReleaseCapture();
         }},
        {"cancel mode", [](HWND upDown, HWND) { SendMessageA(upDown, WM_CANCELMODE, 0, 0); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HWND parent = CreateWindowExA(0, "TqStepLog", "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100, nullptr,
                                      nullptr, wc.hInstance, nullptr);
        HWND other = CreateWindowExA(0, "TqStepLog", "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 200, 0, 100, 100, nullptr,
                                     nullptr, wc.hInstance, nullptr);
        HWND upDown = CreateWindowExA(0, TQAC_UPDOWN_CLASS_NAME, "", WS_CHILD | WS_VISIBLE, 0, 0, 16, 28, parent,
                                      nullptr, wc.hInstance, nullptr);
        SendMessageA(upDown, 1125, 0, MAKELPARAM(0, 32));
        StepLog::codes().clear();
        SendMessageA(upDown, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(8, 24));
        PumpFor(200);
        row.takeAway(upDown, other);
        const std::size_t atLoss = StepLog::codes().size();
        PumpFor(700);  // five repeat periods
        const std::vector<int> after(StepLog::codes().begin() + static_cast<std::ptrdiff_t>(atLoss), StepLog::codes().end());
        EXPECT_TRUE(after.empty()) << "steps after the loss: " << after.size();
        ASSERT_FALSE(StepLog::codes().empty());
        EXPECT_EQ(StepLog::codes().back(), SB_ENDSCROLL) << "the repeat ended as on a release";
        EXPECT_NE(GetCapture(), upDown);
        DestroyWindow(parent);
        DestroyWindow(other);
    }
}

class HostileHost : public testing::Test {
protected:
    HostileHost() { mmtest::dialogWatcher().takeClosed(); }
    ~HostileHost() override { mmtest::dialogWatcher().answerWith({}); }

    TestDriverInstall install;
    DriverLog log;
};

// What a bad argument must leave as it was.
struct Observed {
    DWORD mode, length, position;
    bool playEnabled;
    std::size_t driverCommands;
    bool operator==(const Observed&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Observed& o)
    {
        return out << "mode " << o.mode << ", length " << o.length << ", position " << o.position << ", play "
                   << (o.playEnabled ? "on" : "off") << ", " << o.driverCommands << " driver commands";
    }
};

TEST_F(HostileHost, BadArgumentsFailAndChangeNothing)
{
    struct Row {
        const char* name;
        UINT message;
        LPARAM (*argument)(HWND control);
        LRESULT failing;
    };
    const Row rows[] = {
        {"a play range at address 1", TQAC_PLAY, [](HWND) -> LPARAM { return 1; }, FALSE},
        {"a notification without its record", WM_NOTIFY, [](HWND) -> LPARAM { return 0; }, FALSE},
        {"the control as its own status window", TQAC_SET_STATUS_WINDOW,
         [](HWND c) { return reinterpret_cast<LPARAM>(c); }, FALSE},
        {"a child of the control as status window", TQAC_SET_STATUS_WINDOW,
         [](HWND c) { return reinterpret_cast<LPARAM>(GetDlgItem(c, kSeekBar)); }, FALSE},
        {"the control as its own URL window", TQAC_SET_URL_WINDOW, [](HWND c) { return reinterpret_cast<LPARAM>(c); },
         FALSE},
        {"a handle that is no window", TQAC_SET_STATUS_WINDOW, [](HWND) -> LPARAM { return 0x7FFF0; }, FALSE},
    };
    const Watchdog watchdog(60000);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Host host;
        HWND control = host.createControl(kAllStyles);
        SetWindowTextA(control, streamMetafile("tqtest-bad.scm", kSeenPlayingMs).c_str());
        auto observe = [&] {
            return Observed{modeOf(control), static_cast<DWORD>(SendMessageA(control, TQAC_GET_LENGTH, 0, 0)),
                            static_cast<DWORD>(SendMessageA(control, TQAC_GET_POSITION, 0, 0)),
                            IsWindowEnabled(GetDlgItem(control, kPlay)) != FALSE, log.lines().size()};
        };
        // The open finishes in its own time, later on a busy machine: what
        // the control shows once it has stayed the same for a while.
        auto settled = [&] {
            Observed last = observe();
            const DWORD start = GetTickCount();
            DWORD still = start;
            while (GetTickCount() - still < 300 && GetTickCount() - start < 10000) {
                PumpFor(25);
                if (const Observed now = observe(); !(now == last)) {
                    last = now;
                    still = GetTickCount();
                }
            }
            return last;
        };
        const Observed before = settled();
        EXPECT_EQ(SendMessageA(control, row.message, 0, row.argument(control)), row.failing);
        PumpFor(50);
        EXPECT_EQ(observe(), before);
        // The host's windows are still the ones the control writes to.
        host.texts.clear();
        SendMessageA(GetDlgItem(control, kPlay), BM_CLICK, 0, 0);
        PumpUntil([&] { return modeOf(control) == 526; }, kLoadedWaitMs);
        EXPECT_EQ(modeOf(control), 526u);
        EXPECT_FALSE(host.texts.empty()) << "status texts still reach the host";
        DestroyWindow(control);
    }
}

// With no metafile, Play has nothing to open: the driver is not asked and
// no system check runs.
TEST_F(HostileHost, PlayWithoutAMetafileTriesNoOpen)
{
    Host host;
    HWND control = host.createControl(kAllStyles);
    EXPECT_EQ(SendMessageA(control, TQAC_PLAY, 0, 0), FALSE);
    SetWindowTextA(control, tempPath("tqtest-no-such.scm").c_str());
    EXPECT_EQ(SendMessageA(control, TQAC_PLAY, 0, 0), FALSE);
    PumpFor(100);
    EXPECT_FALSE(log.has("open ")) << testing::PrintToString(log.lines());
    EXPECT_EQ(closedWithCaption(mmtest::dialogWatcher().takeClosed(), kConfigurationCaption), 0);
    for (const std::string& t : host.texts)
        EXPECT_NE(t, "Contacting Castpoint...");
    DestroyWindow(control);
}

// An open the driver refuses: the libraries are all there, so the check
// shows nothing, and the control's text for a window it could not make
// does not cover the driver's.
TEST_F(HostileHost, AFailedOpenChecksTheSystemOnceAndKeepsItsText)
{
    Host host;
    HWND control = host.createControl(kAllStyles);
    const std::string meta = writeFile("tqtest-failopen.scm",
                                       "[Server]\r\naddress=127.0.0.1\r\n[Test]\r\nFailOpen=1\r\nOpenText=Refused\r\n");
    SetWindowTextA(control, meta.c_str());
    SendMessageA(GetDlgItem(control, kPlay), BM_CLICK, 0, 0);
    PumpFor(200);
    EXPECT_TRUE(log.has("open ")) << "the driver was asked";
    EXPECT_EQ(closedWithCaption(mmtest::dialogWatcher().takeClosed(), kConfigurationCaption), 0)
        << "every library the check looks for exists on this system";
    const auto refused = std::find(host.texts.begin(), host.texts.end(), "Refused");
    EXPECT_NE(refused, host.texts.end()) << testing::PrintToString(host.texts);
    EXPECT_EQ(std::find(refused, host.texts.end(), "Failed to contact Castpoint..."), host.texts.end())
        << "the driver's text stays until the stopped state clears it: " << testing::PrintToString(host.texts);
    EXPECT_EQ(modeOf(control), 525u);
    DestroyWindow(control);
}

// The streamed clip is opened on the driver's device name, so a machine that
// registered the device type but maps no extension to it still plays.
TEST_F(HostileHost, AStreamedClipOpensOnTheDeviceNameWithoutAnExtensionMapping)
{
    RegistryChanges changes;
    changes.remove(kExtensionsKey, "scm");
    Host host;
    HWND control = host.createControl(kAllStyles);
    SetWindowTextA(control, streamMetafile("tqtest-bytype.scm", kSeenPlayingMs).c_str());
    SendMessageA(GetDlgItem(control, kPlay), BM_CLICK, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return modeOf(control) == 526; }, kLoadedWaitMs))
        << testing::PrintToString(host.texts) << testing::PrintToString(log.lines());
    const auto opens = log.matching("open ");
    EXPECT_TRUE(std::any_of(opens.begin(), opens.end(), [](const std::string& o) { return o.find("XFZ") != std::string::npos; }))
        << testing::PrintToString(opens) << ": the copy is the element";
    EXPECT_EQ(machineValue(kExtensionsKey, "scm"), "");
    DestroyWindow(control);
}

// The one-pixel black frame lies over the children on every edge, and stays
// there when a child draws itself again.
TEST_F(HostileHost, TheFrameIsDrawnOnEveryEdgeOverTheChildren)
{
    Host host(40, 40, 600);
    HWND control = host.createControl(kAllStyles, 400);
    SetWindowTextA(control, streamMetafile("tqtest-frame.scm", 1000).c_str());
    PumpFor(300);
    auto framePixelsMissing = [&] {
        const Screenshot s = readBack(control);
        int missing = 0;
        for (int x = 0; x < s.width; ++x)
            missing += (s.at(x, 0) != RGB(0, 0, 0)) + (s.at(x, s.height - 1) != RGB(0, 0, 0));
        for (int y = 0; y < s.height; ++y)
            missing += (s.at(0, y) != RGB(0, 0, 0)) + (s.at(s.width - 1, y) != RGB(0, 0, 0));
        return missing;
    };
    EXPECT_EQ(framePixelsMissing(), 0) << "after the first paint";
    for (int id : {kPlay, kStop, kOptions, kUpDown, kSeekBar}) {
        HWND child = GetDlgItem(control, id);
        RedrawWindow(child, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    }
    EnableWindow(GetDlgItem(control, kStop), TRUE);
    PumpFor(100);
    EXPECT_EQ(framePixelsMissing(), 0) << "after the children drew again";
    DestroyWindow(control);
}

// From the keyboard (the Options button's command), the menu opens below the
// button, wherever the mouse pointer is.
TEST_F(HostileHost, TheOptionsCommandOpensTheMenuBelowTheButton)
{
    Host host(100, 100);
    HWND control = host.createControl(kAllStyles);
    SetCursorPos(700, 600);
    RECT menu{};
    std::atomic<bool> returned{false};
    std::thread reader([&] {
        const DWORD start = GetTickCount();
        while (!returned && GetTickCount() - start < 10000) {
            HWND popup = FindWindowA("#32768", nullptr);
            if (popup && IsWindowVisible(popup)) {
                GetWindowRect(popup, &menu);
                PostMessageA(popup, WM_KEYDOWN, VK_ESCAPE, 0);
                return;
            }
            Sleep(10);
        }
    });
    SendMessageA(control, WM_COMMAND, MAKEWPARAM(kOptions, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(control, kOptions)));
    returned = true;
    reader.join();
    RECT button;
    GetWindowRect(GetDlgItem(control, kOptions), &button);
    EXPECT_EQ(menu.left, button.left);
    EXPECT_EQ(menu.top, button.bottom);
}

// Serves a metafile through a named pipe and counts how often it is opened.
// The pipe is there before the constructor returns, and each next instance
// before one is served, so no open finds it missing however late the
// serving thread runs.
class PipedMetafile {
public:
    explicit PipedMetafile(std::string content) : content_(std::move(content))
    {
        HANDLE first = instance();
        thread_ = std::thread([this, first] {
            for (HANDLE pipe = first; pipe != INVALID_HANDLE_VALUE;) {
                const bool connected = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
                if (stop_) {
                    CloseHandle(pipe);
                    break;
                }
                HANDLE next = instance();
                if (connected) {
                    ++reads_;
                    DWORD written = 0;
                    WriteFile(pipe, content_.data(), static_cast<DWORD>(content_.size()), &written, nullptr);
                    FlushFileBuffers(pipe);
                }
                DisconnectNamedPipe(pipe);
                CloseHandle(pipe);
                pipe = next;
            }
        });
    }
    ~PipedMetafile() { stop(); }
    // Stops serving: the count of every open made before is final.
    int stop()
    {
        if (thread_.joinable()) {
            stop_ = true;
            HANDLE wake = CreateFileA(kName, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (wake != INVALID_HANDLE_VALUE)
                CloseHandle(wake);
            thread_.join();
        }
        return reads_;
    }
    static constexpr char kName[] = "\\\\.\\pipe\\tqtest-metafile";

private:
    static HANDLE instance()
    {
        return CreateNamedPipeA(kName, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                4096, 4096, 0, nullptr);
    }
    std::string content_;
    std::atomic<bool> stop_{false};
    std::atomic<int> reads_{0};
    std::thread thread_;
};

// One WM_SETTEXT reads its metafile once, however many of its parts (the
// transport, the clip choice, the timeline) it uses.
TEST_F(HostileHost, OneMetafileIsReadOncePerText)
{
    const std::string folder = tempPath("tqonce");
    CreateDirectoryA(folder.c_str(), nullptr);
    writeFile("tqonce\\song.tqa", riffClip("TQAF", false));
    WriteProfileStringA("mcistream", "LocalPlayback", nullptr);
    std::string url = "file:///" + folder + "\\clip.scm";
    url[9] = '|';
    for (char& c : url)
        if (c == '\\')
            c = '/';
    PipedMetafile piped("[Transport]\r\nURL=" + url + "\r\n[Source]\r\ndefault=song.tqa\r\n[Timeline]\r\n1=http://one/\r\n");
    Host host;
    HWND control = host.createControl(kAllStyles);
    SetWindowTextA(control, PipedMetafile::kName);
    EXPECT_EQ(piped.stop(), 1);
    SendMessageA(GetDlgItem(control, kPlay), BM_CLICK, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return log.has("play "); }, kLoadedWaitMs)) << testing::PrintToString(log.lines());
    EXPECT_EQ(log.matching("open ").front(), "open " + folder + "\\song.tqa") << "the local clip it names";
    DestroyWindow(control);
}

// The library freed by a worker thread after the host destroyed its controls
// leaves no window behind whose procedure went with it: the helper program
// does that with the tip shown, then sends its windows a setting change.
TEST(Unload, FreeLibraryOnAnotherThreadLeavesNoWindowWithoutItsCode)
{
    const std::string program = moduleFolder() + "tqunloadhost.exe";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::string commandLine = "\"" + program + "\"";
    ASSERT_TRUE(CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process));
    if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 0xBAD);
    WaitForSingleObject(process.hProcess, 5000);
    DWORD code = 0xDEAD;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(code, 0u);
}

// A second thread's window and control, pumped on that thread.
class SecondThreadHost {
public:
    SecondThreadHost()
    {
        thread_ = std::thread([this] {
            Host host(100, 300);
            control_ = host.createControl(kAllStyles);
            ready_ = true;
            while (!stop_)
                PumpFor(20);
            DestroyWindow(control_);
        });
        while (!ready_)
            Sleep(5);
    }
    ~SecondThreadHost()
    {
        stop_ = true;
        thread_.join();
    }
    HWND control() const { return control_; }

private:
    std::thread thread_;
    std::atomic<bool> ready_{false}, stop_{false};
    HWND control_ = nullptr;
};

// Counts the tool messages the main control's up-down gets from another
// thread.
WNDPROC g_upDownProc = nullptr;
std::atomic<int> g_foreignToolMessages{0};

LRESULT CALLBACK countingUpDownProc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if ((m == 1129 || m == 1130) && InSendMessage())
        ++g_foreignToolMessages;
    return CallWindowProcA(g_upDownProc, w, m, wp, lp);
}

// The main thread's control plays, a second thread has its own window and
// control; the tip of the main control's up-down shows and the pointer moves
// on it pixel by pixel. Each thread asks only its own windows: the other
// thread never sends to the main one's tool (which, sent under the tooltip's
// lock, deadlocked the two; the watchdog ends the run then).
TEST_F(HostileHost, ControlsInTwoThreadsWithTheTipShownKeepBothAnswering)
{
    Host host(100, 100);
    HWND control = host.createControl(kAllStyles);
    SetWindowTextA(control, streamMetafile("tqtest-threads.scm", 20000).c_str());
    SendMessageA(GetDlgItem(control, kPlay), BM_CLICK, 0, 0);
    HWND upDown = GetDlgItem(control, kUpDown);
    g_foreignToolMessages = 0;
    g_upDownProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(upDown, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(countingUpDownProc)));
    const Watchdog watchdog(30000);
    SecondThreadHost second;
    SetForegroundWindow(host.window());
    const POINT at = centreOf(upDown);
    SetCursorPos(at.x, at.y);
    ASSERT_TRUE(PumpUntil([] { return FindWindowA("IsToolTip", nullptr) && IsWindowVisible(FindWindowA("IsToolTip", nullptr)); },
                          kLoadedWaitMs));
    for (int i = 0; i < 20; ++i) {
        SetCursorPos(at.x, at.y + (i % 2));
        PumpFor(150);
    }
    SetWindowLongPtrA(upDown, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_upDownProc));
    EXPECT_EQ(g_foreignToolMessages.load(), 0) << "the other thread asked the main thread's tool";
    SetCursorPos(5, 5);
    DestroyWindow(control);
}

}  // namespace
}  // namespace tqtest
