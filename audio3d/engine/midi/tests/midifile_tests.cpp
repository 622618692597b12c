// The MIDI file reader: merged tracks in time and track order, the tempo
// map, the stream records it writes and the files it refuses.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include "midibuilder.h"
#include "midifile.h"

// Allocations while a test counts them: work that grows by a fixed step
// shows as allocations in proportion to the input.
namespace {
// Checks the MIDI reader by building small files in memory, loading them and comparing events,
// times and stream records with values worked out by hand. A replaced global operator new counts
// allocations while the flag is set, which lets one test bound the cost of loading instead of
// timing it. Record tests read 32-bit words straight from the output buffer, where each record
// starts with its delta and has its event word at offset 8.
std::atomic<bool> countingAllocations{false};
std::atomic<long> allocations{0};
}  // namespace

// Replaces the allocator for the whole test program, but counts only while the flag is on. A size
// of 0 asks for 1 byte, since malloc(0) may return null and operator new must not.
void* operator new(std::size_t size)
{
    if (countingAllocations)
        ++allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// Both forms must use free, because the replaced operator new takes its memory from malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace ambio {
namespace {

using testing::Bytes;
using testing::Track;

// Copies the bytes instead of casting the pointer, which avoids alignment and aliasing trouble;
// the value is in the machine's byte order.
std::uint32_t word(const MidiStreamBuffer& b, std::size_t at)
{
    std::uint32_t v;
    std::memcpy(&v, b.data.data() + at, 4);
    return v;
}

// A tempo track and two note tracks; a text event in the third carries
// time that the next note must keep.
Bytes formatOneFile()
{
    Track tempo;
    // Tempos are microseconds per quarter note: 120 bpm, then 240 from tick 960, then 60 from tick
    // 1920.
    tempo.tempo(0, 500000).tempo(960, 250000).tempo(1920, 1000000).end(1920);
    Track first;
    // The event at 960 has no status byte, so it reuses 0x80 and must come out as a note off for
    // key 62.
    first.at(0, {0x90, 60, 100}).at(480, {0x80, 60, 0}).at(960, {62, 90}).at(1440, {0x90, 64, 80}).end(2400);
    Track second;
    second.at(480, {0xC0, 5}).at(1000, {0xFF, 0x01, 0x02, 'h', 'i'}).at(1500, {0x90, 67, 70}).end(2400);
    return testing::smf(1, 480, {tempo, first, second});
}

TEST(MidiFile, MergesTracksInTimeThenTrackOrder)
{
    // Runs the same checks on the bare file and on its RIFF form, which must read alike.
    for (bool wrapped : {false, true}) {
        const Bytes bytes = wrapped ? testing::rmid(formatOneFile()) : formatOneFile();
        MidiFile file;
        ASSERT_EQ(file.Load(bytes.data(), bytes.size()), kMidiOk);
        int format, tracks, division;
        MidiTick length;
        file.GetInfo(&format, &tracks, &division, &length);
        EXPECT_EQ(format, 1);
        EXPECT_EQ(tracks, 3);
        EXPECT_EQ(division, 480);
        EXPECT_EQ(length, 2400u);
        struct Seen {
            std::uint32_t tick;
            std::uint8_t status, data1;
        };
        std::vector<Seen> seen;
        std::uint32_t tick = 0;
        MidiEvent e;
        int r;
        while ((r = file.NextEvent(&e, 0xFFFFFFFFu)) == kMidiOk) {
            // The delta is added before meta events are filtered out. They carry time as well:
            // skipping the text at 1000 first would put the note of 1500 too early.
            tick += e.delta;
            if (e.status != 0xFF)
                seen.push_back({tick, e.status, e.data1});
        }
        EXPECT_EQ(r, kMidiEndOfTracks);
        // At tick 480 two tracks have an event, and the lower track's note off must precede the
        // program change.
        const std::vector<std::tuple<std::uint32_t, int, int>> want = {
            {0, 0x90, 60}, {480, 0x80, 60}, {480, 0xC0, 5}, {960, 0x80, 62}, {1440, 0x90, 64}, {1500, 0x90, 67}};
        ASSERT_EQ(seen.size(), want.size()) << wrapped;
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(seen[i].tick, std::get<0>(want[i])) << i;
            EXPECT_EQ(seen[i].status, std::get<1>(want[i])) << i;
            EXPECT_EQ(seen[i].data1, std::get<2>(want[i])) << i;
        }
    }
}

TEST(MidiFile, TempoMapTurnsTicksIntoMilliseconds)
{
    const Bytes bytes = formatOneFile();
    MidiFile file;
    ASSERT_EQ(file.Load(bytes.data(), bytes.size()), kMidiOk);
    ASSERT_EQ(file.tempoMap().size(), 3u);
    EXPECT_EQ(file.tempoMap()[1].milliseconds, 1000u);  // 960 ticks at 120 bpm
    EXPECT_EQ(file.tempoMap()[2].milliseconds, 1500u);  // then 960 at 240
    // Past the last change: 1440 is 480 ticks at 250 ms per quarter after 1000 ms, so 1250; 2400
    // is 480 ticks at 1 s per quarter after 1500 ms, so 2500.
    for (auto [ticks, ms] : {std::pair{0u, 0u}, {480u, 500u}, {960u, 1000u}, {1440u, 1250u}, {2400u, 2500u}})
        EXPECT_EQ(file.TicksToMs(ticks), ms) << ticks;

    // A first tempo after tick 0 starts from the default tempo.
    Track late;
    late.at(0, {0x90, 1, 1}).tempo(480, 1000000).end(960);
    const Bytes lateBytes = testing::smf(0, 96, {late});
    // The same object is loaded again, so the previous file's tempo map must be gone.
    ASSERT_EQ(file.Load(lateBytes.data(), lateBytes.size()), kMidiOk);
    // One tempo event yields two entries, since the default tempo takes the stretch from tick 0.
    ASSERT_EQ(file.tempoMap().size(), 2u);
    EXPECT_EQ(file.TicksToMs(480), 2500u);  // 480 / 96 quarters at 0.5 s
    EXPECT_EQ(file.TicksToMs(960), 7500u);

    Track plain;
    plain.at(0, {0x90, 1, 1}).end(960);
    const Bytes plainBytes = testing::smf(0, 480, {plain});
    ASSERT_EQ(file.Load(plainBytes.data(), plainBytes.size()), kMidiOk);
    EXPECT_EQ(file.TicksToMs(960), 1000u) << "without tempo events 500,000 us per quarter";
}

TEST(MidiFile, SmpteDivisionCountsFrames)
{
    Track t;
    t.at(0, {0x90, 1, 1}).end(1000);
    struct Case {
        int framesPerSecond;
        std::uint32_t ticksPerFrame, ticks, ms;
    };
    for (const Case c : {Case{25, 40, 1000, 1000}, Case{24, 4, 96, 1000}, Case{29, 10, 300, 1000}, Case{30, 80, 1200, 500}}) {
        // The high byte is the negated frame rate and the low byte the ticks per frame: 25 and 40
        // give 0xE728, or 1000 ticks a second. Rate 29 is expected to count as 30 frames: 300
        // ticks at 10 per frame last exactly 1000 ms.
        const std::uint32_t division = static_cast<std::uint8_t>(-c.framesPerSecond) << 8 | c.ticksPerFrame;
        const Bytes bytes = testing::smf(0, division, {t});
        MidiFile file;
        ASSERT_EQ(file.Load(bytes.data(), bytes.size()), kMidiOk);
        EXPECT_EQ(file.TicksToMs(c.ticks), c.ms) << c.framesPerSecond;
    }
}

TEST(MidiFile, RefusesMalformedFiles)
{
    Track good;
    good.at(0, {0x90, 60, 1}).end(10);
    const Bytes valid = testing::smf(0, 96, {good});
    struct Case {
        const char* what;
        std::function<Bytes()> make;
    };
    // Takes the track's bytes raw, deltas included, so a case can leave out the end event or stop
    // inside a delta.
    const auto withTrack = [](std::initializer_list<std::uint8_t> events) {
        Track t;
        t.bytes.assign(events);
        return testing::smf(0, 96, {t});
    };
    // Each case breaks one thing in an otherwise valid file. Offsets into it: 4 to 7 header
    // length, 10 to 11 track count, 12 to 13 division, 14 to 17 track chunk name, 18 to 21 track
    // length. The last case raises the third byte of the data chunk's little-endian length, so the
    // chunk claims millions of bytes.
    const Case cases[] = {
        {"empty", [] { return Bytes{}; }},
        {"wrong magic", [&] { Bytes b = valid; b[0] = 'X'; return b; }},
        {"header length 5", [&] { Bytes b = valid; b[7] = 5; return b; }},
        {"header longer than the file", [&] { Bytes b = valid; b[6] = 0x7F; return b; }},
        {"track chunk misnamed", [&] { Bytes b = valid; b[14] = 'X'; return b; }},
        {"track longer than the file", [&] { Bytes b = valid; b[21] += 1; return b; }},
        {"one track missing", [&] { Bytes b = valid; b[11] = 2; return b; }},
        {"division 0", [&] { Bytes b = valid; b[12] = b[13] = 0; return b; }},
        {"0 ticks per frame", [&] { Bytes b = valid; b[12] = 0xE7; b[13] = 0; return b; }},
        {"tempo of length 2", [&] { return withTrack({0, 0xFF, 0x51, 2, 1, 2, 0, 0xFF, 0x2F, 0}); }},
        {"unknown status", [&] { return withTrack({0, 0xF4, 0, 0xFF, 0x2F, 0}); }},
        {"running status without a status", [&] { return withTrack({0, 60, 1, 0, 0xFF, 0x2F, 0}); }},
        {"meta longer than its track", [&] { return withTrack({0, 0xFF, 0x01, 40, 'a', 0, 0xFF, 0x2F, 0}); }},
        {"sysex longer than its track", [&] { return withTrack({0, 0xF0, 0x7F, 1, 2, 3}); }},
        {"no end of track", [&] { return withTrack({0, 0x90, 60, 1}); }},
        {"delta that runs out", [&] { return withTrack({0x81, 0x82}); }},
        {"RMID without data", [] {
             // With no MIDI bytes inside, the image ends in the 8-byte "data" chunk head, so
             // renaming it there leaves no data chunk at all.
             Bytes b = testing::rmid(Bytes{});
             std::memcpy(&b[b.size() - 8], "junk", 4);
             return b;
         }},
        {"RMID data beyond the form", [&] { Bytes b = testing::rmid(valid); b[b.size() - valid.size() - 2] = 0x7F; return b; }},
    };
    for (const Case& c : cases) {
        const Bytes bytes = c.make();
        MidiFile file;
        EXPECT_EQ(file.Load(bytes.data(), bytes.size()), kMidiInvalid) << c.what;
    }
    MidiFile file;
    EXPECT_EQ(file.Open("/no/such/dir/file.mid"), kMidiCannotOpen);
}

TEST(MidiFile, WritesStreamRecordsAndSplitsLongMessages)
{
    Track t;
    // The event at 20 runs on status 0x90 with velocity 0. The sysex is 301 bytes with its status,
    // too long for what is left of the first buffer.
    t.tempo(0, 600000).at(10, {0x90, 60, 100}).at(20, {0x40, 0}).sysex(30, 300, 0x11).at(35, {0xB0, 7, 99}).end(40);
    const Bytes bytes = testing::smf(0, 96, {t});
    MidiFile file;
    ASSERT_EQ(file.Load(bytes.data(), bytes.size()), kMidiOk);
    MidiStreamBuffer first, second;
    // The 0xEE filler makes bytes the reader failed to write, padding included, stand out from
    // real zeros.
    first.data.assign(256, 0xEE);
    second.data.assign(1024, 0xEE);
    // The limit 41 lies one past the end at tick 40, so only the full buffer can stop this call.
    ASSERT_EQ(file.ReadEvents(first, 41), kMidiOk);
    // tempo, note on, note off by running status, then the sysex head.
    EXPECT_EQ(word(first, 0), 0u);
    EXPECT_EQ(word(first, 8), kMidiEventTempo | 600000u);
    EXPECT_EQ(word(first, 12), 10u);
    EXPECT_EQ(word(first, 20), 0x90u | 60u << 8 | 100u << 16);
    EXPECT_EQ(word(first, 24), 10u);
    EXPECT_EQ(word(first, 32), 0x90u | 0x40u << 8);
    EXPECT_EQ(word(first, 36), 10u);
    // Three 12-byte records fill 36 bytes and the sysex record's head takes 12 more, leaving 208
    // for its data.
    const std::uint32_t fitted = 256 - 36 - 12;
    EXPECT_EQ(word(first, 44), kMidiEventLong | fitted);
    EXPECT_EQ(first.data[48], 0xF0);
    EXPECT_EQ(first.data[49], 0x11);
    EXPECT_EQ(first.recorded, 256u);

    ASSERT_EQ(file.ReadEvents(second, 41), kMidiEndOfTracks);
    const std::uint32_t rest = 301 - fitted;
    EXPECT_EQ(word(second, 0), 0u) << "the rest follows with delta 0";
    EXPECT_EQ(word(second, 8), kMidiEventLong | rest);
    EXPECT_EQ(second.data[12], 0x11);
    // Data is padded to a multiple of 4: the remaining 93 bytes take 96, so the next record starts
    // at 108.
    const std::uint32_t next = 12 + ((rest + 3) & ~3u);
    EXPECT_EQ(second.data[12 + rest], 0) << "padding";
    EXPECT_EQ(word(second, next), 5u);
    EXPECT_EQ(word(second, next + 8), 0xB0u | 7u << 8 | 99u << 16);
    // The time up to the end of the track, kept for loops.
    EXPECT_EQ(word(second, next + 12), 5u);
    EXPECT_EQ(word(second, next + 20), kMidiEventNop);
    EXPECT_EQ(second.recorded, next + 24);

    // Rewound, the same records come again.
    MidiStreamBuffer again;
    again.data.assign(256, 0);
    ASSERT_EQ(file.SeekTo(0, again), kMidiOk);
    EXPECT_EQ(again.recorded, 0u);
    ASSERT_EQ(file.ReadEvents(again, 41), kMidiOk);
    // This buffer began as zeros and the first as 0xEE, so equality also shows that all 256 bytes
    // were written.
    EXPECT_TRUE(std::equal(again.data.begin(), again.data.end(), first.data.begin()));
}

// Every kind of channel message becomes one record of its own bytes: pitch
// bend has two data bytes (by running status too), program change and
// channel pressure one; a byte too many or too few would shift every event
// after it.
TEST(MidiFile, ChannelMessagesKeepTheirDataBytesPitchBendItsTwo)
{
    Track t;
    t.at(0, {0xE0, 0x00, 0x40})
        .at(1, {0xE5, 0x7F, 0x7F})
        .at(2, {0x10, 0x20})  // pitch bend again, by running status
        .at(3, {0xC3, 0x05})
        .at(4, {0xD2, 0x33})
        .at(5, {0xA1, 60, 70})
        .at(6, {0xB4, 7, 99})
        .at(7, {0x80, 60, 0})
        .at(8, {0x9F, 61, 1})
        .end(9);
    const Bytes bytes = testing::smf(0, 96, {t});
    MidiFile file;
    ASSERT_EQ(file.Load(bytes.data(), bytes.size()), kMidiOk);
    MidiStreamBuffer buffer;
    // One-byte messages must leave the third byte of their word zero; the filler would show
    // through otherwise.
    buffer.data.assign(512, 0xEE);
    ASSERT_EQ(file.ReadEvents(buffer, file.length() + 1), kMidiEndOfTracks);
    const std::uint32_t expected[] = {
        0xE0u | 0x00u << 8 | 0x40u << 16, 0xE5u | 0x7Fu << 8 | 0x7Fu << 16, 0xE5u | 0x10u << 8 | 0x20u << 16,
        0xC3u | 0x05u << 8,               0xD2u | 0x33u << 8,               0xA1u | 60u << 8 | 70u << 16,
        0xB4u | 7u << 8 | 99u << 16,      0x80u | 60u << 8,                 0x9Fu | 61u << 8 | 1u << 16,
    };
    // Checked before the words are read. More may follow the nine messages, as the time up to the
    // end of the track gets a record too.
    ASSERT_GE(buffer.recorded, std::size(expected) * kMidiRecordHead);
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(word(buffer, i * kMidiRecordHead), i == 0 ? 0u : 1u) << i;
        EXPECT_EQ(word(buffer, i * kMidiRecordHead + 8), expected[i]) << i;
    }
}

