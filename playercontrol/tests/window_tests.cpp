// The control embedded in a host window under Xvfb, playing through the test
// MCI driver: buttons and seek bar driven by messages, notifications, layout,
// volume, time texts, tooltips, teardown, and the drawing of its buttons.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <mmsystem.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "controlfixture.h"
#include "dialogwatcher.h"
#include "playstate.h"
#include "tqctl32.h"

namespace tqtest {
namespace {

// Asks for the mode the control keeps itself, which trails the device: it changes on the MCI
// window's notices, on the control's timer or when a start fails. Tests therefore send a command,
// pump messages until the mode or a log line appears, and only then check. They await 526 after a
// play and 525 after a stop.
DWORD modeOf(HWND control)
{
    return static_cast<DWORD>(SendMessageA(control, TQAC_GET_MODE, 0, 0));
}

// BM_CLICK gives the button its down and up messages and the control a BN_CLICKED, so the press
// runs through the control's button hook. SendMessageA returns once all that is handled, but the
// notices that follow still need pumping.
void click(HWND control, int id)
{
    SendMessageA(child(control, id), BM_CLICK, 0, 0);
}

RECT windowRect(HWND w)
{
    RECT r;
    GetWindowRect(w, &r);
    return r;
}

// Right and bottom lie just outside the window, so the plain difference is the width, borders
// included.
int widthOf(HWND w)
{
    const RECT r = windowRect(w);
    return r.right - r.left;
}

// Members are built in order and destroyed in reverse, so the driver installation outlives the
// log. Both exist before a test body starts, and any Host local to the body is destroyed before
// either.
class ControlTest : public testing::Test {
protected:
    TestDriverInstall install;
    DriverLog log;
};

TEST(Library, RegistrationAndDecoratedExports)
{
    ASSERT_NE(registeredAtom(), 0);
    // The class lookups below still succeed after this refused call, so the failed second
    // registration leaves the first one in place.
    EXPECT_EQ(RegisterTQaudioControl(GetModuleHandleA(nullptr)), 0) << "a second registration fails";
    WNDCLASSA wc;
    EXPECT_TRUE(GetClassInfoA(GetModuleHandleA(nullptr), TQAC_CLASS_NAME, &wc));
    EXPECT_TRUE(GetClassInfoA(GetModuleHandleA(nullptr), TQAC_UPDOWN_CLASS_NAME, &wc));

    // GetModuleHandleA adds no reference to the module, so there is nothing to free afterwards.
    HMODULE dll = GetModuleHandleA("tqctl32.dll");
    ASSERT_TRUE(dll);
    const auto dibColors = reinterpret_cast<TqDibColorsProc>(reinterpret_cast<void*>(GetProcAddress(dll, TQCTL_DIBCOLORS_EXPORT)));
    const auto createPalette = reinterpret_cast<TqCreatePaletteProc>(
        reinterpret_cast<void*>(GetProcAddress(dll, TQCTL_CREATEPALETTE_EXPORT)));
    ASSERT_TRUE(dibColors);
    ASSERT_TRUE(createPalette);
    EXPECT_FALSE(GetProcAddress(dll, "DibColors")) << "only the decorated names";

    // Headers of three sizes: the count and the table come from each one's own size.
    struct {
        // The table must follow the header directly, as in a DIB in memory. A reader that assumed
        // the 40 bytes of BITMAPINFOHEADER would look for entry 3 at byte 52, inside this 108-byte
        // header, and find zeros instead of the colour set below.
        BITMAPV4HEADER header;
        RGBQUAD table[16];
    } v4{};
    v4.header.bV4Size = sizeof v4.header;
    // The colours-used field stays 0, which means the full table for the depth: 4 bits give 16
    // colours.
    v4.header.bV4BitCount = 4;
    // RGBQUAD stores blue, green, red, while PALETTEENTRY starts with red. The 30 written third
    // must therefore come back as peRed.
    v4.table[3] = {10, 20, 30, 0};
    EXPECT_EQ(dibColors(reinterpret_cast<BITMAPINFO*>(&v4)), 16u);
    HPALETTE palette = createPalette(reinterpret_cast<BITMAPINFO*>(&v4));
    ASSERT_TRUE(palette);
    PALETTEENTRY entry{};
    EXPECT_EQ(GetPaletteEntries(palette, 3, 1, &entry), 1u);
    EXPECT_EQ(entry.peRed, 30);
    EXPECT_EQ(entry.peGreen, 20);
    EXPECT_EQ(entry.peBlue, 10);
    // The palette belongs to the caller, so each one made here is deleted by the test.
    DeleteObject(palette);

    struct {
        BITMAPCOREHEADER header;
        // Core headers have three-byte entries. Entry 1 lies at 12 + 3 = byte 15; a four-byte step
        // would start at byte 16 and read blue 2 and red 0 instead of 1 and 3.
        RGBTRIPLE table[16];
    } core{};
    core.header.bcSize = sizeof core.header;
    core.header.bcBitCount = 4;
    core.table[1] = {1, 2, 3};
    EXPECT_EQ(dibColors(reinterpret_cast<BITMAPINFO*>(&core)), 16u);
    palette = createPalette(reinterpret_cast<BITMAPINFO*>(&core));
    ASSERT_TRUE(palette);
    EXPECT_EQ(GetPaletteEntries(palette, 1, 1, &entry), 1u);
    EXPECT_EQ(entry.peRed, 3);
    EXPECT_EQ(entry.peBlue, 1);
    DeleteObject(palette);

    BITMAPINFO plain{};
    plain.bmiHeader.biSize = sizeof plain.bmiHeader;
    // At 24 bits the pixels hold their colours themselves, so there is no table to count and no
    // palette to make. A null pointer gets the same two answers.
    plain.bmiHeader.biBitCount = 24;
    EXPECT_EQ(dibColors(&plain), 0u);
    EXPECT_FALSE(createPalette(&plain));
    EXPECT_FALSE(createPalette(nullptr));
    EXPECT_EQ(dibColors(nullptr), 0u);
}

// A header whose colours-used word claims more than its depth indexes: the
// palette has the depth's entries (the table behind holds them all, so only
// the palette's size tells).
TEST(Library, PaletteSizedByTheBitDepth)
{
    registeredAtom();
    const auto createPalette = reinterpret_cast<TqCreatePaletteProc>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("tqctl32.dll"), TQCTL_CREATEPALETTE_EXPORT)));
    ASSERT_TRUE(createPalette);
    struct Case {
        WORD bits;
        DWORD used;
        WORD entries;
    };
    // 0x10001 does not fit a WORD: its low word is 1, so a count cut to 16 bits before the limit
    // is applied would give one entry instead of 256. The last case claims exactly what its depth
    // allows.
    for (const Case c : {Case{4, 1000, 16}, {8, 0x10001, 256}, {1, 2, 2}}) {
        std::vector<std::uint8_t> bytes(sizeof(BITMAPINFOHEADER) + 0x10001 * sizeof(RGBQUAD));
        auto* info = reinterpret_cast<BITMAPINFO*>(bytes.data());
        info->bmiHeader.biSize = sizeof info->bmiHeader;
        info->bmiHeader.biBitCount = c.bits;
        info->bmiHeader.biClrUsed = c.used;
        // Index 1 is the last entry of the smallest palette, the two-colour one, so the same
        // colour check serves all three cases.
        info->bmiColors[1] = {1, 2, 3, 0};
        HPALETTE palette = createPalette(info);
        ASSERT_TRUE(palette) << c.bits;
        WORD entries = 0;
        // For a palette, GetObjectA writes the number of entries as a WORD and returns the bytes
        // written, here 2.
        EXPECT_EQ(GetObjectA(palette, sizeof entries, &entries), static_cast<int>(sizeof entries));
        EXPECT_EQ(entries, c.entries) << "bits " << c.bits << " used " << c.used;
        PALETTEENTRY entry{};
        EXPECT_EQ(GetPaletteEntries(palette, 1, 1, &entry), 1u);
        EXPECT_EQ(entry.peRed, 3);
        DeleteObject(palette);
    }
}

