// mcistream.dll against a server and a network that misbehave one way at a
// time: replies that never come or lie, the connection closed at every byte
// of the replies, clip parameters that are short or whose length wraps, huge
// INFO lists, datagrams too large for any packet, and metafiles past their
// limits. Each opens and plays through the system's MCI as a client would.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audiocapture.h"
#include "drivertestsupport.h"
#include "mcistream.h"
#include "messagepump.h"
#include "playback.h"
#include "streamserver.h"

namespace {

using namespace drivertest;
using mmtest::PumpUntil;

constexpr int kPackets = 40;
constexpr MCIERROR kSocketClosed = MCISTREAM_ERR_SOCKET_CLOSED;
// What a client gets for a failure that has no text of its own.
constexpr MCIERROR kDriverError = 278;

const streamserver::Clip& ShortClip()
{
    static const streamserver::Clip clip = [] {
        streamserver::Clip c = LongClip(kPackets);
        c.infoList = {'I', 'N', 'A', 'M', 6, 0, 0, 0, 'G', 'l', 'i', 'd', 'e', 0};
        return c;
    }();
    return clip;
}

// The packets of the clip from `first` on, lost on the way.
std::set<std::uint32_t> PacketsFrom(std::uint32_t first)
{
    std::set<std::uint32_t> packets;
    for (std::uint32_t i = first; i < kPackets; ++i)
        packets.insert(i);
    return packets;
}

// Each of the first `count` packets of `pcm` is in the capture, after those
// before it; a packet late enough (TCP on a busy machine) follows the
// silence that kept the device running.
::testing::AssertionResult PlayedInOrder(const mmtest::Capture& capture, const Bytes& pcm, std::uint32_t count)
{
    const Bytes came(pcm.begin(), pcm.begin() + count * kPacketBytes);
    const Bytes heard = playback::withoutSinkSilence(capture, came, 4410);
    auto at = heard.begin();
    for (std::uint32_t k = 0; k < count; ++k) {
        const auto packet = came.begin() + k * kPacketBytes;
        at = std::search(at, heard.end(), packet, packet + kPacketBytes);
        if (at == heard.end())
            return ::testing::AssertionFailure() << "packet " << k << " is not played after those before it";
        at += kPacketBytes;
    }
    return ::testing::AssertionSuccess();
}

// A status window on a thread of its own that takes its first buffering
// count only after `holdMs`: the client's thread, which sets the text, waits
// that long, as a loaded machine can keep it from running.
class HeldStatusWindow {
public:
    explicit HeldStatusWindow(DWORD holdMs)
        : holdMs_(holdMs), release_(CreateEventA(nullptr, TRUE, FALSE, nullptr)), ready_(CreateEventA(nullptr, TRUE, FALSE, nullptr))
    {
        thread_ = std::thread([this] { Run(); });
        WaitForSingleObject(ready_, 30000);
    }
    ~HeldStatusWindow()
    {
        SetEvent(release_);
        PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
        thread_.join();
        CloseHandle(release_);
        CloseHandle(ready_);
    }
    HeldStatusWindow(const HeldStatusWindow&) = delete;
    HeldStatusWindow& operator=(const HeldStatusWindow&) = delete;

    HWND Window() const { return window_; }
    bool Held() const { return held_; }

private:
    void Run()
    {
        threadId_ = GetCurrentThreadId();
        window_ = mcidrivertest::CreateClientWindow("HeldStatusWindow", Proc, this);
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists before the quit is posted
        SetEvent(ready_);
        while (GetMessageA(&msg, nullptr, 0, 0) > 0)
            DispatchMessageA(&msg);
        DestroyWindow(window_);
    }
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<HeldStatusWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (self && message == WM_SETTEXT && !self->held_ && lParam && IsBufferingCount(reinterpret_cast<const char*>(lParam))) {
            self->held_ = true;
            WaitForSingleObject(self->release_, self->holdMs_);
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }

    // "Buffering 5%": a packet has come (not the player's "Buffering..." as it opens).
    static bool IsBufferingCount(const std::string& text)
    {
        return text.rfind("Buffering ", 0) == 0 && text.back() == '%';
    }

