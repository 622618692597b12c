// The control playing a clip of the stand-in streaming server through the
// real mcistream.dll: every text the host's status window receives, the
// driver's connect texts among them, and the URLs the driver writes (both
// windows handed over by the control's private commands), an open error
// told in the host's window, the driver's sheets the context menu asks for,
// the notifications, the audio that reached the sound device, and the
// machine's MCI configuration, which the control only reads.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audiocapture.h"
#include "controllertexts.h"
#include "controlfixture.h"
#include "dialogwatcher.h"
#include "playback.h"
#include "playerdefs.h"
#include "sessioncore.h"
#include "streamserver.h"
#include "tqafwriter.h"
#include "tqctl32.h"

namespace tqtest {
namespace {

constexpr std::size_t kPacketBytes = 560;  // 280 samples, 11025 Hz mono 16-bit
constexpr std::size_t kPackets = 60;       // about 1.5 s
constexpr char kClipPath[] = "clips/steps.tqa";

using Bytes = std::vector<std::uint8_t>;

// Samples that never repeat within the clip, so that audio out of place
// never matches.
Bytes clipPcm()
{
    Bytes pcm(kPackets * kPacketBytes);
    for (std::size_t i = 0; i < pcm.size() / 2; ++i) {
        const auto s = static_cast<std::int16_t>(static_cast<int>(i * 7919 % 24000) - 12000);
        pcm[2 * i] = static_cast<std::uint8_t>(s);
        pcm[2 * i + 1] = static_cast<std::uint8_t>(s >> 8);
    }
    return pcm;
}

streamserver::Clip serverClip(const Bytes& pcm)
{
    streamserver::Clip clip;
    EXPECT_TRUE(streamserver::loadTqaf(tqafwriter::buildTqaf(tqafwriter::monoPcmContent(pcm, 11025, kPacketBytes / 2)), clip));
    return clip;
}

std::string windowText(HWND w)
{
    char text[512] = {};
    GetWindowTextA(w, text, sizeof text);
    return text;
}

// The device reports stopped between the seek and the start of the stream
// (the control tells the host so): the stop that counts comes after play.
bool stoppedAfterPlaying(const Host& host)
{
    const auto playing = std::find_if(host.notes.begin(), host.notes.end(),
                                      [](const auto& n) { return n.first == TQACN_PLAYING; });
    return std::find_if(playing, host.notes.end(), [](const auto& n) { return n.first == TQACN_STOPPED; }) !=
           host.notes.end();
}

std::ptrdiff_t textAt(const Host& host, const std::string& text)
{
    return std::find(host.texts.begin(), host.texts.end(), text) - host.texts.begin();
}

DWORD lengthNoted(const Host& host)
{
    for (const auto& [note, value] : host.notes)
        if (note == TQACN_LENGTH && value)
            return static_cast<DWORD>(value);
    return 0;
}

// The control's own texts while a stream opens and starts: cleared, its
// seeking text and its time texts.
bool isControlsPassingText(const std::string& text)
{
    long a = 0, b = 0;
    char rest = 0;
    return text.empty() || text == "Seeking..." || std::sscanf(text.c_str(), "%ld sec%c", &a, &rest) == 1 ||
           std::sscanf(text.c_str(), "%ld min %ld sec%c", &a, &b, &rest) == 2;
}

// Every text from the control's first one up to the driver's "Playing...",
// in order, against what the control and the driver write: the control's
// "Contacting Castpoint...", the driver's, then its text naming the server,
// sent with one dot more every half second while it waits (at least
// `dotted` times), "Server contacted", the transport, then buffering that
// rises up to "Playing...". The control's passing texts may come between.
// The first mismatch, or "" when all match.
std::string mismatchInOpenTexts(const std::vector<std::string>& texts, std::uint16_t port, int dotted)
{
    char contactingAt[128];
    std::snprintf(contactingAt, sizeof contactingAt, mcistream::sessiontext::kContactingAtPort, "127.0.0.1", port);
    std::size_t i = 0;
    auto next = [&]() -> const std::string* {
        while (i < texts.size() && isControlsPassingText(texts[i]))
            ++i;
        return i < texts.size() ? &texts[i] : nullptr;
    };
    auto expect = [&](const std::string& want) -> std::string {
        const std::string* got = next();
        if (!got || *got != want)
            return "wanted \"" + want + "\" at " + std::to_string(i);
        ++i;
        return "";
    };
    for (const std::string& want : {std::string("Contacting Castpoint..."), std::string(mcistream::sessiontext::kContacting)})
        if (std::string e = expect(want); !e.empty())
            return e;
    std::string waiting = contactingAt;
    for (int dots = 0; dots < dotted; ++dots)
        if (std::string e = expect(waiting += "."); !e.empty())
            return e;
    for (waiting += "."; next() && *next() == waiting; waiting += ".")
        ++i;
    for (const std::string& want : {std::string(mcistream::sessiontext::kContacted),
                                   std::string(mcistream::controllertext::kUsingUdp), std::string(mcifw::text::kBuffering)})
        if (std::string e = expect(want); !e.empty())
            return e;
    int percent = 0;
    for (const std::string* got = next(); got && *got != mcifw::text::kPlaying; ++i, got = next()) {
        int now = -1;
        if (std::sscanf(got->c_str(), "Buffering %d%%", &now) != 1 || now <= percent || now > 100)
            return "wanted buffering above " + std::to_string(percent) + "% at " + std::to_string(i);
        percent = now;
    }
    if (percent != 100)
        return "buffering ended at " + std::to_string(percent) + "%";
    return expect(mcifw::text::kPlaying);
}

class StreamedClip : public testing::Test {
protected:
    StreamedClip()
    {
        // As the driver's installer leaves it: the device type and the
        // metafile extension.
        registry_.set(kMciKey, TQAC_STREAM_DEVICE, moduleFolder() + "mcistream.dll");
        registry_.set(kExtensionsKey, "scm", TQAC_STREAM_DEVICE);
        mmtest::clearCaptures();
        mmtest::dialogWatcher().takeClosed();
    }