TEST(Layout, ButtonsOnlyWidthHoldsAgainstTheHost)
{
    Host host;
    HWND control = host.createControl(TQACS_STOP | TQACS_OPTIONS, 300);
    ASSERT_TRUE(control);
    PumpFor(50);
    // Three buttons of 36 pixels each; the 300 asked for is dropped because there is no seek bar
    // to fill it. Without Play, below, two buttons leave 72.
    EXPECT_EQ(widthOf(control), 108);
    const RECT r = windowRect(control);
    EXPECT_EQ(r.bottom - r.top, 29);
    // The resize reaches the control as WM_SIZE, and its layout sets the size back to 108 by 29
    // without moving the window. The WM_SIZE from that correction finds the size right and goes no
    // further.
    MoveWindow(control, 0, 0, 250, 40, TRUE);
    PumpFor(50);
    EXPECT_EQ(widthOf(control), 108) << "keeps its width when the host resizes it";

    HWND noPlay = host.createControl(TQACS_STOP | TQACS_OPTIONS | TQACS_NOPLAY, 300);
    PumpFor(50);
    EXPECT_EQ(widthOf(noPlay), 72);
    // The Play button is created whatever the style and only hidden by the layout, so child() can
    // still look it up.
    EXPECT_FALSE(IsWindowVisible(child(noPlay, kPlay)));

    HWND seek = host.createControl(kAllStyles, 400);
    PumpFor(50);
    EXPECT_EQ(widthOf(seek), 400);
    // The other children take 124 of the 400 pixels and the seek bar gets the remaining 276.
    EXPECT_EQ(widthOf(child(seek, kSeekBar)), 400 - 124);
    EXPECT_TRUE(IsWindowVisible(child(seek, kUpDown)));
}

