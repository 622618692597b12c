// The session over a real loopback connection to the stand-in server: the
// exact first frames, the open and its URL, packet size and transport,
// status codes, time-outs, fragmentation and unknown channels, and the task
// thread fed from UDP, RTP and TCP.
#include <gtest/gtest.h>

#include <windows.h>
#include <winsock.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audioformat.h"
#include "driveryield.h"
#include "mediasession.h"
#include "mmtask.h"
#include "playerdefs.h"
#include "streamserver.h"
#include "standins.h"
#include "taskreceiver.h"
#include "tqafwriter.h"

namespace {

using namespace mcistream;

using streamserver::Bytes;

// A PCM clip of `count` packets of 560 bytes (11025 Hz mono 16-bit).
streamserver::Clip PcmClip(int count)
{
    tqafwriter::TqafContent content;
    // Mono 16-bit means 2 bytes a sample, so 11025 samples a second give 22050 bytes a second.
    const mcifw::WaveFormatFields f{1, 1, 11025, 22050, 2, 16, 0};
    const auto format = mcifw::serializeWaveFormat(f);
    content.format.assign(format.begin(), format.end());
    for (int i = 0; i < count; ++i)
        content.packets.push_back(Bytes(560, static_cast<std::uint8_t>(i)));
    // 560 bytes at 2 bytes a sample are 280 samples a packet, about 25 ms of sound, so a 40-packet
    // clip plays for about one second.
    content.clip = tqafwriter::packetClipParameters(content.packets, 280);
    content.info = {{"INAM", "Wire"}};
    streamserver::Clip clip;
    EXPECT_TRUE(streamserver::loadTqaf(tqafwriter::buildTqaf(content), clip));
    // The chunk the info request is expected to return: four letters of name, a little-endian size
    // of 5 that counts "Wire" and its null, then one pad byte for an even length. 4 + 4 + 5 + 1 is
    // 14 bytes, the length the tests check.
    clip.infoList = {'I', 'N', 'A', 'M', 5, 0, 0, 0, 'W', 'i', 'r', 'e', 0, 0};
    return clip;
}

// What the session reported, in order of arrival. MediaSession keeps a pointer to the fixture's
// one instance, so a test clears it by assignment in place. `player` is set while TCP audio is to
// be passed on to a task, and is null otherwise.
struct Events {
    std::vector<int> errors;
    std::vector<std::string> texts;
    std::vector<std::pair<std::uint16_t, Bytes>> audio;
    TQauPlayer* player = nullptr;
};

// The session's callback, with the Events passed to MediaSession as `context`. What `value` means
// depends on the event: a number for an error, a string for a status, a buffer for audio. Strings
// and audio are copied, so nothing here relies on the buffer after the return.
void OnSessionEvent(void* context, int event, LPARAM value, DWORD length)
{
    auto* e = static_cast<Events*>(context);
    if (event == kSessionEventError) {
        e->errors.push_back(static_cast<int>(value));
    } else if (event == kSessionEventStatus) {
        e->texts.emplace_back(reinterpret_cast<const char*>(value));
    } else if (event == kSessionEventAudio) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(value);
        // The audio buffer starts with a two-byte sequence number in the machine's own byte order,
        // and `length` counts only the sound after it: the buffer is length + 2 bytes long. memcpy
        // reads the number without needing an aligned address.
        std::uint16_t sequence;
        std::memcpy(&sequence, bytes, 2);
        e->audio.push_back({sequence, Bytes(bytes + 2, bytes + 2 + length)});
        if (e->player)
            e->player->PostTcpPacket(bytes + 2, length, sequence);
    }
}

// Pumps the thread's messages until `done` or the time is up.
template <typename Done>
bool PumpUntil(Done done, DWORD ms)
{
    // Unsigned subtraction keeps the elapsed time right when the tick count wraps: from 0xFFFFFFF0
    // to 0x10 is 32 ms. `done` is asked before the clock, so a condition that already holds
    // succeeds whatever the limit.
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > ms)
            return false;
        MSG msg;
        // The queue is emptied before `done` is asked again. The waiting has to pump, since work
        // that arrives as window messages on this thread would otherwise stand still.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        Sleep(2);
    }
    return true;
}