    std::string metafile(std::uint16_t port)
    {
        return writeFile("tqstream.scm", "[Server]\r\naddress=127.0.0.1\r\nport=" + std::to_string(port) +
                                             "\r\n[Source]\r\ndefault=" + kClipPath +
                                             "\r\n[Transport]\r\nLatency=1\r\n[Timeline]\r\n0=http://example.com/first\r\n");
    }

    RegistryChanges registry_;
};

TEST_F(StreamedClip, PlaysThroughTheDriverWithItsTextsUrlsSheetsAndAudio)
{
    const Bytes pcm = clipPcm();
    streamserver::Options o;
    o.clips[kClipPath] = serverClip(pcm);
    o.intervalMs = 5;
    o.openReplyDelayMs = 1200;  // the driver waits: its text naming the server gets two dots
    streamserver::StreamServer server(o);
    ASSERT_TRUE(server.start());

    const int copies = tempCopyCount();
    Host host;
    HWND control = host.createControl(kAllStyles);
    SetWindowTextA(control, metafile(server.port()).c_str());
    SendMessageA(GetDlgItem(control, kPlay), BM_CLICK, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return host.count(TQACN_PLAYING) > 0; }, 10000))
        << testing::PrintToString(host.texts);
    EXPECT_EQ(mismatchInOpenTexts(host.texts, server.port(), 2), "") << testing::PrintToString(host.texts);

    const DWORD length = static_cast<DWORD>(std::lround(kPackets * kPacketBytes * 1000.0 / 22050));
    EXPECT_EQ(lengthNoted(host), length);
    EXPECT_EQ(SendMessageA(control, TQAC_GET_LENGTH, 0, 0), static_cast<LRESULT>(length));
    EXPECT_EQ(windowText(host.urlWindow()), "http://example.com/first") << "the driver's timeline URL";