// The test driver plays on the clock: the clip is long enough to be paused
// while it plays even when a loaded machine holds the test back.
TEST_F(ControlTest, PlayPauseResumeAndStopAtTheEnd)
{
    constexpr int kLengthMs = 6000;
    Host host;
    HWND control = host.createControl(kAllStyles);
    EXPECT_FALSE(IsWindowEnabled(child(control, kPlay))) << "no metafile yet";
    // Setting the window text is how a host hands over a metafile. The control opens it inside
    // WM_SETTEXT, so the button can be checked on the next line without pumping.
    SetWindowTextA(control, streamMetafile("tqtest-play.scm", kLengthMs).c_str());
    EXPECT_TRUE(IsWindowEnabled(child(control, kPlay)));

    click(control, kPlay);
    ASSERT_TRUE(PumpUntil([&] { return host.count(TQACN_PLAYING) > 0; }, kLoadedWaitMs))
        << testing::PrintToString(log.lines()) << testing::PrintToString(host.texts);
    // The driver has the status window before it opens the copy of the
    // metafile (through a device opened on the type alone), the open device
    // then its own; the process's default ends with the open.
    std::vector<std::string> opening = log.lines();
    ASSERT_GE(opening.size(), 5u);
    // The log goes on growing after the open, so only the first five lines are compared. The
    // assertion before it makes sure this shortens the list and never pads it with empty strings.
    opening.resize(5);
    EXPECT_EQ(opening[0], "open ") << testing::PrintToString(log.lines());
    EXPECT_EQ(opening[1], "status-window 1");
    EXPECT_TRUE(opening[2].starts_with("open ")) << testing::PrintToString(log.lines());
    EXPECT_NE(opening[2].find(".scm"), std::string::npos) << "the copy of the metafile";
    EXPECT_NE(opening[2].find("XFZ"), std::string::npos);
    EXPECT_EQ(opening[3], "status-window 0");
    EXPECT_EQ(opening[4], "close") << "the bare device";
    EXPECT_TRUE(log.has("status-window 1"));
    EXPECT_TRUE(log.has("url-window 1"));
    EXPECT_EQ(SendMessageA(control, TQAC_GET_LENGTH, 0, 0), kLengthMs);
    EXPECT_EQ(modeOf(control), 526u);
    EXPECT_TRUE(IsWindowEnabled(child(control, kStop)));
    PumpFor(400);
    // The count of black pixels is what tells the two images apart, so the same number must not
    // come back once the clip has stopped.
    EXPECT_EQ(blackPixels(control, kPlay), 72) << "the Pause image (two bars) while playing"
                                                << testing::PrintToString(host.notes);

    // A play request turns into a pause only when the device and the control's own mode both say
    // playing, which the mode check above has established.
    click(control, kPlay);  // pauses
    ASSERT_TRUE(PumpUntil([&] { return host.count(TQACN_PAUSED) > 0; }, kLoadedWaitMs));
    EXPECT_TRUE(log.has("pause"));
    click(control, kPlay);  // resumes where it was
    // The first start already counted one playing notice, so the resume is the second.
    ASSERT_TRUE(PumpUntil([&] { return host.count(TQACN_PLAYING) > 1; }, kLoadedWaitMs));
    const auto plays = log.matching("play ");
    ASSERT_EQ(plays.size(), 2u);
    // Resuming passes no range, so the control sends play without a seek and the driver goes on
    // from its paused position. A start position of 0 would mean the pause had been lost.
    EXPECT_NE(plays[1], "play 0 " + std::to_string(kLengthMs)) << "resumed, not restarted";

    ASSERT_TRUE(PumpUntil([&] { return host.count(TQACN_STOPPED) > 0; }, kLengthMs + kLoadedWaitMs)) << "the end of the clip";
    PumpFor(200);
    EXPECT_NE(blackPixels(control, kPlay), 72) << "the Play image again";
    EXPECT_EQ(modeOf(control), 525u);
    EXPECT_GT(host.count(TQACN_POSITION), 0);
    EXPECT_GT(host.count(TQACN_LENGTH), 0);
    bool sawMode = false;
    for (const auto& [note, value] : host.notes)
        sawMode |= note == TQACN_MODE && value == 526;
    EXPECT_TRUE(sawMode);
    EXPECT_FALSE(IsWindowEnabled(child(control, kStop)));
    // Stopping keeps the copy, as the clip can be played again; it goes when another metafile
    // replaces it or the control is destroyed.
    EXPECT_EQ(tempCopyCount(), 1);

    // Destruction comes from outside any call into the control, so teardown runs at once: it
    // closes the device first and deletes the copy after that.
    DestroyWindow(control);
    PumpFor(50);
    EXPECT_TRUE(log.has("close")) << "destroying the control closes its device";
    EXPECT_EQ(tempCopyCount(), 0) << "and deletes its copy";
}