// Ten times the tempo events or the tracks cost about ten times the work:
// the tempo map grows geometrically, the next event is found without
// looking at every track.
TEST(MidiFile, OpeningCostsInProportionToTheFile)
{
    struct Case {
        int tempos, tracks;
    } cases[] = {{1000, 1}, {10000, 1}, {1, 1000}, {1, 10000}};
    for (const Case& c : cases) {
        Track tempo;
        // Each tempo differs from the one before, so none could be merged away, and the first is
        // at tick 0, so no default entry is added. The map must hold exactly as many entries as
        // there are events.
        for (int i = 0; i < c.tempos; ++i)
            tempo.tempo(static_cast<std::uint32_t>(i) * 10, 500000 - static_cast<std::uint32_t>(i));
        tempo.end(static_cast<std::uint32_t>(c.tempos) * 10);
        std::vector<Track> tracks{tempo};
        for (int t = 1; t < c.tracks; ++t) {
            Track note;
            note.at(static_cast<std::uint32_t>(t), {0x90, 60, 1}).at(static_cast<std::uint32_t>(t) + 5, {0x80, 60, 0});
            tracks.push_back(note.end(static_cast<std::uint32_t>(t) + 5));
        }
        const Bytes bytes = testing::smf(1, 96, tracks);
        // The tempo track has its tempos and an end, each note track three events. With 10000
        // tracks that is 29999 events, allowing 79998 delta reads; looking at every track for each
        // event would take hundreds of millions.
        const std::uint64_t events = static_cast<std::uint64_t>(c.tempos) + 1 + 3ull * (c.tracks - 1);
        MidiFile file;
        allocations = 0;
        // Counting covers Load alone, so building the input and the test framework's own
        // allocations stay out.
        countingAllocations = true;
        const int opened = file.Load(bytes.data(), bytes.size());
        countingAllocations = false;
        ASSERT_EQ(opened, kMidiOk) << c.tempos << " tempos, " << c.tracks << " tracks";
        EXPECT_EQ(file.tempoMap().size(), static_cast<std::size_t>(c.tempos));
        // Doubling reaches 10000 entries in about 14 steps, while growing by 16 at a time would
        // need 625.
        EXPECT_LE(allocations.load(), 64) << c.tempos << " tempos";
        // Every event read once to build the tempo map: a delta per event and per track.
        EXPECT_LE(file.deltaReads(), 2 * (events + c.tracks)) << c.tracks << " tracks";
    }
}