    ASSERT_TRUE(PumpUntil([&] { return stoppedAfterPlaying(host); }, 15000)) << "the clip ends by itself";
    EXPECT_EQ(server.packetsSent(), kPackets);
    EXPECT_EQ(SendMessageA(control, TQAC_GET_MODE, 0, 0), 525);
    // How many position notices a play gives, and where, follows the
    // machine's speed; that they come, in order, within the clip and up to
    // its end, does not.
    const auto stopped = std::find_if(std::find_if(host.notes.begin(), host.notes.end(),
                                                   [](const auto& n) { return n.first == TQACN_PLAYING; }),
                                      host.notes.end(), [](const auto& n) { return n.first == TQACN_STOPPED; });
    std::vector<LPARAM> positions;
    for (auto n = host.notes.begin(); n != stopped; ++n)
        if (n->first == TQACN_POSITION)
            positions.push_back(n->second);
    ASSERT_FALSE(positions.empty());
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << testing::PrintToString(positions);
    EXPECT_GT(positions.back(), 0) << testing::PrintToString(positions);
    EXPECT_LE(positions.back(), static_cast<LPARAM>(length)) << testing::PrintToString(positions);
    EXPECT_LT(textAt(host, "1 sec"), static_cast<std::ptrdiff_t>(host.texts.size()))
        << "the control's time texts as it played";

    const auto captures = mmtest::readCaptures();
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].rate, 11025u);
    const Bytes heard = playback::withoutSinkSilence(captures[0], pcm, 4410);
    EXPECT_NE(std::search(heard.begin(), heard.end(), pcm.begin(), pcm.end()), heard.end())
        << "the whole clip, in order; " << heard.size() << " bytes heard";

    // The driver's sheets, asked for through the open device.
    mmtest::dialogWatcher().takeClosed();
    SendMessageA(control, WM_COMMAND, 40004, 0);
    SendMessageA(control, WM_COMMAND, 40005, 0);
    const auto sheets = mmtest::dialogWatcher().takeClosed();
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_EQ(sheets[0].caption, "Audio Clip Information");
    EXPECT_EQ(sheets[1].caption, "Corvanta Tunedeck Properties");

    DestroyWindow(control);
    EXPECT_EQ(tempCopyCount(), copies);
    EXPECT_EQ(machineValue(kExtensionsKey, "scm"), TQAC_STREAM_DEVICE);
}

// A host whose window closes while the control plays a streamed clip:
// the quit its WM_DESTROY posts, before the control closes the clip, is
// still there for the host's own message loop, which then ends.
TEST_F(StreamedClip, AHostClosedWhileTheClipPlaysLeavesItsMessageLoop)
{
    streamserver::Options o;
    o.clips[kClipPath] = serverClip(clipPcm());  // paced in real time: it plays on
    streamserver::StreamServer server(o);
    ASSERT_TRUE(server.start());
    Host host;
    HWND control = host.createControl(kAllStyles);
    static WNDPROC hostProc = nullptr;
    hostProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
        host.window(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
            if (m == WM_DESTROY)
                PostQuitMessage(7);
            return CallWindowProcA(hostProc, w, m, wp, lp);
        })));
    SetWindowTextA(control, metafile(server.port()).c_str());
    SendMessageA(GetDlgItem(control, kPlay), BM_CLICK, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return host.count(TQACN_PLAYING) > 0; }, 10000))
        << testing::PrintToString(host.texts);

    DestroyWindow(host.window());
    // The loop of a host: it ends on WM_QUIT; a timer keeps it waking so
    // that a quit lost for good ends the test instead of hanging it.
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, nullptr);
    const DWORD start = GetTickCount();
    MSG msg{};
    BOOL got = 1;
    while (GetTickCount() - start < 5000 && (got = GetMessageA(&msg, nullptr, 0, 0)) > 0)
        DispatchMessageA(&msg);
    KillTimer(nullptr, timer);
    EXPECT_EQ(got, 0) << "the host's loop took its quit";
    EXPECT_EQ(msg.wParam, 7u);
}

// A host that destroys the control when the driver's text says the server
// answered, which comes while the control's open still runs: the open ends,
// the device closes, and nothing runs on in what the control freed.
WNDPROC g_destroyingHostProc = nullptr;
HWND g_controlToDestroy = nullptr;

LRESULT CALLBACK destroyOnContacted(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    const LRESULT r = CallWindowProcA(g_destroyingHostProc, w, m, wp, lp);
    if (m == WM_SETTEXT && lp && g_controlToDestroy &&
        std::string(reinterpret_cast<const char*>(lp)) == mcistream::sessiontext::kContacted) {
        HWND control = g_controlToDestroy;
        g_controlToDestroy = nullptr;
        DestroyWindow(control);
    }
    return r;
}

int openMciDevices()
{
    char count[32] = {};
    mciSendStringA("sysinfo all quantity open", count, sizeof count, nullptr);
    return std::atoi(count);
}