TEST_F(ControlTest, TimeTextsSeekBarAndPlayRange)
{
    Host host;
    HWND control = host.createControl(kAllStyles);
    SetWindowTextA(control, streamMetafile("tqtest-seek.scm", 100000).c_str());
    click(control, kPlay);
    ASSERT_TRUE(PumpUntil([&] { return host.count(TQACN_POSITION) > 0; }, kLoadedWaitMs));
    ASSERT_TRUE(PumpUntil([&] { return host.statusText().find(" sec") != std::string::npos; }, kLoadedWaitMs));
    EXPECT_EQ(host.statusText(), "0 sec");
    // The clip is stopped first because a seek during play also starts play again, which would add
    // a play line and upset the count of two below.
    click(control, kStop);
    ASSERT_TRUE(PumpUntil([&] { return modeOf(control) == 525; }, kLoadedWaitMs));

    // Dragging the thumb shows the time it stands for, letting go seeks.
    HWND bar = child(control, kSeekBar);
    // TBM_SETPOS sends the parent no scroll message, so the test moves the thumb and then sends
    // WM_HSCROLL itself. The bar's handle has to be in lParam, as the control ignores scrolls from
    // any other window. With a 100000 ms clip, 15000 on the bar stands for 50000 ms, so 4500 gives
    // 15000 ms, or 15 sec.
    SendMessageA(bar, TBM_SETPOS, TRUE, 4500);
    SendMessageA(control, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 4500), reinterpret_cast<LPARAM>(bar));
    EXPECT_EQ(host.statusText(), "15 sec");
    SendMessageA(bar, TBM_SETPOS, TRUE, 15000);
    SendMessageA(control, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 15000), reinterpret_cast<LPARAM>(bar));
    EXPECT_EQ(host.statusText(), "50 sec");
    SendMessageA(control, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, 15000), reinterpret_cast<LPARAM>(bar));
    EXPECT_TRUE(log.has("seek 50000"));

    // Each second's text shows for a second: any text since the play, as a
    // late timer may skip ahead.
    std::size_t textsBefore = 0;
    // The lambda holds textsBefore by reference, so assigning it again before each play moves the
    // start of the search and older texts no longer count.
    const auto shown = [&](const std::string& text) {
        return std::any_of(host.texts.begin() + static_cast<std::ptrdiff_t>(textsBefore), host.texts.end(),
                           [&](const std::string& t) { return t.find(text) != std::string::npos; });
    };
    // A play message without a range (and a NULL lParam) starts there.
    textsBefore = host.texts.size();
    SendMessageA(control, TQAC_PLAY, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return log.matching("play ").size() == 2; }, kLoadedWaitMs));
    EXPECT_EQ(log.matching("play ").back(), "play 50000 100000");
    ASSERT_TRUE(PumpUntil([&] { return shown("50 sec"); }, kLoadedWaitMs));

    click(control, kStop);
    ASSERT_TRUE(PumpUntil([&] { return modeOf(control) == 525; }, kLoadedWaitMs));
    // Start and end in milliseconds. The control reads both while SendMessageA runs, so a local
    // array is enough. 61000 shows as 1 min 1 sec, and play stops by itself at 62000.
    const DWORD range[2] = {61000, 62000};
    textsBefore = host.texts.size();
    SendMessageA(control, TQAC_PLAY, 0, reinterpret_cast<LPARAM>(range));
    ASSERT_TRUE(PumpUntil([&] { return log.has("play 61000 62000"); }, kLoadedWaitMs));
    ASSERT_TRUE(PumpUntil([&] { return shown("1 min 1 sec"); }, kLoadedWaitMs));
    ASSERT_TRUE(PumpUntil([&] { return modeOf(control) == 525; }, kLoadedWaitMs));
}

