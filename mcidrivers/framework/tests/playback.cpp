// End-to-end playback helper (see playback.h).
#include <gtest/gtest.h>

#include "playback.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "mcidrivertest.h"
#include "playerdefs.h"
#include "tqafreader.h"
#include "tqafwriter.h"
#include "tqauplayer.h"

namespace playback {
namespace {

// Bounds for what a loaded machine with two busy cores may need (the codec
// manager loading a driver, the sound device opening, a clip of a few
// seconds played): each wait ends as soon as what it waits for happens.
constexpr DWORD kOpenTimeoutMs = 60000;
// Also bounds the task thread's wait for the packets to be handed over, not just the client's wait
// for the end of data.
constexpr DWORD kPlayTimeoutMs = 60000;

// Waits for `h` while this thread's messages (the player's status texts,
// sent from the task thread) keep flowing.
bool waitPumping(HANDLE h, DWORD timeoutMs)
{
    // Unsigned subtraction keeps the elapsed time right even when the tick counter wraps during
    // the wait.
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeoutMs)
            return false;
        // With one handle, WAIT_OBJECT_0 means that `h` is signalled and WAIT_OBJECT_0 + 1 that
        // messages have arrived. The timeout is what remains of the whole budget, so steady
        // message traffic cannot extend it.
        const DWORD r = MsgWaitForMultipleObjects(1, &h, FALSE, timeoutMs - elapsed, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0)
            return true;
        // Timeouts and failed waits both end here and count as not signalled.
        if (r != WAIT_OBJECT_0 + 1)
            return false;
        MSG msg;
        // The queue is emptied before waiting again, because the wait wakes for new input and not
        // for messages already seen. PeekMessage also delivers messages sent from other threads,
        // which releases the task thread from its SendMessage.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
    }
}

// Shared by the client thread in play(), which fills it in and closes the handles, and the task
// thread, which runs the player. The events order their access: `player` and result->open may be
// read once `opened` is set.
struct Task {
    const Clip* clip = nullptr;
    UINT latency = 0;
    HWND status = nullptr;
    HANDLE opened = nullptr;
    HANDLE ended = nullptr;
    HANDLE handedOver = nullptr;  // every packet of the clip has been posted
    TQauPlayer* player = nullptr;
    Result* result = nullptr;
    // The statuses and posted messages need no lock, since the status window belongs to the client
    // thread and its procedure runs there.
    std::mutex lock;  // guards result->progress
};

// The player's progress callback. `context` is the Task given to Open; each value is kept, and the
// end-of-data value releases the client waiting in play().
void CALLBACK onProgress(void* context, LONG value)
{
    auto* task = static_cast<Task*>(context);
    std::lock_guard<std::mutex> guard(task->lock);
    task->result->progress.push_back(value);
    if (value == mcifw::kProgressEndOfData)
        SetEvent(task->ended);
}

// Opens the player, reports the outcome through `opened`, then dispatches messages until WM_QUIT
// arrives. The event is set even if Open fails, so that the client sees the error instead of
// running into its timeout.
DWORD WINAPI taskThread(void* parameter)
{
    auto* task = static_cast<Task*>(parameter);
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // a queue before anyone posts
    {
        // The inner scope destroys the player on the thread that made it, before that thread ends.
        TQauPlayer player(GetModuleHandleA(nullptr));
        const mcifw::ClipParameters& clip = task->clip->clip;
        // The total is count times mean packet size, for example 15 * 800 = 12000 bytes, and
        // serves as both the length and the end position.
        const DWORD total = clip.packetCount * clip.avgPacketBytes;
        task->result->open = player.Open(reinterpret_cast<const WAVEFORMATEX*>(task->clip->format.data()),
                                         static_cast<DWORD>(task->clip->format.size()), clip, task->status,
                                         onProgress, task, 0, total, task->latency, FALSE);
        player.SetTotalBytes(total);
        player.SetEndPosition(total);
        // Must be stored before `opened` is set, because the client posts packets through this
        // pointer as soon as its wait returns.
        task->player = &player;
        SetEvent(task->opened);
        if (task->result->open == 0) {
            // The player starts taking packets only once the client has posted
            // them all: a client thread that the machine's load holds back
            // would otherwise leave the player short of packets, and it would
            // play silence to keep the device running while it waits.
            WaitForSingleObject(task->handedOver, kPlayTimeoutMs);
            // Ends on WM_QUIT, where GetMessage returns 0, and on an error, where it returns -1.
            while (GetMessageA(&msg, nullptr, 0, 0) > 0)
                DispatchMessageA(&msg);
        }
        // The counters are read before Close; the client reads them only after waiting for this
        // thread to end.
        task->result->received = player.GetReceivedCount();
        task->result->lost = player.GetLostCount();
        player.Close();
        task->player = nullptr;
    }
    return 0;
}