// Forty events 0x0FFFFFFF ticks apart end past 2^32 ticks: counted in full,
// each record's delta the file's, and the length in time from all of them.
TEST(MidiFile, TicksPastTwoToTheThirtySecondKeepCounting)
{
    // The largest delta that four 7-bit groups can hold; 40 of them make 10737418200 ticks.
    constexpr std::uint64_t kStep = 0x0FFFFFFF;
    Track t;
    // The cast wraps from i = 17 on, yet the builder's subtraction wraps back: 0x0FFFFFEF -
    // 0xFFFFFFF0 is 0x0FFFFFFF again, so the file holds the full step.
    for (std::uint64_t i = 1; i < 40; ++i)
        t.at(static_cast<std::uint32_t>(i * kStep), {static_cast<std::uint8_t>(i % 2 ? 0x90 : 0x80), 60, 1});
    t.end(static_cast<std::uint32_t>(40 * kStep));  // the builder's deltas wrap as the file's do not
    const Bytes bytes = testing::smf(0, 96, {t});
    MidiFile file;
    ASSERT_EQ(file.Load(bytes.data(), bytes.size()), kMidiOk);
    EXPECT_EQ(file.length(), 40 * kStep);
    // 500000 us over 96 ticks, divided by 1000 for milliseconds. Multiplying first keeps the
    // fraction, and the product of about 5.4e15 fits 64 bits.
    EXPECT_EQ(file.TicksToMs(file.length()), 40 * kStep * 500000 / 96000);
    MidiStreamBuffer buffer;
    buffer.data.assign(1024, 0);
    ASSERT_EQ(file.ReadEvents(buffer, file.length() + 1), kMidiEndOfTracks);
    ASSERT_EQ(buffer.recorded, 40u * kMidiRecordHead) << "39 notes and the time to the end";
    for (std::uint32_t at = 0; at < buffer.recorded; at += kMidiRecordHead)
        EXPECT_EQ(word(buffer, at), kStep) << at;
}

TEST(MidiFile, MultiplyDivideRoundsLikeThePlatform)
{
    // Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    EXPECT_EQ(MidiMulDiv(10, 1, 4), 3);
    EXPECT_EQ(MidiMulDiv(-10, 1, 4), -3);
    // A zero divisor and a result too large for an int both give -1. The product itself may exceed
    // 32 bits: 0x40000000 * 4 is 2^32, which fails over 1 but fits again over 4.
    EXPECT_EQ(MidiMulDiv(1, 1, 0), -1);
    EXPECT_EQ(MidiMulDiv(0x40000000, 4, 1), -1);
    EXPECT_EQ(MidiMulDiv(0x40000000, 4, 4), 0x40000000);
}

}  // namespace
}  // namespace ambio