// The seek bar set before any device is open is where play starts: the
// MCI window's notices while it opens do not move it.
TEST_F(ControlTest, PlayWithoutARangeStartsWhereTheSeekBarWasLeftBeforeTheOpen)
{
    Host host;
    HWND control = host.createControl(kAllStyles);
    SetWindowTextA(control, streamMetafile("tqtest-seekfirst.scm", 100000).c_str());
    HWND bar = child(control, kSeekBar);
    SendMessageA(bar, TBM_SETPOS, TRUE, 15000);
    // With no device and no known length, letting go only clears the status text. The bar itself
    // keeps the place, and play reads it back after the open, when the length is known: 15000
    // becomes 50000 ms.
    SendMessageA(control, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, 15000), reinterpret_cast<LPARAM>(bar));
    ASSERT_FALSE(log.has("open")) << "no device yet";

    // A range of two zeros means the same as no range: start from the seek bar and play to the
    // end.
    const DWORD range[2] = {0, 0};
    SendMessageA(control, TQAC_PLAY, 0, reinterpret_cast<LPARAM>(range));
    ASSERT_TRUE(PumpUntil([&] { return log.has("play "); }, kLoadedWaitMs));
    EXPECT_EQ(log.matching("seek ").front(), "seek 50000");
    EXPECT_EQ(log.matching("play ").front(), "play 50000 100000");
    // Play stores the start it worked out before it seeks, so the position is already at least
    // 50000 even if no position notice has come yet.
    EXPECT_GE(SendMessageA(control, TQAC_GET_POSITION, 0, 0), 50000);
    click(control, kStop);
    ASSERT_TRUE(PumpUntil([&] { return modeOf(control) == 525; }, kLoadedWaitMs));
}

