// The session protocol: client messages byte for byte, every server reply
// parsed and checked against what arrived, status mapping, and what the
// replies do to the session.
#include <gtest/gtest.h>

#include <string>

#include "audioformat.h"
#include "bytereader.h"
#include "fakestream.h"
#include "sessioncore.h"
#include "tqsp.h"

namespace mcistream {
namespace {

using B = std::vector<std::uint8_t>;

// Network byte order, highest byte first, whatever the host's own order: be32(2012) gives 00 00 07
// DC. Expected messages are built with this and be16 rather than with the code under test.
B be32(std::uint32_t v) { return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}; }
B be16(std::uint16_t v) { return {std::uint8_t(v >> 8), std::uint8_t(v)}; }
B cat(std::initializer_list<B> parts)
{
    B out;
    for (const B& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Each message opens with a 32-bit code, but the fields after it vary in width. A port or packet
// size sent as 32 bits would shift everything behind it, so whole messages are compared, not
// single fields.
TEST(TqspMessages, ClientMessagesAreExact)
{
    EXPECT_EQ(buildHello(), cat({be32(1), be32(1), be32(0)}));
    EXPECT_EQ(buildPlay(5, 0), cat({be32(2), be32(5), be32(0)}));
    EXPECT_EQ(buildStop(), be32(3));
    EXPECT_EQ(buildTransport(13042, true), cat({be32(4), be32(0), be16(13042), be16(1)}));
    EXPECT_EQ(buildPacketSize(560), cat({be32(6), be16(560)}));
    EXPECT_EQ(buildStatistics(70, 3, 0, 0), cat({be32(7), be16(70), be16(3), be16(0), be16(0)}));
    EXPECT_EQ(buildInfoRequest(4), cat({be32(2012), be32(4), be32(2), be32(3)}));
}

TEST(TqspMessages, OpenCarriesTheFixedFieldsTheValueAndTheUrlWithItsZero)
{
    const std::string url = buildClipUrl("castpoint.example", 5483, "news/today.tqa");
    EXPECT_EQ(url, "TQSP://castpoint.example:5483/news/today.tqa");
    const B open = buildOpen(url, 0x11223344);
    // The fixed part is 64 bytes: the code (4), the filler (16), three words (12), two half words
    // (4) and seven more words (28). The zero that ends the URL makes it 65.
    ASSERT_EQ(open.size(), 65 + url.size());
    B expected = be32(1);
    expected.insert(expected.end(), 16, 0x70);
    expected = cat({expected, be32(0x11223344), be32(0), be32(0), be16(0), be16(0), be32(2), be32(126), be32(2),
                    be32(1), be32(127), be32(2), be32(2)});
    expected.insert(expected.end(), url.begin(), url.end());
    expected.push_back(0);
    EXPECT_EQ(open, expected);
}

TEST(TqspMessages, StatusCodesMapToSessionErrors)
{
    // The mapping is a table, not an offset: 407 gives 15 while 408 gives 14. The last two rows
    // show that a status without an entry, even 201 or 0, falls back to 16, the same error as 500.
    const std::pair<std::uint32_t, int> table[] = {
        {200, 0},  {400, 7},  {401, 8},  {402, 9},  {403, 10},    {404, 11},  {405, 12},
        {406, 13}, {407, 15}, {408, 14}, {500, 16}, {10000, 100}, {201, 16}, {0, 16},
    };
    for (auto [status, error] : table)
        EXPECT_EQ(mapStatusCode(status), error) << status;
}

// A complete open reply of 24 bytes, where only the flags vary. The sequence 0xFFF0 has its high
// bit set, so a sign extension on the way would show.
B openReply(std::uint32_t flags)
{
    return cat({be32(2000), be32(3), be32(flags), be16(0xFFF0), be16(5), B{239, 1, 2, 3}, be16(14000), be16(1)});
}

TEST(TqspMessages, OpenReplyFillsTheSessionParametersAndKeepsTheGroupAsReceived)
{
    // 0x107 sets bits 0, 1, 2 and 8. The parsed fields keep each bit at its own place instead of
    // reducing it to 1, which is why the expected values are 1, 2, 4 and 0x100. Code that reads
    // them must test for nonzero, not compare with 1.
    const auto parsed = parseSessionMessage(openReply(0x107));
    const auto* reply = std::get_if<OpenReply>(&parsed);
    ASSERT_NE(reply, nullptr);
    const SessionParameters& p = reply->parameters;
    EXPECT_EQ(p.version, 3u);
    EXPECT_EQ(p.flagBit0, 1u);
    EXPECT_EQ(p.flagBit1, 2u);
    EXPECT_EQ(p.rtpMandatory, 4u);
    EXPECT_EQ(p.live, 0x100u);
    EXPECT_EQ(p.rtpBaseSequence, 0xFFF0);
    EXPECT_EQ(p.statisticsInterval, 5);
    const auto* g = reinterpret_cast<const std::uint8_t*>(&p.multicastGroup);
    EXPECT_EQ((B{g[0], g[1], g[2], g[3]}), (B{239, 1, 2, 3})) << "network order in memory";
    EXPECT_EQ(p.multicastPort, 14000u);
    EXPECT_EQ(p.unicastNotAvailable, 1u);
    // The serialized record is little-endian although the reply was big-endian, so the port is
    // swapped on its way through. The offsets 28 and 20 are part of the record's layout; moving a
    // field breaks whoever reads it by offset.
    const auto image = serializeSessionParameters(p);
    EXPECT_EQ(mcifw::loadLe32(image.data() + 28), 14000u);
    EXPECT_EQ(mcifw::loadLe16(image.data() + 20), 0xFFF0);
}

// Every server message one byte short of its fields is ignored; an info
// reply whose length word reaches past the message is too.
TEST(TqspMessages, TruncatedRepliesAreIgnored)
{
    // Each entry is the shortest form that still parses, so dropping one byte must make it fail.
    // Audio (2004) needs only its sequence number and may carry no data. In the 2013 entry the
    // length word says 3, and with one byte gone only 2 follow.
    const B messages[] = {
        openReply(0),
        cat({be32(2003), be32(404)}),
        cat({be32(2004), be16(7)}),
        cat({be32(2013), be32(1), be32(2), be32(3), be32(0), be32(3), B{1, 2, 3}}),
        cat({be32(2014), be32(1), be32(2), be32(1), be32(0)}),
    };
    // The full message is checked first; otherwise a message that never parsed would pass the
    // shortened check for the wrong reason.
    for (const B& m : messages) {
        EXPECT_FALSE(std::holds_alternative<std::monostate>(parseSessionMessage(m))) << m.size();
        const B shorter(m.begin(), m.end() - 1);
        EXPECT_TRUE(std::holds_alternative<std::monostate>(parseSessionMessage(shorter))) << m.size();
    }
    EXPECT_FALSE(parseControlMessage(cat({be32(2), be16(0)})));
    EXPECT_EQ(parseControlMessage(cat({be32(2), be32(404)}))->status, 404u);
    // Complete and well formed, but its third word is 7 where the accepted info replies have 2, so
    // it is ignored as well.
    const B otherClass = cat({be32(2013), be32(1), be32(7), be32(3), be32(0), be32(0)});
    EXPECT_TRUE(std::holds_alternative<std::monostate>(parseSessionMessage(otherClass)));
}

// Records the callbacks in the order they come, so a test can check both what was reported and how
// often. Of the audio only the sequence numbers are kept, not the bytes in the span.
struct Events : SessionCallback {
    std::vector<int> errors;
    std::vector<std::string> texts;
    std::vector<std::uint16_t> audio;
    void sessionError(int e) override { errors.push_back(e); }
    void sessionStatus(const char* t) override { texts.emplace_back(t); }
    void sessionAudio(std::uint16_t s, std::span<const std::uint8_t>) override { audio.push_back(s); }
    // Where in the audio each restart came.
    void sessionAudioRestarts() override { restarts.push_back(audio.size()); }
    std::vector<std::size_t> restarts;
};

// A session wired to a fake stream. The members are declared in the order they depend on each
// other: the session takes the events by reference, and the mux takes the stream and the session.
// Reordering them would hand out references to objects not yet built.
struct SessionRig {
    Events events;
    SessionCore session{events};
    testing::FakeStream io;
    ChannelMuxCore mux{io, session};
    ControlChannel* control;
    SessionChannel* channel;
    // The mux takes ownership of both channels; the raw pointers kept here are only for calling
    // them. The tests reach the session channel, attached with 0, as 1024 and the control channel
    // as 1026. The state is set by hand because no connection is made.
    SessionRig()
    {
        control = static_cast<ControlChannel*>(mux.attach(std::make_unique<ControlChannel>(session), kControlChannelId));
        channel = static_cast<SessionChannel*>(mux.attach(std::make_unique<SessionChannel>(session), 0));
        session.setState(SessionCore::Connecting);
    }
    // Sends one message as a single complete frame and pumps at once, so its effects can be
    // checked as soon as this returns.
    void server(std::uint32_t id, const B& message)
    {
        io.feed(encodeFrame(id, kFrameLast, message));
        io.pump(mux);
    }
};

// The length word is taken from the data and so agrees with it. Tests that need a bad size put it
// inside the data, where the format or clip record has a size of its own.
B info(std::uint32_t kind, const B& data)
{
    return cat({be32(2013), be32(0), be32(2), be32(kind), be32(0), be32(std::uint32_t(data.size())), data});
}

// The size claimed in the header and the bytes really appended are separate arguments, so a test
// can let them disagree. With (4, 3) the header promises 18 + 4 = 22 bytes and 21 are there.
B pcmFormat(std::uint16_t cbSize, std::size_t extraPresent)
{
    mcifw::WaveFormatFields f{1, 1, 8000, 16000, 2, 16, cbSize};
    const auto image = mcifw::serializeWaveFormat(f);
    B out(image.begin(), image.end());
    out.insert(out.end(), extraPresent, 0xEE);
    return out;
}

TEST(SessionCore, OpenReplyFormatAndClipParametersOpenTheSession)
{
    SessionRig rig;
    rig.server(1024, openReply(0));
    EXPECT_EQ(rig.session.state(), SessionCore::Connecting);
    rig.server(1024, info(1, pcmFormat(2, 2)));
    const auto clip = mcifw::serializeClipParameters({24, 2, 0, 0, 560, 100});
    rig.server(1024, info(2, B(clip.begin(), clip.end())));
    // The clip parameters are what opens the session; the open reply alone left it connecting.
    EXPECT_EQ(rig.session.state(), SessionCore::Open);
    std::span<const std::uint8_t> copy;
    EXPECT_EQ(rig.session.copyOf(kRequestFormat, copy), 0);
    // The 18-byte format header plus its 2 extra bytes.
    EXPECT_EQ(copy.size(), 20u);
    EXPECT_EQ(rig.session.copyOf(kRequestClipParameters, copy), 0);
    EXPECT_EQ(copy.size(), 24u);
    EXPECT_EQ(rig.session.copyOf(kRequestSessionParameters, copy), 0);
    EXPECT_EQ(copy.size(), 36u);
}

TEST(SessionCore, SizesFromTheServerAreCheckedAgainstWhatArrived)
{
    // The rule for both kinds is that a size named by the server may not reach past the bytes
    // received. A short format is tolerated and filled up to 18 bytes, but clip parameters too
    // short for their own size word are refused.
    struct Case {
        std::uint32_t kind;
        B data;
        bool stored;
    } cases[] = {
        {1, pcmFormat(4, 4), true},
        {1, pcmFormat(4, 3), false},   // cbSize + 18 past the data
        {1, B{1, 0, 1, 0}, true},      // short: padded, cbSize 0
        {2, cat({B{24, 0, 0, 0}, B(20, 0)}), true},
        {2, cat({B{200, 0, 0, 0}, B(20, 0)}), false},  // size word past the record
        {2, B{24, 0}, false},
    };
    for (const Case& c : cases) {
        SessionRig rig;
        rig.server(1024, info(c.kind, c.data));
        std::span<const std::uint8_t> copy;
        const int kind = c.kind == 1 ? kRequestFormat : kRequestClipParameters;
        EXPECT_EQ(rig.session.copyOf(kind, copy) == 0, c.stored) << c.kind << " " << c.data.size();
        if (c.stored && c.kind == 1 && c.data.size() < 18) {
            EXPECT_EQ(copy.size(), 18u);
        }
    }
}

// Two checks meet here. The record must be exactly 24 bytes: sizes 4, 8, 23 and 25 fail although
// each matches the data sent with it. And average times count must stay below 2^31: 512 * 8388609
// is 2^32 + 512, which would wrap to a harmless looking 512 in 32 bits.
TEST(SessionCore, ClipParametersThatAreNotOneWholeRecordOrWhoseLengthWrapsEndTheOpen)
{
    const auto record = [](std::uint32_t size, std::uint32_t average, std::uint32_t count) {
        const auto r = mcifw::serializeClipParameters({size, 0, 256, average, average, count});
        return B(r.begin(), r.end());
    };
    struct Case {
        B data;
        bool opens;
    } cases[] = {
        {record(24, 512, 100), true},
        {record(24, 512, 4194303), true},  // 2^31 - 512 bytes: still a length
        {record(24, 1, 0x7FFFFFFF), true},
        {record(24, 1, 0x80000000), false},
        {record(24, 512, 8388609), false},  // 2^32 + 512
        {record(24, 65536, 65536), false},  // 2^32
        {record(24, 0xFFFFFFFF, 0xFFFFFFFF), false},
        {B{4, 0, 0, 0}, false},
        {cat({B{8, 0, 0, 0}, B(4, 0)}), false},
        {cat({B{23, 0, 0, 0}, B(19, 0)}), false},
        {cat({record(25, 512, 100), B{0}}), false},
    };
    for (const Case& c : cases) {
        SessionRig rig;
        rig.server(1024, info(2, c.data));
        // A refused record closes the session and reports one error, so the opening fails at once
        // instead of staying in the connecting state.
        EXPECT_EQ(rig.session.state(), c.opens ? SessionCore::Open : SessionCore::Closed) << c.data.size();
        EXPECT_EQ(rig.events.errors, c.opens ? std::vector<int>{} : std::vector<int>{kSessionErrorNotReceived})
            << c.data.size();
    }
}

TEST(SessionCore, StatusesEndTheOpenOrARequestAsMapped)
{
    // An error of -1 means that no callback is expected, while 0 means that success itself is
    // reported. A failed info reply (2014) is judged by its kind: without the format (1) the
    // session closes with 18, but a missing info list (3) only ends the pending request with 21.
    struct Case {
        std::uint32_t channel;
        B message;
        int error;
        SessionCore::State state;
        bool replyDone;
    } cases[] = {
        {1026, cat({be32(2), be32(404)}), 11, SessionCore::Closed, false},
        {1026, cat({be32(1), be32(0)}), -1, SessionCore::Connecting, false},
        {1024, cat({be32(2003), be32(200)}), 0, SessionCore::Connecting, false},
        {1024, cat({be32(2003), be32(999)}), 16, SessionCore::Closed, false},
        {1024, cat({be32(2014), be32(1), be32(2), be32(1), be32(0)}), 18, SessionCore::Closed, false},
        {1024, cat({be32(2014), be32(1), be32(2), be32(3), be32(0)}), 21, SessionCore::Connecting, true},
    };
    for (const Case& c : cases) {
        SessionRig rig;
        // Puts a request in progress in every case, so replyDone shows which messages finish it
        // and which leave it waiting.
        rig.session.beginRequest();
        rig.server(c.channel, c.message);
        EXPECT_EQ(rig.events.errors, c.error < 0 ? std::vector<int>{} : std::vector<int>{c.error}) << c.message.size();
        EXPECT_EQ(rig.session.state(), c.state) << c.error;
        EXPECT_EQ(rig.session.replyDone(), c.replyDone) << c.error;
    }
}

TEST(SessionCore, AStatusThenAChannelCloseKeepsTheFirstError)
{
    SessionRig rig;
    rig.server(1024, cat({be32(2003), be32(400)}));
    // The peer's close is reported as 17 even though the status already reported 7. Both must
    // arrive, and in this order, since the first one names the cause.
    rig.io.feed(encodeFrame(1024, kFramePeerClosed, {}));
    rig.io.pump(rig.mux);
    EXPECT_EQ(rig.events.errors, (std::vector<int>{7, 17})) << "the controller remaps 17 after 7";
}

TEST(SessionCore, SkippingDropsOldTcpAudioUntilSequenceZero)
{
    SessionRig rig;
    // From here audio is dropped until a sequence number of 0 comes, with one status text for each
    // dropped packet. Sequences 5, 6 and 7 give the three texts; the 9 after the gap is delivered,
    // because skipping has ended by then.
    rig.channel->startSkipping();
    for (std::uint16_t s : {5, 6, 7, 0, 1, 9})
        rig.server(1024, cat({be32(2004), be16(s), B{1, 2}}));
    EXPECT_EQ(rig.events.audio, (std::vector<std::uint16_t>{0, 1, 9}));
    EXPECT_EQ(rig.events.texts, std::vector<std::string>(3, sessiontext::kSkipping));
    EXPECT_TRUE(rig.events.errors.empty()) << "skipping is no error";
}

// The previous play's audio may still wait unread from its sequence 0 on
// when a new play is asked for (a slow client, a distant server): its 0 ends
// the skipping, and the new play's own 0 must then start the audio again.
TEST(SessionCore, ASequenceZeroPastTheSkippingStartsTheAudioAgainUnlessItWraps)
{
    // The number before the 0 decides. After a low one, as in 0, 1, 2, 0, the new play has begun,
    // and the restart is noted at index 3, ahead of the second 0. After one close to 65535 the
    // counter has only wrapped. The 0 that ends the skipping is not itself a restart.
    struct Case {
        const char* what;
        std::vector<std::uint16_t> sequences;
        std::vector<std::size_t> restartsAt;  // indices into the delivered audio
    } cases[] = {
        {"old 0..2 then the new play", {0, 1, 2, 0, 1, 2}, {3}},
        {"only the old 0 unread", {0, 0, 1}, {1}},
        {"old 5, 6 skipped, then the new play", {5, 6, 0, 1, 2}, {}},
        {"a wrap is no restart", {0, 1, 65534, 65535, 0, 1}, {}},
        {"nor a wrap past a gap", {0, 65533, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionRig rig;
        rig.channel->startSkipping();
        for (std::uint16_t s : c.sequences)
            rig.server(1024, cat({be32(2004), be16(s), B{1, 2}}));
        EXPECT_EQ(rig.events.restarts, c.restartsAt);
    }
    // Without a play that started skipping (a live feed), 0 is just audio.
    SessionRig live;
    for (std::uint16_t s : {0, 1, 0})
        live.server(1024, cat({be32(2004), be16(s), B{1, 2}}));
    EXPECT_TRUE(live.events.restarts.empty());
}

// Before a new play is asked for, the previous play's audio that already
// waits on a paused connection is read at once and all of it skipped, its 0
// included, in small reads too; what arrives later is the new play's.
TEST(SessionCore, AudioThatArrivedBeforeAPlayIsReadAtOnceAndSkipped)
{
    const auto audio = [](std::uint16_t s) { return encodeFrame(1024, kFrameLast, cat({be32(2004), be16(s), B{1, 2}})); };
    // The large chunk hands over all that waits in one read; the chunk of 3 splits frames and
    // messages across many reads, so partial data must be kept between them.
    for (const std::size_t chunk : {std::size_t{1} << 20, std::size_t{3}}) {
        SCOPED_TRACE(chunk);
        SessionRig rig;
        rig.io.chunk = chunk;
        rig.mux.pauseReading();
        for (std::uint16_t s : {0, 1, 2})
            rig.io.feed(audio(s));
        rig.io.feed(encodeFrame(1024, kFrameLast, cat({be32(2003), be32(200)})));
        // Unlike startSkipping, this does not stop at a 0, so the old play's first packet is
        // dropped too. It must be switched off again before the new play's audio arrives, or that
        // would be lost as well.
        rig.channel->skipAllAudio(true);
        rig.mux.readWhatArrived(1 << 20);
        rig.channel->skipAllAudio(false);
        EXPECT_TRUE(rig.io.incoming.empty()) << "all read though paused";
        EXPECT_TRUE(rig.events.audio.empty());
        EXPECT_EQ(rig.events.texts, std::vector<std::string>(3, sessiontext::kSkipping));
        // The old 0 is gone by now, so the first 0 to come is the new play's: it ends the skipping
        // and no restart is reported.
        rig.channel->startSkipping();
        rig.mux.resumeReading();
        for (std::uint16_t s : {0, 1})
            rig.io.feed(audio(s));
        rig.io.pump(rig.mux);
        EXPECT_EQ(rig.events.audio, (std::vector<std::uint16_t>{0, 1}));
        EXPECT_TRUE(rig.events.restarts.empty());
    }
    // The budget bounds the reading; the notices read the rest.
    SessionRig rig;
    for (std::uint16_t s : {0, 1, 2})
        rig.io.feed(audio(s));
    // A budget of 1 stops the reading while data still waits. Nothing is lost by that: the later
    // pump delivers all three packets in order.
    rig.mux.readWhatArrived(1);
    EXPECT_FALSE(rig.io.incoming.empty());
    rig.io.pump(rig.mux);
    EXPECT_EQ(rig.events.audio, (std::vector<std::uint16_t>{0, 1, 2}));
}

TEST(SessionCore, InfoListReplyEndsTheRequestWithItsData)
{
    SessionRig rig;
    rig.session.beginRequest();
    rig.server(1024, info(3, B{'I', 'N', 'A', 'M'}));
    EXPECT_TRUE(rig.session.replyDone());
    // The reply holds the 4 data bytes alone, without the 24 bytes of message header before them.
    EXPECT_EQ(rig.session.reply().size(), 4u);
}

}  // namespace
}  // namespace mcistream
