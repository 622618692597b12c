// The MIDI player against a fake stream that plays the records it is given
// on a clock of its own (tempo events and SMPTE divisions included), so the
// timing, loops, stop and the callback's discipline can be checked without
// a MIDI device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>

#include "midibuilder.h"
#include "midiplayer.h"

namespace ambio {
namespace {

using testing::Bytes;
using testing::Track;

// Runs a MidiPlayer on the test's own thread. Out queues each buffer the player hands over; pump
// decodes the front one into timed events and returns it through BufferDone, where the player can
// queue more or finish. The fake's tick count and millisecond clock run on across buffers and
// passes, so recorded times can be held against the file's tempo map. Rig joins the stream, a file
// in the temp directory and a completion counter; a test plays, pumps or drains, then checks
// notes, states and counts, while expectations inside the fake check the order of calls as they
// happen.
struct Played {
    double milliseconds;
    std::uint32_t event;
};

// Nothing moves by itself here: buffers come back only from inside pump() or Stop(), so a callback
// always runs within a call the test can see. The queue holds the player's own buffers by pointer,
// not copies.
class FakeStream final : public MidiStreamDevice {
public:
    // A failing openResult returns before anything is stored, so open stays false and opens does
    // not count the attempt. A new stream starts paused and plays nothing until Restart. The
    // clock, the ticks and the played list carry on over a reopen.
    std::uint32_t Open(int, MidiStreamClient* client) override
    {
        EXPECT_FALSE(open) << "a stream is opened once";
        if (openResult)
            return openResult;
        client_ = client;
        open = true;
        running = false;
        ++opens;
        return 0;
    }
    // Both expectations together force an order on the player: after the last BufferDone it has to
    // leave the stream open and close it from a later call, once no buffer is queued.
    void Close() override
    {
        EXPECT_FALSE(inCallback) << "the stream is never closed in its callback";
        EXPECT_TRUE(queue.empty()) << "closed with buffers out";
        open = false;
    }
    std::uint32_t SetTimeDivision(std::uint32_t d) override
    {
        division = d;
        return 0;
    }
    std::uint32_t Prepare(MidiStreamBuffer*) override
    {
        EXPECT_TRUE(open);
        return 0;
    }
    void Unprepare(MidiStreamBuffer*) override { EXPECT_FALSE(inCallback) << "headers unprepared in the callback"; }
    std::uint32_t Out(MidiStreamBuffer* b) override
    {
        EXPECT_TRUE(open);
        queue.push_back(b);
        return 0;
    }
    std::uint32_t Restart() override
    {
        running = true;
        return 0;
    }
    std::uint32_t Pause() override
    {
        running = false;
        return 0;
    }
    // Queued buffers come back through the callback before Stop returns, unplayed: neither ticks
    // nor played changes for them. With holdOnStop set they stay queued, like a device that is
    // slow to let go.
    std::uint32_t Stop() override
    {
        running = false;
        if (!holdOnStop)
            returnAll();
        return 0;
    }
    std::uint32_t Reset() override { return Stop(); }
    std::uint32_t PositionTicks(std::uint32_t* t) override
    {
        *t = ticks;
        return 0;
    }
    std::uint32_t SetVolume(std::uint32_t v) override
    {
        volume = v;
        return 0;
    }
    // Counts the call without waiting, so a polling loop in the player finishes at once and its
    // length can be checked.
    void Sleep(int) override { ++sleeps; }

    // Plays the first buffer and gives it back, as the device's thread would.
    bool pump()
    {
        // False means paused or out of buffers, which is also what ends drain().
        if (!running || queue.empty())
            return false;
        MidiStreamBuffer* b = queue.front();
        // Taken off the queue before the callback, since the player may hand the same buffer to
        // Out again from inside BufferDone; it then joins the back as a new entry.
        queue.pop_front();
        play(*b);
        giveBack(b);
        return true;
    }
    // The limit ends a drain of an endless loop, where each buffer given back can bring another
    // one.
    void drain(int limit = 10000)
    {
        while (limit-- > 0 && pump()) {
        }
    }