// Where statusProc records, as a window procedure gets no context of its own here. Being a single
// pointer, it allows one play() at a time; while it is null, messages go to the default handling.
Result* statusResult = nullptr;

LRESULT CALLBACK statusProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (statusResult && message == mcifw::MSG_STATUS_TEXT) {
        // The text is copied into the result, so nothing depends on the sender's buffer after this
        // returns.
        statusResult->statuses.emplace_back(reinterpret_cast<const char*>(lParam));
        return 0;
    }
    // WM_USER up to 0x7FFF is the range for a window class's private messages; system messages
    // fall through to DefWindowProc.
    if (statusResult && message >= WM_USER && message < 0x8000) {
        statusResult->posted.push_back(message);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND makeStatusWindow()
{
    // Registered once per process, since registering the same class name a second time would fail.
    // Later calls reuse the atom and only create a window.
    static const ATOM atom = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = statusProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "PlaybackTestStatus";
        return RegisterClassA(&wc);
    }();
    // A message-only window is never shown, but still receives the messages sent or posted to its
    // handle.
    return atom ? CreateWindowExA(0, "PlaybackTestStatus", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleA(nullptr), nullptr)
                : nullptr;
}

// Returns the path even if the file could not be written; play() then notices when the reader
// fails to open it.
std::string writeClipFile(const Clip& clip, const char* fileName)
{
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    const std::string path = std::string(dir) + fileName;
    tqafwriter::TqafContent content;
    content.format = clip.format;
    content.clip = clip.clip;
    content.packets = clip.packets;
    const Bytes file = tqafwriter::buildTqaf(content);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }
    return path;
}

}  // namespace

Result play(const Clip& clip, const std::set<std::size_t>& dropped, UINT latencySeconds, const char* fileName)
{
    Result result;
    statusResult = &result;
    Task task;
    task.clip = &clip;
    task.latency = latencySeconds;
    task.status = makeStatusWindow();
    // The events are manual-reset, so one that is set before its wait begins is still seen, and
    // setting `handedOver` twice does no harm.
    task.opened = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    task.ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    task.handedOver = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    task.result = &result;

    const std::string path = writeClipFile(clip, fileName);
    TqafReader reader;
    // The result is checked with EXPECT, so a failure is reported while the thread and handles
    // below are still cleaned up.
    const bool readable = reader.Open(path.c_str(), MMIO_READ, 0) != nullptr &&
                          reader.EnterData(clip.clip.planar() ? mcifw::kDataPlanar : mcifw::kDataPackets) == 0;
    EXPECT_TRUE(readable) << path;

    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, taskThread, &task, 0, &threadId);
    const bool opened = waitPumping(task.opened, kOpenTimeoutMs);
    EXPECT_TRUE(opened) << "the player opens";
    if (opened && result.open == 0 && readable) {
        // Sized for the largest packet of the clip, so one buffer serves every read.
        Bytes packet(clip.clip.maxPacketBytes);
        for (std::size_t i = 0; i < clip.clip.packetCount; ++i) {
            // ReadPacket takes the size by pointer, so it is set to the full buffer size again for
            // each packet.
            LONG size = static_cast<LONG>(packet.size());
            const LONG n = reader.ReadPacket(packet.data(), &size, -1);
            EXPECT_GE(n, 0) << "packet " << i;
            if (n < 0)
                break;
            // A dropped packet is still read, which keeps the reader in step, but not posted. The
            // next one carries its own index as sequence number, so the player sees a gap.
            if (!dropped.count(i)) {
                EXPECT_TRUE(task.player->PostTcpPacket(packet.data(), static_cast<DWORD>(n), static_cast<WORD>(i)));
            }
        }
        SetEvent(task.handedOver);
        result.ended = waitPumping(task.ended, kPlayTimeoutMs);
    }
    // Needed when the block above was skipped or left early: a task thread whose player did open
    // would otherwise sit out its full timeout waiting for packets.
    SetEvent(task.handedOver);
    // Reaches the thread because its PeekMessage created a queue before `opened` was set. It ends
    // the GetMessage loop and lets the player close.
    PostThreadMessageA(threadId, WM_QUIT, 0, 0);
    // Pumping matters here too: a status text sent while the player closes would block the task
    // thread if this thread merely waited.
    EXPECT_TRUE(waitPumping(thread, kOpenTimeoutMs)) << "the task thread ends";
    CloseHandle(thread);
    CloseHandle(task.opened);
    CloseHandle(task.ended);
    CloseHandle(task.handedOver);
    // Destroyed by the thread that created it, as Windows requires, and after the task thread is
    // waited for.
    DestroyWindow(task.status);
    reader.Close();
    DeleteFileA(path.c_str());
    statusResult = nullptr;
    return result;
}