    DWORD holdMs_;
    HANDLE release_;
    HANDLE ready_;
    std::thread thread_;
    DWORD threadId_ = 0;
    HWND window_ = nullptr;
    std::atomic<bool> held_{false};
};

class Hostile : public mcidrivertest::DeviceTest {
protected:
    Hostile() : DeviceTest(MCISTREAM_DEVICE_TYPE) {}
    static void SetUpTestSuite() { InstallDriver(); }
    void SetUp() override
    {
        DeviceTest::SetUp();
        WriteProfileStringA("mcistream", "Transport", nullptr);
        WriteProfileStringA("mcistream", "DataTimeout", nullptr);
    }
    void TearDown() override
    {
        DeviceTest::TearDown();
        server_.reset();
        mmtest::dialogWatcher().takeClosed();
        for (const std::string& path : metafiles_)
            DeleteFileA(path.c_str());
    }

    // The clip served as `clip`, a packet every 5 ms unless `o` says.
    void Serve(streamserver::Options o, const streamserver::Clip& clip = ShortClip())
    {
        o.clips["clips/hostile.tqa"] = clip;
        if (o.intervalMs == 0)
            o.intervalMs = 5;
        o.deadlineMs = 60000;
        server_ = std::make_unique<streamserver::StreamServer>(std::move(o));
        ASSERT_TRUE(server_->start());
    }
    std::string Metafile(const std::string& body)
    {
        metafiles_.push_back(mcidrivertest::TempFilePath("hostile", metafiles_.size(), ".scm"));
        std::ofstream(metafiles_.back(), std::ios::binary) << body;
        return metafiles_.back();
    }
    std::string ServerMetafile(const std::string& transport = "")
    {
        return Metafile("[Server]\r\naddress=127.0.0.1\r\nport=" + std::to_string(server_->port()) +
                        "\r\n[Source]\r\ndefault=clips/hostile.tqa\r\n[Transport]\r\nLatency=1\r\n" + transport);
    }
    // An open that must fail leaves no device behind.
    MCIERROR OpenServed()
    {
        const MCIERROR result = Open(ServerMetafile());
        if (result != 0)
            device_ = 0;
        return result;
    }
    MCIERROR PlayAndWait()
    {
        MCI_PLAY_PARMS play{};
        return mciSendCommandA(device_, MCI_PLAY, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&play));
    }
    void Close()
    {
        mciSendCommandA(device_, MCI_CLOSE, 0, 0);
        device_ = 0;
    }
    // The texts of the boxes shown since the last call.
    static std::vector<std::string> Boxes()
    {
        PumpUntil([] { return false; }, 50);
        std::vector<std::string> texts;
        for (const auto& box : mmtest::dialogWatcher().takeClosed())
            texts.push_back(box.text);
        return texts;
    }

    std::unique_ptr<streamserver::StreamServer> server_;
    std::vector<std::string> metafiles_;
};

// The bytes the server sends while a clip opens, and the size of the INFO
// reply that ends them.
struct OpenBytes {
    std::uint64_t total = 0;
    std::uint64_t infoReply = 0;
};

TEST_F(Hostile, AConnectionClosedAtAnyByteOfTheRepliesFailsTheOpen)
{
    Serve({});
    ASSERT_EQ(OpenServed(), 0u);
    OpenBytes bytes;
    bytes.total = server_->bytesToClient();
    bytes.infoReply = 8 + 24 + ShortClip().infoList.size();
    Close();
    ASSERT_GT(bytes.total, bytes.infoReply);

    // Every byte of the INFO reply; before it, every seventh byte of the
    // accept, open reply, format and clip parameters.
    std::vector<std::int64_t> cuts;
    for (std::uint64_t at = 0; at < bytes.total - bytes.infoReply; at += 7)
        cuts.push_back(static_cast<std::int64_t>(at));
    for (std::uint64_t at = bytes.total - bytes.infoReply; at < bytes.total; ++at)
        cuts.push_back(static_cast<std::int64_t>(at));
    for (const std::int64_t cut : cuts) {
        streamserver::Options o;
        o.closeAfterBytes = cut;
        Serve(o);
        EXPECT_NE(OpenServed(), 0u) << "closed after " << cut << " of " << bytes.total << " bytes";
        Close();
        Boxes();
        server_.reset();
    }
}

