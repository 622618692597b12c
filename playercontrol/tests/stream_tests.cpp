// The control playing a clip of the stand-in streaming server through the
// real mcistream.dll: the texts and URLs the driver writes into the host's
// windows (handed over by the control's private commands), the driver's
// sheets the context menu asks for, the notifications, the audio that
// reached the sound device, and the "scm" extension the control maps.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "audiocapture.h"
#include "controlfixture.h"
#include "dialogwatcher.h"
#include "playback.h"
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

class StreamedClip : public testing::Test {
protected:
    StreamedClip()
    {
        // As an installer that knows nothing of the control leaves it: the
        // device type only.
        registry_.set(kMciKey, TQAC_STREAM_DEVICE, moduleFolder() + "mcistream.dll");
        registry_.remove(kExtensionsKey, "scm");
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
    streamserver::StreamServer server(o);
    ASSERT_TRUE(server.start());

    const int copies = tempCopyCount();
    Host host;
    HWND control = host.createControl(kAllStyles);
    SetWindowTextA(control, metafile(server.port()).c_str());
    SendMessageA(GetDlgItem(control, kPlay), BM_CLICK, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return host.count(TQACN_PLAYING) > 0; }, 10000))
        << testing::PrintToString(host.texts);
    EXPECT_EQ(machineValue(kExtensionsKey, "scm"), TQAC_STREAM_DEVICE) << "the control maps its copies' extension";

    const DWORD length = static_cast<DWORD>(std::lround(kPackets * kPacketBytes * 1000.0 / 22050));
    EXPECT_EQ(lengthNoted(host), length);
    EXPECT_EQ(SendMessageA(control, TQAC_GET_LENGTH, 0, 0), static_cast<LRESULT>(length));
    // The control's text while it opens, then the driver's own in the same
    // window, which the control handed over.
    const std::ptrdiff_t contacting = textAt(host, "Contacting Castpoint..."),
                         transport = textAt(host, "Using UDP Transport..."), buffered = textAt(host, "Buffering 100%"),
                         started = textAt(host, "Playing...");
    EXPECT_LT(contacting, transport);
    EXPECT_LT(transport, buffered);
    EXPECT_LT(buffered, started);
    EXPECT_LT(started, static_cast<std::ptrdiff_t>(host.texts.size())) << testing::PrintToString(host.texts);
    EXPECT_EQ(windowText(host.urlWindow()), "http://example.com/first") << "the driver's timeline URL";

    ASSERT_TRUE(PumpUntil([&] { return stoppedAfterPlaying(host); }, 15000)) << "the clip ends by itself";
    EXPECT_EQ(server.packetsSent(), kPackets);
    EXPECT_EQ(SendMessageA(control, TQAC_GET_MODE, 0, 0), 525);
    EXPECT_GT(host.count(TQACN_POSITION), 2);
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
}

}  // namespace
}  // namespace tqtest