class Wire : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartWinSock(winsock_)) << "the local host name must resolve";
        window_ = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override
    {
        // The session goes first, while its server, its window and Winsock are still there.
        // GoogleTest runs this also after a failed SetUp, when both pointers are still null and
        // the resets do nothing.
        session_.reset();
        server_.reset();
        DestroyWindow(window_);
        StopWinSock();
    }
    void Serve(streamserver::Options options)
    {
        // Overrides whatever the caller set. It has to outlast the longest wait of a test, the 20
        // s request time-out.
        options.deadlineMs = 40000;
        // A test that names no clip gets 40 packets under the path that Open asks for.
        if (options.clips.empty())
            options.clips["clips/wire.tqa"] = PcmClip(40);
        server_ = std::make_unique<streamserver::StreamServer>(std::move(options));
        ASSERT_TRUE(server_->start());
        // The session is made after the server has started but does not connect yet: the tests
        // read the port and call Open themselves.
        session_ = std::make_unique<MediaSession>(window_, OnSessionEvent, &events_);
    }
    bool Open() { return session_->Open("127.0.0.1", server_->port(), "clips/wire.tqa", 0, 1); }
    // The frames the server got, once at least `count` are in.
    std::vector<streamserver::Received> Frames(std::size_t count)
    {
        // The result is ignored: after 5 s the caller gets whatever has arrived, so tests check
        // the size before they index the frames.
        PumpUntil([&] { return server_->received().size() >= count; }, 5000);
        return server_->received();
    }

    WinSockState winsock_;
    HWND window_ = nullptr;
    Events events_;
    std::unique_ptr<streamserver::StreamServer> server_;
    std::unique_ptr<MediaSession> session_;
};