TEST_F(Hostile, AnInfoRequestNeverAnsweredFailsTheOpenAsAClosedSession)
{
    streamserver::Options o;
    o.silentInfo = true;
    Serve(o);
    EXPECT_EQ(OpenServed(), kSocketClosed) << "after the request's 20 s";
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Socket closed by network event");
}

TEST_F(Hostile, APlayWhoseSessionDiesBeforeItStartsFails)
{
    struct Case {
        const char* what;
        std::uint32_t faultyConnection;
        std::int64_t closeAfterBytes;  // on the faulty connection
        std::uint32_t closeOnMessage;
        bool stopFirst;  // the play reconnects
    } cases[] = {
        // The reconnect of the play meets a close inside the INFO reply.
        {"close in the reconnect's INFO reply", 2, 0, 0, true},
        // The server goes as the play request reaches it.
        {"close on the play request", 0, -1, 2, false},
        {"close on the transport message", 0, -1, 4, false},
    };
    for (const Case& c : cases) {
        streamserver::Options o;
        o.faultyConnection = c.faultyConnection;
        o.closeOnMessage = c.closeOnMessage;
        if (c.faultyConnection) {
            // The replies of one connection, found on the first (sound) one:
            // the cut falls in the middle of the second one's INFO reply.
            Serve({});
            ASSERT_EQ(OpenServed(), 0u);
            o.closeAfterBytes = static_cast<std::int64_t>(server_->bytesToClient() - 10);
            Close();
        }
        Serve(o);
        ASSERT_EQ(OpenServed(), 0u) << c.what;
        if (c.stopFirst) {
            ASSERT_EQ(mciSendCommandA(device_, MCI_STOP, MCI_WAIT, 0), 0u) << c.what;
        }
        EXPECT_NE(PlayAndWait(), 0u) << c.what;
        EXPECT_EQ(Status(MCI_STATUS_MODE), static_cast<DWORD>(MCI_MODE_STOP)) << c.what;
        Close();
        Boxes();
        server_.reset();
    }
}

TEST_F(Hostile, ClipParametersThatAreNotOneWholeRecordOrWhoseLengthWrapsAreRefusedAtOpen)
{
    const auto record = [](std::uint32_t size, std::uint32_t average, std::uint32_t count) {
        const auto r = mcifw::serializeClipParameters({size, 0, 280, average, average, count});
        return Bytes(r.begin(), r.end());
    };
    Bytes short23 = record(24, 560, 40);
    short23.pop_back();
    struct Case {
        const char* what;
        Bytes parameters;
        MCIERROR result;
    } cases[] = {
        {"4 bytes", {4, 0, 0, 0}, kDriverError},
        {"a size word of 8", {8, 0, 0, 0, 0, 0, 0, 0}, kDriverError},
        {"23 bytes", short23, kDriverError},
        {"2^32 + 512 bytes long", record(24, 512, 8388609), kDriverError},
        {"2^31 bytes long", record(24, 512, 4194304), kDriverError},
        {"2^31 - 512 bytes long", record(24, 512, 4194303), 0},
    };
    for (const Case& c : cases) {
        streamserver::Clip clip = ShortClip();
        clip.clipParameters = c.parameters;
        Serve({}, clip);
        EXPECT_EQ(OpenServed(), c.result) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(Status(MCI_STATUS_LENGTH), static_cast<DWORD>((0x7FFFFE00ull * 1000 + 11025) / 22050))
                << "the length in 64 bits, not wrapped";
        }
        Close();
        EXPECT_TRUE(Boxes().empty()) << c.what;
        server_.reset();
    }
}