// At the end of the clip the control seeks to 0 and plays again before it would notify the host or
// change its mode. The host thus sees no stop and the mode stays 526 throughout.
TEST_F(ControlTest, LoopRestartsWithoutAStoppedNotice)
{
    Host host;
    HWND control = host.createControl(kAllStyles | TQACS_LOOP);
    SetWindowTextA(control, streamMetafile("tqtest-loop.scm", 400).c_str());
    click(control, kPlay);
    // At least three, since another round may begin between two looks at the log.
    ASSERT_TRUE(PumpUntil([&] { return log.matching("play ").size() >= 3; }, kLoadedWaitMs)) << "played three times";
    EXPECT_EQ(log.matching("play ").back(), "play 0 400");
    EXPECT_EQ(host.count(TQACN_STOPPED), 0);
    EXPECT_EQ(modeOf(control), 526u);
}

// The controls share one record of the MCI window that is playing, and a play stops the window
// found there if it is not its own. Each control has its own host, so the single stopped notice
// counted belongs to the first.
TEST_F(ControlTest, TheSecondControlStopsTheFirst)
{
    Host host;
    HWND first = host.createControl(kAllStyles);
    Host other(50, 200);
    HWND second = other.createControl(kAllStyles);
    SetWindowTextA(first, streamMetafile("tqtest-first.scm", 20000).c_str());
    SetWindowTextA(second, streamMetafile("tqtest-second.scm", 20000).c_str());
    click(first, kPlay);
    ASSERT_TRUE(PumpUntil([&] { return modeOf(first) == 526; }, kLoadedWaitMs));
    click(second, kPlay);
    ASSERT_TRUE(PumpUntil([&] { return modeOf(second) == 526 && modeOf(first) == 525; }, kLoadedWaitMs));
    EXPECT_EQ(host.count(TQACN_STOPPED), 1);
    EXPECT_TRUE(log.has("stop"));
}

// Notices go only to a status window, so without one the host hears nothing. The mode and the
// buttons must follow the device all the same.
TEST_F(ControlTest, StateFollowsTheDeviceWithoutAHostStatusWindow)
{
    Host host;
    HWND control = host.createControl(kAllStyles, 400, false);
    SetWindowTextA(control, streamMetafile("tqtest-nostatus.scm", kSeenPlayingMs).c_str());
    click(control, kPlay);
    ASSERT_TRUE(PumpUntil([&] { return modeOf(control) == 526; }, kLoadedWaitMs));
    EXPECT_FALSE(log.has("status-window")) << "none was set";
    ASSERT_TRUE(PumpUntil([&] { return modeOf(control) == 525; }, kLoadedWaitMs));
    EXPECT_TRUE(host.notes.empty());
    EXPECT_TRUE(IsWindowEnabled(child(control, kPlay)));
}

TEST_F(ControlTest, AFailedStartReturnsToStopped)
{
    Host host;
    HWND control = host.createControl(kAllStyles);
    SetWindowTextA(control, streamMetafile("tqtest-fail.scm", 500, true).c_str());
    click(control, kPlay);
    ASSERT_TRUE(PumpUntil([&] { return log.has("play "); }, kLoadedWaitMs));
    // Leaves time for late notices and timer ticks, which must not take the control out of the
    // stopped state it fell back to.
    PumpFor(300);
    EXPECT_EQ(modeOf(control), 525u);
    EXPECT_TRUE(IsWindowEnabled(child(control, kPlay)));
    EXPECT_EQ(host.count(TQACN_PLAYING), 0);
}

