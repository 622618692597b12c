// The settings sheet under a real window system: a second thread works its
// pages as a user would (a custom bandwidth, a latency out of range that the
// Clip page refuses and replaces, then OK), and WIN.INI holds what was
// accepted; opened again, the pages show it. The clip information sheet of a
// clip playing from the stand-in server shows its counts and its technical
// facts. This test has its own main: the harness's watcher would cancel the
// sheets before they could be used. Every wait is bounded and a sheet left
// open is cancelled; MCISTREAM_SHEET_HOLD_MS keeps each page shown that long
// (for a screenshot).
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>
#include <commctrl.h>
#include <prsht.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "drivertestsupport.h"
#include "settingsids.h"

namespace {

constexpr char kCaption[] = "Corvanta Tunedeck Properties";
constexpr DWORD kStepMs = 5000;
// The first sheet of a process loads the common controls.
constexpr DWORD kSheetShownMs = 30000;

using DriverProcFn = LRESULT(WINAPI*)(DWORD_PTR, HDRVR, UINT, LPARAM, LPARAM);

template <typename Done>
bool WaitUntil(Done done, DWORD ms)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > ms)
            return false;
        Sleep(10);
    }
    return true;
}

std::string ItemText(HWND page, int id)
{
    char text[256] = "";
    SendMessageA(GetDlgItem(page, id), WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    return text;
}

HWND CurrentPage(HWND sheet) { return reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)); }

void Select(HWND sheet, int page) { SendMessageA(sheet, PSM_SETCURSEL, page, 0); }

void Hold()
{
    if (const char* hold = std::getenv("MCISTREAM_SHEET_HOLD_MS"))
        Sleep(static_cast<DWORD>(std::atoi(hold)));
}

std::string Setting(const char* key)
{
    char text[64] = "";
    GetProfileStringA("mcistream", key, "", text, sizeof text);
    return text;
}

