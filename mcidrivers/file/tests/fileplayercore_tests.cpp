// The file player's logic natively over real TQAF bytes: what a start
// positions, primes, fills and writes; refills until the range is played;
// the end seen by itself; a device that refuses buffers; files that break.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <set>

#include "filefixtures.h"
#include "playerfakes.h"

namespace {

using filefixtures::Bytes;
using mcipack::FilePlayerCore;

// Seven buffers at a device that plays them in the order written; writes
// whose number is in `refuse` are refused.
class Ring : public mcifw::WaveRing {
public:
    // Every buffer starts out done, because none has been written yet and a start must find all
    // seven free. The `at` calls below throw on an index outside the ring, so a wrong index from
    // the player fails the test.
    explicit Ring(std::size_t bytes) : buffers_(mcipack::kFileWaveBuffers, Bytes(bytes)),
                                       length_(mcipack::kFileWaveBuffers), done_(mcipack::kFileWaveBuffers, true) {}
    std::span<std::uint8_t> buffer(int index) override { return buffers_.at(index); }
    void setLength(int index, std::size_t bytes) override { length_.at(index) = bytes; }
    bool isDone(int index) override { return done_.at(index); }
    // Takes a buffer unless this attempt is to be refused. A refused buffer never enters the
    // device queue and stays done, so no `onBufferDone` follows for it.
    bool write(int index, bool) override
    {
        // The count goes up for refused attempts too, so `refuse` holds attempt numbers from 0
        // over the life of the ring, not buffer indices.
        if (refuse.count(writes++))
            return false;
        done_.at(index) = false;
        device_.push_back(index);
        return true;
    }
    // Plays the oldest written buffer and tells the player, which may refill and write buffers
    // from inside that call. Returns false when nothing is queued.
    bool playOne(FilePlayerCore& core)
    {
        if (device_.empty())
            return false;
        const int index = device_.front();
        device_.pop_front();
        // The copy comes before the callback because a refill may overwrite the buffer, and it
        // takes just the length the player set, so stale bytes behind a short unit are not heard.
        played.insert(played.end(), buffers_[index].begin(), buffers_[index].begin() + length_[index]);
        // Set before the callback as well: a write made inside it marks the buffer as not done,
        // and setting the flag afterwards would undo that.
        done_[index] = true;
        core.onBufferDone(index);
        return true;
    }
    void playAll(FilePlayerCore& core)
    {
        // The bound ends the loop even if a player went on writing buffers forever, so such a test
        // fails on its expectations instead of hanging.
        for (int guard = 0; guard < 100000 && playOne(core); ++guard) {
        }
    }
    // The packet numbers heard, one per 16-bit sample (the fake codec puts
    // each source byte in a sample's high byte).
    std::vector<int> packetsHeard() const
    {
        // Takes the high byte of each little-endian sample, at odd offsets, and subtracts 1 to
        // undo the fixtures' fill of n + 1. High bytes 1, 1, 2, 0 give 0, 1, -1, where -1 is
        // silence. Equal neighbours merge, so a packet played twice in a row shows up in the size
        // of `played`, not here.
        std::vector<int> order;
        for (std::size_t i = 1; i < played.size(); i += 2)
            if (order.empty() || order.back() != played[i] - 1)
                order.push_back(played[i] - 1);
        return order;
    }

    std::set<int> refuse;
    int writes = 0;
    // Grows over all starts of the player; a test that plays several ranges clears it in between.
    Bytes played;

private:
    std::vector<Bytes> buffers_;
    std::vector<std::size_t> length_;
    std::vector<bool> done_;
    // Indices of buffers written but not yet played, the oldest in front.
    std::deque<int> device_;
};

// Keeps what the player reports in order of arrival, so that tests can check the sequence and its
// last entries.
class Reports : public mcipack::FileReports {
public:
    void error(unsigned code) override { errors.push_back(code); }
    void progress(std::int32_t value) override { progresses.push_back(value); }
    std::vector<unsigned> errors;
    std::vector<std::int32_t> progresses;
};

// A player with its fakes, all sized from the plan of `content`. That clip must be one
// `planFilePlayer` accepts, since the result is used unchecked. A non-empty `file` replaces the
// bytes read while the plan still comes from `content`, which is how a damaged file gets an intact
// description.
struct Rig {
    Rig(const tqafwriter::TqafContent& content, mcifw::WaveFormatFields source = filefixtures::kMulaw8k,
        bool musicDriver = false, Bytes file = {})
        : plan(*mcipack::planFilePlayer(source, content.clip, false)),
          reader(file.empty() ? tqafwriter::buildTqaf(content) : file,
                 content.clip.planar() ? mcifw::kDataPlanar : mcifw::kDataPackets),
          codec(plan.sourceBufferBytes, plan.destinationBytes),
          ring(plan.waveBufferBytes),
          core({plan, source, musicDriver}, codec, ring, reader, reports)
    {
    }
    // Both ends are included, so `range(0, 19)` is twenty packets, ready to compare with
    // `packetsHeard`.
    std::vector<int> range(int first, int last) const
    {
        std::vector<int> v;
        for (int i = first; i <= last; ++i)
            v.push_back(i);
        return v;
    }