TEST_F(Wire, OpenSendsTheExactFirstFramesAndReceivesTheClip)
{
    Serve({});
    ASSERT_TRUE(Open()) << (events_.errors.empty() ? 0 : events_.errors.back());
    const auto frames = Frames(4);
    ASSERT_GE(frames.size(), 4u);
    // Channel 1026 comes before channel 1024, and on both a frame with flags 0x08 precedes the
    // first one with flags 0x01.
    EXPECT_EQ(frames[0].channel, 1026u);
    EXPECT_EQ(frames[0].flags, 0x08);
    EXPECT_TRUE(frames[0].payload.empty());
    EXPECT_EQ(frames[1].channel, 1026u);
    EXPECT_EQ(frames[1].flags, 0x01);
    EXPECT_EQ(frames[1].payload, (Bytes{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(frames[2].channel, 1024u);
    EXPECT_EQ(frames[2].flags, 0x08);
    const std::string url = "TQSP://127.0.0.1:" + std::to_string(server_->port()) + "/clips/wire.tqa";
    EXPECT_EQ(frames[3].channel, 1024u);
    EXPECT_EQ(frames[3].flags, 0x01);
    // 64 bytes of fixed head, the URL, and its terminating null: 65 more than the URL's length.
    // The null also lets the next check read the URL as a C string from offset 64.
    ASSERT_EQ(frames[3].payload.size(), 65 + url.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frames[3].payload.data()) + 64), url);
    EXPECT_EQ(frames[3].payload[4], 0x70);
    EXPECT_EQ(frames[3].payload.back(), 0);

    const BYTE* data;
    DWORD length;
    EXPECT_EQ(session_->Request(kRequestFormat, &data, &length), 0);
    // 18 bytes are the serialised wave format including its last two-byte field, which PcmClip
    // sets to 0.
    EXPECT_EQ(length, 18u);
    EXPECT_EQ(session_->Request(kRequestClipParameters, &data, &length), 0);
    EXPECT_EQ(length, 24u);
    EXPECT_EQ(session_->Request(kRequestInfo, &data, &length), 0);
    EXPECT_EQ(length, 14u);
    // The texts are searched for rather than compared as a list, since others may come before,
    // between or after them.
    EXPECT_NE(std::find(events_.texts.begin(), events_.texts.end(), "Server contacted"), events_.texts.end());
    EXPECT_NE(std::find(events_.texts.begin(), events_.texts.end(), "Contacting Castpoint..."), events_.texts.end());
}

TEST_F(Wire, PacketSizeTransportStatisticsAndStopAreSentAsTheyAre)
{
    Serve({});
    ASSERT_TRUE(Open());
    EXPECT_TRUE(session_->SetPacketSize(560));
    EXPECT_TRUE(session_->SetTransport(13042, true));
    EXPECT_TRUE(session_->SendStatistics(70, 3, 0, 0));
    EXPECT_TRUE(session_->Stop());
    // Opening accounts for frames 0 to 3, so the four calls above are frames 4 to 7, in the order
    // they were made.
    const auto frames = Frames(8);
    ASSERT_GE(frames.size(), 8u);
    // Numbers travel high byte first. The payload starts with a four-byte code, 6 here, and the
    // size follows in two bytes: 560 is 0x0230, sent as 02 30.
    EXPECT_EQ(frames[4].payload, (Bytes{0, 0, 0, 6, 0x02, 0x30}));
    // Port 13042 is 0x32F2, sent as 32 F2; the final 0, 1 matches the `true` passed to
    // SetTransport.
    EXPECT_EQ(frames[5].payload, (Bytes{0, 0, 0, 4, 0, 0, 0, 0, 0x32, 0xF2, 0, 1}));
    // The four statistics are two bytes each, in the order of the arguments: 70, 3, 0, 0.
    EXPECT_EQ(frames[6].payload, (Bytes{0, 0, 0, 7, 0, 70, 0, 3, 0, 0, 0, 0}));
    EXPECT_EQ(frames[7].payload, (Bytes{0, 0, 0, 3}));
    for (std::size_t i = 4; i < 8; ++i)
        EXPECT_EQ(frames[i].channel, 1024u);
}

TEST_F(Wire, ServerStatusesEndTheOpenWithTheirErrors)
{
    // A case gives the server's status for the hello or for the open, where 0 leaves that step
    // alone, and the full list of errors expected. The case whose server closes the connection
    // after its status expects a second error, 17, behind the first.
    struct Case {
        std::uint32_t hello, open;
        bool closeAfter;
        std::vector<int> errors;
    } cases[] = {
        {404, 0, false, {11}},
        {0, 400, true, {7, 17}},
        {0, 500, false, {16}},
        {0, 403, false, {10}},
    };
    for (const Case& c : cases) {
        // Assigned in place: the session made by Serve is given the address of events_, and errors
        // of the case before must not count here.
        events_ = {};
        streamserver::Options o;
        o.helloStatus = c.hello;
        o.openStatus = c.open;
        o.closeAfterStatus = c.closeAfter;
        Serve(o);
        EXPECT_FALSE(Open());
        // Open may return before the last error is reported, as when the close follows the status,
        // so the messages are pumped until the expected number is in.
        PumpUntil([&] { return events_.errors.size() >= c.errors.size(); }, 2000);
        EXPECT_EQ(events_.errors, c.errors) << c.hello << " " << c.open;
        EXPECT_EQ(session_->State(), 0);
        session_.reset();
        server_.reset();
    }
}

TEST_F(Wire, FragmentedRepliesAndFramesForUnknownChannelsStillOpen)
{
    streamserver::Options o;
    // Splitting the replies makes the session put frames together from several reads, and the
    // extra frames must be passed over without upsetting that.
    o.fragments = 3;
    o.unknownChannelFrames = true;
    Serve(o);
    ASSERT_TRUE(Open());
    const BYTE* data;
    DWORD length;
    EXPECT_EQ(session_->Request(kRequestInfo, &data, &length), 0);
    ASSERT_EQ(length, 14u);
    // The text starts at offset 8, behind the four-letter name and the four-byte size. Comparing
    // it shows that the reassembled bytes are in order, which the length alone would not.
    EXPECT_EQ(std::memcmp(data + 8, "Wire", 4), 0);
}

TEST_F(Wire, ALengthPastTheCapEndsTheConnection)
{
    streamserver::Options o;
    o.badLength = true;
    Serve(o);
    // The result is not checked, since the bad length may be met during the open or just after it.
    // What counts is that error 23 is reported, and nothing besides it.
    Open();
    PumpUntil([&] { return !events_.errors.empty(); }, 3000);
    EXPECT_EQ(events_.errors, std::vector<int>{23});
}

TEST_F(Wire, RefusedConnectIsError1AndUnknownHostError24)
{
    Serve({});
    // The port is noted while the server holds it. Once the server is gone nobody listens there,
    // so the connect is refused at once instead of timing out.
    const u_short closed = server_->port();
    server_.reset();
    EXPECT_FALSE(session_->Open("127.0.0.1", closed, "x", 0, 1));
    EXPECT_EQ(session_->LastError(), 1);
    // Names under .invalid are reserved and never resolve, so this fails at the lookup, before any
    // connect. It also shows that a session can be opened again after a failed open.
    EXPECT_FALSE(session_->Open("no-such-host.invalid", 5483, "x", 0, 1));
    EXPECT_EQ(session_->LastError(), 24);
}

TEST_F(Wire, SilenceTimesOutTheOpenAfter15sAndARequestAfter20s)
{
    streamserver::Options o;
    o.silentOpen = true;
    Serve(o);
    const DWORD start = GetTickCount();
    EXPECT_FALSE(Open());
    // 100 ms under the 15 s leaves room for the coarse steps of GetTickCount; the 20 s check below
    // does the same.
    EXPECT_GE(GetTickCount() - start, 14900u);
    EXPECT_EQ(session_->LastError(), 1);
    // A port other than the default shows as host:port, a dot more each half second.
    const std::string contacting = "Contacting Castpoint at 127.0.0.1:" + std::to_string(server_->port()) + "...";
    // Counts the texts that start with the base text and go on, which leaves out the first one
    // without extra dots.
    const auto dotted = std::count_if(events_.texts.begin(), events_.texts.end(), [&](const std::string& t) {
        return t.rfind(contacting, 0) == 0 && t.size() > contacting.size();
    });
    // 15 s at one text each half second is about 30; 25 tolerates a few missed ticks on a busy
    // machine.
    EXPECT_GE(dotted, 25);

    // The second half needs an open that succeeds and then a server that ignores the info request,
    // hence a new server and session.
    session_.reset();
    server_.reset();
    streamserver::Options quiet;
    quiet.silentInfo = true;
    Serve(quiet);
    ASSERT_TRUE(Open());
    const BYTE* data;
    DWORD length;
    const DWORD asked = GetTickCount();
    EXPECT_EQ(session_->Request(kRequestInfo, &data, &length), 23);
    EXPECT_GE(GetTickCount() - asked, 19900u);
    // The time-out costs the session as well as the request: it is back in state 0, as after a
    // failed open.
    EXPECT_EQ(session_->State(), 0);
}

// Whether a datagram sent from `address` arrives with that source address
// (under Wine an address that is no interface's may silently become 127.0.0.1).
bool CanSendFrom(u_long address)
{
    SOCKET receiver = socket(AF_INET, SOCK_DGRAM, 0);
    SOCKET sender = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = inet_addr("127.0.0.1");
    // The port is left at 0, so the system picks a free one, and getsockname then writes it into
    // `at`, which becomes the address to send to.
    bind(receiver, reinterpret_cast<sockaddr*>(&at), sizeof at);
    int size = sizeof at;
    getsockname(receiver, reinterpret_cast<sockaddr*>(&at), &size);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = address;
    bool same = false;
    // If the bind or the send fails, `same` stays false and nothing waits for a datagram that was
    // never sent.
    if (bind(sender, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
        sendto(sender, "x", 1, 0, reinterpret_cast<sockaddr*>(&at), sizeof at) == 1) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(receiver, &set);
        // Half a second at most, so a datagram that is lost gives false instead of blocking
        // recvfrom for good.
        timeval tv{0, 500000};
        char byte;
        sockaddr_in got{};
        int gotSize = sizeof got;
        same = select(0, &set, nullptr, nullptr, &tv) == 1 &&
               recvfrom(receiver, &byte, 1, 0, reinterpret_cast<sockaddr*>(&got), &gotSize) == 1 &&
               got.sin_addr.s_addr == address;
    }
    closesocket(sender);
    closesocket(receiver);
    return same;
}

// The task thread, fed from the server through each transport.
class TaskFeed : public Wire {
protected:
    void SetUp() override
    {
        Wire::SetUp();
        // No previous player's numbers in this process.
        TQauPlayer::SetLastClosedSequence(-1);
    }
    // Builds the task from what the open session learned, so Open must have succeeded first. The
    // task is returned even if it did not start: the failure is recorded here, and the caller
    // still checks the receiver or the player. With TCP the task has no receiver.
    std::unique_ptr<MmTask> Start(bool tcp, int udpPort = 0)
    {
        TaskSetup s;
        const BYTE* data;
        DWORD length;
        EXPECT_EQ(session_->Request(kRequestFormat, &data, &length), 0);
        // Copied out before the next request points `data` at something else.
        s.format.assign(data, data + length);
        EXPECT_EQ(session_->Request(kRequestClipParameters, &data, &length), 0);
        s.clip = *mcifw::parseClipParameters(std::span(data, length));
        s.statusTarget = window_;
        s.totalBytes = s.clip.packetCount * s.clip.avgPacketBytes;
        s.latencySeconds = 1;
        s.tcp = tcp;
        s.udpPort = udpPort;
        // The parameters are an optional that is filled by the open; reading them without one
        // would be undefined.
        const auto& p = session_->Core().parameters();
        s.rtpMandatory = p->rtpMandatory != 0;
        s.live = p->live != 0;
        s.unicastNotAvailable = p->unicastNotAvailable != 0;
        s.multicastGroup = p->multicastGroup;
        s.multicastPort = static_cast<u_short>(p->multicastPort);
        s.rtpBaseSequence = p->rtpBaseSequence;
        s.serverAddress = session_->ConnectAddress();
        auto task = std::make_unique<MmTask>(GetModuleHandleA(nullptr), s);
        EXPECT_TRUE(task->StartTask(1)) << task->StartError();
        return task;
    }
    // Streams the clip and waits until the player has seen `packets`.
    void PlayAndWait(MmTask& task, std::uint32_t packets)
    {
        session_->Play(0, 0);
        // Received and lost are added up because a dropped packet shows up as a lost one: with two
        // of 40 dropped, 38 + 2 reaches 40. The player may not exist yet, so it is tested first. A
        // time-out is not reported here; the counts the test compares afterwards show it.
        PumpUntil([&] { return task.Player() && task.Player()->GetReceivedCount() + task.Player()->GetLostCount() >= packets; },
                  8000);
    }
    // Streams the clip's `packets` over UDP and waits until the receiver has
    // handled every datagram the server sent: the player's counts are final.
    bool PlayToTheEnd(MmTask& task, std::uint32_t packets)
    {
        session_->Play(0, 0);
        return PumpUntil(
            [&] {
                // Both halves are needed. Sent and read datagrams can be equal for a moment in
                // mid-stream, so the server must also be through with its packets. The datagram
                // count is kept apart from the packet count since losses and duplicates make the
                // two differ.
                return server_->packetsSent() == packets && task.Receiver()->Datagrams() == server_->datagramsSent();
            },
            8000);
    }
};

TEST_F(TaskFeed, UdpPlainAndRtpReachThePlayerCountingLossAndRefusingStrangers)
{
    struct Case {
        bool rtp;
        std::uint32_t flags;
        std::uint16_t rtpBase;
        bool foreign;
        bool shortFirst;
    } cases[] = {{false, 0, 0, false, true}, {true, 0, 0, false, false}, {true, 4, 0xFFF0, false, true},
                 {false, 0, 0, true, false}};
    for (const Case& c : cases) {
        if (c.foreign && !CanSendFrom(0x0200007F)) {
            std::printf("foreign sender case skipped: 127.0.0.2 is not an address of this host "
                        "(run inside a network namespace that has it)\n");
            continue;
        }
        // The receiver takes RTP framing from the user's setting, as the
        // controller asks the server for it.
        WriteProfileStringA("mcistream", "RTP", c.rtp ? "1" : nullptr);
        streamserver::Options o;
        o.intervalMs = 5;
        o.flags = c.flags;
        o.rtpBase = c.rtpBase;
        o.foreignSender = c.foreign;
        o.shortDatagramFirst = c.shortFirst;
        // Two neighbouring packets never arrive. The next one shows the gap and the player counts
        // both as lost: 38 received and 2 lost of 40.
        o.drop = {10, 11};
        Serve(o);
        ASSERT_TRUE(Open());
        auto task = Start(false);
        ASSERT_NE(task->Receiver(), nullptr);
        // The port is known only once the task has bound its receiver, so the task starts before
        // the server is told where to send, and playing comes last.
        session_->SetTransport(task->Receiver()->Port(), c.rtp);
        PlayAndWait(*task, 40);
        ASSERT_NE(task->Player(), nullptr);
        EXPECT_EQ(task->Player()->GetReceivedCount(), 38u) << c.rtp << c.flags << c.foreign << " refused " << task->Receiver()->Refused();
        EXPECT_EQ(task->Player()->GetLostCount(), 2u) << "two placeholders";
        EXPECT_EQ(task->Receiver()->Rtp(), c.rtp || c.flags == 4);
        if (c.foreign) {
            // The stranger's datagrams land in the refused count and leave the received count
            // above at 38.
            EXPECT_GE(task->Receiver()->Refused(), 30u);
        }
        // A null value deletes the key, so the setting does not carry over to the next case or
        // test.
        WriteProfileStringA("mcistream", "RTP", nullptr);
        EXPECT_TRUE(task->StopTask());
        // StopTask returns with the thread already gone: the id is cleared and the state is final
        // without a further wait.
        EXPECT_EQ(task->ThreadId(), 0u);
        EXPECT_EQ(task->State(), kTaskExited);
        session_.reset();
        server_.reset();
    }
}

TEST_F(TaskFeed, SequenceWrapAndReorderingAreHandledOverUdp)
{
    streamserver::Options o;
    o.intervalMs = 5;
    // Six packets carry 65530 to 65535 and the seventh carries 0. A wrap taken for a huge gap or
    // for old packets would spoil the counts below.
    o.firstSequence = 65530;
    o.swapWithNext = {25};
    o.duplicate = {20};
    Serve(o);
    ASSERT_TRUE(Open());
    auto task = Start(false);
    session_->SetTransport(task->Receiver()->Port(), false);
    // 41 for a clip of 40, because the swapped packet counts twice as lost: once as a placeholder
    // when its successor arrives first, and once when it comes late itself. 39 received + 2 lost
    // is 41.
    PlayAndWait(*task, 41);
    EXPECT_EQ(task->Player()->GetReceivedCount(), 39u) << "the duplicate is not counted";
    EXPECT_EQ(task->Player()->GetLostCount(), 2u) << "a placeholder for the late one, then the late one";
    task->StopTask();
}

// The bad network a person asks the server for on its command line: the
// same draw gives the same losses, and every packet is heard or counted lost.
TEST_F(TaskFeed, TheServersDrawnLossDuplicatesAndReorderingReachThePlayerAsDrawn)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> counts;
    // Two runs with the same options, each with its own server, session and task, so that the seed
    // alone links them.
    for (int run = 0; run < 2; ++run) {
        streamserver::Options o;
        o.intervalMs = 5;
        o.lossPercent = 15;
        o.duplicatePercent = 15;
        o.reorderPercent = 15;
        o.seed = 7;
        Serve(o);
        ASSERT_TRUE(Open());
        auto task = Start(false);
        session_->SetTransport(task->Receiver()->Port(), false);
        // Late ones and copies still come once 40 are counted: the counts
        // are compared once the stream is over.
        EXPECT_TRUE(PlayToTheEnd(*task, 40)) << server_->datagramsSent() << " sent, "
                                             << task->Receiver()->Datagrams() << " read";
        ASSERT_NE(task->Player(), nullptr);
        counts.push_back({task->Player()->GetReceivedCount(), task->Player()->GetLostCount()});
        task->StopTask();
        session_.reset();
        server_.reset();
    }
    EXPECT_EQ(counts[0], counts[1]) << "one seed, one network";
    EXPECT_GT(counts[0].second, 0u) << "some were lost";
    EXPECT_LT(counts[0].first, 40u);
    // A loss is noticed when a later packet shows the gap. If the last packet is the one lost, no
    // later one follows, so the sum may be 39.
    EXPECT_GE(counts[0].first + counts[0].second, 39u) << "every packet heard or counted, but perhaps the last";
}