TEST_F(StreamedClip, DestroyedWhenTheDriverSaysTheServerAnsweredWhileItOpens)
{
    streamserver::Options o;
    o.clips[kClipPath] = serverClip(clipPcm());
    streamserver::StreamServer server(o);
    ASSERT_TRUE(server.start());
    Host host;
    HWND control = host.createControl(kAllStyles);
    SetWindowTextA(control, metafile(server.port()).c_str());
    g_destroyingHostProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(host.window(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(destroyOnContacted)));
    g_controlToDestroy = control;
    SendMessageA(GetDlgItem(control, kPlay), BM_CLICK, 0, 0);
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(control); }, 10000)) << testing::PrintToString(host.texts);
    EXPECT_TRUE(PumpUntil([] { return openMciDevices() == 0; }, 10000)) << "the device closed after the open";
    PumpFor(300);
    SetWindowLongPtrA(host.window(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_destroyingHostProc));
    g_controlToDestroy = nullptr;
}

// The driver's error while it opens goes to the host: its text becomes the
// status text, and its box (the driver always shows one at open) has the
// host window as owner.
TEST_F(StreamedClip, AnOpenErrorIsToldInTheHostsStatusWindow)
{
    std::uint16_t closedPort = 0;
    {
        streamserver::StreamServer gone{streamserver::Options{}};
        ASSERT_TRUE(gone.start());
        closedPort = gone.port();
    }
    Host host;
    HWND control = host.createControl(kAllStyles);
    std::atomic<HWND> owner{nullptr};
    std::atomic<int> boxes{0};
    mmtest::dialogWatcher().answerWith([&](HWND dialog) {
        char caption[64] = {};
        GetWindowTextA(dialog, caption, sizeof caption);
        if (std::string(caption) != mcistream::controllertext::kCaption)
            return false;
        owner = GetWindow(dialog, GW_OWNER);
        ++boxes;
        PostMessageA(dialog, WM_COMMAND, IDOK, 0);
        return true;
    });
    SetWindowTextA(control, metafile(closedPort).c_str());
    SendMessageA(GetDlgItem(control, kPlay), BM_CLICK, 0, 0);
    PumpFor(200);
    mmtest::dialogWatcher().answerWith({});
    std::vector<mmtest::ClosedDialog> boxesShown;
    for (const auto& d : mmtest::dialogWatcher().takeClosed())
        if (d.caption == mcistream::controllertext::kCaption)
            boxesShown.push_back(d);
    ASSERT_EQ(boxesShown.size(), 1u) << testing::PrintToString(host.texts);
    EXPECT_EQ(boxes.load(), 1);
    EXPECT_EQ(owner.load(), host.window());
    EXPECT_NE(std::find(host.texts.begin(), host.texts.end(), boxesShown[0].text), host.texts.end())
        << boxesShown[0].text << " in " << testing::PrintToString(host.texts);
    EXPECT_EQ(SendMessageA(control, TQAC_GET_MODE, 0, 0), 525);
    DestroyWindow(control);
}

// A machine whose MCI configuration maps no extension to the driver (an
// installer that put the device type only): the control opens the copy on
// the device name, so the driver is reached (and tells that nothing answers
// at the metafile's port), and the configuration stays as it was.
TEST_F(StreamedClip, AClipOpensOnTheDeviceNameWithoutTheExtensionMapping)
{
    registry_.remove(kExtensionsKey, "scm");
    Host host;
    HWND control = host.createControl(kAllStyles);
    SetWindowTextA(control, metafile(1).c_str());
    PumpFor(200);  // the control shows its stopped state
    SendMessageA(GetDlgItem(control, kPlay), BM_CLICK, 0, 0);
    PumpFor(200);
    EXPECT_EQ(machineValue(kExtensionsKey, "scm"), "");
    EXPECT_EQ(SendMessageA(control, TQAC_GET_MODE, 0, 0), 525);
    const bool driverSpoke = std::any_of(host.texts.begin(), host.texts.end(), [](const std::string& t) {
        return t.rfind("Cannot connect to the Castpoint.", 0) == 0;
    });
    EXPECT_TRUE(driverSpoke) << testing::PrintToString(host.texts);
    DestroyWindow(control);
}

}  // namespace
}  // namespace tqtest
