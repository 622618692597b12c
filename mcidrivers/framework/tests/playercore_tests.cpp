// The player's logic driven natively through fakes: buffering texts, start,
// decode or conceal per codec, loss reports, flow control and silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "playerfakes.h"

namespace {

using fakes::Bytes;
using mcifw::PlayerCore;

// The sizes fit together: the fake codec turns one source byte into one 16-bit sample, so a packet
// of 100 bytes decodes to 200 and fills one wave buffer exactly. Tests that need another codec or
// another ring change the returned copy before they build a Rig from it.
mcifw::PlayerSetup setupFor(std::uint16_t tag, std::uint32_t buffers = 10)
{
    mcifw::PlayerSetup s;
    s.source = {tag, 1, 8000, 8000, 1, 8, 0};
    s.plan.packetBytes = 100;
    s.plan.decodedBytes = 200;
    s.plan.waveBufferBytes = 200;
    s.plan.sourceBufferBytes = 100;
    s.plan.bufferCount = buffers;
    return s;
}

// Joins a player core to its three fakes. A test pushes packets in through packet() or packets()
// and lets the device finish buffers through the ring, and the core then does its work inside
// those two calls. There is no thread or clock, so the state between two steps is exact and can be
// checked.
struct Rig {
    explicit Rig(const mcifw::PlayerSetup& s)
        : setup(s),
          codec(s.plan.sourceBufferBytes, s.plan.decodedBytes),
          ring(static_cast<int>(s.plan.bufferCount), s.plan.waveBufferBytes),
          core(setup, codec, ring, reports)
    {
        // The core has already begun when a test gets its rig, so the tests go straight to feeding
        // packets.
        core.begin();
    }
    int packet(int seq)
    {
        // The payload repeats the low byte of the sequence number, so the audio played shows which
        // packet it came from. Numbers 256 apart look alike.
        const Bytes payload(setup.plan.packetBytes, static_cast<std::uint8_t>(seq));
        return core.packetIn(payload, static_cast<std::uint16_t>(seq));
    }
    void packets(int first, int last)
    {
        for (int s = first; s <= last; ++s)
            packet(s);
    }
    std::size_t count(const std::string& status) const
    {
        return std::count(reports.statuses.begin(), reports.statuses.end(), status);
    }
    std::size_t posted(unsigned message) const
    {
        return std::count(reports.posts.begin(), reports.posts.end(), message);
    }