::testing::AssertionResult sameAudio(const Bytes& captured, const Bytes& expected, std::size_t slack)
{
    if (captured.size() < expected.size())
        return ::testing::AssertionFailure() << "captured " << captured.size() << " bytes, expected "
                                             << expected.size();
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (captured[i] != expected[i])
            return ::testing::AssertionFailure() << "first difference at byte " << i << " of " << expected.size()
                                                 << ": " << int(captured[i]) << " for " << int(expected[i]);
    // Only bytes past the expected clip count against the slack. With 24000 expected and a slack
    // of 1600, up to 25600 bytes pass if the rest are zero.
    const std::size_t extra = captured.size() - expected.size();
    for (std::size_t i = expected.size(); i < captured.size(); ++i)
        if (captured[i] != 0)
            return ::testing::AssertionFailure() << extra << " bytes after the clip, not all silence";
    if (extra > slack)
        return ::testing::AssertionFailure() << extra << " bytes of silence after the clip";
    return ::testing::AssertionSuccess();
}

Bytes withoutSinkSilence(const mmtest::Capture& captured, const Bytes& expected, std::size_t slack,
                         const std::vector<bool>& unknown)
{
    const Bytes& in = captured.bytes;
    // Ten milliseconds in bytes, in whole frames: 22050 Hz mono 16-bit gives 220 frames or 440
    // bytes, 8000 Hz gives 160. A period of 0 turns the removal off.
    const std::size_t period = std::size_t{captured.rate} / 100 * captured.channels * (captured.bits / 8);
    // Positions beyond the end of `unknown` count as known, so an empty vector means that the
    // whole clip is known.
    const auto known = [&](std::size_t j) { return j >= unknown.size() || !unknown[j]; };
    const auto silentPeriodAt = [&](std::size_t i) {
        return period > 0 && i + period <= in.size() &&
               std::all_of(in.begin() + i, in.begin() + i + period, [](std::uint8_t b) { return b == 0; });
    };
    // A period of silence belongs to the clip only where the clip is that silence.
    const auto clipHasPeriodAt = [&](std::size_t i, std::size_t j) {
        // With less than a period of the clip left, a silent period is taken for the sink's.
        if (j + period > expected.size())
            return false;
        // One unknown byte is enough to say no, so a silent period over an unknown stretch is
        // removed as the sink's. A caller that marks bytes unknown thus sees them shortened if
        // they were played as silence.
        for (std::size_t k = 0; k < period; ++k)
            if (!known(j + k) || expected[j + k] != in[i + k])
                return false;
        return true;
    };
    Bytes out;
    out.reserve(in.size());
    std::size_t i = 0;
    // `i` walks the capture and `j` the clip. A removed period advances only `i`, and a kept byte
    // advances both. Kept bytes are not compared with `expected`, so real differences remain for
    // sameAudio to report.
    for (std::size_t j = 0; j < expected.size() && i < in.size();) {
        if (silentPeriodAt(i) && !clipHasPeriodAt(i, j)) {
            i += period;
            continue;
        }
        out.push_back(in[i++]);
        ++j;
    }
    // Whatever follows the end of the clip is kept for now and trimmed below.
    out.insert(out.end(), in.begin() + i, in.end());
    // Beyond the slack, trailing silence is the sink's: whole periods, and
    // the lead-in of less than one it writes when it ran dry before the
    // clip's last few frames.
    const std::size_t kept = expected.size() + slack;
    // Cuts at most one period at a time and never below `kept`: with 1500 bytes, a limit of 1000
    // and a period of 440, it goes to 1060 and then to 1000. A non-zero byte in the part to be cut
    // stops it, so stray sound stays visible.
    while (period > 0 && out.size() > kept) {
        const std::size_t cut = std::min(period, out.size() - kept);
        if (!std::all_of(out.end() - static_cast<std::ptrdiff_t>(cut), out.end(), [](std::uint8_t b) { return b == 0; }))
            break;
        out.resize(out.size() - cut);
    }
    return out;
}

::testing::AssertionResult sameAudio(const mmtest::Capture& captured, const Bytes& expected, std::size_t slack)
{
    return sameAudio(withoutSinkSilence(captured, expected, slack), expected, slack);
}

std::vector<mmtest::Capture> capturesHolding(unsigned rate, const Bytes& expected, std::size_t bytes, DWORD ms)
{
    std::vector<mmtest::Capture> found;
    // The list is fetched anew at each poll, and the last one is returned even on timeout, so the
    // caller must check it. The slack of 0 trims silence after the clip, which therefore cannot
    // make up for missing bytes.
    mmtest::PumpUntil(
        [&] {
            found = mcidrivertest::CapturesAt(rate);
            return found.size() == 1 && withoutSinkSilence(found[0], expected, 0).size() >= bytes;
        },
        ms);
    return found;
}

}  // namespace playback