TEST_F(Hostile, RepliesThatLieOrAreHugeStillOpenTheClip)
{
    struct Case {
        const char* what;
        Bytes infoList;
    } cases[] = {
        // Under the 1 MiB message cap: 131,069 items of 8 bytes.
        {"131,069 items", streamserver::emptyInfoItems("ICMT", 131069)},
        {"an item claiming 200 bytes", {'I', 'N', 'A', 'M', 200, 0, 0, 0, 'x', 0}},
        {"an item claiming 4 GiB", {'I', 'N', 'A', 'M', 0xF0, 0xFF, 0xFF, 0xFF, 'x', 0}},
        {"no list", {}},
    };
    for (const Case& c : cases) {
        streamserver::Clip clip = ShortClip();
        clip.infoList = c.infoList;
        Serve({}, clip);
        EXPECT_EQ(OpenServed(), 0u) << c.what;
        Close();
        EXPECT_TRUE(Boxes().empty()) << c.what;
        server_.reset();
    }
}

TEST_F(Hostile, DatagramsTooLargeForAnyPacketRaiseNoBoxAndThePlayGoesOn)
{
    streamserver::Options o;
    o.oversizedDatagramBytes = 6002;
    // From a second host too, where the test has a network of its own.
    o.foreignSender = GetEnvironmentVariableA("MM_NETNS", nullptr, 0) > 0;
    Serve(o);
    ASSERT_EQ(OpenServed(), 0u);
    EXPECT_EQ(PlayAndWait(), 0u);
    EXPECT_TRUE(PumpUntil([&] { return server_->packetsSent() >= static_cast<std::uint32_t>(kPackets); }, 30000));
    EXPECT_TRUE(WaitForMode(MCI_MODE_STOP, 30000)) << "the clip plays to its end";
    // A machine too busy to read each datagram in time loses packets for
    // real, and the lower-bitrate offer is then the right answer: only the
    // receive itself must raise nothing.
    auto boxes = Boxes();
    std::erase_if(boxes, [](const std::string& text) { return text.find("connection is too poor") != std::string::npos; });
    EXPECT_TRUE(boxes.empty()) << boxes.size() << " boxes, the first: " << boxes.front();
}

// The packets from some point on lost before the player had buffered what it
// waits for (a socket that overflowed while the player opened, a network or
// a server that dropped them): the play starts with what came, within its
// grace, plays it, and the device stops at the clip's end; it never stays
// seeking.
TEST_F(Hostile, APlayWhoseLastPacketsAreLostWhileItBuffersStartsWithWhatCameAndEnds)
{
    struct Case {
        const char* what;
        const char* transport;
        std::uint32_t packetsThatCome;
    } cases[] = {
        {"UDP, the last half lost", "", kPackets / 2},
        {"TCP, the last half never sent", "Reliable=TRUE\r\n", kPackets / 2},
        // As many as the player buffers at a latency of 1 s: it starts on its
        // own with the last of them, and nothing comes after to feed it.
        {"UDP, none after the buffering ends", "", 39},
    };
    const Bytes pcm = GlidePcm(kPackets * kPacketBytes / 2);
    for (const Case& c : cases) {
        streamserver::Options o;
        o.drop = PacketsFrom(c.packetsThatCome);
        Serve(o);
        ASSERT_EQ(Open(ServerMetafile(c.transport)), 0u) << c.what;
        mmtest::clearCaptures();
        EXPECT_EQ(PlayAndWait(), 0u) << c.what << ": the play begins";
        EXPECT_TRUE(WaitForMode(MCI_MODE_STOP, 30000)) << c.what << ": the clip ends";
        Close();
        const auto captures = mmtest::readCaptures();
        ASSERT_EQ(captures.size(), 1u) << c.what;
        EXPECT_TRUE(PlayedInOrder(captures[0], pcm, c.packetsThatCome)) << c.what;
        EXPECT_TRUE(Boxes().empty()) << c.what;
        server_.reset();
    }
}

