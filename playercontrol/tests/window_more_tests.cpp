// The control's tooltips under a real cursor, the drawing of its bitmap
// buttons, and local clips chosen from a metafile.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "controlfixture.h"
#include "dialogwatcher.h"
#include "tqctl32.h"

namespace tqtest {
namespace {

HWND tipWindow()
{
    return FindWindowA("IsToolTip", nullptr);
}

std::string tipText()
{
    char text[300] = {};
    GetWindowTextA(tipWindow(), text, sizeof text);
    return text;
}

bool tipShown()
{
    return tipWindow() && IsWindowVisible(tipWindow());
}

POINT centreOf(HWND w)
{
    RECT r;
    GetWindowRect(w, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

void moveCursor(POINT p)
{
    SetCursorPos(p.x, p.y);
}

// A window of another class that would answer the tool messages.
struct Foreign {
    // Message numbers from WM_USER up mean what each window class makes of them, so a stranger
    // asked with them could do something quite different. Both tool messages are counted here and
    // answered with a string, which would turn up as the tip's text.
    static LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
    {
        if (m == 1129 || m == 1130) {
            ++asked();
            return reinterpret_cast<LRESULT>("Foreign");
        }
        return DefWindowProcA(w, m, wp, lp);
    }
    static int& asked()
    {
        static int n = 0;
        return n;
    }
};

// The tip's timers may fire late on a loaded machine: a wait for the tip
// allows that (the delays themselves are checked from below).
constexpr DWORD kTipWaitMs = 10000;

TEST(ToolTip, RestShowsTimeoutHidesAndOnlyOwnWindowsAreAsked)
{
    Host host(100, 100);
    HWND control = host.createControl(kAllStyles);
    SetWindowTextA(control, streamMetafile("tqtest-tip.scm", 1000).c_str());
    ASSERT_EQ(GetActiveWindow(), host.window());
    HWND stop = GetDlgItem(control, kStop);
    moveCursor(centreOf(stop));
    const DWORD rest = GetTickCount();
    ASSERT_TRUE(PumpUntil(tipShown, kTipWaitMs));
    // The 20 ms allow for the coarse steps of GetTickCount, so 380 ms measured still passes.
    EXPECT_GE(GetTickCount() - rest, 400u - 20) << "after the hover delay";
    EXPECT_EQ(tipText(), "Stop");
    RECT tip;
    GetWindowRect(tipWindow(), &tip);
    EXPECT_EQ(tip.top, centreOf(stop).y + 19) << "19 pixels below the cursor";

    ASSERT_TRUE(PumpUntil([] { return !tipShown(); }, 4000 + kTipWaitMs));
    EXPECT_GE(GetTickCount() - rest, 4000u) << "hidden after 4 s";
    // Longer than the hover delay of 400 ms, so a tip that could come back would have done so.
    PumpFor(700);
    EXPECT_FALSE(tipShown()) << "not again until the cursor leaves";

    moveCursor(centreOf(GetDlgItem(control, kSeekBar)));
    ASSERT_TRUE(PumpUntil(tipShown, kTipWaitMs));
    EXPECT_EQ(tipText(), "Seek position in a clip");
    moveCursor(centreOf(GetDlgItem(control, kPlay)));
    // The seek bar's tip may still be up, so its being shown is not enough and the text is checked
    // with it.
    ASSERT_TRUE(PumpUntil([] { return tipShown() && tipText() == "Play"; }, kTipWaitMs));
    // Sent and not posted, so the button has handled the click when the call returns and the tip
    // can be checked without pumping.
    SendMessageA(GetDlgItem(control, kPlay), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    EXPECT_FALSE(tipShown()) << "a click hides it at once";
    SendMessageA(GetDlgItem(control, kPlay), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    PumpFor(50);

    WNDCLASSA wc{};
    wc.lpfnWndProc = Foreign::proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "TqForeign";
    RegisterClassA(&wc);
    HWND foreign = CreateWindowExA(0, "TqForeign", "", WS_CHILD | WS_VISIBLE, 300, 40, 60, 30, host.window(), nullptr,
                                   wc.hInstance, nullptr);
    moveCursor(centreOf(foreign));
    PumpFor(900);
    EXPECT_EQ(Foreign::asked(), 0) << "a window of another class is never sent the tool messages";
    EXPECT_FALSE(tipShown());
}

TEST(ToolTip, NearTheRightEdgeItOpensToTheLeft)
{
    // The host starts 160 pixels before the right edge, so at 1760 on a 1920 pixel screen, which
    // leaves little room for a tip to the right of the Options button.
    Host host(GetSystemMetrics(SM_CXSCREEN) - 160, 100, 160);
    HWND control = host.createControl(TQACS_STOP | TQACS_OPTIONS, 108);
    HWND options = GetDlgItem(control, kOptions);
    const POINT at = centreOf(options);
    moveCursor(at);
    ASSERT_TRUE(PumpUntil(tipShown, kTipWaitMs));
    EXPECT_EQ(tipText(), "Options Menu");
    RECT tip;
    GetWindowRect(tipWindow(), &tip);
    EXPECT_LE(tip.right, at.x + 1);
    EXPECT_LE(tip.right, GetSystemMetrics(SM_CXSCREEN));
}

// The tip belongs to the host under the cursor while it shows: a host closed
// then takes the tip's window along, and the next control's tips still show.
TEST(ToolTip, AHostClosedWhileItsTipShowsLeavesTipsForTheOthers)
{
    {
        // The block ends while the tip is up, so first is destroyed with it showing. Waiting for
        // the tip to hide before that would leave nothing to test.
        Host first(100, 100);
        HWND control = first.createControl(kAllStyles);
        moveCursor(centreOf(GetDlgItem(control, kStop)));
        ASSERT_TRUE(PumpUntil(tipShown, kTipWaitMs));
    }
    moveCursor({5, 5});
    PumpFor(200);
    Host second(100, 100);
    HWND control = second.createControl(kAllStyles);
    moveCursor(centreOf(GetDlgItem(control, kOptions)));
    ASSERT_TRUE(PumpUntil(tipShown, kTipWaitMs));
    EXPECT_EQ(tipText(), "Options Menu");
    moveCursor({5, 5});
    PumpFor(200);
}

// What the display shows, taken by the platform's screenshot program while
// the test thread goes on without dispatching (a host busy with its own
// work): the control a host has just widened, and a tip just shown. Both
// must be what the control drew, on the display at once. The pictures stay
// in the temporary folder as tqctl-widened.png and tqctl-tip.png.
TEST(OnScreen, AWidenedControlIsWholeOnTheDisplayAtOnce)
{
    Host host(40, 40, 700);
    HWND control = host.createControl(kAllStyles | TQACS_BORDER, 400);
    SetWindowTextA(control, streamMetafile("tqtest-shot.scm", 1000).c_str());
    PumpFor(300);
    // Nothing may be pumped between here and the screenshot, or a later paint could hide that the
    // display was not right at once.
    SetWindowPos(control, nullptr, 0, 0, 460, 29, SWP_NOMOVE | SWP_NOZORDER);
    RECT r;
    GetWindowRect(control, &r);
    Screenshot shot;
    ASSERT_TRUE(takeScreenshot(r, "tqctl-widened", shot, false));
    ASSERT_EQ(shot.width, 460);
    ASSERT_EQ(shot.height, 29);
    EXPECT_EQ(differingPixels(shot, readBack(control)), 0) << "the display shows what the control drew";

    // The strip the host uncovered has the face colour behind the seek bar's
    // ticks and channel.
    const RECT uncovered{400, 1, 459, 28};
    // The strip without the frame's right column and its rows is 59 by 27, so 1593 pixels; more
    // than 1194 of them must be face colour, which leaves up to a quarter for ticks and channel.
    EXPECT_GT(shot.count(uncovered, GetSysColor(COLOR_BTNFACE)), 59 * 27 * 3 / 4);
    // The frame stands round all of the seek-bar area, over the seek bar.
    const int seekArea = 460 - 124;
    // The rectangles leave out their right and bottom sides, so columns 124 to 459 are the 336
    // pixels of seekArea.
    EXPECT_EQ(shot.count({124, 0, 460, 1}, RGB(0, 0, 0)), seekArea) << "top";
    EXPECT_EQ(shot.count({124, 28, 460, 29}, RGB(0, 0, 0)), seekArea) << "bottom";
    EXPECT_EQ(shot.count({459, 0, 460, 29}, RGB(0, 0, 0)), 29) << "right";
}

TEST(OnScreen, ATipIsOnTheDisplayAsItShows)
{
    Host host(100, 100);
    HWND control = host.createControl(kAllStyles);
    SetWindowTextA(control, streamMetafile("tqtest-shottip.scm", 1000).c_str());
    PumpFor(100);
    ASSERT_EQ(GetActiveWindow(), host.window());
    moveCursor(centreOf(GetDlgItem(control, kStop)));
    ASSERT_TRUE(DispatchUntil(tipShown, 3000));
    RECT r;
    GetWindowRect(tipWindow(), &r);
    Screenshot shot;
    ASSERT_TRUE(takeScreenshot(r, "tqctl-tip", shot, false));
    ASSERT_EQ(tipText(), "Stop");
    EXPECT_EQ(differingPixels(shot, readBack(tipWindow())), 0) << "the display shows what the tip drew";
    // Its frame (light at the top and left, black at the bottom and right),
    // its background and the text.
    const int w = shot.width, h = shot.height;
    // The corners decide the counts. The top right one is black, so the light row stops at w - 1
    // and the black right column takes all h pixels; the bottom left one is in none of the four
    // strips.
    EXPECT_EQ(shot.count({0, 0, w - 1, 1}, RGB(0xB4, 0xB4, 0xB4)), w - 1);
    EXPECT_EQ(shot.count({0, 0, 1, h - 1}, RGB(0xB4, 0xB4, 0xB4)), h - 1);
    EXPECT_EQ(shot.count({1, h - 1, w, h}, RGB(0, 0, 0)), w - 1);
    EXPECT_EQ(shot.count({w - 1, 0, w, h}, RGB(0, 0, 0)), h);
    const RECT inside{1, 1, w - 1, h - 1};
    const int text = shot.count(inside, GetSysColor(COLOR_INFOTEXT));
    EXPECT_GT(text, 20) << "the text's ink";
    // Text and background together must fill the inside: a tip of 30 by 18 has 28 by 16, so 448
    // pixels. A smoothed font would break this with its mixed colours.
    EXPECT_EQ(shot.count(inside, GetSysColor(COLOR_INFOBK)) + text, (w - 2) * (h - 2)) << "the rest is background";

    // A click hides it: the display shows the host's window there again.
    HWND stop = GetDlgItem(control, kStop);
    SendMessageA(stop, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    SendMessageA(stop, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    ASSERT_FALSE(tipShown());
    // Still without dispatching: the display server may take a moment on a
    // loaded machine, but the host's thread does nothing for it meanwhile.
    const Screenshot hostPicture = readBack(host.window());
    RECT hostRect;
    GetWindowRect(host.window(), &hostRect);
    // Not 0, so the loop takes at least one screenshot; it ends at the first one that matches or
    // after 5 s, and the last count is what the check below sees.
    int differing = -1;
    for (const DWORD start = GetTickCount(); differing != 0 && GetTickCount() - start < 5000;) {
        Screenshot after;
        ASSERT_TRUE(takeScreenshot(r, "tqctl-tiphidden", after, false));
        differing = 0;
        for (int y = 0; y < after.height; ++y)
            for (int x = 0; x < after.width; ++x)
                differing += after.at(x, y) != hostPicture.at(r.left - hostRect.left + x, r.top - hostRect.top + y);
    }
    EXPECT_EQ(differing, 0);
    moveCursor({5, 5});
    PumpFor(300);
}

// The pixels the control draws for a button, through its WM_DRAWITEM.
class ButtonImage {
public:
    // Sends the control the draw request a button's parent would get, with a memory bitmap as the
    // target. Action and state are the caller's, so a pressed or disabled look needs no real
    // input.
    ButtonImage(HWND control, int id, UINT action, UINT state)
    {
        dc_ = CreateCompatibleDC(nullptr);
        BITMAPINFO info{};
        // The negative height puts the top row first in memory, and 32 bits a pixel leave no
        // padding between rows, so a pixel is found at y * kW + x.
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), kW, -kH, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
        old_ = SelectObject(dc_, bitmap_);
        DRAWITEMSTRUCT item{ODT_BUTTON, static_cast<UINT>(id), 0, action, state, GetDlgItem(control, id), dc_,
                            {0, 0, kW, kH}, 0};
        SendMessageA(control, WM_DRAWITEM, id, reinterpret_cast<LPARAM>(&item));
        // GDI may hold drawing calls back in a batch; the flush must come before bits_ is read.
        GdiFlush();
    }
    ~ButtonImage()
    {
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    COLORREF at(int x, int y) const
    {
        // The bitmap keeps red in bits 16 to 23 and blue in the lowest, while COLORREF has them
        // the other way: 0x00FF0000 here is red and comes out as 0x000000FF.
        const std::uint32_t p = bits_[y * kW + x];
        return RGB(p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF);
    }
    // The inset leaves out the button's edge, which may use the same colours as the image: 3
    // leaves 30 by 22 pixels, 4 leaves 28 by 20.
    int count(COLORREF c, int inset = 3) const
    {
        int n = 0;
        for (int y = inset; y < kH - inset; ++y)
            for (int x = inset; x < kW - inset; ++x)
                n += at(x, y) == c;
        return n;
    }
    // The first pixel of colour c in reading order.
    POINT first(COLORREF c) const
    {
        for (int y = 3; y < kH - 3; ++y)
            for (int x = 3; x < kW - 3; ++x)
                if (at(x, y) == c)
                    return {x, y};
        return {-1, -1};
    }

    static constexpr int kW = 36, kH = 28;

private:
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    std::uint32_t* bits_ = nullptr;
};

TEST(BitmapButton, EnabledPressedDisabledAndChecked)
{
    Host host;
    HWND control = host.createControl(kAllStyles);
    const COLORREF black = RGB(0, 0, 0), face = GetSysColor(COLOR_BTNFACE), light = GetSysColor(COLOR_BTNHIGHLIGHT),
                   shadow = GetSysColor(COLOR_BTNSHADOW), frame = GetSysColor(COLOR_WINDOWFRAME);
    // If the two were the same colour, neither the raised edge nor the checkerboard below could be
    // told from plain face.
    ASSERT_NE(face, light);

    EnableWindow(GetDlgItem(control, kStop), TRUE);
    const ButtonImage raised(control, kStop, ODA_DRAWENTIRE, 0);
    EXPECT_EQ(raised.at(0, 0), light) << "raised: highlight top left";
    EXPECT_EQ(raised.at(35, 27), frame) << "window-frame bottom right";
    EXPECT_EQ(raised.count(black), 100) << "the 10 x 10 stop square, copied";
    const POINT up = raised.first(black);

    const ButtonImage pressed(control, kStop, ODA_SELECT, ODS_SELECTED);
    EXPECT_EQ(pressed.at(0, 0), frame) << "sunken";
    const POINT down = pressed.first(black);
    EXPECT_EQ(down.x, up.x + 1);
    EXPECT_EQ(down.y, up.y + 1);
    const ButtonImage released(control, kStop, ODA_SELECT, 0);
    EXPECT_EQ(released.at(0, 0), light);

    EnableWindow(GetDlgItem(control, kStop), FALSE);
    const ButtonImage disabled(control, kStop, ODA_DRAWENTIRE, ODS_DISABLED);
    EXPECT_EQ(disabled.count(black), 0) << "embossed, not copied";
    EXPECT_EQ(disabled.count(shadow, 4), 100) << "the square in the shadow colour";
    const POINT carved = disabled.first(light);
    // A 10 by 10 square moved one pixel right and down shows past the first one along its right
    // and bottom sides, 10 + 10 - 1 = 19 pixels.
    EXPECT_GE(disabled.count(light, 4), 19) << "and its highlight edge one pixel down and right";
    // The far corner of that edge: a square starting at (13, 9) ends at (22, 18), and its moved
    // copy at (23, 19).
    EXPECT_EQ(disabled.at(up.x + 10, up.y + 10), light);
    (void)carved;

    EnableWindow(GetDlgItem(control, kStop), TRUE);
    SendMessageA(GetDlgItem(control, kStop), BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(SendMessageA(GetDlgItem(control, kStop), BM_GETCHECK, 0, 0), BST_CHECKED);
    // State 0 goes with the request, so the sunken look can only come from the check set above.
    const ButtonImage checked(control, kStop, ODA_DRAWENTIRE, 0);
    EXPECT_EQ(checked.at(0, 0), frame) << "checked draws sunken";
    // The face around the image becomes the face and highlight checkerboard.
    const POINT corner = checked.first(black);
    // Four pixels left of the image is face area. In a checkerboard, side neighbours differ and
    // diagonal ones agree.
    const int cx = corner.x - 4, cy = corner.y;
    EXPECT_NE(checked.at(cx, cy), checked.at(cx + 1, cy));
    EXPECT_EQ(checked.at(cx, cy), checked.at(cx + 1, cy + 1));
    EXPECT_TRUE(checked.at(cx, cy) == face || checked.at(cx, cy) == light);
    EXPECT_EQ(checked.count(black), 100) << "the image itself stays";
}

// Lays out a metafile folder and a clip folder side by side in the temporary folder. A test writes
// its clips with clip, then hands metafile's path to a control, whose commands to the driver the
// log shows.
class LocalClip : public testing::Test {
protected:
    LocalClip()
    {
        root_ = tempPath("tqlocal");
        CreateDirectoryA(root_.c_str(), nullptr);
        CreateDirectoryA((root_ + "\\meta").c_str(), nullptr);
        CreateDirectoryA((root_ + "\\audio").c_str(), nullptr);
        // A null value removes the key, so a setting left by a test that stopped early does not
        // reach the next one.
        WriteProfileStringA("mcistream", "LocalPlayback", nullptr);
    }

    // The metafile in tqlocal\meta, its clips in tqlocal\audio.
    std::string metafile(const std::string& source, const std::string& extra = "")
    {
        std::string url = "file:///" + root_ + "\\meta\\clip.scm";
        // The scheme and its slashes take indexes 0 to 7 and the drive letter 8, so index 9 is the
        // drive's colon, which is written as a bar; the path must therefore begin with a drive.
        url[9] = '|';
        for (char& c : url)
            if (c == '\\')
                c = '/';
        // source lands in the [Source] section, while extra comes last and may open a section of
        // its own, as the [Timeline] one does. The media root is relative to the metafile's
        // folder.
        const std::string text = "[Server]\r\naddress=127.0.0.1\r\n[Transport]\r\nURL=" + url +
                                 "\r\nLocalMediaRoot=..\\audio\r\n[Source]\r\n" + source + extra;
        const std::string path = root_ + "\\meta\\clip.scm";
        writeFile("tqlocal\\meta\\clip.scm", text);
        return path;
    }
    void clip(const std::string& name, const std::string& bytes) { writeFile("tqlocal\\audio\\" + name, bytes); }
    std::string audio(const std::string& name) const { return root_ + "\\audio\\" + name; }

    TestDriverInstall install;
    DriverLog log;
    std::string root_;
};

TEST_F(LocalClip, PlaysTheChosenFileFollowsItsTimelineAndShowsItsInformation)
{
    clip("song.tqa", riffClip("TQAF", true));
    Host host;
    HWND control = host.createControl(kAllStyles);
    SetWindowTextA(control, metafile("default=song.tqa\r\n", "[Timeline]\r\n1=http://one/\r\n").c_str());
    SendMessageA(GetDlgItem(control, kPlay), BM_CLICK, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return log.has("play "); }, 3000)) << testing::PrintToString(log.lines());
    EXPECT_EQ(log.matching("open ").front(), "open " + audio("song.tqa"));
    ASSERT_TRUE(PumpUntil(
        [&] {
            char text[64] = {};
            GetWindowTextA(host.urlWindow(), text, sizeof text);
            return std::string(text) == "http://one/";
        },
        3000))
        << "the timeline URL goes to the host's URL window";

    // Empties the list of closed boxes, so the one counted below is the one this command opened.
    mmtest::dialogWatcher().takeClosed();
    SendMessageA(control, WM_COMMAND, 40004, 0);
    const auto closed = mmtest::dialogWatcher().takeClosed();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].caption, "Corvanta Tunedeck");
    EXPECT_NE(closed[0].text.find(audio("song.tqa")), std::string::npos) << closed[0].text;
    EXPECT_NE(closed[0].text.find("Song Name"), std::string::npos);
    // The format's name is whatever the installed ACM drivers call PCM.
    ACMFORMATTAGDETAILSA pcm{};
    pcm.cbStruct = sizeof pcm;
    pcm.dwFormatTag = WAVE_FORMAT_PCM;
    ASSERT_EQ(acmFormatTagDetailsA(nullptr, &pcm, ACM_FORMATTAGDETAILSF_FORMATTAG), 0u);
    EXPECT_NE(closed[0].text.find(pcm.szFormatTag), std::string::npos) << closed[0].text;
    EXPECT_NE(closed[0].text.find("<N/A>"), std::string::npos) << "no copyright";
}

TEST_F(LocalClip, SaveLocationAsCopiesTheMetafileOfItsUrlWritableAndSaysWhenItIsGone)
{
    clip("song.tqa", riffClip("TQAF", false));
    Host host;
    HWND control = host.createControl(kAllStyles);
    const std::string path = metafile("default=song.tqa\r\n");
    SetWindowTextA(control, path.c_str());
    // Copying a file copies its read-only mark too, so the saved copy would be locked unless the
    // mark is cleared.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
    mmtest::dialogWatcher().takeClosed();
    // One round of the save command: the file dialog is answered with name, and the boxes closed
    // meanwhile are returned, the dialog first. The empty answer is set before answered goes out
    // of scope, since the handler counts in it.
    auto saveAs = [&](const std::string& name) {
        std::atomic<int> answered{0};
        mmtest::dialogWatcher().answerWith(fileDialogAnswer(name, answered));
        SendMessageA(control, WM_COMMAND, 40002, 0);
        mmtest::dialogWatcher().answerWith({});
        EXPECT_EQ(answered, 1);
        return mmtest::dialogWatcher().takeClosed();
    };

    const std::string saved = tempPath("tqtest-local.scm");
    // Clears what an earlier run left, which would otherwise pass for the saved file.
    DeleteFileA(saved.c_str());
    EXPECT_EQ(saveAs(saved).size(), 1u) << "no error box";
    const DWORD attributes = GetFileAttributesA(saved.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << "the metafile of the URL is saved";
    EXPECT_FALSE(attributes & FILE_ATTRIBUTE_READONLY) << "the copy is writable";
    DeleteFileA(saved.c_str());

    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
    const std::string chosen = tempPath("tqtest-nosource.scm");
    const auto closed = saveAs(chosen);
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[1].caption, "Corvanta Tunedeck");
    EXPECT_EQ(closed[1].text, "Error saving Sonacast Metafile...\n" + chosen);
    EXPECT_EQ(GetFileAttributesA(chosen.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(LocalClip, UnsafeOrUnmatchedClipsFallBackToStreaming)
{
    clip("song.tqa", riffClip("TQAF", false));
    clip("wave.tqa", riffClip("WAVE", false));  // WAVE content behind the TQAF extension
    clip("text.tqa", "[Test]\r\nLength=100\r\n");
    struct Case {
        const char* source;
        const char* why;
    };
    const Case cases[] = {
        {"default=..\\..\\song.tqa\r\n", "a climb out of the media folder"},
        {"default=\\\\server\\share\\song.tqa\r\n", "a UNC path"},
        {"default=NUL\r\n", "a device name"},
        {"default=wave.tqa\r\n", "content and extension disagree"},
        {"default=text.tqa\r\n", "neither WAVE nor TQAF"},
        {"default=missing.tqa\r\n", "no such file"},
    };
    Host host;
    for (const Case& c : cases) {
        HWND control = host.createControl(kAllStyles);
        SetWindowTextA(control, metafile(c.source).c_str());
        SendMessageA(GetDlgItem(control, kPlay), BM_CLICK, 0, 0);
        ASSERT_TRUE(PumpUntil([&] { return log.has("open "); }, 3000)) << c.why;
        EXPECT_NE(log.matching("open ").back().find("XFZ"), std::string::npos) << c.why << ": streamed instead";
        DestroyWindow(control);
        // Waits for the old device to close, or its line could land in the log after it is
        // cleared.
        PumpUntil([&] { return log.has("close"); }, 2000);
        log.clear();
    }
    // The clip is a matching one this time, so only the setting can explain that it is streamed.
    WriteProfileStringA("mcistream", "LocalPlayback", "1");
    HWND control = host.createControl(kAllStyles);
    SetWindowTextA(control, metafile("default=song.tqa\r\n").c_str());
    SendMessageA(GetDlgItem(control, kPlay), BM_CLICK, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return log.has("open "); }, 3000));
    EXPECT_NE(log.matching("open ").back().find("XFZ"), std::string::npos) << "local playback switched off";
    WriteProfileStringA("mcistream", "LocalPlayback", nullptr);
}

}  // namespace
}  // namespace tqtest