TEST_F(ControlTest, MetafileCopiesAndTheCloseSequence)
{
    Host host;
    HWND control = host.createControl(kAllStyles);
    // Copies are counted against this starting number, so the checks hold whatever was there
    // before.
    const int before = tempCopyCount();
    const std::string a = streamMetafile("tqtest-a.scm", kSeenPlayingMs), b = streamMetafile("tqtest-b.scm", kSeenPlayingMs);
    SetWindowTextA(control, a.c_str());
    SetWindowTextA(control, b.c_str());
    EXPECT_EQ(tempCopyCount(), before + 1) << "two quick metafiles leave one copy";
    // The failed open also drops the copy of the previous metafile, which brings the count back to
    // the start.
    SetWindowTextA(control, tempPath("tqtest-missing.scm").c_str());
    EXPECT_EQ(tempCopyCount(), before);
    EXPECT_FALSE(IsWindowEnabled(child(control, kPlay))) << "a missing metafile leaves it not ready";

    SetWindowTextA(control, a.c_str());
    click(control, kPlay);
    ASSERT_TRUE(PumpUntil([&] { return modeOf(control) == 526; }, kLoadedWaitMs));
    // Closing takes three steps: this message stops the device and posts a second that closes it,
    // which posts a third that destroys the window. The window therefore goes only while messages
    // are pumped.
    SendMessageA(control, TQAC_CLOSE, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(control); }, kLoadedWaitMs));
    EXPECT_TRUE(log.has("stop"));
    EXPECT_TRUE(log.has("close"));
    EXPECT_EQ(tempCopyCount(), before);

    // Bandwidth round trip through WIN.INI.
    HWND other = host.createControl(kAllStyles);
    SendMessageA(other, TQAC_SET_BANDWIDTH, 0, 28800);
    EXPECT_EQ(SendMessageA(other, TQAC_GET_BANDWIDTH, 0, 0), 28800);
    // A null value removes the key, so the control falls back to its default of 14400 and the test
    // leaves no setting behind.
    WriteProfileStringA("mcistream", "bandwidth", nullptr);
    EXPECT_EQ(SendMessageA(other, TQAC_GET_BANDWIDTH, 0, 0), 14400);
}

TEST_F(ControlTest, PropertiesOpenTheBareDevice)
{
    Host host;
    HWND control = host.createControl(kAllStyles);
    // Sends the menu's command directly, without opening the menu. No metafile is set, so the
    // exact log shows that the device is opened for the sheet alone and closed after it.
    SendMessageA(control, WM_COMMAND, 40005, 0);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"open ", "properties", "close"}));

    SetWindowTextA(control, streamMetafile("tqtest-props.scm", 5000).c_str());
    click(control, kPlay);
    ASSERT_TRUE(PumpUntil([&] { return modeOf(control) == 526; }, kLoadedWaitMs));
    SendMessageA(control, WM_COMMAND, 40005, 0);
    SendMessageA(control, WM_COMMAND, 40004, 0);
    EXPECT_TRUE(log.has("properties"));
    EXPECT_TRUE(log.has("clip-info")) << "a streamed clip's information comes from the driver";
}

// The volume the system holds: the wave mapper's, else the first device's
// (under Wine the mapper's cannot be read); none when neither answers.
std::optional<DWORD> systemVolume()
{
    DWORD volume = 0;
    if (waveOutGetVolume(reinterpret_cast<HWAVEOUT>(static_cast<UINT_PTR>(WAVE_MAPPER)), &volume) == MMSYSERR_NOERROR)
        return volume;
    if (waveOutGetNumDevs() > 0 && waveOutGetVolume(nullptr, &volume) == MMSYSERR_NOERROR)
        return volume;
    return std::nullopt;
}