TEST_F(TaskFeed, TcpAudioTravelsToTheTaskAfterOldPacketsAreSkipped)
{
    streamserver::Options o;
    o.intervalMs = 5;
    o.oldPacketsBeforePlay = 3;
    Serve(o);
    ASSERT_TRUE(Open());
    auto task = Start(true);
    EXPECT_EQ(task->Receiver(), nullptr) << "no receiver for TCP";
    // Set before playing starts, so that OnSessionEvent hands every audio packet to the player
    // from the first one on.
    events_.player = task->Player();
    PlayAndWait(*task, 40);
    EXPECT_EQ(task->Player()->GetReceivedCount(), 40u);
    // One text for each of the three old packets. They are not passed on as audio either: the
    // first sequence number to arrive is 0.
    EXPECT_EQ(std::count(events_.texts.begin(), events_.texts.end(), "Skipping old packets..."), 3);
    ASSERT_FALSE(events_.audio.empty());
    EXPECT_EQ(events_.audio.front().first, 0);
    // Cleared before the task stops, so that audio still arriving is not posted to a player that
    // is going away.
    events_.player = nullptr;
    task->StopTask();
}

// Each task draws its port of the user's range anew: the draws, set here,
// decide the ports; the system's draw differs from thread to thread. A range
// that reaches past 65535 is cut there: each draw binds a port of the range
// as it stands, never one wrapped to 16 bits.
TEST_F(TaskFeed, EachTaskBindsThePortOfItsOwnDrawInTheUsersRange)
{
    Serve({});
    ASSERT_TRUE(Open());
    struct Case {
        const char* base;
        const char* range;
        std::vector<unsigned> draws;  // one a task
        std::vector<u_short> ports;
    } cases[] = {
        {"14100", "50", {7, 123}, {14107, 14123}},
        {"65500", "100", {40, 99, 35}, {65500 + 40 % 36, 65500 + 99 % 36, 65535}},
    };
    // Static because SetPortDraw is given a lambda without captures, which can reach statics but
    // not the test's locals.
    static std::vector<unsigned> draws;
    static std::size_t drawn = 0;
    for (const Case& c : cases) {
        WriteProfileStringA("mcistream", "UDP port", c.base);
        WriteProfileStringA("mcistream", "UDP port range", c.range);
        draws = c.draws;
        drawn = 0;
        // A draw beyond the list repeats the last number instead of reading past the end.
        SetPortDraw([]() -> unsigned { return draws[std::min(drawn++, draws.size() - 1)]; });
        std::vector<u_short> ports;
        for (std::size_t i = 0; i < c.draws.size(); ++i) {
            auto task = Start(false);
            ASSERT_TRUE(task->Receiver());
            ports.push_back(task->Receiver()->Port());
            task->StopTask();
            // The task is over before the next one starts, so a port it held is free again.
            task->WaitForExit(5000);
        }
        SetPortDraw(nullptr);
        EXPECT_EQ(ports, c.ports) << c.base << " " << c.range;
    }
    WriteProfileStringA("mcistream", "UDP port", nullptr);
    WriteProfileStringA("mcistream", "UDP port range", nullptr);

    std::vector<unsigned> firsts;
    for (int i = 0; i < 3; ++i) {
        unsigned value = 0;
        // A new thread for each draw, joined at once so that `value` is written before it is read
        // and before it goes out of scope.
        std::thread([&] { value = SystemPortDraw(); }).join();
        firsts.push_back(value);
    }
    // Two equal draws could be chance, so the test fails only if all three agree.
    EXPECT_FALSE(firsts[0] == firsts[1] && firsts[1] == firsts[2]) << "each thread's first draw is its own";
}

