// The settings sheet under a real window system: a second thread works its
// pages as a user would (a custom bandwidth, a latency out of range that the
// Clip page refuses and replaces, then OK), and WIN.INI holds what was
// accepted; opened again, the pages show it. This test has its own main: the
// harness's watcher would cancel the sheet before it could be used. Every
// wait is bounded and a sheet left open is cancelled.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>
#include <commctrl.h>
#include <prsht.h>

#include <atomic>
#include <string>
#include <thread>

#include "settingsids.h"

namespace {

constexpr char kCaption[] = "Corvanta Tunedeck Properties";
constexpr DWORD kStepMs = 5000;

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

std::string Setting(const char* key)
{
    char text[64] = "";
    GetProfileStringA("mcistream", key, "", text, sizeof text);
    return text;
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
    // from another thread; a sheet still open afterwards is cancelled.
    template <typename User>
    void RunSheet(User user)
    {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            HWND sheet = nullptr;
            if (WaitUntil([&] { return (sheet = FindWindowA(nullptr, kCaption)) != nullptr; }, kStepMs))
                user(sheet);
            done = true;
            if (WaitUntil([&] { return !IsWindow(sheet); }, kStepMs) == false)
                PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
        });
        proc_(0, nullptr, DRV_CONFIGURE, 0, 0);
        worker.join();
        EXPECT_TRUE(done);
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
        if (const char* hold = std::getenv("MCISTREAM_SHEET_HOLD_MS"))
            Sleep(static_cast<DWORD>(std::atoi(hold)));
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

}  // namespace

int main(int argc, char** argv)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