TEST(Volume, UpDownStepsShowTheVolumeTheSystemHolds)
{
    Host host;
    HWND control = host.createControl(kAllStyles);
    SendMessageA(control, TQAC_SET_VOLUME, 0, 50);
    const std::optional<DWORD> set = systemVolume();
    if (set) {
        // The high word is the right channel; half of 65535, rounded down, is 32767.
        EXPECT_EQ(*set >> 16, 32767u) << "50% on the device the control reads";
    }
    HWND upDown = child(control, kUpDown);
    // The upper half (plus) raises the volume, the lower half (minus) lowers it.
    for (int y : {3, 24}) {
        // Cleared for each press, so that exactly one text per step can be asserted. No messages
        // are pumped between down and up, so the repeat timer adds no further step.
        host.texts.clear();
        SendMessageA(upDown, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(8, y));
        SendMessageA(upDown, WM_LBUTTONUP, 0, MAKELPARAM(8, y));
        ASSERT_EQ(host.texts.size(), 1u) << y;
        const std::optional<DWORD> held = systemVolume();
        EXPECT_EQ(held.has_value(), set.has_value());
        EXPECT_EQ(host.statusText(), held ? tqctl::volumeText(*held) : std::string(tqctl::kVolumeUnreadable)) << y;
        if (held) {
            // One step is 2047: 32767 rises to 34814, and the second press brings it back to
            // 32767.
            EXPECT_EQ(*held >> 16, y == 3 ? 32767u + 2047 : 32767u) << "one step up, then one down";
        }
        EXPECT_EQ(SendMessageA(upDown, 1128, 0, 0), 16) << "back at its rest position";
    }
}

// A parent that records the up-down's scroll notifications.
struct ScrollLog {
    static LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
    {
        if (m == WM_VSCROLL)
            codes().push_back({LOWORD(wp), static_cast<short>(HIWORD(wp))});
        return DefWindowProcA(w, m, wp, lp);
    }
    // A window procedure has no object to keep its records in, so they live in a static list. It
    // is never emptied, so a second test using it would also see this one's entries.
    static std::vector<std::pair<int, int>>& codes()
    {
        static std::vector<std::pair<int, int>> c;
        return c;
    }
};

TEST(UpDown, HoldingStepsEvery140MsUpToTheMaximum)
{
    registeredAtom();
    WNDCLASSA wc{};
    wc.lpfnWndProc = ScrollLog::proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "TqScrollLog";
    RegisterClassA(&wc);
    HWND parent = CreateWindowExA(0, "TqScrollLog", "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100, nullptr,
                                  nullptr, wc.hInstance, nullptr);
    HWND upDown = CreateWindowExA(0, TQAC_UPDOWN_CLASS_NAME, "", WS_CHILD | WS_VISIBLE, 0, 0, 16, 28, parent, nullptr,
                                  wc.hInstance, nullptr);
    ASSERT_TRUE(upDown);
    EXPECT_EQ(SendMessageA(upDown, 1126, 0, 0), MAKELONG(100, static_cast<WORD>(-100))) << "range at creation";
    // The new range runs from 0 to 4 and moves the position to its middle, 2. Two steps then reach
    // the maximum, and the later ones show what happens there.
    SendMessageA(upDown, 1125, 0, MAKELPARAM(0, 4));
    EXPECT_EQ(SendMessageA(upDown, 1128, 0, 0), 2) << "the mean of the range";
    SendMessageA(upDown, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(8, 24));
    // The first step is sent inside the press itself, before this clock starts; the other three
    // awaited come from the timer.
    const DWORD start = GetTickCount();
    PumpUntil([] { return ScrollLog::codes().size() >= 4; }, kLoadedWaitMs);
    const DWORD took = GetTickCount() - start;
    // The button stays held a little longer than one timer period, so steps continue before the
    // release.
    PumpFor(200);
    SendMessageA(upDown, WM_LBUTTONUP, 0, MAKELPARAM(8, 24));
    const auto codes = ScrollLog::codes();
    ASSERT_GE(codes.size(), 5u);
    EXPECT_EQ(codes[0], std::make_pair(4, 3));
    // The position goes 2, 3, 4 and then stays at 4, yet each tick is still reported to the
    // parent.
    EXPECT_EQ(codes[1], std::make_pair(4, 4));
    EXPECT_EQ(codes[2], std::make_pair(4, 4)) << "held at the maximum";
    // Three timer steps take about 420 ms, but only 250 is asked for, which leaves room for the
    // coarse ticks of GetTickCount.
    EXPECT_GE(took, 2 * 140u - 30) << "steps come from the 140 ms timer";
    EXPECT_EQ(codes.back(), std::make_pair(8, 4)) << "end scroll on release";
    // Destroying the parent destroys the up-down with it.
    DestroyWindow(parent);
}

}  // namespace
}  // namespace tqtest