// The wait step's nesting depth is each thread's own: a wait on one thread
// does not count on another.
// A window whose message 1160 reads the depth on its own thread and on another.
struct DepthProbe {
    static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
    {
        if (m != 1160)
            return DefWindowProcA(w, m, wp, lp);
        own = GetYieldDepth();
        // The second thread runs while this one is still inside the wait step, which is the moment
        // when a shared counter would show 1 there too. Joining it means `other` is set before the
        // message is finished.
        std::thread([] { other = GetYieldDepth(); }).join();
        return 0;
    }
    // Static because a window procedure is a plain function without an object. -1 means not read
    // yet and cannot be mistaken for a depth of 0.
    static inline int own = -1;
    static inline int other = -1;
};

TEST(WaitStep, TheNestingDepthIsCountedPerThread)
{
    using Probe = DepthProbe;
    WNDCLASSA wc{};
    wc.lpfnWndProc = Probe::Proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "WaitStepProbe";
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    ASSERT_TRUE(w);
    // Posted, not sent: a message sent to a window of the same thread would run Proc right here,
    // outside the wait step, and read a depth of 0.
    PostMessageA(w, 1160, 0, 0);
    WaitWhileYielding(0, 2000, [] { return Probe::own >= 0; });
    DestroyWindow(w);
    EXPECT_EQ(Probe::own, 1) << "inside the wait step";
    EXPECT_EQ(Probe::other, 0) << "another thread waits nowhere";
}