    // Holds tempo records as well as channel messages, in playing order; notesOn() picks out the
    // notes.
    std::vector<Played> played;
    std::deque<MidiStreamBuffer*> queue;
    bool open = false, running = false, holdOnStop = false, inCallback = false;
    std::uint32_t openResult = 0, division = 0, volume = 0, ticks = 0;
    int opens = 0, sleeps = 0;

private:
    double msPerTick() const
    {
        // With the top bit set the high byte is a negative frame rate and the low byte the ticks
        // in a frame. For 0xE728 that is 0xE7 = -25 and 0x28 = 40, so 1000 / (25 * 40) = 1 ms a
        // tick, whatever the tempo. A rate of 29 is counted as 30.
        if (division & 0x8000) {
            int fps = -static_cast<std::int8_t>(division >> 8);
            fps = fps == 29 ? 30 : fps;
            return 1000.0 / (fps * (division & 0xFF));
        }
        // The tempo is in microseconds per quarter note: 500000 at a division of 240 gives about
        // 2.083 ms a tick.
        return tempo_ / 1000.0 / division;
    }
    // Each record is three words: delta, a stream id that is skipped here, and the event. A long
    // event's data follows its record, padded to four bytes, so 5 bytes of data move the offset by
    // 8.
    void play(const MidiStreamBuffer& b)
    {
        std::uint32_t at = 0;
        const auto word = [&](std::uint32_t offset) {
            std::uint32_t v;
            std::memcpy(&v, b.data.data() + offset, 4);
            return v;
        };
        while (at + 12 <= b.recorded) {
            const std::uint32_t delta = word(at), event = word(at + 8);
            // The delta is charged at the tempo in force before this record; a tempo event changes
            // the time only from the next delta on.
            now_ += delta * msPerTick();
            ticks += delta;
            at += 12;
            if (event >> 24 == 0x01)
                tempo_ = event & 0xFFFFFF;
            else if (event & 0x80000000u)
                at += ((event & 0xFFFFFF) + 3) & ~3u;
            // Type 2 is the stream format's no-op: it moves the clock but leaves nothing in the
            // list.
            if (event >> 24 != 0x02)
                played.push_back({now_, event});
        }
    }
    // The flag is up just for the length of the call, which lets Close and Unprepare notice that
    // they were reached from the callback.
    void giveBack(MidiStreamBuffer* b)
    {
        inCallback = true;
        client_->BufferDone(b);
        inCallback = false;
    }
    // The queue is read afresh on each turn, so a buffer queued by the callback is returned too; a
    // player that kept refilling while it stops would hang the test here.
    void returnAll()
    {
        while (!queue.empty()) {
            MidiStreamBuffer* b = queue.front();
            queue.pop_front();
            giveBack(b);
        }
    }

    MidiStreamClient* client_ = nullptr;
    double now_ = 0.0;
    // The MIDI file default of 120 quarter notes a minute, in force until the first tempo event.
    std::uint32_t tempo_ = 500000;
};

// Named after the running test: ctest runs each test in a process of its own,
// side by side, and a shared name lets one test read another's file.
std::string writeFile(const Bytes& bytes, const char* name)
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto path = std::filesystem::temp_directory_path() /
                      (std::string(test->test_suite_name()) + "." + test->name() + "." + name);
    // The unnamed stream is destroyed at the end of the statement, so the file is flushed and
    // closed before a player reads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path.string();
}

// The player refers to stream, and its callback captures this. Stream and counter are therefore
// declared first, which makes them outlive the player, and a Rig must stay where it was built.
struct Rig {
    FakeStream stream;
    int completions = 0;
    MidiPlayer player;

