// The Wine harness that every Windows test relies on.
#include <windows.h>
#include <mmsystem.h>

#include <gtest/gtest.h>

#include <vector>

#include "audiocapture.h"
#include "dialogwatcher.h"

// The test thread is blocked inside MessageBoxA, so the call returns only because the watcher
// closes the box from its own thread.
TEST(Harness, MessageBoxIsClosedAndItsTextKept)
{
    // The watcher is shared by the whole process; dropping what earlier tests left makes the count
    // below this test's own.
    mmtest::dialogWatcher().takeClosed();
    MessageBoxA(nullptr, "Something went wrong", "Unit test", MB_OK | MB_ICONERROR);
    auto closed = mmtest::dialogWatcher().takeClosed();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].caption, "Unit test");
    EXPECT_EQ(closed[0].text, "Something went wrong");
}

TEST(Harness, ATestAnswersTheDialogsItTakesAndTheRestAreClosed)
{
    mmtest::dialogWatcher().takeClosed();
    mmtest::dialogWatcher().answerWith([](HWND box) {
        char caption[32] = {};
        GetWindowTextA(box, caption, sizeof caption);
        // Returning false leaves the box to the watcher, which cancels it: the "Other" box below
        // takes this path.
        if (lstrcmpA(caption, "Answered") != 0)
            return false;
        // Posting does not wait for the box's thread, and IDNO arrives as if that button had been
        // pressed.
        PostMessageA(box, WM_COMMAND, IDNO, 0);
        return true;
    });
    EXPECT_EQ(MessageBoxA(nullptr, "Go on?", "Answered", MB_YESNOCANCEL), IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, "Go on?", "Other", MB_YESNOCANCEL), IDCANCEL);
    // An answer that leaves its dialog open: closed a second later.
    mmtest::dialogWatcher().answerWith([](HWND) { return true; });
    EXPECT_EQ(MessageBoxA(nullptr, "Still here", "Unanswered", MB_OKCANCEL), IDCANCEL);
    // The watcher outlives this test, so the answering must end here or later tests would get it
    // too.
    mmtest::dialogWatcher().answerWith({});
    const auto closed = mmtest::dialogWatcher().takeClosed();
    ASSERT_EQ(closed.size(), 3u);
    EXPECT_EQ(closed[0].caption, "Answered");
    EXPECT_EQ(closed[2].text, "Still here");
}

TEST(Harness, PlayedAudioLandsInTheCapture)
{
    mmtest::clearCaptures();
    // One channel of 16 bits is 2 bytes a block, and 8000 blocks a second make 16000 bytes.
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    HWAVEOUT out;
    ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    std::vector<short> samples(800);
    // A ramp from -12000 to 17563, which fits a short without wrapping; no two samples are equal,
    // so a lost or shifted one shows in the comparison.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<short>(i * 37 - 12000);
    WAVEHDR header{};
    header.lpData = reinterpret_cast<char*>(samples.data());
    header.dwBufferLength = static_cast<DWORD>(samples.size() * sizeof(short));
    waveOutPrepareHeader(out, &header, sizeof header);
    waveOutWrite(out, &header, sizeof header);
    // CALLBACK_NULL means no notice of the end, so the done flag is polled, for at most five
    // seconds.
    const ULONGLONG deadline = GetTickCount64() + 5000;
    while (!(header.dwFlags & WHDR_DONE) && GetTickCount64() < deadline)
        Sleep(10);
    EXPECT_TRUE(header.dwFlags & WHDR_DONE);
    waveOutUnprepareHeader(out, &header, sizeof header);
    waveOutClose(out);

    auto captures = mmtest::readCaptures();
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].rate, 8000u);
    EXPECT_EQ(captures[0].channels, 1u);
    EXPECT_EQ(captures[0].bits, 16u);
    // The capture may be longer than the 1600 bytes played; a shorter one stops the test before
    // memcmp reads past its end.
    ASSERT_GE(captures[0].bytes.size(), header.dwBufferLength);
    EXPECT_EQ(0, memcmp(captures[0].bytes.data(), samples.data(), header.dwBufferLength));
}

TEST(Harness, QueuedAnswersCloseTheNextDialogsThenTheyAreCancelledAgain)
{
    mmtest::dialogWatcher().takeClosed();
    mmtest::dialogWatcher().answerNext({{IDNO, {}}, {IDYES, {}}});
    EXPECT_EQ(MessageBoxA(nullptr, "First?", "Unit test", MB_YESNO), IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, "Second?", "Unit test", MB_YESNO | MB_ICONQUESTION), IDYES);
    // Both queued answers are used up by now, so this box is cancelled.
    EXPECT_EQ(MessageBoxA(nullptr, "Third?", "Unit test", MB_OKCANCEL), IDCANCEL);
    const auto closed = mmtest::dialogWatcher().takeClosed();
    ASSERT_EQ(closed.size(), 3u);
    EXPECT_EQ(closed[0].text, "First?");
    EXPECT_EQ(closed[0].command, IDNO);
    EXPECT_EQ(closed[1].command, IDYES);
    EXPECT_EQ(closed[2].command, 0);
}