// Works the sheet captioned `caption` from a second thread while `open`
// runs it on this one; a sheet still open afterwards, or one that showed
// only after the worker stopped looking, is cancelled, so `open` returns.
template <typename Open, typename User>
void WorkSheet(const char* caption, Open open, User user)
{
    std::atomic<bool> worked{false}, returned{false};
    std::thread worker([&] {
        HWND sheet = nullptr;
        if (WaitUntil([&] { return (sheet = FindWindowA(nullptr, caption)) != nullptr; }, kSheetShownMs)) {
            user(sheet);
            worked = true;
            WaitUntil([&] { return !IsWindow(sheet); }, kStepMs);
        }
        WaitUntil(
            [&] {
                if (HWND shown = FindWindowA(nullptr, caption))
                    PostMessageA(shown, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
                return returned.load();
            },
            kSheetShownMs + kStepMs);
    });
    open();
    returned = true;
    worker.join();
    EXPECT_TRUE(worked) << "the sheet showed within " << kSheetShownMs << " ms";
}

class Sheet : public ::testing::Test {
protected:
    void SetUp() override
    {
        char path[MAX_PATH];
        GetModuleFileNameA(nullptr, path, MAX_PATH);
        std::string dll = path;
        dll = dll.substr(0, dll.find_last_of('\\')) + "\\mcistream.dll";
        module_ = LoadLibraryA(dll.c_str());
        ASSERT_NE(module_, nullptr);
        proc_ = reinterpret_cast<DriverProcFn>(reinterpret_cast<void*>(GetProcAddress(module_, "DriverProc")));
        ASSERT_NE(proc_, nullptr);
        for (const char* key : {"bandwidth", "latency", "SettingsStartPage", "Loss Tolerance"})
            WriteProfileStringA("mcistream", key, nullptr);
    }
    void TearDown() override
    {
        if (module_)
            FreeLibrary(module_);
    }
    // Runs the sheet as the driver configuration does, while `user` works it
    // from another thread.
    template <typename User>
    void RunSheet(User user)
    {
        WorkSheet(kCaption, [&] { proc_(0, nullptr, DRV_CONFIGURE, 0, 0); }, user);
    }

    HMODULE module_ = nullptr;
    DriverProcFn proc_ = nullptr;
};

TEST_F(Sheet, PagesWriteWhenLeftRefuseBadValuesAndShowWhatWasStored)
{
    std::string replaced;
    bool stayedOpen = false;
    RunSheet([&](HWND sheet) {
        Select(sheet, 0);
        HWND bandwidth = CurrentPage(sheet);
        SendMessageA(GetDlgItem(bandwidth, IDC_BANDWIDTH_CUSTOM), BM_CLICK, 0, 0);
        SendMessageA(GetDlgItem(bandwidth, IDC_BANDWIDTH_EDIT), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("20000"));
        Select(sheet, 3);
        HWND clip = CurrentPage(sheet);
        SendMessageA(GetDlgItem(clip, IDC_LATENCY), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("11"));
        SendMessageA(GetDlgItem(clip, IDC_LOSS_MODERATE), BM_CLICK, 0, 0);
        SendMessageA(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
        Sleep(200);
        stayedOpen = IsWindow(sheet) != FALSE;
        replaced = ItemText(clip, IDC_LATENCY);
        SendMessageA(GetDlgItem(clip, IDC_LATENCY), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("5"));
        Hold();
        SendMessageA(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
    });
    EXPECT_TRUE(stayedOpen) << "a latency of 11 is refused";
    EXPECT_EQ(replaced, "10");
    EXPECT_EQ(Setting("bandwidth"), "20000");
    EXPECT_EQ(Setting("latency"), "5");
    EXPECT_EQ(Setting("Loss Tolerance"), "1");
    EXPECT_EQ(Setting("SettingsStartPage"), "3");

    // Opened again on the page last shown; the Bandwidth page shows the
    // custom value, and cancelling keeps what was written.
    int startPage = -1;
    std::string label, edit;
    bool custom = false;
    RunSheet([&](HWND sheet) {
        startPage = static_cast<int>(SendMessageA(sheet, PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(CurrentPage(sheet)), 0));
        Select(sheet, 0);
        HWND bandwidth = CurrentPage(sheet);
        custom = SendMessageA(GetDlgItem(bandwidth, IDC_BANDWIDTH_CUSTOM), BM_GETCHECK, 0, 0) == BST_CHECKED;
        edit = ItemText(bandwidth, IDC_BANDWIDTH_EDIT);
        label = ItemText(bandwidth, IDC_BANDWIDTH_SHOWN);
        SendMessageA(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    });
    EXPECT_EQ(startPage, 3);
    EXPECT_TRUE(custom);
    EXPECT_EQ(edit, "20000");
    EXPECT_EQ(label, "20000 baud");
    EXPECT_EQ(Setting("bandwidth"), "20000");
    EXPECT_EQ(Setting("SettingsStartPage"), "0") << "the page shown last is remembered";
}

TEST(ClipInfo, TheSheetOfAPlayingClipShowsItsCountsAndItsTechnicalFacts)
{
    drivertest::InstallDriver();
    streamserver::Options o;
    streamserver::Clip clip = drivertest::LongClip(400);  // 10 s
    clip.infoList = {'I', 'N', 'A', 'M', 6, 0, 0, 0, 'G', 'l', 'i', 'd', 'e', 0,
                     'I', 'C', 'O', 'P', 9, 0, 0, 0, '(', 'c', ')', ' ', 't', 'e', 's', 't', 0, 0};
    o.clips["clips/glide.tqa"] = clip;
    o.intervalMs = 20;  // a little faster than it plays
    streamserver::StreamServer server(o);
    ASSERT_TRUE(server.start());
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    const std::string metafile = std::string(folder) + "mcistream-clipinfo.scm";
    std::ofstream(metafile, std::ios::binary) << "[Server]\r\naddress=127.0.0.1\r\nport=" << server.port()
                                              << "\r\n[Source]\r\ndefault=clips/glide.tqa\r\n"
                                                 "[Transport]\r\nLatency=1\r\n";
    ASSERT_EQ(mciSendStringA(("open \"" + metafile + "\" type " MCISTREAM_DEVICE_TYPE " alias info").c_str(), nullptr,
                             0, nullptr),
              0u);
    ASSERT_EQ(mciSendStringA("play info wait", nullptr, 0, nullptr), 0u);
    const MCIDEVICEID device = mciGetDeviceIDA("info");

    std::string name, copyright, received, lost, total, playTime, technical;
    WorkSheet(
        "Audio Clip Information",
        [&] { mciSendCommandA(device, MCI_SC_CLIP_INFO, 0, 0); },
        [&](HWND sheet) {
            Select(sheet, 0);
            HWND statistics = CurrentPage(sheet);
            Sleep(1000);  // packets arrive meanwhile; Refresh shows them
            SendMessageA(statistics, WM_COMMAND, IDC_REFRESH, 0);
            name = ItemText(statistics, IDC_CLIP_NAME);
            copyright = ItemText(statistics, IDC_COPYRIGHT);
            received = ItemText(statistics, IDC_RECEIVED);
            lost = ItemText(statistics, IDC_LOST);
            total = ItemText(statistics, IDC_TOTAL);
            playTime = ItemText(statistics, IDC_PLAY_TIME);
            Hold();
            Select(sheet, 1);
            char text[2048] = "";
            SendMessageA(GetDlgItem(CurrentPage(sheet), IDC_TECH_TEXT), WM_GETTEXT, sizeof text,
                         reinterpret_cast<LPARAM>(text));
            technical = text;
            Hold();
            SendMessageA(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
        });
    mciSendStringA("close info", nullptr, 0, nullptr);
    DeleteFileA(metafile.c_str());

    EXPECT_EQ(name, "Glide");
    EXPECT_EQ(copyright, "(c) test");
    EXPECT_GT(std::atoi(received.c_str()), 39) << received;
    EXPECT_EQ(lost, "0");
    EXPECT_EQ(total, "400");
    EXPECT_NE(playTime, "");
    EXPECT_NE(technical.find("127.0.0.1"), std::string::npos) << technical;
    EXPECT_NE(technical.find("clips/glide.tqa"), std::string::npos) << technical;
}

}  // namespace

int main(int argc, char** argv)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