TEST_F(TaskFeed, APortThatCannotBeBoundFailsTheStartWithError1)
{
    Serve({});
    ASSERT_TRUE(Open());
    // Takes a free port on all addresses and keeps the socket open, so the task's own bind to that
    // port must fail.
    SOCKET holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    int size = sizeof at;
    getsockname(holder, reinterpret_cast<sockaddr*>(&at), &size);
    // Filled by hand instead of through Start, which expects the task to start.
    TaskSetup s;
    const BYTE* data;
    DWORD length;
    session_->Request(kRequestFormat, &data, &length);
    s.format.assign(data, data + length);
    session_->Request(kRequestClipParameters, &data, &length);
    s.clip = *mcifw::parseClipParameters(std::span(data, length));
    s.statusTarget = window_;
    s.tcp = false;
    // getsockname gives the port in network order, while the setup takes it in the machine's
    // order.
    s.udpPort = ntohs(at.sin_port);
    MmTask task(GetModuleHandleA(nullptr), s);
    EXPECT_FALSE(task.StartTask(1));
    EXPECT_EQ(task.StartError(), 1u);
    EXPECT_EQ(task.State(), kTaskExited);
    // The start failed, so there is no thread to stop and StopTask says so.
    EXPECT_FALSE(task.StopTask()) << "no task thread";
    closesocket(holder);
}

}  // namespace