// The same late start reached only once the client's thread runs again,
// long after it fell due (a loaded machine; here a status window that takes
// the first buffering count 13 s late, past the latency + 6 s of the late
// start; over TCP the audio too comes through that thread): a waited play
// waits for the player to take the start and returns 0, rather than report
// a failure for a play that then plays.
TEST_F(Hostile, AWaitedPlayWhoseLateStartComesLateReturnsOnceThePlayerTookIt)
{
    streamserver::Options o;
    o.drop = PacketsFrom(kPackets / 2);
    Serve(o);
    ASSERT_EQ(Open(ServerMetafile("Reliable=TRUE\r\n")), 0u);
    const HeldStatusWindow status(13000);
    ASSERT_TRUE(status.Window());
    ASSERT_EQ(mciSendCommandA(device_, MCI_SC_SET_STATUS_WINDOW, 0, reinterpret_cast<DWORD_PTR>(status.Window())), 0u);
    mmtest::clearCaptures();
    EXPECT_EQ(PlayAndWait(), 0u) << "the play begins";
    EXPECT_TRUE(status.Held());
    EXPECT_TRUE(WaitForMode(MCI_MODE_STOP, 30000)) << "the clip ends";
    Close();
    const auto captures = mmtest::readCaptures();
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_TRUE(PlayedInOrder(captures[0], GlidePcm(kPackets * kPacketBytes / 2), kPackets / 2));
    EXPECT_TRUE(Boxes().empty());
}

// Over TCP no packet at all (a server that takes the play and sends none):
// there is no other transport to offer, so after the data time-out the play
// ends and the device stops, rather than seek for ever. A play that waits
// returns then, with the error of a play that did not begin, instead of
// waiting out its own bound (a minute past the late start).
TEST_F(Hostile, ATcpPlayThatGetsNoPacketAtAllEndsAfterTheDataTimeout)
{
    constexpr DWORD kWaitBoundMs = 1000 + 6000 + 60000;
    for (const DWORD flags : {0u, static_cast<unsigned>(MCI_WAIT)}) {
        SCOPED_TRACE(flags ? "waited" : "not waited");
        streamserver::Options o;
        o.drop = PacketsFrom(0);
        Serve(o);
        WriteProfileStringA("mcistream", "DataTimeout", "2");
        ASSERT_EQ(Open(ServerMetafile("Reliable=TRUE\r\n")), 0u);
        MCI_PLAY_PARMS play{};
        const DWORD start = GetTickCount();
        const MCIERROR result = mciSendCommandA(device_, MCI_PLAY, flags, reinterpret_cast<DWORD_PTR>(&play));
        const DWORD elapsed = GetTickCount() - start;
        if (flags) {
            EXPECT_EQ(result, kDriverError);
            EXPECT_LT(elapsed, kWaitBoundMs / 2) << "returned once the driver ended the play";
            EXPECT_EQ(Status(MCI_STATUS_MODE), static_cast<DWORD>(MCI_MODE_STOP));
        } else {
            EXPECT_EQ(result, 0u);
            EXPECT_EQ(Status(MCI_STATUS_MODE), static_cast<DWORD>(MCI_MODE_SEEK)) << "waiting for the first packet";
            EXPECT_TRUE(WaitForMode(MCI_MODE_STOP, 10000)) << "the play ends";
        }
        EXPECT_TRUE(Boxes().empty());
        Close();
        server_.reset();
    }
}

