// The control's context menu: what it offers and enables, and its commands
// sent as the menu sends them: "Save Location As..." through the file
// dialog (answered by the test), "Information About the Clip" on a device
// not yet open, and Help asked of the help window. (A local clip's save is
// among the local-clip tests.)
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "controlfixture.h"
#include "dialogwatcher.h"
#include "tqctl32.h"

namespace tqtest {
namespace {

constexpr WPARAM kSaveLocation = 40002, kClipInfo = 40004, kHelp = 40007;
constexpr UINT kGetMenuOfPopup = 0x01E1;  // MN_GETHMENU

struct MenuItem {
    std::string text;
    bool enabled;
};

// The items of the popup menu that `open` tracks, read from another thread
// while it is up, which then ends it with Escape. The reader stops looking
// once `open` has returned (no menu came up) or after ten seconds.
std::vector<MenuItem> trackedMenu(const std::function<void()>& open)
{
    std::vector<MenuItem> items;
    std::atomic<bool> returned{false};
    std::thread reader([&] {
        const DWORD start = GetTickCount();
        HWND popup = nullptr;
        while (!returned && GetTickCount() - start < 10000) {
            popup = FindWindowA("#32768", nullptr);
            if (popup && IsWindowVisible(popup))
                break;
            popup = nullptr;
            Sleep(10);
        }
        if (!popup)
            return;
        DWORD_PTR result = 0;
        SendMessageTimeoutA(popup, kGetMenuOfPopup, 0, 0, SMTO_ABORTIFHUNG, 2000, &result);
        HMENU menu = reinterpret_cast<HMENU>(result);
        for (int i = 0; menu && i < GetMenuItemCount(menu); ++i) {
            char text[64] = {};
            GetMenuStringA(menu, i, text, sizeof text, MF_BYPOSITION);
            const UINT state = GetMenuState(menu, i, MF_BYPOSITION);
            if (!(state & MF_SEPARATOR))
                items.push_back({text, !(state & (MF_GRAYED | MF_DISABLED))});
        }
        PostMessageA(popup, WM_KEYDOWN, VK_ESCAPE, 0);
    });
    open();
    returned = true;
    reader.join();
    return items;
}

bool enabled(const std::vector<MenuItem>& items, const std::string& text)
{
    for (const MenuItem& i : items)
        if (i.text == text)
            return i.enabled;
    ADD_FAILURE() << "no item " << text;
    return false;
}

class Menu : public testing::Test {
protected:
    Menu() { mmtest::dialogWatcher().takeClosed(); }
    ~Menu() override { mmtest::dialogWatcher().answerWith({}); }

    TestDriverInstall install;
    DriverLog log;
};

TEST_F(Menu, RightClickAndOptionsOpenItEnablingTheClipItemsOnlyWithAMetafile)
{
    Host host;
    HWND control = host.createControl(kAllStyles);
    const auto bare = trackedMenu([&] { SendMessageA(control, WM_RBUTTONDOWN, 0, MAKELPARAM(5, 5)); });
    ASSERT_EQ(bare.size(), 4u);
    EXPECT_EQ(bare[0].text, "Save Location As...");
    EXPECT_EQ(bare[1].text, "Information About the Clip");
    EXPECT_EQ(bare[2].text, "Properties...");
    EXPECT_EQ(bare[3].text, "Help");
    EXPECT_FALSE(enabled(bare, "Save Location As..."));
    EXPECT_FALSE(enabled(bare, "Information About the Clip"));
    EXPECT_TRUE(enabled(bare, "Properties..."));

    SetWindowTextA(control, streamMetafile("tqtest-menu.scm", 1000).c_str());
    const auto options = trackedMenu([&] { SendMessageA(GetDlgItem(control, kOptions), BM_CLICK, 0, 0); });
    ASSERT_EQ(options.size(), 4u) << "the Options button opens the same menu";
    EXPECT_TRUE(enabled(options, "Save Location As..."));
    EXPECT_TRUE(enabled(options, "Information About the Clip"));
    EXPECT_TRUE(enabled(options, "Help"));

    // Asked before any play, a streamed clip's information opens the device.
    SendMessageA(control, WM_COMMAND, kClipInfo, 0);
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front().rfind("open ", 0), 0u);
    EXPECT_EQ(lines.back(), "clip-info");
}

std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(Menu, SaveLocationAsCopiesTheMetafileUnderTheChosenName)
{
    const std::string metafile = streamMetafile("tqtest-save.scm", 1000);
    const std::string chosen = tempPath("tqtest-saved"), saved = chosen + ".SCM";
    DeleteFileA(saved.c_str());
    Host host;
    HWND control = host.createControl(kAllStyles);
    SetWindowTextA(control, metafile.c_str());

    // Cancelled: nothing written, nothing said.
    SendMessageA(control, WM_COMMAND, kSaveLocation, 0);
    auto closed = mmtest::dialogWatcher().takeClosed();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].caption, "Corvanta Tunedeck");
    EXPECT_EQ(GetFileAttributesA(saved.c_str()), INVALID_FILE_ATTRIBUTES);

    std::atomic<int> asked{0};
    mmtest::dialogWatcher().answerWith(fileDialogAnswer(chosen, asked));
    SendMessageA(control, WM_COMMAND, kSaveLocation, 0);
    mmtest::dialogWatcher().answerWith({});
    EXPECT_EQ(asked, 1);
    closed = mmtest::dialogWatcher().takeClosed();
    ASSERT_EQ(closed.size(), 1u) << "no error box" << (closed.size() > 1 ? closed[1].text : "");
    EXPECT_EQ(contentOf(saved), contentOf(metafile)) << "a name without a dot gets .SCM";
    DeleteFileA(saved.c_str());
}

// Stands in for the help program: the window the system's help call looks
// for, keeping what it was asked.
struct HelpWindow {
    static LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
    {
        if (m == WM_COPYDATA) {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
            asked().assign(static_cast<const char*>(data->lpData), data->cbData);
            return TRUE;
        }
        return DefWindowProcA(w, m, wp, lp);
    }
    static std::string& asked()
    {
        static std::string a;
        return a;
    }
};

TEST_F(Menu, HelpAsksForTheDriversHelpFileAtItsTopic)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = HelpWindow::proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "MS_WINHELP";
    RegisterClassA(&wc);
    HWND help = CreateWindowExA(0, "MS_WINHELP", "", 0, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_TRUE(help);
    Host host;
    HWND control = host.createControl(kAllStyles);
    SendMessageA(control, WM_COMMAND, kHelp, 0);
    DestroyWindow(help);
    UnregisterClassA("MS_WINHELP", wc.hInstance);

    // The request: size, command and data words, then the file name at its offset.
    const std::string& asked = HelpWindow::asked();
    ASSERT_GE(asked.size(), 16u);
    WORD command = 0, nameAt = 0;
    LONG topic = 0;
    std::memcpy(&command, asked.data() + 2, 2);
    std::memcpy(&topic, asked.data() + 4, 4);
    std::memcpy(&nameAt, asked.data() + 12, 2);
    EXPECT_EQ(command, HELP_CONTEXT);
    EXPECT_EQ(topic, 107);
    char system[MAX_PATH];
    GetSystemDirectoryA(system, sizeof system);
    ASSERT_LT(nameAt, asked.size());
    EXPECT_STREQ(asked.c_str() + nameAt, (std::string(system) + "\\MCISTREAM.HLP").c_str());
}

}  // namespace
}  // namespace tqtest
