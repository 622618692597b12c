// The channel multiplexer: framing both ways, reassembly, unknown and closed
// channels, the send queue and the receive state machine.
#include <gtest/gtest.h>

#include <string>

#include "fakestream.h"
#include "frame.h"
#include "multiplexer.h"

namespace mcistream {
namespace {

using testing::FakeStream;
using Bytes = std::vector<std::uint8_t>;

// Drives the channel multiplexer over an in-memory stream, with no real socket. A test feeds bytes
// or queues messages, then delivers notices by calling onReceive or onSend itself or by letting
// pump run the posted ones. Received frames end up as whole messages in a channel's onMessage,
// outgoing ones as bytes in the stream's sent buffer, and connection errors are collected here in
// order. A frame is an 8-byte header followed by its body, which explains most of the byte counts
// expected below.
struct Recorder : MuxEvents {
    std::vector<int> errors;
    void onConnectionError(int e) override { errors.push_back(e); }
};

// Copies each message into a vector owned by the test, so the text outlives both the span and the
// channel. The vector is borrowed and must exist whenever a message is delivered.
struct RecordingChannel : Channel {
    std::vector<std::string>* messages;
    explicit RecordingChannel(std::vector<std::string>* m) : messages(m) {}
    void onMessage(std::span<const std::uint8_t> m) override { messages->emplace_back(m.begin(), m.end()); }
};

// Builds a whole frame with the library's own encoder. The byte layout itself is checked against
// hand-written bytes in the header test below.
Bytes frame(std::uint32_t id, std::uint8_t flags, const std::string& payload)
{
    return encodeFrame(id, flags, std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
}

// The stream and the recorder are declared before the multiplexer because it is built on them, and
// members are destroyed in reverse order.
struct Rig {
    FakeStream io;
    Recorder events;
    ChannelMuxCore mux{io, events};
    std::vector<std::string> messages;
    // The multiplexer takes ownership, and the pointer returned is good only while the channel
    // stays attached. It is null when the id is refused; an id of 0 asks for a free one.
    Channel* attach(std::uint32_t id) { return mux.attach(std::make_unique<RecordingChannel>(&messages), id); }
};

TEST(FrameHeader, RoundTripsIdFlagsAndLengthBigEndian)
{
    // The flags take the first byte, the channel id the next three and the length the last four,
    // highest byte first. The first byte is 0x05 because the last and close-after flags are both
    // set.
    const auto bytes = encodeFrameHeader({0x123456, kFrameLast | kFrameCloseAfter, 0x01020304});
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), (Bytes{0x05, 0x12, 0x34, 0x56, 1, 2, 3, 4}));
    const FrameHeader h = decodeFrameHeader(bytes);
    EXPECT_EQ(h.channel, 0x123456u);
    EXPECT_EQ(h.flags, 0x05);
    EXPECT_EQ(h.length, 0x01020304u);
}

TEST(ChannelIds, AttachRefusesOddAndLowIdsAndAllocatesEvenIdsFrom1024)
{
    Rig rig;
    // 1023 and 1025 are odd, 2 is below 1024, and 0x1000000 needs 25 bits where the header has
    // room for 24.
    for (std::uint32_t bad : {1023u, 1025u, 2u, 0x1000000u})
        EXPECT_EQ(rig.attach(bad), nullptr) << bad;
    ASSERT_NE(rig.attach(1026), nullptr);
    EXPECT_EQ(rig.attach(1026), nullptr) << "an id in use";
    EXPECT_EQ(rig.attach(0)->id(), 1024u);
    EXPECT_EQ(rig.attach(0)->id(), 1028u) << "1026 is taken";
}

TEST(ChannelMux, SendsOneFrameWithTheLastFlagPerMessageAndOpenCloseFrames)
{
    Rig rig;
    Channel* c = rig.attach(1026);
    c->open();
    c->send(std::span<const std::uint8_t>(Bytes{9, 8, 7}));
    c->close();
    rig.io.pump(rig.mux);
    // Opening and closing each travel as a frame without a body. The close carries 0x05, the last
    // flag together with close-after.
    Bytes expected = frame(1026, kFrameOpen, "");
    for (auto part : {frame(1026, kFrameLast, "\x09\x08\x07"), frame(1026, 0x05, "")})
        expected.insert(expected.end(), part.begin(), part.end());
    EXPECT_EQ(rig.io.sent, expected);
}

TEST(ChannelMux, PartialSendsResumeWhereTheyStopped)
{
    Rig rig;
    Channel* c = rig.attach(1024);
    // With three bytes taken per send, the stops fall inside the 8-byte header as well as the
    // body, so the position must be kept across both.
    rig.io.sendLimit = 3;
    c->send(std::span<const std::uint8_t>(Bytes(20, 0xAB)));
    c->send(std::span<const std::uint8_t>(Bytes(5, 0xCD)));
    rig.io.pump(rig.mux);
    EXPECT_EQ(rig.io.sent.size(), 8u + 20u + 8u + 5u);
    EXPECT_EQ(rig.mux.queuedFrames(), 0u);
}

TEST(ChannelMux, WouldBlockOnSendWaitsForTheSocketsWriteNotice)
{
    Rig rig;
    Channel* c = rig.attach(1024);
    rig.io.wouldBlockSend = true;
    // The span views a temporary that is gone after this statement, while the byte cannot leave
    // until the stream accepts data again. The multiplexer must therefore hold its own copy.
    c->send(std::span<const std::uint8_t>(Bytes{1}));
    rig.io.pump(rig.mux);
    EXPECT_TRUE(rig.mux.writeBlocked());
    EXPECT_EQ(rig.mux.queuedFrames(), 1u);
    c->send(std::span<const std::uint8_t>(Bytes{2}));
    EXPECT_EQ(rig.io.writePosts, 0) << "no posted notices while blocked";
    rig.io.wouldBlockSend = false;
    // Stands for the socket's own write notice, which lifts the block. Both one-byte frames then
    // leave, 9 bytes each.
    rig.mux.onSend(0);
    rig.io.pump(rig.mux);
    EXPECT_EQ(rig.io.sent.size(), 18u);
}

// Frames asked to leave at once go out in order without a notice being run,
// until the socket takes less than a frame; what is left goes on notices.
TEST(ChannelMux, QueuedFramesLeaveAtOnceUntilTheSocketTakesLessThanAFrame)
{
    // Each of the three frames is 8 + 5 = 13 bytes. With a limit of 8 only the first header
    // leaves, and a frame sent in part still counts as queued, so all 3 remain.
    struct Case {
        const char* name;
        bool connecting;     // write-blocked until the connect's write notice
        bool wouldBlock;     // the socket takes nothing
        std::size_t limit;   // bytes the socket takes per send
        std::size_t sentAtOnce;
        std::size_t leftQueued;
    } cases[] = {
        {"the socket takes everything", false, false, 1000, 3 * 13, 0},
        {"the socket takes part of a frame", false, false, 8, 8, 3},
        {"the socket would block", false, true, 1000, 0, 3},
        {"still connecting", true, false, 1000, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Channel* channel = rig.attach(1024);
        rig.mux.setWriteBlocked(c.connecting);
        rig.io.wouldBlockSend = c.wouldBlock;
        rig.io.sendLimit = c.limit;
        for (std::uint8_t b : {1, 2, 3})
            channel->send(std::span<const std::uint8_t>(Bytes(5, b)));
        // Forgets the notices posted by the sends above, so the rest of the case does not lean on
        // them.
        rig.io.writePosts = 0;
        rig.mux.sendQueued();
        EXPECT_EQ(rig.io.sent.size(), c.sentAtOnce);
        EXPECT_EQ(rig.mux.queuedFrames(), c.leftQueued);
        // A short send alone does not count as blocked; only a pending connect or a refused send
        // does.
        EXPECT_EQ(rig.mux.writeBlocked(), c.connecting || c.wouldBlock);
        // The socket's write notice, then the posted ones, send the rest.
        rig.io.wouldBlockSend = false;
        rig.io.sendLimit = 1000;
        if (rig.mux.writeBlocked())
            rig.mux.onSend(0);
        rig.io.pump(rig.mux);
        // Comparing the whole output shows that the frame cut at 8 bytes was continued from there,
        // with nothing repeated, lost or reordered.
        Bytes expected;
        for (char b : {'\x01', '\x02', '\x03'}) {
            const Bytes f = frame(1024, kFrameLast, std::string(5, b));
            expected.insert(expected.end(), f.begin(), f.end());
        }
        EXPECT_EQ(rig.io.sent, expected);
    }
}

TEST(ChannelMux, DropQueuedKeepsAFrameThatHasBegunToLeave)
{
    Rig rig;
    Channel* a = rig.attach(1024);
    Channel* b = rig.attach(1026);
    rig.io.sendLimit = 4;
    a->send(std::span<const std::uint8_t>(Bytes(10, 1)));
    b->send(std::span<const std::uint8_t>(Bytes(10, 2)));
    a->send(std::span<const std::uint8_t>(Bytes(10, 3)));
    rig.mux.onSend(0);  // 4 bytes of the first frame are out
    // The third frame has not started and is dropped. The first must stay: the peer already holds
    // half its header and would read the next frame's bytes as the remainder.
    rig.mux.dropQueued(1024);
    rig.io.sendLimit = 1000;
    rig.io.pump(rig.mux);
    Bytes expected = frame(1024, kFrameLast, std::string(10, '\x01'));
    auto second = frame(1026, kFrameLast, std::string(10, '\x02'));
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(rig.io.sent, expected);
}

TEST(ChannelMux, AChannelClosedWhileItsFrameWaitsUnsentAtTheHeadSendsNothingMore)
{
    Rig rig;
    Channel* a = rig.attach(1024);
    Channel* b = rig.attach(1026);
    // With nothing accepted, the frame at the head has not sent a single byte. Unlike in the test
    // above, it can be removed without leaving the peer in the middle of a frame.
    rig.io.wouldBlockSend = true;
    a->send(std::span<const std::uint8_t>(Bytes(10, 1)));
    b->send(std::span<const std::uint8_t>(Bytes(10, 2)));
    // The peer closes the first channel before a byte of its frame left.
    rig.io.feed(frame(1024, kFramePeerClosed, ""));
    rig.io.pump(rig.mux);
    // The channel must already be gone before the block is lifted, or the output check below would
    // prove nothing about its waiting frame.
    ASSERT_EQ(rig.mux.findChannel(1024), nullptr);
    EXPECT_TRUE(rig.io.sent.empty());
    rig.io.wouldBlockSend = false;
    rig.mux.onSend(0);
    rig.io.pump(rig.mux);
    EXPECT_EQ(rig.io.sent, frame(1026, kFrameLast, std::string(10, '\x02')));
}

// Received data in byte chunks of every size from 1 up: the state machine
// must come out with the same messages whatever the segmentation.
TEST(ChannelMux, ReassemblesFragmentsSkipsUnknownChannelsAtAnySegmentation)
{
    // The frame for channel 4000 falls between the pieces of abcdef and must not disturb them. A
    // lone empty last frame yields no message, but after gh an empty last frame completes it.
    Bytes wire;
    for (const Bytes& part : {frame(1024, 0, "ab"), frame(4000, kFrameLast, "not ours"), frame(1024, 0, "cd"),
                              frame(1024, kFrameLast, "ef"), frame(1024, kFrameLast, ""),  // nothing at all
                              frame(1024, 0, "gh"), frame(1024, kFrameLast, ""),           // empty last
                              frame(1024, kFrameLast, "ij")})
        wire.insert(wire.end(), part.begin(), part.end());
    // Sizes 7, 8 and 9 stop just before, at and just after the end of a header. 1000 exceeds the
    // 82 bytes on the wire, so everything can arrive in one go.
    for (std::size_t chunk : {1u, 3u, 7u, 8u, 9u, 1000u}) {
        Rig rig;
        rig.attach(1024);
        rig.io.chunk = chunk;
        rig.io.feed(wire);
        rig.io.pump(rig.mux);
        EXPECT_EQ(rig.messages, (std::vector<std::string>{"abcdef", "gh", "ij"})) << "chunk " << chunk;
        EXPECT_TRUE(rig.io.incoming.empty()) << chunk;
        EXPECT_EQ(rig.mux.receiveState(), ChannelMuxCore::AtBoundary) << chunk;
        EXPECT_EQ(rig.io.suspended, 0) << "notices are back after each body";
    }
}

// An empty-body frame and the frame after it arrive in one segment: the
// socket gives one read notice for them, and the multiplexer's own posted
// notices carry it through both; so does a read of what arrived.
TEST(ChannelMux, AnEmptyBodyAndTheFrameAfterItAreTakenFromOneReadNotice)
{
    Bytes wire = frame(1026, kFrameLast | kFrameCloseAfter, "");
    const Bytes second = frame(1024, kFrameLast, "xy");
    wire.insert(wire.end(), second.begin(), second.end());
    for (const bool whatArrived : {false, true}) {
        Rig rig;
        rig.attach(1024);
        rig.attach(1026);
        rig.io.feed(wire);
        if (whatArrived) {
            rig.mux.readWhatArrived(1 << 20);
        } else {
            // One socket notice; after it only the notices the multiplexer posts.
            rig.mux.onReceive(0);
            // The guard ends the loop if notices keep being posted, so a fault shows up as a
            // failed check and not as a hang.
            for (int guard = 0; guard < 100 && rig.io.readPosts > 0; ++guard) {
                // Counted down before the call, because onReceive may post the next notice itself.
                --rig.io.readPosts;
                rig.mux.onReceive(0);
            }
        }
        EXPECT_EQ(rig.mux.findChannel(1026), nullptr) << whatArrived << ": the empty frame closed its channel";
        EXPECT_EQ(rig.events.errors, std::vector<int>{kSessionErrorChannelClosed}) << whatArrived;
        EXPECT_EQ(rig.messages, std::vector<std::string>{"xy"}) << whatArrived;
        EXPECT_TRUE(rig.io.incoming.empty()) << whatArrived;
    }
}

TEST(ChannelMux, WouldBlockIsNoDataYetNotAFailure)
{
    Rig rig;
    rig.attach(1024);
    const Bytes f = frame(1024, kFrameLast, "xyz");
    // The frame is 11 bytes long, so a cut after 5 leaves the header unfinished.
    rig.io.feed(Bytes(f.begin(), f.begin() + 5));
    rig.io.pump(rig.mux);
    rig.mux.onReceive(0);  // a posted notice that finds nothing
    // The partial header is kept and the state stays put, so the remaining bytes can complete it.
    EXPECT_EQ(rig.mux.receiveState(), ChannelMuxCore::ReadingHeader);
    rig.io.feed(Bytes(f.begin() + 5, f.end()));
    rig.mux.onReceive(0);
    rig.io.pump(rig.mux);
    EXPECT_EQ(rig.messages, std::vector<std::string>{"xyz"});
    EXPECT_TRUE(rig.events.errors.empty());
}

TEST(ChannelMux, PeerCloseAndCloseAfterDestroyTheChannelWithError17)
{
    // Whole, and read a byte or two at a time: the close follows the body.
    for (auto [flags, chunk] : {std::pair{kFramePeerClosed, std::size_t{1 << 20}},
                                std::pair{std::uint8_t(kFrameLast | kFrameCloseAfter), std::size_t{1 << 20}},
                                std::pair{std::uint8_t(kFrameLast | kFrameCloseAfter), std::size_t{1}},
                                std::pair{std::uint8_t(kFrameLast | kFrameCloseAfter), std::size_t{2}}}) {
        SCOPED_TRACE(::testing::Message() << "chunk " << chunk);
        Rig rig;
        rig.attach(1024);
        rig.io.chunk = chunk;
        rig.io.feed(frame(1024, flags, "bye"));
        // Sent to the same id after the close. By then the channel no longer exists, so the frame
        // must be consumed without reaching anyone and without a second error.
        rig.io.feed(frame(1024, kFrameLast, "late"));
        rig.io.pump(rig.mux);
        EXPECT_EQ(rig.mux.findChannel(1024), nullptr) << int(flags);
        EXPECT_EQ(rig.events.errors, std::vector<int>{kSessionErrorChannelClosed}) << int(flags);
        // A peer-closed frame ends the channel without delivering its body, whereas close-after
        // hands over bye first and closes then.
        const std::vector<std::string> expected =
            flags == kFramePeerClosed ? std::vector<std::string>{} : std::vector<std::string>{"bye"};
        EXPECT_EQ(rig.messages, expected) << "the frame after is skipped as unknown";
        EXPECT_TRUE(rig.io.incoming.empty());
    }
}

TEST(ChannelMux, AnnouncedLengthsAreCappedSingleAndSummed)
{
    // The cap covers the sum of a message's fragments as well as each length: two halves pass, two
    // halves plus one byte fail.
    struct Case {
        std::vector<std::uint32_t> lengths;
        bool fails;
    } cases[] = {
        {{kMaxMessageBytes}, false},
        {{kMaxMessageBytes + 1}, true},
        {{0xFFFFFFFFu}, true},
        {{kMaxMessageBytes / 2, kMaxMessageBytes / 2}, false},
        {{kMaxMessageBytes / 2, kMaxMessageBytes / 2 + 1}, true},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.attach(1024);
        bool failed = false;
        for (std::size_t i = 0; i < c.lengths.size() && !failed; ++i) {
            const bool last = i + 1 == c.lengths.size();
            // Only the header is fed at first, so the length is judged before any body exists.
            // This also spares the test from building a body of 0xFFFFFFFF bytes.
            const auto h = encodeFrameHeader({1024, static_cast<std::uint8_t>(last ? kFrameLast : 0), c.lengths[i]});
            rig.io.feed(Bytes(h.begin(), h.end()));
            rig.mux.onReceive(0);
            failed = rig.mux.receiveState() == ChannelMuxCore::Failed;
            // The body follows only an accepted header; the pump then finishes this fragment
            // before the next header is fed.
            if (!failed)
                rig.io.feed(Bytes(c.lengths[i], 'x'));
            rig.io.pump(rig.mux);
        }
        EXPECT_EQ(failed, c.fails) << c.lengths.size() << " " << c.lengths.back();
        // An excessive length fails the connection as a whole, so the error is the connection's
        // and not the channel's. Accepted fragments must come out as one message.
        if (c.fails)
            EXPECT_EQ(rig.events.errors, std::vector<int>{kSessionErrorConnectionClosed});
        else
            EXPECT_EQ(rig.messages.size(), 1u);
    }
}

TEST(ChannelMux, PausedReadingLeavesDataInTheSocketUntilResumed)
{
    Rig rig;
    rig.attach(1024);
    rig.mux.pauseReading();
    rig.io.feed(frame(1024, kFrameLast, "one"));
    // The notice arrives while reading is paused, so it only moves the state to Paused and takes
    // no bytes.
    rig.mux.onReceive(0);
    EXPECT_EQ(rig.mux.receiveState(), ChannelMuxCore::Paused);
    rig.io.pump(rig.mux);
    // All of the frame is still waiting: 8 header bytes and 3 of body.
    EXPECT_EQ(rig.io.incoming.size(), 11u);
    rig.mux.resumeReading();
    // Resuming has to post a notice itself, because the one for this data was already used up
    // during the pause.
    EXPECT_EQ(rig.io.readPosts, 1);
    rig.io.pump(rig.mux);
    EXPECT_EQ(rig.messages, std::vector<std::string>{"one"});
}

TEST(ChannelMux, PeerCloseOfTheConnectionDestroysEveryChannel)
{
    Rig rig;
    rig.attach(1024);
    // Leaves a frame in the queue, so the close also has to discard unsent output.
    rig.attach(1026)->send(std::span<const std::uint8_t>(Bytes{1}));
    rig.mux.onClose();
    EXPECT_EQ(rig.mux.channelCount(), 0u);
    EXPECT_EQ(rig.mux.queuedFrames(), 0u);
    // Two channels are destroyed, but the loss of the connection is reported once.
    EXPECT_EQ(rig.events.errors, std::vector<int>{kSessionErrorConnectionClosed});
}

// A handler that closes every channel while its message is being delivered.
struct ClosingChannel : Channel {
    // Both pointers are borrowed and must be set before the first message arrives, since the
    // handler uses them unchecked.
    ChannelMuxCore* mux = nullptr;
    int* calls = nullptr;
    void onMessage(std::span<const std::uint8_t>) override
    {
        // Counted before closeAll, which may destroy this very channel; no member may be touched
        // after that call.
        ++*calls;
        mux->closeAll();
    }
};

TEST(ChannelMux, AHandlerMayCloseEverythingWhileItRuns)
{
    Rig rig;
    int calls = 0;
    auto c = std::make_unique<ClosingChannel>();
    // The fields are filled in before the channel is moved into the multiplexer, because the local
    // pointer is empty afterwards.
    c->mux = &rig.mux;
    c->calls = &calls;
    rig.mux.attach(std::move(c), 1024);
    // Close-after asks for the channel to be closed once its body is delivered, but the handler
    // has already closed everything by then. The multiplexer must look again and not rely on a
    // channel pointer from before the call.
    rig.io.feed(frame(1024, kFrameLast | kFrameCloseAfter, "x"));
    rig.io.feed(frame(1024, kFrameLast, "y"));
    rig.io.pump(rig.mux);
    // The second frame finds no channel, so the count stays at 1.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(rig.mux.channelCount(), 0u);
    EXPECT_TRUE(rig.events.errors.empty()) << "nothing left to close after";
}

}  // namespace
}  // namespace mcistream