    // The order of declaration is the order of construction: the plan sizes the reader's, codec's
    // and ring's arguments, and the core comes last because it is handed all the others.
    mcipack::FilePlan plan;
    filefixtures::MemoryReader reader;
    fakes::Codec codec;
    Ring ring;
    Reports reports;
    FilePlayerCore core;
};

TEST(FilePlayerCore, PlaysEveryPacketInOrderAndStopsByItself)
{
    Rig rig(filefixtures::mulawPackets(20, 400, true));
    ASSERT_EQ(rig.core.start(0, 0), FilePlayerCore::Start::Playing);
    EXPECT_EQ(rig.core.mode(), mcifw::kModePlay);
    EXPECT_EQ(rig.core.buffersQueued(), 7u) << "seven buffers filled and written";
    rig.ring.playAll(rig.core);
    EXPECT_EQ(rig.ring.packetsHeard(), rig.range(0, 19));
    // Each 400-byte mu-law packet decodes to 800 bytes of 16-bit samples. The size also catches a
    // repeated packet, which the list of packets heard would merge.
    EXPECT_EQ(rig.ring.played.size(), 20u * 800);
    EXPECT_EQ(rig.core.mode(), mcifw::kModeStop) << "the last buffer done ends the play";
    // Positions count source bytes, not decoded ones: 20 packets of 400 are 8000.
    EXPECT_EQ(rig.core.position(), 8000u);
    ASSERT_GE(rig.reports.progresses.size(), 2u);
    EXPECT_EQ(rig.reports.progresses.back(), mcifw::kProgressEndOfData);
    // The final position is reported first and the end of data after it.
    EXPECT_EQ(rig.reports.progresses[rig.reports.progresses.size() - 2], 8000);
    EXPECT_TRUE(rig.reports.errors.empty());
}

TEST(FilePlayerCore, AStartInsideTheClipResumesAtThePacketThatHoldsIt)
{
    struct Case {
        const char* what;
        tqafwriter::TqafContent content;
    } cases[] = {
        {"with index", filefixtures::mulawPackets(20, 400, true)},
        {"without index", filefixtures::mulawPackets(20, 400, false)},
        {"planar", filefixtures::mulawPlanar(20, 400)},
    };
    for (const Case& c : cases) {
        Rig rig(c.content);
        // Byte 3350 lies in packet 8, which covers 3200 to 3599, so the play begins at 3200. The
        // three contents make the player reach it through an index, without one, and by offset in
        // a planar stream.
        ASSERT_EQ(rig.core.start(8 * 400 + 150, 0), FilePlayerCore::Start::Playing) << c.what;
        EXPECT_EQ(rig.core.position(), 8u * 400) << c.what;
        rig.ring.playAll(rig.core);
        EXPECT_EQ(rig.ring.packetsHeard(), rig.range(8, 19)) << c.what;
        EXPECT_EQ(rig.core.mode(), mcifw::kModeStop) << c.what;
    }
}

TEST(FilePlayerCore, OnePacketRangesPlayAndEmptyOnesAreRefused)
{
    Rig rig(filefixtures::mulawPackets(20, 400, true));
    // The same player is started again after each play ends, so nothing of the range before may
    // leak into the next one.
    for (int first : {0, 5, 19}) {
        ASSERT_EQ(rig.core.start(first * 400, 400), FilePlayerCore::Start::Playing) << first;
        rig.ring.played.clear();
        rig.ring.playAll(rig.core);
        EXPECT_EQ(rig.ring.packetsHeard(), std::vector<int>{first}) << first;
        // The position is counted from the start of the clip, not of the range: for packet 5 it
        // ends at 2400.
        EXPECT_EQ(rig.core.position(), static_cast<std::uint32_t>(first + 1) * 400) << first;
    }
    // 8000 is the length of the clip, so no packet is left to play from there.
    EXPECT_EQ(rig.core.start(8000, 0), FilePlayerCore::Start::EmptyRange);
    EXPECT_EQ(rig.core.mode(), mcifw::kModeStop) << "an empty range leaves the player stopped";
}

TEST(FilePlayerCore, ARangeEndingInsideAPacketPlaysItButReportsNoPositionPastItsEnd)
{
    struct Case {
        const char* what;
        tqafwriter::TqafContent content;
    } cases[] = {
        {"with index", filefixtures::mulawPackets(20, 400, true)},
        {"planar", filefixtures::mulawPlanar(20, 400)},
    };
    for (const Case& c : cases) {
        Rig rig(c.content);
        // 2000..3400 ends past the middle of packet 8: packets 5 to 8 play.
        ASSERT_EQ(rig.core.start(2000, 1400), FilePlayerCore::Start::Playing) << c.what;
        rig.ring.playAll(rig.core);
        EXPECT_EQ(rig.ring.packetsHeard(), rig.range(5, 8)) << c.what;
        // Byte 3400 is 8.5 packets, and half a packet is enough to bring packet 8 in. Its audio
        // runs to 3600, yet positions must stop at 3400. The end-of-data mark is taken off the
        // copy because it is not a position.
        std::vector<std::int32_t> positions = rig.reports.progresses;
        ASSERT_FALSE(positions.empty()) << c.what;
        EXPECT_EQ(positions.back(), mcifw::kProgressEndOfData) << c.what;
        positions.pop_back();
        for (std::int32_t p : positions)
            EXPECT_LE(p, 3400) << c.what;
        EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << c.what;
        EXPECT_EQ(positions.back(), 3400) << c.what;
        EXPECT_EQ(rig.core.position(), 3400u) << c.what;
    }
}

// A reader whose `emptyRead`th read finds a packet of no bytes.
class EmptyPacketReader : public filefixtures::MemoryReader {
public:
    EmptyPacketReader(Bytes file, int mode, int emptyRead) : MemoryReader(std::move(file), mode), empty_(emptyRead) {}
    std::int32_t read(std::span<std::uint8_t> into, std::int32_t offset) override
    {
        // The base class still reads the real packet, so the parser moves on to the next one, and
        // it has already counted this read. `empty_` therefore counts from 1. A failed read passes
        // through unchanged.
        const std::int32_t got = MemoryReader::read(into, offset);
        return reads == empty_ && got >= 0 ? 0 : got;
    }

private:
    int empty_;
};

TEST(FilePlayerCore, AnEmptyPacketInsideTheRangePlaysAsSilenceAndTheRangeGoesOn)
{
    const tqafwriter::TqafContent content = filefixtures::mulawPackets(20, 400, true);
    // Built by hand rather than with a `Rig`, whose reader is a plain `MemoryReader`.
    const mcipack::FilePlan plan = *mcipack::planFilePlayer(filefixtures::kMulaw8k, content.clip, false);
    // The eleventh read is packet 10 (a start at 0 reads no packet to position).
    EmptyPacketReader reader(tqafwriter::buildTqaf(content), mcifw::kDataPackets, 11);
    fakes::Codec codec(plan.sourceBufferBytes, plan.destinationBytes);
    Ring ring(plan.waveBufferBytes);
    Reports reports;
    FilePlayerCore core({plan, filefixtures::kMulaw8k, false}, codec, ring, reader, reports);
    ASSERT_EQ(core.start(0, 0), FilePlayerCore::Start::Playing);
    ring.playAll(core);
    std::vector<int> expected;
    for (int n = 0; n < 20; ++n)
        expected.push_back(n == 10 ? -1 : n);  // -1: silence
    EXPECT_EQ(ring.packetsHeard(), expected);
    EXPECT_EQ(ring.played.size(), 20u * 800) << "the silent packet lasts a packet";
    EXPECT_EQ(core.mode(), mcifw::kModeStop);
    EXPECT_EQ(core.position(), 8000u);
}

TEST(FilePlayerCore, RefusedWritesAreNotWaitedFor)
{
    // The device takes nothing: the start ends at once rather than waiting
    // for buffers that never come back.
    Rig none(filefixtures::mulawPackets(20, 400, true));
    // Attempts 0 to 6 are the first write of each of the seven buffers.
    for (int i = 0; i < 7; ++i)
        none.ring.refuse.insert(i);
    none.core.start(0, 0);
    EXPECT_EQ(none.core.buffersQueued(), 0u);
    EXPECT_EQ(none.core.mode(), mcifw::kModeStop);

    // Some refusals: the rest still plays to the end, and the end is seen.
    Rig some(filefixtures::mulawPackets(20, 400, true));
    // Attempt 19 carries the last packet, so the end must be noticed although that buffer never
    // comes back from the device.
    some.ring.refuse = {2, 9, 19};
    some.core.start(0, 0);
    some.ring.playAll(some.core);
    EXPECT_EQ(some.core.mode(), mcifw::kModeStop);
    EXPECT_EQ(some.core.buffersQueued(), 0u);
    // Twenty packets less three refused: a refused packet is dropped, not written again.
    EXPECT_EQ(some.ring.packetsHeard().size(), 17u);
}

TEST(FilePlayerCore, PlanarStreamsAreReadInOneStepSizeWithoutDrift)
{
    Rig rig(filefixtures::mulawPlanar(20, 400));
    rig.core.start(0, 0);
    rig.ring.playAll(rig.core);
    EXPECT_EQ(rig.ring.packetsHeard(), rig.range(0, 19));
    EXPECT_EQ(rig.ring.played.size(), 20u * 800) << "every byte once";
    // Every conversion is checked, so one short read or a different step size anywhere in the
    // stream would show.
    for (const fakes::CodecCall& call : rig.codec.calls)
        EXPECT_EQ(call.sourceBytes, 400u);
}

TEST(FilePlayerCore, MusicCodecSourcesArePrimedFirst)
{
    tqafwriter::TqafContent content = filefixtures::mulawPackets(10, 300, true);
    // The core gets this format from the rig, not from the file, whose format bytes are still
    // mu-law. The block of 139 bytes differs from the 300-byte packets, so a priming call can be
    // told from a packet by its size.
    const mcifw::WaveFormatFields music{WAVE_FORMAT_TMC, 1, 22050, 3000, 139, 1, 0};
    content.clip.samplesPerPacket = 2048;
    {
        Rig rig(content, music, true);
        rig.core.start(0, 0);
        ASSERT_GE(rig.codec.calls.size(), 9u);
        for (int i = 0; i < 9; ++i) {
            EXPECT_TRUE(rig.codec.calls[i].byDriver) << i;
            EXPECT_EQ(rig.codec.calls[i].sourceBytes, 139u) << "one block each";
        }
        EXPECT_FALSE(rig.codec.calls[9].byDriver) << "then the first packet";
    }
    {
        Rig rig(content, music, false);
        rig.core.start(0, 0);
        // Without the music driver, priming consists of conversions with no source bytes, as many
        // as the destination calls for: 5 for 65535 bytes and one channel.
        const std::size_t empties = mcipack::emptyPrimingConversions(rig.plan.destinationBytes, 1);
        for (std::size_t i = 0; i < empties; ++i)
            EXPECT_EQ(rig.codec.calls[i].sourceBytes, 0u) << i;
        EXPECT_EQ(rig.codec.calls[empties].sourceBytes, 300u);
    }
    {
        Rig rig(filefixtures::mulawPackets(10, 300, true));
        rig.core.start(0, 0);
        EXPECT_EQ(rig.codec.calls.front().sourceBytes, 300u) << "other formats start on their first packet";
    }
}

TEST(FilePlayerCore, AFileThatBreaksEndsWhereItBroke)
{
    // No index is written, so packets can be reached only one after another and nothing leads past
    // the broken chunk.
    const tqafwriter::TqafContent content = filefixtures::mulawPackets(20, 400, false);
    Bytes file = tqafwriter::buildTqaf(content);
    // Packet 12's chunk claims more than the file holds: the reader finds
    // no packet from there on.
    const auto data = std::search(file.begin(), file.end(), content.packets[12].begin(), content.packets[12].end());
    ASSERT_NE(data, file.end());
    const std::uint32_t huge = 0x7FFFFFF0;
    // The four bytes before a packet's data are its chunk size. The value stays positive as a
    // signed 32-bit number, so it is refused for exceeding the file, not for its sign.
    std::memcpy(&*(data - 4), &huge, 4);
    Rig rig(content, filefixtures::kMulaw8k, false, file);
    ASSERT_EQ(rig.core.start(0, 0), FilePlayerCore::Start::Playing);
    rig.ring.playAll(rig.core);
    EXPECT_EQ(rig.ring.packetsHeard(), rig.range(0, 11));
    EXPECT_EQ(rig.core.mode(), mcifw::kModeStop);
    EXPECT_EQ(rig.core.position(), 12u * 400) << "the position ends where the audio did";

    // A file cut short inside packet 9: what is there plays, and ends there.
    for (const auto& cut : {filefixtures::mulawPackets(20, 400, true), filefixtures::mulawPlanar(20, 400)}) {
        const Bytes whole = tqafwriter::buildTqaf(cut);
        // Packet 9 is filled with 10. The cut leaves 200 of its bytes, while the sizes written in
        // the file still claim the whole clip.
        const Bytes nine(400, 10);
        const auto at = std::search(whole.begin(), whole.end(), nine.begin(), nine.end());
        ASSERT_NE(at, whole.end());
        Rig shortRig(cut, filefixtures::kMulaw8k, false, Bytes(whole.begin(), at + 200));
        ASSERT_EQ(shortRig.core.start(0, 0), FilePlayerCore::Start::Playing);
        shortRig.ring.playAll(shortRig.core);
        const std::vector<int> heard = shortRig.ring.packetsHeard();
        ASSERT_GE(heard.size(), 9u);
        // Packets 0 to 8 must be heard in full. Whether the remaining half of packet 9 plays is
        // left open, so the count and the position are checked as bounds, from 3600 to 4000.
        EXPECT_EQ(std::vector<int>(heard.begin(), heard.begin() + 9), rig.range(0, 8));
        EXPECT_LE(heard.size(), 10u) << "half of packet 9 at most";
        EXPECT_EQ(shortRig.core.mode(), mcifw::kModeStop);
        EXPECT_LE(shortRig.core.position(), 10u * 400);
        EXPECT_GE(shortRig.core.position(), 9u * 400);
        EXPECT_TRUE(shortRig.reports.errors.empty());
    }

    // The next play of the same player, a range before the break that ends
    // short of half a packet: it ends where its range does, not where the
    // last play's audio did.
    ASSERT_EQ(rig.core.start(0, 2100), FilePlayerCore::Start::Playing);
    // 2100 is 5.25 packets, so the audio ends at 2000 with packet 4, yet the position is the end
    // of the range. A break remembered from the first play would have left it at 4800 or held it
    // elsewhere.
    rig.ring.playAll(rig.core);
    EXPECT_EQ(rig.core.position(), 2100u) << "the audio ended on the play before";

    // A range longer than the file plays the file and ends with it.
    Rig whole(content);
    ASSERT_EQ(whole.core.start(400, 1'000'000), FilePlayerCore::Start::Playing);
    whole.ring.playAll(whole.core);
    EXPECT_EQ(whole.ring.packetsHeard(), whole.range(1, 19));
    EXPECT_EQ(whole.core.position(), 20u * 400);
    EXPECT_LE(*std::max_element(whole.reports.progresses.begin(), whole.reports.progresses.end()), 20 * 400);

    // A start that cannot reach its first packet says so and stays stopped.
    Rig late(content, filefixtures::kMulaw8k, false, file);
    // Byte 6000 is in packet 15, behind the broken packet 12.
    EXPECT_EQ(late.core.start(15 * 400, 0), FilePlayerCore::Start::Unreadable);
    EXPECT_EQ(late.core.mode(), mcifw::kModeStop);
    EXPECT_EQ(late.reports.errors, std::vector<unsigned>{mcipack::kErrorInvalidFile});
}

TEST(FilePlayerCore, APlanarStreamShorterThanItsParametersSayEndsWithItsData)
{
    tqafwriter::TqafContent content = filefixtures::mulawPlanar(20, 400);
    // At 400 bytes a packet this is 2,000,000,000 bytes, just under the 2^31 at which the plan
    // would refuse the clip.
    content.clip.packetCount = 5'000'000;  // claims days of audio
    Rig rig(content);
    rig.core.start(0, 0);
    rig.ring.playAll(rig.core);
    EXPECT_EQ(rig.ring.packetsHeard(), rig.range(0, 19));
    EXPECT_EQ(rig.core.mode(), mcifw::kModeStop);
    // Twenty reads bring data and one more may find the end; the player must not go on asking for
    // the millions of packets claimed.
    EXPECT_LE(rig.reader.reads, 21);
}

// Index entries that can be read but lead nowhere: a seek through them
// plays the packets of the range all the same (found in order), and says
// nothing went wrong.
TEST(FilePlayerCore, AnIndexEntryThatLeadsNowhereFallsBackToThePacketsInOrder)
{
    const tqafwriter::TqafContent content = filefixtures::mulawPackets(20, 400, true);
    // Each packet takes 408 bytes in the data, 8 of chunk header and 400 of audio. Packet 3's
    // chunk starts at 1224, its size word at 1228 and its audio at 1232, so the first entry below,
    // 1244, points 12 bytes into the audio.
    const std::uint32_t dataBytes = 20 * 408;
    struct Case {
        const char* what;
        std::uint32_t entry;
    } cases[] = {
        {"into the middle of packet 3's data", 3 * 408 + 20},
        {"onto packet 3's size word", 3 * 408 + 4},
        {"just past the data", dataBytes},
        {"far past the data", 0x7FFFFF00},
        {"beyond what an offset holds", 0xFFFFFFF0},
    };
    for (const Case& c : cases) {
        Bytes file = tqafwriter::buildTqaf(content);
        const Bytes id = {'i', 'n', 'd', 'x'};
        const auto index = std::search(file.begin(), file.end(), id.begin(), id.end());
        ASSERT_NE(index, file.end());
        // The entries start after the 8 bytes of chunk id and size. All twenty get the same wrong
        // value, so whichever one the seek looks up is bad.
        for (std::size_t i = 0; i < 20; ++i)
            std::memcpy(&*(index + 8 + i * 4), &c.entry, 4);
        Rig rig(content, filefixtures::kMulaw8k, false, file);
        ASSERT_EQ(rig.core.start(10 * 400, 0), FilePlayerCore::Start::Playing) << c.what;
        rig.ring.playAll(rig.core);
        EXPECT_EQ(rig.ring.packetsHeard(), rig.range(10, 19)) << c.what;
        EXPECT_EQ(rig.core.mode(), mcifw::kModeStop) << c.what;
        EXPECT_EQ(rig.core.position(), 8000u) << c.what;
        EXPECT_TRUE(rig.reports.errors.empty()) << c.what;
    }
}

// One packet chunk larger than the clip's largest packet: it cannot be
// decoded, so it stands as silence for its packet and the play goes on.
TEST(FilePlayerCore, APacketLargerThanTheLargestDeclaredPlaysAsSilenceAndThePlayGoesOn)
{
    tqafwriter::TqafContent content = filefixtures::mulawPackets(20, 400, true);
    // Taken before packet 8 grows, so the clip still declares 400 bytes as its largest packet.
    const mcifw::ClipParameters declared = content.clip;
    // One byte too many, and far too many: both have to be skipped as a single packet.
    for (const std::size_t oversized : {std::size_t{401}, std::size_t{5000}}) {
        // Filled with 9, packet 8's usual value, so if any of it were decoded it would be heard as
        // packet 8 instead of silence.
        content.packets[8] = Bytes(oversized, 9);
        content.clip = declared;
        for (const bool indexed : {false, true}) {
            content.writeIndex = indexed;
            Rig rig(content);
            ASSERT_EQ(rig.core.start(0, 0), FilePlayerCore::Start::Playing);
            rig.ring.playAll(rig.core);
            std::vector<int> expected;
            for (int n = 0; n < 20; ++n)
                expected.push_back(n == 8 ? -1 : n);
            EXPECT_EQ(rig.ring.packetsHeard(), expected) << oversized << " indexed " << indexed;
            // The oversized packet counts as one step of 400, whatever its real size.
            EXPECT_EQ(rig.core.position(), 8000u) << oversized;

            // A start on the packet itself, and one behind it.
            for (const std::uint32_t first : {8u, 9u}) {
                rig.ring.played.clear();
                ASSERT_EQ(rig.core.start(first * 400, 0), FilePlayerCore::Start::Playing);
                rig.ring.playAll(rig.core);
                // From 8 the list begins with the silence, from 9 with packet 9, so the skipped
                // chunk must not shift what follows it.
                std::vector<int> rest(expected.begin() + first, expected.end());
                EXPECT_EQ(rig.ring.packetsHeard(), rest) << oversized << " from " << first << " indexed " << indexed;
            }
        }
    }
}

}  // namespace