// A client without a message loop that asks the mode now and then. The task
// thread waits for such a client to take the player's status texts, so the
// asks past the late start (latency 1 s + 6 s) all find the player still
// buffering, and the start reaches it only once the client dispatches
// again. The player gets one start: a start that finds it started restarts
// it, and with all it had at the device it closes itself and reads as
// seeking for ever.
TEST_F(Hostile, ALateStartAskedWhileThePlayerCannotTakeItPlaysOnceAndEnds)
{
    struct Case {
        const char* what;
        std::set<std::uint32_t> drop;
        std::uint32_t intervalMs;
        DWORD toMs;  // 0: the whole clip
    } cases[] = {
        {"the last half lost: asked again and again", PacketsFrom(kPackets / 2), 5, 0},
        // Packet 1 comes at 2.4 s and holds the task thread in its status
        // text; packet 2, the last of the range, is queued before the start
        // and starts the player on its own first. The start that follows
        // closes it, and the clip ends all the same.
        {"the range's last packet just before the start", {0}, 2400, 90},
    };
    for (const Case& c : cases) {
        streamserver::Options o;
        o.drop = c.drop;
        o.intervalMs = c.intervalMs;
        Serve(o);
        ASSERT_EQ(OpenServed(), 0u) << c.what;
        MCI_PLAY_PARMS play{};
        play.dwTo = c.toMs;
        ASSERT_EQ(mciSendCommandA(device_, MCI_PLAY, c.toMs ? MCI_TO : 0, reinterpret_cast<DWORD_PTR>(&play)), 0u);
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < 8000) {
            EXPECT_NE(Status(MCI_STATUS_MODE), static_cast<DWORD>(MCI_MODE_STOP)) << c.what;
            Sleep(50);
        }
        EXPECT_TRUE(WaitForMode(MCI_MODE_STOP, 30000)) << c.what << ": the clip ends";
        EXPECT_TRUE(Boxes().empty()) << c.what;
        Close();
        server_.reset();
    }
}

TEST_F(Hostile, AnInOrderTcpFloodFasterThanRealTimePlaysTheClipAndStaysWithinIt)
{
    streamserver::Options o;
    o.burst = 8;  // eight packets every 5 ms: about 45 times real time
    Serve(o);
    ASSERT_EQ(Open(ServerMetafile("Reliable=TRUE\r\n")), 0u);
    const DWORD length = Status(MCI_STATUS_LENGTH);
    EXPECT_EQ(PlayAndWait(), 0u);
    DWORD furthest = 0;
    EXPECT_TRUE(PumpUntil(
        [&] {
            furthest = std::max(furthest, Status(MCI_STATUS_POSITION));
            return Status(MCI_STATUS_MODE) == MCI_MODE_STOP;
        },
        12000))
        << "the clip plays to its end";
    EXPECT_LE(furthest, length);
    EXPECT_GT(furthest, 0u);
    EXPECT_EQ(server_->packetsSent(), static_cast<std::uint32_t>(kPackets));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(Hostile, MetafilePortsPastSixteenBitsAreRefusedAndALongMetafileIsReadWhole)
{
    Serve({});
    const std::string server = "[Server]\r\naddress=127.0.0.1\r\nport=" + std::to_string(server_->port()) + "\r\n";
    const std::string source = "[Source]\r\ndefault=clips/hostile.tqa\r\n";
    std::string padding = "[Notes]\r\n";
    while (padding.size() < 70000)
        padding += "; a long note that pushes the server section past the first 64 KB\r\n";
    std::string huge(1 << 20, ';');
    struct Case {
        const char* what;
        std::string body;
        MCIERROR result;
        const char* box;
    } cases[] = {
        {"port 109052", "[Server]\r\naddress=127.0.0.1\r\nport=109052\r\n" + source, MCIERR_INVALID_FILE,
         "Error in the metafile. Corvanta Castpoint port must be between 1 and 65535"},
        {"port -22660", "[Server]\r\naddress=127.0.0.1\r\nport=-22660\r\n" + source, MCIERR_INVALID_FILE,
         "Error in the metafile. Corvanta Castpoint port must be between 1 and 65535"},
        {"the server past 64 KB", source + padding + server, 0, nullptr},
        {"past 1 MiB", server + source + huge, MCIERR_INVALID_FILE,
         "Error in the metafile. The file is too large to be a metafile"},
    };
    for (const Case& c : cases) {
        const MCIERROR result = Open(Metafile(c.body));
        EXPECT_EQ(result, c.result) << c.what;
        if (result == 0)
            Close();
        device_ = 0;
        const auto boxes = Boxes();
        if (c.box) {
            ASSERT_EQ(boxes.size(), 1u) << c.what;
            EXPECT_EQ(boxes[0], c.box);
        } else {
            EXPECT_TRUE(boxes.empty()) << c.what;
        }
    }
}

}  // namespace