    // Members are built in this order, whatever the initializer list says. The core must stay
    // last, because its constructor is handed the four objects above it, among them reports, which
    // the list leaves out.
    mcifw::PlayerSetup setup;
    fakes::Codec codec;
    fakes::Ring ring;
    fakes::Reports reports;
    PlayerCore core;
};

// Decoded form of a packet of the fake codec: every sample b * 256 + 1.
Bytes decodedPacket(int seq, std::size_t samples)
{
    Bytes out;
    for (std::size_t i = 0; i < samples; ++i) {
        // Samples are stored low byte first: packet 3 gives the bytes 1 and 3, the sample 3 * 256
        // + 1 = 769.
        out.push_back(1);
        out.push_back(static_cast<std::uint8_t>(seq));
    }
    return out;
}

TEST(PlayerCore, BufferingTextsCountUpAndPlaybackStartsWithTheTenthPacket)
{
    Rig rig(setupFor(mcifw::kFormatTagMulaw, 10));
    // Eleven packets of 100 bytes, one more than the ring holds, so it is the full ring and not
    // the end of the range that starts playback.
    rig.core.setEndPosition(1100);
    rig.packets(0, 8);
    EXPECT_EQ(rig.core.mode(), mcifw::kModeSeek);
    EXPECT_FALSE(rig.core.started());
    rig.packet(9);
    EXPECT_TRUE(rig.core.started());
    const std::vector<std::string> expected = {
        "Buffering...",   "Buffering 10%", "Buffering 20%", "Buffering 30%",  "Buffering 40%", "Buffering 50%",
        "Buffering 60%",  "Buffering 70%", "Buffering 80%", "Buffering 90%", "Buffering 100%", "Playing..."};
    EXPECT_EQ(rig.reports.statuses, expected);
    EXPECT_EQ(rig.reports.progresses, std::vector<std::int32_t>{mcifw::kProgressStarted});
    EXPECT_TRUE(rig.ring.writes.empty()) << "the start itself writes nothing";

    // The first packet after the start makes the core fill the ring: ten packets take the ten
    // buffers and one of the eleven stays queued.
    rig.packet(10);
    EXPECT_EQ(rig.ring.writes, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(rig.core.queueLength(), 1u) << "the eleventh waits for a free buffer";
    EXPECT_EQ(rig.core.mode(), mcifw::kModePlay);

    // Each finished buffer calls back into the core, which is how the queued eleventh packet
    // reaches the device without another packet coming in.
    rig.ring.playAll(rig.core);
    Bytes expectedAudio;
    for (int s = 0; s <= 10; ++s) {
        Bytes p = decodedPacket(s, 100);
        expectedAudio.insert(expectedAudio.end(), p.begin(), p.end());
    }
    EXPECT_EQ(rig.ring.played, expectedAudio) << "every packet plays once, in order";
    EXPECT_EQ(rig.core.position(), 1100u) << "the run-dry step stops at the end";
}

// The range ends at 300, which is three packets of 100 bytes, so ten buffers can't fill up. The
// third packet starts playback, and here the start writes the buffers itself, since no further
// packet of the range would come to set that off.
TEST(PlayerCore, ARangeShorterThanTheBuffersStartsAtItsLastPacket)
{
    Rig rig(setupFor(mcifw::kFormatTagMulaw, 10));
    rig.core.setTotalBytes(10000);
    rig.core.setEndPosition(300);
    rig.packets(0, 1);
    EXPECT_FALSE(rig.core.started());
    rig.packet(2);
    EXPECT_TRUE(rig.core.started());
    EXPECT_EQ(rig.ring.writes, (std::vector<int>{0, 1, 2}));
    rig.ring.playAll(rig.core);
    EXPECT_EQ(rig.core.position(), 300u) << "the run-dry step never passes the end";
    EXPECT_EQ(rig.reports.progresses.back(), mcifw::kProgressEndOfData);
    EXPECT_FALSE(std::count(rig.ring.playedSilence.begin(), rig.ring.playedSilence.end(), true))
        << "no silence is played near the end";
}

// Stale packets continue the previous player's numbering a little; a new
// play numbered from elsewhere (a server's high base, just before the wrap)
// is taken from its first packet.
TEST(PlayerCore, StalePacketsOfThePreviousPlayAreDropped)
{
    // The field previous is the number the last closed player left behind, first is the new
    // player's first packet, and queued is the queue length expected after it.
    struct Case {
        std::int32_t previous;
        bool live;
        int first;
        std::size_t queued;
    };
    // Number 150 is 50 past 100 and counts as stale, while 100 itself is taken. A live source
    // takes 150 as well.
    for (Case c : {Case{100, false, 150, 0}, Case{100, false, 100, 1}, Case{100, true, 150, 1},
                   Case{5, false, 150, 1}, Case{0x7FFFFFFF, false, 150, 1}}) {
        // The number is static, shared by all players, and has to be in place before the rig is
        // built, since building it begins the player.
        PlayerCore::setLastClosedSequence(c.previous);
        auto setup = setupFor(mcifw::kFormatTagMulaw);
        setup.live = c.live;
        Rig rig(setup);
        // The return value is 1 for a dropped packet as well as for a queued one, so the queue
        // length has to tell them apart.
        EXPECT_EQ(rig.packet(c.first), 1);
        EXPECT_EQ(rig.core.queueLength(), c.queued) << c.previous << " " << c.live << " " << c.first;
        rig.packet(0);
        // The sum is 1 in both situations: after a dropped packet, packet 0 is the first one
        // queued (0 + 1), and after a taken one, packet 0 lies below it and adds nothing (1 + 0).
        EXPECT_EQ(rig.core.queueLength(), c.queued + (c.queued == 0)) << "a new play's packets are taken";
    }
    // At the largest placeholder gap past the previous play's last packet a
    // packet is still stale; one further it is a new play's.
    for (Case c : {Case{43, false, 65500, 1}, Case{100, false, 100 + mcifw::kMaxPlaceholderGap, 0},
                   Case{100, false, 100 + mcifw::kMaxPlaceholderGap + 1, 1}, Case{65530, false, 3, 0}}) {
        PlayerCore::setLastClosedSequence(c.previous);
        Rig rig(setupFor(mcifw::kFormatTagMulaw));
        EXPECT_EQ(rig.packet(c.first), 1);
        EXPECT_EQ(rig.core.queueLength(), c.queued) << c.previous << " " << c.first;
    }
    // The static number outlives the rigs, so it is put back for the tests that run later in this
    // process.
    PlayerCore::setLastClosedSequence(0);
}

// A player reused for a new range (a seek while it plays): the stream
// driver empties its queue, and the new play's packets, numbered afresh and
// below the old ones, play next instead of being dropped as late.
TEST(PlayerCore, AReusedPlayerPlaysTheNewRangesPacketsOnceItsQueueIsReset)
{
    Rig rig(setupFor(mcifw::kFormatTagMulaw, 10));
    // An end far beyond the 31 packets sent keeps the end of the range out of this test.
    rig.core.setEndPosition(100000);
    rig.packets(0, 30);
    ASSERT_TRUE(rig.core.started());
    ASSERT_EQ(rig.core.queueLength(), 21u) << "ten buffers at the device, the rest queued";

    // This empties the core's queue but not the device: the ten buffers already written still
    // play.
    rig.core.resetQueue();
    EXPECT_EQ(rig.core.queueLength(), 0u) << "the old range's packets are gone";
    // With -1 no packet counts as seen, so number 5 can follow number 30 without being taken for a
    // late one.
    EXPECT_EQ(rig.core.lastSequence(), -1);
    rig.core.setPosition(5000);
    for (int s = 5; s <= 14; ++s)
        EXPECT_EQ(rig.packet(s), 1) << s;
    EXPECT_EQ(rig.core.queueLength(), 10u) << "numbers below the old ones are taken";
    EXPECT_EQ(rig.core.lastSequence(), 14);

    // Twenty completions cover the ten old buffers and the ten new packets that take their places
    // one by one.
    for (int i = 0; i < 20; ++i)
        rig.ring.playOne(rig.core);
    Bytes expected;
    for (int s : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}) {
        const Bytes p = decodedPacket(s, 100);
        expected.insert(expected.end(), p.begin(), p.end());
    }
    EXPECT_EQ(rig.ring.played, expected) << "what the device held, then the new range in order";
}

TEST(PlayerCore, ClosePublishesTheLastSequenceAndStopsTakingPackets)
{
    Rig rig(setupFor(mcifw::kFormatTagMulaw));
    // Three packets don't fill the ten buffers, so the player is still buffering when it closes
    // and the three stay in the queue.
    rig.packets(40, 42);
    rig.core.close();
    EXPECT_EQ(PlayerCore::lastClosedSequence(), 42);
    EXPECT_EQ(rig.packet(43), 1) << "ignored, not refused";
    EXPECT_EQ(rig.core.queueLength(), 3u);
    PlayerCore::setLastClosedSequence(0);
}

TEST(PlayerCore, APacketLargerThanTheSourceBufferIsRefused)
{
    Rig rig(setupFor(mcifw::kFormatTagMulaw));
    // One byte more than the source buffer of 100 holds. A refusal returns 0, unlike the 1 for
    // packets that are dropped or ignored.
    const Bytes big(101, 0);
    EXPECT_EQ(rig.core.packetIn(big, 0), 0);
    EXPECT_EQ(rig.reports.statuses.back(), "Error: unexpectedly large packet...");
    EXPECT_EQ(rig.core.queueLength(), 0u);
}

TEST(PlayerCore, LostPacketsAreConcealedAsTheirCodecAllows)
{
    // One row is a codec and driver pairing together with what must come out for the missing
    // packet. The values 0x22 and 0x11 are the fake's marks for driver concealment and for an
    // empty conversion, so the samples show which way the core took.
    struct Case {
        const char* name;
        std::uint16_t tag;
        std::uint16_t blockAlign;
        bool musicDriver;
        const char* status;
        std::size_t length;          // of the wave buffer played
        std::uint8_t sampleByte;     // high byte of the concealed samples
        std::size_t sourceBytes;     // handed to the codec
        std::uint8_t sourceFill;     // what the source block holds
    };
    const Case cases[] = {
        {"music-codec driver", WAVE_FORMAT_TMC, 46, true, "Lost packet recovered", 200, 0x22, 100, 0},
        {"music codec, other driver", WAVE_FORMAT_TMC, 46, false, "Lost packet recovered", 200, 0x11, 0, 0},
        // five erased frames, which the fake decodes to a sample each
        {"speech coder", mcifw::WAVE_FORMAT_KV62, 20, false, "Lost packet recovered", 10, 0x70, 5, 0x70},
        {"mu-law", mcifw::kFormatTagMulaw, 1, false, "Lost packet detected", 200, 0x00, 0, 0},
    };
    for (const Case& c : cases) {
        auto setup = setupFor(c.tag, 5);
        setup.source.blockAlign = c.blockAlign;
        setup.musicCodecDriver = c.musicDriver;
        Rig rig(setup);
        rig.packets(0, 4);  // started after five
        // The start has already made priming calls for the music codec, and they must not be mixed
        // up with the calls that follow.
        rig.codec.calls.clear();
        // This packet does two things: its number after 4 reveals the gap, and as the first packet
        // after the start it makes the core write packets 0 to 4.
        rig.packet(6);      // 5 is missing
        ASSERT_EQ(rig.ring.writes.size(), 5u) << c.name;
        rig.ring.playOne(rig.core);  // frees buffer 0 for the placeholder
        EXPECT_EQ(rig.count(c.status), 1u) << c.name;
        EXPECT_EQ(rig.ring.lengthOf(0), c.length) << c.name;

        const Bytes concealed(rig.ring.buffer(0).begin(), rig.ring.buffer(0).begin() + c.length);
        EXPECT_EQ(concealed[1], c.sampleByte) << c.name;
        if (c.tag == mcifw::kFormatTagMulaw) {
            EXPECT_TRUE(std::all_of(concealed.begin(), concealed.end(), [](auto b) { return b == 0; }))
                << "silence where no codec conceals";
            continue;
        }
        ASSERT_FALSE(rig.codec.calls.empty()) << c.name;
        // The last call is the concealment, since packets 0 to 4 were decoded before it.
        const fakes::CodecCall& call = rig.codec.calls.back();
        EXPECT_EQ(call.byDriver, c.musicDriver) << c.name;
        EXPECT_EQ(call.sourceBytes, c.sourceBytes) << c.name;
        EXPECT_LE(call.destinationBytes, 200u) << c.name << ": never beyond the destination block";
        // This checks bytes in the speech coder's row alone. The other calls hand over no recorded
        // source bytes, and all_of is true for an empty range.
        EXPECT_TRUE(std::all_of(call.source.begin(), call.source.end(), [&](auto b) { return b == c.sourceFill; }))
            << c.name;
        EXPECT_FALSE(rig.codec.overrun) << c.name;
    }
}

TEST(PlayerCore, ALostMusicPacketIsConcealedWithTheFramesItHeld)
{
    // Two frames of 137 bytes in a packet, nominal frame 139 bytes: the
    // packet size alone would say one frame.
    for (bool driver : {true, false}) {
        auto setup = setupFor(WAVE_FORMAT_TMC, 5);
        setup.source.blockAlign = 139;
        // 2048 samples are two frames of 1024 and make 4096 bytes of output. Counting from the
        // packet size would give 274 / 139 = 1 frame and half the sound.
        setup.samplesPerPacket = 2048;
        setup.plan.packetBytes = setup.plan.sourceBufferBytes = 274;
        setup.plan.decodedBytes = setup.plan.waveBufferBytes = 4096;
        setup.musicCodecDriver = driver;
        Rig rig(setup);
        rig.packets(0, 4);
        rig.packet(6);
        rig.ring.playOne(rig.core);
        const fakes::CodecCall& call = rig.codec.calls.back();
        if (driver) {
            EXPECT_EQ(call.sourceBytes, 2u * 139) << "two lost blocks";
        } else {
            // An empty conversion has no source length to tell the amount, so the destination
            // length alone has to ask for both frames.
            EXPECT_EQ(call.destinationBytes, 4096u) << "two frames of output";
        }
        EXPECT_EQ(rig.ring.lengthOf(0), 4096u) << driver;
    }
}

TEST(PlayerCore, MusicCodecDecoderIsPrimedAtTheStartWithinItsDestination)
{
    for (bool driver : {true, false}) {
        auto setup = setupFor(WAVE_FORMAT_TMC, 5);
        setup.source.blockAlign = 46;
        setup.musicCodecDriver = driver;
        Rig rig(setup);
        rig.packets(0, 3);
        EXPECT_TRUE(rig.codec.calls.empty());
        rig.packet(4);
        // The start decodes no packet yet, so these three calls are all priming: through the
        // driver with a whole packet's length, or as conversions without source bytes.
        ASSERT_EQ(rig.codec.calls.size(), 3u) << driver;
        for (const auto& call : rig.codec.calls) {
            EXPECT_EQ(call.byDriver, driver);
            EXPECT_EQ(call.sourceBytes, driver ? 100u : 0u);
        }
        EXPECT_FALSE(rig.codec.overrun) << "the whole-packet length is clamped to the block";
    }
    Rig pcm(setupFor(mcifw::kFormatTagMulaw, 5));
    pcm.packets(0, 4);
    EXPECT_TRUE(pcm.codec.calls.empty()) << "other formats are not primed";
}

TEST(PlayerCore, AFailedDecodeIsReportedAndPlaysSilence)
{
    Rig rig(setupFor(mcifw::kFormatTagMulaw, 5));
    rig.packets(0, 4);
    // The failure is set after the start but before the packet that fills the ring, so all five
    // decodes fail and each one is reported.
    rig.codec.failWith = 512;
    rig.packet(5);
    EXPECT_EQ(rig.reports.codecErrors, std::vector<unsigned>(5, 512u));
    EXPECT_EQ(rig.ring.writes.size(), 5u) << "playback goes on";
    EXPECT_EQ(rig.ring.lengthOf(0), 200u);
    // The fake ring fills its buffers with 0xEE and a failed conversion returns no bytes, so zeros
    // over the full 200 bytes must come from the core.
    EXPECT_TRUE(std::all_of(rig.ring.buffer(0).begin(), rig.ring.buffer(0).end(), [](auto b) { return b == 0; }));
}

TEST(PlayerCore, ResampledPacketsFillTheWholeWaveBuffer)
{
    auto setup = setupFor(mcifw::kFormatTagMulaw, 5);
    setup.plan.resampling = true;
    setup.plan.waveBufferBytes = mcifw::resampledBufferBytes(200, 8000, 2);
    // 276 bytes are 138 samples: 100 samples at 8000 Hz last as long as 137.8 at 11025 Hz, rounded
    // up.
    ASSERT_EQ(setup.plan.waveBufferBytes, 276u);
    Rig rig(setup);
    rig.packets(0, 5);
    rig.ring.playOne(rig.core);
    EXPECT_EQ(rig.ring.played.size(), 276u);
    // Constant input stays constant, down to the last sample.
    for (std::size_t i = 0; i < 276; i += 2) {
        // Packet 0 decodes to samples of 0 * 256 + 1, low byte 1 and high byte 0.
        ASSERT_EQ(rig.ring.played[i], 1) << i;
        ASSERT_EQ(rig.ring.played[i + 1], 0) << i;
    }
}

TEST(PlayerCore, LossTooHighIsOfferedOnceWhenThePacketsSeenPassAMultipleOf32)
{
    struct Case {
        const char* name;
        int gapEvery;  // one packet in this many is missing
        std::size_t offers;
    };
    for (Case c : {Case{"one in five lost", 5, 1}, Case{"one in ten lost", 10, 0}, Case{"none lost", 0, 0}}) {
        auto setup = setupFor(mcifw::kFormatTagMulaw, 5);
        setup.lossTolerancePercent = 20;
        Rig rig(setup);
        for (int seq = 0; seq < 400; ++seq) {
            // A gapEvery of 0 means no loss and must be tested first, or the remainder would
            // divide by zero. With 5, the numbers 4, 9, 14 and so on are left out.
            if (c.gapEvery && seq % c.gapEvery == c.gapEvery - 1)
                continue;
            rig.packet(seq);
            // Losses are looked at when buffers complete, so playing after each packet gives the
            // core many looks, and still one offer at most may come out.
            rig.ring.playAll(rig.core);
        }
        EXPECT_EQ(rig.posted(mcifw::MSG_LOSS_TOO_HIGH), c.offers) << c.name;
    }
}

TEST(PlayerCore, LossCheckIsNotSteppedOverByAGap)
{
    // 30 received, then a gap of three and 8 more: the packets seen go from
    // 30 to 41 between two looks, never resting on 32. 3 lost of 38 is 7 %.
    for (std::uint32_t tolerance : {20u, 2u}) {
        auto setup = setupFor(mcifw::kFormatTagMulaw, 5);
        setup.lossTolerancePercent = tolerance;
        Rig rig(setup);
        rig.packets(0, 29);
        // These completions give the first look, with 30 packets seen, which is short of 32.
        rig.ring.playAll(rig.core);
        rig.packets(33, 40);
        rig.ring.playAll(rig.core);
        EXPECT_EQ(rig.core.lostCount(), 3u);
        EXPECT_EQ(rig.posted(mcifw::MSG_LOSS_TOO_HIGH), tolerance < 7 ? 1u : 0u) << tolerance << " %";
    }
}

TEST(PlayerCore, LossExactlyAtTheToleranceIsNotReportedAndOneMoreIs)
{
    // All packets arrive before the first buffer completes (a ring of 32
    // and queue take them all), so the one look sees the final counts:
    // `lost` of `received`, the gap in the middle.
    struct Case {
        std::uint32_t tolerance;
        int received;
        int lost;
        std::size_t offers;
    };
    // The percentage is taken of the packets received, not of all that were sent, and is cut to a
    // whole number: 8 lost to 40 received is 20, where 8 of 48 would be 16, and 9 to 40 is 22.5
    // and counts as 22.
    const Case cases[] = {
        {20, 40, 8, 0}, {20, 40, 9, 1},    // 20 %, then 22 %
        {7, 100, 7, 0}, {7, 100, 8, 1},    // 7 %, then 8 %
        {2, 100, 2, 0}, {2, 100, 3, 1},    // 2 %, then 3 %
    };
    for (const Case& c : cases) {
        auto setup = setupFor(mcifw::kFormatTagMulaw, 32);
        setup.lossTolerancePercent = c.tolerance;
        Rig rig(setup);
        const int before = c.received / 2;
        rig.packets(0, before - 1);
        // With 40 received and 8 lost, packets 0 to 19 come first and then 28 to 47, so 20 to 27
        // are missing.
        rig.packets(before + c.lost, c.received + c.lost - 1);
        rig.ring.playAll(rig.core);
        EXPECT_EQ(rig.core.lostCount(), static_cast<std::uint32_t>(c.lost));
        EXPECT_EQ(rig.posted(mcifw::MSG_LOSS_TOO_HIGH), c.offers)
            << c.lost << " of " << c.received << " at " << c.tolerance << " %";
    }
}

TEST(PlayerCore, ReadingPausesAboveTenQueuedAndResumesBelowThree)
{
    Rig rig(setupFor(mcifw::kFormatTagMulaw, 5));
    rig.packets(0, 20);  // 5 at the device, 16 queued
    EXPECT_TRUE(rig.reports.posts.empty()) << "flow is looked at when buffers complete";
    // One completion moves a packet to the device and leaves 15 queued, above the limit of ten.
    // While the queue then drains from ten down to three, the paused state holds and nothing is
    // posted.
    rig.ring.playOne(rig.core);
    EXPECT_EQ(rig.reports.posts, std::vector<unsigned>{mcifw::MSG_PAUSE_READING});
    rig.ring.playAll(rig.core);
    EXPECT_EQ(rig.reports.posts, (std::vector<unsigned>{mcifw::MSG_PAUSE_READING, mcifw::MSG_RESUME_READING}))
        << "each change is posted once";
}

TEST(PlayerCore, LatePacketsAreBridgedWithSilenceThatDoesNotMoveThePosition)
{
    auto setup = setupFor(mcifw::kFormatTagMulaw, 6);
    setup.live = true;
    Rig rig(setup);
    rig.packets(0, 6);  // 6 written, 1 queued
    for (int i = 0; i < 4; ++i)
        rig.ring.playOne(rig.core);
    // 4 done: the seventh packet and then silence take the free buffers.
    const auto silent = std::count(rig.ring.playedSilence.begin(), rig.ring.playedSilence.end(), true);
    // Silence has been written by now but sits behind the audio. Two of the six buffers and the
    // seventh packet make three at the device, so more than three means that a silent one was
    // added.
    EXPECT_EQ(silent, 0);
    EXPECT_GT(rig.ring.atDevice(), 3u) << "free buffers went back to the device";
    for (int i = 0; i < 30; ++i)
        rig.ring.playOne(rig.core);
    // Three audio buffers were still ahead, so of the 30 completions at least 27 are silence.
    EXPECT_GE(std::count(rig.ring.playedSilence.begin(), rig.ring.playedSilence.end(), true), 27);
    EXPECT_GE(rig.ring.atDevice(), 3u) << "a live feed keeps the device running";
    EXPECT_EQ(rig.core.position(), 7u * 100) << "only audio moves the position";
    EXPECT_EQ(rig.reports.progresses.back(), 700) << "no run-dry report while silence plays";
}

// A sender far faster than the device, in order and with packets the clip
// takes: the queue stays within its bound while the flood lasts, what plays
// is in order, and the position never passes the end of the range.
TEST(PlayerCore, AFloodFasterThanTheDeviceKeepsTheQueueBoundedAndThePositionInTheRange)
{
    Rig rig(setupFor(mcifw::kFormatTagMulaw, 10));
    // The range is 100 packets long while 20000 are sent, and with one completion per 50 packets
    // the device finishes 400 buffers during the loop.
    rig.core.setTotalBytes(100 * 100);
    rig.core.setEndPosition(100 * 100);
    std::size_t longest = 0;
    for (int seq = 0; seq < 20000; ++seq) {
        rig.packet(seq);
        longest = std::max(longest, rig.core.queueLength());
        if (seq % 50 == 0)
            rig.ring.playOne(rig.core);
    }
    EXPECT_LE(longest, 10u + mcifw::kMaxWaveBuffers) << "a ring's worth beyond the latency at most";
    // Packets the core turns away to keep its queue short must not count as lost.
    EXPECT_EQ(rig.core.lostCount(), 0u) << "no network loss to offer a lower bitrate for";
    rig.ring.playAll(rig.core);
    EXPECT_LE(rig.core.position(), 100u * 100);
    EXPECT_LE(*std::max_element(rig.reports.progresses.begin(), rig.reports.progresses.end()), 100 * 100);
}

TEST(PlayerCore, StartRequests)
{
    Rig rig(setupFor(mcifw::kFormatTagMulaw, 10));
    EXPECT_FALSE(rig.core.requestStart()) << "nothing to play yet";
    rig.packets(0, 2);
    EXPECT_TRUE(rig.core.requestStart()) << "stuck buffering with packets queued";
    EXPECT_TRUE(rig.core.onStart());
    // A start on request writes the three queued packets at once, though ten buffers were planned
    // for.
    EXPECT_EQ(rig.ring.writes, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(rig.reports.statuses.back(), "Playing...");
    // A request made after playback has begun is granted too and leaves the core in seek mode.
    EXPECT_TRUE(rig.core.requestStart());
    EXPECT_EQ(rig.core.mode(), mcifw::kModeSeek);
    rig.ring.playAll(rig.core);
    // All three packets have gone to the device and played, so there is nothing left to start
    // with.
    EXPECT_FALSE(rig.core.onStart()) << "an empty queue closes the player";
}

}  // namespace