namespace {

using namespace mcistream;

using standins::InOwnNetwork;

TEST_F(TaskFeed, MulticastReachesThePlayerThroughTheJoinedGroup)
{
    if (!InOwnNetwork())
        GTEST_SKIP() << "multicast runs only in a network namespace of its own (the test "
                        "mcistream_wire_tests.multicast_netns runs it there)";
    // The group's feed comes from the server's host, or from another one
    // (127.0.0.2): the group's traffic is heard whoever sends it.
    for (std::uint32_t from : {0x7F000001u, 0x7F000002u}) {
        SCOPED_TRACE(from);
        streamserver::Options o;
        o.intervalMs = 5;
        o.multicastGroup = 0xEFFF2A2A;  // 239.255.42.42
        o.multicastPort = 24242;
        o.unicastNotAvailable = true;
        o.drop = {7};
        o.audioFrom = from;
        Serve(o);
        ASSERT_TRUE(Open());
        const auto& p = session_->Core().parameters();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->unicastNotAvailable, 1u);
        TQauPlayer::SetLastClosedSequence(0x7FFFFFFF);
        WriteProfileStringA("mcistream", "Multicast", "0");  // unicast is not available: joined all the same
        auto task = Start(false);
        // The setting matters while the task starts and joins the group; it is deleted right
        // after, ahead of the checks that could end the test.
        WriteProfileStringA("mcistream", "Multicast", nullptr);
        ASSERT_NE(task->Receiver(), nullptr);
        EXPECT_TRUE(task->Receiver()->Multicast());
        EXPECT_TRUE(task->Receiver()->IsMember());
        // The receiver is bound to the group's port, not to one drawn for unicast, so the server
        // needs no SetTransport call here.
        EXPECT_EQ(task->Receiver()->Port(), 24242);
        PlayAndWait(*task, 40);
        // One packet of 40 is dropped: 39 received and 1 lost.
        EXPECT_EQ(task->Player()->GetReceivedCount(), 39u);
        EXPECT_EQ(task->Player()->GetLostCount(), 1u);
        // Unlike with unicast, a source other than the server's address is no ground for refusal.
        EXPECT_EQ(task->Receiver()->Refused(), 0u);
        // A pause leaves the group before the task ends: the system lets it
        // go once, and a second leave is refused.
        EXPECT_TRUE(task->Receiver()->LeaveCurrentGroup());
        EXPECT_FALSE(task->Receiver()->IsMember());
        EXPECT_FALSE(task->Receiver()->LeaveGroup(htonl(0xEFFF2A2A), 0));
        task->StopTask();
        session_.reset();
        server_.reset();
    }
}

}  // namespace