    // Ends with the player opened but the stream still closed: the device is opened later, by Cue,
    // so a test can still set openResult after building the rig.
    explicit Rig(const Bytes& file, const char* name = "ambio_player_test.mid")
        : player(stream, writeFile(file, name), 0, [this] { ++completions; })
    {
        EXPECT_EQ(player.AllocateBuffers(), 0u);
        EXPECT_EQ(player.Open(), 0u);
    }
    // Play as the cached emitter does: stop, loops, cue from 0 to the length, start.
    void play(std::uint32_t loops)
    {
        EXPECT_EQ(player.Stop(), 0u);
        player.SetLoops(loops);
        // A failed ASSERT leaves play() only; the calling test goes on.
        ASSERT_EQ(player.Cue(0, player.lengthTicks()), 0u);
        ASSERT_EQ(player.Start(), 0u);
    }
    // Matches note-on for any channel and leaves out velocity 0, which by MIDI convention is a
    // note off.
    std::vector<Played> notesOn() const
    {
        std::vector<Played> out;
        for (const Played& p : stream.played)
            if ((p.event & 0xF0) == 0x90 && (p.event >> 16 & 0xFF) != 0)
                out.push_back(p);
        return out;
    }
};

// Notes on at every 120 ticks with a tempo that doubles half way.
Bytes tempoMapFile(int notes)
{
    Track tempo;
    // The change sits at notes * 60 ticks, half of the notes * 120 total. For 200 notes the first
    // 12000 ticks last 25 s and the other 12000 last 50 s.
    tempo.tempo(0, 500000).tempo(static_cast<std::uint32_t>(notes) * 60, 1000000).end(static_cast<std::uint32_t>(notes) * 60);
    Track music;
    for (int i = 0; i < notes; ++i)
        music.at(static_cast<std::uint32_t>(i) * 120, {0x90, static_cast<std::uint8_t>(40 + i % 40), 64})
            .at(static_cast<std::uint32_t>(i) * 120 + 60, {0x80, static_cast<std::uint8_t>(40 + i % 40), 0});
    music.end(static_cast<std::uint32_t>(notes) * 120);
    return testing::smf(1, 240, {tempo, music});
}

TEST(MidiPlayer, TimingFollowsTheTempoMapAndSmpteDivisions)
{
    MidiFile reference;
    const Bytes tempoMap = tempoMapFile(200);  // several buffers' worth
    ASSERT_EQ(reference.Load(tempoMap.data(), tempoMap.size()), kMidiOk);
    {
        Rig rig(tempoMap);
        rig.play(1);
        rig.stream.drain();
        const auto notes = rig.notesOn();
        ASSERT_EQ(notes.size(), 200u);
        // Two separate routes to the same time: the reference converts ticks by its tempo map, the
        // fake adds up the deltas it was sent. Note 150, at tick 18000, is due at 25000 + 25000 =
        // 50000 ms.
        for (int i = 0; i < 200; ++i)
            ASSERT_NEAR(notes[i].milliseconds, reference.TicksToMs(i * 120), 1.0) << "note " << i;
        EXPECT_EQ(rig.player.TicksToMs(200 * 120), reference.TicksToMs(200 * 120));
    }
    // 25 frames of 40 ticks: a tick is a millisecond, tempo events aside.
    Track smpte;
    // The tempo events at 0 and 600 are there to be ignored: if either counted, the notes at 250
    // and 1000 would move off their tick numbers.
    smpte.tempo(0, 200000).at(0, {0x90, 60, 1}).at(250, {0x90, 61, 1}).tempo(600, 900000).at(1000, {0x90, 62, 1}).end(1000);
    Rig rig(testing::smf(0, 0xE728, {smpte}));
    EXPECT_EQ(rig.player.division(), 0xE728);
    rig.play(1);
    rig.stream.drain();
    const auto notes = rig.notesOn();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_NEAR(notes[1].milliseconds, 250.0, 1e-6);
    EXPECT_NEAR(notes[2].milliseconds, 1000.0, 1e-6);
    EXPECT_EQ(rig.player.TicksToMs(1000), 1000u);
}

TEST(MidiPlayer, LoopsCountOncePerPassThenComplete)
{
    // A file that fits one buffer, and one that needs many: either way a
    // pass is counted once, however many buffers come back after its end.
    for (int notes : {3, 200}) {
        for (std::uint32_t loops : {1u, 2u, 3u}) {
            Rig rig(tempoMapFile(notes));
            rig.play(loops);
            rig.stream.drain();
            EXPECT_EQ(rig.notesOn().size(), static_cast<std::size_t>(notes) * loops) << notes << " x " << loops;
            EXPECT_EQ(rig.player.loopsDone(), loops);
            EXPECT_EQ(rig.completions, 1);
            EXPECT_EQ(rig.player.state(), MidiPlayer::kOpened);
            // Each pass lasts the whole file: pass k starts at k x its length.
            const auto notesPlayed = rig.notesOn();
            // Index notes is the first note of the second pass. Both first notes sit at tick 0 of
            // their pass, so the gap is the whole file: for 3 notes 375 + 750 = 1125 ms.
            if (loops > 1) {
                EXPECT_NEAR(notesPlayed[notes].milliseconds,
                            notesPlayed[0].milliseconds + rig.player.TicksToMs(rig.player.lengthTicks()), 1.0);
            }
            // The stream closes on the next call, on this thread; play again.
            EXPECT_TRUE(rig.stream.open);
            rig.play(1);
            EXPECT_EQ(rig.stream.opens, 2);
            rig.stream.drain();
            EXPECT_EQ(rig.completions, 2);
            EXPECT_EQ(rig.player.Close(), 0u);
            EXPECT_FALSE(rig.stream.open);
        }
    }
}

TEST(MidiPlayer, EndlessLoopRunsUntilStop)
{
    Rig rig(tempoMapFile(3));
    rig.play(0);
    // Each pump must find a buffer, which shows that the player queues the next one from inside
    // the callback.
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(rig.stream.pump());
    EXPECT_GT(rig.player.loopsDone(), 10u);
    MidiTick position = 0;
    EXPECT_EQ(rig.player.GetPosition(&position), 0u);
    // The position runs on over the passes and does not start again at zero with each loop.
    EXPECT_EQ(position, rig.stream.ticks);
    EXPECT_EQ(rig.player.Stop(), 0u);
    // Completion stands for having played to the end; a Stop brings the player back to opened
    // without it.
    EXPECT_EQ(rig.completions, 0);
    EXPECT_EQ(rig.player.state(), MidiPlayer::kOpened);
    EXPECT_FALSE(rig.stream.open);
}

TEST(MidiPlayer, ControlsOutsideTheirStatesChangeNothing)
{
    Rig rig(tempoMapFile(3));
    EXPECT_EQ(rig.player.Start(), kMciErrUnsupportedFunction);
    EXPECT_EQ(rig.player.Resume(), kMciErrUnsupportedFunction);
    EXPECT_EQ(rig.player.Stop(), 0u);
    rig.player.SetLoops(1);
    ASSERT_EQ(rig.player.Cue(0, rig.player.lengthTicks()), 0u);
    EXPECT_EQ(rig.player.Pause(), kMciErrUnsupportedFunction) << "cued, not started";
    EXPECT_EQ(rig.player.state(), MidiPlayer::kCued);
    // Starts at 7 so that the zero below must have been written by GetPosition.
    MidiTick position = 7;
    EXPECT_EQ(rig.player.GetPosition(&position), 0u);
    EXPECT_EQ(position, 0u);
    // A cued player has to be stopped before it can be closed, and one already open refuses a
    // second Open.
    EXPECT_EQ(rig.player.Close(), kMciErrUnsupportedFunction);
    EXPECT_EQ(rig.player.Open(), kMciErrUnsupportedFunction);
    ASSERT_EQ(rig.player.Start(), 0u);
    ASSERT_EQ(rig.player.Pause(), 0u);
    EXPECT_FALSE(rig.stream.running);
    // The pause keeps its buffers queued, so Resume can carry on and still complete exactly once.
    EXPECT_FALSE(rig.stream.pump());
    ASSERT_EQ(rig.player.Resume(), 0u);
    rig.stream.drain();
    EXPECT_EQ(rig.completions, 1);
}

TEST(MidiPlayer, StopWaitsForTheBuffersButNotForever)
{
    Rig rig(tempoMapFile(200));
    // Endless, so the player cannot reach its end by itself while the test holds its buffers.
    rig.play(0);
    rig.stream.pump();
    rig.stream.holdOnStop = true;
    // Stop sleeps kDrainPolls times for the missing buffers, then reports an error and leaves the
    // stream open, as closing it would pull it from under them.
    EXPECT_EQ(rig.player.Stop(), kMciErrDeviceNotReady);
    EXPECT_EQ(rig.stream.sleeps, MidiPlayer::kDrainPolls);
    EXPECT_TRUE(rig.stream.open) << "buffers still out: the stream stays";
    // The device gives them back late: the player can be closed then.
    rig.stream.holdOnStop = false;
    // Returning the held buffers settles the state through the callback alone; closing the stream
    // is left to the Close below.
    rig.stream.Stop();
    EXPECT_EQ(rig.player.state(), MidiPlayer::kOpened);
    EXPECT_EQ(rig.completions, 0);
    EXPECT_EQ(rig.player.Close(), 0u);
    EXPECT_FALSE(rig.stream.open);
}

TEST(MidiPlayer, DeviceAndFileFailures)
{
    Rig rig(tempoMapFile(3));
    rig.stream.openResult = 6;  // the platform's "no driver"
    // The device's own error code comes through Cue unchanged, and the player falls back to
    // opened.
    EXPECT_EQ(rig.player.Cue(0, rig.player.lengthTicks()), 6u);
    EXPECT_EQ(rig.player.state(), MidiPlayer::kOpened);

    // Where there is no device nothing is opened: the platform's failing
    // open is itself a fault.
    FakeStream none;
    MidiPlayer deviceless(none, writeFile(tempoMapFile(3), "ambio_player_none.mid"), kNoMidiDevice, nullptr);
    ASSERT_EQ(deviceless.AllocateBuffers(), 0u);
    ASSERT_EQ(deviceless.Open(), 0u);
    EXPECT_NE(deviceless.Cue(0, deviceless.lengthTicks()), 0u);
    EXPECT_EQ(none.opens, 0);
    EXPECT_FALSE(none.open);
    EXPECT_EQ(deviceless.state(), MidiPlayer::kOpened);
    EXPECT_EQ(deviceless.Close(), 0u);

    FakeStream stream;
    // Six bytes end inside the header chunk's length field, so the load fails and the player stays
    // closed.
    MidiPlayer bad(stream, writeFile(Bytes{'M', 'T', 'h', 'd', 0, 0}, "ambio_player_bad.mid"), 0, nullptr);
    EXPECT_EQ(bad.Open(), kMciErrInvalidFile);
    EXPECT_EQ(bad.state(), MidiPlayer::kClosed);
    MidiPlayer missing(stream, "/no/such/file.mid", 0, nullptr);
    EXPECT_EQ(missing.Open(), kMciErrInvalidFile);
    for (auto [result, error] : {std::pair{0, 0u}, {1, 296u}, {2, 264u}, {3, 296u}, {4, 296u}, {11, 274u}})
        EXPECT_EQ(MidiPlayer::MapFileError(result), error);
}

TEST(MidiPlayer, VolumeIsClampedToSixteenBits)
{
    struct Case {
        float gain;
        std::uint32_t volume;
    };
    // Half gain is 32767.5 before it is cut to 32767. NaN counts as silence, and infinity is held
    // at full volume like any gain above 1.
    for (const Case c : {Case{0.0f, 0}, Case{0.5f, 32767}, Case{1.0f, 65535}, Case{1.5f, 65535}, Case{-0.2f, 0},
                         Case{NAN, 0}, Case{INFINITY, 65535}})
        EXPECT_EQ(MidiPlayer::VolumeOf(c.gain), c.volume) << c.gain;
    Rig rig(tempoMapFile(3));
    rig.play(0);
    EXPECT_EQ(rig.player.SetVolume(2.0f), 0u);
    // The 16-bit volume is repeated in both halves of the word, one for each stereo channel.
    EXPECT_EQ(rig.stream.volume, 0xFFFFFFFFu);
    rig.player.Stop();
}

}  // namespace
}  // namespace ambio