namespace {

TEST_F(Wire, WithTheProxyOnTheConnectionGoesToItAndTheUrlStillNamesTheServer)
{
    Serve({});
    streamserver::StreamProxy proxy(server_->port());
    ASSERT_TRUE(proxy.start());
    const std::string port = std::to_string(proxy.port());
    WriteProfileStringA("mcistream", "Proxy", "1");
    WriteProfileStringA("mcistream", "Proxy Server", "127.0.0.1");
    WriteProfileStringA("mcistream", "Proxy Port", port.c_str());
    const bool opened = session_->Open("castpoint.example", 5483, "clips/wire.tqa", 0, 1);
    // Deleted before the result is asserted, so a failed open does not leave the proxy settings to
    // the tests that follow.
    for (const char* key : {"Proxy", "Proxy Server", "Proxy Port"})
        WriteProfileStringA("mcistream", key, nullptr);
    ASSERT_TRUE(opened);
    EXPECT_EQ(proxy.connections(), 1u);
    const auto frames = Frames(4);
    ASSERT_GE(frames.size(), 4u);
    // The URL keeps the host and port given to Open although the connection went to 127.0.0.1. The
    // name is under the reserved .example, so the open could not have reached a server by looking
    // it up.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frames[3].payload.data()) + 64),
              "TQSP://castpoint.example:5483/clips/wire.tqa");
    EXPECT_EQ(session_->ConnectAddress(), inet_addr("127.0.0.1"));
    // Closed here, while the proxy still exists.
    session_->Close();
}

}  // namespace
